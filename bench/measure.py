"""Records the same tone for the same time with Tindrel, parecord and
arecord, and prints what each costs. Run through bench/run, which provides
the display and the private sound server.

For each recorder: CPU seconds (user + system) per recorded minute, peak
resident memory, and bytes captured per second of wall time; ratios are to
parecord. For Tindrel the CPU is what its process used between Record and
Stop, read from /proc; for the others it is their whole run (their start and
exit take a few milliseconds). Tindrel is also measured idle (window open,
scope ticking, not recording) for the same time, and its start-up time is
the time from starting the process to its window being shown and to the
first screenshot that shows the scope painted. Beside the idle figure stand
what a program that only sleeps 20 ms at a time costs on the same machine,
and what an empty GTK window with a 20 ms timer that does nothing costs.
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import time
import wave

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "scripts", "lib"))
import tindrel_ui as ui  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15; the split starts at field 3.
    return (int(fields[11]) + int(fields[12])) / TICK


def resident_kib(pid, key="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise ui.Failure(f"/proc/{pid}/status has no {key}")


def peak_kib(pid, *seen):
    """The peak resident memory so far. The kernel brings VmHWM up to date
    only now and then, so what was seen of VmRSS counts too."""
    return max(resident_kib(pid, "VmHWM"), resident_kib(pid), *seen)


def wait_rusage(pid, timeout):
    deadline = time.monotonic() + timeout
    while True:
        done, status, usage = os.wait4(pid, os.WNOHANG)
        if done == pid:
            return status, usage
        if time.monotonic() >= deadline:
            raise ui.Failure(f"process {pid} did not exit within {timeout} s")
        time.sleep(0.02)


def audio_bytes(path):
    with wave.open(path, "rb") as w:
        return w.getnframes() * w.getsampwidth() * w.getnchannels()


def measure_command(argv, path, seconds):
    """Runs a command-line recorder for `seconds` and stops it with SIGINT."""
    started = time.monotonic()
    process = subprocess.Popen(argv + [path], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    time.sleep(seconds)
    # The kernel's maximum for a child counts the forking parent's memory
    # too, so the peak is read from /proc while the recorder runs.
    peak = peak_kib(process.pid)
    process.send_signal(signal.SIGINT)
    stopped = time.monotonic()
    status, usage = wait_rusage(process.pid, 10)
    if not os.path.exists(path):
        raise ui.Failure(f"{argv[0]} wrote no file: {process.stderr.read().decode()}")
    wall = stopped - started
    return {
        "cpu_per_min": (usage.ru_utime + usage.ru_stime) / (wall / 60),
        "peak_kib": peak,
        "bytes_per_s": audio_bytes(path) / wall,
    }


def start_tindrel(binary, work, name):
    app = ui.Tindrel(binary, os.path.join(work, name))
    app.start()
    shown = app.mapped_at - app.started_at

    def painted():
        screen = ui.grab_screen()
        return (app.scope_is_plain_black(screen)
                and app.scope_edges_are_background(screen))
    ui.wait_for(painted, 10, "the first paint of the scope", interval=0)
    startup = {"shown": shown, "painted": time.monotonic() - app.started_at}
    time.sleep(1.0)  # Let start-up settle before measuring.
    return app, startup


def leave(app, *seen):
    """Exits through the menu; returns the peak resident memory until then.

    The peak is read from /proc before the exit because the kernel's own
    maximum for a child counts the memory of the forking parent as well.
    """
    peak = peak_kib(app.process.pid, *seen)
    app.menu("f", "x")
    wait_rusage(app.process.pid, 15)
    app.process.returncode = 0  # Reaped here; keep Popen from waiting again.
    return peak


def measure_tindrel_recording(binary, work, path, seconds):
    app, startup = start_tindrel(binary, work, "tindrel-recording")
    try:
        app.choose_file(path)
        chosen_rss = resident_kib(app.process.pid)
        app.click(ui.RECORD)
        started = time.monotonic()
        cpu_started = cpu_seconds(app.process.pid)
        ui.wait_for(lambda: os.path.exists(path), 5, "Record to create the file")
        time.sleep(seconds)
        cpu_stopped = cpu_seconds(app.process.pid)
        rss = resident_kib(app.process.pid)
        app.click(ui.STOP)
        stopped = time.monotonic()
        ui.wait_for(lambda: os.path.getsize(path) > 44 and audio_bytes(path) > 0,
                    5, "Stop to finalize the file")
        peak = leave(app, chosen_rss, rss)
    finally:
        app.kill()
    wall = stopped - started
    return {
        "cpu_per_min": (cpu_stopped - cpu_started) / (wall / 60),
        "peak_kib": peak,
        "bytes_per_s": audio_bytes(path) / wall,
        "rss_kib": rss,
        "chosen_rss_kib": chosen_rss,
        "shown_s": startup["shown"],
        "painted_s": startup["painted"],
    }


def measure_tindrel_idle(binary, work, seconds):
    app, startup = start_tindrel(binary, work, "tindrel-idle")
    try:
        cpu_started = cpu_seconds(app.process.pid)
        time.sleep(seconds)
        cpu_stopped = cpu_seconds(app.process.pid)
        rss = resident_kib(app.process.pid)
        peak = leave(app, rss)
    finally:
        app.kill()
    return {
        "cpu_per_min": (cpu_stopped - cpu_started) / (seconds / 60),
        "peak_kib": peak,
        "bytes_per_s": 0.0,
        "rss_kib": rss,
        "shown_s": startup["shown"],
        "painted_s": startup["painted"],
    }


def measure_floor(binary, seconds):
    out = subprocess.run([binary, str(seconds)], check=True, capture_output=True,
                         text=True, timeout=seconds + 30).stdout
    return {"cpu_per_min": float(out)}


def median(runs, key):
    return statistics.median(r[key] for r in runs)


def ratio(value, base):
    return f"{value / base:.2f}" if base else "-"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=30,
                        help="recording time per recorder (default 30)")
    parser.add_argument("--runs", type=int, default=3,
                        help="runs to take the median of (default 3)")
    parser.add_argument("tick_floor", help="the bare 20 ms wake-up loop")
    parser.add_argument("gtk_tick_floor", help="the empty GTK window with a 20 ms timer")
    parser.add_argument("tindrel", help="the program to measure")
    parser.add_argument("work", help="folder for the recordings")
    args = parser.parse_args()
    ui.require_tools("parecord", "arecord", "xdotool", "xwininfo", "import")

    recorders = {
        "parecord": ["parecord", "--format=u8", "--rate=22050", "--channels=1",
                     "--file-format=wav"],
        "arecord": ["arecord", "-q", "-D", "pulse", "-f", "U8", "-r", "22050",
                    "-c", "1", "-t", "wav"],
    }
    results = {name: [] for name in ("tindrel", "parecord", "arecord", "tindrel idle")}
    floor, gtk_floor = [], []
    for run in range(1, args.runs + 1):
        print(f"run {run} of {args.runs}, {args.seconds:g} s each", file=sys.stderr)
        for name, argv in recorders.items():
            path = os.path.join(args.work, f"{name}-{run}.wav")
            results[name].append(measure_command(argv, path, args.seconds))
        path = os.path.join(args.work, f"tindrel-{run}.wav")
        results["tindrel"].append(
            measure_tindrel_recording(args.tindrel, args.work, path, args.seconds))
        results["tindrel idle"].append(
            measure_tindrel_idle(args.tindrel, args.work, args.seconds))
        floor.append(measure_floor(args.tick_floor, args.seconds))
        gtk_floor.append(measure_floor(args.gtk_tick_floor, args.seconds))

    base = {k: median(results["parecord"], k)
            for k in ("cpu_per_min", "peak_kib", "bytes_per_s")}
    print(f"\nMedians of {args.runs} runs, {args.seconds:g} s each.\n")
    print("| Recorder | CPU s per recorded min | vs parecord | Peak RSS (MiB)"
          " | vs parecord | Bytes/s of wall time | vs parecord |")
    print("|---|---|---|---|---|---|---|")
    for name, runs in results.items():
        cpu, peak, rate = (median(runs, k) for k in ("cpu_per_min", "peak_kib",
                                                     "bytes_per_s"))
        label = {"tindrel": "Tindrel, recording",
                 "tindrel idle": "Tindrel, idle (per minute open)"}.get(name, name)
        print(f"| {label} | {cpu:.3f} | {ratio(cpu, base['cpu_per_min'])}"
              f" | {peak / 1024:.1f} | {ratio(peak, base['peak_kib'])}"
              + (f" | {rate:.0f} | {ratio(rate, base['bytes_per_s'])} |" if rate
                 else " | - | - |"))
    print()
    for label, runs in (("A program that only wakes every 20 ms", floor),
                        ("An empty GTK window with a 20 ms timer", gtk_floor),
                        ("Tindrel idle", results["tindrel idle"])):
        cpu = median(runs, "cpu_per_min")
        print(f"{label}: {cpu:.3f} CPU s per minute ({cpu / 60 * 100:.2f} % of one core)")
    everything = results["tindrel"] + results["tindrel idle"]
    print(f"\nTindrel start to window shown: {median(everything, 'shown_s') * 1000:.0f} ms,"
          f" to the scope painted: {median(everything, 'painted_s') * 1000:.0f} ms"
          f" (medians of {len(everything)} starts; the second is found by taking"
          " screenshots, each of which takes tens of milliseconds)")
    print("Tindrel resident memory:"
          f" idle {median(results['tindrel idle'], 'rss_kib') / 1024:.1f} MiB,"
          f" after the Save As dialog {median(results['tindrel'], 'chosen_rss_kib') / 1024:.1f} MiB,"
          f" recording {median(results['tindrel'], 'rss_kib') / 1024:.1f} MiB")


if __name__ == "__main__":
    main()
