"""GTK's own complaint in the Save As dialog during a recording.

Records, opens the Save As dialog and types a path in a folder that does
not exist, so that the file chooser raises its own complaint, which GTK runs
in a loop of its own. The complaint stays up for 5 s; then it is closed, the
dialog cancelled, and the recording stopped. The file must hold the tone
for the whole wall time with no gap. A second run sends SIGTERM while the
complaint is up: the program must still finish the file and leave within
3 s.

Usage: chooser_complaint.py TINDREL WORKDIR
"""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "lib"))
import tindrel_ui as ui  # noqa: E402
import wavcheck  # noqa: E402
from e2e_common import expect, run_scenario, wait_until_finished  # noqa: E402

COMPLAINT_SECONDS = 5.0


def start_recording(app, out):
    app.choose_file(out)
    before = time.monotonic()
    app.click(ui.RECORD)
    started = (before + time.monotonic()) / 2
    ui.wait_for(lambda: os.path.exists(out), 5, "Record to create the file")
    time.sleep(1.2)
    return started


def raise_complaint(app, work):
    """Types a path in a missing folder into the Save As dialog; returns the
    dialog and GTK's complaint."""
    app.click(ui.CHOOSE_FILE)
    chooser, _ = app.wait_for_other_window("the Save As dialog")
    ui.key("ctrl+a")
    ui.type_text(os.path.join(work, "no such folder", "take.wav"))

    def complaint():
        active = ui.active_window()
        if active and active not in (app.window, chooser):
            return active
        # The first Return may only close the name field's completion popup.
        ui.key("Return")
        return None
    return chooser, ui.wait_for(complaint, 10, "the file chooser's complaint", interval=0.5)


def check(out, expected, what):
    result = wavcheck.check_recording(out, expected, 0.05 * expected + 0.2)
    print(f"recorded {result['seconds']:.3f} s for {expected:.3f} s of wall time {what}, no gap")


def complaint_then_stop(app, work):
    out = os.path.join(work, "complaint.wav")
    started = start_recording(app, out)
    chooser, shown = raise_complaint(app, work)
    time.sleep(COMPLAINT_SECONDS)
    expect(ui.active_window() == shown, "the complaint went away by itself")
    ui.key("Return")
    ui.wait_for(lambda: ui.active_window() == chooser, 5, "the complaint to close")
    ui.key("Escape")
    app.wait_main_active("the cancelled Save As dialog to close")
    time.sleep(0.5)

    before = time.monotonic()
    app.click(ui.STOP)
    stopped = (before + time.monotonic()) / 2
    wait_until_finished(app, out)
    check(out, stopped - started, f"with the complaint up for {COMPLAINT_SECONDS:g} s")


def signal_under_complaint(app, work):
    out = os.path.join(work, "signalled.wav")
    started = start_recording(app, out)
    raise_complaint(app, work)
    time.sleep(1.0)
    cut = time.monotonic()
    app.process.send_signal(signal.SIGTERM)
    code = app.wait_exit(timeout=3)
    expect(code == -signal.SIGTERM, f"after SIGTERM the program exited with {code}")
    print(f"exited {(time.monotonic() - cut) * 1000:.0f} ms after SIGTERM under the complaint")
    check(out, cut - started, "up to SIGTERM under the complaint")


if __name__ == "__main__":
    binary, work = sys.argv[1], sys.argv[2]
    run_scenario(binary, os.path.join(work, "stop"), complaint_then_stop)
    run_scenario(binary, os.path.join(work, "signal"), signal_under_complaint)
