#!/usr/bin/python3
"""Checks of the reference against answers known by hand."""

import json
import math
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nam_reference as ref  # noqa: E402


def wavenet_text(layers, weights, head=None, condition=None):
    config = {"layers": layers, "head_scale": 0.5}
    if head is not None:
        config["head"] = head
    if condition is not None:
        config["condition_dsp"] = condition
    return json.dumps({"version": "0.5.4", "architecture": "WaveNet", "config": config, "weights": weights})


def one_layer(**extra):
    layer = {"input_size": 1, "condition_size": 1, "channels": 1, "dilations": [1], "kernel_size": 1,
             "activation": "Tanh", "head_size": 1}
    layer.update(extra)
    return layer


class WeightText(unittest.TestCase):
    def test_reader_values(self):
        cases = [("1", 1.0, False), ("-0", 0.0, True), ("0", 0.0, False), ("-0.0", 0.0, True), ("2.5E-3", np.float32(0.0025), False),
                 ("0.50", 0.5, False), ("0.1", np.float32(0.1), False)]
        for text, value, negative in cases:
            w = ref.weight_f32(ref.Num(text))
            self.assertEqual(w.dtype, np.float32)
            self.assertEqual(w, value, text)
            self.assertEqual(math.copysign(1.0, w) < 0, negative, text)
        self.assertTrue(np.isinf(ref.weight_f32(ref.Num("1e39"))))

    def test_canonical_layout(self):
        cases = [
            (1.0, "1.0"), (0.5, "0.5"), (123.25, "123.25"), (-2.5, "-2.5"), (0.0, "0.0"), (-0.0, "-0.0"),
            (1e-7, "1.0000000116860974e-7"), (0.1, "0.10000000149011612"),
            (1e15, "999999986991104.0"), (2.0**60, "1.152921504606847e+18"),
            (2.0**-16, "0.0000152587890625"), (2.0**-17, "7.62939453125e-6"), (2.0**-18, "3.814697265625e-6"), (1e16, "1.0000000272564224e+16"),
        ]
        for value, text in cases:
            self.assertEqual(ref.canonical_weight(np.float32(value)), text, value)
        with self.assertRaises(ValueError):
            ref.canonical_weight(np.float32("inf"))


class Sanitized(unittest.TestCase):
    SOURCE = (
        '{"version": "0.5.4", "metadata": {"name": "x"}, "architecture": "WaveNet",\n'
        ' "config": {"layers": [{"metadata": 1, "input_size": 1, "condition_size": 1, "channels": 1,\n'
        '   "dilations": [1], "kernel_size": 1, "activation": {"type": "LeakyReLU", "negative_slope": 2E-1},\n'
        '   "head_size": 1, "layer1x1": {"active": false}}], "head_scale": 0.50},\n'
        ' "weights": [1, 1e-7, 0.5, -0, -0.0, 2.5E-3]}'
    )

    def test_order_numbers_and_metadata(self):
        out = ref.sanitized_text(self.SOURCE)
        self.assertEqual(
            out,
            '{"architecture":"WaveNet","config":{"head_scale":0.50,"layers":[{"activation":{"negative_slope":2E-1,'
            '"type":"LeakyReLU"},"channels":1,"condition_size":1,"dilations":[1],"head_size":1,"input_size":1,'
            '"kernel_size":1,"layer1x1":{"active":false}}]},"version":"0.5.4","weights":[1.0,1.0000000116860974e-7,'
            '0.5,-0.0,-0.0,0.0024999999441206455]}',
        )
        self.assertEqual(ref.sanitized_text(out), out)
        a, b = ref.read_model(self.SOURCE), ref.read_model(out)
        self.assertEqual(ref.weight_projection(a), ref.weight_projection(b))

    def test_strings(self):
        self.assertEqual(ref._json_string('a"\\/\x7f\u00e9\x01\n'), '"a\\"\\\\/\x7f\u00e9\\u0001\\n"')


class Convolution(unittest.TestCase):
    def test_taps_and_dilation(self):
        x = np.zeros((1, 10))
        x[0, 0] = 1.0
        y = ref.conv1d(x, [2.0, 3.0, 5.0], 1, 1, 3, 2, 1, [0.5])
        # tap k sees the input (K - 1 - k) * d frames back: 5 now, 3 two frames back, 2 four back
        self.assertEqual(y[0].tolist(), [5.5, 0.5, 3.5, 0.5, 2.5, 0.5, 0.5, 0.5, 0.5, 0.5])

    def test_groups(self):
        x = np.array([[1.0], [10.0], [100.0], [1000.0]])
        # out 2, in 4, groups 2: output 0 reads inputs 0, 1; output 1 reads inputs 2, 3
        y = ref.conv1d(x, [1.0, 2.0, 3.0, 4.0], 2, 4, 1, 1, 2, None)
        self.assertEqual(y[:, 0].tolist(), [21.0, 4300.0])
        depthwise = ref.conv1d(x, [1.0, 2.0, 3.0, 4.0], 4, 4, 1, 1, 4, None)
        self.assertEqual(depthwise[:, 0].tolist(), [1.0, 20.0, 300.0, 4000.0])


class Models(unittest.TestCase):
    def test_plain_layer_by_hand(self):
        # rechannel 0.5; conv 0.8 + bias 0.1; mixin 0.3; head rechannel 2; scale 1.5
        text = wavenet_text([one_layer(layer1x1={"active": False})], [0.5, 0.8, 0.1, 0.3, 2.0, 1.5])
        x = np.array([0.25, -0.5, 1.0], dtype=np.float32)
        y = ref.read_model(text).run(x)[0]
        f = np.float32
        expect = [1.5 * 2.0 * math.tanh(float(f(0.8)) * 0.5 * v + float(f(0.1)) + float(f(0.3)) * v) for v in x]
        np.testing.assert_allclose(y, expect, rtol=1e-15)

    def test_gating_modes_by_hand(self):
        # B = 1, Z = 2: conv rows (a, gate) from the rechanneled input; no mixin contribution
        layer = one_layer(layer1x1={"active": False}, activation={"type": "LeakyReLU", "negative_slope": 0.25})
        weights = [1.0, 1.0, 2.0, 0.0, 0.0, 0.0, 0.0, 1.0, 1.0]
        x = np.array([-1.0, 0.5], dtype=np.float32)
        sig = lambda v: 1.0 / (1.0 + math.exp(-v))  # noqa: E731
        leaky = lambda v: v if v > 0 else 0.25 * v  # noqa: E731
        gated = ref.read_model(wavenet_text([dict(layer, gated=True)], weights)).run(x)[0]
        np.testing.assert_allclose(gated, [leaky(v) * sig(2 * v) for v in x], rtol=1e-15)
        blended = ref.read_model(wavenet_text([dict(layer, gating_mode="blended")], weights)).run(x)[0]
        np.testing.assert_allclose(blended, [v * (1 - sig(2 * v)) + sig(2 * v) * leaky(v) for v in x], rtol=1e-15)

    def test_post_stack_scale_before_activation(self):
        # head 1 -> post stage (tanh, then 1x1 conv with weight 1, bias 0); scale 3
        text = wavenet_text([one_layer(layer1x1={"active": False}, activation="ReLU")],
                            [1.0, 1.0, 0.0, 0.0, 1.0, 1.0, 0.0, 3.0],
                            head={"channels": 1, "out_channels": 1, "kernel_sizes": [1], "activation": "Tanh"})
        y = ref.read_model(text).run(np.array([0.5], dtype=np.float32))[0]
        self.assertAlmostEqual(y[0], math.tanh(3.0 * 0.5), places=15)

    def test_counts_and_reach(self):
        two = [dict(one_layer(), dilations=[1, 2, 4], kernel_size=3, channels=2, head_size=2),
               dict(one_layer(), input_size=2, dilations=[8], kernel_size=2, channels=2,
                    head={"out_channels": 1, "kernel_size": 4})]
        cfg = [ref.ArrayConfig(a) for a in two]
        blocks = ref.wavenet_blocks(cfg, None)
        # array 0: 2 + 3 * (2*2*3 + 2 + 2 + 2*2 + 2) + 2*2; array 1: 4 + (2*2*2 + 2 + 2 + 6) + 1*2*4 + 1; scale
        self.assertEqual(sum(b.count for b in blocks), 2 + 3 * 22 + 4 + 4 + 18 + 8 + 1 + 1)
        weights = [0.1] * sum(b.count for b in blocks)
        model = ref.read_model(wavenet_text(two, weights))
        self.assertEqual(model.receptive_field(), 1 + 2 * 7 + 8 + 3)
        lstm = json.dumps({"version": "1", "architecture": "LSTM",
                           "config": {"input_size": 1, "hidden_size": 2, "num_layers": 1},
                           "weights": [0.0] * ref.lstm_weight_count(1, 2, 1)})
        with_lstm = ref.read_model(wavenet_text(two, weights, condition=json.loads(lstm)))
        self.assertEqual(with_lstm.receptive_field(), 0 + 2 * 7 + 8 + 3)

    def test_lstm_without_layers_or_width(self):
        for hidden, layers in ((16, 0), (0, 3)):
            n = ref.lstm_weight_count(1, hidden, layers)
            weights = [0.0] * (n - 1) + [0.75]
            text = json.dumps({"version": "1", "architecture": "LSTM",
                               "config": {"input_size": 1, "hidden_size": hidden, "num_layers": layers},
                               "weights": weights})
            y = ref.read_model(text).run(np.array([0.3, -1.0, 0.0], dtype=np.float32))
            self.assertEqual(y[0].tolist(), [0.75] * 3)

    def test_slimmable_selection(self):
        sub = lambda mv, w: {"max_value": mv, "model": json.loads(  # noqa: E731
            wavenet_text([one_layer(layer1x1={"active": False}, activation="ReLU")], [1.0, 1.0, 0, 0, 1.0, w]))}
        text = json.dumps({"version": "1", "architecture": "SlimmableContainer",
                           "config": {"submodels": [sub(0.5, 2.0), sub(1.0, 3.0)]}, "weights": []})
        model = ref.read_model(text)
        x = np.array([0.5], dtype=np.float32)
        self.assertEqual(model.run(x)[0, 0], 1.5)
        model.select(7)
        self.assertEqual(model.active, 1)
        model.select(0)
        self.assertEqual(model.run(x)[0, 0], 1.0)


if __name__ == "__main__":
    unittest.main()
