"""ostrel --export with the real executable: CSV and JSON from days.json when
no Ostrel runs, and from the running Ostrel's memory when one does; and the
year view's "Export…", which asks through GTK's save dialog where to write."""

import csv
import io
import json
import subprocess
import unittest

from harness import MAIN_TITLE, DesktopTest, executable, today, wait_until

EXIT_TIMEOUT = 20
DAYS = {
    "2026-01-02": {"rating": 7.5, "clicks": 12, "secs": 600,
                   "apps": {"Text, Editor": 400, "Café \"Web\"": 200}, "shot": False},
    "2026-01-01": {"rating": None, "clicks": 3, "secs": 60, "apps": {}, "shot": False},
    "2026-01-03": {"rating": None, "clicks": 0, "secs": 0, "apps": {}, "shot": True},
}
EXPORT = "Export…"
DIALOG = "Export your days"
SHOWN_TIMEOUT = 60
DIALOG_TIMEOUT = 10
HEADER = ["date", "rating", "tier", "clicks", "screen_seconds"] + [
    f"app_{n}{suffix}" for n in range(1, 6) for suffix in ("", "_seconds")]

def rows_of(text):
    return list(csv.reader(io.StringIO(text, newline="")))

class ExportTest(DesktopTest):
    def setUp(self):
        super().setUp()
        self.data = self.desktop.root / "data"
        self.data.mkdir(mode=0o700)
        self.days_json = self.data / "days.json"
        self.days_json.write_text(json.dumps(DAYS))

    def command(self, *args):
        env = dict(self.desktop.env, OSTREL_DATA=str(self.data))
        return subprocess.run([executable("OSTREL_EXE"), *args], env=env, capture_output=True,
                              text=True, timeout=EXIT_TIMEOUT, cwd=self.desktop.root)

    def assert_exported_rows(self, text, counted_today=False):
        rows = rows_of(text)
        if counted_today:
            # The clicks that drove the year view were counted under today.
            self.assertEqual(rows[-1][0], today())
            rows = rows[:-1]
        self.assertEqual(rows, [
            HEADER,
            ["2026-01-01", "", "", "3", "60"] + [""] * 10,
            ["2026-01-02", "7.5", "Great", "12", "600", "Text, Editor", "400",
             "Café \"Web\"", "200"] + [""] * 6,
        ])

    def test_without_a_running_ostrel_the_diary_on_disk_is_exported(self):
        before = self.days_json.read_text()
        with self.subTest("CSV to a file"):
            result = self.command("--export", "year.csv")
            self.assertEqual(result.returncode, 0, result.stderr)
            written = (self.desktop.root / "year.csv").read_bytes()
            self.assertIn(b"\r\n", written)
            self.assertEqual(written.count(b"\n"), written.count(b"\r\n"))
            self.assert_exported_rows(written.decode("utf-8"))
        with self.subTest("CSV to standard output"):
            result = self.command("--export", "-")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assert_exported_rows(result.stdout)
        with self.subTest("JSON"):
            result = self.command("--export", "year.json")
            self.assertEqual(result.returncode, 0, result.stderr)
            exported = json.loads((self.desktop.root / "year.json").read_text())
            self.assertEqual(exported["2026-01-02"]["apps"], DAYS["2026-01-02"]["apps"])
            self.assertEqual(set(exported), set(DAYS))
        with self.subTest("refusals"):
            result = self.command("--export", "year.txt")
            self.assertEqual(result.returncode, 1)
            self.assertIn("must end in .csv or .json", result.stderr)
            result = self.command("--export", str(self.desktop.root / "no" / "year.csv"))
            self.assertEqual(result.returncode, 1)
            self.assertIn("No such file or directory", result.stderr)
            self.days_json.write_text('{"torn')
            result = self.command("--export", "-")
            self.assertEqual(result.returncode, 1)
            self.assertIn("days.json", result.stderr)
            self.assertEqual(result.stdout, "")
            self.days_json.write_text(before)
        self.assertEqual(self.days_json.read_text(), before)
        self.assertFalse((self.data / "days.bad.json").exists())
        self.assertEqual(self.desktop.tray_icons(), [])

    def press_export(self):
        self.press_for_dialog(EXPORT, DIALOG, SHOWN_TIMEOUT, DIALOG_TIMEOUT)

    def save_as(self, target):
        self.save_through_dialog(EXPORT, DIALOG, target)

    def test_export_in_the_year_view_writes_the_csv_where_the_dialog_says(self):
        app = self.launch_ready(data=self.data, args=["--show"], env={"NO_AT_BRIDGE": None})
        self.wait_shown(MAIN_TITLE, SHOWN_TIMEOUT)
        # What the file says now is not what the running Ostrel holds.
        self.days_json.write_text("{}")
        target = self.desktop.root / "home" / "chosen" / "my days.csv"
        target.parent.mkdir()

        with self.subTest("cancelled"):
            self.press_export()
            self.desktop.screenshot("save-dialog")
            self.desktop.key("Escape")
            self.wait_hidden(DIALOG)
            self.assertEqual(list(target.parent.iterdir()), [])

        with self.subTest("a path typed into the dialog"):
            self.save_as(target)
            wait_until(target.exists, 20, "the exported file")
            self.assert_exported_rows(target.read_bytes().decode("utf-8"), counted_today=True)

        with self.subTest("replacing a file, once confirmed"):
            target.write_text("old")
            self.save_as(target)
            asked = wait_until(lambda: [w for w in self.desktop.shown_windows(app.pid)
                                        if w.title not in (MAIN_TITLE, DIALOG)],
                               SHOWN_TIMEOUT, "the question whether to replace the file")
            self.desktop.screenshot("replace")
            self.assertEqual(target.read_text(), "old")
            self.desktop.activate(asked[0])
            self.desktop.key("alt+r")
            wait_until(lambda: target.read_text() != "old", 20, "the file to be replaced")
            self.assert_exported_rows(target.read_bytes().decode("utf-8"), counted_today=True)

        self.assertTrue(app.running(), app.stderr())
        self.assertEqual(self.command("--quit").returncode, 0)
        self.assertEqual(app.wait_exit(EXIT_TIMEOUT), 0, app.stderr())

    def test_a_running_ostrel_exports_from_memory(self):
        app = self.launch_ready(data=self.data)
        # What the file says now is not what the running Ostrel holds.
        self.days_json.write_text("{}")
        result = self.command("--export", "-")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_exported_rows(result.stdout)
        result = self.command("--export", "year.json")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(set(json.loads((self.desktop.root / "year.json").read_text())), set(DAYS))
        self.assertTrue(app.running(), app.stderr())
        self.assertEqual(len(self.desktop.tray_icons()), 1)
        self.assertEqual(self.command("--quit").returncode, 0)
        self.assertEqual(app.wait_exit(EXIT_TIMEOUT), 0, app.stderr())


if __name__ == "__main__":
    unittest.main()
