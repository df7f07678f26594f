"""The command line as a user meets it: --log, --show and --quit reach the
running Ostrel (or start one), --help and --version answer, and anything
else is refused with status 2."""

import subprocess
import unittest

from harness import LOG_TITLE, MAIN_TITLE, DesktopTest, executable, today, wait_until

EXIT_TIMEOUT = 20


class CommandLineTest(DesktopTest):
    def command(self, *args, data=None):
        """One short launch with options, in the same session and diary."""
        env = dict(self.desktop.env, OSTREL_DATA=str(data or self.desktop.root / "data"))
        return subprocess.run([executable("OSTREL_EXE"), *args], env=env, capture_output=True,
                              text=True, timeout=EXIT_TIMEOUT)

    def assert_done(self, result, stdout=""):
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, stdout)

    def test_actions_reach_the_running_ostrel(self):
        app = self.launch_ready(data=self.desktop.root / "data")

        self.assert_done(self.command("--log"))
        self.wait_shown(LOG_TITLE)
        # As on a release of the shortcut, the day's picture is taken before
        # the card shows and written just after.
        wait_until(app.shot_path().exists, 10, "today's snapshot")
        self.assert_done(self.command("--log"))
        self.wait_hidden(LOG_TITLE)

        self.assert_done(self.command("--show"))
        self.assertEqual(self.wait_shown(MAIN_TITLE).pid, app.pid)

        self.assert_done(self.command("--quit"))
        self.assertEqual(app.wait_exit(EXIT_TIMEOUT), 0, app.stderr())
        self.assertTrue(app.days()[today()]["shot"])
        self.assertEqual(len(self.desktop.tray_icons()), 0)

    def test_with_none_running(self):
        self.assert_done(self.command("--quit"), stdout="Ostrel is not running.\n")
        self.assertEqual(self.desktop.tray_icons(), [])

        cases = [("--log", LOG_TITLE), ("--show", MAIN_TITLE)]
        for n, (option, title) in enumerate(cases):
            with self.subTest(option):
                data = self.desktop.root / f"data-{n}"
                app = self.launch_ready(data=data, args=[option], label=option[2:])
                self.assertEqual(self.wait_shown(title).pid, app.pid)
                self.assert_done(self.command("--quit", data=data))
                self.assertEqual(app.wait_exit(EXIT_TIMEOUT), 0, app.stderr())
                wait_until(lambda: not self.desktop.tray_icons(), 5, "the tray icon to go")

    def test_answers_without_starting(self):
        cases = [
            # options, status, what stdout holds, what stderr holds
            (["--help"], 0, "Usage: ostrel [--log | --show | --quit | --restore FILE | --export FILE]", ""),
            (["-h"], 0, "Usage: ostrel", ""),
            (["--version"], 0, "Ostrel 0.1.0\n", ""),
            (["--log", "--version"], 0, "Ostrel 0.1.0\n", ""),
            (["--bogus"], 2, "", "ostrel: unknown option '--bogus'\nTry 'ostrel --help'"),
            (["--log", "--quit"], 2, "", "cannot be combined"),
            (["today"], 2, "", "unexpected argument 'today'"),
            (["--restore"], 2, "", "'--restore' needs the FILE to restore from"),
        ]
        for args, status, stdout, stderr in cases:
            with self.subTest(" ".join(args)):
                result = self.command(*args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(stdout, result.stdout)
                self.assertIn(stderr, result.stderr)
                if status:
                    self.assertEqual(result.stdout, "")
        self.assertEqual(self.desktop.tray_icons(), [])
        self.assertFalse((self.desktop.root / "data").exists())


if __name__ == "__main__":
    unittest.main()
