"""What the package's tests share: the package CPack builds from this build,
and the entries it holds."""

import os
import subprocess
from dataclasses import dataclass
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent.parent
NAME = "ostrel"
EXECUTABLE = "/usr/bin/ostrel"
ENTRY = "/usr/share/applications/com.ostrel.app.desktop"
METAINFO = "/usr/share/metainfo/com.ostrel.app.metainfo.xml"
DOCS = "/usr/share/doc/ostrel"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, check=True, timeout=300,
                          **kwargs).stdout


def package_path():
    """Where package.contents leaves the package for package.installed."""
    architecture = run(["dpkg", "--print-architecture"]).strip()
    version = os.environ["OSTREL_VERSION"]
    return Path(os.environ["OSTREL_PACKAGE_DIR"]) / f"{NAME}_{version}_{architecture}.deb"


@dataclass
class Entry:
    mode: str
    owner: str
    path: str  # absolute, as installed; folders end in "/"

    @property
    def is_file(self):
        return self.mode.startswith("-")


def entries(deb):
    found = []
    for line in run(["dpkg-deb", "--contents", str(deb)]).splitlines():
        mode, owner, _size, _date, _time, path = line.split(None, 5)
        found.append(Entry(mode, owner, path.removeprefix(".")))
    return found


def installed_files(deb):
    return sorted(e.path for e in entries(deb) if e.is_file)
