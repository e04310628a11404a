"""The accessibility bus of a desktop session, for a test run on a session bus of its own
(dbus-run-session): at-spi-bus-launcher starts it, and the AT-SPI registry comes with it on demand.
Qt's bridge then takes the bus as a screen reader's (QT_LINUX_ACCESSIBILITY_ALWAYS_ON), so that the
program tells assistive technology what it tells a screen reader.
"""
import os
import shutil
import subprocess
import tempfile
import time

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


def bus_named():
    """Whether the session bus has the accessibility bus's name yet."""
    reply = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return "boolean true" in reply.stdout


class AccessibilityBus:
    def __init__(self):
        if "DBUS_SESSION_BUS_ADDRESS" not in os.environ:
            raise RuntimeError("no session bus: run the test under dbus-run-session")
        # The launcher puts the bus's socket in the runtime folder, else in ~/.cache: one of the
        # test's own, so tests run side by side each have their bus. The listener, in this
        # process, and the program take it from the environment.
        self.runtime = tempfile.mkdtemp(prefix="palquin-runtime-")
        os.environ["XDG_RUNTIME_DIR"] = self.runtime
        self.launcher = subprocess.Popen([LAUNCHER, "--launch-immediately"], stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
        # The launcher takes its name once the bus runs; a launcher that ends has failed.
        while not bus_named():
            if self.launcher.poll() is not None:
                raise RuntimeError("at-spi-bus-launcher did not start")
            time.sleep(0.05)

    @staticmethod
    def environment():
        return {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1"}

    def close(self):
        self.launcher.terminate()
        self.launcher.wait()
        shutil.rmtree(self.runtime, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()
