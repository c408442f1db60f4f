"""The installed program's windows name themselves the way its installed
files do, so that a desktop finds their entry and icon: every window's
Wayland app id, or both parts of its X11 WM_CLASS, is the desktop entry's
id and its StartupWMClass; the entry's Icon is an icon installed in the
hicolor theme under the prefix; and on X11, where the program hands over
its own picture, the main window's icon is the installed icon's drawing.

It runs the program as the README's Install section says a custom prefix
is used: with the prefix's bin in PATH and its share in XDG_DATA_DIRS.

Usage: window_identity.py PREFIX WORKDIR
"""

import configparser
import glob
import os
import re
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from e2e_common import expect, run_scenario, ui  # noqa: E402

prefix, work = sys.argv[1:3]
share = os.path.join(prefix, "share")


def read_png(path):
    """(width, height, [(r, g, b, a), ...]) of an 8-bit RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    expect(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG")
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            expect((depth, colour, interlace) == (8, 6, 0),
                   f"{path}: not 8-bit RGBA without interlace")
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw, stride = zlib.decompress(idat), width * 4
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up, corner = previous[i], previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                near = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + near) & 0xFF
        rows.append(line)
        previous = line
    pixels = [tuple(row[x * 4:x * 4 + 4]) for row in rows for x in range(width)]
    return width, height, pixels


def x11_icons(window):
    """The pictures of _NET_WM_ICON: {(width, height): [(r, g, b, a), ...]}."""
    out = ui.run("xprop", "-id", str(window), "-notype", "-f", "_NET_WM_ICON", "32c",
                 "_NET_WM_ICON")
    numbers = [int(n) for n in re.findall(r"\d+", out.partition("=")[2])]
    icons = {}
    while len(numbers) >= 2:
        width, height = numbers[:2]
        argb, numbers = numbers[2:2 + width * height], numbers[2 + width * height:]
        icons[(width, height)] = [((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF, p >> 24)
                                  for p in argb]
    return icons


def same_drawing(mine, theirs):
    """The same picture, allowing for the window icon's hard outline against
    the PNG's smooth one: the shapes cover the same pixels, and where both
    are solid the colours agree."""
    shape = sum((a[3] >= 128) == (b[3] >= 128) for a, b in zip(mine, theirs))
    solid = [(a, b) for a, b in zip(mine, theirs) if a[3] == 255 and b[3] == 255]
    if not solid:
        return False
    drift = sum(abs(a[i] - b[i]) for a, b in solid for i in range(3)) / (3 * len(solid))
    return shape >= 0.95 * len(mine) and drift < 16


def installed_entry():
    entries = glob.glob(os.path.join(share, "applications", "*.desktop"))
    expect(len(entries) == 1, f"desktop entries installed: {entries}")
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    parser.read(entries[0], encoding="utf-8")
    return os.path.basename(entries[0])[:-len(".desktop")], parser["Desktop Entry"]


def app_ids(log_path):
    """The app id each xdg_toplevel was given, in the order they were made."""
    with open(log_path, "rb") as f:
        text = f.read().decode(errors="replace")
    return re.findall(r"-> xdg_toplevel[@#]\d+\.set_app_id\(\"([^\"]*)\"\)", text)


def scenario(app, work):
    desktop_id, entry = installed_entry()
    icon = entry.get("Icon", "")
    expect(entry.get("StartupWMClass") == desktop_id,
           f"StartupWMClass {entry.get('StartupWMClass')!r} is not the entry's id {desktop_id!r}")
    # The icon as a desktop looks it up: by name, in the hicolor theme of
    # each data folder.
    found = {}
    for folder in os.environ["XDG_DATA_DIRS"].split(":"):
        for path in glob.glob(os.path.join(folder, "icons", "hicolor", "*", "apps", icon + ".png")):
            found.setdefault(os.path.basename(os.path.dirname(os.path.dirname(path))), path)
    expect("32x32" in found and "256x256" in found,
           f"the entry's icon {icon!r} is not installed at 32 and 256 pixels: {sorted(found)}")

    # A second top-level window: the How to use box.
    app.menu("h", "h")
    box, _ = app.wait_for_other_window("the How to use box")
    if app.wayland:
        ids = app_ids(os.path.join(app.log_dir, "tindrel.stderr"))
        expect(len(ids) >= 2, f"app ids set: {ids}, not one for each of the two windows")
        expect(all(i == desktop_id for i in ids),
               f"app ids {ids}, not the desktop entry's id {desktop_id!r}")
    else:
        for window in (app.window, box):
            out = ui.run("xprop", "-id", str(window), "WM_CLASS")
            parts = re.findall(r"\"([^\"]*)\"", out)
            expect(parts == [desktop_id, desktop_id],
                   f"window {window} has WM_CLASS {parts}, not the entry's id {desktop_id!r} twice")
        icons = x11_icons(app.window)
        expect((32, 32) in icons, f"the main window's icon sizes: {sorted(icons)}, no 32x32")
        _, _, installed = read_png(found["32x32"])
        expect(same_drawing(icons[(32, 32)], installed),
               f"the main window's icon is not the drawing of {found['32x32']}")
    ui.key("Return")
    app.wait_main_active("the How to use box to close")


os.environ["PATH"] = os.path.join(prefix, "bin") + ":" + os.environ["PATH"]
os.environ["XDG_DATA_DIRS"] = share + ":/usr/local/share:/usr/share"
run_scenario(os.path.join(prefix, "bin", "tindrel"), work, scenario)
