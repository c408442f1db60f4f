"""The harness from the command line (scripts/lib/tindrel-harness).

  session [--stack STACK] [--accessibility] WORKDIR COMMAND...
      runs COMMAND in a session of its own (see Session), stops all of it
      afterwards, and exits with COMMAND's status.
  display [--size WxH] [--weston] COMMAND...
      runs a GTK test program on a display of its own (see TestDisplay).
  start PART DIR [OPTIONS]
      starts PART with everything it keeps in DIR, to outlive this call,
      and prints the shell lines that point clients at it; prints `false`
      and exits non-zero, with nothing left running, when it does not come
      up, so that an eval of the output fails too.
  stop PART DIR
      stops what start started there; fine to call twice.

PARTS: x11 (Xvfb with openbox), wayland (weston in Xvfb), weston (in the
X display that DISPLAY names; needs XDG_RUNTIME_DIR), pulse [--no-source],
pipewire [--player-tone] [--desktop-clock], buses (a session bus and the
accessibility bus), stalling-folder --program PATH (a FUSE folder at DIR/mnt that stalls and
fails on orders sent to DIR/control; see StallingFolder).
"""

import argparse
import os
import sys

from .buses import AccessibilityBuses
from .processes import Failure, shell_exports
from .session import STACKS, Session, TestDisplay
from .sound import PipeWire, PulseAudio
from .stalling_folder import StallingFolder
from .x11 import DEFAULT_SIZE, Display, Weston

PARTS = {
    "x11": Display,
    "wayland": Display,
    "weston": Weston,
    "pulse": PulseAudio,
    "pipewire": PipeWire,
    "buses": AccessibilityBuses,
    "stalling-folder": StallingFolder,
}


def start_part(args):
    size = args.size or DEFAULT_SIZE
    if args.part in ("x11", "wayland"):
        part = Display(args.dir, wayland=args.part == "wayland", size=size, tied=False)
    elif args.part == "weston":
        part = Weston(args.dir, size=size, tied=False)
    elif args.part == "pulse":
        part = PulseAudio(args.dir, source=not args.no_source, tied=False)
    elif args.part == "pipewire":
        part = PipeWire(args.dir, player_tone=args.player_tone, desktop_clock=args.desktop_clock,
                        tied=False)
    elif args.part == "stalling-folder":
        part = StallingFolder(args.dir, args.program, tied=False)
    else:
        part = AccessibilityBuses(args.dir, tied=False)
    part.start()
    return part.env


def parse_size(text):
    try:
        width, height = (int(v) for v in text.lower().split("x"))
    except ValueError:
        # argparse turns this into a usage error.
        raise argparse.ArgumentTypeError(f"{text!r} is no size like 1024x768")
    return width, height


def is_test_listing(command):
    # Listing a GoogleTest program's tests needs no display.
    return "--gtest_list_tests" in command


def main(argv=None):
    parser = argparse.ArgumentParser(prog="tindrel-harness", description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog=__doc__.split("\n\n", 1)[1])
    commands = parser.add_subparsers(dest="command", required=True)
    session = commands.add_parser("session")
    session.add_argument("--stack", default=os.environ.get("TINDREL_STACK", "x11-pulse"),
                         choices=sorted(STACKS))
    session.add_argument("--accessibility", action="store_true")
    session.add_argument("work")
    session.add_argument("argv", nargs=argparse.REMAINDER)
    display = commands.add_parser("display")
    display.add_argument("--size", type=parse_size, default=DEFAULT_SIZE)
    display.add_argument("--weston", action="store_true")
    display.add_argument("argv", nargs=argparse.REMAINDER)
    for name in ("start", "stop"):
        command = commands.add_parser(name)
        command.add_argument("part", choices=sorted(PARTS))
        command.add_argument("dir")
        if name == "start":
            command.add_argument("--size", type=parse_size)
            command.add_argument("--no-source", action="store_true")
            command.add_argument("--player-tone", action="store_true")
            command.add_argument("--desktop-clock", action="store_true")
            command.add_argument("--program", help="the stalling file system (stalling-folder)")
    args = parser.parse_args(argv)
    command = getattr(args, "argv", None)
    if command and command[0] == "--":
        command = command[1:]
    if args.command in ("session", "display") and not command:
        parser.error("no COMMAND given")

    try:
        if args.command == "session":
            with Session(args.work, args.stack, args.accessibility) as s:
                return s.run(command)
        if args.command == "display":
            if is_test_listing(command):
                os.execvp(command[0], command)
            with TestDisplay(args.size, args.weston) as d:
                return d.run(command)
        if args.command == "start":
            try:
                exports = shell_exports(start_part(args))
            except Failure:
                print("false")
                raise
            print(exports, end="")
            return 0
        PARTS[args.part](args.dir).stop()
        return 0
    except Failure as failure:
        print(f"tindrel-harness: {failure}", file=sys.stderr)
        return 1
