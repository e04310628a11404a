#!/usr/bin/env python3
"""Runs a test program on a private X server with Qt's xcb platform:
RunUnderXvfb.py [--accessibility-bus] PROGRAM [ARG...]

For tests that need what only a real desktop platform gives, such as handing a file to the
desktop's opener (the offscreen platform has no desktop services). With --accessibility-bus, run
under dbus-run-session, the program also has an accessibility bus, as with a screen reader.
"""
import contextlib
import subprocess
import sys

from AccessibilityBus import AccessibilityBus
from XvfbSession import XvfbSession

arguments = sys.argv[1:]
with contextlib.ExitStack() as stack:
    extra = {}
    if arguments[:1] == ["--accessibility-bus"]:
        arguments = arguments[1:]
        extra = stack.enter_context(AccessibilityBus()).environment()
    session = stack.enter_context(XvfbSession())
    sys.exit(subprocess.run(arguments, env=session.environment(QT_QPA_PLATFORM="xcb", **extra)).returncode)
