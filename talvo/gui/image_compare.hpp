#pragma once

// How far apart two renders of one picture are: the mean absolute difference
// of each channel over the whole image, and the worst square block (by the
// mean absolute difference of one channel inside it), so that a small area
// drawn wrongly is not hidden by a large area drawn right.

#include <array>
#include <optional>

#include "talvo/gui/toolkit/image.hpp"

namespace talvo::gui {

struct ImageDifference {
    std::array<double, 4> mean{};  // red, green, blue, alpha; 0..255
    double worst_block = 0.0;      // 0..255
    int worst_block_x = 0;         // the block's top-left pixel
    int worst_block_y = 0;
};

// Blocks of `block` × `block` pixels from the top-left corner (smaller at the
// right and bottom edges). Nothing when the images are invalid, of different
// sizes, or `block` is below 1.
std::optional<ImageDifference> compare_images(const Image& a, const Image& b, int block = 8);

}  // namespace talvo::gui
