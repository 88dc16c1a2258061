#!/usr/bin/python3
"""Writes the runtime's test models, inputs and expected outputs into nam/testdata/.

Every model is the project's own: its weights come from a seeded generator
(random.Random, whose stream is stable across Python versions), uniform in
+-1/sqrt(fan-in) and written with three significant digits; the last weight
(the output scale) is chosen so that each output peaks near 1.

    /usr/bin/python3 nam/reference/make_fixtures.py             # regenerate nam/testdata
    /usr/bin/python3 nam/reference/make_fixtures.py --out DIR   # write elsewhere
    /usr/bin/python3 nam/reference/make_fixtures.py --check DIR # regenerate into a temporary
                                                                # folder and compare with DIR
"""

import argparse
import filecmp
import hashlib
import json
import math
import os
import random
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nam_reference as ref  # noqa: E402
from nam_reference import Num  # noqa: E402

VERSION = "0.5.4"
RATE = Num("48000")
HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUT = os.path.normpath(os.path.join(HERE, "..", "testdata"))
PEAK_LOW, PEAK_HIGH = 0.05, 8.0
F32_DRIFT_LIMIT = 2e-6  # of the peak; the runtime's tests allow 1e-5

# ---------------------------------------------------------------------------
# Inputs


def make_input(frames, seed):
    """Noise near -14 dBFS RMS, a 110 Hz sine at 0.5 (48 kHz), an isolated
    impulse, a run of zeros and a full-scale step, one after another."""
    rng = random.Random(seed)
    x = np.zeros(frames, dtype=np.float32)
    a = frames * 3 // 8
    b = frames * 5 // 8
    c = frames * 11 // 16
    d = frames * 7 // 8
    half_width = 10.0 ** (-14.0 / 20.0) * math.sqrt(3.0)  # uniform noise of that RMS
    for t in range(a):
        x[t] = rng.uniform(-half_width, half_width)
    for t in range(a, b):
        x[t] = 0.5 * math.sin(2.0 * math.pi * 110.0 * (t - a) / 48000.0)
    x[b] = 1.0
    x[d:] = 1.0
    segments = [
        {"kind": "noise", "start": 0, "frames": a},
        {"kind": "sine_110hz_0.5", "start": a, "frames": b - a},
        {"kind": "impulse", "start": b, "frames": c - b},
        {"kind": "zeros", "start": c, "frames": d - c},
        {"kind": "step", "start": d, "frames": frames - d},
    ]
    return x, segments


INPUTS = {
    "input_2048.f32": (2048, 101),
    "input_6144.f32": (6144, 102),
    "input_8192.f32": (8192, 103),
}

# ---------------------------------------------------------------------------
# Configurations


def arr(I, Q, C, dilations, S, kernel=3, activation="Tanh", **extra):
    d = {"input_size": I, "condition_size": Q, "channels": C, "dilations": list(dilations)}
    if "kernel_sizes" not in extra:
        d["kernel_size"] = kernel
    d["activation"] = activation
    if S is not None:
        d["head_size"] = S
    d.update(extra)
    return d


def leaky(slope=None):
    return {"type": "LeakyReLU"} if slope is None else {"type": "LeakyReLU", "negative_slope": Num(slope)}


def fmt(v):
    return Num("%.3g" % v)


def wavenet_env(seed, layers, head=None, condition=None, conditioning=False):
    config = {"layers": layers}
    if head is not None:
        config["head"] = head
    config["head_scale"] = Num("0.02")  # written but unused: the last weight scales
    if condition is not None:
        config["condition_dsp"] = condition
    env = {"version": VERSION, "architecture": "WaveNet", "config": config, "sample_rate": RATE}
    plain_cfg = ref.plain(config)
    arrays = [ref.ArrayConfig(a) for a in plain_cfg["layers"]]
    post = ref.PostStackConfig(plain_cfg["head"]) if head is not None else None
    env["weights"] = generate(ref.wavenet_blocks(arrays, post), seed)
    tune_output_scale(env, conditioning)
    return env


def lstm_env(seed, hidden, layers, input_size=1):
    env = {
        "version": VERSION,
        "architecture": "LSTM",
        "config": {"input_size": input_size, "hidden_size": hidden, "num_layers": layers},
        "sample_rate": RATE,
    }
    env["weights"] = generate(ref.lstm_blocks(input_size, hidden, layers), seed)
    return env


def slimmable_env(pairs):
    subs = [{"max_value": Num(mv), "model": m} for mv, m in pairs]
    return {
        "version": VERSION,
        "architecture": "SlimmableContainer",
        "config": {"submodels": subs},
        "sample_rate": RATE,
        "weights": [],
    }


def generate(blocks, seed):
    """Uniform weights in +-1/sqrt(fan-in); initial LSTM states in +-0.5; the
    output scale starts at 1."""
    rng = random.Random(seed)
    out = []
    for b in blocks:
        if b.name == "output_scale":
            out.append(Num("1"))
            continue
        bound = 0.5 if "initial" in b.name else 1.0 / math.sqrt(b.fan_in)
        out += [fmt(rng.uniform(-bound, bound)) for _ in range(b.count)]
    return out


def model_text(env):
    return ref.write_compact(env, sort_keys=False)


def peaks(env, conditioning, x, select=None):
    m = ref.read_model(model_text(env), conditioning)
    if select is not None:
        m.select(select)
    y = m.run(x)
    return np.max(np.abs(y), axis=1)


TUNING_INPUT = make_input(2048, 101)[0]


def tune_output_scale(env, conditioning):
    """Choose the output scale (last weight) so that the output peaks near 1."""
    for _ in range(4):
        p = peaks(env, conditioning, TUNING_INPUT)
        if 0.4 <= p.max() <= 2.5:
            return
        scale = float(env["weights"][-1].text) / p.max()
        env["weights"][-1] = Num("%.3g" % scale)
    raise AssertionError("output scale did not settle")


# ---------------------------------------------------------------------------
# The cases


def cond2(seed):
    """A two-channel condition WaveNet."""
    return wavenet_env(seed, [arr(1, 1, 3, [1, 2], 2)], conditioning=True)


def build_models():
    """name -> envelope, in the order the files are written."""
    M = {}
    M["linear"] = {
        "version": VERSION,
        "architecture": "WaveNet",
        "config": {
            "layers": [arr(1, 1, 1, [2], 1, kernel=2, activation=leaky("1.0"), layer1x1={"active": False})],
            "head_scale": Num("0.02"),
        },
        "sample_rate": RATE,
        "weights": [Num(t) for t in ("1", "0.5", "0.25", "0", "0", "1", "1")],
    }
    ten = [1 << i for i in range(10)]
    M["standard"] = wavenet_env(
        11, [arr(1, 1, 16, ten, 8, head_bias=False), arr(16, 1, 8, ten, 1, head_bias=True)]
    )
    M["gated"] = wavenet_env(
        12, [arr(1, 1, 4, [1, 2, 4, 8, 16], 1, activation=["Tanh", "ReLU", "Tanh", "Sigmoid", "Tanh"], gated=True, head_bias=True)]
    )
    M["blended_slope"] = wavenet_env(
        13, [arr(1, 1, 4, [1, 3, 9], 1, activation=leaky("0.2"), gating_mode="blended", bottleneck=3)]
    )
    M["blended_default_slope"] = wavenet_env(
        14,
        [arr(1, 1, 4, [1, 3, 9], 1, activation=leaky(), gating_mode=["blended"] * 3, secondary_activation=[None, "Tanh", None])],
    )

    def film_case(seed, slot_key, slot_value, Q=1, condition=None, **extra):
        a = arr(1, Q, 4, [1, 2, 4], 1, **extra)
        a[slot_key] = slot_value
        return wavenet_env(seed, [a], condition=condition)

    M["film_0"] = film_case(20, "conv_pre_film", {"active": True, "shift": True})
    M["film_1"] = film_case(21, "conv_post_film", {"shift": False}, gated=True)
    M["film_2"] = film_case(
        22, "input_mixin_pre_film", {"active": True, "shift": False, "groups": 2}, Q=2, condition=cond2(220)
    )
    M["film_3"] = film_case(23, "input_mixin_post_film", True, gating_mode="blended")
    M["film_4"] = film_case(24, "activation_pre_film", {"shift": True, "groups": 2}, Q=2, condition=cond2(240))
    M["film_5"] = film_case(25, "activation_post_film", {"shift": False}, gated=True, bottleneck=2)
    M["film_6_blended"] = film_case(26, "layer1x1_post_film", True, gating_mode="blended")
    M["film_6_none"] = film_case(27, "layer1x1_post_film", True)
    M["film_7"] = film_case(28, "head1x1_post_film", True, head1x1={"active": True, "out_channels": 3})
    M["film_7_without_head1x1"] = film_case(
        29, "head1x1_post_film", {"shift": False}, head1x1={"active": False, "out_channels": 3}
    )

    M["grouped"] = wavenet_env(
        30,
        [
            arr(1, 2, 4, [1, 2, 4], 4, groups_input=2, groups_input_mixin=2, layer1x1={"groups": 2},
                head1x1={"active": True, "out_channels": 4, "groups": 2}),
            arr(4, 2, 4, [1, 2], 1, groups_input=4, groups_input_mixin=2, head_bias=True),
        ],
        condition=cond2(300),
    )
    M["heads"] = wavenet_env(
        31,
        [
            arr(1, 1, 4, [1, 2, 4], None, head={"out_channels": 3, "kernel_size": 3, "bias": True}),
            arr(4, 1, 2, [1, 2], 1, head1x1={"active": True, "out_channels": 3}, head_bias=True),
        ],
    )
    M["post_stack"] = wavenet_env(
        32,
        [arr(1, 1, 4, [1, 2, 4], 2)],
        head={"channels": 3, "out_channels": 1, "kernel_sizes": [3, 2], "activation": "Tanh"},
    )
    M["condition_wavenet"] = wavenet_env(33, [arr(1, 2, 4, [1, 2, 4, 8], 1)], condition=cond2(330))
    M["condition_lstm"] = wavenet_env(34, [arr(1, 1, 4, [1, 2, 4], 1)], condition=lstm_env(340, 4, 1))
    M["multi_output"] = wavenet_env(
        35, [arr(1, 1, 4, [1, 2], 3), arr(4, 1, 3, [1, 2, 4], 2)], conditioning=True
    )
    M["lstm_h1_l1"] = lstm_env(40, 1, 1)
    M["lstm_h8_l2"] = lstm_env(41, 8, 2)
    M["lstm_h16_l1"] = lstm_env(42, 16, 1)
    M["lstm_h16_l0"] = lstm_env(43, 16, 0)

    small = lambda seed: wavenet_env(seed, [arr(1, 1, 2, [1, 2, 4], 1)])  # noqa: E731
    large = lambda seed: wavenet_env(seed, [arr(1, 1, 4, [1, 2, 4, 8], 1)])  # noqa: E731
    M["slimmable_wavenets"] = slimmable_env([("0.5", small(50)), ("1.0", large(51))])
    M["slimmable_lstm_wavenet"] = slimmable_env([("0.5", lstm_env(52, 4, 1)), ("1.0", large(53))])
    inner = slimmable_env([("0.5", lstm_env(54, 2, 1)), ("1.0", large(55))])
    M["slimmable_nested"] = slimmable_env([("0.25", small(56)), ("1.0", inner)])
    return M


COVERS = {
    "linear": "one plain layer, LeakyReLU slope 1 (the identity), no layer 1x1: y[t] = 0.25 x[t] + 0.5 x[t-2], exact",
    "standard": "two arrays (C 16 and 8, ten layers each, dilations 1..512, Tanh), head bias on the second: 13802 weights",
    "gated": "gated layers with a per-layer activation list and the default Sigmoid gate",
    "blended_slope": "blended gating, LeakyReLU slope 0.2, bottleneck 3 below channels 4",
    "blended_default_slope": "blended gating given as a list, LeakyReLU without slope (0.01), secondary list with nulls",
    "film_0": "conv_pre_film with shift: modulates the convolution input, not the residual",
    "film_1": "conv_post_film, scale only, gated (width 2B)",
    "film_2": "input_mixin_pre_film, groups 2, two-channel condition model",
    "film_3": "input_mixin_post_film written as true (shift), blended",
    "film_4": "activation_pre_film with shift, groups 2, two-channel condition model",
    "film_5": "activation_post_film, scale only, gated, bottleneck 2",
    "film_6_blended": "layer1x1_post_film with shift under blended gating",
    "film_6_none": "layer1x1_post_film without gating: counted and read, never applied (equals the model without it)",
    "film_7": "head1x1_post_film with shift on an active head 1x1 of 3 outputs (channels 4)",
    "film_7_without_head1x1": "head1x1_post_film, scale only, head 1x1 off but naming 3 outputs: counted with width 3, "
    "never applied (equals the model without it)",
    "grouped": "groups_input 2, groups_input_mixin 2, layer 1x1 and head 1x1 groups 2, two-channel condition; "
    "second array depthwise (groups_input 4)",
    "heads": "layer head object (3 outputs, kernel 3, bias) feeding an array whose head 1x1 has 3 outputs (channels 2)",
    "post_stack": "last array head size 2, post-stack head of two stages (kernels 3 and 2), Tanh, channels 3",
    "condition_wavenet": "condition WaveNet with two outputs under an array with condition_size 2",
    "condition_lstm": "LSTM condition model (hidden 4): receptive field starts at 0",
    "multi_output": "last head size 2, built as a condition model and run through process_block_multi",
    "lstm_h1_l1": "LSTM hidden 1, one layer, non-zero initial states",
    "lstm_h8_l2": "LSTM hidden 8, two layers: 905 weights",
    "lstm_h16_l1": "LSTM hidden 16, one layer: 1201 weights",
    "lstm_h16_l0": "LSTM hidden 16, no layers: 17 weights, output is the head bias",
    "slimmable_wavenets": "slimmable [WaveNet 0.5, WaveNet 1.0] at the default (last) width",
    "slimmable_wavenets_index0": "the same file with index 0 selected",
    "slimmable_lstm_wavenet": "slimmable [LSTM 0.5, WaveNet 1.0] at the default width",
    "slimmable_lstm_wavenet_index0": "the same file with index 0 (the LSTM) selected",
    "slimmable_nested": "slimmable [WaveNet 0.25, slimmable [LSTM 0.5, WaveNet 1.0]] at the default width",
    "slimmable_nested_index0": "the same file with index 0 of the outer container selected",
}

# (case name, model name, input file, run mode, selected index or None)
CASES = [
    ("linear", "linear", "input_2048.f32", "buffer", None),
    ("standard", "standard", "input_6144.f32", "buffer", None),
    ("gated", "gated", "input_2048.f32", "buffer", None),
    ("blended_slope", "blended_slope", "input_2048.f32", "buffer", None),
    ("blended_default_slope", "blended_default_slope", "input_2048.f32", "buffer", None),
] + [
    (n, n, "input_2048.f32", "buffer", None)
    for n in (
        "film_0", "film_1", "film_2", "film_3", "film_4", "film_5", "film_6_blended", "film_6_none",
        "film_7", "film_7_without_head1x1", "grouped", "heads", "post_stack", "condition_wavenet",
        "condition_lstm",
    )
] + [
    ("multi_output", "multi_output", "input_2048.f32", "multi", None),
    ("lstm_h1_l1", "lstm_h1_l1", "input_2048.f32", "buffer", None),
    ("lstm_h8_l2", "lstm_h8_l2", "input_2048.f32", "buffer", None),
    ("lstm_h16_l1", "lstm_h16_l1", "input_2048.f32", "buffer", None),
    ("lstm_h16_l0", "lstm_h16_l0", "input_2048.f32", "buffer", None),
    ("slimmable_wavenets", "slimmable_wavenets", "input_2048.f32", "buffer", None),
    ("slimmable_wavenets_index0", "slimmable_wavenets", "input_2048.f32", "buffer", 0),
    ("slimmable_lstm_wavenet", "slimmable_lstm_wavenet", "input_2048.f32", "buffer", None),
    ("slimmable_lstm_wavenet_index0", "slimmable_lstm_wavenet", "input_2048.f32", "buffer", 0),
    ("slimmable_nested", "slimmable_nested", "input_2048.f32", "buffer", None),
    ("slimmable_nested_index0", "slimmable_nested", "input_2048.f32", "buffer", 0),
]

# ---------------------------------------------------------------------------
# Stand-in factory models: slimmable pairs of WaveNets at 48 kHz whose 1.0 width
# has a receptive field of exactly 6347 frames. They are the project's own test
# models made from seeded random weights, not captures of any amplifier.

STANDIN_LONG = [1 << i for i in range(11)]  # 1 .. 1024
STANDIN_TAIL = [1 << i for i in range(10)] + [64, 32, 4, 2, 1]  # 1 .. 512, 64, 32, 4, 2, 1
STANDINS = [
    # name, seed, input gain, first array activation, second array gating
    ("standin_amp_a", 60, "1.0", "Tanh", {}),
    ("standin_amp_b", 61, "2.0", "Tanh", {"gated": True}),
    ("standin_amp_c", 62, "0.5", leaky("0.1"), {"gating_mode": "blended"}),
]
SOURCE_TEXTS = ("1", "-0", "2.5E-3", "0.50")


def scale_first_block(env, gain):
    """Scale the input rechannel (the first weights) by `gain`: the drive."""
    first = env["config"]["layers"][0]
    n = first["channels"] * first["input_size"]
    for i in range(n):
        env["weights"][i] = fmt(float(env["weights"][i].text) * float(gain))


def standin_env(name, seed, gain, act, tail_gating):
    wide = wavenet_env(
        seed,
        [
            arr(1, 1, 3, STANDIN_LONG, 2, activation=act),
            arr(3, 1, 2, STANDIN_TAIL, 1, head_bias=True, **tail_gating),
        ],
    )
    wide["config"]["layers"][0] = dict(
        [("metadata", {"note": "stand-in layer array"})] + list(wide["config"]["layers"][0].items())
    )
    scale_first_block(wide, gain)
    for i, text in enumerate(SOURCE_TEXTS):
        wide["weights"][5 + 4 * i] = Num(text)
    tune_output_scale(wide, False)
    narrow = wavenet_env(seed + 100, [arr(1, 1, 2, STANDIN_LONG, 1, activation=act)])
    scale_first_block(narrow, gain)
    tune_output_scale(narrow, False)
    env = slimmable_env([("0.5", narrow), ("1.0", wide)])
    label = name.replace("standin_amp_", "").upper()
    meta = {
        "name": "Quorl stand-in amp " + label,
        "description": "The Quorl project's own stand-in test model, made from seeded random weights "
        "by nam/reference/make_fixtures.py. It is not a capture of any amplifier.",
        "loudness": Num("-18.5"),
    }
    # metadata first, the other members in an order other than the sorted one
    return {"metadata": meta, "version": env["version"], "architecture": env["architecture"],
            "sample_rate": env["sample_rate"], "config": env["config"], "weights": env["weights"]}


def write_indented(tree, level=0, one_per_line=False):
    """Indented JSON as a training tool might write it: members in the given
    order, short lists on one line, the weights one per line."""
    pad, inner = "  " * level, "  " * (level + 1)
    if isinstance(tree, dict):
        if not tree:
            return "{}"
        items = ['%s%s: %s' % (inner, ref._json_string(k), write_indented(v, level + 1, k == "weights"))
                 for k, v in tree.items()]
        return "{\n" + ",\n".join(items) + "\n" + pad + "}"
    if isinstance(tree, list):
        if not tree:
            return "[]"
        if all(not isinstance(v, (dict, list)) for v in tree) and not one_per_line:
            return "[" + ", ".join(ref.write_compact(v, False) for v in tree) + "]"
        return "[\n" + ",\n".join(inner + write_indented(v, level + 1) for v in tree) + "\n" + pad + "]"
    return ref.write_compact(tree, False)


# ---------------------------------------------------------------------------
# Checks of the counting and of the arithmetic the fixtures rest on


def check_counts(models):
    std = ref.read_model(model_text(models["standard"]))
    a0 = sum(b.count for b in ref.array_blocks(std.arrays[0], 0))
    a1 = sum(b.count for b in ref.array_blocks(std.arrays[1], 1))
    assert (a0, a1, std.weight_count()) == (10864, 2937, 13802), (a0, a1, std.weight_count())
    assert a0 + a1 + 1 == 13802
    assert std.receptive_field() == 4093, std.receptive_field()

    def layer0_blocks(raw):
        return [b for b in ref.array_blocks(ref.ArrayConfig(ref.plain(raw)), 0) if b.name.startswith("array0.layer0.")]

    first = models["standard"]["config"]["layers"][0]
    gated = dict(first, gated=True)
    assert sum(b.count for b in layer0_blocks(gated)) == 1872
    film = dict(first, conv_post_film={"shift": True})
    plain_blocks, film_blocks = layer0_blocks(first), layer0_blocks(film)
    assert sum(b.count for b in film_blocks) - sum(b.count for b in plain_blocks) == 64
    assert [b.name for b in film_blocks][-2:] == ["array0.layer0.conv_post_film.weight", "array0.layer0.conv_post_film.bias"]
    assert [b.name for b in film_blocks][-4:-2] == ["array0.layer0.layer1x1.weight", "array0.layer0.layer1x1.bias"]

    for (i, h, l), n in (((1, 16, 1), 1201), ((1, 8, 2), 905), ((1, 16, 0), 17), ((1, 0, 3), 1)):
        assert ref.lstm_weight_count(i, h, l) == n == sum(b.count for b in ref.lstm_blocks(i, h, l)), (i, h, l)

    linear = ref.read_model(model_text(models["linear"]))
    assert linear.weight_count() == 7 and linear.receptive_field() == 3
    y = linear.run(np.array([1, 0, 0, 0, 0, 0], dtype=np.float32))[0]
    assert y.tolist() == [0.25, 0.0, 0.5, 0.0, 0.0, 0.0], y


def without_slot(env, slot_key):
    """The same model with one FiLM slot (and its weights) left out."""
    cfg = ref.plain(env["config"])
    arrays = [ref.ArrayConfig(a) for a in cfg["layers"]]
    keep = []
    pos = 0
    for b in ref.wavenet_blocks(arrays, None):
        if slot_key not in b.name:
            keep += env["weights"][pos : pos + b.count]
        pos += b.count
    layers = [{k: v for k, v in a.items() if k != slot_key} for a in env["config"]["layers"]]
    return dict(env, config=dict(env["config"], layers=layers), weights=keep)


def check_slots_without_effect(models, x):
    for name, key in (("film_6_none", "layer1x1_post_film"), ("film_7_without_head1x1", "head1x1_post_film")):
        with_slot = ref.read_model(model_text(models[name])).run(x)
        alone = ref.read_model(model_text(without_slot(models[name], key))).run(x)
        assert np.array_equal(with_slot, alone), name


def has_state_beyond_reach(model):
    """True when an LSTM sits on the path that runs: its state reaches back
    without limit, so the receptive field does not bound the dependence."""
    m = model.leaf()
    if m.kind == "LSTM":
        return True
    return m.condition is not None and has_state_beyond_reach(m.condition)


def check_reach(case, model):
    """An impulse added at t0 changes the output exactly from t0 to
    t0 + receptive field - 1: checks causality and the receptive field."""
    rf, t0 = model.receptive_field(), 40
    x = make_input(2 * rf + 200, 7)[0][: rf + 100].copy()
    x[: t0 + 1] = 0.0
    base = model.run(x)
    x[t0] = 0.5
    diff = np.max(np.abs(model.run(x) - base), axis=0)
    assert np.all(diff[:t0] == 0.0), case
    assert np.all(diff[t0 + rf :] <= 1e-12), (case, rf)
    # The receptive field adds every reach up, so it is the exact reach only
    # where one path passes all of them: not with a condition model (it enters
    # each layer at the current frame only), nor with a head kernel before the
    # last array (a head skips the next array's layers). The path through every
    # oldest tap of a deep stack is a product of many small weights, lost in
    # rounding: only shallow models show it.
    leaf = model.leaf()
    if rf <= 64 and leaf.condition is None and all(a.Kh == 1 for a in leaf.arrays[:-1]):
        assert diff[t0 + rf - 1] > 1e-9, (case, rf, diff[t0 + rf - 1])


def capability_facts(model):
    if model.kind == "SlimmableContainer":
        return ("selectable", model.widths(), model.active)
    return ("fixed", model.receptive_field())


def check_sanitized(source, sanitized):
    a, b = ref.read_model(source), ref.read_model(sanitized)
    assert ref.weight_projection(a) == ref.weight_projection(b)
    assert capability_facts(a) == capability_facts(b)
    assert ref.sanitized_text(sanitized) == sanitized, "the canonical form is not a fixed point"
    assert "metadata" not in sanitized


# ---------------------------------------------------------------------------
# Writing


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def sha256_hex(data):
    return hashlib.sha256(data).hexdigest()


def generate_all(out):
    os.makedirs(out, exist_ok=True)
    manifest = {
        "about": "Test models, inputs and expected outputs of the neural amp-model runtime, made by "
        "nam/reference/make_fixtures.py from seeded random weights; every model is the project's own. "
        "Inputs and expected outputs are little-endian f32, several output channels one after another.",
        "tolerance": {"relative_to_channel_peak": 1e-5, "exact_cases": ["linear"]},
        "inputs": {},
        "cases": [],
        "standins": [],
    }
    signals = {}
    for fname, (frames, seed) in INPUTS.items():
        x, segments = make_input(frames, seed)
        signals[fname] = x
        write_bytes(os.path.join(out, fname), x.astype("<f4").tobytes())
        manifest["inputs"][fname] = {"frames": frames, "segments": segments}

    assert set(COVERS) == {c[0] for c in CASES}
    models = build_models()
    check_counts(models)
    check_slots_without_effect(models, signals["input_2048.f32"])
    for name, env in models.items():
        write_bytes(os.path.join(out, name + ".nam"), (model_text(env) + "\n").encode("utf-8"))

    def run_case(case, model_file, text, input_name, mode, select):
        model = ref.read_model(text, conditioning=(mode == "multi"))
        if model.kind == "SlimmableContainer":
            default_index = model.active
            widths = model.widths()
        if select is not None:
            model.select(select)
        if not has_state_beyond_reach(model):
            check_reach(case, model)
        y = model.run(signals[input_name])
        p = np.max(np.abs(y), axis=1)
        assert PEAK_LOW <= p.min() and p.max() <= PEAK_HIGH, (case, p)
        # The runtime's tolerance (1e-5 of the peak) must sit well above the
        # drift of any f32 evaluation, or a correct runtime could fail.
        drift = np.max(np.abs(model.run(signals[input_name], np.float32) - y), axis=1) / p
        assert drift.max() <= F32_DRIFT_LIMIT, (case, drift)
        write_bytes(os.path.join(out, case + ".expected.f32"), y.astype("<f4").tobytes())
        entry = {
            "name": case,
            "covers": COVERS.get(case, "stand-in factory model at its default width"),
            "model": model_file,
            "input": input_name,
            "expected": case + ".expected.f32",
            "run": mode,
            "frames": int(len(signals[input_name])),
            "weight_count": model.weight_count(),  # of the file's own top-level list
            "receptive_field": model.receptive_field(),
            "output_channels": model.num_output_channels(),
        }
        if select is not None:
            entry["select"] = select
        if model.kind == "SlimmableContainer":
            entry["slimmable"] = {
                "default_index": default_index,
                "widths": [{"receptive_field": rf, "max_value": float(mv)} for rf, mv in widths],
                "submodel_weight_counts": [m.weight_count() for m in model.submodels],
            }
        manifest["cases"].append(entry)
        return entry

    for case, name, input_name, mode, select in CASES:
        run_case(case, name + ".nam", model_text(models[name]), input_name, mode, select)

    for name, seed, gain, act, gating in STANDINS:
        source = write_indented(standin_env(name, seed, gain, act, gating)) + "\n"
        sanitized = ref.sanitized_text(source)
        check_sanitized(source, sanitized)
        src_bytes, san_bytes = source.encode("utf-8"), sanitized.encode("utf-8")
        write_bytes(os.path.join(out, name + ".source.nam"), src_bytes)
        write_bytes(os.path.join(out, name + ".nam"), san_bytes)
        entry = run_case(name, name + ".nam", sanitized, "input_8192.f32", "buffer", None)
        assert entry["slimmable"]["default_index"] == 1
        assert [w["max_value"] for w in entry["slimmable"]["widths"]] == [0.5, 1.0]
        assert entry["slimmable"]["widths"][1]["receptive_field"] == 6347
        manifest["standins"].append(
            {
                "name": name,
                "case": name,
                "sample_rate": 48000,
                "source": {"file": name + ".source.nam", "byte_length": len(src_bytes), "sha256": sha256_hex(src_bytes)},
                "sanitized": {"file": name + ".nam", "byte_length": len(san_bytes), "sha256": sha256_hex(san_bytes)},
                "widths": entry["slimmable"]["widths"],
                "default_index": entry["slimmable"]["default_index"],
            }
        )

    write_bytes(os.path.join(out, "manifest.json"), (json.dumps(manifest, indent=1) + "\n").encode("utf-8"))
    write_bytes(os.path.join(out, "README.md"), TESTDATA_README.encode("utf-8"))


TESTDATA_README = """# Test models of the neural amp-model runtime

Everything here is written by `nam/reference/make_fixtures.py`
(`/usr/bin/python3 nam/reference/make_fixtures.py`); do not edit it by hand.
`manifest.json` lists every case: its model, input and expected output, how to
run it, and its weight count, receptive field and output channels. Inputs and
expected outputs are little-endian f32; several output channels follow one
another. The stand-in factory models `standin_amp_*` come in a source form
(`*.source.nam`) and their canonical form (`*.nam`).

Every model here is the project's own, made from seeded random weights; none is
a capture of an amplifier or comes from anywhere else.
"""


# ---------------------------------------------------------------------------
# Comparing a fresh generation with the committed folder


def compare(fresh, committed):
    """Every file byte-identical, except expected outputs, which may differ by
    1e-9 of their peak (float64 tanh and exp may differ in the last bit)."""
    problems = []
    names_fresh, names_committed = sorted(os.listdir(fresh)), sorted(os.listdir(committed))
    if names_fresh != names_committed:
        problems.append("file lists differ: %s" % sorted(set(names_fresh) ^ set(names_committed)))
    for name in sorted(set(names_fresh) & set(names_committed)):
        a, b = os.path.join(fresh, name), os.path.join(committed, name)
        if name.endswith(".expected.f32"):
            x, y = np.fromfile(a, dtype="<f4").astype(float), np.fromfile(b, dtype="<f4").astype(float)
            if x.shape != y.shape:
                problems.append(name + ": length differs")
            elif np.max(np.abs(x - y), initial=0.0) > 1e-9 * max(np.max(np.abs(y), initial=0.0), 1e-30):
                problems.append(name + ": differs by more than 1e-9 of its peak")
        elif not filecmp.cmp(a, b, shallow=False):
            problems.append(name + ": bytes differ")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", default=DEFAULT_OUT, help="folder to write (default: nam/testdata)")
    parser.add_argument("--check", metavar="DIR", help="regenerate into a temporary folder and compare with DIR")
    args = parser.parse_args()
    if args.check:
        with tempfile.TemporaryDirectory() as tmp:
            generate_all(tmp)
            problems = compare(tmp, args.check)
        for p in problems:
            print("make_fixtures --check: " + p, file=sys.stderr)
        return 1 if problems else 0
    generate_all(args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
