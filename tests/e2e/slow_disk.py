"""Recording onto a really slow disk.

Makes an ext4 file system on a loop device and throttles the program's own
writes to it with the blkio cgroup, so that each sync is slow while the rest
of the machine is not. Needs root, losetup, mkfs.ext4 and the blkio
controller of cgroup v1 (or io.max of cgroup v2); fails with a message
saying which is missing.

MODE wide: the disk is slow but carries more bytes per second than the
audio brings (few writes per second; then a byte rate just above the
audio's). Each run records 20 s with a pause: Pause and Stop must show
within a buffer's time (the scope stands still, then turns black), the file
must be complete and final once the disk is done, with no seam in the tone;
then a second recording is ended by SIGTERM, which must be obeyed. All the
while a control recorder (parec) records the same source into the work
folder: it must hold the tone without a gap, and each file must hold what
the control captured between the clicks (less the pause), or between Record
and SIGTERM: a loss of whole repeats of the tone, such as a lost buffer,
leaves no seam and shows only there.

MODE narrow: the disk carries fewer bytes per second than the audio. The
recording must end with "can not write file" once the audio waiting for the
disk passes the bound (lowered here to 4 s), and the file must hold what the
disk confirmed, with a header that agrees.

Usage: slow_disk.py MODE TINDREL WORKDIR
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "lib"))
import tindrel_ui as ui  # noqa: E402
import wavcheck  # noqa: E402
from e2e_common import ControlRecorder, expect, holds  # noqa: E402

IOPS, BPS = "blkio.throttle.write_iops_device", "blkio.throttle.write_bps_device"
# cgroup v2's io.max keys for the same limits.
V2_KEYS = {IOPS: "wiops", BPS: "wbps"}
# (what, limit, value): each slows every sync of the program.
WIDE = [
    ("4 writes/s", IOPS, 4),
    ("1 write/s", IOPS, 1),
    ("26000 B/s", BPS, 26000),
]
NARROW = ("8000 B/s", BPS, 8000)


def cgroup_root():
    """(folder, version) of the hierarchy that can throttle writes, or None."""
    v2 = None
    with open("/proc/mounts") as mounts:
        for line in mounts:
            _, where, kind, options = line.split()[:4]
            if kind == "cgroup" and "blkio" in options.split(","):
                return where, 1
            if kind == "cgroup2":
                v2 = where
    if v2:
        try:
            if "io" in open(os.path.join(v2, "cgroup.controllers")).read().split():
                return v2, 2
        except OSError:
            pass
    return None
ACT_BOUND = 1.0     # one buffer's time
FINISH_BOUND = 30.0
EXIT_BOUND = 35.0   # the program's own bound on waiting for the disk, and some
# The tone's samples repeat every 2205 (0.1 s, 44 periods), and a capture
# buffer holds 22050: a loss of whole repeats, a lost buffer say, leaves no
# seam for the waveform check to find. The file and the control must
# therefore agree to within half a repeat. Each click moves an edge of the
# file by the time it takes to reach the program's stream (a 5 ms fragment
# and the dispatch); the control's pieces arrive every 10 ms.
CONTROL_BOUND = 0.05


def require_slow_disk_parts():
    missing = []
    if os.geteuid() != 0:
        missing.append("root (for the loop device and the cgroup)")
    if cgroup_root() is None:
        missing.append("a cgroup hierarchy that throttles writes (v1 blkio, or v2 with the io controller)")
    for tool in ("losetup", "mkfs.ext4", "mount", "umount"):
        if shutil.which(tool) is None:
            missing.append(tool)
    if not os.path.exists("/dev/loop-control"):
        missing.append("/dev/loop-control")
    if missing:
        raise ui.Failure("the slow-disk test needs " + ", ".join(missing))


class SlowDisk:
    """An ext4 file system on a loop device, and a blkio cgroup throttling
    writes to it."""

    def __init__(self, work):
        self.image = os.path.join(work, "disk.img")
        self.mount = os.path.join(work, "mnt")
        self.root, self.version = cgroup_root()
        self.group = os.path.join(self.root, f"tindrel-slow-disk-{os.getpid()}")
        self.device = None

    def __enter__(self):
        with open(self.image, "wb") as f:
            f.truncate(256 * 1024 * 1024)
        try:
            self.device = ui.run("losetup", "--find", "--show", self.image).strip()
            ui.run("mkfs.ext4", "-q", "-F", self.device, timeout=60)
            os.makedirs(self.mount, exist_ok=True)
            ui.run("mount", self.device, self.mount)
            if self.version == 2:
                with open(os.path.join(self.root, "cgroup.subtree_control"), "w") as f:
                    f.write("+io")
            os.makedirs(self.group, exist_ok=True)
        except BaseException:
            self.__exit__()
            raise
        rdev = os.stat(self.device).st_rdev
        self.numbers = f"{os.major(rdev)}:{os.minor(rdev)}"
        return self

    def __exit__(self, *exc):
        if os.path.isdir(self.group):
            for pid in open(os.path.join(self.group, "cgroup.procs")).read().split():
                with open(os.path.join(self.root, "cgroup.procs"), "w") as f:
                    f.write(pid)
            os.rmdir(self.group)
        if self.device:
            ui.run("umount", self.mount, check=False, timeout=60)
            ui.run("losetup", "-d", self.device, check=False)
        if os.path.exists(self.image):
            os.remove(self.image)

    def throttle(self, name, value):
        if self.version == 2:
            limits = " ".join(f"{key}={value if other == name and value else 'max'}"
                              for other, key in V2_KEYS.items())
            with open(os.path.join(self.group, "io.max"), "w") as f:
                f.write(f"{self.numbers} {limits}")
            return
        for other in (IOPS, BPS):
            with open(os.path.join(self.group, other), "w") as f:
                f.write(f"{self.numbers} {value if other == name else 0}")

    def join(self, pid):
        with open(os.path.join(self.group, "cgroup.procs"), "w") as f:
            f.write(str(pid))


def start_in(disk, binary, logs, env=None):
    app = ui.Tindrel(binary, logs, env)
    app.start()
    # The disk's thread starts with the first write, inside the group.
    disk.join(app.process.pid)
    return app


def window_shown(app):
    done = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.process.pid),
                           "--name", "^" + re.escape(ui.TITLE) + "$"], capture_output=True, text=True, timeout=10)
    return bool(done.stdout.split())


def scope_still(app):
    first = app.region(ui.SCOPE)
    time.sleep(0.1)
    return app.region(ui.SCOPE) == first


def file_final(path):
    try:
        wavcheck.check_header(path)
        return True
    except wavcheck.WavError:
        return False


def finished(app, path):
    """The file's header agrees with its length and the program has let go
    of it."""
    return file_final(path) and not holds(app, path)


def wait_final(app, path, what):
    ui.wait_for(lambda: finished(app, path), FINISH_BOUND, what, interval=0.2)


def clicked(app, button):
    """Clicks, and returns when the click had reached the display."""
    app.click(button)
    return time.monotonic()


def compare_with_control(label, control, seconds, intervals, until=None):
    """The program's file holds what the control captured over the same
    intervals; `until`, the end of the last one when it is only known to lie
    between its end and that moment."""
    least = control.seconds_between(*intervals)
    most = least if until is None else control.seconds_between(*intervals[:-1], (intervals[-1][0], until))
    print(f"[{label}] {seconds:.3f} s in the file, {least:.3f} s captured by the control"
          + (f" (up to {most:.3f} s)" if until else ""))
    expect(least - CONTROL_BOUND <= seconds <= most + CONTROL_BOUND,
           f"[{label}] the file holds {seconds:.3f} s, the control captured {least:.3f} s"
           + (f" to {most:.3f} s" if until else "") + f" over the same time (within {CONTROL_BOUND} s)")


def wide_run(disk, binary, work, label):
    name = label.replace(" ", "_").replace("/", "_")
    logs = os.path.join(work, "logs", name)
    app = start_in(disk, binary, logs)
    control = ControlRecorder(os.path.join(work, f"control_{name}.u8"))
    try:
        out = os.path.join(disk.mount, f"take {label.replace('/', ' per ')}.wav")
        app.choose_file(out)
        control.start()
        started = time.monotonic()
        recorded = clicked(app, ui.RECORD)
        ui.wait_for(lambda: app.scope_green_pixels() >= 20, 5, "the green trace in the scope")
        time.sleep(8)

        paused = time.monotonic()
        paused_at = clicked(app, ui.PAUSE)
        ui.wait_for(lambda: scope_still(app), ACT_BOUND, f"[{label}] Pause to stop the scope", interval=0.01)
        time.sleep(1)
        resumed = time.monotonic()
        resumed_at = clicked(app, ui.PAUSE)
        ui.wait_for(lambda: not scope_still(app), ACT_BOUND, f"[{label}] the scope to move again", interval=0.01)
        time.sleep(20 - (time.monotonic() - started))
        stopped = time.monotonic()
        stopped_at = clicked(app, ui.STOP)
        ui.wait_for(app.scope_is_plain_black, ACT_BOUND, f"[{label}] the scope to turn black after Stop", interval=0.01)
        expect(app.status_has_text(), f"[{label}] the status line shows no text after Stop")
        wait_final(app, out, f"[{label}] the file to be finished")
        expected = (paused - started) + (stopped - resumed)
        result = wavcheck.check_recording(out, expected, 0.05 * expected + 0.3, jumps_allowed=1)
        print(f"[{label}] recorded {result['seconds']:.3f} s for {expected:.3f} s of wall time")
        first_take = result["seconds"], [(recorded, paused_at), (resumed_at, stopped_at)]

        # A second take, ended by SIGTERM while the disk still works.
        second = os.path.join(disk.mount, "second.wav")
        app.choose_file(second)
        began = time.monotonic()
        began_at = clicked(app, ui.RECORD)
        ui.wait_for(lambda: os.path.exists(second), 5, f"[{label}] the second take's file")
        time.sleep(4)
        cut = time.monotonic()
        app.process.send_signal(signal.SIGTERM)
        ui.wait_for(lambda: not app.running() or not window_shown(app), ACT_BOUND,
                    f"[{label}] the window to go at SIGTERM", interval=0.02)
        code = app.wait_exit(timeout=EXIT_BOUND)
        exited = time.monotonic()
        control.stop(catch_up=True)
        expect(code == -signal.SIGTERM, f"[{label}] the program ended with {code} after SIGTERM")
        left = time.monotonic() - cut
        result = wavcheck.check_recording(second, cut - began, 0.05 * (cut - began) + 0.5)
        print(f"[{label}] SIGTERM: exited after {left:.2f} s with {result['seconds']:.3f} s in the file")
        stderr = app.stderr_text()
        expect("lost" not in stderr, f"[{label}] the device lost audio: {stderr}")

        held, passed = control.check_no_gap(CONTROL_BOUND)
        print(f"[{label}] the control captured {held:.3f} s in {passed:.3f} s without a gap")
        compare_with_control(label, control, *first_take)
        # The recording ends somewhere between the signal and the exit (the
        # window goes at once, the capture some 0.1 s later): at least all up
        # to the signal must be there.
        compare_with_control(f"{label}, SIGTERM", control, result["seconds"], [(began_at, cut)], exited)
    finally:
        control.stop()
        app.kill()


def narrow_run(disk, binary, work):
    label, name, value = NARROW
    env = dict(os.environ, TINDREL_SECONDS_WAITING_FOR_DISK="4")
    app = start_in(disk, binary, os.path.join(work, "logs", "narrow"), env)
    try:
        out = os.path.join(disk.mount, "narrow.wav")
        app.choose_file(out)
        app.click(ui.RECORD)
        ui.wait_for(lambda: os.path.exists(out), 5, "Record to create the file")
        app.wait_for_other_window("the \"can not write file\" box", timeout=60)
        ui.key("Return")
        app.wait_main_active("the box to close")
        wait_final(app, out, "the file to be finished after the bound")
        samples = wavcheck.check_header(out)
        seconds = len(samples) / wavcheck.RATE
        expect(seconds >= 1, f"only {seconds:.3f} s reached the file")
        wavcheck.check_tone(samples, 0)
        print(f"[{label}] ended at the bound with {seconds:.3f} s confirmed in the file")
        app.process.send_signal(signal.SIGTERM)
        app.wait_exit(timeout=EXIT_BOUND)
    finally:
        app.kill()


def main():
    mode, binary, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    try:
        ui.require_tools("xdotool", "xwininfo", "import", "soxi")
        require_slow_disk_parts()
        with SlowDisk(work) as disk:
            if mode == "wide":
                for label, name, value in WIDE:
                    disk.throttle(name, value)
                    wide_run(disk, binary, work, label)
            else:
                disk.throttle(NARROW[1], NARROW[2])
                narrow_run(disk, binary, work)
    except Exception as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        raise


if __name__ == "__main__":
    main()
