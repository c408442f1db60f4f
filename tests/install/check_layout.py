"""`cmake --install` lays down exactly the program's files, and they agree
with each other: the names carry the application id, the icons are PNG
pictures of the size their folder says, the desktop entry starts the
installed command and the metainfo names that entry and this version.

Usage: check_layout.py PREFIX APP_ID VERSION
"""

import configparser
import os
import struct
import sys
import xml.etree.ElementTree as ET

prefix, app_id, version = sys.argv[1:4]
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)

expected = {
    "bin/tindrel",
    f"share/applications/{app_id}.desktop",
    f"share/metainfo/{app_id}.metainfo.xml",
    "share/man/man1/tindrel.1",
    "share/doc/tindrel/README.md",
    "share/doc/tindrel/NEWS",
    "share/doc/tindrel/LICENSE",
} | {f"share/icons/hicolor/{n}x{n}/apps/{app_id}.png" for n in ICON_SIZES}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def path(relative):
    return os.path.join(prefix, relative)


# >>the file list
found = set()
for folder, _, files in os.walk(prefix):
    for name in files:
        found.add(os.path.relpath(os.path.join(folder, name), prefix))
for name in sorted(expected - found):
    failures.append(f"missing: {name}")
for name in sorted(found - expected):
    failures.append(f"not expected: {name}")

if not failures:
    # >>the program
    check(os.access(path("bin/tindrel"), os.X_OK), "bin/tindrel is not executable")
    with open(path("bin/tindrel"), "rb") as f:
        check(f.read(4) == b"\x7fELF", "bin/tindrel is not an ELF program")

    # >>icons: a PNG whose header gives the folder's size
    for n in ICON_SIZES:
        name = f"share/icons/hicolor/{n}x{n}/apps/{app_id}.png"
        with open(path(name), "rb") as f:
            head = f.read(26)
        check(head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR",
              f"{name} is not a PNG")
        width, height = struct.unpack(">II", head[16:24])
        check((width, height) == (n, n), f"{name} is {width}x{height}, not {n}x{n}")
        check(head[25] == 6, f"{name} has no alpha channel (colour type {head[25]})")

    # >>desktop entry
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(path(f"share/applications/{app_id}.desktop"), encoding="utf-8")
    desktop = entry["Desktop Entry"]
    check(desktop.get("Exec", "").split()[:1] == ["tindrel"],
          f"Exec is {desktop.get('Exec')!r}, not the installed command tindrel")
    check(desktop.get("Icon") == app_id, f"Icon is {desktop.get('Icon')!r}, not {app_id}")
    check(desktop.get("StartupWMClass") == app_id,
          f"StartupWMClass is {desktop.get('StartupWMClass')!r}, not {app_id}")

    # >>metainfo
    component = ET.parse(path(f"share/metainfo/{app_id}.metainfo.xml")).getroot()

    def text(tag):
        element = component.find(tag)
        return None if element is None else (element.text or "").strip()

    check(text("id") == app_id, f"metainfo id is {text('id')!r}")
    check(text("launchable") == f"{app_id}.desktop",
          f"metainfo launchable is {text('launchable')!r}")
    check(text("provides/binary") == "tindrel",
          f"metainfo provides binary {text('provides/binary')!r}")
    check(text("project_license") == "MIT", f"project licence {text('project_license')!r}")
    releases = component.findall("releases/release")
    check(releases and releases[0].get("version") == version,
          f"the newest release in the metainfo is not {version}")
    screenshot = text("screenshots/screenshot/image") or ""
    check(screenshot.startswith("https://"), f"screenshot URL {screenshot!r}")

    # >>manual page and documents
    with open(path("share/man/man1/tindrel.1"), encoding="utf-8") as f:
        title = f.readline()
    check(title.startswith(".TH TINDREL 1 ") and f'"Tindrel {version}"' in title,
          f"the manual page's title line {title.strip()!r} does not name version {version}")
    with open(path("share/doc/tindrel/LICENSE"), encoding="utf-8") as f:
        check("Copyright (c) 2026 The Tindrel developers" in f.read(), "LICENSE lacks the copyright line")
    with open(path("share/doc/tindrel/NEWS"), encoding="utf-8") as f:
        check(f.readline().startswith(f"Tindrel {version} "), f"NEWS does not start with {version}")

for failure in failures:
    print("FAILED: " + failure)
if failures:
    sys.exit(1)
print(f"{len(found)} files as expected")
