"""The harness leaves nothing running: after a session's command ends, its
status is the session's, and when the harness itself is killed with
SIGKILL (as a test runner that gives up does), every part it started
(display, weston, sound server, buses) still goes, and so does every
process those started in turn. A part started with `start` outlives the
call and goes with `stop`. The stalling folder's file system goes, and
its mount with it, with `stop` and with a killed starter.

What counts is every process of the session, not only those the harness
recorded: each case runs the harness with a mark in its environment that
every process it starts, and every process those start, inherits, and
looks for the mark in /proc afterwards.

Usage: session_cleanup.py WORKDIR STALLING_FS
"""

import glob
import os
import signal
import subprocess
import sys
import time
import uuid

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


MARK = "TINDREL_CLEANUP_MARK"


def marked_env(case):
    mark = f"{case}-{uuid.uuid4().hex}"
    return mark, dict(os.environ, **{MARK: mark})


def marked(mark):
    """{pid: command} of every process whose environment holds `mark`."""
    wanted = f"{MARK}={mark}".encode()
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or not alive(int(entry)):
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if wanted not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                found[int(entry)] = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
    return found


def wait_all_gone(mark, seconds, what):
    deadline = time.monotonic() + seconds
    while True:
        left = marked(mark)
        if not left:
            return
        if time.monotonic() >= deadline:
            survivors = "; ".join(f"{pid} {command}" for pid, command in sorted(left.items()))
            sys.exit(f"FAILED: {what}: within {seconds} s these did not go: {survivors}")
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
    mark, env = marked_env("ends")
    # The command leaves a process of its own behind, which goes with it.
    done = subprocess.run(session(ends, "sh", "-c", "sleep 600 & exit 7"), env=env)
    if done.returncode != 7:
        sys.exit(f"FAILED: the session exited with {done.returncode}, not the command's 7")
    wait_all_gone(mark, 10, "processes outlived their session")

    # Killed while its command runs.
    killed = os.path.join(work, "killed")
    ready = os.path.join(work, "ready")
    if os.path.exists(ready):
        os.unlink(ready)
    mark, env = marked_env("killed")
    harness = subprocess.Popen(session(killed, "sh", "-c", f"sleep 600 & touch {ready}; exec sleep 600"),
                               env=env)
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
    # The mark reaches every part the harness recorded, and what they
    # started: the accessibility bus launcher's dbus-daemon.
    running = marked(mark)
    unmarked = sorted(n for n, p in started.items() if p not in running)
    if unmarked:
        sys.exit(f"FAILED: the mark did not reach {unmarked}")
    if not any("dbus-daemon" in c and "accessibility" in c for c in running.values()):
        sys.exit(f"FAILED: no accessibility bus daemon among {sorted(running.values())}")
    harness.send_signal(signal.SIGKILL)
    harness.wait()
    wait_all_gone(mark, 10, "not all of the session went with the killed harness")

    # start and stop in two calls.
    folder = os.path.join(work, "detached")
    mark, env = marked_env("detached")
    exports = subprocess.run([HARNESS, "start", "pulse", folder], capture_output=True, text=True,
                             check=True, env=env).stdout
    if "PULSE_SERVER=" not in exports:
        sys.exit(f"FAILED: start printed {exports!r}")
    server = pids(folder)["server.pid"]
    if not alive(server):
        sys.exit("FAILED: the server did not outlive start")
    subprocess.run([HARNESS, "stop", "pulse", folder], check=True)
    wait_all_gone(mark, 10, "the server did not go with stop")
    stalling_folder(work, program)
    print("the harness left nothing running")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
