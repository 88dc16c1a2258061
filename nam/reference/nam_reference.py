"""Plain float64 reference of the neural amp-model runtime.

Reads `.nam` model files (JSON object form) and computes whole signals at once,
without streaming: every convolution is evaluated directly from its definition,

    y[o, t] = b[o] + sum_k sum_c w[o, c, k] * x[grp * in/g + c, t - (K - 1 - k) * d]

with zeros before t = 0. Weights are the f32 values the model reader gives
(decimal text -> nearest f64 -> nearest f32; an integer text -> nearest f32),
widened to f64; every other step is f64. The result therefore differs from the
f32 runtime only by the runtime's own rounding.

The module also counts weights and receptive fields from the configuration by
its own arithmetic, and writes the canonical ("sanitized") text form of a model.
"""

import json
import math
from decimal import Decimal

import numpy as np

F64 = np.float64


# ---------------------------------------------------------------------------
# JSON with number texts kept


class Num:
    """A JSON number together with the exact text it was written as."""

    __slots__ = ("text",)

    def __init__(self, text):
        self.text = str(text)

    def is_integer_text(self):
        return not any(ch in self.text for ch in ".eE")

    def value(self):
        return int(self.text) if self.is_integer_text() else float(self.text)

    def __repr__(self):
        return "Num(%s)" % self.text


def _refuse_constant(name):
    raise ValueError("not a JSON number: " + name)


def load_tree(text):
    """JSON text -> tree of dict/list/str/bool/None with numbers as `Num`."""
    return json.loads(text, parse_float=Num, parse_int=Num, parse_constant=_refuse_constant)


def plain(tree):
    """Tree with numbers as Python int (integer texts) or float."""
    if isinstance(tree, Num):
        return tree.value()
    if isinstance(tree, dict):
        return {k: plain(v) for k, v in tree.items()}
    if isinstance(tree, list):
        return [plain(v) for v in tree]
    return tree


def weight_f32(num):
    """The f32 a weight text reads as: an integer to the nearest f32, any other
    number first to the nearest f64 and then to the nearest f32. A zero keeps
    its written sign ("-0" is -0.0), as every decimal-to-binary conversion does."""
    if num.is_integer_text():
        value = np.float32(int(num.text))
        return np.float32(-0.0) if value == 0 and num.text.startswith("-") else value
    with np.errstate(over="ignore"):
        return np.float32(float(num.text))


def to_f32(value):
    with np.errstate(over="ignore"):
        return np.float32(value)


# ---------------------------------------------------------------------------
# Activations (applied in f64; a LeakyReLU slope is the f32 the file gives)


class Activation:
    def __init__(self, kind, slope=None):
        self.kind = kind
        self.slope = slope

    def __call__(self, x):
        if self.kind == "Tanh":
            return np.tanh(x)
        if self.kind == "ReLU":
            return np.where(x > 0, x, 0.0)
        if self.kind == "Sigmoid":
            return 1.0 / (1.0 + np.exp(-x))
        if self.kind == "LeakyReLU":
            return np.where(x > 0, x, F64(self.slope) * x)
        raise AssertionError(self.kind)


def activation_from_json(value):
    """Map an activation as written to a function, or raise ValueError."""
    if isinstance(value, str):
        name, slope = value, None
    elif isinstance(value, dict) and isinstance(value.get("type"), str):
        name = value["type"]
        s = value.get("negative_slope")
        if s is None:
            slope = None
        elif isinstance(s, (int, float)) and not isinstance(s, bool):
            slope = to_f32(s)
        else:
            raise ValueError("activation: unrecognised form")
    else:
        raise ValueError("activation: unrecognised form")
    if name in ("Tanh", "ReLU", "Sigmoid"):
        return Activation(name)
    if name == "LeakyReLU":
        return Activation(name, to_f32(0.01) if slope is None else slope)
    raise ValueError("unsupported activation function: " + name)


# ---------------------------------------------------------------------------
# Configuration of one layer array, every per-layer setting resolved

FILM_KEYS = (
    "conv_pre_film",
    "conv_post_film",
    "input_mixin_pre_film",
    "input_mixin_post_film",
    "activation_pre_film",
    "activation_post_film",
    "layer1x1_post_film",
    "head1x1_post_film",
)


def _is_uint(v):
    return isinstance(v, int) and not isinstance(v, bool) and v >= 0


def _member(obj, key):
    return obj.get(key) if isinstance(obj, dict) else None


class Film:
    def __init__(self, value):
        if value is None or value is False:
            self.active, self.shift, self.groups = False, False, 1
            return
        a = _member(value, "active")
        s = _member(value, "shift")
        g = _member(value, "groups")
        self.active = a if isinstance(a, bool) else True
        self.shift = s if isinstance(s, bool) else True
        self.groups = g if _is_uint(g) else 1


class ArrayConfig:
    """One layer array: the symbols I, Q, C, B, Z, S, Kh, H1, Hh and the layers."""

    def __init__(self, raw):
        self.I = raw["input_size"]
        self.Q = raw["condition_size"]
        self.C = raw["channels"]
        b = raw.get("bottleneck")
        self.B = self.C if b is None else b
        self.dilations = list(raw["dilations"])
        n = len(self.dilations)
        if n == 0:
            raise ValueError("layer-array has no dilations")
        ks, kl = raw.get("kernel_size"), raw.get("kernel_sizes")
        if ks is not None and kl is not None:
            raise ValueError("both kernel_size and kernel_sizes")
        if ks is None and kl is None:
            raise ValueError("neither kernel_size nor kernel_sizes")
        self.kernels = [ks] * n if ks is not None else list(kl)
        if len(self.kernels) != n:
            raise ValueError("kernel_sizes length")

        act = raw["activation"]
        acts = act if isinstance(act, list) else [act] * n
        if len(acts) != n:
            raise ValueError("activation list length")
        self.activations = [activation_from_json(a) for a in acts]

        gm = raw.get("gating_mode")
        if gm is None:
            modes = ["gated" if raw.get("gated") is True else "none"] * n
        else:
            modes = gm if isinstance(gm, list) else [gm] * n
            if len(modes) != n:
                raise ValueError("gating_mode list length")
            for m in modes:
                if m not in ("none", "gated", "blended"):
                    raise ValueError("unknown gating_mode")
        if any(m != modes[0] for m in modes):
            raise ValueError("mixed gating modes")
        self.mode = modes[0]

        sa = raw.get("secondary_activation")
        if sa is None:
            secs = ["Sigmoid"] * n
        elif isinstance(sa, list):
            if len(sa) != n:
                raise ValueError("secondary_activation list length")
            secs = ["Sigmoid" if s is None else s for s in sa]
        else:
            secs = [sa] * n
        self.secondaries = [activation_from_json(s) for s in secs]

        self.g_in = 1 if raw.get("groups_input") is None else raw["groups_input"]
        self.g_mix = 1 if raw.get("groups_input_mixin") is None else raw["groups_input_mixin"]

        head = raw.get("head")
        if head is not None:
            self.S = _member(head, "out_channels")
            self.Kh = _member(head, "kernel_size")
            if not _is_uint(self.S) or not _is_uint(self.Kh):
                raise ValueError("layer head members")
            bias = _member(head, "bias")
            self.head_bias = bias if isinstance(bias, bool) else True
        else:
            self.S = raw["head_size"]
            self.Kh = 1
            self.head_bias = raw.get("head_bias") is True

        l1 = raw.get("layer1x1")
        if l1 is None:
            self.l1_active, self.g_1 = True, 1
        else:
            a, g = _member(l1, "active"), _member(l1, "groups")
            self.l1_active = a if isinstance(a, bool) else True
            self.g_1 = g if _is_uint(g) else 1

        h1 = raw.get("head1x1")
        if h1 is None:
            self.h1_active, h1_out, self.g_h = False, None, 1
        else:
            a, o, g = _member(h1, "active"), _member(h1, "out_channels"), _member(h1, "groups")
            self.h1_active = a if isinstance(a, bool) else False
            h1_out = o if _is_uint(o) else None
            self.g_h = g if _is_uint(g) else 1
        self.H1 = self.C if h1_out is None else h1_out
        self.Hh = self.H1 if self.h1_active else self.B
        self.films = [Film(raw.get(k)) for k in FILM_KEYS]

        for v in [self.C, self.S, self.B, self.g_in, self.g_mix, self.g_1, self.g_h] + self.kernels + self.dilations:
            if v < 1:
                raise ValueError("size must be >= 1")
        if min(f.groups for f in self.films) < 1:
            raise ValueError("film.groups must be >= 1")

        self.Z = 2 * self.B if self.mode in ("gated", "blended") else self.B

    def film_width(self, slot):
        """The width a FiLM slot's weights are counted with."""
        return (self.C, self.Z, self.Q, self.Z, self.Z, self.B, self.C, self.H1)[slot]


class PostStackConfig:
    def __init__(self, raw):
        self.channels = raw["channels"]
        self.out_channels = raw["out_channels"]
        self.kernel_sizes = list(raw["kernel_sizes"])
        if not self.kernel_sizes:
            raise ValueError("post-stack head with no convs")
        self.activation = activation_from_json(raw.get("activation"))

    def stage_widths(self, in0):
        widths, w = [], in0
        for j in range(len(self.kernel_sizes)):
            out = self.out_channels if j == len(self.kernel_sizes) - 1 else self.channels
            widths.append((w, out))
            w = out
        return widths


# ---------------------------------------------------------------------------
# Weight layout: the blocks of the flat list in file order


class Block:
    """`count` weights of one matrix or bias; `fan_in` is the number of inputs
    that one output of the block sums (used to scale generated weights)."""

    def __init__(self, name, count, fan_in):
        self.name, self.count, self.fan_in = name, count, fan_in


def _conv_blocks(name, out, inp, K, groups, bias):
    if out % groups or inp % groups:
        raise ValueError("grouped conv: out (%d) and in (%d) must both be divisible by groups (%d)" % (out, inp, groups))
    fan = (inp // groups) * K
    blocks = [Block(name + ".weight", out * (inp // groups) * K, fan)]
    if bias:
        blocks.append(Block(name + ".bias", out, fan))
    return blocks


def array_blocks(a, index):
    p = "array%d." % index
    blocks = _conv_blocks(p + "rechannel", a.C, a.I, 1, 1, False)
    for i, (k, d) in enumerate(zip(a.kernels, a.dilations)):
        q = p + "layer%d." % i
        blocks += _conv_blocks(q + "conv", a.Z, a.C, k, a.g_in, True)
        blocks += _conv_blocks(q + "mixin", a.Z, a.Q, 1, a.g_mix, False)
        if a.l1_active:
            blocks += _conv_blocks(q + "layer1x1", a.C, a.B, 1, a.g_1, True)
        if a.h1_active:
            blocks += _conv_blocks(q + "head1x1", a.H1, a.B, 1, a.g_h, True)
        for slot, f in enumerate(a.films):
            if f.active:
                m = 2 if f.shift else 1
                blocks += _conv_blocks(q + FILM_KEYS[slot], a.film_width(slot) * m, a.Q, 1, f.groups, True)
    blocks += _conv_blocks(p + "head_rechannel", a.S, a.Hh, a.Kh, 1, a.head_bias)
    return blocks


def wavenet_blocks(arrays, post):
    blocks = []
    for i, a in enumerate(arrays):
        blocks += array_blocks(a, i)
    if post is not None:
        for j, (inp, out) in enumerate(post.stage_widths(arrays[-1].S)):
            blocks += _conv_blocks("post%d" % j, out, inp, post.kernel_sizes[j], 1, True)
    blocks.append(Block("output_scale", 1, 1))
    return blocks


def lstm_blocks(input_size, H, layers):
    blocks = []
    for l in range(layers):
        inp = input_size if l == 0 else H
        blocks += [
            Block("lstm%d.weight" % l, 4 * H * (inp + H), inp + H),
            Block("lstm%d.bias" % l, 4 * H, inp + H),
            Block("lstm%d.initial_hidden" % l, H, 1),
            Block("lstm%d.initial_cell" % l, H, 1),
        ]
    blocks += [Block("head.weight", H, max(H, 1)), Block("head.bias", 1, max(H, 1))]
    return blocks


def lstm_weight_count(input_size, H, layers):
    """The count by its closed form (kept apart from the block walk above)."""
    if layers == 0:
        return H + 1
    return 4 * H * (input_size + H) + 6 * H + (layers - 1) * (8 * H * H + 6 * H) + H + 1


# ---------------------------------------------------------------------------
# Models


class Model:
    """A read model: kind "WaveNet", "LSTM" or "SlimmableContainer"."""

    def __init__(self, envelope, conditioning=False):
        self.kind = envelope["architecture"]
        self.sample_rate = envelope.get("sample_rate")
        cfg = plain(envelope["config"])
        self.weights = np.array([weight_f32(w) for w in envelope["weights"]], dtype=np.float32)
        if self.kind == "WaveNet":
            self._read_wavenet(envelope["config"], cfg, conditioning)
        elif self.kind == "LSTM":
            self.input_size, self.H, self.layers = cfg["input_size"], cfg["hidden_size"], cfg["num_layers"]
            self.blocks = lstm_blocks(self.input_size, self.H, self.layers)
            assert lstm_weight_count(self.input_size, self.H, self.layers) == sum(b.count for b in self.blocks)
        elif self.kind == "SlimmableContainer":
            subs = envelope["config"]["submodels"]
            if not subs:
                raise ValueError("empty SlimmableContainer")
            self.max_values = [to_f32(plain(s["max_value"])) for s in subs]
            self.submodels = [Model(s["model"], conditioning) for s in subs]
            self.active = len(subs) - 1
            self.blocks = []
            return
        else:
            raise ValueError("unsupported model architecture: " + self.kind)
        expected = sum(b.count for b in self.blocks)
        if expected != len(self.weights):
            raise ValueError("weight count mismatch: config implies %d weights, file has %d" % (expected, len(self.weights)))
        self.parts = self._split()

    def _read_wavenet(self, cfg_tree, cfg, conditioning):
        if cfg.get("in_channels") not in (None, 1):
            raise ValueError("in_channels != 1")
        if not cfg["layers"]:
            raise ValueError("WaveNet with no layer-arrays")
        self.arrays = [ArrayConfig(raw) for raw in cfg["layers"]]
        self.post = PostStackConfig(cfg["head"]) if cfg.get("head") is not None else None
        if not conditioning and self.post is None and self.arrays[-1].S != 1:
            raise ValueError("top-level WaveNet must be mono-output")
        cond = cfg_tree.get("condition_dsp")
        self.condition = Model(cond, conditioning=True) if cond is not None else None
        if self.condition is not None:
            for i, a in enumerate(self.arrays):
                if a.Q != self.condition.num_output_channels():
                    raise ValueError("condition_size of layer-array %d" % i)
        for i in range(len(self.arrays) - 1):
            if self.arrays[i].S != self.arrays[i + 1].Hh:
                raise ValueError("layer-array head-carry width mismatch at array %d" % i)
        if self.post is not None and self.post.out_channels != 1:
            raise ValueError("post-stack head out_channels != 1")
        self.blocks = wavenet_blocks(self.arrays, self.post)

    def _split(self):
        parts, pos = {}, 0
        for b in self.blocks:
            parts[b.name] = self.weights[pos : pos + b.count].astype(F64)
            pos += b.count
        assert pos == len(self.weights)
        return parts

    # -- facts --------------------------------------------------------------

    def leaf(self):
        m = self
        while m.kind == "SlimmableContainer":
            m = m.submodels[m.active]
        return m

    def weight_count(self):
        return len(self.weights)

    def num_output_channels(self):
        m = self.leaf()
        if m.kind == "LSTM":
            return 1
        return m.post.out_channels if m.post is not None else m.arrays[-1].S

    def receptive_field(self):
        m = self.leaf()
        if m.kind == "LSTM":
            return 0
        rf = m.condition.receptive_field() if m.condition is not None else 1
        for a in m.arrays:
            rf += sum((k - 1) * d for k, d in zip(a.kernels, a.dilations)) + (a.Kh - 1)
        if m.post is not None:
            rf += sum(k - 1 for k in m.post.kernel_sizes)
        return rf

    def select(self, index):
        self.active = min(index, len(self.submodels) - 1)

    def widths(self):
        """Per submodel: (receptive field with it selected, max value)."""
        default = self.active
        out = []
        for i, mv in enumerate(self.max_values):
            self.select(i)
            out.append((self.receptive_field(), mv))
        self.select(default)
        return out

    # -- processing -----------------------------------------------------------

    def run(self, x, dtype=F64):
        """Whole signal -> (output channels, frames), from the reset state.

        Computed in f64; `dtype` float32 instead rounds every step to f32 (not in
        the runtime's order), which estimates how far an f32 runtime may drift."""
        m = self.leaf()
        m.dtype = dtype
        x = np.asarray(x, dtype=np.float32).astype(dtype)
        if m.kind == "LSTM":
            return m._run_lstm(x)[None, :]
        return m._run_wavenet(x)

    def _conv(self, name, x, out, inp, K, d, groups, bias):
        w = self.parts[name + ".weight"].astype(self.dtype)
        b = self.parts.get(name + ".bias").astype(self.dtype) if bias else None
        return conv1d(x, w, out, inp, K, d, groups, b)

    def _film(self, a, prefix, slot, signal, cond):
        f = a.films[slot]
        W = a.film_width(slot)
        m = 2 if f.shift else 1
        p = self._conv(prefix + FILM_KEYS[slot], cond, W * m, a.Q, 1, 1, f.groups, True)
        y = signal * p[:W]
        if f.shift:
            y = y + p[W:]
        return y

    def _run_layer(self, a, array_prefix, i, x, cond, head_acc):
        """One layer on the residual stream x; adds its head output to head_acc."""
        prefix = "%slayer%d." % (array_prefix, i)
        films = a.films
        xin = self._film(a, prefix, 0, x, cond) if films[0].active else x
        c = self._conv(prefix + "conv", xin, a.Z, a.C, a.kernels[i], a.dilations[i], a.g_in, True)
        if films[1].active:
            c = self._film(a, prefix, 1, c, cond)
        q = self._film(a, prefix, 2, cond, cond) if films[2].active else cond
        mix = self._conv(prefix + "mixin", q, a.Z, a.Q, 1, 1, a.g_mix, False)
        if films[3].active:
            mix = self._film(a, prefix, 3, mix, cond)
        z = c + mix
        if films[4].active:
            z = self._film(a, prefix, 4, z, cond)
        act, sec = a.activations[i], a.secondaries[i]
        if a.mode == "none":
            g = act(z)
        elif a.mode == "gated":
            g = act(z[: a.B]) * sec(z[a.B :])
        else:
            gate = sec(z[a.B :])
            g = z[: a.B] * (1.0 - gate) + gate * act(z[: a.B])
        if films[5].active:
            g = self._film(a, prefix, 5, g, cond)
        if a.h1_active:
            h = self._conv(prefix + "head1x1", g, a.H1, a.B, 1, 1, a.g_h, True)
            if films[7].active:
                h = self._film(a, prefix, 7, h, cond)
        else:
            h = g  # slot 7 is never applied without a head 1x1
        head_acc += h
        if not a.l1_active:
            return x
        l = self._conv(prefix + "layer1x1", g, a.C, a.B, 1, 1, a.g_1, True)
        if a.mode == "blended" and films[6].active:
            l = self._film(a, prefix, 6, l, cond)
        return l + x

    def _run_wavenet(self, x):
        T = len(x)
        if self.condition is not None:
            cond = self.condition.run(x, self.dtype)
        else:
            cond = x[None, :]
        head = np.zeros((self.arrays[0].Hh, T), dtype=self.dtype)
        signal = x[None, :]
        for ai, a in enumerate(self.arrays):
            p = "array%d." % ai
            res = self._conv(p + "rechannel", signal, a.C, a.I, 1, 1, 1, False)
            acc = head.copy()
            for i in range(len(a.dilations)):
                res = self._run_layer(a, p, i, res, cond, acc)
            head = self._conv(p + "head_rechannel", acc, a.S, a.Hh, a.Kh, 1, 1, a.head_bias)
            signal = res
        out = self.parts["output_scale"].astype(self.dtype)[0] * head
        if self.post is not None:
            for j, (inp, o) in enumerate(self.post.stage_widths(self.arrays[-1].S)):
                out = self.post.activation(out)
                out = self._conv("post%d" % j, out, o, inp, self.post.kernel_sizes[j], 1, 1, True)
        return out

    def _run_lstm(self, x):
        H, dt = self.H, self.dtype
        cells = []
        for l in range(self.layers):
            inp = self.input_size if l == 0 else H
            cells.append(
                [
                    self.parts["lstm%d.weight" % l].reshape(4 * H, inp + H).astype(dt),
                    self.parts["lstm%d.bias" % l].astype(dt),
                    self.parts["lstm%d.initial_hidden" % l].astype(dt),
                    self.parts["lstm%d.initial_cell" % l].astype(dt),
                ]
            )
        hw, hb = self.parts["head.weight"].astype(dt), self.parts["head.bias"].astype(dt)[0]
        y = np.empty(len(x), dtype=dt)
        for t, xt in enumerate(x):
            v = np.array([xt], dtype=dt)
            for cell in cells:
                W, b, h, c = cell
                gates = b + W @ np.concatenate([v, h])
                i = sigmoid(gates[:H])
                f = sigmoid(gates[H : 2 * H])
                g = np.tanh(gates[2 * H : 3 * H])
                o = sigmoid(gates[3 * H :])
                c = g * i + f * c
                h = o * np.tanh(c)
                cell[2], cell[3] = h, c
                v = h
            y[t] = hb + hw @ v if self.layers else hb
        return y


def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


def conv1d(x, w, out, inp, K, d, groups, bias):
    """Causal grouped dilated convolution of a whole (inp, T) signal."""
    assert x.shape[0] == inp, (x.shape, inp)
    T = x.shape[1]
    ipg, opg = inp // groups, out // groups
    W = np.asarray(w).reshape(out, ipg, K)
    y = np.zeros((out, T), dtype=x.dtype)
    if bias is not None:
        y += np.asarray(bias)[:, None]
    for k in range(K):
        s = (K - 1 - k) * d
        if s >= T:
            continue
        xs = np.zeros_like(x)
        xs[:, s:] = x[:, : T - s]
        for g in range(groups):
            y[g * opg : (g + 1) * opg] += W[g * opg : (g + 1) * opg, :, k] @ xs[g * ipg : (g + 1) * ipg]
    return y


def read_model(text, conditioning=False):
    return Model(load_tree(text), conditioning)


# ---------------------------------------------------------------------------
# Canonical text form: compact, keys in byte order, no metadata, weights as the
# shortest digits of the widened f32, every other number as its source text.


def canonical_weight(w):
    v = float(np.float32(w))
    if not math.isfinite(v):
        raise ValueError("weight is not finite")
    if v == 0.0:
        return "-0.0" if math.copysign(1.0, v) < 0 else "0.0"
    sign = "-" if v < 0 else ""
    t = Decimal(repr(abs(v))).as_tuple()  # repr gives the shortest round-trip digits
    digits = "".join(map(str, t.digits)).rstrip("0") or "0"
    # value = 0.digits... scaled: first digit has exponent E
    E = len(t.digits) - 1 + t.exponent
    if -5 <= E <= 15:
        if E >= 0:
            whole = digits[: E + 1].ljust(E + 1, "0")
            frac = digits[E + 1 :] or "0"
            return sign + whole + "." + frac
        return sign + "0." + "0" * (-E - 1) + digits
    mant = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
    return sign + mant + "e" + ("+" if E >= 0 else "-") + str(abs(E))


def _json_string(s):
    out = ['"']
    for ch in s:
        o = ord(ch)
        if ch == '"' or ch == "\\":
            out.append("\\" + ch)
        elif o < 32:
            out.append({8: "\\b", 9: "\\t", 10: "\\n", 12: "\\f", 13: "\\r"}.get(o, "\\u%04x" % o))
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def write_compact(tree, sort_keys):
    if isinstance(tree, Num):
        return tree.text
    if tree is True:
        return "true"
    if tree is False:
        return "false"
    if tree is None:
        return "null"
    if isinstance(tree, str):
        return _json_string(tree)
    if isinstance(tree, int):
        return str(tree)
    if isinstance(tree, list):
        return "[" + ",".join(write_compact(v, sort_keys) for v in tree) + "]"
    if isinstance(tree, dict):
        keys = sorted(tree, key=lambda k: k.encode("utf-8")) if sort_keys else list(tree)
        return "{" + ",".join(_json_string(k) + ":" + write_compact(tree[k], sort_keys) for k in keys) + "}"
    raise TypeError(type(tree))


def _remove_metadata(tree):
    if isinstance(tree, list):
        return [_remove_metadata(v) for v in tree]
    if isinstance(tree, dict):
        return {k: _remove_metadata(v) for k, v in tree.items() if k != "metadata"}
    return tree


def _canonical_weights(envelope, model):
    envelope["weights"] = [Num(canonical_weight(w)) for w in model.weights]
    if model.kind == "WaveNet" and model.condition is not None:
        _canonical_weights(envelope["config"]["condition_dsp"], model.condition)
    if model.kind == "SlimmableContainer":
        for sub, m in zip(envelope["config"]["submodels"], model.submodels):
            _canonical_weights(sub["model"], m)


def sanitized_text(source_text):
    """The canonical form of a model file's text."""
    model = read_model(source_text)
    tree = _remove_metadata(load_tree(source_text))
    _canonical_weights(tree, model)
    return write_compact(tree, sort_keys=True)


def weight_projection(model):
    """Weights as bit patterns, with the nested models' in a tree."""
    children = []
    if model.kind == "WaveNet" and model.condition is not None:
        children = [weight_projection(model.condition)]
    if model.kind == "SlimmableContainer":
        children = [weight_projection(m) for m in model.submodels]
    return (model.weights.view(np.uint32).tolist(), children)
