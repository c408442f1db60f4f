"""What every end-to-end scenario shares: start the program, run the
scenario, and on failure leave a picture of the screen and the program's
output in the work folder."""

import os
import signal
import subprocess
import sys
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "lib"))
import tindrel_ui as ui  # noqa: E402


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


def stop_started(started):
    """Stops the helpers a scenario started (buses, readers), last first."""
    for process in reversed(started):
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()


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
