"""The display: Xvfb, the openbox window manager on it, and weston nested
in it for Wayland.

A window manager is needed because without one GTK only gets keyboard
input under the pointer, and the close box (WM_DELETE_WINDOW) has nobody to
send it. Under weston there is none on the X side: weston's window is the
only X client, covers the screen, and openbox would close all of weston on
Alt+F4. One weston per X display: its socket is named after the display.

The readiness checks read the X server through python-xlib (Debian's
python3-xlib), imported only where a check needs it.
"""

import os

from .processes import Failure, Part, applied, read_line

DEFAULT_SIZE = (1024, 768)

# The colour weston paints behind the windows: not black, so that the only
# black box on the screen is the scope, and not a colour the program uses.
WESTON_BACKGROUND = 0x405060


class Xvfb(Part):
    """A virtual X server on a free display number: DISPLAY in env."""

    NAMES = ("xvfb",)

    def __init__(self, folder, size=DEFAULT_SIZE, tied=True, env=None):
        super().__init__(folder, env, tied)
        self.size = size

    def start(self):
        super().start()
        # Xvfb picks a free number itself and writes it to the pipe once it
        # accepts connections, so parallel runs never race for a number.
        reader, writer = os.pipe()
        width, height = self.size
        self.spawn("xvfb", ["Xvfb", "-displayfd", str(writer), "-screen", "0",
                            f"{width}x{height}x24", "-nolisten", "tcp", "-noreset"],
                   self.base_env, pass_fds=(writer,))
        os.close(writer)
        with os.fdopen(reader, "rb") as pipe:
            number = read_line(pipe, 15)
        if not number or not number.isdigit():
            self.fail("Xvfb did not report a display within 15 s")
        self.display = ":" + number
        self.env = {"DISPLAY": self.display}
        return self


def _open(display):
    from Xlib import display as xdisplay
    from Xlib.error import DisplayError
    try:
        return xdisplay.Display(display)
    except DisplayError:
        return None


def wm_running(display):
    """True once a window manager has announced itself on the root window."""
    from Xlib import X
    connection = _open(display)
    if not connection:
        return False
    try:
        root = connection.screen().root
        check = root.get_full_property(connection.intern_atom("_NET_SUPPORTING_WM_CHECK"),
                                       X.AnyPropertyType)
        return bool(check and len(check.value))
    finally:
        connection.close()


class Openbox(Part):
    """openbox on the display that `env` names."""

    NAMES = ("openbox",)

    def start(self):
        super().start()
        self.spawn("openbox", ["openbox", "--sm-disable"], self.base_env)
        display = self.base_env["DISPLAY"]
        self.wait(lambda: wm_running(display), 15, f"openbox on {display}", "openbox")
        return self


def find_window(window, wm_class):
    """The first window below `window` of class `wm_class`, depth first."""
    for child in window.query_tree().children:
        names = child.get_wm_class()
        if names and names[1] == wm_class:
            return child
        found = find_window(child, wm_class)
        if found:
            return found
    return None


def pixel_is(display, wm_class, x, y, rgb):
    """True when the window of class `wm_class` shows colour `rgb` at
    (x, y)."""
    from Xlib import X
    from Xlib.error import XError
    connection = _open(display)
    if not connection:
        return False
    try:
        window = find_window(connection.screen().root, wm_class)
        if not window:
            return False
        image = window.get_image(x, y, 1, 1, X.ZPixmap, 0xFFFFFFFF)
        blue, green, red = image.data[:3]
        return (red << 16 | green << 8 | blue) == rgb
    except XError:
        return False
    finally:
        connection.close()


WESTON_INI = """[core]
idle-time=0
[shell]
background-color=0xff{background:06x}
panel-position=none
locking=false
animation=none
close-animation=none
startup-animation=none
focus-animation=none
[input-method]
path=
"""


class Weston(Part):
    """weston in an X window of `size` on the display that `env` names,
    with its socket in env's XDG_RUNTIME_DIR: WAYLAND_DISPLAY,
    GDK_BACKEND=wayland and XDG_RUNTIME_DIR in env.

    renderer="pixman" draws from the clients' shared-memory buffers as they
    are, holding each until the next replaces it; renderer="gl" (Mesa's
    software GL here) copies each into a texture and gives it back at once,
    as compositors drawing with a GPU commonly do."""

    NAMES = ("weston",)
    RENDERERS = ("pixman", "gl")

    def __init__(self, folder, env=None, size=DEFAULT_SIZE, tied=True, renderer="pixman"):
        super().__init__(folder, env, tied)
        if renderer not in self.RENDERERS:
            raise Failure(f"weston has no renderer {renderer!r}")
        self.size = size
        self.renderer = renderer

    def start(self):
        super().start()
        display, runtime = self.base_env.get("DISPLAY"), self.base_env.get("XDG_RUNTIME_DIR")
        if not display or not runtime:
            raise Failure("weston needs DISPLAY and XDG_RUNTIME_DIR")
        # No panel, lock screen, on-screen keyboard, animations or idle
        # blanking: each would move or hide what the tests look at.
        config = self.path("weston.ini")
        with open(config, "w") as f:
            f.write(WESTON_INI.format(background=WESTON_BACKGROUND))
        socket = "tindrel-" + "".join(c for c in display if c.isdigit())
        try:
            os.unlink(os.path.join(runtime, socket))
        except FileNotFoundError:
            pass
        width, height = self.size
        pixman = ["--use-pixman"] if self.renderer == "pixman" else []
        self.spawn("weston", ["weston", "--backend=x11-backend.so", *pixman,
                              f"--width={width}", f"--height={height}", f"--socket={socket}",
                              f"--config={config}"], self.base_env)

        # Up once the shell has painted the background near the right edge,
        # halfway down: a window manager's title bar may push the bottom
        # rows off the screen, and weston's pointer starts in the middle.
        def ready():
            return os.path.exists(os.path.join(runtime, socket)) and pixel_is(
                display, "Weston Compositor", width - 4, height // 2, WESTON_BACKGROUND)
        self.wait(ready, 20, f"weston on {display}", "weston")
        self.env = {"WAYLAND_DISPLAY": socket, "GDK_BACKEND": "wayland",
                    "XDG_RUNTIME_DIR": runtime}
        return self


class Display(Part):
    """The display of a desktop session, in `folder`.

    wayland=False: Xvfb of `size` with openbox. wayland=True: weston in an
    X window of `size` on an Xvfb 8 rows taller: weston's X backend turns
    pointer motion into steps from where the pointer last entered its
    window, so it follows xdotool only after an enter, and the strip below
    lets the pointer leave and come back in where it is meant to be. env
    then also keeps DISPLAY, for xdotool and screenshots, which keep
    working on the X side. Needs XDG_RUNTIME_DIR in `env` for weston.
    """

    NAMES = ("xvfb", "openbox", "weston")

    def __init__(self, folder, env=None, wayland=False, size=DEFAULT_SIZE, tied=True):
        super().__init__(folder, env, tied)
        self.wayland = wayland
        self.size = size

    def start(self):
        super().start()
        width, height = self.size
        screen = (width, height + 8) if self.wayland else self.size
        xvfb = Xvfb(self.folder, screen, self.tied, self.base_env).start()
        self.popens.update(xvfb.popens)
        self.env = dict(xvfb.env)
        try:
            env = applied(self.base_env, self.env)
            if self.wayland:
                manager = Weston(self.folder, env, self.size, self.tied)
            else:
                manager = Openbox(self.folder, env, self.tied)
            manager.start()
            self.popens.update(manager.popens)
            self.env.update(manager.env)
        except BaseException:
            self.stop()
            raise
        return self
