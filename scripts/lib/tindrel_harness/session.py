"""A desktop session of its own: fresh HOME and XDG folders, a display and
a sound server with the test tone, and on request the accessibility buses;
and the hermetic display a GTK test program runs on."""

import functools
import os
import shutil
import signal
import subprocess
import sys
import tempfile

from .buses import AccessibilityBuses
from .processes import Failure, Keeper, Part, applied, die_with_parent, kill_group
from .sound import PipeWire, PulseAudio
from .x11 import DEFAULT_SIZE, Display, Weston, Xvfb

# Stack name: (on Wayland, sound server).
STACKS = {
    "x11-pulse": (False, PulseAudio),
    "x11-pipewire": (False, PipeWire),
    # The same, with the program on PipeWire's PulseAudio server.
    "x11-pipewire-pulse": (False, functools.partial(PipeWire, native_clients=False)),
    "wayland-pipewire": (True, PipeWire),
    # x11-pipewire on a desktop's clock, for the benchmarks.
    "x11-pipewire-desktop-clock": (False, functools.partial(PipeWire, desktop_clock=True)),
}


def run_command(argv, env):
    """Runs argv to its end and returns its exit status, as a shell gives
    it. The signals that end the harness are passed on to it; it gets
    SIGTERM should the harness die. It leads a process group of its own,
    and what it leaves there goes when it ends, or when the harness dies
    (the keeper's part): a test killed half-way leaves no screen reader
    behind. Only a command on a terminal stays in the terminal's group,
    where the terminal's keys reach it."""
    own_group = not os.isatty(0)
    try:
        child = subprocess.Popen(argv, env=env,
                                 preexec_fn=die_with_parent(signal.SIGTERM, own_group))
    except OSError as e:
        raise Failure(f"cannot run {argv[0]}: {e}")
    if own_group:
        Keeper.hold(child.pid)
    previous = {}

    def forward(number, frame):
        # Not send_signal, which reaps the child and frees its id while its
        # group may still have to be killed.
        os.kill(child.pid, number)
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        previous[number] = signal.signal(number, forward)
    try:
        if own_group:
            # Waits without reaping, so that the group's id stays taken
            # until the group is killed.
            os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOWAIT)
            kill_group(child.pid)
        status = child.wait()
        if own_group:
            Keeper.release(child.pid)
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)
    return status if status >= 0 else 128 - status


class Session(Part):
    """A session in WORK (emptied first): its folders in WORK/session, the
    display in WORK/session/display, the sound server in
    WORK/session/sound and the buses in WORK/session/buses.

    There is no session bus unless `accessibility`; GTK's accessibility
    bridge and settings daemon are off then."""

    def __init__(self, work, stack="x11-pulse", accessibility=False, env=None, tied=True):
        if stack not in STACKS:
            raise Failure(f"unknown stack {stack!r}; one of {', '.join(STACKS)}")
        super().__init__(os.path.join(os.path.abspath(work), "session"), env, tied)
        self.work = os.path.abspath(work)
        self.stack = stack
        self.accessibility = accessibility
        self.parts = []

    def start(self):
        shutil.rmtree(self.work, ignore_errors=True)
        for name in ("home", "config", "data", "cache"):
            os.makedirs(self.path(name))
        # The runtime folder holds sockets (the accessibility bridge's,
        # weston's), whose paths must fit in 108 bytes however deep the work
        # folder lies: a short folder of its own, which the session's folder
        # links to and which goes with the session.
        os.symlink(tempfile.mkdtemp(prefix="tindrel-run-"), self.path("runtime"))
        self.env = {
            "HOME": self.path("home"), "XDG_CONFIG_HOME": self.path("config"),
            "XDG_DATA_HOME": self.path("data"), "XDG_CACHE_HOME": self.path("cache"),
            "XDG_RUNTIME_DIR": os.readlink(self.path("runtime")),
            "NO_AT_BRIDGE": "1", "GSETTINGS_BACKEND": "memory",
            # Keeps the source tree free of compiled Python.
            "PYTHONDONTWRITEBYTECODE": "1",
            "WAYLAND_DISPLAY": None, "DBUS_SESSION_BUS_ADDRESS": None, "GDK_BACKEND": None,
            "TINDREL_STACK": self.stack,
        }
        wayland, server = STACKS[self.stack]
        try:
            self.add(Display(self.path("display"), self.full_env(), wayland, tied=self.tied))
            self.add(server(self.path("sound"), self.full_env(), tied=self.tied))
            if self.accessibility:
                self.add(AccessibilityBuses(self.path("buses"), self.full_env(), self.tied))
        except BaseException:
            self.stop()
            raise
        return self

    def add(self, part):
        self.parts.append(part)
        part.start()
        self.env.update(part.env)

    def full_env(self):
        return applied(self.base_env, self.env)

    def stop(self):
        while self.parts:
            self.parts.pop().stop()
        runtime = self.path("runtime")
        if os.path.islink(runtime):
            shutil.rmtree(os.readlink(runtime), ignore_errors=True)
            os.unlink(runtime)

    def run(self, argv):
        code = run_command(argv, self.full_env())
        if code != 0:
            self.report_sound_faults()
        return code

    def report_sound_faults(self):
        """A test tone that ran dry looks like the recorder's fault: when the
        command failed, say whether the sound server logged that."""
        folder = self.path("sound")
        names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
        for name in (n for n in names if n.endswith(".log")):
            with open(os.path.join(folder, name), errors="replace") as f:
                for line in f:
                    if "out of buffers" in line:
                        print(f"tindrel-harness: {name}: {line.strip()}", file=sys.stderr)


class TestDisplay(Part):
    """The display of one GTK test program: Xvfb of `size` without a window
    manager, and on request weston in a window as large, in a temporary
    folder that goes again; XDG folders there, GSettings in memory, no
    accessibility bridge; the fonts are the caller's (the GTK tests name
    theirs in a fontconfig file of their own). TINDREL_TEST_DISPLAY (and
    TINDREL_TEST_WAYLAND_DISPLAY) tell the program that this is the
    display it may use."""

    NAMES = ("xvfb", "weston")

    def __init__(self, size=DEFAULT_SIZE, weston=False, env=None):
        super().__init__(tempfile.mkdtemp(prefix="tindrel-gtk-test-"), env)
        self.size = size
        self.weston = weston

    def start(self):
        super().start()
        runtime = self.path("runtime")
        os.makedirs(runtime, mode=0o700)
        data = self.path("data")
        os.makedirs(data)
        self.env = {name: data for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                             "XDG_CACHE_HOME", "XDG_STATE_HOME")}
        self.env.update({"XDG_RUNTIME_DIR": runtime, "GSETTINGS_BACKEND": "memory",
                         "GIO_USE_VFS": "local", "NO_AT_BRIDGE": "1", "WAYLAND_DISPLAY": None,
                         "GDK_BACKEND": None, "TINDREL_TEST_WAYLAND_DISPLAY": None})
        try:
            xvfb = Xvfb(self.folder, self.size, env=applied(self.base_env, self.env)).start()
            self.popens.update(xvfb.popens)
            self.env.update(xvfb.env, TINDREL_TEST_DISPLAY=xvfb.display)
            if self.weston:
                weston = Weston(self.folder, applied(self.base_env, self.env), self.size).start()
                self.popens.update(weston.popens)
                self.env.update(weston.env,
                                TINDREL_TEST_WAYLAND_DISPLAY=weston.env["WAYLAND_DISPLAY"])
        except BaseException:
            self.stop()
            raise
        return self

    def stop(self):
        super().stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def run(self, argv):
        return run_command(argv, applied(self.base_env, self.env))
