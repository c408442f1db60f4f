"""What every end-to-end scenario shares: start the program, run the
scenario, and on failure leave a picture of the screen and the program's
output in the work folder."""

import bisect
import os
import subprocess
import sys
import threading
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "lib"))
import tindrel_ui as ui  # noqa: E402
import wavcheck  # noqa: E402


def expect(condition, message):
    if not condition:
        raise ui.Failure(message)


def holds(app, path):
    """Whether the program still has `path` open."""
    target = os.path.realpath(path)
    fds = f"/proc/{app.process.pid}/fd"
    try:
        return any(os.path.realpath(os.path.join(fds, fd)) == target for fd in os.listdir(fds))
    except OSError:
        return False


def wait_until_finished(app, path, timeout=5):
    """Stop shows "Idle" at once and the file is finished in the background,
    as soon as the disk has confirmed its last write: waits until the program
    has let go of it."""
    ui.wait_for(lambda: os.path.exists(path) and not holds(app, path), timeout,
                f"{os.path.basename(path)} to be finished", interval=0.02)


# The capture path each stack's sound server is to be met on.
CAPTURE_PATHS = {"x11-pulse": "PulseAudio", "x11-pipewire": "PipeWire",
                 "wayland-pipewire": "PipeWire", "x11-pipewire-pulse": "PipeWire's pulse server",
                 "x11-pipewire-desktop-clock": "PipeWire"}


def check_capture_stream():
    """While recording: the program's one stream, as the desktop's sound
    settings list it (the pulse protocol, which PipeWire's pulse server
    speaks for native streams too), carries its name and icon, and came by
    the path the session's stack leads to."""
    listing = ui.run("pactl", "list", "source-outputs")
    ours = [block for block in listing.split("\n\n")
            if 'application.name = "Tindrel"' in block]
    expect(len(ours) == 1, f"{len(ours)} capture streams of Tindrel's: {listing}")
    stream = ours[0]
    for wanted in ('media.name = "Recording"', 'application.icon_name = "org.tindrel.Tindrel"'):
        expect(wanted in stream, f"the capture stream lacks {wanted}: {stream}")
    on_pipewire = "Driver: PipeWire" in stream
    through_pulse = 'client.api = "pipewire-pulse"' in stream
    path = ("PipeWire's pulse server" if through_pulse else "PipeWire") if on_pipewire \
        else "PulseAudio"
    wanted = CAPTURE_PATHS[os.environ["TINDREL_STACK"]]
    expect(path == wanted, f"the program records through {path}, not {wanted}")
    print(f"capture stream: through {path}")


def stop_started(started):
    """Stops the helpers a scenario started (buses, readers), last first."""
    for process in reversed(started):
        end_process(process)


def end_process(process, limit=5):
    """Ends a helper process the test started: SIGTERM, and SIGKILL once it
    has had `limit` seconds."""
    process.terminate()
    try:
        process.wait(limit)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def run_scenario(binary, work, scenario, screenshots=True):
    """Starts the program, runs `scenario(app, work)`, and exits with 1 on a
    failure after leaving what shows it in `work`."""
    os.makedirs(work, exist_ok=True)
    app = ui.Tindrel(binary, os.path.join(work, "logs"))
    try:
        ui.require_tools("xdotool", "xwininfo", "import", "soxi")
        app.start()
        scenario(app, work)
    except Exception as failure:
        shot = os.path.join(work, "failure.png")
        try:
            if screenshots:
                ui.save_screen(shot)
                print(f"screen at the failure: {shot}", file=sys.stderr)
        except Exception as e:  # The failure itself matters more.
            print(f"no screenshot: {e}", file=sys.stderr)
        traceback.print_exc()
        print(f"FAILED: {failure}", file=sys.stderr)
        if app.process is not None:
            print("tindrel's stderr:\n" + app.stderr_text(), file=sys.stderr)
        sys.exit(1)
    finally:
        app.kill()


def main(scenario):
    run_scenario(sys.argv[1], sys.argv[2], scenario)


class ControlRecorder:
    """A second recorder on the same default source: parec writes the tone,
    as unsigned 8-bit mono at 22050 samples per second like the program's,
    into `path`, and notes when each piece arrived, so that what it captured
    between two moments can be counted. It runs continuously and so tells a
    fault of the source from a fault of the program."""

    # parec's fragment, and so the steps in which its pieces arrive.
    LATENCY_MSEC = 10

    def __init__(self, path):
        self.path = path
        self.marks = []  # (arrival time, bytes so far)
        self.process = None

    def start(self):
        ui.require_tools("parec")
        self.process = subprocess.Popen(
            ["parec", "--raw", "--format=u8", "--rate=22050", "--channels=1",
             f"--latency-msec={self.LATENCY_MSEC}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        try:
            ui.wait_for(lambda: self.marks or self.process.poll() is not None, 5,
                        "the control recorder's first audio", interval=0.01)
            if not self.marks:
                raise ui.Failure("the control recorder ended at once: "
                                 + self.process.stderr.read().decode(errors="replace"))
        except BaseException:
            self.stop()
            raise
        return self

    def _read(self):
        total = 0
        with open(self.path, "wb") as out:
            while True:
                chunk = os.read(self.process.stdout.fileno(), 65536)
                if not chunk:
                    return
                now = time.monotonic()
                out.write(chunk)
                total += len(chunk)
                self.marks.append((now, total))

    def stop(self, catch_up=False):
        """Ends the control; with catch_up, once it has captured past now."""
        if self.process is None or self.process.stdout.closed:
            return
        if catch_up:
            now = time.monotonic()
            ui.wait_for(lambda: self.marks[-1][0] > now or self.process.poll() is not None, 2,
                        "the control recorder to capture past its stop", interval=0.005)
        end_process(self.process)
        self.reader.join(5)
        self.process.stdout.close()
        self.process.stderr.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def captured_at(self, moment):
        """Bytes captured by `moment`, between the arrivals around it."""
        times = [t for t, _ in self.marks]
        i = bisect.bisect_left(times, moment)
        expect(0 < i < len(times), f"the control recorder did not run through {moment:.3f}")
        (t0, b0), (t1, b1) = self.marks[i - 1], self.marks[i]
        return b0 + (b1 - b0) * (moment - t0) / (t1 - t0)

    def seconds_between(self, *intervals):
        """Seconds of audio the control captured over the (begin, end) intervals."""
        return sum(self.captured_at(end) - self.captured_at(begin)
                   for begin, end in intervals) / wavcheck.RATE

    def check_no_gap(self, tolerance):
        """The control itself holds the tone without a seam, and as much
        of it as the wall clock says passed while it ran."""
        with open(self.path, "rb") as f:
            samples = f.read()
        expect(len(samples) == self.marks[-1][1], "the control's file is short")
        wavcheck.check_tone(samples, 0)
        (t0, b0), (t1, b1) = self.marks[0], self.marks[-1]
        held, passed = (b1 - b0) / wavcheck.RATE, t1 - t0
        expect(abs(held - passed) <= tolerance,
               f"the control captured {held:.3f} s in {passed:.3f} s of wall time")
        return held, passed


class Screen:
    """Grabs of a box and clicks straight through one X connection: a grab of
    a small box takes about a millisecond where a run of `import` takes tens,
    so the figures are the program's and not the grabber's."""

    def __init__(self, app):
        from Xlib import display as xdisplay
        self.connection = xdisplay.Display()
        self.root = self.connection.screen().root
        self.origin = app.client_origin()

    def grab(self, box):
        from Xlib import X
        x, y, w, h = box
        ox, oy = self.origin
        return self.root.get_image(ox + x, oy + y, w, h, X.ZPixmap, 0xFFFFFFFF).data

    def click(self, button):
        """Clicks, and returns the moment the server had the release."""
        from Xlib import X
        from Xlib.ext import xtest
        ox, oy = self.origin
        cx, cy = ui.center(button)
        xtest.fake_input(self.connection, X.MotionNotify, x=ox + cx, y=oy + cy)
        xtest.fake_input(self.connection, X.ButtonPress, 1)
        xtest.fake_input(self.connection, X.ButtonRelease, 1)
        self.connection.sync()
        return time.monotonic()

    def longest_still(self, seconds):
        """The longest time the scope showed the same picture, over `seconds`."""
        longest, last, since = 0.0, None, time.monotonic()
        end = since + seconds
        while time.monotonic() < end:
            picture, now = self.grab(ui.SCOPE), time.monotonic()
            if picture != last:
                longest = max(longest, now - since)
                last, since = picture, now
        return max(longest, time.monotonic() - since)

    def shown_after(self, button, what, settle=1.0):
        """Clicks `button`; returns the moment of the click and the time until
        the status line first showed the picture it then keeps for `settle`
        seconds (a text that no longer blinks: "Paused", "Idle"). That
        picture must differ from the one at the click: a loop that does not
        run leaves the status line as it was, and is not taken for one that
        answered at once."""
        before = self.grab(ui.STATUS)
        clicked = self.click(button)
        last, changed = before, clicked
        while True:
            picture, now = self.grab(ui.STATUS), time.monotonic()
            if picture != last:
                last, changed = picture, now
            elif last != before and now - changed >= settle:
                return clicked, changed - clicked
            if now - clicked > 30:
                raise ui.Failure(f"the status line never settled after {what}")
