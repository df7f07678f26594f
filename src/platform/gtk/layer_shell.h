// The quick-log card on a Wayland compositor: a window of the layer shell
// where the compositor offers one, since a Wayland window can neither place
// itself nor stay above others. Main thread only.
#pragma once

#include <gtk/gtk.h>

namespace ostrel {

// Whether the display is Wayland's and its compositor offers the layer shell.
bool layer_shell_offered(GdkDisplay* display);

// Turns a window not yet realized into a surface above every window (full
// screen ones too), anchored to the bottom-right corner of the output the
// compositor picks (the one in use), kept clear of its panels, taking the
// keyboard when shown.
void make_layer_surface(GtkWindow* window);

bool is_layer_surface(GtkWindow* window);

// Places a layer surface so that its top-left corner is at (x, y), in
// logical pixels of the screen: as margins from the right and bottom edges
// of the monitor that holds the window's middle. GTK on Wayland sees no
// panels, so the monitor stands for its work area, and the compositor
// measures the margins from the edges its panels leave free.
void place_layer_surface(GtkWindow* window, int x, int y);

}  // namespace ostrel
