"""The program on a really slow disk: how long the scope stood still at most,
how long Pause took to show, how much audio was lost and how much memory
the process held, for each throttle of the disk (see tests/e2e/slow_disk.py,
whose loop device and cgroup this uses). Needs root.

Usage (inside scripts/lib/with-session): slow_disk_table.py TINDREL WORKDIR [SECONDS]
Prints one Markdown table row per throttle.
"""

import os
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(here, "..", "scripts", "lib"))
import e2e_common  # noqa: E402
import slow_disk  # noqa: E402
import tindrel_ui as ui  # noqa: E402
import wavcheck  # noqa: E402

THROTTLES = [("none", slow_disk.IOPS, 0)] + slow_disk.WIDE + [slow_disk.NARROW]


def grab_scope(app):
    """The scope's pixels, as fast as a crop of the screen comes."""
    ox, oy = app.client_origin()
    x, y, w, h = ui.SCOPE
    return subprocess.run(["import", "-window", "root", "-crop", f"{w}x{h}+{ox + x}+{oy + y}",
                           "-depth", "8", "rgb:-"], capture_output=True, timeout=15, check=True).stdout


def longest_still(app, seconds):
    """The longest time the scope showed the same picture, over `seconds`."""
    longest, last, since = 0.0, None, time.monotonic()
    end = since + seconds
    while time.monotonic() < end:
        picture, now = grab_scope(app), time.monotonic()
        if picture != last:
            longest = max(longest, now - since)
            last, since = picture, now
    return max(longest, time.monotonic() - since)


def peak_memory_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def measure(disk, binary, work, label, seconds):
    app = slow_disk.start_in(disk, binary, os.path.join(work, "logs", label.replace("/", "_")))
    try:
        out = os.path.join(disk.mount, "bench.wav")
        if os.path.exists(out):
            os.remove(out)
        app.choose_file(out)
        started = time.monotonic()
        app.click(ui.RECORD)
        ui.wait_for(lambda: app.scope_green_pixels() >= 20, 5, "the green trace in the scope")
        still = longest_still(app, seconds)
        clicked = time.monotonic()
        app.click(ui.PAUSE)
        last = [grab_scope(app)]

        def stands_still():
            again = grab_scope(app)
            still, last[0] = again == last[0], again
            return still

        ui.wait_for(stands_still, 10, "the scope to stand still after Pause", interval=0)
        pause_ms = (time.monotonic() - clicked) * 1000
        memory = peak_memory_kib(app.process.pid)
        stopped = time.monotonic()
        app.click(ui.STOP)
        ui.wait_for(lambda: slow_disk.file_final(out) and not e2e_common.holds(app, out), 120,
                    "the file to be finished", interval=0.2)
        finished = time.monotonic() - stopped
        recorded = len(wavcheck.check_header(out)) / wavcheck.RATE
        lost = max(0.0, (clicked - started) - recorded)
        print(f"| {label} | {still * 1000:.0f} | {pause_ms:.0f} | {lost:.2f} | {memory / 1024:.1f} |"
              f" {finished:.1f} |", flush=True)
    finally:
        app.kill()


def main():
    binary, work = sys.argv[1:3]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 20
    os.makedirs(work, exist_ok=True)
    slow_disk.require_slow_disk_parts()
    print(f"Recording {seconds:.0f} s onto ext4 on a loop device, the program's writes throttled:")
    print()
    print("| Throttle | Longest still scope (ms) | Pause shown after (ms) | Audio lost (s) |"
          " Peak RSS (MiB) | File final after Stop (s) |")
    print("|---|---|---|---|---|---|")
    with slow_disk.SlowDisk(work) as disk:
        for label, name, value in THROTTLES:
            disk.throttle(name, value)
            measure(disk, binary, work, label, seconds)


if __name__ == "__main__":
    main()
