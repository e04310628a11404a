#!/usr/bin/env python3
"""The program in a real X server, driven as a user drives it.

usage: EndToEndTest.py PALQUIN MAKE_SAMPLE_STREAM FITTED_CLIENT_SIZE [SCREENSHOT]

Runs palquin on a private Xvfb twice: once with the mouse (double-click a count, type, click GO)
and once with the keyboard only (Tab, count, Enter, count, Enter, Enter). Each run trims a
sample stream named on the command line, is closed as a window manager closes a window, and
leaves its settings file beside the program. FITTED_CLIENT_SIZE tells the size the window is to
fit itself to under the font in force. SCREENSHOT, when given, receives the window after the first
trim; README.md shows it as docs/screenshot.png.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from XvfbSession import XvfbSession, copy_program

FRAME = 417  # the sample maker's frame length
FRAMES = 3000
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAILED: " + message)


def settings(left, top, folder):
    data = folder.encode()
    return struct.pack("<iiH", left, top, len(data)) + data


def fitted_client_size(tool):
    """The client area the window fits itself to under the font in force, as "209x232", and the
    family of that font."""
    line = subprocess.run([tool], env=dict(os.environ, QT_QPA_PLATFORM="offscreen"), check=True,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout.strip()
    size, family = line.split(" ", 1)
    return size, family


def window_geometry(session, window):
    lines = session.xdotool("getwindowgeometry", window).splitlines()
    position = lines[1].split()[1]
    size = lines[2].split()[1]
    return position, size


def wait_for_file(path):
    """Waits until the trim has named its output: a close before would stop the trim."""
    for _ in range(600):
        if os.path.exists(path):
            return
        time.sleep(0.05)
    check(False, "no output %s" % path)


def run_palquin(session, folder, argument, drive, home):
    """Starts palquin ARGUMENT in folder, lets drive(window) work it, closes it; returns its geometry."""
    program = subprocess.Popen([os.path.join(folder, "palquin"), argument], cwd=folder,
                               env=session.environment(HOME=home))
    try:
        window = session.xdotool("search", "--sync", "--onlyvisible", "--name", "^Palquin$").split()[0]
        session.xdotool("windowfocus", "--sync", window)
        session.settle(window)
        geometry = window_geometry(session, window)
        drive(window)
        session.settle(window)
        session.close_window(window)
        check(program.wait(timeout=120) == 0, "palquin ended with status %s" % program.returncode)
        return geometry
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()


def main():
    palquin, make_sample, fitted_tool = sys.argv[1:4]
    screenshot = sys.argv[4] if len(sys.argv) > 4 else None
    fitted, family = fitted_client_size(fitted_tool)
    folder = tempfile.mkdtemp(prefix="palquin-end-to-end-")
    try:
        home = os.path.join(folder, "home")
        os.mkdir(home)
        # A copy of the program, so its settings file lands in this folder.
        copy_program(palquin, os.path.join(folder, "palquin"))
        name = "my song.mp3"
        subprocess.run([make_sample, os.path.join(folder, name), str(FRAMES)], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(folder, name), "rb") as f:
            original = f.read()
        output = os.path.join(folder, "my song (trimmed).mp3")
        settings_file = os.path.join(folder, "palquin.cfg")

        with XvfbSession() as session:
            # First run, no settings file: the window is centred on the 1024 x 768 screen.
            def with_mouse(window):
                for x, y, text in ((132, 71, "100"), (132, 95, "$64")):
                    session.xdotool("mousemove", "--window", window, str(x), str(y), "click", "--repeat", "2", "1")
                    session.xdotool("type", text)
                session.xdotool("mousemove", "--window", window, "104", "136", "click", "1")
                wait_for_file(output)
                if screenshot:
                    session.settle(window)
                    subprocess.run(["import", "-window", window, screenshot], check=True,
                                   env=session.environment())

            position, size = run_palquin(session, folder, name, with_mouse, home)
            check(position == "408,270", "first window at %s, not centred at 408,270" % position)
            check(size == fitted, "client area %s, not fitted to %s (%s)" % (size, fitted, family))
            with open(output, "rb") as f:
                check(f.read() == original[100 * FRAME:2899 * FRAME], "mouse run: wrong output")
            with open(settings_file, "rb") as f:
                check(f.read() == settings(408, 270, home + "/"), "mouse run: wrong settings file")

            # Second run from a remembered place, keyboard only.
            os.remove(output)
            with open(settings_file, "wb") as f:
                f.write(settings(100, 50, "/music/"))

            def with_keyboard(window):
                session.xdotool("key", "Tab")
                session.xdotool("type", "10")
                session.xdotool("key", "Return")
                session.xdotool("type", "20")
                session.xdotool("key", "Return", "Return")
                wait_for_file(output)

            position, size = run_palquin(session, folder, name, with_keyboard, home)
            check(position == "100,50", "second window at %s, not at the remembered 100,50" % position)
            with open(output, "rb") as f:
                check(f.read() == original[10 * FRAME:2979 * FRAME], "keyboard run: wrong output")
            with open(settings_file, "rb") as f:
                check(f.read() == settings(100, 50, "/music/"), "keyboard run: wrong settings file")

        with open(os.path.join(folder, name), "rb") as f:
            check(f.read() == original, "the input changed")
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
