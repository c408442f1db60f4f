"""Drives the real Tindrel window on an X display, as a person would.

Used by the end-to-end tests, the screenshot and the benchmark. Input goes
through xdotool (so GTK sees ordinary key presses and clicks), pictures come
from ImageMagick's `import`, which also shows GTK's popup menus; every wait
has a deadline and ends in a Failure that says what did not happen.

Under weston (GDK_BACKEND=wayland, weston drawing into one X window that
fills the Xvfb screen) input and pictures go the same way, but the
program's windows are no X windows. Which of them exist, their titles and
which has the keyboard are then read from the program's own Wayland
protocol log (WAYLAND_DEBUG=1, written by libwayland to its stderr); where
the main window sits is found once in a screenshot, from the scope.
"""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tindrel_harness.processes import Failure, require_tools, wait_for  # noqa: E402,F401

TITLE = "Tindrel V1.0"

# The client area of the 325 x 140 window: the controls and the drawing sit
# in it, under the menu bar.
CLIENT_WIDTH, CLIENT_HEIGHT = 319, 96

# Buttons as (x, y, size) in client coordinates.
STOP = (15, 50, 25)
PAUSE = (45, 50, 25)
RECORD = (75, 50, 25)
CHOOSE_FILE = (285, 15, 23)

# The part of the black scope rectangle that every tick fills, in client
# coordinates: columns 207 to 306, rows 54 to 88.
SCOPE = (207, 54, 100, 35)
# The status value ("Idle", "Recording", "Paused") in client coordinates.
STATUS = (147, 55, 50, 14)


def run(*args, timeout=10, check=True):
    try:
        done = subprocess.run(args, capture_output=True, text=True,
                              timeout=timeout)
    except subprocess.TimeoutExpired:
        raise Failure(f"{' '.join(args)} did not finish in {timeout} s")
    if check and done.returncode != 0:
        raise Failure(f"{' '.join(args)} failed ({done.returncode}): "
                      + done.stderr.strip())
    return done.stdout


class Image:
    """An RGB picture of the screen or a part of it."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def pixels(self, x, y, w, h):
        for row in range(y, y + h):
            for col in range(x, x + w):
                yield self.pixel(col, row)


def grab_screen():
    ppm = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"],
                         capture_output=True, timeout=15, check=True).stdout
    fields = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", ppm)
    if not fields or fields.group(3) != b"255":
        raise Failure("import gave no 8-bit PPM picture")
    width, height = int(fields.group(1)), int(fields.group(2))
    return Image(width, height, ppm[fields.end():])


def save_screen(path):
    run("import", "-window", "root", path, timeout=15)


def is_green(rgb):
    r, g, b = rgb
    return g >= 160 and r <= 100 and b <= 100


def is_black(rgb):
    return max(rgb) <= 16


def is_dark(rgb):
    return sum(rgb) <= 3 * 110


def window_geometry(window):
    """(x, y, width, height) of an X window, x and y absolute on screen."""
    info = run("xwininfo", "-id", str(window))
    value = {}
    for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width",
                "Height"):
        found = re.search(re.escape(key) + r":\s+(-?\d+)", info)
        if not found:
            raise Failure(f"xwininfo shows no {key} for window {window}")
        value[key] = int(found.group(1))
    return (value["Absolute upper-left X"], value["Absolute upper-left Y"],
            value["Width"], value["Height"])


def frame_of(window):
    """The window manager's frame around a top-level window."""
    while True:
        tree = run("xwininfo", "-tree", "-id", str(window))
        root = re.search(r"Root window id: (0x[0-9a-f]+)", tree)
        parent = re.search(r"Parent window id: (0x[0-9a-f]+)", tree)
        if not root or not parent:
            raise Failure(f"xwininfo shows no parent for window {window}")
        if parent.group(1) == root.group(1):
            return window
        window = int(parent.group(1), 16)


def active_window():
    done = subprocess.run(["xdotool", "getactivewindow"], capture_output=True,
                          text=True, timeout=10)
    return int(done.stdout) if done.returncode == 0 and done.stdout.strip() else None


def window_name(window):
    done = subprocess.run(["xdotool", "getwindowname", str(window)],
                          capture_output=True, text=True, timeout=10)
    return done.stdout.strip() if done.returncode == 0 else None


def key(*keys):
    run("xdotool", "key", "--delay", "60", *keys)


def type_text(text):
    run("xdotool", "type", "--delay", "15", text, timeout=60)


def pointer_to(x, y, wayland=False):
    """Moves the pointer to a screen position. weston's X backend only knows
    where the pointer is from where it last entered weston's window, so on
    Wayland it first leaves into the strip below that window."""
    if wayland:
        _, height = run("xdotool", "getdisplaygeometry").split()
        run("xdotool", "mousemove", "0", str(int(height) - 1))
    run("xdotool", "mousemove", str(x), str(y))


def center(button):
    x, y, size = button
    return x + size // 2, y + size // 2


def find_scope(screen, scale=1):
    """Screen position of the idle scope's top-left corner at `scale`: the
    one black box of SCOPE's size with no black left of it, above it or
    right of it. weston's background is not black, so on a fresh screen
    with only the main window there is exactly one such place; None when
    there is none (the scope is hidden) or more than one."""
    _, _, w, h = SCOPE
    w, h = w * scale, h * scale
    data, width = screen.data, screen.width
    run = b"\0" * (3 * w)

    def black(x, y):
        i = (y * width + x) * 3
        return max(data[i:i + 3]) <= 16

    found = []
    for y in range(1, screen.height - h):
        start = y * width * 3
        end = start + width * 3
        at = data.find(run, start + 3, end - 3)
        while at >= 0:
            x = (at - start) // 3
            if (at - start) % 3 == 0 and not black(x - 1, y) and not black(x, y - 1) \
                    and not black(x + w, y) \
                    and all(black(x + dx, y + dy) for dy in range(h)
                            for dx in (*range(0, w, 3), w - 1)):
                found.append((x, y))
                at = data.find(run, start + 3 * (x + w), end - 3)
            else:
                at = data.find(run, at + 1, end - 3)
    return found[0] if len(found) == 1 else None


class WaylandLog:
    """The program's windows as its Wayland protocol log tells them.

    Each xdg_toplevel the program creates is one window, numbered in the
    order of creation (protocol object ids are reused, these numbers are
    not). A window is active while its surface has the keyboard focus,
    which is what the compositor gives the window it activates."""

    # "[  1234.567]  -> xdg_toplevel@23.set_title(...)" before libwayland
    # 1.23; from it on "[  1234.567] {Default Queue}  -> xdg_toplevel#23...",
    # with the event queue's label. An event the program dropped, its object
    # gone, is marked "discarded" (before the time, or after the label); it
    # still tells what the compositor did.
    LINE = re.compile(r"(discarded\s+)?\[\s*[\d.]+\]\s+(?:\{[^}]*\}\s+)?(discarded\s+)?(->\s+)?"
                      r"(\w+)[@#](\d+)\.(\w+)\((.*)\)\s*$")
    OBJECT = re.compile(r"(\w+)[@#](\d+)")

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.rest = b""
        self.xdg_surfaces = {}   # xdg_surface id -> wl_surface id
        self.toplevels = {}      # xdg_toplevel id -> window number
        self.by_xdg_surface = {}  # xdg_surface id -> window number
        self.windows = {}        # window number -> dict
        self.focus = None        # wl_surface id with the keyboard

    def update(self):
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            chunk = f.read()
        self.offset += len(chunk)
        lines = (self.rest + chunk).split(b"\n")
        self.rest = lines.pop()
        for line in lines:
            found = self.LINE.search(line.decode(errors="replace"))
            if found:
                self._message(found.group(4), int(found.group(5)),
                              found.group(6), found.group(7))

    def _message(self, kind, oid, name, args):
        objects = [(k, int(i)) for k, i in self.OBJECT.findall(args)]
        if kind == "xdg_wm_base" and name == "get_xdg_surface":
            self.xdg_surfaces[objects[0][1]] = objects[1][1]
        elif kind == "xdg_surface" and name == "get_toplevel":
            number = len(self.windows) + 1
            self.windows[number] = {"title": None, "surface":
                                    self.xdg_surfaces.get(oid),
                                    "geometry": None, "alive": True}
            self.toplevels[objects[0][1]] = number
            self.by_xdg_surface[oid] = number
        elif kind == "xdg_surface" and name == "set_window_geometry":
            number = self.by_xdg_surface.get(oid)
            if number:
                self.windows[number]["geometry"] = tuple(
                    int(v) for v in args.split(","))
        elif kind == "xdg_surface" and name == "destroy":
            self.by_xdg_surface.pop(oid, None)
        elif kind == "xdg_toplevel" and name == "set_title":
            number = self.toplevels.get(oid)
            if number:
                self.windows[number]["title"] = args.strip().strip('"')
        elif kind == "xdg_toplevel" and name == "destroy":
            number = self.toplevels.pop(oid, None)
            if number:
                self.windows[number]["alive"] = False
                if self.focus == self.windows[number]["surface"]:
                    self.focus = None
        elif kind == "wl_keyboard" and name == "enter":
            self.focus = objects[0][1] if objects else None
        elif kind == "wl_keyboard" and name == "leave":
            self.focus = None

    def active(self):
        self.update()
        for number, window in self.windows.items():
            if window["alive"] and window["surface"] == self.focus:
                return number
        return None

    def title(self, number):
        self.update()
        window = self.windows.get(number)
        return window["title"] if window else None

    def find(self, title):
        self.update()
        for number, window in self.windows.items():
            if window["alive"] and window["title"] == title:
                return number
        return None


def is_wayland(env):
    return env.get("GDK_BACKEND") == "wayland" and bool(env.get("WAYLAND_DISPLAY"))


class Tindrel:
    """One run of the program: start it, find its window, drive it."""

    def __init__(self, binary, log_dir, env=None):
        self.binary, self.log_dir = binary, log_dir
        self.env = dict(os.environ if env is None else env)
        self.wayland = is_wayland(self.env)
        if self.wayland:
            self.env["WAYLAND_DEBUG"] = "1"
        self.protocol = None
        self.origin = None
        self.process = None
        self.window = None
        self.started_at = self.mapped_at = None

    # >>process
    def start(self, timeout=20):
        os.makedirs(self.log_dir, exist_ok=True)
        self.stdout = open(os.path.join(self.log_dir, "tindrel.stdout"), "wb")
        self.stderr = open(os.path.join(self.log_dir, "tindrel.stderr"), "wb")
        self.started_at = time.monotonic()
        self.process = subprocess.Popen([self.binary], env=self.env,
                                        stdin=subprocess.DEVNULL,
                                        stdout=self.stdout, stderr=self.stderr)
        if self.wayland:
            self.protocol = WaylandLog(os.path.join(self.log_dir,
                                                    "tindrel.stderr"))
        self.window = wait_for(self._find_window, timeout,
                               f"a visible window named {TITLE!r}",
                               interval=0.01)
        self.mapped_at = time.monotonic()
        if self.wayland:
            # The compositor places the window where it likes; its place
            # stays put, as nothing here moves it.
            self.origin = wait_for(self._find_origin, 10,
                                   "the idle scope on the screen")
            return self
        run("xdotool", "windowactivate", "--sync", str(self.window),
            check=False)
        return self

    def _find_origin(self):
        at = find_scope(grab_screen())
        return at and (at[0] - SCOPE[0], at[1] - SCOPE[1])

    def _find_window(self):
        if self.wayland:
            if self.process.poll() is not None:
                raise Failure(f"tindrel exited with {self.process.returncode} "
                              "before showing its window")
            # Mapped and given the keyboard: weston activates new windows.
            active = self.protocol.active()
            return active if active and self.protocol.title(active) == TITLE \
                else None
        if self.process.poll() is not None:
            raise Failure(f"tindrel exited with {self.process.returncode} "
                          "before showing its window")
        done = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                               str(self.process.pid), "--name",
                               "^" + re.escape(TITLE) + "$"],
                              capture_output=True, text=True, timeout=10)
        ids = done.stdout.split()
        return int(ids[0]) if ids else None

    def running(self):
        return self.process is not None and self.process.poll() is None

    def wait_exit(self, timeout=15):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"tindrel did not exit within {timeout} s")

    def kill(self):
        if self.running():
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)
        for f in (getattr(self, "stdout", None), getattr(self, "stderr", None)):
            if f:
                f.close()

    def stderr_text(self):
        """What the program wrote to stderr, less the Wayland protocol log."""
        self.stderr.flush()
        with open(os.path.join(self.log_dir, "tindrel.stderr"), "rb") as f:
            text = f.read().decode(errors="replace")
        if self.wayland:
            text = "".join(line for line in text.splitlines(True)
                           if not WaylandLog.LINE.search(line))
        return text

    # >>window
    def client_origin(self):
        """Screen position of the client area's top-left corner."""
        if self.wayland:
            return self.origin
        x, y, width, height = window_geometry(self.window)
        if width < CLIENT_WIDTH or height < CLIENT_HEIGHT:
            raise Failure(f"window is {width} x {height}, smaller than its "
                          f"{CLIENT_WIDTH} x {CLIENT_HEIGHT} client area")
        # The client area fills the window below the menu bar.
        return x, y + height - CLIENT_HEIGHT

    def active_window(self):
        return self.protocol.active() if self.wayland else active_window()

    def window_name(self, window):
        return self.protocol.title(window) if self.wayland else window_name(window)

    def activate(self):
        if self.wayland:
            # A Wayland client cannot raise itself; a click on the status
            # label, which does nothing, is how a person would.
            if self.active_window() != self.window:
                self.click((STATUS[0], STATUS[1], STATUS[3]))
        else:
            run("xdotool", "windowactivate", "--sync", str(self.window),
                check=False)
        wait_for(lambda: self.active_window() == self.window, 5,
                 "the main window to be active")

    def request_close(self):
        """Asks the window to close the way its frame does."""
        self.activate()
        if not self.wayland:
            # openbox's Alt+F4 sends the same request as its close box.
            key("alt+F4")
            return
        # GTK draws the frame itself here: the close box is at the right
        # end of the title bar, above the menu bar and the client area.
        geometry = self.protocol.windows[self.window]["geometry"]
        if not geometry:
            raise Failure("the main window never set its frame geometry")
        _, _, width, height = geometry
        ox, oy = self.client_origin()
        top = oy - (height - CLIENT_HEIGHT)
        pointer_to(ox + width - 19, top + 17, wayland=True)
        run("xdotool", "click", "1")

    def click(self, button):
        ox, oy = self.client_origin()
        cx, cy = center(button)
        # No --sync: it waits for a motion that never comes when the pointer
        # is already there. The server keeps the fake events in order anyway.
        pointer_to(ox + cx, oy + cy, self.wayland)
        run("xdotool", "click", "1")

    def region(self, box, screen=None):
        """Pixels of a box in client coordinates, from `screen` or a fresh
        screenshot."""
        screen = screen or grab_screen()
        ox, oy = self.client_origin()
        x, y, w, h = box
        return list(screen.pixels(ox + x, oy + y, w, h))

    def scope_green_pixels(self, screen=None):
        return sum(1 for p in self.region(SCOPE, screen) if is_green(p))

    def scope_is_plain_black(self, screen=None):
        return all(is_black(p) for p in self.region(SCOPE, screen))

    def scope_edges_are_background(self, screen=None):
        """The column left of the scope and the row above it are not black,
        which pins the rectangle to its place."""
        x, y, w, h = SCOPE
        outside = (self.region((x - 1, y, 1, h), screen)
                   + self.region((x, y - 1, w, 1), screen))
        return not any(is_black(p) for p in outside)

    def status_has_text(self, screen=None):
        return any(is_dark(p) for p in self.region(STATUS, screen))

    # >>dialogs
    def wait_for_other_window(self, what, timeout=10):
        """Waits until a window other than the main one is active."""
        def other():
            active = self.active_window()
            if active and active != self.window:
                return active
            return None
        window = wait_for(other, timeout, what)
        return window, self.window_name(window)

    def wait_main_active(self, what, timeout=10):
        wait_for(lambda: self.active_window() == self.window, timeout, what)

    def choose_file(self, path, by_button=False):
        """Names the output file through the real Save As dialog."""
        self.activate()
        if by_button:
            self.click(CHOOSE_FILE)
        else:
            key("alt+f")
            time.sleep(0.3)  # Let the popup map before its mnemonic.
            key("f")
        self.wait_for_other_window("the Save As dialog")
        # The name field has the focus; an absolute path typed there names
        # folder and file at once.
        key("ctrl+a")
        type_text(path)
        # The first Return may only close the name field's completion popup.
        # With the accessibility bridge loaded, GTK takes each key only once
        # the accessibility registry has answered for the one before, so on a
        # loaded machine the dialog takes the typed path and these Returns
        # seconds late, in order: the last wait is a bound for a dialog that
        # never closes, not a measure of its pace.
        for attempt in range(3):
            key("Return")
            try:
                self.wait_main_active("the Save As dialog to close", timeout=3 if attempt < 2 else 30)
                return
            except Failure:
                if attempt == 2:
                    raise

    def menu(self, popup, item):
        """Chooses a menu item by its mnemonics, e.g. menu("f", "s")."""
        self.activate()
        key("alt+" + popup)
        time.sleep(0.3)  # Let the popup map before its mnemonic.
        key(item)
