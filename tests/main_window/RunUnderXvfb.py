#!/usr/bin/env python3
"""Runs a test program on a private X server with Qt's xcb platform: RunUnderXvfb.py PROGRAM [ARG...]

For tests that need what only a real desktop platform gives, such as handing a file to the
desktop's opener (the offscreen platform has no desktop services).
"""
import subprocess
import sys

from XvfbSession import XvfbSession

with XvfbSession() as session:
    sys.exit(subprocess.run(sys.argv[1:], env=session.environment(QT_QPA_PLATFORM="xcb")).returncode)
