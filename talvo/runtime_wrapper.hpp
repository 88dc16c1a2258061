#pragma once

// The runtime wrapper: one per plug-in instance, built by a host adapter's
// create and driven through the `Plugin` interface. It owns the logic's DSP
// state, shares the parameter record, keeps the meter store and the snapshot
// slot, and runs the logic with denormals flushed to zero.
//
// A plug-in provides its logic as a type with static functions (see
// `PluginLogic`) over its parameter record (see `ParamRecord`), which the
// wrapper asks directly; the wrapper holds no plug-in specific behaviour.

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/fp_mode.hpp"
#include "talvo/meter_store.hpp"
#include "talvo/plugin.hpp"
#include "talvo/snapshot_slot.hpp"

namespace talvo {

// The parameter record a logic shares with the wrapper, the editor and the
// adapters: the host's parameter calls land on it without a hop through the
// logic.
// (Kept by hand: the formatter splits `{ ... } noexcept -> T` requirements.)
// clang-format off
template <typename P>
concept ParamRecord = requires(P& params, const P& const_params, std::uint32_t id, double value,
                               std::string_view text) {
    { const_params.param_infos() } -> std::same_as<std::vector<ParamInfo>>;
    { std::span<const std::uint32_t>(const_params.meter_ids()) };
    { const_params.get_plain(id) } noexcept -> std::same_as<std::optional<double>>;
    { const_params.get_normalized(id) } noexcept -> std::same_as<std::optional<double>>;
    { params.set_plain(id, value) } noexcept;
    { params.set_normalized(id, value) } noexcept;
    { const_params.format_value(id, value) } -> std::same_as<std::optional<std::string>>;
    { const_params.parse_value(id, text) } -> std::same_as<std::optional<double>>;
};

template <typename L>
concept PluginLogic = ParamRecord<typename L::Params> &&
                      requires(typename L::State& state, const typename L::State& const_state,
                               typename L::Params& params, const typename L::Params& const_params,
                               const ProcessSetup& setup, const AudioBlock& block,
                               const ProcessContext& context, std::span<const std::uint8_t> bytes) {
    { L::identity() } -> std::same_as<const PluginIdentity&>;
    { L::bus_layouts() } -> std::convertible_to<std::span<const BusLayout>>;
    { L::make_params() } -> std::same_as<std::shared_ptr<typename L::Params>>;
    { L::make_state(const_params) } -> std::same_as<std::unique_ptr<typename L::State>>;
    { L::reset(state, params, setup) } noexcept;
    { L::process(state, params, block, context) } noexcept;
    { L::latency(const_state) } noexcept -> std::same_as<std::uint32_t>;
    { L::save_state(const_params) } -> std::same_as<std::vector<std::uint8_t>>;
    { L::load_state(params, bytes) } -> std::same_as<std::expected<void, StateLoadError>>;
};
// clang-format on

// The framework offers no worker pool on this platform; the handle stays empty.
class WorkerPool;

inline constexpr std::size_t k_snapshot_capacity = 256;

template <PluginLogic Logic>
class RuntimeWrapper final : public Plugin {
public:
    using State = typename Logic::State;
    using Params = typename Logic::Params;

    RuntimeWrapper() : RuntimeWrapper(Logic::make_params()) {}

    const PluginIdentity& info() const noexcept override { return Logic::identity(); }
    std::span<const BusLayout> bus_layouts() const noexcept override { return Logic::bus_layouts(); }
    std::span<const ParamInfo> params() const noexcept override { return infos_; }
    bool is_chunked(std::uint32_t id) const noexcept override {
        for (const ParamInfo& info : infos_) {
            if (info.id == id) return (info.flags & param_flags::CHUNKED) != 0;
        }
        return false;
    }

    void reset(const ProcessSetup& setup) noexcept override {
        sample_rate_ = setup.sample_rate;
        Logic::reset(*state_, *params_, setup);
    }
    std::uint32_t latency() const noexcept override { return Logic::latency(*state_); }

    void apply_event(const ParamEvent& event) noexcept override {
        if (event.kind == EventKind::ParamValue) params_->set_plain(event.id, event.plain);
    }

    void run(const AudioBlock& block, const ProcessContext& context) noexcept override {
        ProcessContext inner = context;
        inner.meters = &meters_;
        {
            platform::ScopedDenormalsOff denormals_off;
            Logic::process(*state_, *params_, block, inner);
        }
        if (publish_snapshots_) snapshot_.publish({});
    }

    // Uses `Logic::settle(state, params)` when the logic has rules to apply.
    void settle() noexcept override {
        if constexpr (requires {
                          { Logic::settle(*state_, *params_) }
                          noexcept;
                      }) {
            Logic::settle(*state_, *params_);
        }
    }

    std::optional<double> get_plain(std::uint32_t id) const noexcept override { return params_->get_plain(id); }
    std::optional<double> get_normalized(std::uint32_t id) const noexcept override {
        return params_->get_normalized(id);
    }
    void set_normalized(std::uint32_t id, double normalized) noexcept override {
        params_->set_normalized(id, normalized);
    }
    std::optional<std::string> format_value(std::uint32_t id, double plain) const override {
        return params_->format_value(id, plain);
    }
    std::optional<double> parse_value(std::uint32_t id, std::string_view text) const override {
        return params_->parse_value(id, text);
    }

    float meter(std::uint32_t id) const noexcept override { return meters_.get(id); }
    // Uses `Logic::inspect_word(params, key)` when the logic offers one.
    std::optional<std::uint32_t> inspect_word(std::uint32_t key) const noexcept override {
        if constexpr (requires {
                          { Logic::inspect_word(*params_, key) }
                          noexcept;
                      }) {
            return Logic::inspect_word(*params_, key);
        } else {
            (void)key;
            return std::nullopt;
        }
    }

    // A logic that defines `make_editor(std::shared_ptr<Params>)` has an
    // editor, unless its `has_editor()` says otherwise (a build without one).
    // Its editor comes as an EditorPtr or as a unique_ptr of the editor type.
    bool has_editor() const noexcept override {
        if constexpr (requires { Logic::has_editor(); }) {
            return Logic::has_editor();
        } else {
            return requires { Logic::make_editor(params_); };
        }
    }
    EditorPtr make_editor() const override {
        if constexpr (requires { Logic::make_editor(params_); }) {
            auto editor = Logic::make_editor(params_);
            if constexpr (std::is_same_v<decltype(editor), EditorPtr>) {
                return editor;
            } else {
                return EditorPtr(editor.release(), [](gui::Editor* e) {
                    delete static_cast<typename decltype(editor)::element_type*>(e);
                });
            }
        } else {
            return EditorPtr(nullptr, nullptr);
        }
    }

    std::vector<std::uint8_t> save_state() const override { return Logic::save_state(*params_); }
    std::expected<void, StateLoadError> load_state(std::span<const std::uint8_t> bytes) override {
        return Logic::load_state(*params_, bytes);
    }

    // The shared record, for the editor and the adapters.
    const std::shared_ptr<Params>& shared_params() const noexcept { return params_; }
    State& dsp_state() noexcept { return *state_; }
    double sample_rate() const noexcept { return sample_rate_; }
    const SnapshotSlot& snapshot_slot() const noexcept { return snapshot_; }
    void set_snapshot_publishing(bool on) noexcept { publish_snapshots_ = on; }

private:
    explicit RuntimeWrapper(std::shared_ptr<Params> params)
        : state_(Logic::make_state(*params)),
          params_(std::move(params)),
          meters_(std::span<const std::uint32_t>(params_->meter_ids())),
          snapshot_(k_snapshot_capacity),
          infos_(params_->param_infos()) {}

    std::unique_ptr<State> state_;
    std::shared_ptr<Params> params_;
    MeterStore meters_;
    SnapshotSlot snapshot_;
    double sample_rate_ = 44100.0;
    WorkerPool* worker_pool_ = nullptr;
    bool publish_snapshots_ = true;
    // Framework bookkeeping.
    std::vector<ParamInfo> infos_;
};

}  // namespace talvo
