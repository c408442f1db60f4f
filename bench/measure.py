"""Records the same tone for the same time with Tindrel, parecord and
arecord, and prints what each costs. Run through bench/run, which provides
the display and the private sound server; weston and PipeWire for their
rows are started here, through the harness.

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
import tindrel_harness as harness  # noqa: E402
import tindrel_ui as ui  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15; the split starts at field 3.
    return (int(fields[11]) + int(fields[12])) / TICK


def system_busy_seconds():
    """CPU time the whole machine spent busy, over all cores."""
    with open("/proc/stat") as f:
        fields = [int(v) for v in f.readline().split()[1:]]
    # user nice system idle iowait irq softirq steal
    return (sum(fields[:8]) - fields[3] - fields[4]) / TICK


class Servers:
    """The sound and display servers of a run, whose CPU is read over the
    same time as the recorder's."""

    def __init__(self, sound, display):
        self.pids = {"sound": sound, "display": display}

    def snapshot(self):
        taken = {"system": system_busy_seconds()}
        for role, pids in self.pids.items():
            taken[role] = sum(cpu_seconds(p) for p in pids)
        return taken

    @staticmethod
    def spent(before, after, minutes):
        return {f"{k}_cpu_per_min": (after[k] - before[k]) / minutes for k in before}


def pids_in(folder, *names):
    return [int(open(os.path.join(folder, n + ".pid")).read()) for n in names]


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


def remove_stale(path):
    """A file left by a failed attempt would pass for the new one's."""
    if os.path.exists(path):
        os.unlink(path)


def measure_command(argv, path, seconds, servers, env=None):
    """Runs a command-line recorder for `seconds` and stops it with SIGINT."""
    remove_stale(path)
    before = servers.snapshot()
    started = time.monotonic()
    process = subprocess.Popen(argv + [path], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    time.sleep(seconds)
    # The kernel's maximum for a child counts the forking parent's memory
    # too, so the peak is read from /proc while the recorder runs.
    peak = peak_kib(process.pid)
    process.send_signal(signal.SIGINT)
    stopped = time.monotonic()
    status, usage = wait_rusage(process.pid, 10)
    after = servers.snapshot()
    if not os.path.exists(path):
        raise ui.Failure(f"{argv[0]} wrote no file: {process.stderr.read().decode()}")
    wall = stopped - started
    return {
        "cpu_per_min": (usage.ru_utime + usage.ru_stime) / (wall / 60),
        "peak_kib": peak,
        "bytes_per_s": audio_bytes(path) / wall,
        **Servers.spent(before, after, wall / 60),
    }


def start_tindrel(binary, work, name, env=None):
    app = ui.Tindrel(binary, os.path.join(work, name), env)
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


def measure_tindrel_recording(binary, work, path, seconds, servers, env=None):
    remove_stale(path)
    app, startup = start_tindrel(binary, work, "tindrel-recording", env)
    try:
        app.choose_file(path)
        chosen_rss = resident_kib(app.process.pid)
        app.click(ui.RECORD)
        started = time.monotonic()
        cpu_started = cpu_seconds(app.process.pid)
        before = servers.snapshot()
        ui.wait_for(lambda: os.path.exists(path), 5, "Record to create the file")
        time.sleep(seconds)
        cpu_stopped = cpu_seconds(app.process.pid)
        after = servers.snapshot()
        minutes = (time.monotonic() - started) / 60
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
        **Servers.spent(before, after, minutes),
    }


def measure_tindrel_idle(binary, work, seconds, servers):
    app, startup = start_tindrel(binary, work, "tindrel-idle")
    try:
        cpu_started = cpu_seconds(app.process.pid)
        before = servers.snapshot()
        time.sleep(seconds)
        cpu_stopped = cpu_seconds(app.process.pid)
        after = servers.snapshot()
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
        **Servers.spent(before, after, seconds / 60),
    }


# >>driving by the picture: on Wayland the window is no X11 window, and on a
# scaled display the controls are elsewhere; both are found from the scope.
# Offsets from the scope's top-left corner at scale 1.
CHOOSE_FROM_SCOPE = (89, -28)
RECORD_FROM_SCOPE = (-120, 8)
STOP_FROM_SCOPE = (-180, 8)


def find_scope(scale):
    return ui.find_scope(ui.grab_screen(), scale)


# Where the pointer rests between clicks: on the status label, away from the
# buttons and the scope. Resting outside the window does not help on
# Wayland: weston follows the pointer only inside its own X window, so its
# pointer (and GTK's hover) would stay on the button just clicked.
REST_FROM_SCOPE = (-35, 8)


def click_at(scope, offset, scale):
    def at(offset):
        return str(scope[0] + offset[0] * scale), str(scope[1] + offset[1] * scale)
    ui.run("xdotool", "mousemove", *at(offset), "click", "1")
    ui.run("xdotool", "mousemove", *at(REST_FROM_SCOPE))


def measure_tindrel_by_picture(binary, work, path, seconds, servers, env, scale=1):
    """Records with Tindrel driven by clicks found from the picture."""
    remove_stale(path)
    os.makedirs(os.path.join(work, "tindrel-picture"), exist_ok=True)
    log = open(os.path.join(work, "tindrel-picture", "tindrel.stderr"), "wb")
    process = subprocess.Popen([binary], env=env, stdin=subprocess.DEVNULL,
                               stdout=log, stderr=log)
    try:
        scope = ui.wait_for(lambda: find_scope(scale), 20, "the scope on the screen")
        time.sleep(1.0)
        scope = find_scope(scale)
        # On X11 the dialog is a window of its own; on Wayland, where no
        # window can be asked for, it covers the main window.
        wayland = env.get("GDK_BACKEND") == "wayland"

        def dialog_open():
            if wayland:
                return find_scope(scale) is None
            return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Save As$"],
                                  capture_output=True, timeout=10).returncode == 0

        for attempt in range(3):
            # A first click may only give the window the focus.
            click_at(scope, CHOOSE_FROM_SCOPE, scale)
            try:
                ui.wait_for(dialog_open, 4, "the Save As dialog")
                break
            except ui.Failure:
                if attempt == 2:
                    ui.save_screen(os.path.join(work, "tindrel-picture", "failure.png"))
                    raise
        time.sleep(0.5)
        ui.key("ctrl+a")
        ui.type_text(path)
        # The first Return may only close the name field's completion popup,
        # and on Wayland the dialog need not hide the scope: Record is
        # pressed until it makes the file.
        ui.key("Return")
        for attempt in range(6):
            time.sleep(1.0)
            scope = find_scope(scale)
            if not scope or (not wayland and dialog_open()):
                ui.key("Return")
                continue
            click_at(scope, RECORD_FROM_SCOPE, scale)
            try:
                ui.wait_for(lambda: os.path.exists(path), 3, "Record to create the file")
                break
            except ui.Failure:
                ui.key("Return")
        else:
            ui.save_screen(os.path.join(work, "tindrel-picture", "failure.png"))
            raise ui.Failure("Record made no file")
        started = time.monotonic()
        cpu_started = cpu_seconds(process.pid)
        before = servers.snapshot()
        ui.wait_for(lambda: os.path.exists(path), 5, "Record to create the file")
        time.sleep(seconds)
        cpu_stopped = cpu_seconds(process.pid)
        after = servers.snapshot()
        minutes = (time.monotonic() - started) / 60
        rss = resident_kib(process.pid)
        click_at(scope, STOP_FROM_SCOPE, scale)
        stopped = time.monotonic()
        ui.wait_for(lambda: os.path.getsize(path) > 44 and audio_bytes(path) > 0,
                    5, "Stop to finalize the file")
        peak = peak_kib(process.pid, rss)
        # Idle for as long, with the same window.
        cpu_idle = cpu_seconds(process.pid)
        idle_before = servers.snapshot()
        time.sleep(seconds)
        idle = (cpu_seconds(process.pid) - cpu_idle) / (seconds / 60)
        idle_servers = Servers.spent(idle_before, servers.snapshot(), seconds / 60)
    finally:
        process.kill()
        process.wait()
    wall = stopped - started
    return {
        "cpu_per_min": (cpu_stopped - cpu_started) / (wall / 60),
        "peak_kib": peak,
        "bytes_per_s": audio_bytes(path) / wall,
        **Servers.spent(before, after, minutes),
        "idle": {"cpu_per_min": idle, "peak_kib": peak, "bytes_per_s": 0.0, **idle_servers},
    }


def measure_latency(binary, env):
    out = subprocess.run([binary, "5"], env=env, check=True, capture_output=True,
                         text=True, timeout=120).stdout.split()
    return {out[i]: float(out[i + 1]) for i in range(0, len(out), 2)}


def measure_floor(binary, seconds):
    out = subprocess.run([binary, str(seconds)], check=True, capture_output=True,
                         text=True, timeout=seconds + 30).stdout
    return {"cpu_per_min": float(out)}


def median(runs, key):
    return statistics.median(r[key] for r in runs) if runs else float("nan")


def ratio(value, base):
    return f"{value / base:.2f}" if base else "-"


class Rows:
    """Each row's results over the runs. A measurement that fails is tried
    once more; when that fails too, the row is reported failed for that
    run and the benchmark goes on with the others."""

    def __init__(self, names):
        self.results = {name: [] for name in names}
        self.failures = {}

    def measure(self, name, what, *args, idle=None, **kwargs):
        """Appends what(*args, **kwargs) to row `name`; a result's "idle"
        part goes to row `idle`."""
        for attempt in (1, 2):
            try:
                result = what(*args, **kwargs)
                break
            except (ui.Failure, subprocess.SubprocessError, OSError) as failure:
                print(f"{name}: attempt {attempt} failed: {failure}", file=sys.stderr)
                if attempt == 2:
                    for row in (name, idle):
                        if row:
                            self.failures.setdefault(row, []).append(str(failure))
                    return None
        if idle:
            self.results[idle].append(result.pop("idle"))
        if name in self.results:
            self.results[name].append(result)
        return result

    def fail(self, names, failure):
        print(f"{', '.join(names)}: failed: {failure}", file=sys.stderr)
        for name in names:
            self.failures.setdefault(name, []).append(str(failure))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=30,
                        help="recording time per recorder (default 30)")
    parser.add_argument("--runs", type=int, default=3,
                        help="runs to take the median of (default 3)")
    parser.add_argument("tick_floor", help="the bare 20 ms wake-up loop")
    parser.add_argument("gtk_tick_floor", help="the empty GTK window with a 20 ms timer")
    parser.add_argument("start_latency", help="the start and resume delay meter")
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
    names = ("tindrel", "parecord", "arecord", "tindrel idle", "tindrel wayland",
             "tindrel wayland idle", "tindrel pipewire", "parecord pipewire",
             "tindrel scale 2", "tindrel scale 2 idle", "floor", "gtk floor",
             "latency pulseaudio", "latency pipewire")
    rows = Rows(names)
    results = rows.results
    session = os.path.join(args.work, "session")
    xvfb = pids_in(os.path.join(session, "display"), "xvfb")
    pulse = Servers(pids_in(os.path.join(session, "sound"), "server"), xvfb)
    weston_dir = os.path.join(args.work, "weston")
    pipewire_dir = os.path.join(args.work, "pipewire")
    for run in range(1, args.runs + 1):
        print(f"run {run} of {args.runs}, {args.seconds:g} s each", file=sys.stderr)
        for name, argv in recorders.items():
            path = os.path.join(args.work, f"{name}-{run}.wav")
            rows.measure(name, measure_command, argv, path, args.seconds, pulse)
        path = os.path.join(args.work, f"tindrel-{run}.wav")
        rows.measure("tindrel", measure_tindrel_recording, args.tindrel, args.work, path,
                     args.seconds, pulse)
        rows.measure("tindrel idle", measure_tindrel_idle, args.tindrel, args.work, args.seconds,
                     pulse)
        rows.measure("floor", measure_floor, args.tick_floor, args.seconds)
        rows.measure("gtk floor", measure_floor, args.gtk_tick_floor, args.seconds)
        rows.measure("latency pulseaudio", measure_latency, args.start_latency, os.environ)

        # The same window at twice the size.
        env = dict(os.environ, GDK_SCALE="2")
        path = os.path.join(args.work, f"tindrel-scale-{run}.wav")
        rows.measure("tindrel scale 2", measure_tindrel_by_picture, args.tindrel, args.work, path,
                     args.seconds, pulse, env, 2, idle="tindrel scale 2 idle")

        # On Wayland: weston nested in the same X display.
        try:
            with harness.Weston(weston_dir, dict(os.environ)) as weston:
                env = dict(os.environ, **weston.env)
                path = os.path.join(args.work, f"tindrel-wayland-{run}.wav")
                servers = Servers(pulse.pids["sound"], xvfb + pids_in(weston_dir, "weston"))
                rows.measure("tindrel wayland", measure_tindrel_by_picture, args.tindrel,
                             args.work, path, args.seconds, servers, env,
                             idle="tindrel wayland idle")
        except harness.Failure as failure:
            rows.fail(("tindrel wayland", "tindrel wayland idle"), failure)

        # On PipeWire's pulse server.
        # A tone from a player, through a sink's monitor: like a device, it
        # holds nothing from before a Start, where the in-graph generator
        # hands over the quantum it made before (the start-delay meter would
        # count more audio than wall time).
        try:
            with harness.PipeWire(pipewire_dir, dict(os.environ), player_tone=True) as sound:
                pw = Servers(pids_in(pipewire_dir, "pipewire", "wireplumber", "server", "tone"),
                             xvfb)
                env = dict(os.environ, **sound.env)
                path = os.path.join(args.work, f"tindrel-pipewire-{run}.wav")
                rows.measure("tindrel pipewire", measure_tindrel_recording, args.tindrel,
                             args.work, path, args.seconds, pw, env)
                path = os.path.join(args.work, f"parecord-pipewire-{run}.wav")
                rows.measure("parecord pipewire", measure_command, recorders["parecord"], path,
                             args.seconds, pw, env=env)
                rows.measure("latency pipewire", measure_latency, args.start_latency, env)
        except harness.Failure as failure:
            rows.fail(("tindrel pipewire", "parecord pipewire", "latency pipewire"), failure)

    base = {k: median(results["parecord"], k)
            for k in ("cpu_per_min", "peak_kib", "bytes_per_s")}
    print(f"\nMedians of {args.runs} runs, {args.seconds:g} s each.\n")
    print("| Recorder | CPU s per recorded min | vs parecord | Peak RSS (MiB)"
          " | vs parecord | Bytes/s of wall time | vs parecord"
          " | Sound server CPU s/min | Display server CPU s/min | Whole system CPU s/min |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    labels = {"tindrel": "Tindrel, recording (X11, PulseAudio)",
              "tindrel idle": "Tindrel, idle (per minute open)",
              "parecord": "parecord (PulseAudio)",
              "arecord": "arecord (PulseAudio)",
              "tindrel wayland": "Tindrel, recording on Wayland (weston)",
              "tindrel wayland idle": "Tindrel, idle on Wayland",
              "tindrel pipewire": "Tindrel, recording on PipeWire (X11)",
              "parecord pipewire": "parecord on PipeWire",
              "tindrel scale 2": "Tindrel, recording at GDK_SCALE=2 (X11)",
              "tindrel scale 2 idle": "Tindrel, idle at GDK_SCALE=2"}
    recorder_rows = [name for name in labels if name in results]
    for name in recorder_rows:
        runs = results[name]
        if not runs:
            print(f"| {labels[name]} | failed: {rows.failures[name][-1]} |")
            continue
        cpu, peak, rate = (median(runs, k) for k in ("cpu_per_min", "peak_kib",
                                                     "bytes_per_s"))
        servers = " | ".join(f"{median(runs, k + '_cpu_per_min'):.3f}"
                             for k in ("sound", "display", "system"))
        print(f"| {labels[name]} | {cpu:.3f} | {ratio(cpu, base['cpu_per_min'])}"
              f" | {peak / 1024:.1f} | {ratio(peak, base['peak_kib'])}"
              + (f" | {rate:.0f} | {ratio(rate, base['bytes_per_s'])}" if rate
                 else " | - | -") + f" | {servers} |")
    print("\nThe whole-system column is every process on the machine, this run's and any"
          " other's.")
    print("\n| Sound server | Record to first byte (ms) | Missing per Record (ms)"
          " | Resume to first byte (ms) | Missing per Resume (ms)"
          " | Silence a Record begins with (samples) | Silence a Resume begins with (samples) |")
    print("|---|---|---|---|---|---|---|")
    for server in ("pulseaudio", "pipewire"):
        runs = results["latency " + server]
        if not runs:
            print(f"| {server} | failed: {rows.failures['latency ' + server][-1]} |")
            continue
        print(f"| {server} | " + " | ".join(
            f"{median(runs, k):.1f}" for k in ("record_first_byte_ms", "record_missing_ms",
                                               "resume_first_byte_ms", "resume_missing_ms"))
            + " | " + " | ".join(f"{median(runs, k):.0f}" for k in ("record_silence_samples",
                                                                   "resume_silence_samples"))
            + " |")
    print()
    for label, runs in (("A program that only wakes every 20 ms", results["floor"]),
                        ("An empty GTK window with a 20 ms timer", results["gtk floor"]),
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
    if rows.failures:
        print("\nFailed (each tried twice; the medians are of the runs that worked):")
        for name, failures in rows.failures.items():
            print(f"- {name}: {len(failures)} of {args.runs} runs: {failures[-1]}")
        sys.exit(1)


if __name__ == "__main__":
    main()
