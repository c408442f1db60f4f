"""Tindrel on PipeWire through each of its two capture paths: its native
PipeWire stream, and libpulse through PipeWire's pulse server, beside
parecord through the pulse server, and on request the native path of
another build (--native-also). Run inside a harness session on the
x11-pipewire stack, or x11-pipewire-desktop-clock for a graph that follows
its clients' latencies as a desktop's does (bench/pipewire-paths starts
it).

Each round measures, one after the other: a segment with no recorder, the
pulse path, the native path (and the other build's) and parecord, each
alone for the same time. CPU
is the sum of /proc/PID/task/*/schedstat (nanoseconds on the CPU) over the
segment, per second: the recorder's own, and for each server (the PipeWire
daemon, WirePlumber, the pulse server, Xvfb with openbox) its CPU in the
segment less its CPU in the round's segment with no recorder. The rounds
alternate the paths; medians are printed with min and max.
"""

import argparse
import os
import statistics
import subprocess
import sys
import time
import wave

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "scripts", "lib"))
import tindrel_ui as ui  # noqa: E402

SERVERS = ("pipewire", "wireplumber", "pulse server", "display")


def schedstat_ns(pid):
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def wakes(pid):
    """Voluntary and involuntary switches over all threads."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def pid_in(folder, name):
    with open(os.path.join(folder, name + ".pid")) as f:
        return int(f.read())


class Segment:
    """CPU of the servers (and of a recorder) over one stretch of time."""

    def __init__(self, servers, recorder=None):
        self.servers, self.recorder = servers, recorder

    def __enter__(self):
        self.started = time.monotonic()
        self.before = {k: sum(schedstat_ns(p) for p in pids) for k, pids in self.servers.items()}
        if self.recorder:
            self.before["recorder"] = schedstat_ns(self.recorder)
            self.wakes = wakes(self.recorder)
        return self

    def __exit__(self, *exc):
        if exc[0]:
            return False
        seconds = time.monotonic() - self.started
        self.result = {k: (sum(schedstat_ns(p) for p in pids) - self.before[k]) / seconds / 1e6
                       for k, pids in self.servers.items()}
        if self.recorder:
            self.result["recorder"] = (schedstat_ns(self.recorder) - self.before["recorder"]) \
                / seconds / 1e6
            self.result["wakes"] = (wakes(self.recorder) - self.wakes) / seconds
        return False


def audio_seconds(path):
    with wave.open(path, "rb") as w:
        return w.getnframes() / w.getframerate()


def tindrel(binary, work, name, env, servers, seconds):
    path = os.path.join(work, name + ".wav")
    if os.path.exists(path):
        os.unlink(path)
    app = ui.Tindrel(binary, os.path.join(work, name), env)
    app.start()
    try:
        app.choose_file(path)
        app.click(ui.RECORD)
        ui.wait_for(lambda: os.path.exists(path), 5, "Record to create the file")
        time.sleep(2)  # past the start
        with Segment(servers, app.process.pid) as segment:
            time.sleep(seconds)
        app.click(ui.STOP)
        ui.wait_for(lambda: os.path.getsize(path) > 44 and audio_seconds(path) > seconds, 5,
                    "Stop to finalize the file")
        app.menu("f", "x")
        app.wait_exit()
    finally:
        app.kill()
    with open(os.path.join(work, name, "tindrel.stderr"), errors="replace") as f:
        said = f.read().strip()
    if said:
        print(f"{name}: stderr: {said[-300:]}", file=sys.stderr)
    return segment.result


def parecord(work, name, env, servers, seconds):
    path = os.path.join(work, name + ".wav")
    process = subprocess.Popen(["parecord", "--format=u8", "--rate=22050", "--channels=1",
                                "--file-format=wav", path], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(2)
        with Segment(servers, process.pid) as segment:
            time.sleep(seconds)
    finally:
        process.terminate()
        process.wait(10)
    return segment.result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--native-also", metavar="BINARY",
                        help="another build of Tindrel, measured on the native path too")
    parser.add_argument("tindrel")
    parser.add_argument("work")
    args = parser.parse_args()
    session = os.path.join(args.work, "session")
    sound = os.path.join(session, "sound")
    display = os.path.join(session, "display")
    servers = {"pipewire": [pid_in(sound, "pipewire")], "wireplumber": [pid_in(sound, "wireplumber")],
               "pulse server": [pid_in(sound, "server")],
               "display": [pid_in(display, "xvfb"), pid_in(display, "openbox")]}
    # The native path finds the session's PipeWire; the pulse path is made to
    # find none, so the program falls back to libpulse.
    native = dict(os.environ, PIPEWIRE_RUNTIME_DIR=os.path.join(sound, "xdg"))
    nowhere = os.path.join(args.work, "no-pipewire")
    os.makedirs(nowhere, mode=0o700, exist_ok=True)
    pulse = dict(os.environ, PIPEWIRE_RUNTIME_DIR=nowhere)
    paths = [("pulse path", args.tindrel, pulse), ("native path", args.tindrel, native)]
    if args.native_also:
        paths.append(("native path, other build", args.native_also, native))
    names = [name for name, _, _ in paths] + ["parecord"]
    runs = {"idle": [], **{name: [] for name in names}}
    for round in range(1, args.rounds + 1):
        print(f"round {round} of {args.rounds}", file=sys.stderr)
        time.sleep(2)
        with Segment(servers) as idle:
            time.sleep(args.seconds)
        runs["idle"].append(idle.result)
        # Each path goes first in turn.
        shift = (round - 1) % len(paths)
        for name, binary, env in paths[shift:] + paths[:shift]:
            file = name.replace(",", "").replace(" ", "-")
            runs[name].append(tindrel(binary, args.work, f"{file}-{round}", env, servers,
                                      args.seconds))
        runs["parecord"].append(parecord(args.work, f"parecord-{round}", pulse, servers,
                                         args.seconds))
        # Each figure less the same round's idle segment.
        for name in names:
            run = runs[name][-1]
            for k in SERVERS:
                run[k] -= idle.result[k]
            run["whole stack"] = run["recorder"] + sum(run[k] for k in SERVERS)
            print(f"  {name}: " + ", ".join(f"{k} {v:.2f}" for k, v in run.items()), file=sys.stderr)

    def cell(values):
        return f"{statistics.median(values):.2f} ({min(values):.2f} to {max(values):.2f})"

    print(f"\nms of CPU per second (schedstat), median (min to max) of {args.rounds} rounds of "
          f"{args.seconds:g} s; servers less the round's segment with no recorder\n")
    columns = ("recorder",) + SERVERS + ("whole stack", "wakes")
    print("| | " + " | ".join(columns) + " |")
    print("|---" * (len(columns) + 1) + "|")
    print("| no recorder (absolute) | - | " + " | ".join(
        cell([r[k] for r in runs["idle"]]) for k in SERVERS) + " | - | - |")
    for name in names:
        print(f"| {name} | " + " | ".join(cell([r[k] for r in runs[name]]) for k in columns) + " |")
    pulse_stack = statistics.median(r["whole stack"] for r in runs["pulse path"])
    native_stack = statistics.median(r["whole stack"] for r in runs["native path"])
    pairs = [1 - n["whole stack"] / p["whole stack"]
             for p, n in zip(runs["pulse path"], runs["native path"])]
    print(f"\nnative path saves {100 * (1 - native_stack / pulse_stack):.1f} % of the whole stack "
          f"(medians); per round: " + ", ".join(f"{100 * s:.1f} %" for s in pairs))


if __name__ == "__main__":
    main()
