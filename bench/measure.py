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


def measure_command(argv, path, seconds, servers):
    """Runs a command-line recorder for `seconds` and stops it with SIGINT."""
    before = servers.snapshot()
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
    """The top-left corner of the black scope on the screen, or None: the
    first run of exactly its width of black pixels, with light on both
    sides (the desktop behind may be black too)."""
    screen = ui.grab_screen()
    row = screen.width * 3
    width = 100 * scale
    black = b"\x00" * (3 * width)
    for y in range(screen.height):
        start = y * row
        at = screen.data.find(black, start + 3, start + row - 3)
        while at >= 0:
            x = (at - start) // 3
            if ((at - start) % 3 == 0 and x + width < screen.width
                    and not ui.is_dark(screen.pixel(x - 1, y))
                    and not ui.is_dark(screen.pixel(x + width, y))):
                return x, y
            at = screen.data.find(black, at + 3, start + row - 3)
    return None


def click_at(scope, offset, scale):
    ui.run("xdotool", "mousemove", str(scope[0] + offset[0] * scale),
           str(scope[1] + offset[1] * scale), "click", "1")
    ui.run("xdotool", "mousemove", "0", "0")  # no tooltip over the scope


def measure_tindrel_by_picture(binary, work, path, seconds, servers, env, scale=1):
    """Records with Tindrel driven by clicks found from the picture."""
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


def start_helper(script, function, folder, env):
    """Starts a server through one of bench/lib's helpers; returns the
    variables it exports."""
    lib = os.path.join(os.path.dirname(__file__), "lib", script)
    out = subprocess.run(
        ["bash", "-c", f'. "$1" && {function}_start "$2" >&2 && env -0', "helper", lib, folder],
        env=env, check=True, capture_output=True, timeout=60).stdout
    return dict(item.split("=", 1) for item in out.decode().split("\0") if "=" in item)


def stop_helper(script, function, folder):
    lib = os.path.join(os.path.dirname(__file__), "lib", script)
    subprocess.run(["bash", "-c", f'. "$1" && {function}_stop "$2"', "helper", lib, folder],
                   check=False, timeout=60)


def measure_latency(binary, env):
    out = subprocess.run([binary, "5"], env=env, check=True, capture_output=True,
                         text=True, timeout=120).stdout.split()
    return {out[i]: float(out[i + 1]) for i in range(0, len(out), 2)}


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
    parser.add_argument("start_latency", help="the start and resume delay meter")
    parser.add_argument("--only", default="",
                        help="comma-separated groups to measure (commands, x11, floors, scale,"
                        " wayland, pipewire); all by default")
    parser.add_argument("tindrel", help="the program to measure")
    parser.add_argument("work", help="folder for the recordings")
    args = parser.parse_args()
    groups = {"commands", "x11", "floors", "scale", "wayland", "pipewire"}
    wanted = set(filter(None, args.only.split(","))) or groups
    if wanted - groups:
        parser.error(f"unknown groups: {', '.join(sorted(wanted - groups))}")
    ui.require_tools("parecord", "arecord", "xdotool", "xwininfo", "import")

    recorders = {
        "parecord": ["parecord", "--format=u8", "--rate=22050", "--channels=1",
                     "--file-format=wav"],
        "arecord": ["arecord", "-q", "-D", "pulse", "-f", "U8", "-r", "22050",
                    "-c", "1", "-t", "wav"],
    }
    names = ("tindrel", "parecord", "arecord", "tindrel idle", "tindrel wayland",
             "tindrel wayland idle", "tindrel pipewire", "parecord pipewire",
             "tindrel scale 2", "tindrel scale 2 idle")
    results = {name: [] for name in names}
    floor, gtk_floor = [], []
    latency = {"pulseaudio": [], "pipewire": []}
    session = os.path.join(args.work, "session")
    xvfb = pids_in(os.path.join(session, "display"), "xvfb")
    pulse = Servers(pids_in(os.path.join(session, "sound"), "server"), xvfb)
    weston_dir = os.path.join(args.work, "weston")
    pipewire_dir = os.path.join(args.work, "pipewire")
    for run in range(1, args.runs + 1):
        print(f"run {run} of {args.runs}, {args.seconds:g} s each", file=sys.stderr)
        if "commands" in wanted:
            for name, argv in recorders.items():
                path = os.path.join(args.work, f"{name}-{run}.wav")
                results[name].append(measure_command(argv, path, args.seconds, pulse))
        if "x11" in wanted:
            path = os.path.join(args.work, f"tindrel-{run}.wav")
            results["tindrel"].append(
                measure_tindrel_recording(args.tindrel, args.work, path, args.seconds, pulse))
            results["tindrel idle"].append(
                measure_tindrel_idle(args.tindrel, args.work, args.seconds, pulse))
        if "floors" in wanted:
            floor.append(measure_floor(args.tick_floor, args.seconds))
            gtk_floor.append(measure_floor(args.gtk_tick_floor, args.seconds))
            latency["pulseaudio"].append(measure_latency(args.start_latency, os.environ))

        if "scale" in wanted:
            # The same window at twice the size.
            env = dict(os.environ, GDK_SCALE="2")
            path = os.path.join(args.work, f"tindrel-scale-{run}.wav")
            r = measure_tindrel_by_picture(args.tindrel, args.work, path, args.seconds, pulse, env, 2)
            results["tindrel scale 2 idle"].append(r.pop("idle"))
            results["tindrel scale 2"].append(r)

        if "wayland" in wanted:
            # On Wayland: weston nested in the same X display.
            wayland = start_helper("weston.sh", "tindrel_weston", weston_dir, os.environ)
            try:
                weston = pids_in(weston_dir, "weston")
                env = dict(os.environ, GDK_BACKEND="wayland",
                           WAYLAND_DISPLAY=wayland["WAYLAND_DISPLAY"],
                           XDG_RUNTIME_DIR=wayland["XDG_RUNTIME_DIR"])
                path = os.path.join(args.work, f"tindrel-wayland-{run}.wav")
                r = measure_tindrel_by_picture(args.tindrel, args.work, path, args.seconds,
                                               Servers(pulse.pids["sound"], xvfb + weston), env)
                results["tindrel wayland idle"].append(r.pop("idle"))
                results["tindrel wayland"].append(r)
            finally:
                stop_helper("weston.sh", "tindrel_weston", weston_dir)

        if "pipewire" in wanted:
            # On PipeWire's pulse server.
            sound = start_helper("pipewire.sh", "tindrel_pipewire", pipewire_dir, os.environ)
            try:
                pw = Servers(pids_in(pipewire_dir, "pipewire", "wireplumber", "pulse"), xvfb)
                env = dict(os.environ, PULSE_SERVER=sound["PULSE_SERVER"])
                env.pop("PULSE_RUNTIME_PATH", None)
                path = os.path.join(args.work, f"tindrel-pipewire-{run}.wav")
                results["tindrel pipewire"].append(
                    measure_tindrel_recording(args.tindrel, args.work, path, args.seconds, pw, env))
                path = os.path.join(args.work, f"parecord-pipewire-{run}.wav")
                saved = dict(os.environ)
                os.environ.clear()
                os.environ.update(env)
                try:
                    results["parecord pipewire"].append(
                        measure_command(recorders["parecord"], path, args.seconds, pw))
                finally:
                    os.environ.clear()
                    os.environ.update(saved)
                latency["pipewire"].append(measure_latency(args.start_latency, env))
            finally:
                stop_helper("pipewire.sh", "tindrel_pipewire", pipewire_dir)

    base = {k: median(results["parecord"], k) if results["parecord"] else 0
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
    for name, runs in results.items():
        if not runs:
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
    if any(latency.values()):
        print("\n| Sound server | Record to first byte (ms) | Missing per Record (ms)"
              " | Resume to first byte (ms) | Missing per Resume (ms) |")
        print("|---|---|---|---|---|")
    for server, runs in latency.items():
        if not runs:
            continue
        print(f"| {server} | " + " | ".join(
            f"{median(runs, k):.1f}" for k in ("record_first_byte_ms", "record_missing_ms",
                                               "resume_first_byte_ms", "resume_missing_ms")) + " |")
    print()
    for label, runs in (("A program that only wakes every 20 ms", floor),
                        ("An empty GTK window with a 20 ms timer", gtk_floor),
                        ("Tindrel idle", results["tindrel idle"])):
        if not runs:
            continue
        cpu = median(runs, "cpu_per_min")
        print(f"{label}: {cpu:.3f} CPU s per minute ({cpu / 60 * 100:.2f} % of one core)")
    everything = results["tindrel"] + results["tindrel idle"]
    if not everything:
        return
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
