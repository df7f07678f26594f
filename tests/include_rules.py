#!/usr/bin/env python3
"""Which part of src/ may include which: the one-way rules of the layout,
read from every #include "..." in the tree. Prints each include that breaks
them and fails; the link rules (cmake/link_rules.cmake) hold the libraries."""
import pathlib
import re
import sys

SRC = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[1] / "src")

SEAM = r"platform/[a-z0-9_]+\.h"
# The picture code's headers for the rest of the tree; resample.h is its own.
PICTURE = r"snapshot/(pixels|reduce|jpeg)\.h"
PICTURE_FILES = r"snapshot/(pixels|reduce|resample|jpeg)\."
# Helpers beside the backends that several of them share.
SHARED_HELPERS = r"platform/(proc|xdg)/[a-z0-9_]+\.h|platform/portal/request\.h"

# Folder (or file) of the includer, as the start of its path -> what it may
# include besides its own folder (the picture code: besides itself).
RULES = [
    ("common/", [r"common/"]),
    ("diary/", [r"common/", r"diary/"]),
    ("patterns/", [r"common/", r"diary/", r"patterns/"]),
    ("sharing/", [r"common/", r"diary/", r"sharing/"]),
    # The picture code: pixels in, bytes out.
    (r"snapshot/pixels\.h", []),
    (PICTURE_FILES, [PICTURE, r"snapshot/resample\.h"]),
    ("snapshot/", [r"common/", r"diary/", r"snapshot/", SEAM]),
    ("tracking/", [r"common/", r"diary/", r"tracking/", SEAM]),
    ("app/", [r"common/", r"diary/", r"sharing/", r"patterns/", r"tracking/", r"snapshot/", r"app/", SEAM,
              r"platform/xdg/", r"version\.h"]),
    # The chooser between the desktop backends includes both, by its nature.
    ("platform/session/", [SEAM, r"platform/(x11|wayland)/[a-z0-9_]+_desktop\.h"]),
    # The GTK shell's tray is the StatusNotifier one where a host is there.
    ("platform/gtk/", [SEAM, r"platform/sni/"]),
    ("platform/", [SEAM, PICTURE, r"common/", SHARED_HELPERS]),
]


def own_folder(path):
    return str(path.parent.relative_to(SRC)) + "/"


def allowed(path, target):
    relative = str(path.relative_to(SRC))
    if "/" not in target:  # a generated header or a sibling by its bare name
        return True
    # The picture code shares its folder with the snapshot, which uses the
    # seam: the folder alone does not let it in.
    if target.startswith(own_folder(path)) and not re.match(PICTURE_FILES, relative):
        return True
    for prefix, may in RULES:
        if re.match(prefix, relative):
            return any(re.match(rule, target) for rule in may)
    return False


def main():
    broken = []
    for path in sorted(SRC.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".c"):
            continue
        for number, line in enumerate(path.read_text().splitlines(), 1):
            found = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
            if found and not allowed(path, found.group(1)):
                broken.append(f"{path.relative_to(SRC)}:{number}: includes {found.group(1)}")
    print("\n".join(broken) or "every include follows the layout's rules")
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
