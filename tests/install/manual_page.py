"""The installed manual page renders without a single groff warning, and the
menu items it names are never hyphenated, at whatever width a terminal
gives it.

Usage: manual_page.py PAGE
"""

import re
import subprocess
import sys

page = sys.argv[1]
failures = []

done = subprocess.run(["groff", "-ww", "-z", "-man", page], capture_output=True, text=True)
if done.returncode != 0 or done.stderr:
    failures.append(f"groff -ww -z -man: status {done.returncode}, said {done.stderr!r}")

MENU_ITEMS = ("File > Specify FileName", "File > Start recording", "File > Exit")
for width in range(40, 121):
    done = subprocess.run(["groff", "-man", "-Tutf8", "-P-cbou", f"-rLL={width}n", page],
                          capture_output=True, text=True, check=True)
    text = re.sub(r"\s+", " ", done.stdout)
    for item in MENU_ITEMS:
        # Broken only at the spaces, never inside a word.
        if item not in text:
            failures.append(f"at {width} columns {item!r} is hyphenated or missing")

for failure in sorted(set(failures)):
    print("FAILED: " + failure)
sys.exit(1 if failures else 0)
