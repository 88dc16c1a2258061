#!/usr/bin/python3
"""Reference magnitude responses of the rack's post EQ, written from its
description alone (not from the C++ code), for the fixture that the post EQ
tests compare against.

Each section is an audio-cookbook biquad designed in double precision with
its coefficients rounded to float32; the frequency is clamped to
10 ..= 0.45 rate. The response is |H(e^jw)| of the rounded coefficients,
evaluated with complex numbers, in dB, summed over the six sections.

    tools/post_eq_reference.py > effects/suite/tests/fixtures/post_eq_response.txt
"""

import numpy as np

DEFAULTS = {1: 0.21, 2: 0.8, 3: 0.42, 4: 0.5, 5: 0.3, 6: 0.48, 7: 0.5, 8: 0.3,
            9: 0.46, 10: 0.5, 11: 0.3, 12: 0.45, 13: 0.5, 14: 0.3}

# Parameter writes (id: normalized value) over the defaults.
RECORDS = [
    {},
    {4: 0.75, 7: 0.25, 10: 0.75, 13: 0.25, 8: 0.6},
    {1: 1.0, 2: 0.0, 4: 1.0, 5: 0.0, 7: 0.0, 8: 1.0, 10: 1.0, 11: 0.5, 13: 1.0, 14: 0.9},
    {1: 0.0, 2: 1.0, 3: 0.1, 4: 0.9, 6: 0.9, 7: 0.2, 9: 0.2, 10: 0.65, 12: 1.0, 13: 0.1, 14: 0.0},
]
RATES = [44100, 48000, 96000]
FREQUENCIES = [20.0, 35.3, 100.0, 440.0, 1000.0, 1683.41, 5000.0, 12000.0, 20000.0]


def f32(x):
    return float(np.float32(x))


def clamp_frequency(f, rate):
    return min(max(f, 10.0), 0.45 * rate)


def high_pass(f, rate):
    w = 2.0 * np.pi * f / rate
    alpha = np.sin(w) / np.sqrt(2.0)
    c = np.cos(w)
    b = [(1 + c) / 2, -(1 + c), (1 + c) / 2]
    a = [1 + alpha, -2 * c, 1 - alpha]
    return b, a


def low_pass(f, rate):
    w = 2.0 * np.pi * f / rate
    alpha = np.sin(w) / np.sqrt(2.0)
    c = np.cos(w)
    b = [(1 - c) / 2, 1 - c, (1 - c) / 2]
    a = [1 + alpha, -2 * c, 1 - alpha]
    return b, a


def peaking(f, gain_db, q, rate):
    big_a = 10.0 ** (gain_db / 40.0)
    w = 2.0 * np.pi * f / rate
    alpha = np.sin(w) / (2.0 * max(q, 0.05))
    c = np.cos(w)
    b = [1 + alpha * big_a, -2 * c, 1 - alpha * big_a]
    a = [1 + alpha / big_a, -2 * c, 1 - alpha / big_a]
    return b, a


def rounded(b, a):
    return [f32(x / a[0]) for x in b], [1.0, f32(a[1] / a[0]), f32(a[2] / a[0])]


def sections(v, rate):
    yield high_pass(clamp_frequency(20.0 * 15.0 ** v[1], rate), rate)
    bands = [(3, 40.0, 11.25), (6, 120.0, 15.0), (9, 500.0, 14.0), (12, 2000.0, 8.0)]
    for first, base, span in bands:
        f = clamp_frequency(base * span ** v[first], rate)
        gain = 24.0 * v[first + 1] - 12.0
        q = 0.3 * 26.666666 ** v[first + 2]
        yield peaking(f, gain, q, rate)
    yield low_pass(clamp_frequency(3000.0 * (22.0 / 3.0) ** v[2], rate), rate)


def response_db(v, rate, f):
    z = np.exp(-1j * 2.0 * np.pi * f / rate)
    total = 0.0
    for b, a in sections(v, rate):
        b, a = rounded(b, a)
        h = np.polyval(b[::-1], z) / np.polyval(a[::-1], z)
        total += 20.0 * np.log10(abs(h))
    return total


def main():
    print("# rate frequency_hz response_db writes(id=value,...)")
    for writes in RECORDS:
        v = dict(DEFAULTS)
        v.update(writes)
        v = {k: f32(x) for k, x in v.items()}
        text = ",".join(f"{k}={x!r}" for k, x in sorted(writes.items())) or "-"
        for rate in RATES:
            for f in FREQUENCIES:
                if f >= rate / 2:
                    continue
                print(f"{rate} {f!r} {response_db(v, rate, f):.6f} {text}")


if __name__ == "__main__":
    main()
