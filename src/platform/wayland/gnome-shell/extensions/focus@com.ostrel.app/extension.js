// Tells Ostrel which window has the focus: its process id ("0" when the
// shell does not know it, "" when no window has the focus) and its
// application's id. GNOME Shell shows the focused window to no client, so
// without this Ostrel cannot count time per program on GNOME. Only the
// Ostrel that owns its bus name is told, and only while it runs.
/* exported init */
'use strict';

const { Gio, GLib, Shell } = imports.gi;

const OSTREL_NAME = 'com.ostrel.app.Foreground';
const OSTREL_PATH = '/com/ostrel/Foreground';
const OSTREL_INTERFACE = 'com.ostrel.Foreground';

// The shell's own name for a window no application claims.
function appIdOf(window) {
    const app = Shell.WindowTracker.get_default().get_window_app(window);
    const id = app ? app.get_id() ?? '' : '';
    if (id.startsWith('window:'))
        return '';
    return id.endsWith('.desktop') ? id.slice(0, -'.desktop'.length) : id;
}

class FocusReporter {
    enable() {
        this._ostrel = null;
        this._focusChanged = global.display.connect('notify::focus-window', () => this._tell());
        this._watch = Gio.bus_watch_name(Gio.BusType.SESSION, OSTREL_NAME,
            Gio.BusNameWatcherFlags.NONE,
            (_bus, _name, owner) => {
                this._ostrel = owner;
                this._tell();
            },
            () => {
                this._ostrel = null;
            });
    }

    disable() {
        // Ostrel hears that no window is named any more.
        this._tell(null);
        global.display.disconnect(this._focusChanged);
        Gio.bus_unwatch_name(this._watch);
        this._ostrel = null;
    }

    _tell(window = global.display.focus_window) {
        if (!this._ostrel)
            return;
        const pid = window ? String(Math.max(window.get_pid(), 0)) : '';
        const appId = window ? appIdOf(window) : '';
        Gio.DBus.session.call(this._ostrel, OSTREL_PATH, OSTREL_INTERFACE, 'Front',
            new GLib.Variant('(ss)', [pid, appId]), null,
            Gio.DBusCallFlags.NO_AUTO_START, -1, null, null);
    }
}

function init() {
    return new FocusReporter();
}
