"""The program on a really slow disk: how long the scope stood still at most,
how long "Paused" and "Idle" took to show after the click, how much audio
was lost and how much memory the process held, for each throttle of the
disk (see tests/e2e/slow_disk.py, whose loop device and cgroup this uses).
Needs root.

Usage (inside scripts/lib/with-session): slow_disk_table.py TINDREL WORKDIR [SECONDS]
Prints one Markdown table row per throttle.
"""

import concurrent.futures
import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(here, "..", "scripts", "lib"))
import slow_disk  # noqa: E402
from e2e_common import Screen  # noqa: E402
import tindrel_ui as ui  # noqa: E402
import wavcheck  # noqa: E402

THROTTLES = ([("none", slow_disk.IOPS, 0)] + slow_disk.WIDE + [("32000 B/s", slow_disk.BPS, 32000)]
             + [slow_disk.NARROW])


def peak_memory_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def measure(disk, binary, work, label, seconds):
    app = slow_disk.start_in(disk, binary, os.path.join(work, "logs", label.replace("/", "_")))
    screen = None
    try:
        out = os.path.join(disk.mount, "bench.wav")
        if os.path.exists(out):
            os.remove(out)
        app.choose_file(out)
        screen = Screen(app)
        started = screen.click(ui.RECORD)
        ui.wait_for(lambda: app.scope_green_pixels() >= 20, 5, "the green trace in the scope")
        still = screen.longest_still(seconds)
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
        lost = max(0.0, (paused_at - started) - recorded)
        print(f"| {label} | {still * 1000:.0f} | {pause_s * 1000:.0f} | {idle_s * 1000:.0f} | {lost:.2f} |"
              f" {memory / 1024:.1f} | {finished:.1f} |", flush=True)
    finally:
        if screen:
            screen.connection.close()
        app.kill()


def main():
    binary, work = sys.argv[1:3]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 20
    os.makedirs(work, exist_ok=True)
    slow_disk.require_slow_disk_parts()
    print(f"Recording {seconds:.0f} s onto ext4 on a loop device, the program's writes throttled:")
    print()
    print("| Throttle | Longest still scope (ms) | \"Paused\" shown after (ms) | \"Idle\" shown after (ms) |"
          " Audio lost (s) | Peak RSS (MiB) | File final after Stop (s) |")
    print("|---|---|---|---|---|---|---|")
    with slow_disk.SlowDisk(work) as disk:
        for label, name, value in THROTTLES:
            disk.throttle(name, value)
            measure(disk, binary, work, label, seconds)


if __name__ == "__main__":
    main()
