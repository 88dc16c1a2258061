#!/usr/bin/env python3
"""The same render through the Linux and the Windows build, both timed in one run.

  tools/windows_cost.py [--linux-build build-release] [--windows-build build-windows-release]
                        [--runs 3] [--seconds 30] [--rates 44100,48000,96000]
                        [--rack-seconds 90] [--work DIR] [--cpu N] [--bits-only]

Renders a strummed stereo chord (Karplus-Strong strings, the same samples
every time) through Kelvane.clap with the command-line host, dropped by 5
semitones, at each rate, and through the effects rack with every unit on
(effects_rack_demo --preset every-unit) at 48 kHz, 90 s of it (--rack-seconds:
the rack renders 30 s in about 0.45 s of user CPU, of which a Windows
program's mere start under Wine is 0.04-0.06 s): the Linux programs
directly, the Windows ones under Wine (scripts/wine_run.sh, console mode, in
a prefix of its own in the work folder, with one wineserver kept for the whole run so
its start is not counted). Each render's user CPU is what the kernel
accounts to the finished child and its waited-for descendants (getrusage of
RUSAGE_CHILDREN before and after). The two builds alternate render by
render, so a change in the machine's load falls on both. Every render runs
on the same one CPU (--cpu, by default the lowest this tool may use; -1 lets
the scheduler choose): the CPUs of a virtual machine need not be equally
fast, and a Wine program is moved between CPUs while it starts (it waits on
the wineserver), while the Linux program stays where it was started, so
unpinned the Windows figure scattered with the CPU its render landed on.

Prints, for every run, windows_over_linux_cpu[kelvane@RATE] per rate,
windows_over_linux_cpu[kelvane] (the rates' sums) and
windows_over_linux_cpu[rack]; then the least, the median and the largest of
the runs, and whether the two builds' outputs are the same bits (else the
largest difference in dBFS).
"""

import argparse
import math
import os
import random
import resource
import statistics
import struct
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def chord(rate, seconds):
    """An E major chord strummed every two seconds, as (left, right) lists."""
    frames = int(rate * seconds)
    notes = [82.407, 123.471, 164.814, 207.652, 246.942, 329.628]
    rng = random.Random(1987)
    left = [0.0] * frames
    right = [0.0] * frames
    strum_every = 2 * rate
    for s, freq in enumerate(notes):
        period = int(round(rate / freq))
        offset = int(0.012 * rate) * s
        gain = 0.2 * (1.0 - 0.05 * s)
        pan = 0.35 + 0.06 * s
        line = [0.0] * (period + 1)
        out = [0.0] * frames
        at = 0
        for n in range(frames):
            k = n - offset
            if k >= 0 and k % strum_every == 0:
                line = [rng.uniform(-1.0, 1.0) for _ in range(period + 1)]
            value = line[at]
            nxt = line[at + 1 if at < period else 0]
            line[at] = 0.4985 * (value + nxt)
            at = at + 1 if at < period else 0
            out[n] = value if k >= 0 else 0.0
        for n in range(frames):
            v = gain * out[n]
            left[n] += (1.0 - pan) * v
            right[n] += pan * v
    return left, right


def write_float_wav(path, rate, channels):
    frames = len(channels[0])
    count = len(channels)
    data = bytearray()
    interleaved = [channels[c][n] for n in range(frames) for c in range(count)]
    data += struct.pack("<%df" % len(interleaved), *interleaved)
    header = b"RIFF" + struct.pack("<I", 4 + 8 + 16 + 8 + len(data)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 3, count, rate, rate * 4 * count, 4 * count, 32)
    header += b"data" + struct.pack("<I", len(data))
    path.write_bytes(header + bytes(data))


def read_wav_samples(path):
    """The sample bytes of a WAV file's data chunk (both hosts write 32-bit float)."""
    raw = path.read_bytes()
    at = 12
    while at + 8 <= len(raw):
        tag, size = raw[at : at + 4], struct.unpack("<I", raw[at + 4 : at + 8])[0]
        if tag == b"data":
            return raw[at + 8 : at + 8 + size]
        at += 8 + size + (size & 1)
    raise RuntimeError("%s: no data chunk" % path)


def largest_difference_db(a_path, b_path):
    """None when the samples are the same bits, else the largest difference in dBFS."""
    a, b = read_wav_samples(a_path), read_wav_samples(b_path)
    if a == b:
        return None
    if len(a) != len(b):
        return float("inf")
    fa = struct.unpack("<%df" % (len(a) // 4), a)
    fb = struct.unpack("<%df" % (len(b) // 4), b)
    largest = max(abs(x - y) for x, y in zip(fa, fb))
    return 20.0 * math.log10(largest) if largest > 0 else None


def user_cpu(command, log, cpu):
    """Runs the command, on the given CPU unless it is negative; its user CPU in
    seconds (it and its waited-for descendants)."""
    pin = None if cpu < 0 else lambda: os.sched_setaffinity(0, {cpu})
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_utime
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                          preexec_fn=pin)
    after = resource.getrusage(resource.RUSAGE_CHILDREN).ru_utime
    log.write_bytes(done.stdout)
    if done.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (done.returncode, " ".join(map(str, command)), done.stdout.decode(errors="replace")))
    return after - before


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--linux-build", default=str(ROOT / "build-release"))
    parser.add_argument("--windows-build", default=str(ROOT / "build-windows-release"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--rates", default="44100,48000,96000")
    parser.add_argument("--rack-rate", type=int, default=48000)
    parser.add_argument("--rack-seconds", type=float, default=90.0)
    parser.add_argument("--work", default=None)
    parser.add_argument("--cpu", type=int, default=min(os.sched_getaffinity(0)),
                        help="the one CPU every render runs on; -1: unpinned")
    parser.add_argument("--bits-only", action="store_true", help="compare the outputs only: one render, no timing")
    args = parser.parse_args()

    linux = Path(args.linux_build).resolve()
    windows = Path(args.windows_build).resolve()
    work = Path(args.work).resolve() if args.work else windows / "windows_cost"
    work.mkdir(parents=True, exist_ok=True)
    rates = [int(r) for r in args.rates.split(",")]
    prefix = work / "wine-prefix"
    wine_run = [str(ROOT / "scripts" / "wine_run.sh"), str(prefix)]
    programs = {
        "linux_host": linux / "tools" / "clap_host",
        "linux_plugin": linux / "plugin" / "Kelvane.clap",
        "linux_rack": linux / "tools" / "effects_rack_demo",
        "windows_host": windows / "tools" / "clap_host.exe",
        "windows_plugin": windows / "plugin" / "Kelvane.clap",
        "windows_rack": windows / "tools" / "effects_rack_demo.exe",
    }
    if args.bits_only:
        args.runs = 1
        del programs["linux_rack"], programs["windows_rack"]
    for name, path in programs.items():
        if not path.exists():
            sys.exit("missing %s: %s" % (name, path))

    def chord_file(rate, seconds):
        path = work / ("chord_%d_%gs.wav" % (rate, seconds))
        if not path.exists():
            write_float_wav(path, rate, chord(rate, seconds))
        return path

    inputs = {rate: chord_file(rate, args.seconds) for rate in rates}
    rack_input = None if args.bits_only else chord_file(args.rack_rate, args.rack_seconds)

    # One wineserver for the whole run, its programs started first.
    if not (prefix / "system.reg").exists():
        subprocess.run([str(ROOT / "scripts" / "wine_prefix.sh"), str(prefix)], check=True, stdout=subprocess.DEVNULL)
    env = dict(os.environ, WINEPREFIX=str(prefix))
    subprocess.run(["wineserver", "-p"], env=env, check=True)
    subprocess.run(wine_run + ["cmd", "/c", "exit"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def kelvane(side, rate, out):
        command = [str(programs[side + "_host"]), str(programs[side + "_plugin"]), "--input", str(inputs[rate]),
                   "--output", str(out), "--drop", "-5"]
        return wine_run + command if side == "windows" else command

    def rack(side, out):
        command = [str(programs[side + "_rack"]), "--input", str(rack_input), "--output", str(out),
                   "--preset", "every-unit"]
        return wine_run + command if side == "windows" else command

    ratios = {}
    differences = {}
    try:
        for run in range(1, args.runs + 1):
            cpu = {}
            jobs = [("kelvane@%d" % rate, lambda side, out, rate=rate: kelvane(side, rate, out)) for rate in rates]
            if not args.bits_only:
                jobs.append(("rack", rack))
            for name, make in jobs:
                for side in ("linux", "windows") if run % 2 else ("windows", "linux"):
                    out = work / ("%s_%s.wav" % (name.replace("@", "_"), side))
                    cpu[(name, side)] = user_cpu(make(side, out), out.with_suffix(".log"), args.cpu)
                if run == 1:
                    differences[name] = largest_difference_db(work / ("%s_linux.wav" % name.replace("@", "_")),
                                                              work / ("%s_windows.wav" % name.replace("@", "_")))
            if args.bits_only:
                break
            print("run %d" % run)
            lines = [(name, cpu[(name, "windows")], cpu[(name, "linux")]) for name, _ in jobs]
            kelvane_w = sum(cpu[("kelvane@%d" % r, "windows")] for r in rates)
            kelvane_l = sum(cpu[("kelvane@%d" % r, "linux")] for r in rates)
            lines.insert(len(rates), ("kelvane", kelvane_w, kelvane_l))
            for name, w, l in lines:
                ratios.setdefault(name, []).append(w / l)
                print("  windows_over_linux_cpu[%s] = %.3f  (windows %.2f s, linux %.2f s user)" % (name, w / l, w, l))
            sys.stdout.flush()
    finally:
        subprocess.run(["wineserver", "-k"], env=env)

    if ratios:
        print("over %d runs: least / median / largest" % args.runs)
    for name, values in ratios.items():
        print("  windows_over_linux_cpu[%s] = %.3f / %.3f / %.3f" % (name, min(values), statistics.median(values),
                                                                   max(values)))
    print("output of the Windows build against the Linux build's:")
    for name, db in differences.items():
        print("  %s: %s" % (name, "bit-identical" if db is None else "differs, largest difference %.1f dBFS" % db))


if __name__ == "__main__":
    main()
