"""The program under a screen reader.

Runs in a session with the accessibility buses (with-session
--accessibility: a private session bus, the accessibility bus and its
registry) and starts a stand-in screen reader (atspi_reader.py) that reads
the window on every event. Then opens and closes the Save As dialog (cancelled, then used),
both Help boxes (closed with Return, the close box and Escape) and the
close question (answered No), and leaves with File > Exit. Nothing GLib, GTK or ATK complains about may reach stderr, and
every control must have its accessible name and role.

Usage: accessibility.py APP_ID TINDREL WORKDIR
"""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "lib"))
import tindrel_ui as ui  # noqa: E402
from e2e_common import expect, run_scenario, stop_started  # noqa: E402

# Debian's own interpreter, which python3-pyatspi installs into.
READER_PYTHON = "/usr/bin/python3"
READER = os.path.join(os.path.dirname(__file__), "atspi_reader.py")
COMPLAINTS = ("CRITICAL", "WARNING", "Gtk-", "Atk-", "GLib-")

# (role, name) of each named control, as the reader must find them, the
# role by its pyatspi constant: roles are compared by value, as the words
# for them change between releases. The path box is a text field named for
# what it holds; the status value is the window's status bar. The canvas
# under the controls, which holds only pixels, is no drawing area for the
# reader to stop at.
CONTROLS = [
    ("ROLE_PUSH_BUTTON", "Stop"),
    ("ROLE_PUSH_BUTTON", "Pause"),
    ("ROLE_PUSH_BUTTON", "Record"),
    ("ROLE_PUSH_BUTTON", "Choose file"),
    ("ROLE_LABEL", "Status:"),
    ("ROLE_TEXT", "Output file"),
    ("ROLE_STATUS_BAR", "Idle"),
]
# Roles whose objects must have a name, and the one that must not be there.
NAMED_ROLES = ("ROLE_PUSH_BUTTON", "ROLE_MENU_ITEM", "ROLE_MENU")
UNWANTED_ROLE = "ROLE_DRAWING_AREA"


def role_values():
    """{constant name: value} from pyatspi itself, in Debian's python3."""
    names = sorted({role for role, _ in CONTROLS} | set(NAMED_ROLES)
                   | {UNWANTED_ROLE, "ROLE_FRAME"})
    done = subprocess.run([READER_PYTHON, READER, "--role-values", *names], capture_output=True,
                          text=True, timeout=30)
    if done.returncode != 0:
        raise ui.Failure(f"the reader could not give the role values: {done.stderr.strip()}")
    return json.loads(done.stdout)


def require_buses():
    """The session's accessibility buses (with-session --accessibility), which
    this process and its children use."""
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS") or "NO_AT_BRIDGE" in os.environ:
        raise ui.Failure("no accessibility buses: run this under with-session --accessibility")


def start_reader(app_id, work, started):
    # The accessible application is named by the program name, which is the
    # application id.
    if not os.access(READER_PYTHON, os.X_OK):
        raise ui.Failure(f"{READER_PYTHON} is missing (run scripts/test once to install it)")
    tree = os.path.join(work, "tree.json")
    log = open(os.path.join(work, "reader.log"), "wb")
    started.append(subprocess.Popen([READER_PYTHON, READER, app_id, tree],
                                    stdout=log, stderr=log))
    return tree


def read_tree(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def flatten(node):
    yield node
    for child in node.get("children", []):
        yield from flatten(child)


def main_frame(tree, roles):
    if not tree:
        return None
    for window in tree["windows"]:
        if window.get("role") == roles["ROLE_FRAME"] and window.get("name") == ui.TITLE:
            return window
    return None


def settle():
    # Long enough for the reader to take the events and rewrite its tree.
    time.sleep(1.2)


def scenario(app, work):
    tree_file = app.tree_file
    roles = app.role_values
    frame = ui.wait_for(lambda: main_frame(read_tree(tree_file), roles), 15,
                        "the reader to find the main window")
    found = {(n["role"], n["name"]) for n in flatten(frame)}
    seen = sorted({(n["role_name"], n["name"]) for n in flatten(frame)})
    for role, name in CONTROLS:
        expect((roles[role], name) in found, f"no {role} named {name!r} among {seen}")
    named = {roles[role] for role in NAMED_ROLES}
    for node in flatten(frame):
        if node["role"] in named:
            expect(node["name"], f"a {node['role_name']} without a name")
        expect(node["role"] != roles[UNWANTED_ROLE], "an unnamed drawing area is left for the reader")

    app.activate()
    app.click(ui.CHOOSE_FILE)
    app.wait_for_other_window("the Save As dialog")
    settle()
    ui.key("Escape")
    app.wait_main_active("the cancelled Save As dialog to close")
    settle()
    app.choose_file(os.path.join(work, "read.wav"))
    settle()
    for item, what, close in (("h", "How to use", "Return"), ("a", "About", "alt+F4"),
                              ("h", "How to use", "Escape")):
        app.menu("h", item)
        app.wait_for_other_window(f"the {what} box")
        settle()
        ui.key(close)
        app.wait_main_active(f"the {what} box to close")
        settle()
    app.activate()
    ui.key("alt+F4")
    app.wait_for_other_window("the close question")
    settle()
    ui.key("alt+n")
    app.wait_main_active("the close question to go away")
    settle()
    expect(read_tree(tree_file)["events"] > 0, "the reader heard no events")
    app.menu("f", "x")
    code = app.wait_exit()
    expect(code == 0, f"the program exited with {code}")

    complaints = [line for line in app.stderr_text().splitlines()
                  if any(word in line for word in COMPLAINTS)]
    expect(not complaints, "complaints on stderr:\n" + "\n".join(complaints))


def run(app_id, binary, work):
    os.makedirs(work, exist_ok=True)
    started = []
    try:
        try:
            require_buses()
            tree_file = start_reader(app_id, work, started)
            roles = role_values()
        except ui.Failure as failure:
            print(f"FAILED: {failure}", file=sys.stderr)
            sys.exit(1)

        def with_tree(app, case_work):
            app.tree_file = tree_file
            app.role_values = roles
            scenario(app, case_work)
        run_scenario(binary, work, with_tree)
    finally:
        stop_started(started)


if __name__ == "__main__":
    run(sys.argv[1], sys.argv[2], sys.argv[3])
