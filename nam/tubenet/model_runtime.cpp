/*
 * Turns a parsed model into one that can process samples, then routes calls to the right part of
 * it. A build first totals the buffer bytes of the whole tree from the configurations and only
 * then constructs the parts, against a second budget. Processing and size queries go down through
 * the active submodels to a single leaf, while reset and state copying work across a container's
 * submodels. Two pieces of container state steer this: the active index, and one flag per submodel
 * that is set at construction and reset and cleared by processing.
 */
#include "nam/tubenet/model_runtime.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "nam/tubenet/wavenet_build.hpp"

namespace tubenet {

// The move operations and destructor are defined here because the header declares Model while
// Slimmable is still incomplete, and destroying a unique_ptr to it needs the full type. Moving a
// Model leaves the source holding a null pointer, so it may then only be destroyed or assigned to.
Model::Model(Impl impl) noexcept : impl_(std::move(impl)) {}
Model::Model(Model&&) noexcept = default;
Model& Model::operator=(Model&&) noexcept = default;
Model::~Model() = default;

namespace {

// The buffer memory of a whole model tree (condition models and every
// submodel of a container), charged from the configurations alone. A
// condition model's output width is taken as the width its WaveNet's layer
// arrays name: building refuses any other. A WaveNet's weight count comes
// first, as when it is built, so a layout it refuses (a kernel of 0) is
// reported as such rather than as a size.
std::expected<void, Error> charge_tree(const NamModel& model, BufferBudget& budget) {
    if (const auto* wavenet = std::get_if<WaveNetConfig>(&model.config)) {
        // The width stays 1 without a condition model, and also when there are no layer arrays to
        // name another.
        std::uint64_t condition_width = 1;
        if (wavenet->condition_dsp) {
            // The condition model is charged before its owner, so an error inside it is the one
            // reported.
            if (auto charged = charge_tree(*wavenet->condition_dsp, budget); !charged) return charged;
            if (!wavenet->layers.empty()) condition_width = wavenet->layers.front().condition_size;
        }
        if (auto count = expected_weight_count(*wavenet); !count) return std::unexpected(std::move(count.error()));
        if (!charge_wavenet_buffers(*wavenet, condition_width, budget)) {
            return std::unexpected(Error::dimensions_too_large());
        }
        return {};
    }
    if (const auto* lstm = std::get_if<LstmConfig>(&model.config)) {
        if (!Lstm::charge_buffers(*lstm, budget)) return std::unexpected(Error::dimensions_too_large());
        return {};
    }
    // An empty container adds nothing here and is refused later, in build.
    for (const auto& submodel : std::get<SlimmableConfig>(model.config).submodels) {
        if (auto charged = charge_tree(*submodel.model, budget); !charged) return charged;
    }
    return {};
}

// The whole tree's need is totalled before any part is built, so a tree
// that passes the budget is refused before it allocates anything.
std::expected<Model, Error> build_within_budget(const NamModel& model, bool conditioning) {
    BufferBudget whole_tree;
    if (auto charged = charge_tree(model, whole_tree); !charged) return std::unexpected(std::move(charged.error()));
    // The totals from the first pass must not carry over. If a tree needing 150 MiB were built
    // against the already charged budget, it would count as 300 MiB and exceed the 256 MiB limit.
    BufferBudget budget;
    return Model::build(model, conditioning, budget);
}

}  // namespace

std::expected<Model, Error> Model::from_nam(const NamModel& model) { return build_within_budget(model, false); }

std::expected<Model, Error> Model::from_nam_conditioning(const NamModel& model) {
    return build_within_budget(model, true);
}

// Recurses for containers, passing the same budget down so that sibling submodels add up against
// one limit. The first error ends the build, and submodels already built are freed with the local
// vector.
std::expected<Model, Error> Model::build(const NamModel& model, bool conditioning, BufferBudget& budget) {
    if (std::holds_alternative<WaveNetConfig>(model.config)) {
        auto wavenet = build_wavenet(model, conditioning, budget);
        if (!wavenet) return std::unexpected(std::move(wavenet.error()));
        return Model(Impl(std::move(*wavenet)));
    }
    if (std::holds_alternative<LstmConfig>(model.config)) {
        auto lstm = Lstm::create(model, budget);
        if (!lstm) return std::unexpected(std::move(lstm.error()));
        return Model(Impl(std::make_unique<Lstm>(std::move(*lstm))));
    }
    const auto& config = std::get<SlimmableConfig>(model.config);
    // Slimmable starts on index size - 1, which would wrap around for an empty list, so the list
    // must hold a submodel before one is constructed.
    if (config.submodels.empty()) return std::unexpected(Error::unsupported_feature("empty SlimmableContainer"));
    std::vector<Model> models;
    std::vector<float> max_values;
    models.reserve(config.submodels.size());
    for (const auto& submodel : config.submodels) {
        // A slimmable container's submodels are built as top-level models.
        auto built = build(*submodel.model, false, budget);
        if (!built) return std::unexpected(std::move(built.error()));
        // Both vectors grow together, so index i names a submodel and its max value alike.
        models.push_back(std::move(*built));
        max_values.push_back(submodel.max_value);
    }
    return Model(Impl(std::make_unique<Slimmable>(std::move(models), std::move(max_values))));
}

Slimmable* Model::slimmable() noexcept {
    auto* p = std::get_if<std::unique_ptr<Slimmable>>(&impl_);
    return p != nullptr ? p->get() : nullptr;
}

const Slimmable* Model::slimmable() const noexcept {
    const auto* p = std::get_if<std::unique_ptr<Slimmable>>(&impl_);
    return p != nullptr ? p->get() : nullptr;
}

// Follows active_ from container to container until a model that is not a container is reached.
// With an outer container on submodel 2, itself a container on submodel 0, the result is that
// inner submodel 0, and one flag is cleared in each container.
Model& Model::leaf(bool mark_used) noexcept {
    Model* at = this;
    while (Slimmable* s = at->slimmable()) {
        // Cleared before any sample runs, so a call with an empty block also marks the submodel as
        // used.
        if (mark_used) s->fresh_[s->active_] = 0;
        at = &s->models_[s->active_];
    }
    return *at;
}

// Used by the queries, which leave the fresh flags alone because they don't change any model
// state.
const Model& Model::leaf() const noexcept {
    const Model* at = this;
    while (const Slimmable* s = at->slimmable()) at = &s->models_[s->active_];
    return *at;
}

void Model::process_buffer(std::span<float> samples) noexcept {
    Model& l = leaf(true);
    // The leaf is never a container, so whatever is not a WaveNet must be an LSTM and the std::get
    // below cannot throw.
    if (auto* w = std::get_if<std::unique_ptr<WaveNet>>(&l.impl_)) {
        (*w)->process_buffer(samples);
    } else {
        std::get<std::unique_ptr<Lstm>>(l.impl_)->process_buffer(samples);
    }
}

float Model::process_sample(float x) noexcept {
    Model& l = leaf(true);
    if (auto* w = std::get_if<std::unique_ptr<WaveNet>>(&l.impl_)) return (*w)->process_sample(x);
    return std::get<std::unique_ptr<Lstm>>(l.impl_)->process_sample(x);
}

void Model::process_block_multi(const float* source, float* destination, std::size_t n) noexcept {
    Model& l = leaf(true);
    if (auto* w = std::get_if<std::unique_ptr<WaveNet>>(&l.impl_)) {
        (*w)->process_block_multi(source, destination, n);
        return;
    }
    // Returns before memmove, whose pointers must be valid even for a size of zero.
    if (n == 0) return;
    // The LSTM works in place, so the input is first moved to the destination. memmove allows
    // source and destination to overlap or be the same buffer. With one output channel, the n
    // values fill the whole result.
    std::memmove(destination, source, n * sizeof(float));
    std::get<std::unique_ptr<Lstm>>(l.impl_)->process_buffer(std::span<float>(destination, n));
}

std::uint64_t Model::receptive_field() const noexcept {
    const Model& l = leaf();
    if (const auto* w = std::get_if<std::unique_ptr<WaveNet>>(&l.impl_)) return (*w)->receptive_field();
    // An LSTM carries its past in recurrent state and not in a fixed window of samples, so it
    // reports 0.
    return 0;
}

std::size_t Model::num_output_channels() const noexcept {
    const Model& l = leaf();
    if (const auto* w = std::get_if<std::unique_ptr<WaveNet>>(&l.impl_)) return (*w)->num_output_channels();
    return 1;
}

void Model::reset() noexcept {
    if (auto* w = std::get_if<std::unique_ptr<WaveNet>>(&impl_)) {
        (*w)->reset();
    } else if (auto* l = std::get_if<std::unique_ptr<Lstm>>(&impl_)) {
        (*l)->reset();
    } else {
        Slimmable& s = *std::get<std::unique_ptr<Slimmable>>(impl_);
        // Inactive submodels are reset too, since any of them may hold state from before a switch.
        // Nested containers are handled by the recursion. The active choice is kept.
        for (Model& m : s.models_) m.reset();
        std::fill(s.fresh_.begin(), s.fresh_.end(), std::uint8_t{1});
    }
}

std::expected<void, StateShapeMismatch> Model::copy_state_from(const Model& other) noexcept {
    // The variant index is the kind of model. Checking it first makes the std::get calls on the
    // other model below valid.
    if (impl_.index() != other.impl_.index()) return std::unexpected(StateShapeMismatch{});
    if (auto* w = std::get_if<std::unique_ptr<WaveNet>>(&impl_)) {
        if ((*w)->copy_state_from(*std::get<std::unique_ptr<WaveNet>>(other.impl_)))
            return std::unexpected(StateShapeMismatch{});
        return {};
    }
    if (auto* l = std::get_if<std::unique_ptr<Lstm>>(&impl_)) {
        return (*l)->copy_state_from(*std::get<std::unique_ptr<Lstm>>(other.impl_));
    }
    Slimmable& mine = *std::get<std::unique_ptr<Slimmable>>(impl_);
    const Slimmable& theirs = *std::get<std::unique_ptr<Slimmable>>(other.impl_);
    // Submodels are paired by position, so the counts must agree before the loop indexes both
    // lists.
    if (mine.models_.size() != theirs.models_.size()) return std::unexpected(StateShapeMismatch{});
    for (std::size_t i = 0; i < mine.models_.size(); ++i) {
        // Both in their reset state: nothing to copy.
        if (mine.fresh_[i] != 0 && theirs.fresh_[i] != 0) continue;
        if (!mine.models_[i].copy_state_from(theirs.models_[i])) return std::unexpected(StateShapeMismatch{});
        // The flag moves with the state it describes. A used submodel receiving a fresh one's
        // state becomes fresh again.
        mine.fresh_[i] = theirs.fresh_[i];
    }
    // Set only after the loop, so a mismatch leaves the current selection as it was, though
    // submodels before the failing one may already hold copied state.
    mine.active_ = theirs.active_;
    return {};
}

// Needs at least one model. Members are initialised in declaration order, so models_ is already
// filled when its size is read for the flags and for the starting index, the last submodel.
Slimmable::Slimmable(std::vector<Model> models, std::vector<float> max_values)
    : models_(std::move(models)),
      max_values_(std::move(max_values)),
      fresh_(models_.size(), 1),
      active_(models_.size() - 1) {}

void Slimmable::set_slim_size(float size) noexcept {
    for (std::size_t i = 0; i < max_values_.size(); ++i) {
        if (max_values_[i] > size) {
            active_ = i;
            return;
        }
    }
    active_ = models_.size() - 1;
}

void Slimmable::select(std::size_t index) noexcept { active_ = std::min(index, models_.size() - 1); }

}  // namespace tubenet
