"""The one harness that starts and stops the real parts tests need: the
display (Xvfb, openbox, weston), the sound servers (PulseAudio, PipeWire),
the D-Bus buses and a folder on a file system that stalls on demand. Each part is a context manager; the command-line
entry (scripts/lib/tindrel-harness) wraps programs and shell scripts in
the same parts."""

from .buses import AccessibilityBuses, SessionBus
from .processes import Failure, Part, require_tools, wait_for
from .session import STACKS, Session, TestDisplay
from .sound import PipeWire, PulseAudio, tone_flows
from .stalling_folder import StallingFolder
from .x11 import Display, Openbox, Weston, Xvfb

__all__ = ["AccessibilityBuses", "Display", "Failure", "Openbox", "Part", "PipeWire",
           "PulseAudio", "STACKS", "Session", "SessionBus", "StallingFolder", "TestDisplay", "Weston",
           "Xvfb",
           "require_tools", "tone_flows", "wait_for"]
