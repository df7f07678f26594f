"""Leaving keeps what the day gathered: "Quit" and the session's signals save
the store and end with status 0."""

import os
import signal
import unittest

from harness import LOG_TITLE, DesktopTest, today, wait_until

EXIT_TIMEOUT = 15
SHOT_TIMEOUT = 10


class LeavingTest(DesktopTest):
    def choose_quit(self, app):
        before = {w.id for w in self.desktop.windows() if w.viewable}
        self.desktop.click_tray_icon(button=3)
        wait_until(lambda: [w for w in self.desktop.windows()
                            if w.viewable and w.id not in before], 5, "the tray menu")
        self.desktop.screenshot("tray-menu")
        # "Quit" is the menu's last entry.
        self.desktop.run(["xdotool", "key", "Up", "Return"])

    def send(self, number):
        return lambda app: os.kill(app.pid, number)

    def test_leaving_saves_the_store_and_exits_zero(self):
        cases = [
            ("tray menu Quit", self.choose_quit),
            ("SIGTERM", self.send(signal.SIGTERM)),
            ("SIGHUP", self.send(signal.SIGHUP)),
            ("SIGINT", self.send(signal.SIGINT)),
        ]
        for n, (name, leave) in enumerate(cases):
            with self.subTest(name):
                app = self.launch_ready(data=self.desktop.root / f"data-{n}",
                                        label=f"leave-{n}")
                # Opening the card marks today as photographed, a change that
                # only the sampler's half-minute save or leaving writes out.
                self.desktop.press_shortcut()
                self.wait_shown(LOG_TITLE)
                # The picture is written once the card shows, not before.
                wait_until(app.shot_path().exists, SHOT_TIMEOUT, "today's snapshot")
                saved = app.days().get(today(), {})
                self.assertFalse(saved.get("shot"),
                                 "the sampler saved first; leaving cannot be told apart")

                leave(app)

                self.assertEqual(app.wait_exit(EXIT_TIMEOUT), 0, app.stderr())
                self.assertIs(app.days().get(today(), {}).get("shot"), True,
                              "the change made before leaving was not saved")
                wait_until(lambda: not self.desktop.tray_icons(), 5,
                           "the tray icon to go")


if __name__ == "__main__":
    unittest.main()
