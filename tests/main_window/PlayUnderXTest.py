#!/usr/bin/python3
"""The cut played by the window itself, on a private Xvfb and accessibility bus, through a
PulseAudio server of the test's own whose null sink's monitor parec records: a lame-made 44.1 kHz
sweep with silence at each end, counted in frames, the view opened with V; P plays the output's
first seconds then its last, Shift+P the input's seconds before the start cut then the output's
first, each found in the recording by cross-correlation with ffmpeg's decode of what
palquin-trim --gapless writes for the counts the fields show (and of the input); P again and
Escape stop the playing, after which the recording holds silence. Without a sound server the pane
says there is no sound device, and P breaks nothing. The input stays as it was.

usage: dbus-run-session -- PlayUnderXTest.py PALQUIN PALQUIN_TRIM SHOT_FOLDER
"""
import os
import shutil
import subprocess
import sys

import gi
import numpy

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "sound"))

from AccessibilityBus import AccessibilityBus  # noqa: E402
from EndToEndTest import check, failures  # noqa: E402
from SoundServer import RATE, MonitorRecording, PulseServer, best_match, correlation, decoded  # noqa: E402
from SoundViewUnderXTest import all_of, application, fields, shoot, shown  # noqa: E402
from WindowUnderXTest import Palquin, wait_until  # noqa: E402
from XvfbSession import XvfbSession, program_of_its_own  # noqa: E402

# Each part of a preview plays this long (PreviewSeconds in the window).
PART = 3 * RATE
# 0.5 s of silence, a 12 s sweep, 1 s of silence: 13.5 s, all of it decoded.
SAMPLES = 595350
# The counts typed, in frames of 1152 samples: 150 at the start (3.918 s, more than a part before
# the cut), 30 at the end.
START_FRAMES, END_FRAMES = "150", "30"
START_CUT = 150 * 1152
OUTPUT_SAMPLES = SAMPLES - 150 * 1152 - 30 * 1152


def play_button():
    for button in all_of(application(), "push button", []):
        button.clear_cache()
        if button.get_name() in ("Play the cut (P)", "Stop (P)"):
            return button
    return None


def playing():
    button = play_button()
    return button is not None and button.get_name() == "Stop (P)"


def player_label():
    """What the pane says of the playing: its label's accessible name ("player" when it says nothing)."""
    for label in all_of(application(), "label", []):
        label.clear_cache()
        if label.get_name() in ("player", "playing", "making the preview", "no sound device", "could not play"):
            return label.get_name()
    return None


def make_stream(folder):
    """sweep.mp3: lame at 44.1 kHz, two channels, of the sweep between its silences."""
    run = lambda *command: subprocess.run(command, cwd=folder, check=True)  # noqa: E731
    run("sox", "-q", "-n", "-r", str(RATE), "-c", "2", "quiet.wav", "trim", "0", "0.5")
    run("sox", "-q", "-n", "-r", str(RATE), "-c", "2", "sweep.wav", "synth", "12", "sine", "150-3000", "tremolo",
        "0.9", "80", "vol", "0.7")
    run("sox", "-q", "quiet.wav", "sweep.wav", "quiet.wav", "quiet.wav", "sound.wav")
    run("lame", "--quiet", "-V", "2", "sound.wav", "sweep.mp3")


def heard(recording, mark, first, second, name):
    """Finds the preview first-then-second (stereo floats) in what was recorded after mark, waiting
    for the recording to hold all of it, and scores each part where it lies."""
    whole = numpy.concatenate((first, second)).mean(axis=1)
    for _ in range(30):
        recorded = recording.mono()
        score, at = best_match(recorded[mark:], whole)
        at += mark
        if at + len(whole) + RATE // 2 <= len(recorded):
            break
        # Found, or not, in a recording that does not reach past the preview yet: more comes.
        recording.grow_by(1, "the rest of " + name)
    scores = []
    for part, offset in ((first, 0), (second, len(first))):
        scores.append(correlation(recorded, at + offset, part.mean(axis=1)))
    print("%s: whole %.4f at %.3f s; parts %.4f, %.4f" % (name, score, (at - mark) / RATE, *scores))
    for part_name, part_score in zip(("first part", "second part"), scores):
        check(part_score > 0.9, "%s: the %s correlates %.4f with what was recorded" % (name, part_name, part_score))


def plays_and_stops(session, palquin, recording, output, whole, shots):
    # P: the output's first seconds, then its last.
    mark = recording.frames()
    session.xdotool("key", "p")
    wait_until(playing, "P playing", rounds=1200)
    session.settle(palquin.window)
    shoot(session, palquin.window, os.path.join(shots, "soundview-playing.png"))
    wait_until(lambda: not playing(), "P's preview ending", rounds=1200)
    check(player_label() == "player", "after P the pane says %r" % player_label())
    heard(recording, mark, output[:PART], output[-PART:], "P")

    # Shift+P: the input's seconds before the start cut, then the output's first.
    mark = recording.frames()
    session.xdotool("key", "shift+p")
    wait_until(playing, "Shift+P playing", rounds=1200)
    wait_until(lambda: not playing(), "Shift+P's preview ending", rounds=1200)
    heard(recording, mark, whole[START_CUT - PART:START_CUT], output[:PART], "Shift+P")

    # P again and Escape stop it: what was heard is the preview's start, and then silence.
    for key in ("p", "Escape"):
        mark = recording.frames()
        session.xdotool("key", "p")
        wait_until(playing, "P playing before %s" % key, rounds=1200)
        recording.grow_by(1, "a second played")
        session.xdotool("key", key)
        wait_until(lambda: not playing(), "%s stopping the playing" % key, rounds=1200)
        # The stop is told; what the server still held has reached the monitor long before the
        # recording holds the rest of the preview's time and more.
        recording.grow_by(6.5, "the recording after %s" % key)
        recorded = recording.mono()
        # Long enough a stretch of the sweep to be found at one place only, short of what played.
        score, at = best_match(recorded[mark:], output[:RATE * 3 // 4].mean(axis=1))
        at += mark
        loud = numpy.nonzero(numpy.abs(recorded[at:]) > 64)[0]
        length = int(loud[-1]) + 1 if len(loud) else 0
        start_score = correlation(recorded, at, output[:length].mean(axis=1)) if length else 0.0
        tail = recorded[-int(1.5 * RATE):]
        energy = float(numpy.sqrt(numpy.mean(tail * tail)))
        end_score = correlation(recorded, at + PART, output[-PART:].mean(axis=1))
        print("stopped by %s: the start found at %.4f; %.3f s heard, correlating %.4f; the output's end where it "
              "would have played %.4f; the last 1.5 s's RMS %.2f" % (key, score, length / RATE, start_score, end_score,
                                                                      energy))
        check(score > 0.9 and start_score > 0.9, "%s: what was heard is not the preview's start" % key)
        check(length < PART, "%s: %.3f s heard, the playing did not stop" % (key, length / RATE))
        check(abs(end_score) < 0.3, "%s: the output's end was heard after the stop" % key)
        check(energy < 1.0, "%s: sound went on after the stop (RMS %.2f)" % (key, energy))


def main():
    program, palquin_trim, shots = sys.argv[1:4]
    folder, home, program = program_of_its_own(program, "palquin-play-")
    try:
        make_stream(folder)
        source = os.path.join(folder, "sweep.mp3")
        with open(source, "rb") as f:
            original = f.read()
        whole = decoded(source)
        check(len(whole) == SAMPLES, "the input decodes to %d samples" % len(whole))
        with AccessibilityBus() as bus, XvfbSession() as session:
            with PulseServer(folder) as server, MonitorRecording(server, os.path.join(folder, "monitor.raw")) as recording:
                palquin = Palquin(session, program, ["sweep.mp3"], folder, home, **bus.environment(),
                                  **server.client_environment())
                try:
                    session.xdotool("windowfocus", "--sync", palquin.window)
                    session.settle(palquin.window)
                    # Frames, then the two counts.
                    session.xdotool("key", "m", "alt+s", "End", "BackSpace")
                    session.xdotool("type", START_FRAMES)
                    session.xdotool("key", "alt+n", "End", "BackSpace")
                    session.xdotool("type", END_FRAMES)
                    session.xdotool("key", "v")
                    wait_until(shown, "the sound shown", rounds=1200)
                    start, end = fields()
                    check([start, end] == [START_FRAMES, END_FRAMES], "the fields show %r, %r" % (start, end))
                    reference = os.path.join(folder, "reference")
                    os.mkdir(reference)
                    subprocess.run([palquin_trim, "--gapless", "--start", start, "--end", end, "--output-dir", reference,
                                    source], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    output = decoded(os.path.join(reference, "sweep (trimmed).mp3"))
                    check(len(output) == OUTPUT_SAMPLES, "the output decodes to %d samples" % len(output))
                    check(player_label() == "player" and play_button().get_state_set().contains(Atspi.StateType.ENABLED),
                          "with a sound server the pane says %r" % player_label())
                    plays_and_stops(session, palquin, recording, output, whole, shots)
                    palquin.close()
                finally:
                    palquin.kill()

            # No server where PULSE_SERVER points: the pane says so, and P plays nothing and breaks nothing.
            nowhere = {"PULSE_SERVER": "unix:" + os.path.join(folder, "nowhere"), "PULSE_RUNTIME_PATH": folder}
            palquin = Palquin(session, program, ["sweep.mp3"], folder, home, **bus.environment(), **nowhere)
            try:
                session.xdotool("windowfocus", "--sync", palquin.window)
                session.settle(palquin.window)
                # The view opens as the last run left it.
                wait_until(shown, "the sound shown without a server", rounds=1200)
                check(player_label() == "no sound device", "without a sound server the pane says %r" % player_label())
                check(not play_button().get_state_set().contains(Atspi.StateType.ENABLED),
                      "without a sound server the play button is enabled")
                session.xdotool("key", "p")
                session.settle(palquin.window)
                check(not playing() and player_label() == "no sound device",
                      "P without a sound server: the pane says %r" % player_label())
                palquin.close()
            finally:
                palquin.kill()
        with open(source, "rb") as f:
            check(f.read() == original, "the input changed")
    finally:
        shutil.rmtree(folder)
    print("ok" if not failures else "%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
