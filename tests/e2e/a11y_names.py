"""Prints the accessible name of every node of a running application, one a
line: what a screen reader hears of its windows and pages. Run in the
session of the application, with its session bus.

    python3 a11y_names.py ostrel
"""

import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

MAX_DEPTH = 80


def names(node, depth=0):
    if node is None or depth > MAX_DEPTH:
        return
    name = node.get_name()
    if name:
        print(name)
    for i in range(node.get_child_count()):
        names(node.get_child_at_index(i), depth + 1)


desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_name() == sys.argv[1]:
        names(app)
