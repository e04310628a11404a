#!/usr/bin/env python3
"""The cut played through a real sound server: SoundServerTest.py CASE PLAYER PALQUIN_TRIM

plays_the_output_to_be: starts a PulseAudio server of its own (private runtime folder and home,
a null sink), records the sink's monitor with parec while PLAYER plays a gapless trim's previews
(the output's first and last second, then the input's second before the start cut and the
output's first), and finds in the recording, by normalised cross-correlation, ffmpeg's decode of
the output palquin-trim --gapless writes with the same counts, and of the input.
stops_when_asked: the same, but the player stops the first preview half a second in: what it
played is heard, the rest is not, and the end is told once.
no_sound_server: with PULSE_SERVER naming no server, there is no sound output, playing is
refused, and nothing crashes.
"""
import os
import subprocess
import sys
import tempfile

import numpy

from SoundServer import RATE, MonitorRecording, PulseServer, best_match, correlation, decoded, run

CASE, PLAYER, TRIM = sys.argv[1:4]
START, END = "2.5s", "1.5s"
SECOND = RATE


def made_streams(folder):
    """The input, lame-made pink noise, and ffmpeg's decode of it and of its gapless trim's output."""
    source = os.path.join(folder, "noise.mp3")
    run("sox", "-q", "-n", "-r", str(RATE), "-c", "2", os.path.join(folder, "noise.wav"), "synth", "8", "pinknoise",
        "vol", "0.5")
    run("lame", "--quiet", "-V", "2", os.path.join(folder, "noise.wav"), source)
    run(TRIM, "--gapless", "--start", START, "--end", END, source)
    output = decoded(os.path.join(folder, "noise (trimmed).mp3"))
    whole = decoded(source)
    assert len(whole) == 8 * RATE, len(whole)
    assert len(output) == 8 * RATE - 110250 - 66150, len(output)
    return source, whole, output


def recorded_while(folder, mode, source, seconds=0):
    """What the null sink's monitor held while the player ran in mode, and at least seconds in
    all, as mono floats; the player's output."""
    with PulseServer(folder) as server, MonitorRecording(server, os.path.join(folder, "recorded.raw")) as recording:
        played = subprocess.run([PLAYER, mode, source, START, END], env=server.env, capture_output=True,
                                text=True, timeout=120)
        assert played.returncode == 0, played.stdout + played.stderr
        # Everything played has reached the monitor once the recording holds a second more.
        recording.grow_by(max(1, seconds - recording.frames() / RATE), "the recording's last second")
        return recording.mono(), played.stdout


def plays_the_output_to_be(folder):
    source, whole, output = made_streams(folder)
    before = open(source, "rb").read()
    start = 110250
    # The previews as they should sound: each of two parts, a second each, the one right after the other.
    previews = [("the output's start, then its end", output[:SECOND], output[-SECOND:]),
                ("the input before the start cut, then the output's start", whole[start - SECOND:start], output[:SECOND])]
    recorded, said = recorded_while(folder, "play", source)
    assert said.split() == ["played", "0"] + said.split()[2:3] + ["played", "1"] + said.split()[5:6], said
    # Each preview is found whole, then each part is scored where it lies: a part that played
    # late, early or not at all scores low.
    previous = -1
    for name, first, second in previews:
        _, at = best_match(recorded, numpy.concatenate((first, second)).mean(axis=1))
        for part, offset in ((first, 0), (second, SECOND)):
            score = correlation(recorded, at + offset, part.mean(axis=1))
            print("%s, part at %d: correlation %.4f, at %.3f s" % (name, offset, score, (at + offset) / RATE))
            assert score > 0.9, name
        # Played in order, one after the other.
        assert at > previous, name
        previous = at + 2 * SECOND
    assert open(source, "rb").read() == before


def stops_when_asked(folder):
    source, _, output = made_streams(folder)
    recorded, said = recorded_while(folder, "stop", source, seconds=3)
    words = said.split()
    assert words[0] == "stopped" and int(words[1]) >= SECOND // 2 and words[2:4] == ["playing", "0"], said
    assert words[4:] == ["finished", "1"], said
    # The first 0.4 s played; the end never did.
    quarter = output[:SECOND * 2 // 5].mean(axis=1)
    score, at = best_match(recorded, quarter)
    print("the start played: correlation %.4f at %.3f s" % (score, at / RATE))
    assert score > 0.9
    loud = numpy.nonzero(numpy.abs(recorded[at:at + 2 * SECOND]) > 0)[0]
    print("heard %d sample frames; the player had counted %s when it stopped" % (loud[-1] + 1, words[1]))
    after = correlation(recorded, at + SECOND, output[-SECOND:].mean(axis=1))
    print("the end, where it would have played: correlation %.4f" % after)
    assert abs(after) < 0.3


def no_sound_server(folder):
    env = dict(os.environ, PULSE_SERVER="unix:" + os.path.join(folder, "nowhere"), PULSE_RUNTIME_PATH=folder,
               HOME=folder)
    env.pop("XDG_RUNTIME_DIR", None)
    result = subprocess.run([PLAYER, "available"], env=env, capture_output=True, text=True, timeout=120)
    print(result.stdout, result.stderr)
    assert result.returncode == 0, result.returncode
    assert result.stdout.split() == ["available", "0", "play", "0"], result.stdout


with tempfile.TemporaryDirectory() as scratch:
    {"plays_the_output_to_be": plays_the_output_to_be, "stops_when_asked": stops_when_asked,
     "no_sound_server": no_sound_server}[CASE](scratch)
print("ok")
