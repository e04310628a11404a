#!/usr/bin/env python3
"""The program on a private Xvfb, for what only a real X server shows: where the window stands
with and without a window manager, how it looks as soon as it is shown, the names it is given,
the open dialog, painting during a long trim, and the files it writes.

usage: WindowUnderXTest.py CASE PALQUIN MAKE_SAMPLE_STREAM FITTED_CLIENT_SIZE BUILD_FOLDER [openbox]

CASE is one of the functions named in CASES below. FITTED_CLIENT_SIZE tells the size the window is
to fit itself to under the font in force. With "openbox", the cases that do not choose for
themselves run under that window manager.
"""
import collections
import contextlib
import ctypes
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from EndToEndTest import FRAME, FRAMES, check, failures, fitted_client_size, settings
from XvfbSession import XvfbSession, copy_program

SCREEN = (1024, 768)
HERE = os.path.dirname(os.path.abspath(__file__))
DESKTOP_ENTRY = os.path.join(HERE, "..", "..", "resources", "linux", "org.palquin.Palquin.desktop")
# Where the controls stand in the client area, as the window definition places them.
CONTROLS = {"FileLabel": (8, 40, 193, 17), "Label1": (8, 160, 193, 17), "Label2": (8, 64, 97, 17),
            "Label3": (8, 88, 97, 17), "Label4": (160, 64, 41, 17), "Label5": (160, 88, 41, 17),
            "AbLab": (169, 1, 37, 15), "Edit1": (112, 61, 41, 21), "Edit2": (112, 85, 41, 21),
            "PlayOutBut": (112, 184, 81, 33), "LoadBut": (16, 8, 73, 25), "PlaySrcBut": (16, 184, 81, 33),
            "GoBut": (64, 120, 81, 33)}


def wait_until(condition, what, rounds=400):
    """Polls a condition the program reaches on its own; a hang fails the test, not a slow machine."""
    for _ in range(rounds):
        if condition():
            return True
        time.sleep(0.05)
    check(False, "never happened: " + what)
    return False


class Palquin:
    """palquin started on the session with the given arguments, in folder."""

    def __init__(self, session, program, arguments, folder, home, **environment):
        self.session = session
        self.process = subprocess.Popen([program, *arguments], cwd=folder,
                                        env=session.environment(HOME=home, **environment))
        self.window = session.xdotool("search", "--sync", "--onlyvisible", "--name", "^Palquin$").split()[0]

    def visible(self, name):
        return self.session.xdotool_lines("search", "--onlyvisible", "--name", name)

    def threads(self):
        return len(os.listdir("/proc/%d/task" % self.process.pid))

    def idle_threads(self):
        """The threads of the program at rest: a chosen file's facts are read on a thread of its own,
        "palquin facts", which ends once they are read."""
        def reading():
            for task in os.listdir("/proc/%d/task" % self.process.pid):
                try:
                    with open("/proc/%d/task/%s/comm" % (self.process.pid, task)) as f:
                        if f.read().strip() == "palquin facts":
                            return True
                except FileNotFoundError:
                    pass
            return False
        wait_until(lambda: not reading(), "the facts read", rounds=1200)
        return self.threads()

    def close(self):
        self.session.close_window(self.window)
        check(self.process.wait(timeout=120) == 0, "palquin ended with status %s" % self.process.returncode)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class NamedInWatch:
    """Counts the times a file took a name in folder (made there, or moved or renamed there), by inotify."""
    IN_NONBLOCK = 0o4000
    IN_CREATE = 0x100
    IN_MOVED_TO = 0x80

    def __init__(self, folder):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.descriptor = self.libc.inotify_init1(self.IN_NONBLOCK)
        if self.descriptor < 0 or self.libc.inotify_add_watch(self.descriptor, os.fsencode(folder),
                                                              self.IN_CREATE | self.IN_MOVED_TO) < 0:
            raise OSError(ctypes.get_errno(), "inotify")
        self.named = collections.Counter()

    def count(self, name):
        while True:
            try:
                data = os.read(self.descriptor, 65536)
            except BlockingIOError:
                break
            offset = 0
            while offset < len(data):
                _, _, _, length = struct.unpack_from("iIII", data, offset)
                self.named[data[offset + 16:offset + 16 + length].rstrip(b"\0")] += 1
                offset += 16 + length
        return self.named[os.fsencode(name)]

    def close(self):
        os.close(self.descriptor)


class XClassHint(ctypes.Structure):
    _fields_ = [("res_name", ctypes.c_void_p), ("res_class", ctypes.c_void_p)]


def class_hint(session, window):
    """The window's WM_CLASS: (instance, class)."""
    x11 = session.x11
    x11.XGetClassHint.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XClassHint)]
    x11.XFree.argtypes = [ctypes.c_void_p]
    hint = XClassHint()
    if not x11.XGetClassHint(session.connection, int(window), ctypes.byref(hint)):
        return None, None
    names = tuple(ctypes.string_at(pointer).decode() for pointer in (hint.res_name, hint.res_class))
    x11.XFree(hint.res_name)
    x11.XFree(hint.res_class)
    return names


def luminance(pixel):
    def linear(value):
        share = value / 255
        return share / 12.92 if share <= 0.04045 else ((share + 0.055) / 1.055) ** 2.4
    red, green, blue = pixel
    return 0.2126 * linear(red) + 0.7152 * linear(green) + 0.0722 * linear(blue)


def contrast(one, other):
    darker, lighter = sorted((luminance(one), luminance(other)))
    return (lighter + 0.05) / (darker + 0.05)


def region(shot, rectangle, inset=0):
    """The pixels of a window's screenshot (width, height, data) within a rectangle less inset on each side."""
    width, _, data = shot
    left, top, region_width, region_height = rectangle
    return [tuple(data[(y * width + x) * 3:(y * width + x) * 3 + 3])
            for y in range(top + inset, top + region_height - inset)
            for x in range(left + inset, left + region_width - inset)]


def dark_palette_environment(scene, scheme):
    """What a desktop without a theme of its own sets for a dark palette: qt6ct and one of its schemes."""
    config = os.path.join(scene.folder, "config")
    os.makedirs(os.path.join(config, "qt6ct"), exist_ok=True)
    with open(os.path.join(config, "qt6ct", "qt6ct.conf"), "w") as f:
        f.write("[Appearance]\ncolor_scheme_path=/usr/share/qt6ct/colors/%s.conf\ncustom_palette=true\n"
                "style=Fusion\n" % scheme)
    return {"QT_QPA_PLATFORMTHEME": "qt6ct", "XDG_CONFIG_HOME": config}


class WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("rest", ctypes.c_long * 32)]


def outer_geometry(session, window):
    """(left, top, width, height) of the window with its frame: the root's child that holds it."""
    x11 = session.x11
    x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                               ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p),
                               ctypes.POINTER(ctypes.c_uint)]
    x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(WindowAttributes)]
    x11.XFree.argtypes = [ctypes.c_void_p]
    current = int(window)
    while True:
        root, parent, children, count = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p(), ctypes.c_uint()
        x11.XQueryTree(session.connection, current, ctypes.byref(root), ctypes.byref(parent),
                       ctypes.byref(children), ctypes.byref(count))
        if children:
            x11.XFree(children)
        if parent.value == root.value:
            break
        current = parent.value
    attributes = WindowAttributes()
    x11.XGetWindowAttributes(session.connection, current, ctypes.byref(attributes))
    return attributes.x, attributes.y, attributes.width, attributes.height


class Scene:
    """A scratch folder with a copy of the program, so its settings file lands there."""

    def __init__(self, palquin, make_sample, fitted_tool, build, manager):
        self.manager = manager
        self.fitted_tool = fitted_tool
        self.folder = tempfile.mkdtemp(prefix="palquin-under-x-")
        self.home = os.path.join(self.folder, "home")
        os.mkdir(self.home)
        self.program = os.path.join(self.folder, "palquin")
        copy_program(palquin, self.program)
        self.make_sample = make_sample
        self.build = build
        self.settings_file = os.path.join(self.folder, "palquin.cfg")

    @contextlib.contextmanager
    def session(self):
        """An X server, with the scene's window manager if it has one."""
        with XvfbSession() as session:
            if self.manager:
                session.start_window_manager(self.home)
            yield session

    def fitted(self):
        """The fitted client area under the font in force: (width, height, font family)."""
        size, family = fitted_client_size(self.fitted_tool)
        width, height = (int(n) for n in size.split("x"))
        return width, height, family

    def sample(self, name):
        """Makes the sample stream under that name (bytes or text); returns its path and content."""
        path = os.path.join(os.fsencode(self.folder), os.fsencode(name))
        subprocess.run([self.make_sample, path, str(FRAMES)], check=True, stdout=subprocess.DEVNULL)
        with open(path, "rb") as f:
            return path, f.read()

    def remove(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def placement_under_window_manager(scene):
    """With a frame around it, the window is centred and clamped by its outer size."""
    client_height = scene.fitted()[1]
    with XvfbSession() as session:
        session.start_window_manager(scene.home)
        for stored, expected in ((None, "centred"), ((100, 2147483647), "bottom"), ((5000, -40), "top right")):
            if stored:
                with open(scene.settings_file, "wb") as f:
                    f.write(settings(stored[0], stored[1], "/music/"))
            palquin = Palquin(session, scene.program, [], scene.folder, scene.home)
            try:
                session.settle(palquin.window)
                left, top, width, height = outer_geometry(session, palquin.window)
                check(height > client_height, "%s: no frame around the window (%dx%d)" % (expected, width, height))
                if expected == "centred":
                    place = ((SCREEN[0] - width) // 2, (SCREEN[1] - height) // 2)
                elif expected == "bottom":
                    place = (100, SCREEN[1] - height)
                else:
                    place = (SCREEN[0] - width, 0)
                wait_until(lambda: outer_geometry(session, palquin.window)[:2] == place,
                           "%s: frame at %s, not at %s" % (expected, outer_geometry(session, palquin.window)[:2], place))
                palquin.close()
            finally:
                palquin.kill()
            with open(scene.settings_file, "rb") as f:
                saved = struct.unpack("<ii", f.read(8))
            check(saved == place, "%s: saved position %s, not the frame's %s" % (expected, saved, place))


def placement_kept_over_runs(scene):
    """A window that is not moved comes back where it was, run after run, with and without a window
    manager; one stored above the screen comes back with its title bar on the screen."""
    for manager in (False, True):
        with XvfbSession() as session:
            if manager:
                session.start_window_manager(scene.home)
            for stored, place in (((100, 50), (100, 50)), ((-300, -40), (0, 0))):
                what = "%s, stored %s" % ("openbox" if manager else "no window manager", stored)
                with open(scene.settings_file, "wb") as f:
                    f.write(settings(stored[0], stored[1], "/music/"))
                for run in range(1, 4):
                    palquin = Palquin(session, scene.program, [], scene.folder, scene.home)
                    try:
                        session.settle(palquin.window)
                        if not wait_until(lambda: outer_geometry(session, palquin.window)[:2] == place,
                                          "%s, run %d: the frame at %s" % (what, run, place)):
                            print("the frame stands at %s" % (outer_geometry(session, palquin.window)[:2],))
                        palquin.close()
                    finally:
                        palquin.kill()
                    with open(scene.settings_file, "rb") as f:
                        saved = struct.unpack("<ii", f.read(8))
                    check(saved == place, "%s, run %d: saved %s, not %s" % (what, run, saved, place))


def answer_trim_anyway(session, palquin):
    """Holes hold no MPEG audio frames: GO asks before a trim by markers, and Alt+T goes on."""
    wait_until(lambda: len(palquin.visible("^Warning$")) == 1, "the question before the trim")
    session.settle(palquin.visible("^Warning$")[0])
    session.xdotool("key", "alt+t")
    wait_until(lambda: len(palquin.visible("^Warning$")) == 0, "the question closing")


def second_go_during_long_trim_is_dropped(scene):
    """GO clicked and pressed again, Alt+G and A during a long trim: one trim, one output named once,
    no About box afterwards."""
    # Holes read as zeros; the markers at 1000 and 2000 and 3000 and 2000 bytes before the end make
    # the output everything between the second from the start and the second from the end. A trim of
    # 1 GiB of holes lasts about 0.3 s here, well past the clicks (384 MiB could end before them).
    size = 1 << 30
    path = os.path.join(scene.folder, "long.mp3")
    with open(path, "wb") as f:
        f.truncate(size)
        for offset in (1000, 2000, size - 3000, size - 2000):
            f.seek(offset)
            f.write(b"\xff\xfb\x00")
    output = "long (trimmed).mp3"
    watch = NamedInWatch(scene.folder)
    with scene.session() as session:
        palquin = Palquin(session, scene.program, ["long.mp3"], scene.folder, scene.home)
        try:
            session.xdotool("windowfocus", "--sync", palquin.window)
            session.settle(palquin.window)
            idle = palquin.idle_threads()
            # Start count 1, end count 1, and Enter on GO.
            session.xdotool("key", "Tab")
            session.xdotool("type", "1")
            session.xdotool("key", "Return")
            session.xdotool("type", "1")
            session.xdotool("key", "Return", "Return")
            answer_trim_anyway(session, palquin)
            wait_until(lambda: palquin.threads() > idle, "the trim starting")
            left, top, width, height = CONTROLS["GoBut"]
            session.xdotool("mousemove", "--window", palquin.window, str(left + width // 2), str(top + height // 2),
                            "click", "1")
            session.xdotool("key", "Return", "alt+g", "a")
            session.settle(palquin.window)
            check(palquin.threads() > idle, "the trim ended before the second GO was taken; make the input longer")
            wait_until(lambda: palquin.threads() == idle, "the trim ending")
            # Anything kept for later would come now.
            for _ in range(5):
                session.settle(palquin.window)
                time.sleep(0.1)
            quiet = palquin.threads() == idle and len(palquin.visible("^Palquin$")) == 1
            check(palquin.threads() == idle, "a second trim ran after the first")
            check(len(palquin.visible("^Palquin$")) == 1, "a window popped up after the trim")
            # Input kept for later would go on trimming and showing boxes: such a program is killed.
            if quiet:
                palquin.close()
        finally:
            palquin.kill()
    check(watch.count(output) == 1, "the output was named %d times, not once" % watch.count(output))
    watch.close()
    with open(path, "rb") as source, open(os.path.join(scene.folder, output), "rb") as trimmed:
        source.seek(2000)
        remaining = size - 3000 - 2000
        same = True
        while remaining > 0 and same:
            block = trimmed.read(min(remaining, 1 << 20))
            same = block == source.read(len(block)) and len(block) > 0
            remaining -= len(block)
        check(same and trimmed.read(1) == b"", "wrong output")


def legible_under_a_dark_palette(scene):
    """Under a dark palette the window keeps its own light look whole, pixel for pixel, and every text and
    sign stands out from what is behind it by 4.5:1 at least."""
    shown = {}
    for scheme in ("light", "darker"):
        environment = dark_palette_environment(scene, scheme) if scheme != "light" else {}
        with scene.session() as session:
            # The pointer starts in the middle of the screen, over GO once a frame has moved the window.
            session.xdotool("mousemove", "0", "0")
            palquin = Palquin(session, scene.program, ["song.mp3"], scene.folder, scene.home, **environment)
            try:
                session.xdotool("windowfocus", "--sync", palquin.window)
                session.settle(palquin.window)
                # A status text; the focus stays on Open. The shortcut's button lets go 100 ms after.
                session.xdotool("key", "alt+g")
                left, top, control_width, _ = CONTROLS["Label1"]
                wait_until(lambda: len(set(region(session.pixels(palquin.window), (left, top + 8, control_width, 1))))
                           > 1, "a status text")
                session.settle(palquin.window)
                shown[scheme] = session.pixels(palquin.window)
                if scheme != "light":
                    subprocess.run(["import", "-window", palquin.window,
                                    os.path.join(scene.build, "tests", "main_window", "dark-palette%s.png"
                                                 % ("-openbox" if scene.manager else ""))],
                                   env=session.environment(), check=True)
                palquin.close()
            finally:
                palquin.kill()
    check(shown["light"] == shown["darker"], "the window looks different under a dark palette")
    for name, rectangle in CONTROLS.items():
        # Inside the control's frame, two pixels wide.
        pixels = region(shown["darker"], rectangle, 2)
        behind = collections.Counter(pixels).most_common(1)[0][0]
        ink = max(pixels, key=lambda pixel: contrast(pixel, behind))
        check(contrast(ink, behind) >= 4.5, "%s: its strongest ink %s on %s has a contrast of %.2f:1"
              % (name, ink, behind, contrast(ink, behind)))


def desktop_entry_names_the_window_class(scene):
    """Task bars tie the window to its launcher: the desktop entry's StartupWMClass is the window's class."""
    with open(DESKTOP_ENTRY) as f:
        entry = dict(line.strip().split("=", 1) for line in f if "=" in line)
    with scene.session() as session:
        palquin = Palquin(session, scene.program, [], scene.folder, scene.home)
        try:
            session.settle(palquin.window)
            window_class = class_hint(session, palquin.window)[1]
            check(entry.get("StartupWMClass") == window_class,
                  "StartupWMClass %s, window class %s" % (entry.get("StartupWMClass"), window_class))
            palquin.close()
        finally:
            palquin.kill()


def fitted_when_shown_and_six_digits(scene):
    """Without a window manager: fitted as soon as it shows, and a count shows six whole digits."""
    width, height, family = scene.fitted()
    with XvfbSession() as session:
        palquin = Palquin(session, scene.program, [], scene.folder, scene.home)
        try:
            size = session.xdotool("getwindowgeometry", palquin.window).splitlines()[2].split()[1]
            check(size == "%dx%d" % (width, height),
                  "client area %s as shown, not fitted to %dx%d (%s)" % (size, width, height, family))
            session.xdotool("windowfocus", "--sync", palquin.window)
            # The start count keeps its cursor after the sixth digit, the end count goes back to the
            # first: a text that does not fit shows differently in the two, one that fits the same.
            session.xdotool("mousemove", "--window", palquin.window, "132", "71", "click", "--repeat", "2", "1")
            session.xdotool("type", "888888")
            session.xdotool("key", "Return")
            session.xdotool("type", "888888")
            session.xdotool("key", "Home", "Return")
            session.settle(palquin.window)
            width, height, data = session.pixels(palquin.window)

            def field(top):
                # Inside the frame, whose corners take on the gradient behind the field.
                return [data[(y * width + x) * 3:(y * width + x) * 3 + 3] for y in range(top + 2, top + 19)
                        for x in range(114, 151)]

            start, end = field(61), field(85)
            check(any(sum(pixel) < 300 for pixel in start), "no digits drawn in the start count")
            check(start == end, "888888 shows scrolled in the start count: a digit is cut")
            palquin.close()
        finally:
            palquin.kill()


def names_as_given(scene):
    """A name that is not UTF-8 and one that looks like a toolkit option are trimmed like any other."""
    with scene.session() as session:
        for name, output in ((b"caf\xe9.mp3", b"caf\xe9 (trimmed).mp3"), (b"-reverse", b"-reverse (trimmed).")):
            path, original = scene.sample(name)
            palquin = Palquin(session, scene.program, [name], scene.folder, scene.home)
            try:
                session.xdotool("windowfocus", "--sync", palquin.window)
                session.settle(palquin.window)
                # Start count 1, end count 0, GO.
                session.xdotool("key", "Tab")
                session.xdotool("type", "1")
                session.xdotool("key", "Return", "Return", "Return")
                # A close during the trim would stop it.
                output_path = os.path.join(os.fsencode(scene.folder), output)
                wait_until(lambda: os.path.exists(output_path), "%r: the output" % name)
                session.settle(palquin.window)
                palquin.close()
            finally:
                palquin.kill()
            output_path = os.path.join(os.fsencode(scene.folder), output)
            check(os.path.exists(output_path), "%r: no output %r" % (name, output))
            if os.path.exists(output_path):
                with open(output_path, "rb") as f:
                    check(f.read() == original[FRAME:], "%r: wrong output" % name)
            with open(path, "rb") as f:
                check(f.read() == original, "%r: the input changed" % name)


def open_dialog_leaves_nothing(scene):
    """Enter in the open dialog while its completion shows; the next A opens About, and no file is
    written but palquin.cfg and palquin-user.cfg."""
    work = os.path.join(scene.folder, "work")
    os.mkdir(work)
    path, _ = scene.sample("my song.mp3")
    with open(scene.settings_file, "wb") as f:
        f.write(settings(100, 50, scene.folder + "/"))
    before = set(os.listdir(scene.folder))
    with XvfbSession() as session:
        # A relative XDG_CONFIG_HOME once sent Qt's own settings into the working folder.
        palquin = Palquin(session, scene.program, [], work, scene.home, XDG_CONFIG_HOME="relative")
        try:
            session.xdotool("windowfocus", "--sync", palquin.window)
            session.settle(palquin.window)
            session.xdotool("key", "alt+o")
            dialog = session.xdotool("search", "--sync", "--onlyvisible", "--name", "^Open$").split()[0]
            session.settle(dialog)
            shown = len(session.xdotool_lines("search", "--onlyvisible", "--class", "palquin"))
            # The dialog lists its folder in the background; the completion comes with the first
            # key typed once the list is there.
            for key in "my so":
                session.xdotool("type", key)
                session.settle(dialog)
                if len(session.xdotool_lines("search", "--onlyvisible", "--class", "palquin")) > shown:
                    break
            check(len(session.xdotool_lines("search", "--onlyvisible", "--class", "palquin")) > shown,
                  "the name completion never showed")
            session.xdotool("key", "Return")
            wait_until(lambda: len(palquin.visible("^Palquin$")) == 1, "the dialog closing")
            session.settle(palquin.window)
            check(session.xdotool_lines("search", "--onlyvisible", "--class", "palquin") == [palquin.window],
                  "a window of the dialog outlived it")
            session.settle(palquin.window)
            session.xdotool("key", "a")
            wait_until(lambda: len(palquin.visible("^Palquin$")) == 2, "the About box after Enter in the dialog")
            session.xdotool("key", "Return")
            wait_until(lambda: len(palquin.visible("^Palquin$")) == 1, "the About box closing")
            palquin.close()
        finally:
            palquin.kill()
    with open(scene.settings_file, "rb") as f:
        check(f.read()[10:] == os.fsencode(scene.folder) + b"/", "the chosen file's folder was not remembered")
    check(os.listdir(work) == [], "files written in the working folder: %s" % os.listdir(work))
    check(os.listdir(scene.home) == [], "files written in the home folder: %s" % os.listdir(scene.home))
    check(set(os.listdir(scene.folder)) == before | {"work", "palquin-user.cfg"},
          "files written beside the program: %s" % (set(os.listdir(scene.folder)) - before))


def long_trim_keeps_painting(scene):
    """A window uncovered during a long trim is painted at once, and the trim goes on."""
    # Holes read as zeros: a long scan from a file that takes no room, long enough to outlast the
    # checks on a loaded machine. No marker is found in the second half, so the trim ends with
    # "too many frames" and its warning.
    path = os.path.join(scene.folder, "long.mp3")
    with open(path, "wb") as f:
        f.truncate(8 << 30)
    fitted_width, fitted_height, family = scene.fitted()
    with XvfbSession() as session:
        palquin = Palquin(session, scene.program, ["long.mp3"], scene.folder, scene.home)
        try:
            session.xdotool("windowfocus", "--sync", palquin.window)
            session.settle(palquin.window)
            idle = palquin.idle_threads()
            # Start count 0, end count 1, GO.
            session.xdotool("key", "Tab", "Return")
            session.xdotool("type", "1")
            session.xdotool("key", "Return", "Return")
            answer_trim_anyway(session, palquin)
            wait_until(lambda: palquin.threads() > idle, "the trim starting")
            # The pointer off the window: resting on a control, it brings up its tooltip, over
            # the pixels looked at, once a loaded machine has taken longer than the tooltip's delay.
            session.xdotool("mousemove", "0", "0")
            left, top = 408, 270  # centred, with no window manager
            cover = session.cover(left, top, fitted_width, fitted_height)
            session.uncover(cover)
            # Whatever the height the font gives: 216 down to row 5 (-22 * 5 / height rounds to 0 for
            # any height over 220), 216 - 11 at the middle row, and 216 - 22 at the last. A loaded
            # machine may paint a few turns of the event loop later: it is asked again, while the
            # trim still runs.
            def wrong():
                width, height, data = session.pixels(palquin.window)
                found = []
                for x, y, grey in ((5, 5, 216), (200, height // 2, 205), (100, height - 1, 194)):
                    pixel = tuple(data[(y * width + x) * 3:(y * width + x) * 3 + 3])
                    if pixel != (grey, grey, grey):
                        found.append("at (%d, %d) the uncovered window shows %s, not grey %d (%s)"
                                     % (x, y, pixel, grey, family))
                return found
            # The trim's end shows its warning; the threads alone do not tell, for the window reads
            # the output's facts once a trim is over.
            trimming = lambda: palquin.threads() > idle and not palquin.visible("^Warning$")  # noqa: E731
            for _ in range(100):
                session.settle(palquin.window)
                if not wrong() or not trimming():
                    break
            running = trimming()
            check(running, "the trim ended before the window could be checked; make the input longer")
            for failure in wrong():
                check(False, failure)
            session.xdotool("search", "--sync", "--onlyvisible", "--name", "^Warning$")
            session.xdotool("key", "Return")
            palquin.close()
        finally:
            palquin.kill()


def installed_copy_keeps_settings_per_user(scene):
    """A copy installed with cmake --install writes ~/.config/palquin/palquin.cfg, never its folder."""
    prefix = os.path.join(scene.folder, "prefix")
    subprocess.run(["cmake", "--install", scene.build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
    bin_folder = os.path.join(prefix, "bin")
    installed = sorted(os.listdir(bin_folder))
    with XvfbSession() as session:
        palquin = Palquin(session, os.path.join(bin_folder, "palquin"), [], scene.folder, scene.home)
        try:
            session.settle(palquin.window)
            palquin.close()
        finally:
            palquin.kill()
    check(os.path.isfile(os.path.join(scene.home, ".config/palquin/palquin.cfg")),
          "no settings in ~/.config/palquin/")
    check(sorted(os.listdir(bin_folder)) == installed,
          "the installed program wrote its own folder: %s" % sorted(os.listdir(bin_folder)))


def tone(path, seconds, rate):
    """A sweep from 200 Hz to 2 kHz, mono, 16 bits, as a WAV file."""
    import math
    import wave
    samples = bytearray()
    for index in range(seconds * rate):
        time_at = index / rate
        value = int(12000 * math.sin(2 * math.pi * (200 + 900 * time_at / seconds) * time_at))
        samples += struct.pack("<h", value)
    with wave.open(path, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes(bytes(samples))


def units_trim_what_is_heard(scene):
    """A 22.05 kHz stream lame made, trimmed in "frames" (the unit label clicked) and in "m:s" (the M key):
    each output is byte for byte what palquin-trim --gapless makes of the same counts and times."""
    wav = os.path.join(scene.folder, "tone.wav")
    tone(wav, 60, 22050)
    path = os.path.join(scene.folder, "song.mp3")
    subprocess.run(["lame", "--quiet", "-b", "64", "--resample", "22.05", wav, path], check=True)
    with open(path, "rb") as f:
        original = f.read()
    check(original[:2] != b"\xff\xfb", "lame made FF FB headers at 22.05 kHz")
    output = os.path.join(scene.folder, "song (trimmed).mp3")
    reference_folder = os.path.join(scene.folder, "reference")
    os.mkdir(reference_folder)
    palquin_trim = os.path.join(scene.build, "cli", "palquin-trim")
    left, top, width, height = CONTROLS["Label4"]
    with scene.session() as session:
        for unit, switch, start, end, cli_start, cli_end in (
                ("frames", ["mousemove", "--window", None, str(left + width // 2), str(top + height // 2), "click", "1"],
                 "10", "20", "10", "20"),
                ("m:s", ["key", "m", "m"], "5.5", "0:02", "5.5s", "0:02")):
            if os.path.exists(output):
                os.remove(output)
            palquin = Palquin(session, scene.program, ["song.mp3"], scene.folder, scene.home)
            try:
                session.xdotool("windowfocus", "--sync", palquin.window)
                session.settle(palquin.window)
                session.xdotool(*[palquin.window if part is None else part for part in switch])
                session.xdotool("key", "Tab")
                session.xdotool("type", start)
                session.xdotool("key", "Return")
                session.xdotool("type", end)
                session.xdotool("key", "Return", "Return")
                wait_until(lambda: os.path.exists(output), "%s: the output" % unit)
                session.settle(palquin.window)
                if unit == "m:s":
                    shot = os.path.join(scene.build, "tests", "main_window",
                                        "unit-ms%s.png" % ("-openbox" if scene.manager else ""))
                    subprocess.run(["import", "-window", palquin.window, shot], env=session.environment(), check=True)
                palquin.close()
            finally:
                palquin.kill()
            reference = os.path.join(reference_folder, "song (trimmed).mp3")
            if os.path.exists(reference):
                os.remove(reference)
            subprocess.run([palquin_trim, "--gapless", "--start", cli_start, "--end", cli_end, "--output-dir",
                            reference_folder, path], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with open(output, "rb") as f, open(reference, "rb") as g:
                made, expected = f.read(), g.read()
            check(made == expected, "%s: the window's output (%d bytes) is not palquin-trim --gapless's (%d bytes)"
                  % (unit, len(made), len(expected)))
            check(len(made) < len(original), "%s: nothing was cut" % unit)
    with open(path, "rb") as f:
        check(f.read() == original, "the input changed")


CASES = {case.__name__: case for case in (placement_under_window_manager, placement_kept_over_runs,
                                          second_go_during_long_trim_is_dropped, legible_under_a_dark_palette,
                                          desktop_entry_names_the_window_class, fitted_when_shown_and_six_digits,
                                          names_as_given, open_dialog_leaves_nothing, long_trim_keeps_painting,
                                          installed_copy_keeps_settings_per_user, units_trim_what_is_heard)}


def main():
    case, palquin, make_sample, fitted_tool, build = sys.argv[1:6]
    scene = Scene(palquin, make_sample, fitted_tool, build, sys.argv[6:7] == ["openbox"])
    try:
        CASES[case](scene)
    finally:
        scene.remove()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
