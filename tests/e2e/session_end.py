"""Recordings that end from outside the window, mid-buffer.

MODE signals: for each of SIGTERM, SIGINT and SIGHUP in turn, records and
sends the signal half-way through a one-second buffer. The program must
finish the file with everything captured up to the signal (within 0.1 s),
then leave by that signal within 3 s.

MODE display: records and kills the X server half-way through a buffer. The
program must finish the file the same way, say so in one line on stderr
and exit with status 1 within 3 s.

Usage: session_end.py MODE TINDREL WORKDIR
"""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "lib"))
import tindrel_ui as ui  # noqa: E402
import wavcheck  # noqa: E402
from e2e_common import expect, run_scenario  # noqa: E402

BUFFER_BYTES = 22050
MAX_LOSS = 0.1
EXIT_BOUND = 3.0
DISPLAY_LINE = "tindrel: lost the connection to the display"


def record_until_mid_buffer(app, out):
    """Starts a recording and returns (moment the first buffer reached the
    file, moment half a buffer after the second began)."""
    app.choose_file(out)
    app.click(ui.RECORD)
    first = ui.wait_for(
        lambda: time.monotonic() if os.path.exists(out)
        and os.path.getsize(out) >= 44 + BUFFER_BYTES else None,
        5, "the first buffer in the file", interval=0.002)
    time.sleep(1.5)
    return first


def check_finished(out, first, cut, exited):
    # Audio up to the first buffer's arrival is one second; what follows is
    # the wall time from then to the cut. The arrival is seen late rather
    # than early, so more may be recorded than this, never much less.
    expected = 1.0 + (cut - first)
    result = wavcheck.check_recording(out, expected + 0.075, MAX_LOSS + 0.075)
    loss_ms = (expected - result["seconds"]) * 1000
    expect(loss_ms <= MAX_LOSS * 1000, f"{loss_ms:.0f} ms of the recording lost")
    print(f"recorded {result['seconds']:.3f} s up to the cut, {expected:.3f} s of wall time"
          f" (loss {loss_ms:.0f} ms, negative: none); exited {exited * 1000:.0f} ms after it")


def wait_exit_within(app, bound):
    cut = time.monotonic()
    code = app.wait_exit(timeout=bound)
    return code, time.monotonic() - cut


def signals(binary, work):
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        name = signal.Signals(number).name
        print(f"-- {name}")

        def scenario(app, case_work):
            out = os.path.join(case_work, f"{name}.wav")
            first = record_until_mid_buffer(app, out)
            cut = time.monotonic()
            app.process.send_signal(number)
            code, exited = wait_exit_within(app, EXIT_BOUND)
            expect(code == -number, f"after {name} the program exited with {code}")
            check_finished(out, first, cut, exited)
            stderr = app.stderr_text()
            expect("CRITICAL" not in stderr and "WARNING" not in stderr,
                   f"complaints on stderr:\n{stderr}")

        run_scenario(binary, os.path.join(work, name), scenario)


def display(binary, work):
    xvfb_pid = int(open(os.path.join(work, "session", "display", "xvfb.pid")).read())

    def scenario(app, case_work):
        out = os.path.join(case_work, "display.wav")
        first = record_until_mid_buffer(app, out)
        cut = time.monotonic()
        os.kill(xvfb_pid, signal.SIGKILL)
        code, exited = wait_exit_within(app, EXIT_BOUND)
        expect(code == 1, f"with the display gone the program exited with {code}")
        check_finished(out, first, cut, exited)
        lines = app.stderr_text().splitlines()
        expect(lines == [DISPLAY_LINE], f"stderr is {lines!r}, not the one line {DISPLAY_LINE!r}")

    run_scenario(binary, os.path.join(work, "display"), scenario, screenshots=False)


if __name__ == "__main__":
    mode, binary, work = sys.argv[1], sys.argv[2], sys.argv[3]
    {"signals": signals, "display": display}[mode](binary, work)
