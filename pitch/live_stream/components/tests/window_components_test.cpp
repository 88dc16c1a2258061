#include <gtest/gtest.h>

#include "pitch/live_stream/components/window_components.hpp"

namespace experimental_live::components {
namespace {

TEST(WindowComponents, StartsWithoutComponents) {
    const float window[8] = {0, 0.5f, 1, 1, 1, 1, 0.5f, 0};
    const auto model = WindowComponents::create(window, 6);
    EXPECT_EQ(model.component_count(), 0u);
    EXPECT_EQ(model.bin_count(), 5u);
}

}  // namespace
}  // namespace experimental_live::components
