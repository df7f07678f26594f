"""The Debian package as CPack builds it from this build: its files, what its
control data declares, and what the launcher entry, the metainfo and lintian
make of it. It is left where package.installed finds it."""

import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from package import (DOCS, ENTRY, EXECUTABLE, ICON_SIZES, METAINFO, NAME, SOURCE, entries,
                     installed_files, package_path, run)

BUILD = Path(os.environ["OSTREL_BUILD"])
SCREENSHOTS = SOURCE / "packaging" / "screenshots"
FONT_LICENCES = sorted((SOURCE / "ui" / "fonts").glob("OFL-*.txt"))
ICON = "com.ostrel.app"
EXTENSION = "/usr/share/gnome-shell/extensions/focus@com.ostrel.app"
EXPECTED_FILES = sorted(
    [EXECUTABLE, ENTRY, METAINFO, f"{DOCS}/copyright", f"{DOCS}/changelog.gz",
     "/usr/share/man/man1/ostrel.1.gz",
     f"{EXTENSION}/metadata.json", f"{EXTENSION}/extension.js",
     f"/usr/share/icons/hicolor/scalable/apps/{ICON}.svg"]
    + [f"/usr/share/icons/hicolor/{s}x{s}/apps/{ICON}.png" for s in ICON_SIZES]
    + [f"{DOCS}/{licence.name}" for licence in FONT_LICENCES])
# Libraries the executable links that Depends must name; dpkg-shlibdeps finds
# them from the executable, so a hand-written or empty list fails here.
EXPECTED_DEPENDS = ("libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libjpeg62-turbo", "libx11-6")
PACKAGE_NAME = re.compile(r"[a-z0-9][a-z0-9.+-]+(:[a-z0-9]+)?( \([<>=]+ [^()]+\))?")


def png_size(path):
    """Width and height: the two big-endian words after the signature and IHDR tag."""
    header = path.read_bytes()[16:24]
    return int.from_bytes(header[:4], "big"), int.from_bytes(header[4:], "big")


class PackageContentsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.deb = package_path()
        shutil.rmtree(cls.deb.parent, ignore_errors=True)
        cls.deb.parent.mkdir(parents=True)
        built = subprocess.run(["cpack", "--config", str(BUILD / "CPackConfig.cmake"),
                                "-B", str(cls.deb.parent)],
                               capture_output=True, text=True, timeout=600)
        if built.returncode != 0 or not cls.deb.exists():
            raise AssertionError(f"cpack did not build {cls.deb.name}:\n"
                                 f"{built.stdout}{built.stderr}")
        cls.work = Path(tempfile.mkdtemp(prefix="ostrel-package-"))
        cls.root = cls.work / "root"
        cls.control = cls.work / "control"
        run(["dpkg-deb", "--extract", str(cls.deb), str(cls.root)])
        run(["dpkg-deb", "--control", str(cls.deb), str(cls.control)])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def installed(self, path):
        return self.root / path.lstrip("/")

    def field(self, name):
        return run(["dpkg-deb", "--field", str(self.deb), name]).strip()

    def test_files_owners_and_modes(self):
        self.assertEqual(installed_files(self.deb), EXPECTED_FILES)
        for entry in entries(self.deb):
            with self.subTest(entry.path):
                self.assertEqual(entry.owner, "root/root")
                self.assertTrue(entry.path.startswith("/usr/"), "everything lives under /usr")
                self.assertFalse(entry.path.startswith("/usr/local/"),
                                 "/usr/local belongs to the administrator")
                if not entry.is_file:
                    want = "drwxr-xr-x"
                elif entry.path == EXECUTABLE:
                    want = "-rwxr-xr-x"
                else:
                    want = "-rw-r--r--"
                self.assertEqual(entry.mode, want)

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), NAME)
        self.assertEqual(self.field("Version"), os.environ["OSTREL_VERSION"])
        self.assertEqual(self.field("Architecture"), run(["dpkg", "--print-architecture"]).strip())
        self.assertTrue(self.field("Maintainer"))
        self.assertTrue(self.field("Description"))

        depends = [d.strip() for d in self.field("Depends").split(",")]
        names = [d.split()[0] for d in depends]
        for wanted in EXPECTED_DEPENDS:
            self.assertIn(wanted, names)
        for item, name in zip(depends, names):
            with self.subTest(item):
                self.assertRegex(item, PACKAGE_NAME)
                self.assertEqual(run(["dpkg-query", "--show", "--showformat=${Status}", name]),
                                 "install ok installed", "not a package of this system")

    def test_nothing_names_the_build_or_source_tree(self):
        texts = [p for p in self.control.iterdir()]
        texts += [p for p in (self.root / "usr/share").rglob("*")
                  if p.is_file() and p.suffix in (".desktop", ".xml", ".txt", "")]
        trees = {str(BUILD.resolve()), str(SOURCE)}
        for path in texts:
            with self.subTest(path.name):
                text = path.read_text(errors="replace")
                for tree in trees:
                    self.assertNotIn(tree, text)

    def test_the_executable_names_the_package_version(self):
        shown = run([str(self.installed(EXECUTABLE)), "--version"])
        self.assertEqual(shown, f"Ostrel {os.environ['OSTREL_VERSION']}\n")

    def test_launcher_entry(self):
        entry = self.installed(ENTRY)
        validated = subprocess.run(["desktop-file-validate", str(entry)],
                                   capture_output=True, text=True)
        self.assertEqual((validated.returncode, validated.stdout + validated.stderr), (0, ""))
        text = entry.read_text()
        execs = re.findall(r"^Exec=(.*)$", text, re.M)
        self.assertTrue(execs)
        for command in execs:
            self.assertEqual(command.split()[0], EXECUTABLE)
        self.assertEqual(re.findall(r"^Icon=(.*)$", text, re.M), [ICON])

    def test_metainfo(self):
        metainfo = self.installed(METAINFO)
        validated = subprocess.run(["appstreamcli", "validate", "--no-net", str(metainfo)],
                                   capture_output=True, text=True)
        self.assertEqual(validated.returncode, 0, validated.stdout + validated.stderr)

        component = ElementTree.parse(metainfo).getroot()
        self.assertEqual(component.get("type"), "desktop-application")
        self.assertEqual(component.findtext("id"), ICON)
        self.assertEqual(component.findtext("name"), "Ostrel")
        for tag in ("summary", "metadata_license", "project_license"):
            self.assertTrue(component.findtext(tag), tag)
        self.assertGreaterEqual(len(component.findall("description/p")), 1)
        self.assertEqual(component.findtext("launchable[@type='desktop-id']"),
                         Path(ENTRY).name)

        # Each screenshot is one of the pictures kept with the package's
        # sources, at the size the metainfo declares.
        images = component.findall("screenshots/screenshot/image")
        self.assertEqual(len(images), 2)
        for image in images:
            with self.subTest(image.text):
                self.assertTrue(image.text.startswith("https://"))
                picture = SCREENSHOTS / image.text.rsplit("/", 1)[-1]
                self.assertTrue(picture.is_file(), f"no {picture.name} under packaging/screenshots")
                self.assertEqual(png_size(picture), (int(image.get("width")),
                                                     int(image.get("height"))))

    def test_licences_and_changelog(self):
        for licence in FONT_LICENCES:
            with self.subTest(licence.name):
                self.assertEqual(self.installed(f"{DOCS}/{licence.name}").read_bytes(),
                                 licence.read_bytes())
        copyright_text = self.installed(f"{DOCS}/copyright").read_text()
        self.assertIn("License: OFL-1.1", copyright_text)
        for licence in FONT_LICENCES:
            self.assertIn(licence.name, copyright_text)
        with gzip.open(self.installed(f"{DOCS}/changelog.gz"), "rt") as changelog:
            self.assertEqual(changelog.readline().split()[:2],
                             [NAME, f"({os.environ['OSTREL_VERSION']})"])

    def test_lintian_finds_no_error(self):
        linted = subprocess.run(["lintian", "--fail-on", "error", str(self.deb)],
                                capture_output=True, text=True, timeout=600)
        print(linted.stdout, end="")
        self.assertEqual(linted.returncode, 0, linted.stdout + linted.stderr)


if __name__ == "__main__":
    unittest.main()
