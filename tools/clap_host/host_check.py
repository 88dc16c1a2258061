#!/usr/bin/env python3
"""The command-line host's checks, for either platform's build.

host_check.py --work DIR --plugin PLUGIN.clap --notes NOTES.txt
              [--linux-host HOST --linux-plugin PLUGIN.clap] -- HOST_COMMAND...

1. The demo (--demo --drop -5) prints the played and sounding notes listed
   in NOTES.txt (the Linux build's printout).
2. With --linux-host: the demo's audio matches the Linux build's output of
   the same input to within -100 dBFS per sample (the figure is printed).
   When the Linux build is not there, the run ends with code 77 (skipped)
   after the other checks pass.
3. A 440 Hz sine at drop -12 comes out at 220.000 Hz.
"""
import argparse
import math
import os
import struct
import subprocess
import sys

LIMIT_DBFS = -100.0
RATE = 48000


def run(command):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    return done.stdout


def note_lines(printout):
    lines = [line.strip() for line in printout.replace("\r", "").split("\n")]
    return [line for line in lines if " played " in line or " sounding " in line]


def read_float_wav(path):
    data = open(path, "rb").read()
    if data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(f"{path}: not a WAV file")
    at, channels, fmt_tag, bits = 12, 0, 0, 0
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if tag == b"fmt ":
            fmt_tag, channels, _, _, _, bits = struct.unpack("<HHIIHH", data[at + 8:at + 24])
        elif tag == b"data":
            if fmt_tag != 3 or bits != 32:
                sys.exit(f"{path}: not 32-bit float")
            count = size // 4
            return channels, struct.unpack(f"<{count}f", data[at + 8:at + 8 + 4 * count])
        at += 8 + size + (size & 1)
    sys.exit(f"{path}: no data chunk")


def write_sine_wav(path, frequency, seconds):
    frames = int(RATE * seconds)
    samples = [0.5 * math.sin(2.0 * math.pi * frequency * n / RATE) for n in range(frames)]
    body = struct.pack(f"<{2 * frames}f", *[s for s in samples for _ in range(2)])
    header = b"RIFF" + struct.pack("<I", 36 + len(body)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 3, 2, RATE, RATE * 8, 8, 32)
    header += b"data" + struct.pack("<I", len(body))
    with open(path, "wb") as out:
        out.write(header + body)


def zero_crossing_frequency(x, start, stop):
    first = last = None
    crossings = 0
    for i in range(start + 1, stop):
        if x[i - 1] < 0.0 <= x[i]:
            t = (i - 1) + x[i - 1] / (x[i - 1] - x[i])
            first = t if first is None else first
            last = t
            crossings += 1
    return (crossings - 1) * RATE / (last - first) if crossings >= 2 else 0.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--notes", required=True)
    parser.add_argument("--linux-host")
    parser.add_argument("--linux-plugin")
    parser.add_argument("host", nargs="+")
    o = parser.parse_args()
    os.makedirs(o.work, exist_ok=True)
    demo_wav = os.path.join(o.work, "demo.wav")

    printout = run(o.host + [o.plugin, "--demo", "--drop", "-5", "--output", demo_wav])
    expected = [line.strip() for line in open(o.notes).read().split("\n") if line.strip()]
    got = note_lines(printout)
    print("\n".join(got))
    if got != expected:
        sys.exit("the demo's notes differ from the Linux build's:\n" + "\n".join(expected))
    print("notes: as the Linux build prints them")

    sine_in, sine_out = os.path.join(o.work, "sine440.wav"), os.path.join(o.work, "sine440_drop12.wav")
    write_sine_wav(sine_in, 440.0, 2.0)
    run(o.host + [o.plugin, "--input", sine_in, "--drop", "-12", "--output", sine_out])
    channels, samples = read_float_wav(sine_out)
    left = samples[0::channels]
    frequency = f"{zero_crossing_frequency(left, RATE, 2 * RATE):.3f}"
    print(f"440 Hz sine at drop -12: {frequency} Hz")
    if frequency != "220.000":
        sys.exit("the dropped sine is not at 220.000 Hz")

    if o.linux_host:
        if not (os.path.exists(o.linux_host) and os.path.exists(o.linux_plugin)):
            print("the Linux build is not there: the audio comparison is skipped")
            return 77
        linux_wav = os.path.join(o.work, "demo_linux.wav")
        run([o.linux_host, o.linux_plugin, "--demo", "--drop", "-5", "--output", linux_wav])
        _, ours = read_float_wav(demo_wav)
        _, theirs = read_float_wav(linux_wav)
        if len(ours) != len(theirs):
            sys.exit(f"the demo's length differs: {len(ours)} samples, Linux {len(theirs)}")
        differing = sum(1 for a, b in zip(ours, theirs) if struct.pack("<f", a) != struct.pack("<f", b))
        largest = max((abs(a - b) for a, b in zip(ours, theirs)), default=0.0)
        level = 20.0 * math.log10(largest) if largest > 0.0 else float("-inf")
        print(f"audio against Linux: {differing} of {len(ours)} samples differ, largest difference "
              f"{largest:.3g} ({level:.1f} dBFS)")
        if level > LIMIT_DBFS:
            sys.exit(f"the demo's audio differs from Linux's by more than {LIMIT_DBFS} dBFS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
