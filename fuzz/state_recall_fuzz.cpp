// What the parameter record does with a state frame the reader accepts: the
// frame is written from fuzzed (id, value) pairs (NaN, infinities, 1e308 and
// raw bit patterns among them) and loaded through the recall protocol. An
// accepted load leaves every parameter at what the last pair for its id
// gives (NaN as 0, rounded half away from zero, clamped into range), notes
// the recall source `recall_source_of` names for the audio thread, and
// commits once; a refused load changes nothing.

#include <fuzzer/FuzzedDataProvider.h>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "fuzz_values.hpp"
#include "plugin/kelvane_alias/recall_source.hpp"
#include "plugin/lib/params.hpp"
#include "plugin/state/state_frame.hpp"
#include "plugin/state/state_load.hpp"

namespace {

constexpr std::uint64_t k_hash = 0x0888e2fd793843b4ull;

std::uint32_t fuzzed_id(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: return quorl::k_power_id;
        case 1: return quorl::k_legacy_drop_id;
        case 2: return quorl::k_drop_id;
        case 3: return quorl::k_meter_ids[in.ConsumeIntegralInRange<std::size_t>(0, 3)];
        default: return in.ConsumeIntegral<std::uint32_t>();
    }
}

// The plain value the record holds after `plain` is restored into [lo, hi].
double restored_integer(double plain, double lo, double hi) {
    const double v = std::isnan(plain) ? 0.0 : std::round(plain);
    return v < lo ? lo : (v > hi ? hi : v);
}

struct Expected {
    double power = 1.0;
    double legacy_drop = 0.0;
    double drop = 0.0;
};

Expected expected_after(Expected e, const std::vector<quorl_state::ParamValue>& values) {
    for (const auto& [id, value] : values) {
        if (id == quorl::k_power_id) e.power = value > 0.5 ? 1.0 : 0.0;
        if (id == quorl::k_legacy_drop_id) e.legacy_drop = restored_integer(value, -6.0, 0.0);
        if (id == quorl::k_drop_id) e.drop = restored_integer(value, -12.0, 0.0);
    }
    return e;
}

std::optional<kelvane_alias::RecallSource> source_by_rule(const std::vector<quorl_state::ParamValue>& values) {
    bool legacy = false;
    for (const auto& v : values) {
        if (v.id == kelvane_alias::k_drop_id) return kelvane_alias::RecallSource::Current;
        legacy = legacy || v.id == kelvane_alias::k_legacy_drop_id;
    }
    if (legacy) return kelvane_alias::RecallSource::Legacy;
    return std::nullopt;
}

Expected held(const quorl::QuorlParams& params) {
    return {*params.get_plain(quorl::k_power_id), *params.get_plain(quorl::k_legacy_drop_id),
            *params.get_plain(quorl::k_drop_id)};
}

bool same(const Expected& a, const Expected& b) {
    return a.power == b.power && a.legacy_drop == b.legacy_drop && a.drop == b.drop;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::FILE* const quiet = std::fopen("/dev/null", "w");
    FuzzedDataProvider in(data, size);
    std::vector<quorl_state::ParamValue> values(in.ConsumeIntegralInRange<std::size_t>(0, 24));
    for (auto& v : values) v = {fuzzed_id(in), fuzz_values::awkward_double(in)};
    const std::vector<std::uint8_t> custom = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<int>(0, 16));
    const std::vector<std::uint8_t> persist = in.ConsumeRemainingBytes<std::uint8_t>();

    if (kelvane_alias::recall_source_of(values) != source_by_rule(values)) std::abort();

    const auto frame = quorl_state::write_state_frame(k_hash, values, custom, persist);
    if (!frame) return 0;
    quorl::QuorlParams params;
    params.restore_values(std::vector<quorl_state::ParamValue>{{quorl::k_power_id, 1.0}});
    const Expected before = held(params);
    const auto generation_before = params.recall_owner()->observe();

    const auto loaded = quorl_state::load_state_committed(*frame, k_hash, params, quiet);
    if (!loaded) {
        if (loaded.error().kind != quorl_state::StateLoadErrorKind::Refused) std::abort();  // the frame is ours
        if (!same(held(params), before) || params.recall_owner()->observe() != generation_before) std::abort();
        return 0;
    }
    if (!params.recall_owner()->is_current_generation(*loaded)) std::abort();
    if (!same(held(params), expected_after(before, values))) std::abort();
    for (const std::uint32_t id : {quorl::k_power_id, quorl::k_legacy_drop_id, quorl::k_drop_id}) {
        const auto normalized = params.get_normalized(id);
        if (!normalized || !(*normalized >= 0.0 && *normalized <= 1.0)) std::abort();
    }
    if (params.pending_recall().take(*params.recall_owner()) != source_by_rule(values)) std::abort();

    // What the record holds writes to a frame that loads back to it.
    const auto again = quorl_state::write_state_frame(k_hash, params.collect_values(), {}, {});
    quorl::QuorlParams second;
    if (!again || !quorl_state::load_state(*again, k_hash, second, quiet) || !same(held(second), held(params))) {
        std::abort();
    }
    return 0;
}
