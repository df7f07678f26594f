"""The package on a real system: apt installs it, the installed Ostrel runs on
a throw-away desktop (tray, Ctrl+Shift+Q, start at login), and apt removes it
again, leaving nothing under /usr and the user's diary as it was.

This changes the machine's /usr, so it runs only as root and not when
OSTREL_SKIP_PACKAGE_INSTALL is set. It refuses to start when Ostrel is
installed as a package already, or when any file of the package is on the
system (say, a `make install` into /usr), and it removes the package again
even when a check fails."""

import fcntl
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from package import EXECUTABLE, NAME, SOURCE, installed_files, package_path

sys.path.insert(0, str(SOURCE / "tests" / "e2e"))
from harness import LOG_TITLE, DesktopTest, today, wait_until  # noqa: E402

APT = ["apt-get", "--yes", "--quiet", "--no-install-recommends",
       # Another apt run (say, install-deps) may hold the lock for a while.
       "-o", "DPkg::Lock::Timeout=600"]
APT_TIMEOUT = 900
EXIT_TIMEOUT = 15
LOGIN_ENTRY = "autostart/Ostrel.desktop"
# Held for the whole test, so that runs from two builds on one machine take
# turns instead of installing and removing the same package under each other.
MACHINE_LOCK = "/run/lock/ostrel-package-test.lock"
LOCK_TIMEOUT = 600


def reason_to_skip():
    if os.geteuid() != 0:
        return "installing a package needs root"
    if os.environ.get("OSTREL_SKIP_PACKAGE_INSTALL"):
        return "OSTREL_SKIP_PACKAGE_INSTALL is set"
    return None


def package_status():
    shown = subprocess.run(["dpkg-query", "--show", "--showformat=${Status}", NAME],
                           capture_output=True, text=True)
    return shown.stdout if shown.returncode == 0 else "not known to dpkg"


def is_installed():
    return package_status().endswith(" installed")


def apt(*args):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    done = subprocess.run(APT + list(args), capture_output=True, text=True, env=env,
                          timeout=APT_TIMEOUT)
    if done.returncode != 0:
        raise AssertionError(f"apt-get {' '.join(args)} failed:\n{done.stdout}{done.stderr}")


def named_like_us(top, prune=()):
    """Paths under top whose name mentions Ostrel, with their size and time."""
    found = {}
    for folder, subfolders, files in os.walk(top):
        subfolders[:] = [d for d in subfolders if os.path.join(folder, d) not in prune]
        for name in subfolders + files:
            if "ostrel" in name.lower():
                path = os.path.join(folder, name)
                info = os.lstat(path)
                found[path] = (info.st_size, info.st_mtime_ns)
    return found


def fingerprint(folder):
    """Every file under a folder with its contents' hash."""
    return {str(p.relative_to(folder)): hashlib.sha256(p.read_bytes()).hexdigest()
            for p in sorted(folder.rglob("*")) if p.is_file()}


@unittest.skipIf(reason_to_skip(), reason_to_skip())
class InstalledPackageTest(DesktopTest):
    def setUp(self):
        self.take_machine_lock()
        self.deb = package_path()
        self.files = installed_files(self.deb)
        self.assertFalse(is_installed(),
                         f"{NAME} is installed already; this test installs and removes its own")
        present = [f for f in self.files if os.path.lexists(f)]
        self.assertEqual(present, [], "the package would replace files it does not own")
        super().setUp()

    def take_machine_lock(self):
        lock = open(MACHINE_LOCK, "a")
        self.addCleanup(lock.close)

        def taken():
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return True
            except BlockingIOError:
                return False
        wait_until(taken, LOCK_TIMEOUT, "another run of this test to end")

    def install(self):
        # apt reads a local package as an unprivileged user when it can.
        folder = Path(tempfile.mkdtemp(prefix="ostrel-deb-"))
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        folder.chmod(0o755)
        copy = folder / self.deb.name
        shutil.copyfile(self.deb, copy)
        copy.chmod(0o644)
        self.addCleanup(self.remove_if_installed)
        apt("install", str(copy))

    def remove_if_installed(self):
        if is_installed():
            apt("remove", NAME)

    def choose_from_tray_menu(self, *keys):
        before = {w.id for w in self.desktop.windows() if w.viewable}
        self.desktop.click_tray_icon(button=3)
        wait_until(lambda: [w for w in self.desktop.windows()
                            if w.viewable and w.id not in before], 5, "the tray menu")
        self.desktop.run(["xdotool", "key", *keys])

    def test_install_run_and_remove(self):
        # What matches our name under /usr before, for the comparison after;
        # /usr/local apart, where only `make install` puts Ostrel.
        usr_before = named_like_us("/usr", prune={"/usr/local"})
        local_before = named_like_us("/usr/local")

        self.install()
        self.assertTrue(is_installed(), package_status())
        listed = set(subprocess.run(["dpkg", "--listfiles", NAME], capture_output=True,
                                    text=True, check=True).stdout.split())
        self.assertEqual(sorted(set(self.files) - listed), [])
        self.assertTrue(os.access(EXECUTABLE, os.X_OK))

        # The installed executable on the end-to-end desktop, keeping its diary
        # where a user's goes: no OSTREL_DATA.
        os.environ["OSTREL_EXE"] = EXECUTABLE
        data = Path(self.desktop.env["XDG_DATA_HOME"]) / "com.ostrel.app"
        app = self.launch_ready(env={"OSTREL_DATA": None}, label="installed")
        self.desktop.screenshot("tray")
        self.desktop.press_shortcut()
        card = self.wait_shown(LOG_TITLE)
        self.wait_painted(card, "card")
        self.desktop.key("7")
        wait_until(lambda: re.search(r'"%s":\{"rating":7\.0,' % today(),
                                     (data / "days.json").read_text()
                                     if (data / "days.json").exists() else ""),
                   10, "today's rating in the diary")

        # "Launch at login" sits above "Pause tracking" and "Quit", the menu's last entry.
        self.choose_from_tray_menu("Up", "Up", "Up", "Return")
        login = Path(self.desktop.env["XDG_CONFIG_HOME"]) / LOGIN_ENTRY
        wait_until(login.exists, 5, "the start-at-login entry")
        # Like every build, the packaged one prefers a `make install` copy for
        # the login entry when there is one: that copy shadows the package on
        # PATH and in the menus anyway.
        local_copy = os.environ["OSTREL_MAKE_INSTALL_EXECUTABLE"]
        starts = local_copy if os.access(local_copy, os.X_OK) else EXECUTABLE
        self.assertEqual(re.findall(r"^Exec=(.*)$", login.read_text(), re.M), [starts])

        self.choose_from_tray_menu("Up", "Return")
        self.assertEqual(app.wait_exit(EXIT_TIMEOUT), 0, app.stderr())

        diary = fingerprint(data)
        self.assertIn("days.json", diary)
        self.assertIn(f"shots/{today()}.jpg", diary)
        login_text = login.read_text()

        apt("remove", NAME)

        self.assertFalse(is_installed(), package_status())
        self.assertEqual([f for f in self.files if os.path.lexists(f)], [])
        self.assertEqual(named_like_us("/usr", prune={"/usr/local"}), usr_before)
        self.assertEqual(named_like_us("/usr/local"), local_before)
        self.assertEqual(fingerprint(data), diary, "removing the package changed the diary")
        self.assertEqual(login.read_text(), login_text)


if __name__ == "__main__":
    unittest.main()
