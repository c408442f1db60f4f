"""The program under the real screen reader, Orca, driven by keyboard alone.

Runs in a session with the accessibility buses (with-session
--accessibility, as accessibility.py does) and starts speech-dispatcher
with its dummy output and no sound server, and Orca with a debug log, in a
process namespace of its own: Orca refuses to start beside another Orca of
the same user, and its --replace would end every Orca of the user. What Orca speaks is read from its log as it is written.

Checks that the path box is spoken with its name; that "Recording",
"Paused", "Recording" and "Idle" are spoken within 3 s of Record, Pause,
resume and Stop; that Orca's status-bar command reads the status; that
three reads of the status line 0.3 s apart during a recording each hold
"Recording", blink or not, while the blink itself says nothing; the
recorded file; and, when the sound server goes away during a second
recording, "Idle" within 3 s and the box that says why.

Usage: screen_reader.py TINDREL WORKDIR
"""

import os
import pty
import re
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "lib"))
import tindrel_ui as ui  # noqa: E402
import wavcheck  # noqa: E402
from accessibility import require_buses  # noqa: E402
from e2e_common import expect, run_scenario, stop_started, wait_until_finished  # noqa: E402

SPEECH_DISPATCHER = "/usr/bin/speech-dispatcher"
DUMMY_MODULE = "/usr/lib/speech-dispatcher-modules/sd_dummy"
ORCA = "/usr/bin/orca"
PRIVATE_PULSE = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "testenv", "private-pulse")
# How soon a change of state must be heard.
ANNOUNCED_WITHIN = 3.0
# The Tab order is the order the program made the controls in: the path
# field, Stop, Pause, Record, Choose file.
TABS_TO_RECORD = 3
# Orca's own keys, desktop layout: the Orca modifier is Insert.
STATUS_BAR_COMMAND = ("Insert+KP_Enter", "Insert+KP_Enter")  # twice: status bar
REVIEW_LINE = "KP_Up"        # flat review: the current line
REVIEW_ITEM = "KP_Begin"     # flat review: the current item
REVIEW_NEXT_ITEM = "KP_Right"

# The Record button as Orca speaks it: "push button" until Orca 47, "button"
# from Orca 48 on, which reads at-spi2-core 2.56's name for the role.
RECORD_BUTTON = r"Record (push )?button"

# "SPEECH OUTPUT: 'text'" and the voice, in braces or brackets.
SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*)' ?[\[{]")


class OrcaLog:
    """Orca's debug log, read as Orca writes it: through a terminal, which
    makes Orca's log file line-buffered. Keeps each spoken text with the
    moment it was written."""

    def __init__(self, path):
        self.master, slave = pty.openpty()
        self.terminal = os.ttyname(slave)
        self.slave = slave
        self.copy = open(path, "w")
        self.spoken = []  # (monotonic time, text)
        self.lines = 0
        self.lock = threading.Lock()
        self.partial = b""
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            now = time.monotonic()
            self.partial += data
            *lines, self.partial = self.partial.split(b"\n")
            with self.lock:
                for raw in lines:
                    line = raw.decode("utf-8", "replace").rstrip("\r")
                    self.copy.write(line + "\n")
                    self.lines += 1
                    found = SPOKEN.search(line)
                    if found:
                        self.spoken.append((now, found.group(1)))
                self.copy.flush()

    def mark(self):
        with self.lock:
            return len(self.spoken)

    def since(self, mark):
        with self.lock:
            return list(self.spoken[mark:])

    def wait_spoken(self, mark, pattern, timeout, what):
        """The first text spoken after `mark` that matches `pattern`."""
        def found():
            for at, text in self.since(mark):
                if re.search(pattern, text):
                    return at, text
            return None
        try:
            return ui.wait_for(found, timeout, what)
        except ui.Failure:
            heard = [text for _, text in self.since(mark)]
            raise ui.Failure(f"timed out after {timeout} s waiting for {what}; Orca said {heard}")


def sound_server_folder():
    """The private PulseAudio server's folder, whose socket the session
    names."""
    server = os.environ.get("PULSE_SERVER", "")
    if not server.startswith("unix:"):
        raise ui.Failure(f"this test needs the private PulseAudio server, not {server!r}")
    return os.path.dirname(server[len("unix:"):])


def isolated(command):
    """COMMAND in a process namespace of its own, where it sees no other
    user's or test's Orca and no other Orca sees it."""
    if not shutil.which("unshare"):
        raise ui.Failure("unshare is missing (util-linux)")
    mapping = [] if os.geteuid() == 0 else ["--map-current-user"]
    return ["unshare", *mapping, "--pid", "--fork", "--mount-proc", "--kill-child", *command]


def start_speech(work, started):
    for path in (SPEECH_DISPATCHER, DUMMY_MODULE):
        if not os.access(path, os.X_OK):
            raise ui.Failure(f"{path} is missing (run scripts/test once to install it)")
    config = os.path.join(work, "speechd")
    home = os.path.join(config, "home")
    os.makedirs(home, exist_ok=True)
    # The dummy output says it has no voice, as a sound. No sound may reach
    # the test's server, whose default sink feeds the recorded source: the
    # output goes to libao's null driver, and nowhere else.
    with open(os.path.join(config, "speechd.conf"), "w") as f:
        f.write('AudioOutputMethod "libao"\n'
                'AddModule "dummy" "sd_dummy" ""\n'
                'DefaultModule dummy\n'
                'LanguageDefaultModule "en" "dummy"\n')
    with open(os.path.join(home, ".libao"), "w") as f:
        f.write("default_driver=null\n")
    socket = os.path.join(work, "speechd.sock")
    env = dict(os.environ, HOME=home, PULSE_SERVER="unix:" + os.path.join(work, "no-sound-server"))
    logs = open(os.path.join(work, "speechd.log"), "wb")
    started.append(subprocess.Popen(
        [SPEECH_DISPATCHER, "--run-single", "--timeout", "0", "--config-dir", config,
         "--communication-method", "unix_socket", "--socket-path", socket,
         "--pid-file", os.path.join(work, "speechd.pid"), "--log-dir", work],
        env=env, stdout=logs, stderr=logs))
    ui.wait_for(lambda: os.path.exists(socket), 10, "speech-dispatcher's socket")
    os.environ["SPEECHD_ADDRESS"] = "unix_socket:" + socket


def start_orca(work, started):
    if not os.access(ORCA, os.X_OK):
        raise ui.Failure(f"{ORCA} is missing (run scripts/test once to install it)")
    log = OrcaLog(os.path.join(work, "orca-debug.log"))
    prefs = os.path.join(work, "orca-prefs")
    os.makedirs(prefs, exist_ok=True)
    env = dict(os.environ)
    env["PULSE_SERVER"] = "unix:" + os.path.join(work, "no-sound-server")
    output = os.path.join(work, "orca.out")
    with open(output, "wb") as out:
        orca = subprocess.Popen(
            isolated([ORCA, "--user-prefs", prefs, "--debug-file", log.terminal]),
            env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=out)
    started.append(orca)

    def on():
        return any(re.search(r"Screen reader on", t) for _, t in log.since(0))
    # Orca that cannot start at all (unshare refused, a module missing)
    # exits: say how, and what it wrote, rather than wait for its speech.
    try:
        ui.wait_for(lambda: on() or orca.poll() is not None, 30, "Orca to start")
    except ui.Failure:
        heard = [text for _, text in log.since(0)]
        raise ui.Failure(f"timed out after 30 s waiting for Orca to start; Orca said {heard}")
    if not on():
        with open(output, errors="replace") as f:
            said = f.read().strip()
        raise ui.Failure(f"Orca exited with status {orca.returncode} before it started"
                         f" ({' '.join(isolated([ORCA]))} ...); its output: {said or 'none'}")
    return log


def scenario(app, work, orca):
    _, text = orca.wait_spoken(0, r"Output file", 10, "Orca to name the path box")
    print(f"the path box: {text!r}")

    out = os.path.join(work, "heard.wav")
    mark = orca.mark()
    app.choose_file(out)
    # Back in the main window Orca names the window, then the control that
    # has the focus again. A key sent before it has spoken that can move the
    # focus while Orca still thinks it on the window, and Orca then takes the
    # new control silently: a listener waits to hear where they are.
    orca.wait_spoken(mark, r"Output file", ANNOUNCED_WITHIN, "Orca to return to the path box")

    mark = orca.mark()
    for _ in range(TABS_TO_RECORD):
        ui.key("Tab")
    orca.wait_spoken(mark, RECORD_BUTTON, ANNOUNCED_WITHIN, "Orca to reach the Record button")

    times = {}

    def press(name, pattern):
        mark = orca.mark()
        before = time.monotonic()
        ui.key("space")
        times[name] = (before + time.monotonic()) / 2
        at, text = orca.wait_spoken(mark, pattern, ANNOUNCED_WITHIN + 1, f"Orca to say {pattern!r} after {name}")
        expect(at - before <= ANNOUNCED_WITHIN, f"{text!r} came {at - before:.2f} s after {name}")
        print(f"{name}: {text!r} after {at - before:.2f} s")

    press("Record", r"\bRecording\b")
    ui.wait_for(lambda: os.path.exists(out), 5, "Record to create the file")
    # The blink goes on, three phases of it, and says nothing.
    quiet = orca.mark()
    time.sleep(1.3)
    heard = [text for _, text in orca.since(quiet)]
    expect(not heard, f"Orca spoke while the status line blinked: {heard}")

    # Flat review from the Record button along its line to the status value.
    for keys, pattern in ((REVIEW_LINE, r"Status:"), (REVIEW_NEXT_ITEM, r"Status:"),
                          (REVIEW_NEXT_ITEM, r"Recording")):
        mark = orca.mark()
        ui.key(keys)
        orca.wait_spoken(mark, pattern, ANNOUNCED_WITHIN, f"flat review to reach {pattern!r} with {keys}")
    # Three reads of the status line, 0.3 s apart, blink or not. Orca takes
    # the same key pressed again this soon as a double press (which spells),
    # so item and line reads take turns.
    reads = []
    for keys in (REVIEW_ITEM, REVIEW_LINE, REVIEW_ITEM):
        mark = orca.mark()
        before = time.monotonic()
        ui.key(keys)
        _, text = orca.wait_spoken(mark, r".", ANNOUNCED_WITHIN, f"Orca to read with {keys}")
        reads.append(text)
        time.sleep(max(0.0, 0.3 - (time.monotonic() - before)))
    print(f"status reads: {reads}")
    expect(all("Recording" in r for r in reads), f"a read of the status line missed 'Recording': {reads}")

    mark = orca.mark()
    ui.key(*STATUS_BAR_COMMAND)
    _, text = orca.wait_spoken(mark, r"Recording", ANNOUNCED_WITHIN, "Orca's status-bar command to read the status")
    print(f"status bar: {text!r}")

    # Back from flat review to the Record button, then Pause next to it.
    ui.key("shift+Tab")
    press("Pause", r"\bPaused\b")
    paused = times["Pause"]
    time.sleep(0.5)
    press("resume", r"\bRecording\b")
    time.sleep(1.0)
    ui.key("shift+Tab")
    press("Stop", r"\bIdle\b")

    before_pause = paused - times["Record"]
    expected = before_pause + (times["Stop"] - times["resume"])
    wait_until_finished(app, out)
    result = wavcheck.check_recording(out, expected, 0.05 * expected + 0.12, jumps_allowed=1)
    print(f"recorded {result['seconds']:.3f} s for {expected:.3f} s of wall time")

    # A recording that ends by itself: the sound server goes away under it.
    mark = orca.mark()
    ui.key("Tab", "Tab")
    orca.wait_spoken(mark, RECORD_BUTTON, ANNOUNCED_WITHIN, "Orca to reach the Record button again")
    press("Record again", r"\bRecording\b")
    mark = orca.mark()
    stopping = time.monotonic()
    ui.run(PRIVATE_PULSE, "stop", sound_server_folder(), timeout=20)
    gone = time.monotonic()
    at, text = orca.wait_spoken(mark, r"\bIdle\b", ANNOUNCED_WITHIN, "Orca to say 'Idle' when the device is lost")
    print(f"device lost: {text!r} {at - stopping:.2f} s after the server began to stop"
          f" (stopped in {gone - stopping:.2f} s)")
    orca.wait_spoken(mark, r"device was lost", ANNOUNCED_WITHIN, "Orca to read why the recording ended")
    idle = [t for _, t in orca.since(mark) if re.search(r"\bIdle\b", t)]
    expect(len(idle) == 1, f"'Idle' was not said once: {idle}")
    ui.key("Return")
    app.wait_main_active("the box to close")

    app.menu("f", "x")
    code = app.wait_exit()
    expect(code == 0, f"the program exited with {code}")


def run(binary, work):
    os.makedirs(work, exist_ok=True)
    started = []
    try:
        try:
            require_buses()
            start_speech(work, started)
            orca = start_orca(work, started)
        except ui.Failure as failure:
            print(f"FAILED: {failure}", file=sys.stderr)
            sys.exit(1)
        run_scenario(binary, work, lambda app, case_work: scenario(app, case_work, orca))
    finally:
        stop_started(started)


if __name__ == "__main__":
    run(sys.argv[1], sys.argv[2])
