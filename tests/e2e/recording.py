"""A whole recording through the real window.

Names the file through the Save As dialog opened from the File menu by its
mnemonics, records with the Record button, pauses and resumes once with the
Pause button, stops with the Stop button, checks the scope and the status
line along the way, checks the capture stream as the sound server lists
it, opens and closes both Help boxes, closes the window with
the close box and answers Yes, and checks the file.

Usage: recording.py TINDREL WORKDIR
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "lib"))
import tindrel_ui as ui  # noqa: E402
import wavcheck  # noqa: E402
from e2e_common import check_capture_stream, expect, main, wait_until_finished  # noqa: E402


def timed_click(app, button):
    before = time.monotonic()
    app.click(button)
    return (before + time.monotonic()) / 2


def watch(app, seconds):
    """Screens taken over `seconds`: (green pixels in the scope, status has
    text, the scope's pixels)."""
    seen = []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        screen = ui.grab_screen()
        seen.append((app.scope_green_pixels(screen), app.status_has_text(screen),
                     app.region(ui.SCOPE, screen)))
    return seen


def scenario(app, work):
    folder = os.path.join(work, "my takes")
    os.makedirs(folder)
    out = os.path.join(folder, "first take.wav")

    screen = ui.grab_screen()
    expect(app.scope_is_plain_black(screen), "the idle scope is not plain black")
    expect(app.scope_edges_are_background(screen),
           "the scope does not sit at client (207, 54)")
    expect(app.status_has_text(screen), "the status line shows no text when idle")

    app.choose_file(out)
    expect(not os.path.exists(out), "choosing the file already created it")

    started = timed_click(app, ui.RECORD)
    ui.wait_for(lambda: os.path.exists(out), 5, "Record to create the file")
    recording = watch(app, 2.0)
    check_capture_stream()
    expect(max(g for g, _, _ in recording) >= 20,
           "no green trace in the scope while recording")
    # "Idle" stays until the first blink empties the line; "Recording"
    # follows.
    texts = [t for _, t, _ in recording]
    expect(False in texts and True in texts[texts.index(False):],
           "the status line did not blink while recording "
           f"(text seen in turn: {texts})")

    paused = timed_click(app, ui.PAUSE)
    time.sleep(0.3)  # Let the position come to rest.
    pause_view = watch(app, 1.0)
    expect(all(t for _, t, _ in pause_view), "the status text blinks while paused")
    scopes = [s for _, _, s in pause_view]
    expect(all(s == scopes[0] for s in scopes),
           "the scope changes while paused")
    resumed = timed_click(app, ui.PAUSE)
    ui.wait_for(lambda: not app.status_has_text(), 3,
                "the status line to blink again after resuming")
    time.sleep(1.0)
    stopped = timed_click(app, ui.STOP)

    ui.wait_for(app.scope_is_plain_black, 3, "the scope to turn plain black after Stop")
    expect(app.status_has_text(), "the status line shows no text after Stop")

    before_pause = paused - started
    expected = before_pause + (stopped - resumed)
    wait_until_finished(app, out)
    result = wavcheck.check_recording(out, expected, 0.05 * expected + 0.12,
                                      jumps_allowed=1)
    for place in result["jumps"]:
        expect(abs(place / wavcheck.RATE - before_pause) <= 0.3,
               f"the waveform jumps at {place / wavcheck.RATE:.3f} s, "
               f"not where the pause was ({before_pause:.3f} s)")
    print(f"recorded {result['seconds']:.3f} s for {expected:.3f} s of wall time,"
          f" tone {result['frequency']:.1f} Hz")

    # The About box's caption is the program's own choice.
    for item, what, wanted in (("h", "How to use", ui.TITLE), ("a", "About", None)):
        app.menu("h", item)
        _, caption = app.wait_for_other_window(f"the {what} box")
        print(f"{what} box: {caption!r}")
        expect(wanted is None or caption == wanted,
               f"the {what} box is captioned {caption!r}")
        ui.key("Return")
        app.wait_main_active(f"the {what} box to close")
        expect(app.running(), f"closing the {what} box ended the program")

    app.request_close()
    _, caption = app.wait_for_other_window("the close question")
    expect(caption == "Close", f"the close question is captioned {caption!r}")
    ui.key("alt+y")
    code = app.wait_exit()
    expect(code == 0, f"the program exited with {code}")


if __name__ == "__main__":
    main(scenario)
