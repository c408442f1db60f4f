"""The scope as the screen shows it: plain black when idle, a green trace
inside the black box while recording, plain black again after Stop.

Usage: scope.py TINDREL WORKDIR
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "lib"))
import tindrel_ui as ui  # noqa: E402
from e2e_common import expect, main  # noqa: E402


def scenario(app, work):
    screen = ui.grab_screen()
    expect(app.scope_is_plain_black(screen), "the idle scope is not plain black")
    expect(app.scope_edges_are_background(screen),
           "the scope does not sit at client (207, 54)")

    app.choose_file(os.path.join(work, "scope.wav"), by_button=True)
    app.click(ui.RECORD)

    def tracing():
        screen = ui.grab_screen()
        return app.scope_green_pixels(screen) >= 20 and screen
    screen = ui.wait_for(tracing, 5, "the green trace in the scope")
    expect(app.scope_edges_are_background(screen),
           "the trace is drawn outside the scope")
    # The trace is a line on black, not a filled box.
    black = sum(1 for p in app.region(ui.SCOPE, screen) if ui.is_black(p))
    expect(black >= ui.SCOPE[2] * ui.SCOPE[3] // 2,
           f"only {black} black pixels left in the scope while recording")

    app.click(ui.STOP)
    ui.wait_for(app.scope_is_plain_black, 3, "the scope to turn plain black after Stop")
    app.menu("f", "x")
    code = app.wait_exit()
    expect(code == 0, f"the program exited with {code}")


if __name__ == "__main__":
    main(scenario)
