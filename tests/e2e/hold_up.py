"""A recording while the whole process is held up.

Records, then holds the program with SIGSTOP for 10 s, as a frozen cgroup,
a debugger or a suspended laptop would. While it is held, Pause is clicked
and, 0.3 s later, clicked again to resume; the X server keeps the synthetic
clicks queued. After SIGCONT the program must live, handle both clicks in
order and show "Recording" again (the status line blinks, which it does
only while recording), and record on. Stop then finishes the file, which
must be consistent to two independent readers and hold the tone from
before and after the hold-up. A pulse server (PulseAudio, or PipeWire's)
keeps what it captured for the held client, and Pause is handled after the
hold-up, so there the file holds about the whole time from Record to Stop:
what a second recorder (parec, never held) captured meanwhile, within what a
sound server that keeps less for a stalled client may drop. A native
PipeWire stream has no server-side store: the graph goes on without the
held client, so there the file holds the whole time less the hold-up, with
one seam where it began.

Usage: hold_up.py TINDREL WORKDIR
"""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "lib"))
import tindrel_ui as ui  # noqa: E402
import wavcheck  # noqa: E402
from e2e_common import CAPTURE_PATHS, ControlRecorder, expect, main, wait_until_finished  # noqa: E402

HELD = 10.0
BEFORE = 2.0
AFTER = 2.0


def timed_click(app, button):
    before = time.monotonic()
    app.click(button)
    return (before + time.monotonic()) / 2


def blinks(app, seconds):
    """Whether the status line both shows and hides its text within `seconds`."""
    seen = set()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and len(seen) < 2:
        seen.add(app.status_has_text())
    return len(seen) == 2


def scenario(app, work):
    out = os.path.join(work, "held.wav")
    app.choose_file(out)
    with ControlRecorder(os.path.join(work, "control.raw")) as control:
        started = timed_click(app, ui.RECORD)
        ui.wait_for(lambda: os.path.exists(out), 5, "Record to create the file")
        time.sleep(BEFORE)
        expect(blinks(app, 2.0), "the status line does not blink while recording")

        pid = app.process.pid
        os.kill(pid, signal.SIGSTOP)
        held_at = time.monotonic()
        try:
            time.sleep(1.0)
            app.click(ui.PAUSE)
            time.sleep(0.3)
            app.click(ui.PAUSE)
            time.sleep(max(0.0, held_at + HELD - time.monotonic()))
        finally:
            os.kill(pid, signal.SIGCONT)
        released_at = time.monotonic()
        print(f"held for {released_at - held_at:.3f} s")

        time.sleep(0.5)
        expect(app.running(), f"the program ended after the hold-up ({app.process.poll()})")
        expect(blinks(app, 3.0), "the status line does not blink after the hold-up: not recording")
        time.sleep(AFTER)
        expect(app.running(), f"the program ended while recording on ({app.process.poll()})")
        stopped = timed_click(app, ui.STOP)
        ui.wait_for(app.scope_is_plain_black, 3, "the scope to turn plain black after Stop")
        wait_until_finished(app, out, timeout=10)
        control.stop(catch_up=True)

    stderr = app.stderr_text()
    expect("no buffer to fill" not in stderr, f"the program dropped audio: {stderr}")
    # The pause and the resume follow each other after the hold-up, so at
    # most the few milliseconds between them are missing: one seam.
    server_keeps = CAPTURE_PATHS[os.environ["TINDREL_STACK"]] != "PipeWire"
    if server_keeps:
        expected = control.seconds_between((started, stopped))
        seam = released_at - started
    else:
        expected = control.seconds_between((started, held_at), (released_at, stopped))
        seam = held_at - started
    samples = wavcheck.check_header(out)
    seconds = len(samples) / wavcheck.RATE
    print(f"recorded {seconds:.3f} s; the control captured {expected:.3f} s over the time"
          f" the {'server' if server_keeps else 'stream'} kept")
    expect(seconds >= BEFORE + AFTER, f"only {seconds:.3f} s recorded")
    result = wavcheck.check_recording(out, expected, 0.05 * expected + 0.2, jumps_allowed=1)
    print(f"tone {result['frequency']:.1f} Hz, seams at {[p / wavcheck.RATE for p in result['jumps']]}")
    for place in result["jumps"]:
        at = place / wavcheck.RATE
        expect(abs(at - seam) <= 1.0,
               f"the waveform jumps at {at:.3f} s, not where the hold-up left it ({seam:.3f} s)")

    expect(app.running(), "the program ended")
    app.menu("f", "x")
    code = app.wait_exit()
    expect(code == 0, f"the program exited with {code}")


if __name__ == "__main__":
    main(scenario)
