"""What every end-to-end scenario shares: start the program, run the
scenario, and on failure leave a picture of the screen and the program's
output in the work folder."""

import os
import sys
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "lib"))
import tindrel_ui as ui  # noqa: E402


def expect(condition, message):
    if not condition:
        raise ui.Failure(message)


def main(scenario):
    binary, work = sys.argv[1], sys.argv[2]
    app = ui.Tindrel(binary, os.path.join(work, "logs"))
    try:
        ui.require_tools("xdotool", "xwininfo", "import", "soxi")
        app.start()
        scenario(app, work)
    except Exception as failure:
        shot = os.path.join(work, "failure.png")
        try:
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
