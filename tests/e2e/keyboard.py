"""The main window from the keyboard alone: Alt+F then F names the file,
Tab moves from the path field to the Record button and Space presses it
(the scope shows a trace, the status blinks), Shift+Tab back to Stop and
Space stops (the scope turns plain black, the file holds the recording),
Alt+H then H opens the How to use box, and Alt+F then X ends the program.

Usage: keyboard.py TINDREL WORKDIR
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "lib"))
import tindrel_ui as ui  # noqa: E402
import wavcheck  # noqa: E402
from e2e_common import expect, main, wait_until_finished  # noqa: E402

# The Tab order is the order the program made the controls in: the path
# field, Stop, Pause, Record, Choose file.
TABS_TO_RECORD = 3
SHIFT_TABS_TO_STOP = 2


def timed_key(*keys):
    before = time.monotonic()
    ui.key(*keys)
    return (before + time.monotonic()) / 2


def scenario(app, work):
    out = os.path.join(work, "keys.wav")
    app.choose_file(out)
    # The path field has the focus again; Space there would only type.
    for _ in range(TABS_TO_RECORD):
        ui.key("Tab")
    started = timed_key("space")
    ui.wait_for(lambda: os.path.exists(out), 5, "Space on Record to create the file")

    def tracing():
        return app.scope_green_pixels() >= 20
    ui.wait_for(tracing, 5, "the green trace in the scope")
    ui.wait_for(lambda: not app.status_has_text(), 3, "the status line to blink")
    ui.wait_for(app.status_has_text, 3, "the status line to show again")
    time.sleep(1.0)

    for _ in range(SHIFT_TABS_TO_STOP):
        ui.key("shift+Tab")
    stopped = timed_key("space")
    ui.wait_for(app.scope_is_plain_black, 3, "Space on Stop to turn the scope plain black")
    wait_until_finished(app, out)
    expected = stopped - started
    result = wavcheck.check_recording(out, expected, 0.05 * expected + 0.12)
    print(f"recorded {result['seconds']:.3f} s for {expected:.3f} s of wall time")

    app.menu("h", "h")
    box, caption = app.wait_for_other_window("the How to use box")
    expect(caption == ui.TITLE, f"the How to use box is captioned {caption!r}")
    ui.key("Return")
    app.wait_main_active("the How to use box to close")

    app.menu("f", "x")
    code = app.wait_exit()
    expect(code == 0, f"the program exited with {code}")


if __name__ == "__main__":
    main(scenario)
