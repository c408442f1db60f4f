"""D-Bus: a private session bus, and the accessibility bus with its
registry on it, for a screen reader and the program to meet.

Whether the accessibility bus answers is asked through GIO (Debian's
python3-gi), without starting any service on demand: the session bus would
otherwise launch a second accessibility bus from the system's service
files.
"""

import os
import subprocess

from .processes import Failure, Part, applied, read_line

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
REGISTRY = "/usr/libexec/at-spi2-registryd"


class SessionBus(Part):
    """dbus-daemon with its socket at FOLDER/bus: DBUS_SESSION_BUS_ADDRESS
    in env."""

    NAMES = ("bus",)

    def start(self):
        super().start()
        socket = self.path("bus")
        try:
            os.unlink(socket)
        except FileNotFoundError:
            pass
        bus = self.spawn("bus", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--print-address", f"--address=unix:path={socket}"],
                         self.base_env, stdout=subprocess.PIPE)
        address = read_line(bus.stdout, 15)
        bus.stdout.close()
        if not address or not address.startswith("unix:"):
            self.fail(f"the session bus gave no address ({address!r})")
        self.env = {"DBUS_SESSION_BUS_ADDRESS": address}
        return self


def accessibility_bus_answers(address):
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio, GLib
    try:
        connection = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
            | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        try:
            connection.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                 None, GLib.VariantType("(s)"),
                                 Gio.DBusCallFlags.NO_AUTO_START, 2000, None)
            return True
        finally:
            connection.close_sync(None)
    except GLib.Error:
        return False


class AccessibilityBuses(Part):
    """A session bus, the accessibility bus and its registry:
    DBUS_SESSION_BUS_ADDRESS in env, and NO_AT_BRIDGE unset so that GTK
    talks to it."""

    NAMES = ("bus", "atspi-bus", "registry")

    def start(self):
        super().start()
        for path in (LAUNCHER, REGISTRY):
            if not os.access(path, os.X_OK):
                raise Failure(f"{path} is missing (run scripts/test once to install it)")
        bus = SessionBus(self.folder, self.base_env, self.tied).start()
        self.popens.update(bus.popens)
        self.env = dict(bus.env, NO_AT_BRIDGE=None)
        env = applied(self.base_env, self.env)
        self.spawn("atspi-bus", [LAUNCHER, "--launch-immediately"], env)
        address = self.env["DBUS_SESSION_BUS_ADDRESS"]
        self.wait(lambda: accessibility_bus_answers(address), 10, "the accessibility bus",
                  "atspi-bus")
        self.spawn("registry", [REGISTRY], env)
        return self
