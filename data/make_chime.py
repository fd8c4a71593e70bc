#!/usr/bin/env python3
"""Writes process_completed.wav: a short two-note chime (E6 then B6 over a soft fifth below),
16-bit mono at 22050 Hz, with a gentle attack and an exponential decay."""
import math
import struct
import sys
import wave

RATE = 22050
LENGTH = 0.9


def note(t, start, freq, decay):
    if t < start:
        return 0.0
    u = t - start
    attack = min(1.0, u / 0.008)
    env = attack * math.exp(-u * decay)
    # A quiet octave partial makes it bell-like rather than a pure beep.
    return env * (math.sin(2 * math.pi * freq * u) + 0.25 * math.sin(2 * math.pi * 2 * freq * u))


def main(path):
    frames = bytearray()
    count = int(RATE * LENGTH)
    for i in range(count):
        t = i / RATE
        v = 0.5 * note(t, 0.0, 1318.5, 6.0) + 0.45 * note(t, 0.16, 1975.5, 5.0)
        v += 0.15 * note(t, 0.16, 987.77, 4.0)
        fade = min(1.0, (count - i) / (0.05 * RATE))
        sample = max(-1.0, min(1.0, 0.55 * v * fade))
        frames += struct.pack("<h", int(round(sample * 32767)))
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(bytes(frames))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "process_completed.wav")
