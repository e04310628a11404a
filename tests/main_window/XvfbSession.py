"""A private X server for a test, and the few things a test asks of it.

Xvfb picks a free display itself (-displayfd), so tests may run side by side. There is no
window manager: closing a window the way a user does means sending it WM_DELETE_WINDOW, as a
window manager does for the close box or Alt+F4.
"""
import ctypes
import os
import shutil
import tempfile
import subprocess
import time

CLIENT_MESSAGE = 33
# Programs answer a ping to the root window with one of these masks.
STRUCTURE_NOTIFY_MASK = 1 << 17
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


def copy_program(program, target):
    """Copies the window's program to target, and its player module (palquin-sound.so), which it
    loads from its own folder, beside it."""
    shutil.copy(program, target)
    module = os.path.join(os.path.dirname(program), "palquin-sound.so")
    if os.path.exists(module):
        shutil.copy(module, os.path.join(os.path.dirname(target), "palquin-sound.so"))


def program_of_its_own(program, prefix):
    """A new scratch folder (named from prefix) with an empty home folder and a copy of the
    program: the program keeps its settings beside itself, so a copy of its own keeps them from
    those of other tests run at the same time. Returns the folder, the home and the copy."""
    folder = tempfile.mkdtemp(prefix=prefix)
    home = os.path.join(folder, "home")
    os.mkdir(home)
    copy = os.path.join(folder, "palquin")
    copy_program(program, copy)
    return folder, home, copy


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class XSetWindowAttributes(ctypes.Structure):
    _fields_ = [("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
                ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("colormap", ctypes.c_ulong), ("cursor", ctypes.c_ulong)]


CW_OVERRIDE_REDIRECT = 1 << 9


class XvfbSession:
    def __init__(self, size="1024x768x24"):
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", size, "-nolisten", "tcp"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            number = numbers.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XInternAtom.restype = ctypes.c_ulong
        self.x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                        ctypes.POINTER(XEvent)]
        self.x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11.XCreateSimpleWindow.restype = ctypes.c_ulong
        self.x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                                 ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                                 ctypes.c_ulong]
        self.x11.XGetSelectionOwner.restype = ctypes.c_ulong
        self.x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XChangeWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                                     ctypes.POINTER(XSetWindowAttributes)]
        self.connection = self.x11.XOpenDisplay(self.display.encode())
        if not self.connection:
            raise RuntimeError("cannot connect to " + self.display)
        self.root = self.x11.XDefaultRootWindow(self.connection)
        self.x11.XSelectInput(self.connection, self.root, STRUCTURE_NOTIFY_MASK | SUBSTRUCTURE_NOTIFY_MASK)
        self.pings = 0
        self.window_manager = None

    def close(self):
        if self.window_manager is not None:
            self.window_manager.terminate()
            self.window_manager.wait()
        self.x11.XCloseDisplay(self.connection)
        self.server.terminate()
        self.server.wait()

    def start_window_manager(self, home):
        """Runs openbox on the display, as a desktop would, until the session closes."""
        self.window_manager = subprocess.Popen(["openbox", "--sm-disable"], env=self.environment(HOME=home),
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # A window manager owns the WM_S0 selection once it manages the screen.
        manager_selection = self.x11.XInternAtom(self.connection, b"WM_S0", 0)
        while not self.x11.XGetSelectionOwner(self.connection, manager_selection):
            if self.window_manager.poll() is not None:
                raise RuntimeError("openbox did not start")
            time.sleep(0.05)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def environment(self, **extra):
        """The caller's environment on this display, with no Qt platform or Wayland chosen."""
        env = {k: v for k, v in os.environ.items() if k not in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY")}
        env["DISPLAY"] = self.display
        env.update(extra)
        return env

    def cover(self, x, y, width, height):
        """Maps a black window over that part of the screen, past any window manager; returns it."""
        cover = self.x11.XCreateSimpleWindow(self.connection, self.root, x, y, width, height, 0, 0, 0)
        attributes = XSetWindowAttributes()
        attributes.override_redirect = 1
        self.x11.XChangeWindowAttributes(self.connection, cover, CW_OVERRIDE_REDIRECT, ctypes.byref(attributes))
        self.x11.XMapRaised(self.connection, cover)
        self.x11.XSync(self.connection, 0)
        return cover

    def uncover(self, cover):
        """Takes the cover away; what lay below it is exposed and must be painted again."""
        self.x11.XDestroyWindow(self.connection, cover)
        self.x11.XSync(self.connection, 0)

    def pixels(self, window):
        """The window's pixels as shown now: (width, height, bytes of red, green, blue)."""
        width, height = (int(n) for n in self.xdotool("getwindowgeometry", window).splitlines()[2].split()[1].split("x"))
        data = subprocess.run(["import", "-window", str(window), "-depth", "8", "rgb:-"], env=self.environment(),
                              check=True, stdout=subprocess.PIPE).stdout
        return width, height, data

    def xdotool_lines(self, *arguments):
        """The lines xdotool prints, none when it finds nothing."""
        result = subprocess.run(["xdotool", *arguments], env=self.environment(), stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        return result.stdout.split()

    def xdotool(self, *arguments):
        result = subprocess.run(["xdotool", *arguments], env=self.environment(), check=True,
                                stdout=subprocess.PIPE, text=True)
        return result.stdout.strip()

    def _client_message(self, window, message_type, data):
        window = int(window)
        event = XEvent()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = self.x11.XInternAtom(self.connection, message_type, 0)
        event.xclient.format = 32
        for index, value in enumerate(data):
            event.xclient.data[index] = value
        self.x11.XSendEvent(self.connection, window, 0, 0, ctypes.byref(event))
        self.x11.XFlush(self.connection)

    def close_window(self, window):
        """What a window manager does for the close box: ask the program to close the window."""
        delete = self.x11.XInternAtom(self.connection, b"WM_DELETE_WINDOW", 0)
        self._client_message(window, b"WM_PROTOCOLS", [delete, 0])

    def settle(self, window, rounds=3):
        """Returns once the program has worked through everything sent to it before.

        A program answers _NET_WM_PING from its event loop, after the events queued before the
        ping; Qt hands input on a turn later and paints a turn after that, hence several rounds.
        """
        ping = self.x11.XInternAtom(self.connection, b"_NET_WM_PING", 0)
        for _ in range(rounds):
            self.pings += 1
            self._client_message(window, b"WM_PROTOCOLS", [ping, self.pings, int(window)])
            event = XEvent()
            while True:
                self.x11.XNextEvent(self.connection, ctypes.byref(event))
                if (event.type == CLIENT_MESSAGE and event.xclient.data[0] == ping
                        and event.xclient.data[1] == self.pings):
                    break
