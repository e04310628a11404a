#!/usr/bin/python3
"""The sound view on a private Xvfb, driven with the mouse and the keyboard, read on the
accessibility bus of the test's own session: for a 22.05 kHz VBR stream (counted in frames) and a
48 kHz stream with cover art (in m:s), the view is opened with V, each marker dragged with xdotool,
and GO's output is byte for byte what palquin-trim --gapless writes for the counts the fields then
show; the input stays as it was. A screenshot of each state goes to SHOT_FOLDER.

usage: dbus-run-session -- SoundViewUnderXTest.py PALQUIN PALQUIN_TRIM SHOT_FOLDER [openbox]
"""
import os
import shutil
import signal
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

from AccessibilityBus import AccessibilityBus  # noqa: E402
from EndToEndTest import check, failures  # noqa: E402
from WindowUnderXTest import Palquin, wait_until  # noqa: E402
from XvfbSession import XvfbSession, program_of_its_own  # noqa: E402


def application():
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        child = desktop.get_child_at_index(index)
        if child is not None and child.get_name() == "palquin":
            return child
    return None


def all_of(accessible, role, found):
    """Every descendant of accessible with that role, in the order the tree gives them."""
    for index in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(index)
        if child is None:
            continue
        if child.get_role_name() == role:
            found.append(child)
        all_of(child, role, found)
    return found


def view():
    app = application()
    charts = all_of(app, "chart", []) if app is not None else []
    if charts:
        charts[0].clear_cache()
    return charts[0] if charts else None


def fields():
    """The two count fields' texts, start then end."""
    texts = all_of(application(), "text", [])
    values = []
    for field in texts[:2]:
        field.clear_cache()
        values.append(Atspi.Text.get_text(field, 0, -1))
    return values


def shown():
    chart = view()
    return chart is not None and chart.get_name().startswith("start marker at")


def decoded():
    chart = view()
    return chart is not None and shown() and "still decoding" not in chart.get_description()


def drag(session, x, y, to_x):
    session.xdotool("mousemove", str(x), str(y))
    session.xdotool("mousedown", "1")
    for step in range(1, 9):
        session.xdotool("mousemove", str(x + (to_x - x) * step // 8), str(y))
    session.xdotool("mouseup", "1")


def shoot(session, window, path):
    subprocess.run(["import", "-window", window, path], env=session.environment(), check=True)


def make_streams(folder):
    """A 22.05 kHz VBR stream and a 48 kHz one with a cover (ID3v2 APIC): a second of silence, a
    sweep, a second of silence."""
    def wave(rate, name, seconds):
        subprocess.run(["sox", "-q", "-n", "-r", str(rate), "-c", "1", "quiet.wav", "trim", "0", "1"], cwd=folder, check=True)
        subprocess.run(["sox", "-q", "-n", "-r", str(rate), "-c", "1", "sweep.wav", "synth", str(seconds), "sine",
                        "200-2000", "tremolo", "0.7", "90", "vol", "0.8"], cwd=folder, check=True)
        subprocess.run(["sox", "-q", "quiet.wav", "sweep.wav", "quiet.wav", name], cwd=folder, check=True)
    wave(22050, "low.wav", 20)
    subprocess.run(["lame", "--quiet", "-V", "5", "low.wav", "vbr.mp3"], cwd=folder, check=True)
    wave(48000, "high.wav", 12)
    subprocess.run(["convert", "-size", "64x64", "gradient:red-blue", "cover.png"], cwd=folder, check=True)
    subprocess.run(["lame", "--quiet", "-b", "160", "--ti", "cover.png", "high.wav", "cover.mp3"], cwd=folder, check=True)


def run(session, program, palquin_trim, folder, home, bus, name, unit_keys, tag, shots):
    path = os.path.join(folder, name)
    with open(path, "rb") as f:
        original = f.read()
    stem = name[:-4]
    output = os.path.join(folder, stem + " (trimmed).mp3")
    shot = lambda state: os.path.join(shots, "soundview-%s-%s%s.png" % (stem, state, tag))  # noqa: E731
    # Each run starts with the view closed, as a user who never opened it has it.
    if os.path.exists(os.path.join(folder, "palquin-user.cfg")):
        os.remove(os.path.join(folder, "palquin-user.cfg"))
    palquin = Palquin(session, program, [name], folder, home, **bus.environment())
    try:
        session.xdotool("windowfocus", "--sync", palquin.window)
        session.settle(palquin.window)
        shoot(session, palquin.window, shot("closed"))
        session.xdotool("key", *unit_keys)
        session.xdotool("key", "v")
        wait_until(lambda: view() is not None and view().get_name() != "sound, no file", "the view opened")
        session.settle(palquin.window)
        shoot(session, palquin.window, shot("open"))
        wait_until(shown, "the sound shown", rounds=1200)
        wait_until(decoded, "the peaks decoded", rounds=2400)
        session.settle(palquin.window)
        shoot(session, palquin.window, shot("decoded"))

        extents = Atspi.Component.get_extents(view(), Atspi.CoordType.SCREEN)
        middle = extents.y + extents.height // 3
        # The start marker stands at the left edge, the end marker at the right.
        drag(session, extents.x + 1, middle, extents.x + extents.width // 5)
        session.settle(palquin.window)
        drag(session, extents.x + extents.width - 2, middle, extents.x + extents.width * 4 // 5)
        session.settle(palquin.window)
        shoot(session, palquin.window, shot("moved"))
        start, end = fields()
        check(start not in ("", "0") and end not in ("", "0"), "%s: the drags left the fields at %r, %r" % (name, start, end))

        # Zoomed in at the end marker, the one last moved, until frames stand apart.
        session.xdotool("key", *(["plus"] * 12))
        session.settle(palquin.window)
        shoot(session, palquin.window, shot("frames"))
        check(fields() == [start, end], "%s: zooming changed the counts" % name)
        session.xdotool("key", "0")

        session.xdotool("key", "alt+g")
        shoot(session, palquin.window, shot("trim"))
        wait_until(lambda: os.path.exists(output), "%s: the output" % name)
        session.settle(palquin.window)
        palquin.close()
    finally:
        palquin.kill()
    reference_folder = os.path.join(folder, "reference")
    shutil.rmtree(reference_folder, ignore_errors=True)
    os.mkdir(reference_folder)
    # A number alone in m:s is seconds, as the window reads it.
    as_cli = lambda text: text + "s" if len(unit_keys) == 2 and ":" not in text else text  # noqa: E731
    subprocess.run([palquin_trim, "--gapless", "--start", as_cli(start), "--end", as_cli(end), "--output-dir",
                    reference_folder, path], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(output, "rb") as f, open(os.path.join(reference_folder, stem + " (trimmed).mp3"), "rb") as g:
        made, expected = f.read(), g.read()
    check(made == expected, "%s at %s, %s: the window's output (%d bytes) is not palquin-trim --gapless's (%d bytes)"
          % (name, start, end, len(made), len(expected)))
    check(len(made) < len(original), "%s: nothing was cut" % name)
    with open(path, "rb") as f:
        check(f.read() == original, "%s: the input changed" % name)
    os.remove(output)


def trim_thread(process):
    """The thread id of the program's trim ("palquin trim"), None while there is none."""
    for task in os.listdir("/proc/%d/task" % process.pid):
        try:
            with open("/proc/%d/task/%s/comm" % (process.pid, task)) as f:
                if f.read().strip() == "palquin trim":
                    return int(task)
        except FileNotFoundError:
            pass
    return None


def shoot_mid_trim(session, palquin, path):
    """Shoots the window while the trim runs, which must outlast the catch: the program is stopped
    (SIGSTOP) with its window as last painted once the trim had begun; the trim's thread still
    there then means the trim was not over, so that what was painted is the busy view. Continued
    after. Whether it was caught."""
    thread = None
    deadline = time.monotonic() + 120  # a trim that never starts: a hang, not a speed
    while thread is None and palquin.process.poll() is None and time.monotonic() < deadline:
        thread = trim_thread(palquin.process)
        time.sleep(0.001)
    if thread is None:
        return False
    session.settle(palquin.window)
    os.kill(palquin.process.pid, signal.SIGSTOP)
    try:
        caught = os.path.exists("/proc/%d/task/%d" % (palquin.process.pid, thread))
        if caught:
            shoot(session, palquin.window, path)
    finally:
        os.kill(palquin.process.pid, signal.SIGCONT)
    return caught


def long_file(session, program, folder, home, bus, tag, shots):
    """Four hours made of the 48 kHz stream's frames again and again, in the build folder (some
    290 MB, so that a trim of it outlasts a few turns of the event loop): the overview shows at once
    and the peaks fill in behind it; during the trim the view shows itself busy; a close stops the
    decoding, and the program ends."""
    subprocess.run(["lame", "--quiet", "-t", "-b", "160", "high.wav", "plain.mp3"], cwd=folder, check=True)
    with open(os.path.join(folder, "plain.mp3"), "rb") as f:
        plain = f.read()
    path = os.path.join(shots, "long%s.mp3" % tag)
    with open(path, "wb") as f:
        for _ in range(14400 // 14):
            f.write(plain)
    if os.path.exists(os.path.join(folder, "palquin-user.cfg")):
        os.remove(os.path.join(folder, "palquin-user.cfg"))
    output = os.path.join(shots, "long%s (trimmed).mp3" % tag)
    palquin = Palquin(session, program, [path], folder, home, **bus.environment())
    try:
        session.xdotool("windowfocus", "--sync", palquin.window)
        session.settle(palquin.window)
        session.xdotool("key", "v")
        wait_until(shown, "the long file's sound shown", rounds=1200)
        session.settle(palquin.window)
        shoot(session, palquin.window, os.path.join(shots, "soundview-long-overview%s.png" % tag))
        check(not decoded(), "two hours decoded before the first look")
        # Some 40 minutes from each end, for the markers to stand where the shots show them, then GO
        # while the decoding runs.
        session.xdotool("key", "alt+s", "End", "BackSpace")
        session.xdotool("type", "100000")
        session.xdotool("key", "alt+n", "End", "BackSpace")
        session.xdotool("type", "100000")
        session.settle(palquin.window)
        check(fields() == ["100000", "100000"], "the counts typed during the decoding read %r" % fields())
        session.xdotool("key", "alt+g")
        check(shoot_mid_trim(session, palquin, os.path.join(shots, "soundview-long-trim%s.png" % tag)),
              "the trim ended before the window could be shot; make the input longer")
        wait_until(lambda: "trimming" not in view().get_description(), "the view editable again", rounds=2400)
        wait_until(lambda: os.path.exists(output), "the long file's output", rounds=2400)
        session.settle(palquin.window)
        # The decoding still runs; the close stops it and the program ends.
        palquin.close()
    finally:
        palquin.kill()
        if os.path.exists(output):
            os.remove(output)
        os.remove(path)


def main():
    program, palquin_trim, shots = sys.argv[1:4]
    manager = sys.argv[4:5] == ["openbox"]
    folder, home, program = program_of_its_own(program, "palquin-sound-view-")
    try:
        make_streams(folder)
        tag = "-openbox" if manager else ""
        with AccessibilityBus() as bus, XvfbSession() as session:
            if manager:
                session.start_window_manager(home)
            run(session, program, palquin_trim, folder, home, bus, "vbr.mp3", ["m"], tag, shots)
            run(session, program, palquin_trim, folder, home, bus, "cover.mp3", ["m", "m"], tag, shots)
            long_file(session, program, folder, home, bus, tag, shots)
    finally:
        shutil.rmtree(folder)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
