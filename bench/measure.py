"""Records the same tone for the same time with Tindrel and parecord, each
alone, and prints what each costs. Run through bench/run, which provides the
display and the private sound server; weston and PipeWire for their rows
are started here, through the harness.

CPU is the sum of /proc/PID/task/*/schedstat (nanoseconds on the CPU, and
the number of times a task was put on it, read as its wakes), taken over a
segment of fixed length while the one recorder runs. Each round measures a
segment with neither recorder, then Tindrel, then parecord (then any other
build given with --also), one after the other, so that the rounds
alternate. A server's share for a recorder is what the server used in the
recorder's segment less what it used in the round's segment with neither.
Idle is Tindrel's window open after Stop, once the path box's cursor has
stopped blinking (GTK stops it 10 s after the last key), beside an empty
GTK window with a 20 ms timer (bench/gtk_tick_floor) measured the same way.
Every figure is the median of the rounds, with their minimum and maximum.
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
from tindrel_harness.processes import applied  # noqa: E402
import tindrel_ui as ui  # noqa: E402

# GTK stops a text cursor's blinking 10 s after the last key; the idle
# segment starts later than that.
SETTLE_S = 12


def task_counters(pid):
    """{tid: (ns on the CPU, times put on it)} for every thread of `pid`."""
    counters = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return counters
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                ran, _, slices = f.read().split()
        except (FileNotFoundError, ProcessLookupError):
            continue  # the thread ended meanwhile
        counters[(pid, tid)] = (int(ran), int(slices))
    return counters


class Snapshot:
    """Every role's threads' counters at one moment."""

    def __init__(self, roles):
        self.at = time.monotonic()
        self.tasks = {role: {} for role in roles}
        for role, pids in roles.items():
            for pid in pids:
                self.tasks[role].update(task_counters(pid))


def spent(before, after):
    """{role: (ms CPU per s, wakes per s)} between two snapshots. A thread
    that started in between counts from its start; one that ended is lost
    (none of the measured programs ends threads while they run)."""
    wall = after.at - before.at
    out = {}
    for role, tasks in after.tasks.items():
        ran = slices = 0
        for tid, (r, s) in tasks.items():
            r0, s0 = before.tasks[role].get(tid, (0, 0))
            ran += r - r0
            slices += s - s0
        out[role] = (ran / 1e6 / wall, slices / wall)
    return out


def peak_mib(pid):
    """The process's peak resident memory so far (VmHWM)."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    raise ui.Failure(f"/proc/{pid}/status has no VmHWM")


def measure_segment(roles, seconds):
    before = Snapshot(roles)
    time.sleep(seconds)
    result = spent(before, Snapshot(roles))
    if "recorder" in roles:
        result["peak_mib"] = peak_mib(roles["recorder"][0])
    return result


def pids_in(folder, *names):
    return [int(open(os.path.join(folder, n + ".pid")).read()) for n in names]


def audio_bytes(path):
    with wave.open(path, "rb") as w:
        return w.getnframes() * w.getsampwidth() * w.getnchannels()


def remove_stale(path):
    """A file left by a failed attempt would pass for the new one's."""
    if os.path.exists(path):
        os.unlink(path)


def wait_exit(process, timeout):
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        raise ui.Failure(f"{process.args[0]} did not exit within {timeout} s")


def checked_rate(path, wall):
    rate = audio_bytes(path) / wall
    if not 0.9 * 22050 < rate < 1.1 * 22050:
        raise ui.Failure(f"{path} holds {rate:.0f} bytes per second of wall time, not 22050")
    return rate


def measure_command(argv, path, seconds, servers, env=None):
    """A command-line recorder: started, given a second to settle, measured
    for `seconds`, stopped with SIGINT."""
    remove_stale(path)
    process = subprocess.Popen(argv + [path], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    started = time.monotonic()
    try:
        time.sleep(1.0)
        result = measure_segment(dict(servers, recorder=[process.pid]), seconds)
    finally:
        process.send_signal(signal.SIGINT)
        stopped = time.monotonic()
        wait_exit(process, 10)
    if not os.path.exists(path):
        raise ui.Failure(f"{argv[0]} wrote no file: {process.stderr.read().decode()}")
    result["bytes_per_s"] = checked_rate(path, stopped - started)
    return result


def measure_tindrel(binary, work, name, path, seconds, servers, env=None, idle=True):
    """Records for `seconds` after a second's settling, stops, and measures
    the window idle once settled; returns the recording's and the idle's
    figures."""
    remove_stale(path)
    app = ui.Tindrel(binary, os.path.join(work, name), env)
    app.start()
    try:
        app.choose_file(path)
        app.click(ui.RECORD)
        started = time.monotonic()
        ui.wait_for(lambda: os.path.exists(path), 5, "Record to create the file")
        time.sleep(1.0)
        roles = dict(servers, recorder=[app.process.pid])
        recording = measure_segment(roles, seconds)
        app.click(ui.STOP)
        stopped = time.monotonic()
        ui.wait_for(lambda: os.path.getsize(path) > 44 and audio_bytes(path) > 0,
                    5, "Stop to finalize the file")
        recording["bytes_per_s"] = checked_rate(path, stopped - started)
        result = {"recording": recording}
        if idle:
            time.sleep(SETTLE_S)
            result["idle"] = measure_segment(roles, seconds)
        app.menu("f", "x")
        wait_exit(app.process, 15)
    finally:
        app.kill()
    return result


# >>driving by the picture: on Wayland the window is no X11 window; it is
# found from the scope. Offsets from the scope's top-left corner.
CHOOSE_FROM_SCOPE = (89, -28)
RECORD_FROM_SCOPE = (-120, 8)
STOP_FROM_SCOPE = (-180, 8)
# Where the pointer rests between clicks: on the status label, away from the
# buttons and the scope. Resting outside the window does not help on
# Wayland: weston follows the pointer only inside its own X window, so its
# pointer (and GTK's hover) would stay on the button just clicked.
REST_FROM_SCOPE = (-35, 8)


def find_scope():
    return ui.find_scope(ui.grab_screen())


def click_at(scope, offset):
    def at(offset):
        return str(scope[0] + offset[0]), str(scope[1] + offset[1])
    ui.run("xdotool", "mousemove", *at(offset), "click", "1")
    ui.run("xdotool", "mousemove", *at(REST_FROM_SCOPE))


def measure_tindrel_on_wayland(binary, work, path, seconds, servers, env):
    """Records with Tindrel on weston, driven by clicks found from the
    picture, then measures it idle once settled."""
    remove_stale(path)
    folder = os.path.join(work, "tindrel-wayland")
    os.makedirs(folder, exist_ok=True)
    log = open(os.path.join(folder, "tindrel.stderr"), "wb")
    process = subprocess.Popen([binary], env=env, stdin=subprocess.DEVNULL,
                               stdout=log, stderr=log)
    try:
        ui.wait_for(find_scope, 20, "the scope on the screen")
        time.sleep(1.0)
        scope = find_scope()
        for attempt in range(3):
            # A first click may only give the window the focus; the dialog
            # covers the main window, as no window can be asked for.
            click_at(scope, CHOOSE_FROM_SCOPE)
            try:
                ui.wait_for(lambda: find_scope() is None, 4, "the Save As dialog")
                break
            except ui.Failure:
                if attempt == 2:
                    raise
        time.sleep(0.5)
        ui.key("ctrl+a")
        ui.type_text(path)
        # The first Return may only close the name field's completion popup,
        # and the dialog need not hide the scope: Record is pressed until it
        # makes the file.
        ui.key("Return")
        for attempt in range(6):
            time.sleep(1.0)
            scope = find_scope()
            if not scope:
                ui.key("Return")
                continue
            click_at(scope, RECORD_FROM_SCOPE)
            try:
                ui.wait_for(lambda: os.path.exists(path), 3, "Record to create the file")
                break
            except ui.Failure:
                ui.key("Return")
        else:
            raise ui.Failure("Record made no file")
        started = time.monotonic()
        time.sleep(1.0)
        roles = dict(servers, recorder=[process.pid])
        recording = measure_segment(roles, seconds)
        click_at(scope, STOP_FROM_SCOPE)
        stopped = time.monotonic()
        ui.wait_for(lambda: os.path.getsize(path) > 44 and audio_bytes(path) > 0,
                    5, "Stop to finalize the file")
        recording["bytes_per_s"] = checked_rate(path, stopped - started)
        time.sleep(SETTLE_S)
        idle = measure_segment(roles, seconds)
    except ui.Failure:
        # What the screen showed when the picture-driven steps went wrong.
        ui.save_screen(os.path.join(folder, "failure.png"))
        raise
    finally:
        process.kill()
        process.wait()
    return {"recording": recording, "idle": idle}


def measure_floor(binary, seconds, servers):
    """A floor program, measured from outside as the recorders are."""
    process = subprocess.Popen([binary], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
    try:
        time.sleep(SETTLE_S)
        if process.poll() is not None:
            raise ui.Failure(f"{binary} ended: {process.stderr.read().decode()}")
        return measure_segment(dict(servers, recorder=[process.pid]), seconds)
    finally:
        process.kill()
        process.wait()


def measure_latency(binary, env):
    out = subprocess.run([binary, "5"], env=env, check=True, capture_output=True,
                         text=True, timeout=120).stdout.split()
    return {out[i]: float(out[i + 1]) for i in range(0, len(out), 2)}


class Rows:
    """Each row's results over the rounds. A measurement that fails is tried
    once more; when that fails too, the row is reported failed for that
    round and the benchmark goes on with the others."""

    def __init__(self):
        self.results = {}
        self.failures = {}

    def measure(self, name, what, *args, **kwargs):
        for attempt in (1, 2):
            try:
                result = what(*args, **kwargs)
                break
            except (ui.Failure, harness.Failure, subprocess.SubprocessError, OSError) as failure:
                print(f"{name}: attempt {attempt} failed: {failure}", file=sys.stderr)
                if attempt == 2:
                    self.fail((name,), failure)
                    return None
        self.results.setdefault(name, []).append(result)
        return result

    def fail(self, names, failure):
        print(f"{', '.join(names)}: failed: {failure}", file=sys.stderr)
        for name in names:
            self.failures.setdefault(name, []).append(str(failure))


def spread(values):
    """'median [min-max]' of a list of numbers."""
    if not values:
        return "-"
    return f"{statistics.median(values):.2f} [{min(values):.2f}-{max(values):.2f}]"


def ratio_spread(values, bases):
    """The median ratio of paired values, with the ratios' range."""
    ratios = [v / b for v, b in zip(values, bases) if b]
    return spread(ratios) if ratios else "-"


class Stack:
    """One setting's segments in one round: the servers' figures with
    neither recorder, and each recorder's."""

    def __init__(self, servers):
        self.servers = servers  # {role: label}
        self.neither = None
        self.segments = {}

    def share(self, name, role):
        """The server's ms/s in the segment, less the neither segment's."""
        return self.segments[name][role][0] - self.neither[role][0]

    def whole(self, name):
        return self.segments[name]["recorder"][0] + sum(self.share(name, r) for r in self.servers)


def report(title, stacks, names, labels, base, servers):
    """One table: a column per recorder, a row per figure, over the rounds
    in which both the recorder and the base were measured."""
    print(f"\n{title}\n")
    shown = [n for n in names if any(n in s.segments for s in stacks)]
    print("| ms of CPU per second, median [min-max] | " + " | ".join(labels[n] for n in shown)
          + " |")
    print("|---|" + "---|" * len(shown))

    def row(label, figure):
        cells = []
        for name in shown:
            values = [figure(s, name) for s in stacks if name in s.segments and s.neither]
            cells.append(spread(values))
        print(f"| {label} | " + " | ".join(cells) + " |")

    row("the recorder itself", lambda s, n: s.segments[n]["recorder"][0])
    row("its wakes per second", lambda s, n: s.segments[n]["recorder"][1])
    for role, label in servers.items():
        row(f"its share of {label}", lambda s, n, r=role: s.share(n, r))
        row(f"its share of {label}'s wakes per second",
            lambda s, n, r=role: s.segments[n][r][1] - s.neither[r][1])
    row("whole stack", lambda s, n: s.whole(n))
    row("the recorder's peak resident memory (MiB)", lambda s, n: s.segments[n]["peak_mib"])
    if base:
        paired = [s for s in stacks if base in s.segments and s.neither]
        for figure, label in ((lambda s, n: s.segments[n]["recorder"][0], "recorder"),
                              (lambda s, n: s.whole(n), "whole stack")):
            cells = []
            for name in shown:
                both = [s for s in paired if name in s.segments]
                cells.append(ratio_spread([figure(s, name) for s in both],
                                          [figure(s, base) for s in both]))
            print(f"| {label} vs {labels[base]} | " + " | ".join(cells) + " |")
    print("\nWith neither recording: " + ", ".join(
        f"{label} {spread([s.neither[r][0] for s in stacks if s.neither])} ms/s"
        for r, label in servers.items()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=20,
                        help="length of each measured segment (default 20)")
    parser.add_argument("--runs", type=int, default=3,
                        help="rounds to take the median of (default 3)")
    parser.add_argument("--also", action="append", default=[], metavar="NAME=BINARY",
                        help="another build of Tindrel, measured on X11 and PulseAudio and on"
                             " weston in the same rounds (may be given more than once)")
    parser.add_argument("--only", choices=("pulse", "wayland", "pipewire"), action="append",
                        help="measure only these settings (default: all)")
    parser.add_argument("--cpus", help="CPU list to pin the servers and recorders to")
    parser.add_argument("--weston-renderer", choices=harness.Weston.RENDERERS, default="pixman",
                        help="weston's renderer for the Wayland row (default pixman, as the tests"
                             " use); gl gives each buffer back once copied")
    parser.add_argument("tick_floor", help="the bare 20 ms wake-up loop")
    parser.add_argument("gtk_tick_floor", help="the empty GTK window with a 20 ms timer")
    parser.add_argument("start_latency", help="the start and resume delay meter")
    parser.add_argument("tindrel", help="the program to measure")
    parser.add_argument("work", help="folder for the recordings")
    args = parser.parse_args()
    ui.require_tools("parecord", "xdotool", "xwininfo", "import")
    settings = args.only or ("pulse", "wayland", "pipewire")
    also = dict(a.split("=", 1) for a in args.also)

    parecord = ["parecord", "--format=u8", "--rate=22050", "--channels=1", "--file-format=wav"]
    rows = Rows()
    session = os.path.join(args.work, "session")
    xvfb = pids_in(os.path.join(session, "display"), "xvfb")
    pulse_server = pids_in(os.path.join(session, "sound"), "server")
    if args.cpus:
        cpus = {int(c) for part in args.cpus.split(",")
                for c in (range(int(part.split("-")[0]), int(part.split("-")[-1]) + 1))}
        os.sched_setaffinity(0, cpus)  # what is started from here inherits it
        for pid in xvfb + pulse_server:
            for tid in os.listdir(f"/proc/{pid}/task"):
                os.sched_setaffinity(int(tid), cpus)
    weston_dir = os.path.join(args.work, "weston")
    pipewire_dir = os.path.join(args.work, "pipewire")
    desktop_dir = os.path.join(args.work, "pipewire-desktop-clock")
    pulse_stacks, wayland_stacks, pipewire_stacks = [], [], []
    floors = {"floor": [], "gtk floor": []}
    for run in range(1, args.runs + 1):
        print(f"round {run} of {args.runs}, {args.seconds:g} s each", file=sys.stderr)
        # The builds take turns; which goes first alternates from round to
        # round, on X11 and on weston alike.
        builds = [("tindrel", args.tindrel), *also.items()]
        if run % 2 == 0:
            builds.reverse()
        if "pulse" in settings:
            servers = {"pulse": pulse_server, "xvfb": xvfb}
            stack = Stack(servers)
            stack.neither = measure_segment(servers, args.seconds)
            # parecord takes its one turn after the first build, whether
            # that turn's measurement succeeds or not.
            for turn, (name, binary) in enumerate(builds):
                path = os.path.join(args.work, f"{name}-{run}.wav")
                result = rows.measure(name, measure_tindrel, binary, args.work, name, path,
                                      args.seconds, servers)
                if result:
                    stack.segments[name] = result["recording"]
                    stack.segments[name + " idle"] = result["idle"]
                if turn == 0:
                    path = os.path.join(args.work, f"parecord-{run}.wav")
                    result = rows.measure("parecord", measure_command, parecord, path,
                                          args.seconds, servers)
                    if result:
                        stack.segments["parecord"] = result
            for name, binary in (("floor", args.tick_floor), ("gtk floor", args.gtk_tick_floor)):
                result = rows.measure(name, measure_floor, binary, args.seconds, servers)
                if result:
                    stack.segments[name] = result
                    floors[name].append(result["recorder"][0])
            pulse_stacks.append(stack)
            rows.measure("latency pulseaudio", measure_latency, args.start_latency, os.environ)

        # On Wayland: weston nested in the same X display, beside the same
        # build on X11 in the same round.
        if "wayland" in settings:
            try:
                with harness.Weston(weston_dir, dict(os.environ), renderer=args.weston_renderer) as weston:
                    env = dict(os.environ, **weston.env)
                    servers = {"pulse": pulse_server, "xvfb": xvfb,
                               "weston": pids_in(weston_dir, "weston")}
                    stack = Stack(servers)
                    stack.neither = measure_segment(servers, args.seconds)
                    for name, binary in builds:
                        path = os.path.join(args.work, f"{name}-wayland-{run}.wav")
                        result = rows.measure(name + " wayland", measure_tindrel_on_wayland,
                                              binary, args.work, path, args.seconds, servers, env)
                        if result:
                            stack.segments[name + " wayland"] = result["recording"]
                            stack.segments[name + " wayland idle"] = result["idle"]
                    path = os.path.join(args.work, f"tindrel-x11-{run}.wav")
                    result = rows.measure("tindrel x11", measure_tindrel, args.tindrel, args.work,
                                          "tindrel-x11", path, args.seconds, servers, idle=False)
                    if result:
                        stack.segments["tindrel x11"] = result["recording"]
                    wayland_stacks.append(stack)
            except harness.Failure as failure:
                rows.fail(("tindrel wayland",), failure)

        # On PipeWire's pulse server. The start-delay meter stops and starts
        # its stream again and again, which only a tone from a player
        # survives; the player is no server and is not counted.
        if "pipewire" in settings:
            try:
                with harness.PipeWire(pipewire_dir, dict(os.environ), player_tone=True) as sound:
                    servers = {"pipewire": pids_in(pipewire_dir, "pipewire"),
                               "wireplumber": pids_in(pipewire_dir, "wireplumber"),
                               "pipewire-pulse": pids_in(pipewire_dir, "server"), "xvfb": xvfb}
                    if args.cpus:
                        for pid in sum(servers.values(), []):
                            for tid in os.listdir(f"/proc/{pid}/task"):
                                os.sched_setaffinity(int(tid), cpus)
                    env = applied(os.environ, sound.env)
                    stack = Stack(servers)
                    stack.neither = measure_segment(servers, args.seconds)
                    order = [("tindrel pipewire", measure_tindrel, args.tindrel, args.work,
                              "tindrel-pipewire"), ("parecord pipewire", measure_command, parecord)]
                    if run % 2 == 0:
                        order.reverse()
                    for name, what, *first in order:
                        path = os.path.join(args.work, f"{name.replace(' ', '-')}-{run}.wav")
                        kwargs = {"idle": False} if what is measure_tindrel else {}
                        result = rows.measure(name, what, *first, path, args.seconds, servers,
                                              env=env, **kwargs)
                        if result:
                            stack.segments[name] = result.get("recording", result)
                    pipewire_stacks.append(stack)
                    rows.measure("latency pipewire", measure_latency, args.start_latency, env)
            except harness.Failure as failure:
                rows.fail(("tindrel pipewire", "parecord pipewire"), failure)
            # And on a desktop's clock, which follows the latency its clients
            # ask for, with the graph's own tone: a player would hold the
            # quantum at its own latency.
            try:
                with harness.PipeWire(desktop_dir, dict(os.environ), desktop_clock=True) as sound:
                    rows.measure("latency pipewire desktop clock", measure_latency,
                                 args.start_latency, applied(os.environ, sound.env))
            except harness.Failure as failure:
                rows.fail(("latency pipewire desktop clock",), failure)

    print(f"\n{args.runs} rounds, segments of {args.seconds:g} s; CPU from schedstat,"
          " wakes are the times a thread was put on a CPU; a share is the server's figure"
          " less its figure with neither recording in the same round.")
    labels = {"tindrel": "Tindrel", "parecord": "parecord", "tindrel idle": "Tindrel idle",
              "floor": "bare 20 ms wake", "gtk floor": "empty GTK window, 20 ms timer",
              "tindrel wayland": "Tindrel on weston", "tindrel wayland idle": "idle on weston",
              "tindrel x11": "Tindrel on X11", "tindrel pipewire": "Tindrel",
              "parecord pipewire": "parecord"}
    for name in also:
        labels[name], labels[name + " idle"] = name, name + " idle"
        labels[name + " wayland"] = name + " on weston"
        labels[name + " wayland idle"] = name + " idle on weston"
    if pulse_stacks:
        names = ["tindrel", *also, "parecord"]
        report("X11 and PulseAudio, recording:", pulse_stacks, names, labels, "parecord",
               {"pulse": "PulseAudio", "xvfb": "Xvfb"})
        names = ["tindrel idle", *(n + " idle" for n in also), "gtk floor", "floor"]
        report("X11 and PulseAudio, idle (settled):", pulse_stacks, names, labels, "gtk floor",
               {"pulse": "PulseAudio", "xvfb": "Xvfb"})
    if wayland_stacks:
        report(f"Wayland (weston in Xvfb, its {args.weston_renderer} renderer) against X11, PulseAudio:",
               wayland_stacks,
               ["tindrel wayland", *(n + " wayland" for n in also), "tindrel x11",
                "tindrel wayland idle", *(n + " wayland idle" for n in also)], labels, "tindrel x11",
               {"pulse": "PulseAudio", "xvfb": "Xvfb", "weston": "weston"})
    if pipewire_stacks:
        report("X11 and PipeWire (pipewire-pulse), recording:", pipewire_stacks,
               ["tindrel pipewire", "parecord pipewire"], labels, "parecord pipewire",
               {"pipewire": "pipewire", "wireplumber": "WirePlumber",
                "pipewire-pulse": "pipewire-pulse", "xvfb": "Xvfb"})
    latency = [(server, rows.results.get("latency " + server, []))
               for server in ("pulseaudio", "pipewire", "pipewire desktop clock")]
    if any(runs for _, runs in latency):
        print("\n| Sound server | Record to first byte (ms) | Missing per Record (ms)"
              " | Resume to first byte (ms) | Missing per Resume (ms)"
              " | Silence a Record begins with (samples) | Silence a Resume begins with (samples)"
              " | Longest Record to first byte (ms) | Longest Resume to first byte (ms) |")
        print("|---|---|---|---|---|---|---|---|---|")
        for server, runs in latency:
            if runs:
                print(f"| {server} | " + " | ".join(
                    spread([r[k] for r in runs])
                    for k in ("record_first_byte_ms", "record_missing_ms",
                              "resume_first_byte_ms", "resume_missing_ms",
                              "record_silence_samples", "resume_silence_samples",
                              "record_first_byte_longest_ms", "resume_first_byte_longest_ms"))
                    + " |")
    if rows.failures:
        print("\nFailed (each tried twice; the figures are of the rounds that worked):")
        for name, failures in rows.failures.items():
            print(f"- {name}: {len(failures)} of {args.runs} rounds: {failures[-1]}")
        sys.exit(1)


if __name__ == "__main__":
    main()
