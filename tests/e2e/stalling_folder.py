"""Recording onto a folder whose file system stops answering, or fails.

The folder is the harness's StallingFolder: a FUSE file system of the
tests' own that passes every call through and is told, while the program
records into it, to stall every call for a while (a network server gone),
to fail every fsync and fdatasync with an errno (a disk turned read-only),
or to refuse a change of a file's length. A control recorder (parec)
records the same source all the while, so a loss is the program's.

Each case of CASES runs alone (one ctest each):
  stall_within      every call stalls 10 s, less than the program's limit
                    on a write or sync: the scope keeps moving, Pause and
                    Resume act at once, no box, and the file holds all that
                    the control captured over the same time
  stall_writes_within
                    the same with only writes and syncs stalled (a server
                    whose answers about the file come from a cache)
  stall_past_limit  every call stalls 15 s: one "can not write file" box
                    while the server still hangs, then a file whose header
                    agrees with its length
  sync_EROFS, sync_EIO, sync_EINVAL
                    every sync fails from 4 s on: one box, and the header
                    counts no byte that no sync confirmed
  truncate_refused  a folder that refuses ftruncate: a new file records as
                    anywhere else
  sigterm_in_stall  SIGTERM while every call stalls for a minute: the window
                    goes at once, and within the 30 s it may wait for the
                    disk the program says what the disk did not confirm and
                    leaves; the kernel's close of the file at exit waits for
                    the server, and once the server answers the process is
                    gone at once, ended by SIGTERM

The cases with a box run with the accessibility buses (with-session
--accessibility): a stand-in screen reader (atspi_reader.py) then reads the
box's text.

Usage: stalling_folder.py CASE STALLING_FS APP_ID TINDREL WORKDIR
"""

import json
import os
import signal
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "lib"))
import tindrel_ui as ui  # noqa: E402
import wavcheck  # noqa: E402
from e2e_common import ControlRecorder, Screen, end_process, expect, holds  # noqa: E402
from tindrel_harness import StallingFolder  # noqa: E402

# The program's limit on one write or sync, and its bound on waiting for the
# disk on the way out.
WRITE_LIMIT = 15.0
LEAVING_BOUND = 30.0
# A server gone for 10 s. A write that reaches it as the stall begins is
# answered 10 s later, and its sync after that: the program's limit must lie
# clearly above the stall, or the two race.
STALL_WITHIN = 10.0
STALL_PAST_LIMIT = WRITE_LIMIT + 5
# Pause, Resume and Stop show within a few of the 20 ms ticks; the bound
# leaves room for a loaded machine, far below the seconds a frozen loop
# takes.
ACT_BOUND = 0.25
# The longest the scope may show one picture while it records.
STILL_BOUND = 0.5
FINISH_BOUND = 30.0
# See slow_disk.py: the file and the control agree to within half a repeat
# of the tone.
CONTROL_BOUND = 0.05
HEADER = 44
BOX_TEXT = "can not write file"
# Debian's own interpreter, which python3-pyatspi installs into.
READER_PYTHON = "/usr/bin/python3"
READER = os.path.join(os.path.dirname(__file__), "atspi_reader.py")


class BoxWatcher:
    """Notes every window of the program other than the main one, from the
    moment it is made: a box shown twice, one over the other, counts twice."""

    def __init__(self, app):
        self.app = app
        self.seen = {}  # window id: when first seen
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        while not self.done.is_set() and self.app.running():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                    str(self.app.process.pid)],
                                   capture_output=True, text=True, timeout=10).stdout.split()
            now = time.monotonic()
            for window in map(int, found):
                if window != self.app.window and window not in self.seen:
                    self.seen[window] = now
            time.sleep(0.05)

    def first(self, timeout, what):
        ui.wait_for(lambda: self.seen, timeout, what, interval=0.02)
        return min(self.seen.values())

    def count(self):
        return len(self.seen)

    def stop(self):
        self.done.set()
        self.thread.join(5)


class BoxReader:
    """The stand-in screen reader, which writes the program's windows as the
    accessibility bus shows them to a file every half second: the texts of
    its boxes."""

    def __init__(self, app_id, work):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS") or "NO_AT_BRIDGE" in os.environ:
            raise ui.Failure("no accessibility buses: run this under with-session --accessibility")
        self.tree = os.path.join(work, "tree.json")
        self.log = open(os.path.join(work, "reader.log"), "wb")
        self.process = subprocess.Popen([READER_PYTHON, READER, app_id, self.tree],
                                        stdout=self.log, stderr=self.log)

    def box_texts(self):
        """For each window but the main one, the names of all it holds."""
        try:
            with open(self.tree) as f:
                windows = json.load(f)["windows"]
        except (OSError, ValueError, KeyError):
            return None

        def names(node):
            yield node.get("name", "")
            for child in node.get("children", []):
                yield from names(child)
        return [set(names(w)) for w in windows if not (w.get("role") == "frame" and w.get("name") == ui.TITLE)]

    def stop(self):
        end_process(self.process)
        self.log.close()


def header_counts(path):
    """The audio bytes the header's data chunk counts, whatever the file's
    length."""
    with open(path, "rb") as f:
        head = f.read(HEADER)
    expect(len(head) == HEADER, f"{path} holds no whole header")
    expect(head[:4] == b"RIFF" and head[36:40] == b"data", f"{path} has no WAV header: {head!r}")
    return struct.unpack("<I", head[40:44])[0]


def wait_picture(screen, box, picture, what, bound):
    """Seconds until `box` shows `picture`; fails past `bound`."""
    begun = time.monotonic()
    while screen.grab(box) != picture:
        if time.monotonic() - begun > bound:
            raise ui.Failure(f"{what} took longer than {bound} s")
    return time.monotonic() - begun


def wait_moving(screen, what, bound):
    """Seconds until the scope shows a new picture."""
    first, begun = screen.grab(ui.SCOPE), time.monotonic()
    while screen.grab(ui.SCOPE) == first:
        if time.monotonic() - begun > bound:
            raise ui.Failure(f"{what} took longer than {bound} s")
    return time.monotonic() - begun


def settled_status(screen, seconds=1.0):
    """The status line's picture once it has stopped changing (a text that
    does not blink: "Paused", "Idle")."""
    last, since = None, time.monotonic()
    while True:
        picture, now = screen.grab(ui.STATUS), time.monotonic()
        if picture != last:
            last, since = picture, now
        elif now - since >= seconds:
            return picture
        if now - since > 10:
            raise ui.Failure("the status line never settled")


def released(app, path):
    return os.path.exists(path) and not holds(app, path)


def check_stderr(app, label):
    text = app.stderr_text()
    expect("no buffer" not in text and "lost" not in text,
           f"[{label}] the device dropped audio: {text}")


class Run:
    """One recording into the stalling folder, with the control beside it."""

    def __init__(self, folder, binary, work, label, app_id=None):
        self.folder, self.label, self.work, self.app_id = folder, label, work, app_id
        self.app = ui.Tindrel(binary, os.path.join(work, "logs", label))
        self.control = ControlRecorder(os.path.join(work, f"control_{label}.u8"))
        self.out = os.path.join(folder.mount, f"{label}.wav")
        self.screen = self.boxes = self.reader = None

    def __enter__(self):
        try:
            self.app.start()
            self.app.choose_file(self.out)
            # The reader walks every window twice a second, the Save As
            # dialog's whole tree too, which keeps the program's loop
            # answering it while keys are typed there; the boxes it is for
            # come only later.
            if self.app_id:
                self.reader = BoxReader(self.app_id, self.work)
            self.screen = Screen(self.app)
            self.boxes = BoxWatcher(self.app)
            self.control.start()
        except BaseException:
            # A start that fails leaves the screen, the program's stderr and
            # nothing running, as a failure later does.
            self.__exit__(*sys.exc_info())
            raise
        return self

    def __exit__(self, kind, value, trace):
        if kind is not None:
            try:
                ui.save_screen(os.path.join(self.work, "failure.png"))
            except Exception as e:  # The failure itself matters more.
                print(f"no screenshot: {e}", file=sys.stderr)
            if self.app.process is not None:
                print("tindrel's stderr:\n" + self.app.stderr_text(), file=sys.stderr)
        if self.boxes:
            self.boxes.stop()
        if self.reader:
            self.reader.stop()
        self.control.stop()
        if self.screen:
            self.screen.connection.close()
        self.folder.clear()
        self.app.kill()

    def record(self):
        at = self.screen.click(ui.RECORD)
        ui.wait_for(lambda: self.boxes.count() or self.app.scope_green_pixels() >= 20, 5,
                    "the green trace in the scope")
        expect(not self.boxes.count(), f"[{self.label}] a box came up at Record")
        return at

    def say(self, text):
        print(f"[{self.label}] {text}", flush=True)

    def expect_one_box(self, since, within, what):
        """Exactly one box, shown within `within` seconds of `since`; it is
        answered, and no second one follows."""
        shown = self.boxes.first(within, f"[{self.label}] the \"can not write file\" box {what}")
        self.say(f"a box {shown - since:.1f} s after the fault")
        saying = ui.wait_for(lambda: [t for t in self.reader.box_texts() or [] if BOX_TEXT in t], 10,
                             f"[{self.label}] the reader to find a box saying {BOX_TEXT!r}")
        expect(len(saying) == 1, f"[{self.label}] the reader finds {len(saying)} boxes saying {BOX_TEXT!r}")
        time.sleep(3)
        ui.key("Return")
        self.app.wait_main_active(f"[{self.label}] the box to close")
        time.sleep(2)
        expect(self.boxes.count() == 1, f"[{self.label}] {self.boxes.count()} boxes, not one")
        return shown - since


def stall_within(writes_only):
    return lambda folder, binary, work, label, app_id: stall_within_case(folder, binary, work, label,
                                                                         writes_only)


def stall_within_case(folder, binary, work, label, writes_only):
    with Run(folder, binary, work, label) as run:
        recorded = run.record()
        # Paused once before the stall, for the picture of "Paused".
        time.sleep(1)
        first_pause = run.screen.click(ui.PAUSE)
        paused_picture = settled_status(run.screen)
        first_resume = run.screen.click(ui.PAUSE)
        wait_moving(run.screen, "the scope to move after Resume", ACT_BOUND)
        time.sleep(2)

        (folder.stall_writes if writes_only else folder.stall)(STALL_WITHIN)
        stalled = time.monotonic()
        still = run.screen.longest_still(4)
        run.say(f"the scope stood still at most {still * 1000:.0f} ms in the stall's first 4 s")
        expect(still <= STILL_BOUND, f"[{label}] the scope stood still {still:.2f} s while the server hung")
        paused_at = run.screen.click(ui.PAUSE)
        pause_s = wait_picture(run.screen, ui.STATUS, paused_picture, f"[{label}] \"Paused\" to show", ACT_BOUND)
        time.sleep(1)
        resumed_at = run.screen.click(ui.PAUSE)
        resume_s = wait_moving(run.screen, f"[{label}] the scope to move after Resume", ACT_BOUND)
        run.say(f"\"Paused\" {pause_s * 1000:.0f} ms after the click, the scope moving again"
                f" {resume_s * 1000:.0f} ms after Resume, both in the stall")
        time.sleep(max(0.0, stalled + STALL_WITHIN + 4 - time.monotonic()))
        stopped_at = run.screen.click(ui.STOP)
        ui.wait_for(run.app.scope_is_plain_black, ACT_BOUND * 4, f"[{label}] the scope to turn black after Stop",
                    interval=0.01)
        ui.wait_for(lambda: released(run.app, run.out), FINISH_BOUND, f"[{label}] the file to be finished")
        run.control.stop(catch_up=True)

        expect(folder.status()["held"] > 0, f"[{label}] the stall held none of the program's calls")
        expect(run.boxes.count() == 0, f"[{label}] a box came up, though the server came back in time")
        intervals = [(recorded, first_pause), (first_resume, paused_at), (resumed_at, stopped_at)]
        expected = sum(b - a for a, b in intervals)
        result = wavcheck.check_recording(run.out, expected, 0.05 * expected + 0.3, jumps_allowed=2)
        captured = run.control.seconds_between(*intervals)
        run.say(f"{result['seconds']:.3f} s in the file, {captured:.3f} s captured by the control"
                f" over the same time")
        expect(abs(result["seconds"] - captured) <= CONTROL_BOUND,
               f"[{label}] the file holds {result['seconds']:.3f} s, the control captured {captured:.3f} s")
        check_stderr(run.app, label)


def stall_past_limit(folder, binary, work, label, app_id):
    with Run(folder, binary, work, label, app_id) as run:
        run.record()
        time.sleep(3)
        folder.stall(STALL_PAST_LIMIT)
        stalled = time.monotonic()
        after = run.expect_one_box(stalled, STALL_PAST_LIMIT, "while the server hangs")
        expect(after < STALL_PAST_LIMIT, f"[{label}] the box came only once the server was back")
        ui.wait_for(lambda: released(run.app, run.out), FINISH_BOUND, f"[{label}] the file to be finished")
        samples = wavcheck.check_header(run.out)
        wavcheck.check_tone(samples, 0)
        run.say(f"the file holds {len(samples) / wavcheck.RATE:.3f} s, its header agrees")
        expect(len(samples) >= 2 * wavcheck.RATE, f"[{label}] only {len(samples)} bytes were kept")


def sync_failure(name):
    def case(folder, binary, work, label, app_id):
        with Run(folder, binary, work, label, app_id) as run:
            run.record()
            time.sleep(4)
            folder.fail_sync(name)
            failed = time.monotonic()
            run.expect_one_box(failed, 5, f"after syncs began to fail with {name}")
            ui.wait_for(lambda: released(run.app, run.out), FINISH_BOUND, f"[{label}] the file to be let go")
            status = folder.status()
            synced = status["synced"].get(run.out, 0)
            counted = header_counts(run.out)
            run.say(f"{status['syncs_failed']} syncs failed; the header counts {counted} bytes,"
                    f" the last good sync covered {synced} bytes of file")
            expect(status["syncs_failed"] > 0, f"[{label}] the program never synced after the fault")
            expect(HEADER + counted <= synced,
                   f"[{label}] the header counts {counted} bytes, but syncs confirmed only {synced - HEADER}")
            expect(counted >= wavcheck.RATE, f"[{label}] the header counts only {counted} bytes")
            with open(run.out, "rb") as f:
                kept = f.read()[HEADER:HEADER + counted]
            wavcheck.check_tone(kept, 0)
    return case


def truncate_refused(folder, binary, work, label, app_id):
    folder.refuse_truncate("EPERM")
    with Run(folder, binary, work, label) as run:
        recorded = run.record()
        time.sleep(5)
        stopped = run.screen.click(ui.STOP)
        ui.wait_for(run.app.scope_is_plain_black, ACT_BOUND * 4, f"[{label}] the scope to turn black after Stop",
                    interval=0.01)
        ui.wait_for(lambda: released(run.app, run.out), FINISH_BOUND, f"[{label}] the file to be finished")
        expect(run.boxes.count() == 0, f"[{label}] a box came up")
        result = wavcheck.check_recording(run.out, stopped - recorded, 0.3)
        run.say(f"{result['seconds']:.3f} s recorded, {folder.status()['truncates_refused']} truncates refused")
        check_stderr(run.app, label)


def window_shown(app):
    done = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(app.process.pid),
                           "--name", "."], capture_output=True, text=True, timeout=10)
    return app.window in map(int, done.stdout.split())


# A task's flag for "inside its exit" (/proc/PID/task/TID/stat, field 9).
PF_EXITING = 0x4
# Once the server answers again, the close the kernel makes at exit returns
# at once: the folder reads its stall again every 50 ms.
GONE_AFTER_SERVER_BOUND = 5.0


def threads_left(pid):
    """{thread id: (flags, what it waits in)} of a process, empty once it is
    gone."""
    left = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return left
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{pid}/task/{tid}/wchan") as f:
                waits = f.read().strip()
        except (FileNotFoundError, ProcessLookupError):
            continue
        left[int(tid)] = (int(fields[6]), waits)
    return left


def left_user_space(app):
    """Whether the program has done all it does on its way out: it is gone,
    or every thread of it is inside the kernel's exit (where the kernel
    closes its files)."""
    if not app.running():
        return True
    return all(flags & PF_EXITING for flags, _ in threads_left(app.process.pid).values())


def sigterm_in_stall(folder, binary, work, label, app_id):
    with Run(folder, binary, work, label) as run:
        run.record()
        time.sleep(3)
        folder.stall(60)
        time.sleep(2)
        signalled = time.monotonic()
        run.app.process.send_signal(signal.SIGTERM)
        ui.wait_for(lambda: not run.app.running() or not window_shown(run.app), ACT_BOUND * 4,
                    f"[{label}] the window to go at SIGTERM", interval=0.01)
        gone = time.monotonic() - signalled
        # The program waits for the disk at most LEAVING_BOUND and adds no
        # wait of its own after that. What may then still hold the process
        # is the kernel: the close it makes of a file left open on a folder
        # whose server does not answer waits for the server, on NFS and
        # sshfs as on this folder, and nothing in user space cuts it short.
        ui.wait_for(lambda: left_user_space(run.app), LEAVING_BOUND + 5,
                    f"[{label}] the program to finish leaving", interval=0.05)
        left = time.monotonic() - signalled
        held = {tid: waits for tid, (_, waits) in threads_left(run.app.process.pid).items()}
        said = run.app.stderr_text().strip()
        expect("did not confirm" in said, f"[{label}] the program did not say what the disk left unconfirmed: {said!r}")
        # The server answers again.
        folder.clear()
        answered = time.monotonic()
        code = run.app.wait_exit(timeout=GONE_AFTER_SERVER_BOUND)
        run.say(f"the window went {gone * 1000:.0f} ms after SIGTERM, the program had left {left:.1f} s after"
                f" ({'the kernel still closing for ' + repr(held) if held else 'the process gone'}), the process"
                f" {time.monotonic() - answered:.2f} s after the server answered, with {code}; stderr: {said!r}")
        expect(code == -signal.SIGTERM, f"[{label}] the program ended with {code} after SIGTERM")
        expect(os.path.exists(run.out), f"[{label}] the file is gone")
        counted = header_counts(run.out)
        synced = folder.status()["synced"].get(run.out, 0)
        expect(counted == 0 or HEADER + counted <= synced,
               f"[{label}] the header counts {counted} bytes, syncs confirmed only {synced - HEADER}")


CASES = {
    "stall_within": stall_within(False),
    "stall_writes_within": stall_within(True),
    "stall_past_limit": stall_past_limit,
    "sync_EROFS": sync_failure("EROFS"),
    "sync_EIO": sync_failure("EIO"),
    "sync_EINVAL": sync_failure("EINVAL"),
    "truncate_refused": truncate_refused,
    "sigterm_in_stall": sigterm_in_stall,
}


def main():
    case, program, app_id, binary, work = sys.argv[1:6]
    os.makedirs(work, exist_ok=True)
    try:
        ui.require_tools("xdotool", "xwininfo", "import", "soxi", "parec")
        with StallingFolder(os.path.join(work, "folder"), program) as folder:
            CASES[case](folder, binary, work, case, app_id)
    except Exception as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        raise


if __name__ == "__main__":
    main()
