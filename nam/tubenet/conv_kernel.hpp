// The two loops of Conv1d, written once and compiled once per instruction
// set (conv_kernel_baseline.cpp and conv_kernel_vector.cpp include this file
// inside their own namespace after <cstddef>). Every output value is formed
// in the one fixed order: the bias (or +0.0), then taps k ascending and within
// each the group's inputs c ascending, each product rounded before it is added
// (-ffp-contract=off), so the two paths and every instruction set give the
// same bits. Vectors run across frames (block path) or across output channels
// (frame path), never across the reduction.
//
// No include guard: included once per instruction-set namespace.

// Weights are laid out [k][c][o]: the weight of output o, its group's input
// c and tap k is at (k * in_per_group + c) * out + o.

[[gnu::always_inline]] inline void conv_block_tile(const ConvShape& s, const float* segments, float* row, std::size_t o,
                                                   std::size_t t0, std::size_t len) noexcept {
    constexpr std::size_t k_tile = 32;
    const std::size_t group = o / s.out_per_group;
    float acc[k_tile];
    const float start = s.bias != nullptr ? s.bias[o] : 0.0f;
    for (std::size_t j = 0; j < k_tile; ++j) acc[j] = start;
    for (std::size_t k = 0; k < s.kernel_size; ++k) {
        const std::size_t offset = s.ring_length - 1 - (s.kernel_size - 1 - k) * s.dilation + t0;
        const float* w = s.weight + k * s.in_per_group * s.out + o;
        const float* x = segments + group * s.in_per_group * s.segment_stride + offset;
        for (std::size_t c = 0; c < s.in_per_group; ++c) {
            const float weight = w[c * s.out];
            const float* xc = x + c * s.segment_stride;
            if (len == k_tile) {
                for (std::size_t j = 0; j < k_tile; ++j) acc[j] = acc[j] + weight * xc[j];
            } else {
                for (std::size_t j = 0; j < len; ++j) acc[j] = acc[j] + weight * xc[j];
            }
        }
    }
    for (std::size_t j = 0; j < len; ++j) row[t0 + j] = acc[j];
}

inline void conv_block(const ConvShape& s, const float* segments, float* output, std::size_t n) noexcept {
    constexpr std::size_t k_tile = 32;
    for (std::size_t o = 0; o < s.out; ++o) {
        float* row = output + o * n;
        std::size_t t0 = 0;
        for (; t0 + k_tile <= n; t0 += k_tile) conv_block_tile(s, segments, row, o, t0, k_tile);
        if (t0 < n) conv_block_tile(s, segments, row, o, t0, n - t0);
    }
}

inline void conv_frame(const ConvShape& s, const float* ring, std::size_t position, float* output) noexcept {
    const std::size_t h = s.ring_length;
    for (std::size_t o = 0; o < s.out; ++o) output[o] = s.bias != nullptr ? s.bias[o] : 0.0f;
    const std::size_t groups = s.out / s.out_per_group;
    for (std::size_t g = 0; g < groups; ++g) {
        float* out = output + g * s.out_per_group;
        for (std::size_t k = 0; k < s.kernel_size; ++k) {
            const std::size_t back = (s.kernel_size - 1 - k) * s.dilation;
            const std::size_t slot = (position + h - back) % h;
            const float* w = s.weight + k * s.in_per_group * s.out + g * s.out_per_group;
            for (std::size_t c = 0; c < s.in_per_group; ++c) {
                const float x = ring[(g * s.in_per_group + c) * h + slot];
                const float* wc = w + c * s.out;
                for (std::size_t o = 0; o < s.out_per_group; ++o) out[o] = out[o] + wc[o] * x;
            }
        }
    }
}
