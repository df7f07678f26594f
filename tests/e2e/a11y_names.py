"""Prints the accessible name of every node of a running application, one a
line, or its text where it has no name (a status line): what a screen
reader hears of its windows and pages. Run in the session of the
application, with its session bus.

    python3 a11y_names.py ostrel
    python3 a11y_names.py ostrel "Export…"   # x y width height on the screen
                                            # of the first node of that name
"""

import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

MAX_DEPTH = 80


def nodes(node, depth=0):
    if node is None or depth > MAX_DEPTH:
        return
    yield node
    for i in range(node.get_child_count()):
        yield from nodes(node.get_child_at_index(i), depth + 1)


def own_text(node):
    """The text of a node that has some, such as a status line; else None."""
    if "Text" not in node.get_interfaces():
        return None
    return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))


def application(name):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == name:
            yield app


for app in application(sys.argv[1]):
    for node in nodes(app):
        name = node.get_name()
        if len(sys.argv) < 3:
            text = name or own_text(node)
            if text:
                print(text)
        elif name == sys.argv[2]:
            box = node.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
            print(box.x, box.y, box.width, box.height)
            sys.exit(0)
