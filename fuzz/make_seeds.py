#!/usr/bin/env python3
"""Writes the generated fuzz seeds under fuzz/corpus, byte for byte the same
on every run: make_seeds.py [--check]. Each folder named in FOLDERS belongs
to this script whole (its files are replaced); --check regenerates into a
temporary folder and fails when a committed seed differs, is missing or is
not the script's."""

import filecmp
import json
import math
import os
import shutil
import struct
import sys
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
KELVANE_HASH = 0x0888E2FD793843B4


class Lcg:
    """A fixed pseudo-random byte source (64-bit LCG, high bytes)."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFFFFFFFFFF

    def bytes(self, n):
        out = bytearray()
        for _ in range(n):
            self.state = (self.state * 6364136223846793005 + 1442695040888963407) & 0xFFFFFFFFFFFFFFFF
            out.append(self.state >> 56)
        return bytes(out)

    def unit(self):
        return int.from_bytes(self.bytes(4), "little") / 2**32 * 2.0 - 1.0


# ---- WAV impulse responses ------------------------------------------------

def chunk(tag, body, pad=True):
    out = tag + struct.pack("<I", len(body)) + body
    if pad and len(body) % 2:
        out += b"\0"
    return out


def riff(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def fmt(tag, channels, rate, bits, block=None):
    block = block or channels * bits // 8
    return chunk(b"fmt ", struct.pack("<HHIIHH", tag, channels, rate, rate * block, block, bits))


GUID_PCM = bytes.fromhex("0100000000001000800000aa00389b71")
GUID_FLOAT = bytes.fromhex("0300000000001000800000aa00389b71")


def fmt_extensible(channels, rate, bits, guid, valid_bits=None, mask=None):
    block = channels * bits // 8
    mask = (3 if channels == 2 else 4) if mask is None else mask
    body = struct.pack("<HHIIHH", 0xFFFE, channels, rate, rate * block, block, bits)
    body += struct.pack("<HHI", 22, valid_bits or bits, mask) + guid
    return chunk(b"fmt ", body)


def decay(frames, channels, seed):
    """An exponentially decaying noise response in [-1, 1], interleaved."""
    rng = Lcg(seed)
    return [rng.unit() * math.exp(-6.0 * i / frames) for i in range(frames) for _ in range(channels)]


def pcm(samples, bits):
    out = bytearray()
    for s in samples:
        if bits == 8:
            out += struct.pack("<B", max(0, min(255, round(s * 127 + 128))))
        elif bits == 16:
            out += struct.pack("<h", max(-32768, min(32767, round(s * 32767))))
        elif bits == 24:
            out += max(-(2**23), min(2**23 - 1, round(s * (2**23 - 1)))).to_bytes(3, "little", signed=True)
        else:
            out += struct.pack("<i", max(-(2**31), min(2**31 - 1, round(s * (2**31 - 1)))))
    return bytes(out)


def floats(samples, bits):
    return b"".join(struct.pack("<f" if bits == 32 else "<d", s) for s in samples)


def wav_seeds():
    d = decay
    return {
        "pcm8_mono_refused": riff(fmt(1, 1, 48000, 8), chunk(b"data", pcm(d(24, 1, 1), 8))),
        "pcm16_stereo_44k": riff(fmt(1, 2, 44100, 16), chunk(b"data", pcm(d(32, 2, 2), 16))),
        "pcm24_mono_48k": riff(fmt(1, 1, 48000, 24), chunk(b"data", pcm(d(33, 1, 3), 24))),
        "pcm32_mono_192k": riff(fmt(1, 1, 192000, 32), chunk(b"data", pcm(d(40, 1, 4), 32))),
        "float32_stereo_96k": riff(fmt(3, 2, 96000, 32), chunk(b"data", floats(d(20, 2, 5), 32))),
        "float64_mono_refused": riff(fmt(3, 1, 48000, 64), chunk(b"data", floats(d(16, 1, 6), 64))),
        "extensible_pcm24_stereo": riff(fmt_extensible(2, 88200, 24, GUID_PCM), chunk(b"data", pcm(d(21, 2, 7), 24))),
        "extensible_float32_mono": riff(fmt_extensible(1, 176400, 32, GUID_FLOAT),
                                        chunk(b"data", floats(d(25, 1, 8), 32))),
        "extensible_valid_bits_20": riff(fmt_extensible(1, 48000, 24, GUID_PCM, valid_bits=20),
                                         chunk(b"data", pcm(d(12, 1, 9), 24))),
        "alaw_refused": riff(fmt(6, 1, 48000, 8), chunk(b"data", bytes(range(0xD5, 0xD5 + 16)))),
        "odd_chunks": riff(chunk(b"JUNK", b"abc"), fmt(1, 1, 48000, 16),
                           chunk(b"LIST", b"INFOISFT\x05\0\0\0Qrl!\0"), chunk(b"data", pcm(d(9, 1, 10), 16))),
        "odd_data_24_mono": riff(fmt(1, 1, 44100, 24), chunk(b"data", pcm(d(5, 1, 11), 24)), chunk(b"cue ", b"\0" * 4)),
        "data_before_fmt": riff(chunk(b"data", pcm(d(8, 1, 12), 16)), fmt(1, 1, 48000, 16)),
        "unsupported_rate_32k": riff(fmt(1, 1, 32000, 16), chunk(b"data", pcm(d(8, 1, 13), 16))),
        "truncated_data": riff(fmt(1, 1, 48000, 16), b"data" + struct.pack("<I", 400) + pcm(d(8, 1, 14), 16)),
        "no_frames": riff(fmt(1, 2, 48000, 16), chunk(b"data", b"")),
        "single_frame": riff(fmt(1, 1, 48000, 16), chunk(b"data", pcm([0.5], 16))),
    }


# ---- .nam models ----------------------------------------------------------

def weights(n, seed):
    rng = Lcg(seed)
    return [round(rng.unit() * 0.5, 4) for _ in range(n)]


def lstm_count(inp, h, layers):
    total = h + 1
    if layers:
        total += 4 * h * (inp + h) + 6 * h + (layers - 1) * (8 * h * h + 6 * h)
    return total


def lstm(h, layers, seed, numbers=None):
    ws = numbers if numbers is not None else weights(lstm_count(1, h, layers), seed)
    return {"version": "0.5.4", "architecture": "LSTM",
            "config": {"input_size": 1, "hidden_size": h, "num_layers": layers}, "sample_rate": 48000, "weights": ws}


def gated_wavenet_count(c, k, dilations, head_size, cond=1):
    per_layer = 2 * c * c * k + 2 * c + 2 * c * cond + c * c + c
    return c + len(dilations) * per_layer + head_size * c + 1


def gated_wavenet(c, k, dilations, seed, activation="Tanh"):
    layer = {"input_size": 1, "condition_size": 1, "channels": c, "kernel_size": k, "dilations": dilations,
             "activation": activation, "gated": True, "head_size": 1}
    return {"version": "0.5.4", "architecture": "WaveNet", "config": {"layers": [layer], "head_scale": 0.02},
            "sample_rate": 48000, "weights": weights(gated_wavenet_count(c, k, dilations, 1), seed)}


def text(model):
    return json.dumps(model, separators=(",", ":")).encode()


def with_exponents(model):
    """The same model with its numbers in exponent forms (1e-1, 2.5E+1, -0e0)."""
    def exp_form(x, i):
        if x == 0:
            return "-0e0" if i % 2 else "0E+0"
        mantissa, exponent = f"{x:.3e}".split("e")
        return mantissa + ("E" if i % 2 else "e") + str(int(exponent))

    body = text(model).decode()
    numbers = ",".join(exp_form(x, i) for i, x in enumerate(model["weights"]))
    start = body.index('"weights":[') + len('"weights":[')
    return (body[:start] + numbers + body[body.index("]", start):]).replace('"sample_rate":48000',
                                                                              '"sample_rate":4.8e4')


def nam_seeds():
    lstm_small = lstm(3, 2, 21)
    gated = gated_wavenet(2, 3, [1, 2, 4], 22)
    slim = {"version": "0.5.4", "architecture": "SlimmableContainer", "weights": [],
            "config": {"submodels": [{"max_value": 0.5, "model": lstm(2, 1, 23)},
                                     {"max_value": 1.0, "model": gated_wavenet(2, 2, [1, 2], 24)}]},
            "sample_rate": 48000}
    extremes = lstm(1, 1, 0, numbers=[1e308, -1e-320, 5e-324, 0.1, -2.5, 1e-7, 3.0, -0.0, 1.5, 0.25,
                                      -0.75, 2e-3, 1e2, -1e1, 0.5, 0.125])
    return {
        "lstm_h3_l2": text(lstm_small),
        "lstm_exponents": with_exponents(lstm_small).encode(),
        "lstm_extreme_numbers": text(extremes),
        "gated_wavenet": text(gated),
        "gated_wavenet_exponents": with_exponents(gated).encode(),
        "gated_wavenet_sigmoid": text(gated_wavenet(3, 2, [1, 3], 25, activation="Sigmoid")),
        "slimmable_lstm_gated_wavenet": text(slim),
    }


# ---- host state frames and streams ---------------------------------------

def state_frame(values, custom=b"", persist=None, plugin_hash=KELVANE_HASH, version=1):
    out = b"OAST" + struct.pack("<IQI", version, plugin_hash, len(values))
    out += b"".join(struct.pack("<Id", i, v) for i, v in values)
    out += struct.pack("<Q", len(custom)) + custom
    if persist is not None:
        out += struct.pack("<Q", len(persist)) + persist
    return out


def persist_blob(entries):
    out = struct.pack("<I", len(entries))
    for key, value in entries:
        out += struct.pack("<I", len(key)) + key + struct.pack("<Q", len(value)) + value
    return out


def stream(script, payload, cap_units=0):
    return bytes([(cap_units << 4) | len(script)]) + bytes(script) + payload


def host_stream_seeds():
    plain = state_frame([(16, 1.0), (17, -3.0), (103, -7.0)])
    awkward = state_frame([(103, math.nan), (17, math.inf), (16, -math.inf), (103, 1e308)], custom=b"xy",
                          persist=persist_blob([(b"mode", b"\x01\x02")]))
    return {
        "whole": stream([], plain),
        "byte_by_byte": stream([1], plain),
        "uneven_pieces": stream([3, 0, 7, 250], awkward),
        "last_flag": stream([5, 253], plain),
        "fails_midway": stream([9, 255], plain),
        "claims_more": stream([0xFE], plain),
        "over_cap": stream([16], awkward, cap_units=2),
        "other_plugin": stream([], state_frame([(103, -2.0)], plugin_hash=KELVANE_HASH ^ 1)),
        "legacy_only": stream([2], state_frame([(17, -5.0)])),
        "empty": stream([], b""),
    }


def fdp_seeds(seed, sizes):
    rng = Lcg(seed)
    return {f"random_{n}": rng.bytes(n) for n in sizes}


def state_recall_seeds():
    seeds = fdp_seeds(31, [8, 40, 120, 300])
    # Few values, each picked from the table of awkward doubles.
    seeds["table_values"] = bytes([0] * 12 + [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12] * 4)
    return seeds


def utf16(s):
    return s.encode("utf-16-le")


def vst3_text_seeds():
    return {
        "ascii": utf16("Kelvane\0"),
        "accents_and_emoji": utf16("Gain d\u00e9cal\u00e9 \U0001F3B8\0"),
        "unterminated_field": utf16("x" * 128),
        "lone_high_surrogate": utf16("a") + b"\x3d\xd8" + utf16("b\0"),
        "lone_low_surrogate": b"\x00\xde" + utf16("c\0"),
        "nul_inside": utf16("ab\0cd\0"),
        "odd_length": utf16("st") + b"\x01",
    }


def child_output_seeds():
    return {
        "true": b"true\n",
        "false": b"false\n",
        "quoted": b"'true'\n",
        "spaced": b"   false \t\r\n",
        "no_key": b"No such key \xe2\x80\x9chigh-contrast\xe2\x80\x9d\n",
        "invalid_utf8": b"\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80\xe2\x82 true",
        "bom": b"\xef\xbb\xbftrue",
        "nul": b"tr\0ue\n",
    }


FOLDERS = {
    "wav_ir": wav_seeds,
    "nam_models": nam_seeds,
    "host_stream": host_stream_seeds,
    "state_recall": state_recall_seeds,
    "user_cab_prepare": lambda: fdp_seeds(41, [4, 16, 64, 200]),
    "vst3_text": vst3_text_seeds,
    "child_output": child_output_seeds,
}


def write_all(root):
    for folder, make in FOLDERS.items():
        path = os.path.join(root, folder)
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(path)
        for name, data in make().items():
            with open(os.path.join(path, name), "wb") as f:
                f.write(data)


def check():
    with tempfile.TemporaryDirectory() as tmp:
        write_all(tmp)
        bad = []
        for folder in FOLDERS:
            cmp = filecmp.dircmp(os.path.join(tmp, folder), os.path.join(ROOT, folder))
            _, mismatch, errors = filecmp.cmpfiles(cmp.left, cmp.right, cmp.common_files, shallow=False)
            bad += [f"{folder}/{n}" for n in cmp.left_only + cmp.right_only + mismatch + errors]
        if bad:
            print("fuzz seeds differ from make_seeds.py: " + " ".join(bad), file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--check"]:
        sys.exit(check())
    if sys.argv[1:]:
        sys.exit("usage: make_seeds.py [--check]")
    write_all(ROOT)
