#!/usr/bin/python3
"""The program as a screen reader hears it: an AT-SPI listener on the accessibility bus of the
test's own session, the program on a private Xvfb driven from the keyboard, no window manager.

usage: dbus-run-session -- SpeechUnderXTest.py PALQUIN MAKE_SAMPLE_STREAM [openbox]

Records what the listener receives of the status line (its name and description changes), of the
window's activation and of the focus, and checks it: the facts of the file given, a trim's
progress and its end with what it cut and kept, an error, a unit change, the window active again
after the open dialog was accepted with Enter while its name completion showed, and the About
button pressed by assistive technology, which returns while the box is up. With "openbox", under
that window manager. Needs Debian's Python, where python3-pyatspi installs the bindings.
"""
import os
import shutil
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

from AccessibilityBus import AccessibilityBus  # noqa: E402
from EndToEndTest import check, failures, settings  # noqa: E402
from WindowUnderXTest import Palquin  # noqa: E402
from XvfbSession import XvfbSession, program_of_its_own  # noqa: E402

DOT = " \u00b7 "


class Listener:
    """What an AT-SPI listener hears, in order: for the status bar ("insert", the text the event
    carries) and ("accessible-name" or "accessible-description", the name, the description) as read
    when the event is handed on; ("window:activate", title) and ("focus", name) for the others."""

    KINDS = ("object:text-changed:insert", "object:property-change:accessible-name",
             "object:property-change:accessible-description", "window:activate", "focus:")

    def __init__(self):
        self.heard = []
        self.listener = Atspi.EventListener.new(self._hear)
        for kind in self.KINDS:
            self.listener.register(kind)

    def _hear(self, event):
        source = event.source
        # The bridge tells of a change without the new name; the cached one would be the old.
        source.clear_cache()
        try:
            role = source.get_role_name()
        except GLib.Error:
            return  # gone by now: a window of the dialog

        if event.type.startswith("object:text-changed:insert") and role == "status bar":
            self.heard.append(("insert", event.any_data))
        elif event.type.startswith("object:property-change") and role == "status bar":
            self.heard.append((event.type.rsplit(":", 1)[1], source.get_name(), source.get_description()))
        elif event.type == "window:activate":
            self.heard.append(("window:activate", source.get_name()))
        elif event.type.startswith("focus"):
            self.heard.append(("focus", source.get_name()))

    def told(self, since=0):
        """The status bar's texts as the events carried them, from heard[since] on."""
        return [entry[1] for entry in self.heard[since:] if entry[0] == "insert"]

    def until(self, condition, what, rounds=600):
        """Hands the listener what the bus brought until condition holds; a hang fails the test."""
        context = GLib.MainContext.default()
        for _ in range(rounds):
            while context.iteration(False):
                pass
            if condition():
                return True
            time.sleep(0.05)
        check(False, "never heard: %s (heard %r)" % (what, self.heard))
        return False

    def close(self):
        for kind in self.KINDS:
            self.listener.deregister(kind)


def find(accessible, role, name):
    """The first descendant of accessible with that role and name, or None."""
    for index in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(index)
        if child is None:
            continue
        if child.get_role_name() == role and child.get_name() == name:
            return child
        found = find(child, role, name)
        if found is not None:
            return found
    return None


def status_bar():
    """The program's status bar on the accessibility bus, or None while it is not there."""
    def within(accessible):
        for index in range(accessible.get_child_count()):
            child = accessible.get_child_at_index(index)
            if child is None:
                continue
            if child.get_role_name() == "status bar":
                return child
            found = within(child)
            if found is not None:
                return found
        return None
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        if application is not None and application.get_name() == "palquin":
            return within(application)
    return None


def main():
    program, make_sample = sys.argv[1:3]
    manager = sys.argv[3:4] == ["openbox"]
    # The program's settings file (the Open dialog's folder among them) lands in this folder.
    folder, home, program = program_of_its_own(program, "palquin-speech-")
    try:
        # The dialog opens in the last folder: this one, with other.mp3 for its name completion.
        with open(os.path.join(folder, "palquin.cfg"), "wb") as f:
            f.write(settings(408, 270, folder + "/"))
        # 3000 and 100 frames of 1152 samples at 44.1 kHz: 78.367 s and 2.612 s.
        for name, frames in (("song.mp3", 3000), ("other.mp3", 100)):
            subprocess.run([make_sample, os.path.join(folder, name), str(frames)], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(folder, "song.mp3"), "rb") as f:
            original = f.read()
        with AccessibilityBus() as bus, XvfbSession() as session:
            if manager:
                session.start_window_manager(home)
            listener = Listener()
            palquin = Palquin(session, program, ["song.mp3"], folder, home, **bus.environment())
            try:
                hear(listener, session, palquin, folder)
                palquin.close()
            finally:
                palquin.kill()
                listener.close()
        with open(os.path.join(folder, "song.mp3"), "rb") as f:
            check(f.read() == original, "the input changed")
    finally:
        shutil.rmtree(folder)
    return 1 if failures else 0


def hear(listener, session, palquin, folder):
    key = lambda *keys: session.xdotool("key", *keys)  # noqa: E731
    session.xdotool("windowfocus", "--sync", palquin.window)
    # The facts of the file given, once read; the fullest line that fits the face in force. On a
    # loaded machine they may be told before the program's bridge has the listener: then the
    # status bar holds them.
    def facts_known():
        if any(name.endswith("3,000 fr" + DOT + "1:18") for name in listener.told()):
            return listener.told()[-1]
        bar = status_bar()
        name = bar.get_name() if bar is not None else ""
        return name if name.endswith("3,000 fr" + DOT + "1:18") else None
    listener.until(lambda: facts_known() is not None, "the facts")
    facts = facts_known()

    # A marker trim from the keyboard: 100 markers from the start, and from the end the 100 before
    # the last, 201 frames in all, 5.251 s; frames 100 to 2898 stay, 2799 of them, 73.117 s.
    start = len(listener.heard)
    key("Tab")
    session.xdotool("type", "100")
    key("Return")
    session.xdotool("type", "100")
    key("Return", "Return")
    done = "cut 100 + 100 pframes = 5.3 s, kept 1:13.1"
    listener.until(lambda: ("accessible-name", "done, " + done, done) in listener.heard, "done")
    check(listener.told(start) == ["processing", "writing", "done, " + done],
          "the trim was told as %r" % listener.told(start))
    # The status bar's name and description, read once the trim is over.
    check(("accessible-name", "done, " + done, done) in listener.heard[start:], "the name never told what was cut")
    check(("accessible-description", "done, " + done, done) in listener.heard[start:],
          "the description never told what was cut")

    # Both counts zero: the typed count takes "done" away, the facts come back, then the error.
    start = len(listener.heard)
    key("alt+s")
    session.xdotool("type", "0")
    key("alt+n")
    session.xdotool("type", "0")
    key("alt+g")
    listener.until(lambda: "both numbers are zero" in listener.told(start), "both numbers are zero")
    check(listener.told(start) == [facts, "processing", "both numbers are zero"],
          "the error was told as %r" % listener.told(start))

    # Two unit changes, each told first, then a time that is none; the first took the error away.
    start = len(listener.heard)
    key("alt+m")  # M alone is a letter in the count field that has the focus
    key("alt+m")
    key("alt+s")
    session.xdotool("type", "1:75")
    key("alt+g")
    listener.until(lambda: "invalid time (start)" in listener.told(start), "invalid time (start)")
    check(listener.told(start) == ["counting in frames, " + facts, "counting in minutes and seconds, " + facts,
                                   "processing", "invalid time (start)"],
          "the units and the time were told as %r" % listener.told(start))

    # The About button pressed by assistive technology: the press returns while the box is up.
    desktop = Atspi.get_desktop(0)
    application = next(desktop.get_child_at_index(i) for i in range(desktop.get_child_count())
                       if desktop.get_child_at_index(i).get_name() == "palquin")
    about = find(application, "push button", "About")
    check(about is not None, "no About button")
    if about is not None:
        check(Atspi.Action.do_action(about, 0), "the About press failed")
        # Had the press waited for the box, the call would have ended only with the bus's timeout,
        # the box still up; now it is up once the call is back.
        listener.until(lambda: len(palquin.visible("^Palquin$")) == 2, "the About box")
        key("Return")
        listener.until(lambda: len(palquin.visible("^Palquin$")) == 1, "the About box closing")

    # The open dialog, accepted with Enter while its name completion shows.
    session.xdotool("windowfocus", "--sync", palquin.window)
    session.settle(palquin.window)
    key("alt+o")
    dialog = session.xdotool("search", "--sync", "--onlyvisible", "--name", "^Open$").split()[0]
    session.settle(dialog)
    shown = len(session.xdotool_lines("search", "--onlyvisible", "--class", "palquin"))
    # The dialog lists its folder in the background; the completion comes with a key typed once
    # the list is there, and stays while the name typed is one it lists. On a loaded machine the
    # list may come after the last key: the last one is typed again until it shows.
    showing = lambda: len(session.xdotool_lines("search", "--onlyvisible", "--class", "palquin")) > shown  # noqa: E731
    session.xdotool("type", "other.mp3")
    session.settle(dialog)
    completion = showing()
    for _ in range(200):
        if completion:
            break
        key("BackSpace")
        session.xdotool("type", "3")
        session.settle(dialog)
        completion = showing()
        if not completion:
            time.sleep(0.1)
    check(completion, "the name completion was not showing")
    start = len(listener.heard)
    key("Return")
    listener.until(lambda: len(palquin.visible("^Palquin$")) == 1, "the dialog closing")
    listener.until(lambda: ("window:activate", "Palquin") in listener.heard[start:], "the window active again")
    listener.until(lambda: any(name.endswith("100 fr" + DOT + "0:03") for name in listener.told(start)),
                   "the chosen file's facts")
    after = listener.heard[listener.heard.index(("window:activate", "Palquin"), start):]
    # The focus stays where it was when Alt+O pressed Open, and is told again.
    check(("focus", "Trim from the start:") in after, "the focus was not told after the dialog: %r" % after)
    print("heard:", *listener.heard, sep="\n  ")


if __name__ == "__main__":
    sys.exit(main())
