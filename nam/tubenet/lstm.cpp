/*
 * Runs a stack of LSTM cells one sample at a time and turns the last hidden state into one output
 * value. Building goes from cheap to costly: the weight count is computed with overflow checks,
 * the budget is charged, the count is compared with the file's, and only then are the weights cut
 * up in file order. Each cell owns its recurrent state, so samples must arrive in sequence; the
 * two carry buffers only pass values between layers within one sample. Resetting and copying state
 * leave the weights alone.
 */
#include "nam/tubenet/lstm.hpp"

#include <algorithm>
#include <cstring>

#include "nam/tubenet/weight_reader.hpp"
#include "platform/batch_math_f32.hpp"

namespace tubenet {

namespace {

// A fixed allowance per layer object, beside its buffers: a container of
// 10^12 empty layers must be refused, not allocated.
constexpr std::uint64_t k_layer_object_bytes = 256;

}  // namespace

// Takes its own copies of all the spans, so the caller's weight storage need not outlive the cell.
// The weight span must hold at least 4H x (in + H) values, and each initial state no more than H.
LstmCell::LstmCell(std::size_t input_size, std::size_t hidden_size, std::span<const float> weight,
                   std::span<const float> bias, std::span<const float> initial_hidden,
                   std::span<const float> initial_cell)
    : input_size_(input_size),
      hidden_size_(hidden_size),
      weight_by_column_(weight.size()),
      bias_(bias.size()),
      initial_hidden_(hidden_size),
      initial_cell_(hidden_size),
      hidden_(hidden_size),
      cell_(hidden_size),
      xh_(input_size + hidden_size),
      gates_(4 * hidden_size),
      squashed_cell_(hidden_size) {
    const std::size_t rows = 4 * hidden_size, columns = input_size + hidden_size;
    for (std::size_t r = 0; r < rows; ++r) {
        // Transposes row order into column order. With in = 1 and H = 1 there are 4 rows and 2
        // columns, so row 2, column 1 moves from index 5 to index 1 * 4 + 2 = 6.
        for (std::size_t j = 0; j < columns; ++j) weight_by_column_[j * rows + r] = weight[r * columns + j];
    }
    std::copy(bias.begin(), bias.end(), bias_.data());
    std::copy(initial_hidden.begin(), initial_hidden.end(), initial_hidden_.data());
    std::copy(initial_cell.begin(), initial_cell.end(), initial_cell_.data());
    // Must come last: it fills the live states from the initial copies made just above.
    reset();
}

// Advances the state by one step. The returned pointer refers to the cell's own hidden buffer,
// which the next call, a reset or a state copy overwrites.
const float* LstmCell::process(const float* input) noexcept {
    const std::size_t h = hidden_size_, rows = 4 * h, columns = input_size_ + h;
    float* xh = xh_.data();
    if (input_size_ != 0) std::memcpy(xh, input, input_size_ * sizeof(float));
    // The previous step's hidden state is captured here, before the end of this call replaces it.
    // It follows the input, so column input_size_ + u belongs to hidden unit u.
    if (h != 0) std::memcpy(xh + input_size_, hidden_.data(), h * sizeof(float));
    // Every gate row sums from its bias over j in order; the vector runs
    // across rows, never across the sum.
    float* gates = gates_.data();
    if (rows != 0) std::memcpy(gates, bias_.data(), rows * sizeof(float));
    const float* w = weight_by_column_.data();
    // Column storage lets the inner loop walk 4H adjacent weights. For one row with bias 0.5,
    // weights 2 and 3 and inputs 1 and -1, the sum goes 0.5, 2.5, -0.5.
    for (std::size_t j = 0; j < columns; ++j) {
        const float x = xh[j];
        const float* column = w + j * rows;
        for (std::size_t r = 0; r < rows; ++r) gates[r] = gates[r] + column[r] * x;
    }
    float* i_gate = gates;
    float* f_gate = gates + h;
    float* g_gate = gates + 2 * h;
    float* o_gate = gates + 3 * h;
    // The i and f gates lie side by side, so one call over 2H values covers both; o needs a
    // separate call because g, which takes tanh, sits between them.
    platform::batch_math::sigmoid_f32(i_gate, i_gate, 2 * h);  // i and f
    platform::batch_math::tanh_f32(g_gate, g_gate, h);
    platform::batch_math::sigmoid_f32(o_gate, o_gate, h);
    float* cell = cell_.data();
    // Updates in place, since each unit reads only its own old value. With g, i and f at 0.5 and
    // an old cell of 1, the new cell is 0.25 + 0.5 = 0.75.
    for (std::size_t u = 0; u < h; ++u) {
        const float input_part = g_gate[u] * i_gate[u];
        const float kept = f_gate[u] * cell[u];
        cell[u] = input_part + kept;
    }
    // The tanh goes to a separate buffer because the next step needs the cell state unsquashed.
    float* squashed = squashed_cell_.data();
    platform::batch_math::tanh_f32(cell, squashed, h);
    float* hidden = hidden_.data();
    for (std::size_t u = 0; u < h; ++u) hidden[u] = o_gate[u] * squashed[u];
    return hidden;
}

void LstmCell::reset() noexcept {
    if (hidden_size_ == 0) return;
    std::memcpy(hidden_.data(), initial_hidden_.data(), hidden_size_ * sizeof(float));
    std::memcpy(cell_.data(), initial_cell_.data(), hidden_size_ * sizeof(float));
}

// Only the hidden and cell states are taken over. Weights and initial states stay, so a later
// reset returns to this cell's own start, not the other's.
std::expected<void, StateShapeMismatch> LstmCell::copy_state_from(const LstmCell& other) noexcept {
    if (input_size_ != other.input_size_ || hidden_size_ != other.hidden_size_)
        return std::unexpected(StateShapeMismatch{});
    if (hidden_size_ == 0) return {};
    std::memcpy(hidden_.data(), other.hidden_.data(), hidden_size_ * sizeof(float));
    std::memcpy(cell_.data(), other.cell_.data(), hidden_size_ * sizeof(float));
    return {};
}

// Example with in = 1, H = 2 and two layers: the head needs 3, the first layer 8 * 3 + 12 = 36 and
// the second 32 + 12 = 44, which makes 83.
std::optional<std::uint64_t> Lstm::expected_weight_count(const LstmConfig& c) noexcept {
    const std::uint64_t h = c.hidden_size;
    const auto four_h = checked_mul(4, h);
    const auto six_h = checked_mul(6, h);
    if (!four_h || !six_h) return std::nullopt;
    auto total = checked_add(h, 1);
    // Returning here for zero layers also keeps num_layers - 1 below from wrapping around.
    if (!total || c.num_layers == 0) return total;
    // Layer 0: 4H (in + H) + 6H.
    const auto in_plus_h = checked_add(c.input_size, h);
    if (!in_plus_h) return std::nullopt;
    const auto first_matrix = checked_mul(*four_h, *in_plus_h);
    if (!first_matrix) return std::nullopt;
    const auto first = checked_add(*first_matrix, *six_h);
    if (!first) return std::nullopt;
    total = checked_add(*total, *first);
    if (!total) return std::nullopt;
    // Each further layer: 8H^2 + 6H.
    const auto h_squared = checked_mul(h, h);
    if (!h_squared) return std::nullopt;
    const auto eight_h2 = checked_mul(8, *h_squared);
    if (!eight_h2) return std::nullopt;
    const auto further = checked_add(*eight_h2, *six_h);
    if (!further) return std::nullopt;
    const auto all_further = checked_mul(c.num_layers - 1, *further);
    if (!all_further) return std::nullopt;
    return checked_add(*total, *all_further);
}

std::expected<Lstm, Error> Lstm::create(const NamModel& model) {
    BufferBudget budget;
    return create(model, budget);
}

bool Lstm::charge_buffers(const LstmConfig& config, BufferBudget& budget) noexcept {
    // Buffers no weight bounds (a hidden size of 0 needs one weight whatever
    // the layer count and input size): per layer its object, the input and
    // hidden scratch (in + H), the gates (4H) and the states (5H); the two
    // carry buffers.
    const std::uint64_t h = config.hidden_size;
    // For in = 1 and H = 2 this charges 3 + 18 = 21 floats plus the object allowance.
    const auto charge_layer = [&](std::uint64_t in) {
        const auto in_plus_h = checked_add(in, h);
        const auto nine_h = checked_mul(9, h);
        if (!in_plus_h || !nine_h) return false;
        const auto floats = checked_add(*in_plus_h, *nine_h);
        return floats && budget.charge_floats(*floats) && budget.charge_bytes(k_layer_object_bytes);
    };
    if (config.num_layers != 0) {
        if (!charge_layer(config.input_size)) return false;
        // Stops at the first refused charge, so a huge layer count ends when the budget does.
        for (std::uint64_t layer = 1; layer < config.num_layers; ++layer) {
            if (!charge_layer(h)) return false;
        }
    }
    // The minimum of one matches the carry buffers, which hold a float even when H is 0.
    const auto carry = checked_mul(3, std::max<std::uint64_t>(h, 1));
    return carry && budget.charge_floats(*carry);
}

std::expected<Lstm, Error> Lstm::create(const NamModel& model, BufferBudget& budget) {
    const auto* config = std::get_if<LstmConfig>(&model.config);
    if (config == nullptr) return std::unexpected(Error::unsupported_architecture(model.architecture));
    const auto expected = expected_weight_count(*config);
    // An overflowing count short-circuits, leaving the budget uncharged. Oversized dimensions are
    // reported ahead of a wrong weight count.
    if (!expected || !charge_buffers(*config, budget)) return std::unexpected(Error::dimensions_too_large());
    const std::uint64_t h = config->hidden_size;
    // Once the counts agree, the unchecked products in the loop below cannot overflow, as the same
    // terms were computed with checks.
    if (*expected != model.weights.size()) {
        return std::unexpected(Error::weight_count_mismatch(*expected, model.weights.size()));
    }

    Lstm lstm;
    Reader reader(model.weights);
    lstm.cells_.reserve(static_cast<std::size_t>(config->num_layers));
    for (std::uint64_t layer = 0; layer < config->num_layers; ++layer) {
        const std::size_t in = layer == 0 ? config->input_size : h;
        const auto weight = reader.take(4 * h * (in + h));
        const auto bias = reader.take(4 * h);
        const auto hidden = reader.take(h);
        const auto cell = reader.take(h);
        lstm.cells_.emplace_back(in, h, weight, bias, hidden, cell);
    }
    const auto head = reader.take(h);
    lstm.head_weight_ = AlignedFloats(h);
    std::copy(head.begin(), head.end(), lstm.head_weight_.data());
    lstm.head_bias_ = reader.take_one();
    // Guards the agreement between expected_weight_count and the takes above; a change to the
    // layout must be made in both.
    if (!reader.exhausted()) platform::fatal("lstm build consumed fewer weights than counted");
    lstm.scratch_a_ = AlignedFloats(std::max<std::size_t>(h, 1));
    lstm.scratch_b_ = AlignedFloats(std::max<std::size_t>(h, 1));
    return lstm;
}

float Lstm::process_sample(float x) noexcept {
    if (cells_.empty()) return head_bias_;
    const std::size_t h = cells_.front().hidden_size();
    float* current = scratch_a_.data();
    float* other = scratch_b_.data();
    const float* input = &x;
    // The buffers alternate: with three cells the outputs land in a, b, a. After the swap, input
    // still points at the newest output, which the head then reads.
    for (LstmCell& cell : cells_) {
        const float* hidden = cell.process(input);
        if (h != 0) std::memcpy(current, hidden, h * sizeof(float));
        input = current;
        std::swap(current, other);
    }
    float out = head_bias_;
    const float* w = head_weight_.data();
    for (std::size_t u = 0; u < h; ++u) out = out + w[u] * input[u];
    return out;
}

void Lstm::process_buffer(std::span<float> samples) noexcept {
    for (float& s : samples) s = process_sample(s);
}

void Lstm::reset() noexcept {
    for (LstmCell& cell : cells_) cell.reset();
    scratch_a_.zero();
    scratch_b_.zero();
}

// Compares all shapes before copying anything, so a mismatch leaves this object's state untouched.
std::expected<void, StateShapeMismatch> Lstm::copy_state_from(const Lstm& other) noexcept {
    if (cells_.size() != other.cells_.size() || scratch_a_.size() != other.scratch_a_.size() ||
        scratch_b_.size() != other.scratch_b_.size()) {
        return std::unexpected(StateShapeMismatch{});
    }
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        if (cells_[i].input_size() != other.cells_[i].input_size() ||
            cells_[i].hidden_size() != other.cells_[i].hidden_size()) {
            return std::unexpected(StateShapeMismatch{});
        }
    }
    // The result can be dropped because the loop above has already compared both sizes the cell
    // checks.
    for (std::size_t i = 0; i < cells_.size(); ++i) (void)cells_[i].copy_state_from(other.cells_[i]);
    std::memcpy(scratch_a_.data(), other.scratch_a_.data(), scratch_a_.size() * sizeof(float));
    std::memcpy(scratch_b_.data(), other.scratch_b_.data(), scratch_b_.size() * sizeof(float));
    return {};
}

}  // namespace tubenet
