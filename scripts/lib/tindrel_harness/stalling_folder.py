"""A folder on a FUSE file system of the tests' own (tests/e2e/stalling_fs.cpp,
built as tindrel_stalling_fs) that passes every call through to a backing
folder and can be told, while a test runs, to stall every call or only the
writes and syncs for a while, to answer every call late, to fail fsync and
fdatasync with an errno, and to refuse a change of a file's length: a
network folder whose server stops answering, a disk turned read-only.

FOLDER/mnt is the mount, FOLDER/backing what it shows, FOLDER/control the
socket the file system takes its orders on. env holds
TINDREL_STALLING_FOLDER (the mount). Needs /dev/fuse and fusermount3
(Debian's fuse3); fails saying which is missing.
"""

import errno
import os
import socket
import subprocess
import sys

from .processes import Failure, Part, require_tools, wait_for


def require_fuse():
    if not os.path.exists("/dev/fuse"):
        raise Failure("the stalling folder needs /dev/fuse, and this machine has none"
                      " (in a container: pass the device in, e.g. --device /dev/fuse)")
    try:
        os.close(os.open("/dev/fuse", os.O_RDWR))
    except OSError as e:
        raise Failure(f"the stalling folder cannot open /dev/fuse: {e.strerror}")
    require_tools("fusermount3")


def mounted(path):
    """Whether `path` is a mount point (as /proc/self/mountinfo spells it)."""
    target = os.path.realpath(path)
    with open("/proc/self/mountinfo") as f:
        for line in f:
            point = line.split()[4].encode().decode("unicode_escape")
            if point == target:
                return True
    return False


class StallingFolder(Part):
    NAMES = ("fs",)

    def __init__(self, folder, program=None, env=None, tied=True):
        super().__init__(folder, env, tied)
        self.program = program
        self.mount = self.path("mnt")
        self.socket = self.path("control")

    def start(self):
        super().start()
        require_fuse()
        if not self.program:
            raise Failure("the stalling folder needs its file system's program (tindrel_stalling_fs)")
        if not os.access(self.program, os.X_OK):
            raise Failure(f"no stalling file system at {self.program} (build tindrel_stalling_fs)")
        self.unmount()  # one a killed run left behind
        for name in ("mnt", "backing"):
            os.makedirs(self.path(name), exist_ok=True)
        self.spawn("fs", [self.program, self.path("backing"), self.mount, self.socket], self.base_env)
        self.wait(lambda: mounted(self.mount) and self.answers(), 10,
                  "the stalling file system to be mounted", "fs")
        self.env = {"TINDREL_STALLING_FOLDER": self.mount}
        return self

    def answers(self):
        try:
            self.command("status")
            return True
        except (OSError, Failure):
            return False

    def command(self, line):
        """Sends one order; returns the answer's lines before "ok"."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(5)
            s.connect(self.socket)
            s.sendall(line.encode() + b"\n")
            answer = b""
            while chunk := s.recv(4096):
                answer += chunk
        lines = answer.decode().splitlines()
        if not lines or lines[-1] != "ok":
            raise Failure(f"the stalling file system refused {line!r}: {answer.decode()!r}")
        return lines[:-1]

    def stall(self, seconds):
        """Every call made in the next `seconds` waits until they are over."""
        self.command(f"stall {seconds}")

    def stall_writes(self, seconds):
        self.command(f"stall-writes {seconds}")

    def delay(self, milliseconds):
        """Every call is answered `milliseconds` late."""
        self.command(f"delay {milliseconds}")

    def fail_sync(self, name):
        """fsync and fdatasync fail with errno `name` ("EROFS"), or succeed (None)."""
        self.command(f"fail-sync {getattr(errno, name) if name else 0}")

    def refuse_truncate(self, name):
        self.command(f"refuse-truncate {getattr(errno, name) if name else 0}")

    def clear(self):
        self.command("clear")

    def status(self):
        """{"held", "syncs_ok", "syncs_failed", "truncates_refused": counts,
        "synced": {path in the mount: its size at its last good sync}}"""
        result = {"synced": {}}
        for line in self.command("status"):
            key, value = line.split(" ", 1)
            if key == "synced":
                size, path = value.split(" ", 1)
                result["synced"][os.path.join(self.mount, path.lstrip("/"))] = int(size)
            else:
                result[key] = int(value)
        return result

    def unmount(self):
        if os.path.isdir(self.mount) and mounted(self.mount):
            subprocess.run(["fusermount3", "-u", "-z", self.mount], capture_output=True, timeout=10)

    def stop(self):
        # Stalled calls go on first, so that nothing waits on the folder
        # when it goes.
        if self.popens.get("fs") is not None or os.path.exists(self.socket):
            try:
                self.clear()
            except (OSError, Failure):
                pass
        super().stop()
        self.unmount()
        try:
            wait_for(lambda: not mounted(self.mount), 10, "the stalling folder to be unmounted")
        except Failure as failure:
            print(f"tindrel-harness: {failure}", file=sys.stderr)
