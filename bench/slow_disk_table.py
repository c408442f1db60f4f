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
import tindrel_ui as ui  # noqa: E402
import wavcheck  # noqa: E402

THROTTLES = ([("none", slow_disk.IOPS, 0)] + slow_disk.WIDE + [("32000 B/s", slow_disk.BPS, 32000)]
             + [slow_disk.NARROW])


class Screen:
    """Grabs of a box and clicks straight through one X connection: a grab of
    a small box takes about a millisecond where a run of `import` takes tens,
    so the figures are the program's and not the grabber's."""

    def __init__(self, app):
        from Xlib import display as xdisplay
        self.connection = xdisplay.Display()
        self.root = self.connection.screen().root
        self.origin = app.client_origin()

    def grab(self, box):
        from Xlib import X
        x, y, w, h = box
        ox, oy = self.origin
        return self.root.get_image(ox + x, oy + y, w, h, X.ZPixmap, 0xFFFFFFFF).data

    def click(self, button):
        """Clicks, and returns the moment the server had the release."""
        from Xlib import X
        from Xlib.ext import xtest
        ox, oy = self.origin
        cx, cy = ui.center(button)
        xtest.fake_input(self.connection, X.MotionNotify, x=ox + cx, y=oy + cy)
        xtest.fake_input(self.connection, X.ButtonPress, 1)
        xtest.fake_input(self.connection, X.ButtonRelease, 1)
        self.connection.sync()
        return time.monotonic()

    def longest_still(self, seconds):
        """The longest time the scope showed the same picture, over `seconds`."""
        longest, last, since = 0.0, None, time.monotonic()
        end = since + seconds
        while time.monotonic() < end:
            picture, now = self.grab(ui.SCOPE), time.monotonic()
            if picture != last:
                longest = max(longest, now - since)
                last, since = picture, now
        return max(longest, time.monotonic() - since)

    def shown_after(self, button, what, settle=1.0):
        """Clicks `button`; returns the moment of the click and the time until
        the status line first showed the picture it then keeps for `settle`
        seconds (a text that no longer blinks: "Paused", "Idle")."""
        clicked = self.click(button)
        last, changed = None, clicked
        while True:
            picture, now = self.grab(ui.STATUS), time.monotonic()
            if picture != last:
                last, changed = picture, now
            elif now - changed >= settle:
                return clicked, changed - clicked
            if now - clicked > 10:
                raise ui.Failure(f"the status line never settled after {what}")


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
