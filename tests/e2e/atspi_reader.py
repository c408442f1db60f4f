"""A stand-in screen reader: reads the program's windows through the
accessibility bus the way one would, on every event, and writes what it
finds.

Listens for window, focus, state and children events; on each it reads the
event's source (name, role, states, children) as a screen reader announces
it. Every half second it writes the program's whole tree to TREE_FILE as
JSON: a list of top-level windows, each a nested
{"name", "role", "role_name", "states", "children"}. "role" is the role's
value, which stays from one at-spi2 release to the next; "role_name" is the
release's wording (at-spi2-core 2.56 calls a push button "button"), for
messages only.

Usage: atspi_reader.py APP_NAME TREE_FILE   (run with Debian's python3,
which has pyatspi)
       atspi_reader.py --role-values ROLE_NAME...   prints the value of each
                                                    pyatspi ROLE_ constant
"""

import json
import os
import sys

import pyatspi
from gi.repository import GLib

if sys.argv[1] == "--role-values":
    print(json.dumps({name: int(getattr(pyatspi, name)) for name in sys.argv[2:]}))
    sys.exit(0)

APP_NAME, TREE_FILE = sys.argv[1], sys.argv[2]
events = 0
# Windows seen so far; a reader keeps them and asks again after they close.
windows = []


def describe(accessible, depth=0):
    node = {"name": accessible.name or "", "role": int(accessible.getRole()),
            "role_name": accessible.getRoleName(),
            "states": sorted(pyatspi.stateToString(s) for s in accessible.getState().getStates()),
            "children": []}
    if depth < 12:
        for i in range(accessible.childCount):
            child = accessible.getChildAtIndex(i)
            if child is not None:
                node["children"].append(describe(child, depth + 1))
    return node


def read_event(event):
    global events
    events += 1
    source = event.source
    try:
        if source is None:
            return
        if os.environ.get("READER_DEBUG"):
            print(event.type, source.name, source.getRoleName(), flush=True)
        if event.type.startswith("window:") and source not in windows:
            windows.append(source)
        source.name
        source.getRole()
        state = source.getState()
        state.contains(pyatspi.STATE_SHOWING)
        state.contains(pyatspi.STATE_FOCUSED)
        for i in range(min(source.childCount, 50)):
            child = source.getChildAtIndex(i)
            if child is not None:
                child.name
                child.getState().contains(pyatspi.STATE_VISIBLE)
        parent = source.parent
        if parent is not None:
            parent.getState().contains(pyatspi.STATE_ACTIVE)
            source.getIndexInParent()
        source.getRelationSet()
        source.getAttributes()
    except Exception:
        pass  # Objects go away while they are read; a reader shrugs.


def recheck_windows():
    for window in windows:
        try:
            window.getState().contains(pyatspi.STATE_ACTIVE)
            window.name
        except Exception:
            pass


def write_tree():
    recheck_windows()
    tree = []
    try:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == APP_NAME:
                tree.extend(describe(window) for window in app)
    except Exception as e:
        tree = [{"error": str(e)}]
    temporary = TREE_FILE + ".new"
    with open(temporary, "w") as f:
        json.dump({"events": events, "windows": tree}, f)
    os.replace(temporary, TREE_FILE)
    return True


def read_key(event):
    # As a reader does on each key: which window is active, what has focus.
    recheck_windows()
    try:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == APP_NAME:
                for window in app:
                    if window is not None:
                        window.getState().contains(pyatspi.STATE_ACTIVE)
    except Exception:
        pass


for kind in ("window:", "focus:", "object:", "document:", "mouse:"):
    pyatspi.Registry.registerEventListener(read_event, kind)
# Told of keys afterwards, not asked about them: a listener the program must
# wait for while it queries the program back holds both until the bus times
# out, and the keys arrive seconds late.
pyatspi.Registry.registerKeystrokeListener(
    read_key, mask=pyatspi.allModifiers(),
    kind=(pyatspi.KEY_PRESSED_EVENT, pyatspi.KEY_RELEASED_EVENT), synchronous=False, preemptive=False)
GLib.timeout_add(int(os.environ.get("READER_PERIOD_MS", "500")), write_tree)
pyatspi.Registry.start()
