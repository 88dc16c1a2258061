// The two loops of Conv1d, written once and compiled once per instruction
// set (conv_kernel_baseline.cpp and conv_kernel_vector.cpp include this file
// inside their own namespace after <cstddef>). Every output value is formed
// in the one fixed order: the bias (or +0.0), then taps k ascending and within
// each the group's inputs c ascending, each product rounded before it is added
// (-ffp-contract=off), so the two paths and every instruction set give the
// same bits. Vectors run across frames (block path) or across output channels
// (frame path), never across the reduction.
//
// No include guard: included once per instruction-set namespace, after the
// including unit defines k_conv_lanes (floats per vector of its set).

// Weights are laid out [k][c][o]: the weight of output o, its group's input
// c and tap k is at (k * in_per_group + c) * out + o, so the steps of a sum
// (taps k ascending, within each inputs c ascending) read weights one row of
// `out` apart, and inputs one channel (segment_stride floats) apart within a
// tap, k * dilation floats on from the group's oldest needed frame.

// Calls step(xc, wc) for every step of a sum in the summation order: xc the
// input frames of the step, wc the weight row from output o on.
template <typename Step>
[[gnu::always_inline]] inline void conv_for_each_step(const ConvShape& s, const float* x, const float* w,
                                                      Step&& step) noexcept {
    const std::size_t channel_stride = s.segment_stride;
    for (std::size_t k = 0; k < s.kernel_size; ++k) {
        const float* xc = x + k * s.dilation;
        const float* const end = xc + s.in_per_group * channel_stride;
        for (; xc != end; xc += channel_stride, w += s.out) step(xc, w);
    }
}

// Floats between rows of the block's output and of an addend's rows.
[[gnu::always_inline]] inline std::size_t conv_output_stride(const ConvShape& s, std::size_t n) noexcept {
    return s.output_stride != 0 ? s.output_stride : n;
}

[[gnu::always_inline]] inline std::size_t conv_rows_stride(const ConvAddend& addend, std::size_t n) noexcept {
    return addend.rows_stride != 0 ? addend.rows_stride : n;
}

[[gnu::always_inline]] inline void conv_block_tile(const ConvShape& s, const float* segments, float* output,
                                                   std::size_t n, std::size_t o, std::size_t t0, std::size_t len,
                                                   const ConvAddend& addend) noexcept {
    constexpr std::size_t k_tile = 32;
    const std::size_t group = o / s.out_per_group;
    float acc[k_tile];
    const float start = s.bias != nullptr ? s.bias[o] : 0.0f;
    for (std::size_t j = 0; j < k_tile; ++j) acc[j] = start;
    const float* x = segments + group * s.in_per_group * s.segment_stride + t0;
    conv_for_each_step(s, x, s.weight + o, [&](const float* xc, const float* wc) {
        const float weight = wc[0];
        if (len == k_tile) {
            for (std::size_t j = 0; j < k_tile; ++j) acc[j] = acc[j] + weight * xc[j];
        } else {
            for (std::size_t j = 0; j < len; ++j) acc[j] = acc[j] + weight * xc[j];
        }
    });
    float* row = output + o * conv_output_stride(s, n) + t0;
    if (addend.rows != nullptr) {
        const float* add = addend.rows + o * conv_rows_stride(addend, n) + t0;
        for (std::size_t j = 0; j < len; ++j) row[j] = acc[j] + add[j];
    } else if (addend.weight != nullptr) {
        const float weight = addend.weight[o];
        const float* signal = addend.signal + t0;
        for (std::size_t j = 0; j < len; ++j) row[j] = acc[j] + (0.0f + weight * signal[j]);
    } else {
        for (std::size_t j = 0; j < len; ++j) row[j] = acc[j];
    }
}

// The block path's main tile: a small matrix-matrix product whose
// accumulators stay in registers, R outputs of one group by V vectors of
// frames. Each input vector loaded serves every output of the tile and each
// weight every frame, and each value still sums in the fixed order above.
using ConvLanes [[gnu::vector_size(k_conv_lanes * sizeof(float))]] = float;

// Six outputs by two vectors take twelve accumulators, two input vectors,
// a weight and a product: sixteen registers, none spilled.
constexpr std::size_t k_wide_tile_outputs = 6;
constexpr std::size_t k_tile_outputs = 4;
constexpr std::size_t k_tile_vectors = 2;

[[gnu::always_inline]] inline ConvLanes load_lanes(const float* p) noexcept {
    ConvLanes v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void store_lanes(float* p, ConvLanes v) noexcept { __builtin_memcpy(p, &v, sizeof v); }

// x in every lane (x - (+0) is x for every x, -0 and NaN included).
[[gnu::always_inline]] inline ConvLanes broadcast_lanes(float x) noexcept { return x - ConvLanes{}; }

template <std::size_t R, std::size_t V, bool Prefetch = false>
[[gnu::always_inline]] inline void conv_register_tile(const ConvShape& s, const float* segments, float* output,
                                                      std::size_t n, std::size_t o, std::size_t t0,
                                                      const ConvAddend& addend) noexcept {
    const std::size_t group = o / s.out_per_group;
    ConvLanes acc[R][V];
    for (std::size_t r = 0; r < R; ++r) {
        const ConvLanes start = broadcast_lanes(s.bias != nullptr ? s.bias[o + r] : 0.0f);
        for (std::size_t v = 0; v < V; ++v) acc[r][v] = start;
    }
    const float* x = segments + group * s.in_per_group * s.segment_stride + t0;
    conv_for_each_step(s, x, s.weight + o, [&](const float* xc, const float* wc) {
        // The last frame of the next column of V vectors: its one or two
        // cache lines are on their way while this column's tiles run.
        if constexpr (Prefetch) __builtin_prefetch(xc + 2 * V * k_conv_lanes - 1);
        ConvLanes in[V];
        for (std::size_t v = 0; v < V; ++v) in[v] = load_lanes(xc + v * k_conv_lanes);
        for (std::size_t r = 0; r < R; ++r) {
            const float weight = wc[r];
            for (std::size_t v = 0; v < V; ++v) acc[r][v] = acc[r][v] + weight * in[v];
        }
    });
    const std::size_t out_stride = conv_output_stride(s, n);
    if (addend.rows != nullptr) {
        const std::size_t rows_stride = conv_rows_stride(addend, n);
        for (std::size_t r = 0; r < R; ++r) {
            for (std::size_t v = 0; v < V; ++v) {
                const std::size_t t = t0 + v * k_conv_lanes;
                store_lanes(output + (o + r) * out_stride + t,
                            acc[r][v] + load_lanes(addend.rows + (o + r) * rows_stride + t));
            }
        }
    } else if (addend.weight != nullptr) {
        ConvLanes signal[V];
        for (std::size_t v = 0; v < V; ++v) signal[v] = load_lanes(addend.signal + t0 + v * k_conv_lanes);
        for (std::size_t r = 0; r < R; ++r) {
            const float weight = addend.weight[o + r];
            for (std::size_t v = 0; v < V; ++v) {
                const ConvLanes term = ConvLanes{} + weight * signal[v];
                store_lanes(output + (o + r) * out_stride + t0 + v * k_conv_lanes, acc[r][v] + term);
            }
        }
    } else {
        for (std::size_t r = 0; r < R; ++r) {
            for (std::size_t v = 0; v < V; ++v) {
                store_lanes(output + (o + r) * out_stride + t0 + v * k_conv_lanes, acc[r][v]);
            }
        }
    }
}

// One output's frames t0 .. n - 1 by the single-output tile.
[[gnu::always_inline]] inline void conv_block_row(const ConvShape& s, const float* segments, float* output,
                                                  std::size_t n, std::size_t o, std::size_t t0,
                                                  const ConvAddend& addend) noexcept {
    constexpr std::size_t k_tile = 32;
    for (; t0 + k_tile <= n; t0 += k_tile) conv_block_tile(s, segments, output, n, o, t0, k_tile, addend);
    if (t0 < n) conv_block_tile(s, segments, output, n, o, t0, n - t0, addend);
}

// The tiles of one column of V vectors of frames, over the outputs first ..
// end - 1 of a group: six outputs at a time while more than eight remain or
// exactly six (sixteen run as 6 + 6 + 4), then four, then one. The first
// tile also fetches the next column's inputs ahead.
template <std::size_t V>
[[gnu::always_inline]] inline void conv_block_column(const ConvShape& s, const float* segments, float* output,
                                                     std::size_t n, std::size_t first, std::size_t end, std::size_t t0,
                                                     const ConvAddend& addend) noexcept {
    std::size_t o = first;
    const auto tile = [&]<std::size_t R>() {
        if (o == first) {
            conv_register_tile<R, V, true>(s, segments, output, n, o, t0, addend);
        } else {
            conv_register_tile<R, V, false>(s, segments, output, n, o, t0, addend);
        }
        o += R;
    };
    while (end - o > 2 * k_tile_outputs || end - o == k_wide_tile_outputs) {
        tile.template operator()<k_wide_tile_outputs>();
    }
    while (end - o >= k_tile_outputs) tile.template operator()<k_tile_outputs>();
    while (o < end) tile.template operator()<1>();
}

// Per group, frames outermost: each column of k_tile_vectors vectors of
// frames runs through every output of the group while its inputs are in the
// nearest cache, then a column of one vector if one is left, then the last
// frames output by output.
inline void conv_block(const ConvShape& s, const float* segments, float* output, std::size_t n,
                       const ConvAddend& addend) noexcept {
    for (std::size_t first = 0; first < s.out; first += s.out_per_group) {
        const std::size_t end = first + s.out_per_group;
        std::size_t t0 = 0;
        for (; t0 + k_tile_vectors * k_conv_lanes <= n; t0 += k_tile_vectors * k_conv_lanes) {
            conv_block_column<k_tile_vectors>(s, segments, output, n, first, end, t0, addend);
        }
        // Fewer than k_tile_vectors (two) whole vectors are left: at most one.
        if (t0 + k_conv_lanes <= n) {
            conv_block_column<1>(s, segments, output, n, first, end, t0, addend);
            t0 += k_conv_lanes;
        }
        if (t0 < n) {
            for (std::size_t o = first; o < end; ++o) conv_block_row(s, segments, output, n, o, t0, addend);
        }
    }
}

inline void conv_frame(const ConvShape& s, const float* history, std::size_t position, float* output) noexcept {
    for (std::size_t o = 0; o < s.out; ++o) output[o] = s.bias != nullptr ? s.bias[o] : 0.0f;
    const std::size_t groups = s.out / s.out_per_group;
    for (std::size_t g = 0; g < groups; ++g) {
        float* out = output + g * s.out_per_group;
        for (std::size_t k = 0; k < s.kernel_size; ++k) {
            const std::size_t back = (s.kernel_size - 1 - k) * s.dilation;
            const std::size_t slot = position - back;
            const float* w = s.weight + k * s.in_per_group * s.out + g * s.out_per_group;
            for (std::size_t c = 0; c < s.in_per_group; ++c) {
                const float x = history[(g * s.in_per_group + c) * s.segment_stride + slot];
                const float* wc = w + c * s.out;
                for (std::size_t o = 0; o < s.out_per_group; ++o) out[o] = out[o] + wc[o] * x;
            }
        }
    }
}
