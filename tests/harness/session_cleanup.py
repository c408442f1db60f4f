"""The harness leaves nothing running: after a session's command ends, its
status is the session's, and when the harness itself is killed with
SIGKILL (as a test runner that gives up does), every part it started
(display, weston, sound server, buses) still goes. A part started with
`start` outlives the call and goes with `stop`. The stalling folder's file
system goes, and its mount with it, with `stop` and with a killed starter.

Usage: session_cleanup.py WORKDIR STALLING_FS
"""

import glob
import os
import signal
import subprocess
import sys
import time

LIB = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "lib")
HARNESS = os.path.join(LIB, "tindrel-harness")


# The harness's own alive() and wait_for() are not used: this test must not
# trust the harness it tests.
def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_until(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() >= deadline:
            sys.exit(f"FAILED: {what} within {seconds} s")
        time.sleep(0.05)


def pids(folder):
    found = {}
    for path in glob.glob(os.path.join(folder, "**", "*.pid"), recursive=True):
        with open(path) as f:
            found[os.path.relpath(path, folder)] = int(f.read())
    return found


def session(work, *command):
    return [HARNESS, "session", "--stack", "wayland-pipewire", "--accessibility", work, *command]


def stalling_folder(work, program):
    folder = os.path.join(work, "stalling")
    mount = os.path.join(folder, "mnt")
    subprocess.run([HARNESS, "start", "stalling-folder", folder, "--program", program],
                   capture_output=True, check=True)
    daemon = pids(folder)["fs.pid"]
    if not alive(daemon) or not os.path.ismount(mount):
        sys.exit("FAILED: the stalling folder did not outlive start")
    subprocess.run([HARNESS, "stop", "stalling-folder", folder], check=True)
    wait_until(lambda: not alive(daemon) and not os.path.ismount(mount), 10,
               "the stalling folder did not go with stop")

    # Its starter killed: the file system goes with it, and the mount too.
    starter = subprocess.Popen(
        ["/usr/bin/python3", "-c",
         "import sys, time; sys.path.insert(0, sys.argv[1]); from tindrel_harness import StallingFolder;"
         " StallingFolder(sys.argv[2], sys.argv[3]).start(); print('up', flush=True); time.sleep(600)",
         LIB, folder, program], stdout=subprocess.PIPE)
    if starter.stdout.readline() != b"up\n":
        sys.exit("FAILED: the stalling folder did not come up")
    daemon = pids(folder)["fs.pid"]
    starter.send_signal(signal.SIGKILL)
    starter.wait()
    starter.stdout.close()
    wait_until(lambda: not alive(daemon) and not os.path.ismount(mount), 10,
               "the stalling folder did not go with its killed starter")


def main(work, program):
    os.makedirs(work, exist_ok=True)
    # The command's status comes back, and nothing is left.
    ends = os.path.join(work, "ends")
    done = subprocess.run(session(ends, "sh", "-c", f"cat {ends}/session/*/*.pid > {work}/ends.pids; exit 7"))
    if done.returncode != 7:
        sys.exit(f"FAILED: the session exited with {done.returncode}, not the command's 7")
    with open(os.path.join(work, "ends.pids")) as f:
        left = [int(p) for p in f.read().split() if alive(int(p))]
    if left:
        sys.exit(f"FAILED: processes {left} outlived their session")

    # Killed while its command runs.
    killed = os.path.join(work, "killed")
    ready = os.path.join(work, "ready")
    if os.path.exists(ready):
        os.unlink(ready)
    harness = subprocess.Popen(session(killed, "sh", "-c", f"touch {ready}; exec sleep 600"))
    wait_until(lambda: os.path.exists(ready) or harness.poll() is not None, 120,
               "the session's command did not start")
    if harness.poll() is not None:
        sys.exit(f"FAILED: the session did not come up (status {harness.returncode})")
    started = pids(os.path.join(killed, "session"))
    expected = {"display/xvfb.pid", "display/weston.pid", "sound/pipewire.pid",
                "sound/wireplumber.pid", "sound/server.pid", "sound/bus.pid",
                "buses/bus.pid", "buses/atspi-bus.pid", "buses/registry.pid"}
    if not expected <= set(started):
        sys.exit(f"FAILED: the session started {sorted(started)}, not all of {sorted(expected)}")
    harness.send_signal(signal.SIGKILL)
    harness.wait()
    wait_until(lambda: not any(alive(p) for p in started.values()), 10,
               "not all parts went with the killed harness: "
               + ", ".join(n for n, p in started.items() if alive(p)))

    # start and stop in two calls.
    folder = os.path.join(work, "detached")
    exports = subprocess.run([HARNESS, "start", "pulse", folder], capture_output=True, text=True,
                             check=True).stdout
    if "PULSE_SERVER=" not in exports:
        sys.exit(f"FAILED: start printed {exports!r}")
    server = pids(folder)["server.pid"]
    if not alive(server):
        sys.exit("FAILED: the server did not outlive start")
    subprocess.run([HARNESS, "stop", "pulse", folder], check=True)
    wait_until(lambda: not alive(server), 10, "the server did not go with stop")
    stalling_folder(work, program)
    print("the harness left nothing running")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
