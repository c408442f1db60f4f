"""Takes the README's picture of Tindrel while it records.

Usage: take_screenshot.py TINDREL WORKDIR OUT.png (run by scripts/screenshot)
"""

import os
import subprocess
import sys

import tindrel_ui as ui

binary, work, out = sys.argv[1:4]
app = ui.Tindrel(binary, os.path.join(work, "logs"))
try:
    app.start()
    app.choose_file(os.path.join(work, "take.wav"))
    app.click(ui.RECORD)
    # Move the pointer off the buttons so that none is drawn hovered.
    ui.run("xdotool", "mousemove", "600", "600")

    # "Idle" stays until the first blink empties the status line; the next
    # one writes "Recording".
    ui.wait_for(lambda: not app.status_has_text(), 10, "the first blink")

    def recording_view():
        screen = ui.grab_screen()
        if app.scope_green_pixels(screen) >= 20 and app.status_has_text(screen):
            return screen
        return None

    screen = ui.wait_for(recording_view, 10, "the trace and the word Recording",
                         interval=0.02)
    x, y, width, height = ui.window_geometry(ui.frame_of(app.window))
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    header = f"P6\n{screen.width} {screen.height}\n255\n".encode()
    subprocess.run(["convert", "ppm:-", "-crop", f"{width}x{height}+{x}+{y}",
                    "+repage", out], input=header + screen.data, check=True,
                   timeout=30)
    app.click(ui.STOP)
    app.menu("f", "x")
    app.wait_exit()
    print(f"wrote {out}")
finally:
    app.kill()
