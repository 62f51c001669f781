#!/usr/bin/python3
"""Reads the accessibility tree the running app offers on the session's AT-SPI bus.

    accessible.py ready                      the bus answers (status 0) or not (1)
    accessible.py showing  [--role R] [--name N | --prefix P]   an element on screen matches (0) or none (1)
    accessible.py center   [--role R] [--name N | --prefix P]   "X Y": the middle of the first match on screen
    accessible.py text     [--role R] [--name N | --prefix P]   the text the first match holds
    accessible.py dump                       every element on screen: role, name, extents (for a failing journey)

Roles are AT-SPI role names ("push button", "text", "alert", "list"). Only
elements whose state says they are showing count, so a hidden card or a
scrolled-away row is not found. Status 1 when nothing matches.
"""

import argparse
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def showing(node):
    try:
        states = node.get_state_set()
        return states.contains(Atspi.StateType.SHOWING) and states.contains(Atspi.StateType.VISIBLE)
    except Exception:
        return False


def walk(node, depth=0):
    """Every showing element under `node`, parents first; a hidden one hides its subtree."""
    if depth > 80:
        return
    try:
        count = node.get_child_count()
    except Exception:
        return
    for index in range(count):
        try:
            child = node.get_child_at_index(index)
        except Exception:
            continue
        if child is None or not showing(child):
            continue
        yield child
        yield from walk(child, depth + 1)


def elements():
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        if application is not None:
            yield from walk(application)


def matches(node, arguments):
    try:
        name = node.get_name() or ""
        role = node.get_role_name() or ""
    except Exception:
        return False
    if arguments.role and role != arguments.role:
        return False
    if arguments.name is not None and name != arguments.name:
        return False
    if arguments.prefix is not None and not name.startswith(arguments.prefix):
        return False
    return True


def first(arguments):
    for node in elements():
        if matches(node, arguments):
            return node
    return None


def text_of(node):
    try:
        return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
    except Exception:
        return node.get_name() or ""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("command", choices=["ready", "showing", "center", "text", "dump"])
    parser.add_argument("--role")
    parser.add_argument("--name")
    parser.add_argument("--prefix")
    arguments = parser.parse_args()

    if arguments.command == "ready":
        try:
            Atspi.get_desktop(0).get_child_count()
            return 0
        except Exception:
            return 1
    if arguments.command == "dump":
        for node in elements():
            extents = node.get_extents(Atspi.CoordType.SCREEN)
            print("%s | %s | %d %d %d %d" % (node.get_role_name(), node.get_name(),
                                             extents.x, extents.y, extents.width, extents.height))
        return 0

    node = first(arguments)
    if node is None:
        return 1
    if arguments.command == "center":
        extents = node.get_extents(Atspi.CoordType.SCREEN)
        print("%d %d" % (extents.x + extents.width // 2, extents.y + extents.height // 2))
    elif arguments.command == "text":
        sys.stdout.write(text_of(node))
    return 0


if __name__ == "__main__":
    sys.exit(main())
