#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "platform/fatal.hpp"

namespace tubenet {

// A cursor over a model's flat weight list. Builders compare the expected
// count with the list's length before they take anything, so a take beyond
// the end is a programming error.
class Reader {
public:
    explicit Reader(std::span<const float> weights) noexcept : weights_(weights) {}

    std::vector<float> take(std::size_t n) {
        if (n > weights_.size() - position_) platform::fatal("weight reader taken beyond the end");
        std::vector<float> out(weights_.begin() + static_cast<std::ptrdiff_t>(position_),
                               weights_.begin() + static_cast<std::ptrdiff_t>(position_ + n));
        position_ += n;
        return out;
    }
    float take_one() { return take(1)[0]; }
    bool exhausted() const noexcept { return position_ == weights_.size(); }
    std::size_t position() const noexcept { return position_; }

private:
    std::span<const float> weights_;
    std::size_t position_ = 0;
};

}  // namespace tubenet
