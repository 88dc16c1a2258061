#pragma once

// The LSTM runtime: a stack of LSTM layers fed one sample at a time, the
// last layer's hidden state mapped to one output by a linear head. Built
// from a model file's weights (layout: per layer the 4H x (in + H) gate
// weights row by row, 4H biases in gate order i, f, g, o, the initial
// hidden and cell states; then H head weights and the head bias).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "nam/tubenet/aligned_floats.hpp"
#include "nam/tubenet/error.hpp"
#include "nam/tubenet/model.hpp"
#include "nam/tubenet/sizes.hpp"

namespace tubenet {

class LstmCell {
public:
    // weight: 4H rows of in + H values; bias: 4H; initial states: H each.
    LstmCell(std::size_t input_size, std::size_t hidden_size, std::span<const float> weight,
             std::span<const float> bias, std::span<const float> initial_hidden, std::span<const float> initial_cell);

    // input: input_size values; returns the new hidden state (H values).
    const float* process(const float* input) noexcept;
    void reset() noexcept;
    std::expected<void, StateShapeMismatch> copy_state_from(const LstmCell& other) noexcept;

    std::size_t input_size() const noexcept { return input_size_; }
    std::size_t hidden_size() const noexcept { return hidden_size_; }

private:
    std::size_t input_size_;
    std::size_t hidden_size_;
    AlignedFloats weight_by_column_;  // [j][r]: each gate row keeps its own j order
    AlignedFloats bias_;
    AlignedFloats initial_hidden_, initial_cell_;
    AlignedFloats hidden_, cell_;
    AlignedFloats xh_, gates_, squashed_cell_;
};

class Lstm {
public:
    // Refuses another architecture (UnsupportedArchitecture), sizes whose
    // arithmetic overflows or whose buffers pass the budget
    // (DimensionsTooLarge, before anything is allocated) and a weight count
    // other than the layout's (WeightCountMismatch).
    static std::expected<Lstm, Error> create(const NamModel& model);
    static std::expected<Lstm, Error> create(const NamModel& model, BufferBudget& budget);

    // The layout's weight count, or nothing on overflow.
    static std::optional<std::uint64_t> expected_weight_count(const LstmConfig& config) noexcept;
    // Charges the buffers no weight bounds; false when they pass the budget
    // or their sizes overflow. Allocates nothing.
    static bool charge_buffers(const LstmConfig& config, BufferBudget& budget) noexcept;

    float process_sample(float x) noexcept;
    void process_buffer(std::span<float> samples) noexcept;
    // Back to the file's initial state.
    void reset() noexcept;
    std::expected<void, StateShapeMismatch> copy_state_from(const Lstm& other) noexcept;

private:
    Lstm() = default;

    std::vector<LstmCell> cells_;
    AlignedFloats head_weight_;
    float head_bias_ = 0.0f;
    AlignedFloats scratch_a_, scratch_b_;
};

}  // namespace tubenet
