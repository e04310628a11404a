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
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import numpy

CASE, PLAYER, TRIM = sys.argv[1:4]
RATE = 44100
START, END = "2.5s", "1.5s"
SECOND = RATE


def run(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, timeout=120, **options)


def decoded(stream):
    """What ffmpeg plays of a stream: 16-bit samples, two channels, as floats, one row a sample."""
    raw = run("ffmpeg", "-v", "error", "-i", stream, "-f", "s16le", "-").stdout
    return numpy.frombuffer(raw, dtype="<i2").reshape(-1, 2).astype(numpy.float64)


def wait_for(condition, what, seconds=60):
    """Polls condition until it holds; fails after seconds (a hang, not a speed)."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            sys.exit("never came: " + what)
        time.sleep(0.05)


def best_match(recording, segment):
    """The largest normalised cross-correlation of segment (mono) over the recording, and where."""
    n = len(segment)
    size = 1 << int(len(recording) + n - 1).bit_length()
    products = numpy.fft.irfft(numpy.fft.rfft(recording, size) * numpy.conj(numpy.fft.rfft(segment, size)), size)
    lags = len(recording) - n + 1
    products = products[:lags]
    energy = numpy.concatenate(([0.0], numpy.cumsum(recording * recording)))
    windows = numpy.sqrt(numpy.maximum(energy[n:n + lags] - energy[:lags], 1e-9))
    scores = products / (windows * numpy.linalg.norm(segment))
    at = int(numpy.argmax(scores))
    return float(scores[at]), at


class PulseServer:
    """A PulseAudio server of the test's own, with a null sink S; as root it runs all the same."""

    def __init__(self, folder):
        self.env = dict(os.environ)
        self.env.pop("PULSE_SERVER", None)
        runtime = os.path.join(folder, "pulse")
        home = os.path.join(folder, "home")
        os.makedirs(runtime, mode=0o700)
        os.makedirs(home)
        socket = os.path.join(runtime, "native")
        self.env.update(PULSE_RUNTIME_PATH=runtime, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                        PULSE_SERVER="unix:" + socket)
        self.env.pop("XDG_RUNTIME_DIR", None)
        self.pidfile = os.path.join(runtime, "pid")
        run("pulseaudio", "-n", "--daemonize=yes", "--exit-idle-time=-1", "--use-pid-file=yes",
            "--load=module-null-sink sink_name=S rate=%d channels=2" % RATE,
            "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket, env=self.env)
        wait_for(lambda: subprocess.run(["pactl", "info"], env=self.env, capture_output=True).returncode == 0,
                 "the sound server")

    def stop(self):
        if subprocess.run(["pulseaudio", "-k"], env=self.env, capture_output=True).returncode != 0:
            try:
                with open(self.pidfile) as pid:
                    os.kill(int(pid.read()), signal.SIGTERM)
            except (OSError, ValueError):
                pass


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
    server = PulseServer(folder)
    recorder = None
    try:
        recording = os.path.join(folder, "recorded.raw")
        with open(recording, "wb") as sink:
            recorder = subprocess.Popen(["parec", "-d", "S.monitor", "--raw", "--format=s16le", "--rate=%d" % RATE,
                                         "--channels=2", "--latency-msec=20"], stdout=sink, env=server.env)
        wait_for(lambda: os.path.getsize(recording) > 0, "the recording")
        played = subprocess.run([PLAYER, mode, source, START, END], env=server.env, capture_output=True,
                                text=True, timeout=120)
        assert played.returncode == 0, played.stdout + played.stderr
        # Everything played has reached the monitor once the recording holds a second more.
        target = max(os.path.getsize(recording) + SECOND * 4, seconds * SECOND * 4)
        wait_for(lambda: os.path.getsize(recording) >= target, "the recording's last second")
    finally:
        if recorder is not None:
            recorder.terminate()
            recorder.wait(timeout=30)
        server.stop()
    recorded = numpy.frombuffer(open(recording, "rb").read(), dtype="<i2")
    return recorded[:len(recorded) // 2 * 2].reshape(-1, 2).astype(numpy.float64).mean(axis=1), played.stdout


def correlation(recorded, at, segment):
    """The normalised correlation of segment (mono) with the recording from at on."""
    heard = recorded[at:at + len(segment)]
    assert len(heard) == len(segment)
    return float(numpy.dot(heard, segment) / (numpy.linalg.norm(heard) * numpy.linalg.norm(segment) + 1e-9))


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
