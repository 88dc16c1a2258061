/*
 * Compares two equally sized RGBA images in two passes. compare_images first sums absolute byte
 * differences per channel over the whole image, then walks it block by block, and block_difference
 * scores a block by its worst channel's mean. Channels are not added together.
 */
#include "talvo/gui/image_compare.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace talvo::gui {
namespace {

// The largest per-channel mean absolute difference inside one block.
double block_difference(const Image& a, const Image& b, int x0, int y0, int x1, int y1) {
    std::array<std::uint64_t, 4> sums{};
    for (int y = y0; y < y1; ++y) {
        const std::size_t row = std::size_t(y) * std::size_t(a.width) * 4;
        for (int x = x0; x < x1; ++x)
            for (std::size_t c = 0; c < 4; ++c) {
                const std::size_t i = row + std::size_t(x) * 4 + c;
                sums[c] += std::uint64_t(std::abs(int(a.rgba[i]) - int(b.rgba[i])));
            }
    }
    const double pixels = double(x1 - x0) * double(y1 - y0);
    return double(*std::max_element(sums.begin(), sums.end())) / pixels;
}

}  // namespace

std::optional<ImageDifference> compare_images(const Image& a, const Image& b, int block) {
    if (!a.valid() || !b.valid() || a.width != b.width || a.height != b.height || block < 1) return std::nullopt;
    ImageDifference d;
    std::array<std::uint64_t, 4> sums{};
    for (std::size_t i = 0; i < a.rgba.size(); ++i)
        sums[i % 4] += std::uint64_t(std::abs(int(a.rgba[i]) - int(b.rgba[i])));
    const double pixels = double(a.width) * double(a.height);
    for (std::size_t c = 0; c < 4; ++c) d.mean[c] = double(sums[c]) / pixels;
    for (int y = 0; y < a.height; y += block)
        for (int x = 0; x < a.width; x += block) {
            // The clamped ends keep edge blocks inside the image, and the mean is taken over the
            // clamped area: width 10 with block 8 gives columns 0..7 and 8..9.
            const double diff =
                block_difference(a, b, x, y, std::min(x + block, a.width), std::min(y + block, a.height));
            // Strictly greater, so the first of equal blocks in row order is kept, and identical
            // images leave 0 at (0, 0).
            if (diff > d.worst_block) {
                d.worst_block = diff;
                d.worst_block_x = x;
                d.worst_block_y = y;
            }
        }
    return d;
}

}  // namespace talvo::gui
