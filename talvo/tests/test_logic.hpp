/*
 * Supplies TestWrapper, the runtime wrapper instantiated with a logic whose behaviour is easy to
 * predict. Values set by id pass through TestParams::set_plain, which limits them and stores them
 * in atomics. TestLogic::process reads them once per run, fills the output and adds a RunRecord to
 * TestState, where tests find it. Saving writes the three values as bytes, and loading sends them
 * back through set_plain. The parameters are atomic, but TestState has no locking of its own.
 */
#pragma once

// A small plug-in logic for exercising the framework without the real DSP.
// Parameters: 16 switch, 103 integer -12..0 (both chunked), 200 continuous
// 0..1 (not chunked). While the switch is on, every output sample is the drop
// value, so the output shows the exact sample at which a change took effect;
// while it is off the input passes through. With the switch on, drops below
// -10 are pulled back to -10 by the logic itself. Every run is logged.

#include <xmmintrin.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "talvo/runtime_wrapper.hpp"

namespace talvo::testing {

// Inherited by both the parameters and the logic, so the two share one set of ids.
struct TestIds {
    static constexpr std::uint32_t k_power = 16, k_drop = 103, k_amount = 200, k_meter_frames = 0x2000000;
};

struct TestParams : TestIds {
    std::atomic<bool> power{false};
    std::atomic<std::int64_t> drop{0};
    std::atomic<double> amount{0.25};
    // Counts calls of set_plain, including those with an unknown id. The logic's own correction of
    // the drop bypasses it and is not counted.
    std::atomic<std::uint32_t> sets{0};

    // The default column must agree with the initial values of the atomics above: 0, 0 and 0.25.
    std::vector<ParamInfo> param_infos() const {
        using namespace param_flags;
        return {
            {k_power, "Power", "Power", ParamKind::Switch, 0, 1, 0, AUTOMATABLE | CHUNKED, "", ""},
            {k_drop, "Drop", "Drop", ParamKind::Integer, -12, 0, 0, AUTOMATABLE | CHUNKED, "st", ""},
            {k_amount, "Amount", "Amount", ParamKind::Continuous, 0, 1, 0.25, AUTOMATABLE | HIDDEN, "", ""},
        };
    }
    std::vector<std::uint32_t> meter_ids() const { return {k_meter_frames}; }

    // Compares with the limits as doubles before converting, because converting a double that does
    // not fit the integer type is undefined. Halves round away from zero, so -2.5 gives -3, and
    // 1e300 gives hi. NaN counts as 0 and is then limited.
    static std::int64_t round_clamp(double v, std::int64_t lo, std::int64_t hi) noexcept {
        if (std::isnan(v)) return std::clamp<std::int64_t>(0, lo, hi);
        const double r = std::round(v);
        if (r <= static_cast<double>(lo)) return lo;
        if (r >= static_cast<double>(hi)) return hi;
        return static_cast<std::int64_t>(r);
    }
    std::optional<double> get_plain(std::uint32_t id) const noexcept {
        switch (id) {
            case k_power: return power.load() ? 1.0 : 0.0;
            case k_drop: return static_cast<double>(drop.load());
            case k_amount: return amount.load();
            default: return std::nullopt;
        }
    }
    std::optional<double> get_normalized(std::uint32_t id) const noexcept {
        switch (id) {
            case k_power: return power.load() ? 1.0 : 0.0;
            // Maps -12..0 onto 0..1, so a drop of -3 gives 9 / 12 = 0.75.
            case k_drop: return (static_cast<double>(drop.load()) + 12.0) / 12.0;
            case k_amount: return amount.load();
            default: return std::nullopt;
        }
    }
    void set_plain(std::uint32_t id, double v) noexcept {
        sets.fetch_add(1);
        switch (id) {
            case k_power: power.store(v > 0.5); break;
            case k_drop: drop.store(round_clamp(v, -12, 0)); break;
            case k_amount: amount.store(std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0)); break;
            default: break;
        }
    }
    void set_normalized(std::uint32_t id, double n) noexcept {
        // Has to come before the clamp, which would let NaN through.
        if (std::isnan(n)) n = 0.0;
        n = std::clamp(n, 0.0, 1.0);
        switch (id) {
            case k_power: set_plain(id, std::round(n)); break;
            // The inverse of get_normalized, rounded to a whole step: 0.75 * 12 - 12 = -3.
            case k_drop: set_plain(id, std::round(n * 12.0 - 12.0)); break;
            case k_amount: set_plain(id, n); break;
            default: break;
        }
    }
    // Formats the value passed in, not the stored one, with the same rounding as set_plain: -3.6
    // for the drop reads "-4 st".
    std::optional<std::string> format_value(std::uint32_t id, double v) const {
        switch (id) {
            case k_power: return std::string(v > 0.5 ? "On" : "Off");
            case k_drop: return std::to_string(round_clamp(v, -12, 0)) + " st";
            case k_amount: return std::to_string(v);
            default: return std::nullopt;
        }
    }
    std::optional<double> parse_value(std::uint32_t, std::string_view) const { return std::nullopt; }
};

// process fills this by position, so the order of the members must match the initializer there.
struct RunRecord {
    std::uint32_t offset = 0;
    std::uint32_t frames = 0;
    bool power = false;
    std::int64_t drop = 0;
    std::uint32_t mxcsr = 0;
    std::size_t inputs = 0;
};

struct TestState {
    std::array<RunRecord, 256> runs{};
    // Goes on counting after the 256 records are full, so it can exceed runs.size(). Check it
    // before using it as an index.
    std::size_t run_count = 0;
    ProcessSetup last_setup{};
    std::size_t reset_count = 0;
};

inline const PluginIdentity& test_identity() {
    static const PluginIdentity identity = [] {
        PluginIdentity id;
        id.display_names.fill("Tester");
        id.product_name = "The Tester";
        id.vendor = "Talvo Tests";
        id.url = "https://example.invalid/tester";
        id.version = "0.0.1";
        id.slug = "tester";
        id.bundle_id = "invalid.example.tester";
        id.plugin_id = "invalid.example.tester";
        id.category = "Utility";
        // The split positions expected by the chunked processing tests depend on this value.
        id.min_chunk_frames = 32;
        return id;
    }();
    return identity;
}

struct TestLogic : TestIds {
    using State = TestState;
    using Params = TestParams;

    static const PluginIdentity& identity() { return test_identity(); }
    static std::span<const BusLayout> bus_layouts() {
        // Static, because the returned span only points at the array and must stay valid after the
        // call.
        static constexpr BusLayout layouts[] = {{2, "Main"}, {1, "Main"}};
        return layouts;
    }
    static std::shared_ptr<Params> make_params() { return std::make_shared<Params>(); }
    static std::unique_ptr<State> make_state(const Params&) { return std::make_unique<State>(); }
    // Keeps the run log, so runs from before a reset remain in it.
    static void reset(State& state, Params&, const ProcessSetup& setup) noexcept {
        state.last_setup = setup;
        ++state.reset_count;
    }
    // The correction is made before the values are read below: with the switch on and a drop of
    // -12, the run logs and outputs -10, and get_plain reports -10 afterwards.
    static void process(State& state, Params& params, const AudioBlock& block, const ProcessContext& context) noexcept {
        // Stands in for a logic that moves a parameter on its own: drops
        // below -10 are pulled back to -10 whenever the switch is on.
        if (params.power.load() && params.drop.load() < -10) params.drop.store(-10);
        // Each value is read once, so the log and all samples of a run agree even if another
        // thread sets a parameter meanwhile.
        const bool power = params.power.load();
        const std::int64_t drop = params.drop.load();
        if (state.run_count < state.runs.size()) {
            state.runs[state.run_count] = {block.offset, block.frames, power, drop, _mm_getcsr(), block.inputs.size()};
        }
        ++state.run_count;
        for (std::size_t c = 0; c < block.outputs.size(); ++c) {
            for (std::uint32_t i = block.offset; i < block.offset + block.frames; ++i) {
                // An output channel without a matching input gets silence. The input is read
                // before the output is written, so both may be the same buffer.
                const float in = c < block.inputs.size() ? block.inputs[c][i] : 0.0f;
                block.outputs[c][i] = power ? static_cast<float>(drop) : in;
            }
        }
        if (context.meters) context.meters->set_meter(k_meter_frames, static_cast<float>(block.frames));
    }
    // Key 0: how many parameter values the host has set since creation.
    static std::optional<std::uint32_t> inspect_word(const Params& p, std::uint32_t key) noexcept {
        if (key == 0) return p.sets.load();
        return std::nullopt;
    }
    static std::uint32_t latency(const State& state) noexcept {
        return state.last_setup.sample_rate > 50000.0 ? 14 : 7;
    }

    // State: "TSTS", then power, drop, amount as 8-byte doubles.
    static std::vector<std::uint8_t> save_state(const Params& p) {
        std::vector<std::uint8_t> out{'T', 'S', 'T', 'S'};
        for (double v : {p.power.load() ? 1.0 : 0.0, static_cast<double>(p.drop.load()), p.amount.load()}) {
            std::uint8_t bytes[8];
            std::memcpy(bytes, &v, 8);
            out.insert(out.end(), bytes, bytes + 8);
        }
        return out;
    }
    // Both checks come before the first set_plain, so a refused state changes nothing. The
    // signature is tested first: a shortened state that still begins with it is InvalidFrame,
    // anything else NotThisPlugin.
    static std::expected<void, StateLoadError> load_state(Params& p, std::span<const std::uint8_t> bytes) {
        if (bytes.size() < 4 || std::memcmp(bytes.data(), "TSTS", 4) != 0) {
            return std::unexpected(StateLoadError::NotThisPlugin);
        }
        if (bytes.size() != 28) return std::unexpected(StateLoadError::InvalidFrame);
        double v[3];
        // Copied rather than read in place, since the values start at byte 4 and may not be
        // aligned for a double.
        std::memcpy(v, bytes.data() + 4, 24);
        // Going through set_plain limits out-of-range and NaN values, and adds three to the set
        // count.
        p.set_plain(k_power, v[0]);
        p.set_plain(k_drop, v[1]);
        p.set_plain(k_amount, v[2]);
        return {};
    }
};

using TestWrapper = RuntimeWrapper<TestLogic>;

}  // namespace talvo::testing
