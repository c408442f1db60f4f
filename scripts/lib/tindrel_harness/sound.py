"""Private sound servers whose default source carries a steady 440 Hz
tone at half of full scale (8-bit capture does not clip it): PulseAudio,
and PipeWire with WirePlumber and its PulseAudio server. Each keeps its
socket, runtime folder, home, state and logs in its folder and sees no
display and no system bus, so it neither touches the user's sound set-up
nor launches a bus daemon that would outlive it.

env holds PULSE_SERVER and PULSE_RUNTIME_PATH, and PIPEWIRE_RUNTIME_DIR,
also written as export lines to FOLDER/env: the folder of PipeWire's own
socket where native PipeWire clients are to find it, else an empty folder
of its own, so that no PipeWire of the machine's answers them either. The server a client talks to has its id in FOLDER/server.pid
(a test that kills the server reads it there).
"""

import os
import re
import select
import subprocess
import time

from .processes import Failure, Part, applied, require_tools, shell_exports, wait_for
from .buses import SessionBus

PULSE_SINK = "tindrel_tone"
PULSE_SOURCE = "tindrel_mic"
PIPEWIRE_SOURCE = "tindrel_mic"
PIPEWIRE_SINK = "tindrel_out"


def tone_flows(env):
    """True when a tenth of a second read from the default source strays
    clearly from the unsigned 8-bit midpoint."""
    reader = subprocess.Popen(["parec", "--raw", "--format=u8", "--rate=22050", "--channels=1"],
                              env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    data = b""
    deadline = time.monotonic() + 3
    try:
        while len(data) < 2205:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([reader.stdout], [], [], left)[0]:
                break
            chunk = os.read(reader.stdout.fileno(), 2205 - len(data))
            if not chunk:
                break
            data += chunk
    finally:
        reader.kill()
        reader.wait()
        reader.stdout.close()
    return len(data) == 2205 and max(abs(b - 128) for b in data) > 20


def pactl_info(env):
    try:
        done = subprocess.run(["pactl", "info"], env=env, capture_output=True, text=True,
                              timeout=5)
    except subprocess.TimeoutExpired:
        return None
    return done.stdout if done.returncode == 0 else None


class SoundServer(Part):
    def client_env(self, pipewire_socket_folder=None):
        """Sets env for the clients, and returns the environment of the
        server's own clients (pactl, parec, the tone player), which keep
        their cookie and settings in the server's home, not the caller's."""
        if pipewire_socket_folder is None:
            pipewire_socket_folder = self.path("no-pipewire")
            os.makedirs(pipewire_socket_folder, mode=0o700, exist_ok=True)
        self.env = {"PULSE_SERVER": "unix:" + self.path("native"),
                    "PULSE_RUNTIME_PATH": self.path("runtime"),
                    "PIPEWIRE_RUNTIME_DIR": pipewire_socket_folder, "PIPEWIRE_REMOTE": None}
        with open(self.path("env"), "w") as f:
            f.write(shell_exports(self.env))
        return applied(self.base_env, dict(self.env, HOME=self.path("home"),
                                           XDG_CONFIG_HOME=self.path("home/.config")))

    def play_tone(self, sink, env):
        # A player latency of 30 ms keeps a sink's monitor flowing in small,
        # even pieces.
        self.spawn("tone", ["sox", "-q", "-n", "-r", "22050", "-c", "1", "-t", "pulseaudio", sink,
                            "synth", "86400", "sine", "440", "vol", "0.5"],
                   dict(env, PULSE_LATENCY_MSEC="30"))

    def wait_for_tone(self, env, *logs):
        self.wait(lambda: tone_flows(env), 20, "the test tone at the default source",
                  "tone", *logs)

    def folders(self, *names):
        for name in names:
            os.makedirs(self.path(name), exist_ok=True)
        for name in ("xdg", "runtime"):
            os.chmod(self.path(name), 0o700)
        try:
            os.unlink(self.path("native"))
        except FileNotFoundError:
            pass


class PulseAudio(SoundServer):
    """The PulseAudio server. The tone is played into the null sink
    PULSE_SINK and comes back through PULSE_SOURCE, a remap of the sink's
    monitor, which is the default source. module-sine-source is not used
    because it hands its tone over in bursts of about two seconds.
    source=False: no sink, no source and no tone, for what a client meets
    when there is nothing to record from."""

    NAMES = ("server", "tone")

    def __init__(self, folder, env=None, source=True, tied=True):
        super().__init__(folder, env, tied)
        self.source = source

    def start(self):
        super().start()
        require_tools("pulseaudio", "pactl", "parec", "sox")
        self.folders("home", "xdg", "runtime", "state")
        script = f"load-module module-native-protocol-unix socket={self.path('native')} auth-anonymous=1\n"
        if self.source:
            script += (f"load-module module-null-sink sink_name={PULSE_SINK} rate=22050 channels=1"
                       " format=s16le\n"
                       f"load-module module-remap-source source_name={PULSE_SOURCE}"
                       f" master={PULSE_SINK}.monitor\n"
                       f"set-default-sink {PULSE_SINK}\nset-default-source {PULSE_SOURCE}\n")
        with open(self.path("server.pa"), "w") as f:
            f.write(script)
        no_bus = "unix:path=" + self.path("no-bus")
        server_env = applied(self.base_env, {
            "DISPLAY": None, "WAYLAND_DISPLAY": None, "HOME": self.path("home"),
            "XDG_RUNTIME_DIR": self.path("xdg"), "XDG_CONFIG_HOME": self.path("home/.config"),
            "PULSE_RUNTIME_PATH": self.path("runtime"), "PULSE_STATE_PATH": self.path("state"),
            "DBUS_SESSION_BUS_ADDRESS": no_bus, "DBUS_SYSTEM_BUS_ADDRESS": no_bus})
        self.spawn("server", ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                              "--realtime=no", "--high-priority=no", "--use-pid-file=no",
                              "--log-target=stderr", "-F", self.path("server.pa")], server_env)
        env = self.client_env()
        self.wait(lambda: pactl_info(env) is not None, 15, "the private PulseAudio server",
                  "server")
        if self.source:
            self.play_tone(PULSE_SINK, env)
            self.wait_for_tone(env, "server")
        return self


# The tests' clock: one quantum for the whole session, 512 samples (23 ms,
# about a desktop's 21 ms): PipeWire's PulseAudio server, which reads the
# generator, has four times the slack of 128 to keep up.
FIXED_CLOCK = """    default.clock.rate = 22050
    default.clock.quantum = 512
    default.clock.min-quantum = 512
    default.clock.max-quantum = 512
"""

# A desktop's clock, for the benchmarks: the graph runs at the smallest
# latency its running nodes ask for, between 32 and 2048 samples.
DESKTOP_CLOCK = """    default.clock.rate = 48000
    default.clock.quantum = 1024
    default.clock.min-quantum = 32
    default.clock.max-quantum = 2048
"""

PIPEWIRE_CONF = """context.properties = {
    core.daemon = true
    core.name = pipewire-0
@CLOCK@    link.max-buffers = 16
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    audiotestsrc = audiotestsrc/libspa-audiotestsrc
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-rt args = { nice.level = -11 rt.prio = 88 } flags = [ ifexists nofail ] }
    { name = libpipewire-module-profiler }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-device-factory }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
]
context.objects = [
    { factory = spa-node-factory
        args = {
            factory.name = support.node.driver
            node.name = Dummy-Driver
            node.group = pipewire.dummy
            priority.driver = 20000
        }
    }
    { factory = spa-node-factory
        args = {
            factory.name = support.node.driver
            node.name = Freewheel-Driver
            priority.driver = 19000
            node.group = pipewire.freewheel
            node.freewheel = true
        }
    }
    { factory = adapter
        args = {
            factory.name = support.null-audio-sink
            node.name = @SINK@
            node.description = "Tindrel test output"
            media.class = Audio/Sink
            audio.position = [ MONO ]
            priority.session = 100
        }
    }
    { factory = adapter
        args = {
            factory.name = audiotestsrc
            node.name = @SOURCE@
            node.description = "Tindrel test tone"
            media.class = Audio/Source
            audio.position = [ MONO ]
            priority.session = 3000
            # Driven by the dummy driver's timer, in its group, and made not
            # live when pipewire is up (PipeWire.start): then it makes each
            # buffer when a cycle asks for one. Live, on a timer of its own,
            # it gets a single buffer on PipeWire 1.4, and the first cycle
            # that is late in giving it back (a client linking, a loaded
            # machine) leaves it out of buffers, and silent, for good.
            node.group = pipewire.dummy
            node.pause-on-idle = false
            session.suspend-timeout-seconds = 0
        }
    }
]
"""

PULSE_CONF = """context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-rt args = { nice.level = -11 rt.prio = 88 } flags = [ ifexists nofail ] }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-protocol-pulse
        args = {
            server.address = [ "unix:@NATIVE@" ]
        }
    }
]
"""

# WirePlumber 0.4 reads Lua, 0.5 only SPA-JSON fragments (and warns about
# Lua files it finds); each gets its own, and no other.
WIREPLUMBER_MAIN = """-- The test graph has its own nodes; the machine's cards and cameras stay
-- out of it.
load_module("metadata")
default_access.enable()
device_defaults.enable()
stream_defaults.enable()
load_script("intended-roles.lua")
"""

WIREPLUMBER_05 = """# The test graph has its own nodes; the machine's cards, cameras and
# Bluetooth stay out of it. The standard policy (default nodes, linking,
# access) stays.
wireplumber.profiles = {
  main = {
    hardware.audio = disabled
    hardware.bluetooth = disabled
    hardware.video-capture = disabled
  }
}
"""


def wireplumber_version(env):
    """(major, minor) of the installed WirePlumber, from the library it
    reports linking."""
    try:
        done = subprocess.run(["wireplumber", "--version"], env=env, capture_output=True,
                              text=True, timeout=10)
    except subprocess.TimeoutExpired:
        raise Failure("wireplumber --version did not answer within 10 s")
    found = re.search(r"Linked with libwireplumber (\d+)\.(\d+)", done.stdout)
    if not found:
        raise Failure(f"wireplumber --version said {done.stdout + done.stderr!r}, no version")
    return int(found.group(1)), int(found.group(2))


class PipeWire(SoundServer):
    """A session bus, pipewire, wireplumber and PipeWire's PulseAudio
    server (FOLDER/bus.pid, pipewire.pid, wireplumber.pid, server.pid).

    The tone is made inside pipewire by the audiotestsrc plugin, so no
    client has to keep a buffer filled: a tone fed by a player at low
    latency runs dry now and then on a busy machine, and the recording
    shows a hole that is not the recorder's fault. The null sink
    PIPEWIRE_SINK gives players somewhere to go; its monitor is no default.
    player_tone=True: the tone comes from a sox client playing into
    PIPEWIRE_SINK instead, and the default source is that sink's monitor.

    native_clients=False: native PipeWire clients find no PipeWire, so a
    program that speaks both takes PipeWire's PulseAudio server.

    desktop_clock=True: the graph's clock is a desktop's (DESKTOP_CLOCK),
    which follows the latency clients ask for, in place of the tests' one
    fixed quantum; for the benchmarks.
    """

    NAMES = ("bus", "pipewire", "wireplumber", "server", "tone")

    def __init__(self, folder, env=None, player_tone=False, native_clients=True, tied=True,
                 desktop_clock=False):
        super().__init__(folder, env, tied)
        self.player_tone = player_tone
        self.native_clients = native_clients
        self.desktop_clock = desktop_clock

    def configure(self, env):
        with open(self.path("pipewire.conf"), "w") as f:
            f.write(PIPEWIRE_CONF.replace("@SINK@", PIPEWIRE_SINK)
                    .replace("@SOURCE@", PIPEWIRE_SOURCE)
                    .replace("@CLOCK@", DESKTOP_CLOCK if self.desktop_clock else FIXED_CLOCK))
        with open(self.path("pulse.conf"), "w") as f:
            f.write(PULSE_CONF.replace("@NATIVE@", self.path("native")))
        # Only what a headless graph needs: no portal, no X11 bell, no device
        # monitors, no Bluetooth. PipeWire's realtime module stays, as on a
        # desktop: without it the data threads wait behind every build on a
        # loaded machine and miss cycles, which leave holes in the tone. It sets the priority itself where it may (as root) and
        # goes without elsewhere; the system bus, and with it RTKit, is out
        # of reach.
        if wireplumber_version(env) >= (0, 5):
            files = (("wireplumber.conf.d/90-tindrel.conf", WIREPLUMBER_05),)
        else:
            files = (("main.lua.d/90-enable-all.lua", WIREPLUMBER_MAIN),
                     ("bluetooth.lua.d/90-enable-all.lua", "-- No Bluetooth in the test graph.\n"))
        for name, text in files:
            path = self.path("config/wireplumber/" + name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)

    def start(self):
        super().start()
        require_tools("pipewire", "wireplumber", "dbus-daemon", "pw-cli", "pactl", "parec",
                      *(("sox",) if self.player_tone else ()))
        self.folders("home", "config", "state", "data", "xdg", "runtime")
        # All parts share a runtime folder (pipewire's socket lives there),
        # a home, and a session bus of their own.
        env = applied(self.base_env, {
            "DISPLAY": None, "WAYLAND_DISPLAY": None, "PIPEWIRE_REMOTE": None,
            "PIPEWIRE_RUNTIME_DIR": None, "PULSE_SERVER": None, "HOME": self.path("home"),
            "XDG_RUNTIME_DIR": self.path("xdg"), "XDG_CONFIG_HOME": self.path("config"),
            "XDG_STATE_HOME": self.path("state"), "XDG_DATA_HOME": self.path("data"),
            "PULSE_RUNTIME_PATH": self.path("runtime"),
            "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + self.path("no-bus")})
        self.configure(env)
        bus = SessionBus(self.folder, env, self.tied)
        bus.start()
        self.popens.update(bus.popens)
        env.update(bus.env)
        self.spawn("pipewire", ["pipewire", "-c", self.path("pipewire.conf")], env)
        self.wait(lambda: os.path.exists(self.path("xdg/pipewire-0")), 15,
                  "the private pipewire", "bus", "pipewire")
        # Before anything links to it: the generator makes its buffers when
        # asked, not on a timer of its own; and at half of the plugin's full
        # scale, which the 8-bit capture would clip: the tone of the
        # PulseAudio test server.
        said = []

        def generator_set():
            try:
                done = subprocess.run(["pw-cli", "set-param", PIPEWIRE_SOURCE, "Props",
                                       "{ volume: 0.5, live: false }"], env=env,
                                      capture_output=True, text=True, timeout=5)
                said[:] = [done.stdout + done.stderr]
                return done.returncode == 0
            except subprocess.TimeoutExpired:
                said[:] = ["pw-cli did not answer within 5 s"]
                return False
        try:
            wait_for(generator_set, 10, "pw-cli to set the test tone's volume and timing")
        except Failure as failure:
            self.fail(f"{failure}: {''.join(said)}", "pipewire")
        self.spawn("wireplumber", ["wireplumber"], env)
        self.spawn("server", ["pipewire", "-c", self.path("pulse.conf")], env)
        client = self.client_env(self.path("xdg") if self.native_clients else None)

        def default_source(name):
            info = pactl_info(client)
            return info is not None and f"Default Source: {name}\n" in info + "\n"
        source = PIPEWIRE_SOURCE
        if self.player_tone:
            source = PIPEWIRE_SINK + ".monitor"
            # Failures show in the check below.
            try:
                wait_for(lambda: default_source(PIPEWIRE_SOURCE), 20, "pipewire's own source")
                subprocess.run(["pactl", "set-default-source", source], env=client,
                               capture_output=True, timeout=5)
            except (Failure, subprocess.TimeoutExpired):
                pass
        self.wait(lambda: default_source(source), 20,
                  f"the private PipeWire session to offer {source} as its default source",
                  "pipewire", "wireplumber", "server")
        if self.player_tone:
            self.play_tone(PIPEWIRE_SINK, client)
        self.wait_for_tone(client, "pipewire", "wireplumber", "server")
        return self
