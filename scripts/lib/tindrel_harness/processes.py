"""Starting a part's processes and stopping them again, with deadlines.

A part keeps everything in a folder of its own: each process's log in
NAME.log and its id in NAME.pid, so that a later call (another process, a
shell script's stop) can stop what an earlier one started.

Each process starts a process group of its own, which its children (and
theirs) inherit, so that stopping it stops them too: an accessibility bus
launcher leaves its dbus-daemon behind otherwise. A process that is tied to
its starter gets SIGKILL when the starter dies, however it dies (a test
runner that gives up on a test kills it with SIGKILL, which no handler
sees), and the starter's keeper, a small process of its own that outlives
it, then kills the group, children of children included.
"""

import atexit
import ctypes
import os
import select
import shlex
import shutil
import signal
import subprocess
import sys
import threading
import time


class Failure(Exception):
    pass


def wait_for(predicate, timeout, what, interval=0.05):
    """Polls `predicate` until it returns something true, which it returns;
    raises Failure after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def require_tools(*names):
    missing = [n for n in names if shutil.which(n) is None]
    if missing:
        raise Failure("missing tools: " + " ".join(missing)
                      + " (run scripts/test once to install them)")


PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)


def die_with_parent(sig=signal.SIGKILL, own_group=False):
    """A preexec_fn: the child gets `sig` when its parent ends; with
    `own_group`, it also leads a process group of its own."""
    parent = os.getpid()

    def tie():
        if own_group:
            os.setpgid(0, 0)
        _libc.prctl(PR_SET_PDEATHSIG, int(sig), 0, 0, 0)
        if os.getppid() != parent:  # the parent died before the prctl
            os._exit(127)
    return tie


# The keeper reads "+ GROUP" and "- GROUP" lines from its starter until the
# starter ends, however it ends (its end of the pipe closes with it), and
# then kills every group it still holds.
KEEPER = """
import os, signal, sys
groups = set()
for line in sys.stdin:
    sign, group = line.split()
    (groups.add if sign == "+" else groups.discard)(int(group))
for group in groups:
    try:
        os.killpg(group, signal.SIGKILL)
    except OSError:
        pass
"""


class Keeper:
    """The one keeper of this process's tied process groups."""

    _lock = threading.Lock()
    _process = None

    @classmethod
    def _send(cls, line, start=True):
        with cls._lock:
            if cls._process is None:
                if not start:
                    return
                # A session of its own: no signal meant for the starter's
                # terminal or group reaches it.
                cls._process = subprocess.Popen(
                    [sys.executable, "-c", KEEPER], stdin=subprocess.PIPE,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                    start_new_session=True)
                atexit.register(cls._close)
            try:
                cls._process.stdin.write(line.encode())
                cls._process.stdin.flush()
            except OSError:
                pass  # a keeper that is gone keeps nothing; stop() still works

    @classmethod
    def hold(cls, group):
        cls._send(f"+ {group}\n")

    @classmethod
    def release(cls, group):
        cls._send(f"- {group}\n", start=False)

    @classmethod
    def _close(cls):
        # At a normal end the keeper sweeps what is left and is gone before
        # this process is.
        with cls._lock:
            if cls._process is not None:
                try:
                    cls._process.stdin.close()
                except OSError:
                    pass
                cls._process.wait()
                cls._process = None


def kill_group(group):
    try:
        os.killpg(group, signal.SIGKILL)
    except OSError:
        pass


def ended_unreaped(popen, limit):
    """Waits up to `limit` seconds for the child to end, leaving it a
    zombie, so that its id, and with it its group's, stays taken until
    the group has been killed. False when it is still running."""
    deadline = time.monotonic() + limit
    while True:
        try:
            if os.waitid(os.P_PID, popen.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT):
                return True
        except ChildProcessError:  # reaped already
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.02)


def read_line(stream, timeout):
    """One line from a pipe, or None when none comes in time."""
    fd = stream.fileno()
    deadline = time.monotonic() + timeout
    text = b""
    while not text.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return None
        chunk = os.read(fd, 256)
        if not chunk:
            return None
        text += chunk
    return text.decode().strip()


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A child of ours that has ended but was not reaped yet counts as gone.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def stop_pid_file(path, popen=None, limit=5.0):
    """Stops the process whose id is in `path` (SIGTERM, then after `limit`
    seconds SIGKILL) and removes the file; fine when there is none."""
    try:
        with open(path) as f:
            pid = int(f.read().strip())
    except (OSError, ValueError):
        return
    os.unlink(path)
    if popen is not None and popen.pid != pid:
        popen = None
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    # The process led a group of its own; once it has ended (or been
    # killed), whatever it left in the group goes too.
    if popen:
        if popen.returncode is None:
            if not ended_unreaped(popen, limit):
                popen.kill()
                ended_unreaped(popen, limit)
            kill_group(pid)
        popen.wait()
        Keeper.release(pid)
        return
    deadline = time.monotonic() + limit
    while alive(pid) and time.monotonic() < deadline:
        time.sleep(0.05)
    kill_group(pid)


def shell_exports(env):
    """Shell lines that set (or, for None, unset) each variable."""
    return "".join(f"unset {k}\n" if v is None else f"export {k}={shlex.quote(v)}\n"
                   for k, v in env.items())


def applied(env, changes):
    """`env` with `changes` made: None removes a variable."""
    result = dict(env)
    for k, v in changes.items():
        if v is None:
            result.pop(k, None)
        else:
            result[k] = v
    return result


class Part:
    """A real part of a test's world: one or more processes in `folder`.

    `base_env` is the environment its processes start from (None: this
    process's); `env` holds what its clients need (None: to be unset).
    Started with start(), stopped with stop(), or used as a context
    manager. With `tied` (the default) its processes end when the starter
    does; without, they outlive it, for a shell that starts and stops them
    in two calls. The names of NAMES are its processes, stopped in reverse
    order; stop() needs nothing but the folder, so Part(folder).stop() in
    any process stops what another started.
    """

    NAMES = ()

    def __init__(self, folder, base_env=None, tied=True):
        self.folder = os.path.abspath(folder)
        self.base_env = dict(os.environ if base_env is None else base_env)
        self.tied = tied
        self.env = {}
        self.popens = {}

    def path(self, name):
        return os.path.join(self.folder, name)

    def spawn(self, name, argv, env, stdout=None, pass_fds=()):
        require_tools(argv[0])
        log = open(self.path(name + ".log"), "wb")
        try:
            popen = subprocess.Popen(
                argv, env=env, stdin=subprocess.DEVNULL,
                stdout=log if stdout is None else stdout, stderr=log,
                pass_fds=pass_fds,
                preexec_fn=die_with_parent(own_group=True) if self.tied
                else os.setpgrp)
        finally:
            log.close()
        if self.tied:
            Keeper.hold(popen.pid)
        self.popens[name] = popen
        with open(self.path(name + ".pid"), "w") as f:
            f.write(f"{popen.pid}\n")
        return popen

    def pid(self, name):
        with open(self.path(name + ".pid")) as f:
            return int(f.read())

    def logs(self, *names):
        text = ""
        for name in names or self.NAMES:
            try:
                with open(self.path(name + ".log"), errors="replace") as f:
                    text += f"--- {name}.log\n{f.read()}"
            except OSError:
                pass
        return text

    def fail(self, what, *names):
        """Stops what was started and raises Failure with the logs."""
        text = self.logs(*names)
        self.stop()
        raise Failure(f"{what}; the logs:\n{text}")

    def wait(self, predicate, timeout, what, *names):
        try:
            return wait_for(predicate, timeout, what, interval=0.1)
        except Failure as failure:
            self.fail(str(failure), *names)

    def start(self):
        os.makedirs(self.folder, exist_ok=True)
        return self

    def stop(self):
        for name in reversed(self.NAMES):
            stop_pid_file(self.path(name + ".pid"), self.popens.pop(name, None))

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
