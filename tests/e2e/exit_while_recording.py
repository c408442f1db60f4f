"""Menu commands and the two ways out.

Says No to the close question and goes on, names the file with the
Choose-file button, cancels a second Save As (the path stays), starts
recording from the File menu and leaves with File > Exit, which asks
nothing and still finalizes the recording.

Usage: exit_while_recording.py TINDREL WORKDIR
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "lib"))
import tindrel_ui as ui  # noqa: E402
import wavcheck  # noqa: E402
from e2e_common import expect, main  # noqa: E402


def scenario(app, work):
    out = os.path.join(work, "exit.wav")

    app.request_close()
    _, caption = app.wait_for_other_window("the close question")
    expect(caption == "Close", f"the close question is captioned {caption!r}")
    ui.key("alt+n")
    app.wait_main_active("the close question to go away")
    expect(app.running(), "answering No ended the program")

    app.choose_file(out, by_button=True)
    app.activate()
    app.click(ui.CHOOSE_FILE)
    app.wait_for_other_window("the Save As dialog again")
    ui.key("Escape")
    app.wait_main_active("the cancelled Save As dialog to close")

    app.menu("f", "s")
    started = time.monotonic()
    ui.wait_for(lambda: os.path.exists(out), 5,
                "File > Start recording to create the file")
    ui.wait_for(lambda: app.scope_green_pixels() >= 20, 5,
                "the green trace in the scope")
    time.sleep(1.5)

    app.menu("f", "x")
    left = time.monotonic()
    code = app.wait_exit()
    expect(code == 0, f"the program exited with {code}")

    expected = left - started
    result = wavcheck.check_recording(out, expected, 0.05 * expected + 0.2)
    print(f"recorded {result['seconds']:.3f} s for {expected:.3f} s of wall time,"
          f" tone {result['frequency']:.1f} Hz")


if __name__ == "__main__":
    main(scenario)
