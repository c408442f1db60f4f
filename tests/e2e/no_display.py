"""Without a display the program says so on stderr and exits with a
failure code, not a crash.

Usage: no_display.py TINDREL
"""

import atexit
import os
import shutil
import subprocess
import sys
import tempfile

binary = sys.argv[1]
env = {k: v for k, v in os.environ.items()
       if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
# A home of its own: GTK 3.24.49 makes ~/.cache even when no display opens.
home = tempfile.mkdtemp(prefix="tindrel-no-display-home-")
atexit.register(shutil.rmtree, home, True)
env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_CACHE_HOME=f"{home}/.cache",
           XDG_DATA_HOME=f"{home}/.local/share", XDG_STATE_HOME=f"{home}/.local/state")
try:
    done = subprocess.run([binary], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=30)
except subprocess.TimeoutExpired:
    sys.exit("FAILED: tindrel kept running without a display")
message = done.stderr.strip()
print(f"exit code {done.returncode}, stderr: {message!r}")
if done.returncode <= 0:
    sys.exit("FAILED: " + ("it exited with 0" if done.returncode == 0
                           else f"it died of signal {-done.returncode}"))
if done.returncode >= 128:
    sys.exit(f"FAILED: exit code {done.returncode} looks like a crash")
if not message:
    sys.exit("FAILED: nothing on stderr")
