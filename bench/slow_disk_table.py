"""The program on a really slow disk: how long the scope stood still at most,
how long "Paused" and "Idle" took to show after the click, how much audio
was lost against a control recorder (parec, on the same source) and how
much memory the process held, for each throttle of the disk (see
tests/e2e/slow_disk.py, whose loop device and cgroup this uses; needs
root), and then for a folder on the harness's stalling FUSE file system
whose calls all stall for 10 s (Pause is clicked 6 s into the stall), or
are each answered 0.2 s late.

Usage (inside scripts/lib/with-session):
  slow_disk_table.py TINDREL STALLING_FS WORKDIR [SECONDS]
Prints a Markdown table for each, one row per case.
"""

import concurrent.futures
import os
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(here, "..", "scripts", "lib"))
import slow_disk  # noqa: E402
from e2e_common import ControlRecorder, Screen  # noqa: E402
import tindrel_ui as ui  # noqa: E402
import wavcheck  # noqa: E402
from tindrel_harness import StallingFolder  # noqa: E402

THROTTLES = ([("none", slow_disk.IOPS, 0)] + slow_disk.WIDE + [("32000 B/s", slow_disk.BPS, 32000)]
             + [slow_disk.NARROW])
STALL = 10.0
# (label, what to tell the folder just before Record, whether it stalls
# STALL seconds ending 4 s after Pause)
FOLDER_CASES = [
    ("every call stalls 10 s", None, True),
    ("every call 0.2 s late", lambda folder: folder.delay(200), False),
]
COLUMNS = ("| Longest still scope (ms) | \"Paused\" shown after (ms) | \"Idle\" shown after (ms) |"
           " Audio lost (s) | Peak RSS (MiB) | File final after Stop (s) |")


def peak_memory_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def measure(app, mount, work, label, seconds, at_record=None, later=None):
    """One row: records for `seconds`, pauses, stops. `at_record` runs just
    before Record; `later`, (seconds, what), runs `what` that many seconds
    after Record."""
    name = label.replace("/", "_").replace(" ", "_")
    control = ControlRecorder(os.path.join(work, f"control_{name}.u8"))
    screen = timer = None
    try:
        out = os.path.join(mount, "bench.wav")
        if os.path.exists(out):
            os.remove(out)
        app.choose_file(out)
        screen = Screen(app)
        control.start()
        if at_record:
            at_record()
        started = screen.click(ui.RECORD)
        if later:
            timer = threading.Timer(later[0] - (time.monotonic() - started), later[1])
            timer.start()
        ui.wait_for(lambda: app.scope_green_pixels() >= 20, 30, "the green trace in the scope")
        still = screen.longest_still(seconds - (time.monotonic() - started))
        paused_at, pause_s = screen.shown_after(ui.PAUSE, "Pause")
        memory = peak_memory_kib(app.process.pid)
        # The file is watched beside the status line, as it may be final
        # before "Idle" has settled.
        with concurrent.futures.ThreadPoolExecutor(1) as watcher:
            final = watcher.submit(lambda: ui.wait_for(
                lambda: slow_disk.finished(app, out) and time.monotonic(), 120, "the file to be finished"))
            stopped, idle_s = screen.shown_after(ui.STOP, "Stop")
            finished = final.result() - stopped
        recorded = len(wavcheck.check_header(out)) / wavcheck.RATE
        lost = max(0.0, control.seconds_between((started, paused_at)) - recorded)
        print(f"| {label} | {still * 1000:.0f} | {pause_s * 1000:.0f} | {idle_s * 1000:.0f} | {lost:.2f} |"
              f" {memory / 1024:.1f} | {finished:.1f} |", flush=True)
    finally:
        if timer:
            timer.cancel()
        control.stop()
        if screen:
            screen.connection.close()
        app.kill()


def loop_device_table(binary, work, seconds):
    print(f"Recording {seconds:.0f} s onto ext4 on a loop device, the program's writes throttled:")
    print()
    print("| Throttle " + COLUMNS)
    print("|---|---|---|---|---|---|---|")
    with slow_disk.SlowDisk(work) as disk:
        for label, name, value in THROTTLES:
            disk.throttle(name, value)
            app = slow_disk.start_in(disk, binary, os.path.join(work, "logs", label.replace("/", "_")))
            measure(app, disk.mount, work, label, seconds)


def folder_table(binary, program, work, seconds):
    print(f"Recording {seconds:.0f} s into a FUSE folder that passes every call through:")
    print()
    print("| Folder " + COLUMNS)
    print("|---|---|---|---|---|---|---|")
    for label, at_record, stalls in FOLDER_CASES:
        with StallingFolder(os.path.join(work, "folder"), program) as folder:
            app = ui.Tindrel(binary, os.path.join(work, "logs", label.replace(" ", "_"))).start()
            measure(app, folder.mount, work, label, seconds, at_record and (lambda: at_record(folder)),
                    stalls and (seconds - (STALL - 4), lambda: folder.stall(STALL)))


def main():
    binary, program, work = sys.argv[1:4]
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 20
    os.makedirs(work, exist_ok=True)
    if os.geteuid() == 0:
        slow_disk.require_slow_disk_parts()
        loop_device_table(binary, work, seconds)
    else:
        print("(No loop-device table: its loop device and cgroup need root.)")
    print()
    folder_table(binary, program, work, seconds)


if __name__ == "__main__":
    main()
