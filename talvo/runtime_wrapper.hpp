#pragma once

// The runtime wrapper: one per plug-in instance, built by a host adapter's
// create and driven through the `Plugin` interface. It owns the logic's DSP
// state, shares the parameter record, keeps the meter store and the snapshot
// slot, and runs the logic with denormals flushed to zero.
//
// A plug-in provides its logic as a type with static functions (see
// `PluginLogic`); the wrapper holds no plug-in specific behaviour.

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fp_mode.hpp"
#include "talvo/meter_store.hpp"
#include "talvo/plugin.hpp"
#include "talvo/snapshot_slot.hpp"

namespace talvo {

template <typename L>
concept PluginLogic = requires(typename L::State& state, const typename L::State& const_state,
                               typename L::Params& params, const typename L::Params& const_params,
                               const ProcessSetup& setup, const AudioBlock& block,
                               const ProcessContext& context, std::uint32_t id, double value,
                               std::string_view text, std::span<const std::uint8_t> bytes) {
    { L::identity() } -> std::same_as<const PluginIdentity&>;
    { L::bus_layouts() } -> std::convertible_to<std::span<const BusLayout>>;
    { L::make_params() } -> std::same_as<std::shared_ptr<typename L::Params>>;
    { L::make_state(const_params) } -> std::same_as<std::unique_ptr<typename L::State>>;
    { L::param_infos(const_params) } -> std::same_as<std::vector<ParamInfo>>;
    { L::meter_ids(const_params) } -> std::same_as<std::vector<std::uint32_t>>;
    { L::reset(state, params, setup) } noexcept;
    { L::process(state, params, block, context) } noexcept;
    { L::latency(const_state) } noexcept -> std::same_as<std::uint32_t>;
    { L::get_plain(const_params, id) } noexcept -> std::same_as<std::optional<double>>;
    { L::get_normalized(const_params, id) } noexcept -> std::same_as<std::optional<double>>;
    { L::set_plain(params, id, value) } noexcept;
    { L::set_normalized(params, id, value) } noexcept;
    { L::format_value(const_params, id, value) } -> std::same_as<std::optional<std::string>>;
    { L::parse_value(const_params, id, text) } -> std::same_as<std::optional<double>>;
    { L::save_state(const_params) } -> std::same_as<std::vector<std::uint8_t>>;
    { L::load_state(params, bytes) } -> std::same_as<std::expected<void, StateLoadError>>;
};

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
        if (event.kind == EventKind::ParamValue) Logic::set_plain(*params_, event.id, event.plain);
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

    std::optional<double> get_plain(std::uint32_t id) const noexcept override {
        return Logic::get_plain(*params_, id);
    }
    std::optional<double> get_normalized(std::uint32_t id) const noexcept override {
        return Logic::get_normalized(*params_, id);
    }
    void set_normalized(std::uint32_t id, double normalized) noexcept override {
        Logic::set_normalized(*params_, id, normalized);
    }
    std::optional<std::string> format_value(std::uint32_t id, double plain) const override {
        return Logic::format_value(*params_, id, plain);
    }
    std::optional<double> parse_value(std::uint32_t id, std::string_view text) const override {
        return Logic::parse_value(*params_, id, text);
    }

    float meter(std::uint32_t id) const noexcept override { return meters_.get(id); }
    // Uses `Logic::inspect_word(params, key)` when the logic offers one.
    std::optional<std::uint32_t> inspect_word(std::uint32_t key) const noexcept override {
        if constexpr (requires { { Logic::inspect_word(*params_, key) } noexcept; }) {
            return Logic::inspect_word(*params_, key);
        } else {
            (void)key;
            return std::nullopt;
        }
    }

    // A logic that defines `make_editor(std::shared_ptr<Params>)` has an editor.
    bool has_editor() const noexcept override {
        return requires { Logic::make_editor(params_); };
    }
    EditorPtr make_editor() const override {
        if constexpr (requires { Logic::make_editor(params_); }) {
            auto editor = Logic::make_editor(params_);
            return EditorPtr(editor.release(),
                             [](gui::Editor* e) { delete static_cast<typename decltype(editor)::element_type*>(e); });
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
          meters_(Logic::meter_ids(*params_)),
          snapshot_(k_snapshot_capacity),
          infos_(Logic::param_infos(*params_)) {}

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
