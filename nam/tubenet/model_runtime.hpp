#pragma once

// The runtime form of a whole model file: a WaveNet, an LSTM stack or a
// slimmable container of complete models of different widths, one of them
// active. Processing walks down through containers to the active leaf,
// clearing each container's fresh flag of the submodel it passes.
//
// Model::from_nam does not refuse broken width chains between layer arrays
// (a first array input other than 1, an array input other than the previous
// array's channels) nor an LSTM input size other than 1: the intake's
// topology check refuses them before anything runs.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "nam/tubenet/error.hpp"
#include "nam/tubenet/lstm.hpp"
#include "nam/tubenet/model.hpp"
#include "nam/tubenet/sizes.hpp"
#include "nam/tubenet/wavenet.hpp"

namespace tubenet {

class Slimmable;

class Model {
public:
    enum class Kind : std::uint8_t { WaveNet, Lstm, Slimmable };

    static std::expected<Model, Error> from_nam(const NamModel& model);
    static std::expected<Model, Error> from_nam_conditioning(const NamModel& model);
    // Both, with the budget of buffer memory shared by a whole model tree.
    static std::expected<Model, Error> build(const NamModel& model, bool conditioning, BufferBudget& budget);

    Model(Model&&) noexcept;
    Model& operator=(Model&&) noexcept;
    ~Model();

    void process_buffer(std::span<float> samples) noexcept;
    float process_sample(float x) noexcept;
    // n frames in; n x num_output_channels values out, channel-major.
    void process_block_multi(const float* source, float* destination, std::size_t n) noexcept;
    std::uint64_t receptive_field() const noexcept;
    std::size_t num_output_channels() const noexcept;
    void reset() noexcept;
    std::expected<void, StateShapeMismatch> copy_state_from(const Model& other) noexcept;

    Kind kind() const noexcept { return static_cast<Kind>(impl_.index()); }
    // The container, or nullptr for a WaveNet or an LSTM.
    Slimmable* slimmable() noexcept;
    const Slimmable* slimmable() const noexcept;

private:
    using Impl = std::variant<std::unique_ptr<WaveNet>, std::unique_ptr<Lstm>, std::unique_ptr<Slimmable>>;
    explicit Model(Impl impl) noexcept;
    // The active leaf; clears the fresh flags on the way when asked.
    Model& leaf(bool mark_used) noexcept;
    const Model& leaf() const noexcept;

    Impl impl_;
};

class Slimmable {
public:
    Slimmable(std::vector<Model> models, std::vector<float> max_values);

    // The first submodel whose max value is above size; the last when none
    // is (or size is NaN).
    void set_slim_size(float size) noexcept;
    // The smaller of index and the last index.
    void select(std::size_t index) noexcept;

    std::size_t active() const noexcept { return active_; }
    std::size_t size() const noexcept { return models_.size(); }
    bool fresh(std::size_t index) const noexcept { return fresh_[index] != 0; }
    Model& model(std::size_t index) noexcept { return models_[index]; }
    const Model& model(std::size_t index) const noexcept { return models_[index]; }

private:
    friend class Model;
    std::vector<Model> models_;
    std::vector<float> max_values_;
    std::vector<std::uint8_t> fresh_;
    std::size_t active_;
};

}  // namespace tubenet
