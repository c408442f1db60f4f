"""The installed program's command line, with no display at all: a first
argument of --help or --version is answered on stdout with status 0 before
any window system starts; any other argument is ignored, so the program goes
on to its window and, with no display, says so and fails.

Usage: command_line.py TINDREL VERSION
"""

import atexit
import os
import shutil
import subprocess
import sys
import tempfile

binary, version = sys.argv[1], sys.argv[2]
env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
# A home of its own: GTK 3.24.49 makes ~/.cache even when no display opens.
home = tempfile.mkdtemp(prefix="tindrel-command-line-home-")
atexit.register(shutil.rmtree, home, True)
env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_CACHE_HOME=f"{home}/.cache",
           XDG_DATA_HOME=f"{home}/.local/share", XDG_STATE_HOME=f"{home}/.local/state")

# (arguments, exit status, what stdout must be or hold, what stderr must hold)
NO_DISPLAY = "cannot open display"
CASES = [
    (["--version"], 0, f"Tindrel {version}\n", None),
    (["--version", "extra"], 0, f"Tindrel {version}\n", None),
    (["--help"], 0, "Usage: tindrel", None),
    (["--help"], 0, "--version", None),
    (["--help", "--bogus"], 0, "Usage: tindrel", None),
    # Ignored: the window is tried, and fails for want of a display.
    ([], 1, "", NO_DISPLAY),
    (["--bogus"], 1, "", NO_DISPLAY),
    (["-h"], 1, "", NO_DISPLAY),
    (["song.wav"], 1, "", NO_DISPLAY),
    (["song.wav", "--help"], 1, "", NO_DISPLAY),
]

failures = []
for args, status, out, err in CASES:
    what = "tindrel " + " ".join(args)
    try:
        done = subprocess.run([binary] + args, env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=30)
    except subprocess.TimeoutExpired:
        failures.append(f"{what}: still running after 30 s (did it start a window?)")
        continue
    if done.returncode != status:
        failures.append(f"{what}: exit status {done.returncode}, not {status}; "
                        f"stderr {done.stderr!r}")
    if status == 0:
        if out.endswith("\n") and done.stdout != out:
            failures.append(f"{what}: printed {done.stdout!r}, not {out!r}")
        elif out not in done.stdout:
            failures.append(f"{what}: stdout {done.stdout!r} lacks {out!r}")
        if done.stderr:
            failures.append(f"{what}: wrote to stderr: {done.stderr!r}")
    else:
        if done.stdout:
            failures.append(f"{what}: wrote to stdout: {done.stdout!r}")
        if err not in done.stderr:
            failures.append(f"{what}: stderr {done.stderr!r} lacks {err!r}")

for failure in failures:
    print("FAILED: " + failure)
if failures:
    sys.exit(1)
print(f"{len(CASES)} command lines as expected")
