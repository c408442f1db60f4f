"""Drives the real Tindrel window on an X display, as a person would.

Used by the end-to-end tests, the screenshot and the benchmark. Input goes
through xdotool (so GTK sees ordinary key presses and clicks), pictures come
from ImageMagick's `import`, which also shows GTK's popup menus; every wait
has a deadline and ends in a Failure that says what did not happen.
"""

import os
import re
import shutil
import subprocess
import time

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


class Failure(Exception):
    pass


def require_tools(*names):
    missing = [n for n in names if shutil.which(n) is None]
    if missing:
        raise Failure("missing tools: " + " ".join(missing)
                      + " (scripts/test installs them)")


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


def wait_for(predicate, timeout, what, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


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


def center(button):
    x, y, size = button
    return x + size // 2, y + size // 2


class Tindrel:
    """One run of the program: start it, find its window, drive it."""

    def __init__(self, binary, log_dir, env=None):
        self.binary, self.log_dir = binary, log_dir
        self.env = dict(os.environ if env is None else env)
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
        self.window = wait_for(self._find_window, timeout,
                               f"a visible window named {TITLE!r}",
                               interval=0.01)
        self.mapped_at = time.monotonic()
        run("xdotool", "windowactivate", "--sync", str(self.window),
            check=False)
        return self

    def _find_window(self):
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
        self.stderr.flush()
        with open(os.path.join(self.log_dir, "tindrel.stderr"), "rb") as f:
            return f.read().decode(errors="replace")

    # >>window
    def client_origin(self):
        """Screen position of the client area's top-left corner."""
        x, y, width, height = window_geometry(self.window)
        if width < CLIENT_WIDTH or height < CLIENT_HEIGHT:
            raise Failure(f"window is {width} x {height}, smaller than its "
                          f"{CLIENT_WIDTH} x {CLIENT_HEIGHT} client area")
        # The client area fills the window below the menu bar.
        return x, y + height - CLIENT_HEIGHT

    def activate(self):
        run("xdotool", "windowactivate", "--sync", str(self.window),
            check=False)
        wait_for(lambda: active_window() == self.window, 5,
                 "the main window to be active")

    def click(self, button):
        ox, oy = self.client_origin()
        cx, cy = center(button)
        # No --sync: it waits for a motion that never comes when the pointer
        # is already there. The server keeps the fake events in order anyway.
        run("xdotool", "mousemove", str(ox + cx), str(oy + cy), "click", "1")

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
            active = active_window()
            if active and active != self.window:
                return active
            return None
        window = wait_for(other, timeout, what)
        return window, window_name(window)

    def wait_main_active(self, what, timeout=10):
        wait_for(lambda: active_window() == self.window, timeout, what)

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
        for attempt in range(3):
            key("Return")
            try:
                self.wait_main_active("the Save As dialog to close", timeout=3)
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
