"""A PulseAudio server of a test's own, the recording of its null sink's monitor, and the
cross-correlation that finds a decoded stream in that recording. Shared by the tests that play
through a real sound server: the helper program's and the window's.

The server runs as root and as a user alike: a private runtime folder and home, anonymous access
on a socket of its own, one null sink S at RATE, two channels.
"""
import os
import signal
import subprocess
import sys
import time

import numpy

RATE = 44100


def run(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, timeout=120, **options)


def decoded(stream):
    """What ffmpeg plays of a stream: 16-bit samples, two channels, as floats, one row a sample."""
    raw = run("ffmpeg", "-v", "error", "-i", stream, "-f", "s16le", "-").stdout
    return numpy.frombuffer(raw, dtype="<i2").reshape(-1, 2).astype(numpy.float64)


def wait_for(condition, what, seconds=120):
    """Polls condition until it holds; fails after seconds (a hang, not a speed)."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            sys.exit("never came: " + what)
        time.sleep(0.02)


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


def correlation(recorded, at, segment):
    """The normalised correlation of segment (mono) with the recording from at on."""
    heard = recorded[at:at + len(segment)]
    assert len(heard) == len(segment), (len(heard), len(segment))
    return float(numpy.dot(heard, segment) / (numpy.linalg.norm(heard) * numpy.linalg.norm(segment) + 1e-9))


class PulseServer:
    """A PulseAudio server of the test's own, with a null sink S; as root it runs all the same.
    env is the environment its clients take; client_environment() the part of it a program needs."""

    def __init__(self, folder):
        self.env = dict(os.environ)
        self.env.pop("PULSE_SERVER", None)
        runtime = os.path.join(folder, "pulse")
        home = os.path.join(folder, "pulse-home")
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

    def client_environment(self):
        """What a client needs to play to this server, whatever its own home."""
        return {"PULSE_SERVER": self.env["PULSE_SERVER"], "PULSE_RUNTIME_PATH": self.env["PULSE_RUNTIME_PATH"]}

    def stop(self):
        if subprocess.run(["pulseaudio", "-k"], env=self.env, capture_output=True).returncode != 0:
            try:
                with open(self.pidfile) as pid:
                    os.kill(int(pid.read()), signal.SIGTERM)
            except (OSError, ValueError):
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.stop()


class MonitorRecording:
    """parec recording the null sink's monitor into path, from now until closed: 16-bit, two
    channels, at RATE."""
    FRAME = 4  # bytes a sample frame

    def __init__(self, server, path):
        self.path = path
        with open(path, "wb") as sink:
            self.recorder = subprocess.Popen(["parec", "-d", "S.monitor", "--raw", "--format=s16le",
                                              "--rate=%d" % RATE, "--channels=2", "--latency-msec=20"],
                                             stdout=sink, env=server.env)
        wait_for(lambda: self.frames() > 0, "the recording")

    def frames(self):
        return os.path.getsize(self.path) // self.FRAME

    def grow_by(self, seconds, what):
        """Waits until the recording holds seconds more than now."""
        target = self.frames() + int(seconds * RATE)
        wait_for(lambda: self.frames() >= target, what)

    def mono(self):
        """What was recorded so far, as mono floats."""
        with open(self.path, "rb") as f:
            recorded = numpy.frombuffer(f.read(), dtype="<i2")
        return recorded[:len(recorded) // 2 * 2].reshape(-1, 2).astype(numpy.float64).mean(axis=1)

    def close(self):
        self.recorder.terminate()
        self.recorder.wait(timeout=30)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()
