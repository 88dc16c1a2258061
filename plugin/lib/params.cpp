/*
 * Holds the power switch and the two integer drop parameters, and serves them to the host by id in
 * plain or normalized form. Normalized input is limited to 0..1 and rounded to a whole step before
 * it is stored; plain input to the integers is rounded into their range. Recall validation also
 * leaves a note saying which drop parameter the state carries. The two drops are stored
 * independently here: setting one does not change the other.
 */
#include "plugin/lib/params.hpp"

#include <cmath>

#include "platform/fatal.hpp"
#include "platform/text_form.hpp"
#include "plugin/kelvane_alias/recall_source.hpp"
#include "plugin/lib/rounding.hpp"

namespace quorl {
namespace {

using namespace talvo::param_flags;

// Both namespaces define these ids; if they drifted apart, recalls would be classified by the
// wrong parameter.
static_assert(k_legacy_drop_id == kelvane_alias::k_legacy_drop_id && k_drop_id == kelvane_alias::k_drop_id);

ParamInfo power_info() {
    return {k_power_id, "Kelvane Power", "Kelvane Power", ParamKind::Switch, 0.0, 1.0, 0.0, AUTOMATABLE | CHUNKED, "",
            ""};
}
ParamInfo legacy_drop_info() {
    return {k_legacy_drop_id,
            "Kelvane (legacy)",
            "Kelvane (legacy)",
            ParamKind::Integer,
            -6.0,
            0.0,
            0.0,
            AUTOMATABLE | HIDDEN | CHUNKED,
            "st",
            ""};
}
ParamInfo drop_info() {
    return {k_drop_id, "Kelvane", "Kelvane", ParamKind::Integer, -12.0, 0.0, 0.0, AUTOMATABLE | CHUNKED, "st", ""};
}

// NaN counts as 0; clamped to 0..1.
double unit_interval(double normalized) noexcept {
    if (std::isnan(normalized)) return 0.0;
    return normalized < 0.0 ? 0.0 : (normalized > 1.0 ? 1.0 : normalized);
}

// Plain value of a discrete range for a normalized value, rounded half away from zero.
double discrete_plain(double normalized, double min, double max) noexcept {
    // Rounding comes after min is added, which decides ties on negative ranges: 0.25 on -6..0 is
    // -4.5 and gives -5. On -12..0 it is exactly -9.
    return std::round(unit_interval(normalized) * (max - min) + min);
}

std::uint8_t checked_switch_default(const ParamInfo& info) {
    // NaN differs from both numbers, so it is fatal too.
    if (info.default_plain != 0.0 && info.default_plain != 1.0) {
        platform::fatal("switch parameter default is 0 or 1", platform::to_text(info.default_plain));
    }
    return info.default_plain == 1.0 ? 1 : 0;
}

std::int64_t checked_integer_default(const ParamInfo& info) {
    const double d = info.default_plain;
    // Written as a negated conjunction so that NaN, which fails every comparison, is rejected
    // before the cast.
    if (!(d == std::trunc(d) && d >= info.min_plain && d <= info.max_plain)) {
        platform::fatal("integer parameter default lies inside its range", platform::to_text(d));
    }
    return static_cast<std::int64_t>(d);
}

}  // namespace

// The default is read from info_ because the argument has been moved from. This needs info_ to be
// declared before on_, since members are initialized in declaration order.
SwitchParam::SwitchParam(ParamInfo info) : info_(std::move(info)), on_(checked_switch_default(info_)) {}

IntParam::IntParam(ParamInfo info)
    : info_(std::move(info)),
      min_(static_cast<std::int64_t>(info_.min_plain)),
      max_(static_cast<std::int64_t>(info_.max_plain)),
      value_(checked_integer_default(info_)) {}

void IntParam::set_plain(double plain) noexcept {
    value_.store(round_into_range(plain, min_, max_), std::memory_order_release);
}

// Stores only if the value still equals expected, so a change made by another thread in the
// meantime is kept and the result is false. The value found instead is not reported, because
// expected is a local copy.
bool IntParam::replace_plain(std::int64_t expected, double plain) noexcept {
    return value_.compare_exchange_strong(expected, round_into_range(plain, min_, max_), std::memory_order_acq_rel);
}

// Compares every pair in the joined list, which catches repeats within either list as well as an
// id shared between a parameter and a meter.
void check_distinct_ids(std::span<const std::uint32_t> param_ids, std::span<const std::uint32_t> meter_ids) {
    std::vector<std::uint32_t> all(param_ids.begin(), param_ids.end());
    all.insert(all.end(), meter_ids.begin(), meter_ids.end());
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            if (all[i] == all[j]) platform::fatal("parameter and meter ids are distinct", platform::to_text(all[i]));
        }
    }
}

QuorlParams::QuorlParams()
    : power_(power_info()),
      legacy_drop_(legacy_drop_info()),
      drop_(drop_info()),
      recall_owner_(std::make_shared<quorl_state::RecallOwner>()) {
    const std::uint32_t ids[] = {power_.info().id, legacy_drop_.info().id, drop_.info().id};
    check_distinct_ids(ids, k_meter_ids);
}

std::shared_ptr<QuorlParams> QuorlParams::create() { return std::make_shared<QuorlParams>(); }

std::vector<ParamInfo> QuorlParams::param_infos() const { return param_infos_static(); }

std::vector<ParamInfo> QuorlParams::param_infos_static() {
    // Built once; callers get their own copy of the list.
    static const std::vector<ParamInfo> infos = {power_info(), legacy_drop_info(), drop_info()};
    return infos;
}

void QuorlParams::append_param_infos(std::vector<ParamInfo>& list) const {
    for (const ParamInfo& info : param_infos_static()) list.push_back(info);
}

// The power switch is not an integer parameter, so its id gives null like an unknown one. Callers
// handle power first or treat null as a refusal.
IntParam* QuorlParams::integer(std::uint32_t id) noexcept {
    if (id == k_legacy_drop_id) return &legacy_drop_;
    if (id == k_drop_id) return &drop_;
    return nullptr;
}

const IntParam* QuorlParams::integer(std::uint32_t id) const noexcept {
    // The cast allows one lookup to serve both overloads; the lookup itself modifies nothing, and
    // the result becomes const again.
    return const_cast<QuorlParams*>(this)->integer(id);
}

std::optional<double> QuorlParams::get_normalized(std::uint32_t id) const noexcept {
    if (id == k_power_id) return power_.on() ? 1.0 : 0.0;
    if (const IntParam* p = integer(id)) {
        // Distance from min over the range's width: a drop of -9 gives 3 / 12 = 0.25.
        return static_cast<double>(p->value() - p->min()) / static_cast<double>(p->max() - p->min());
    }
    return std::nullopt;
}

// An unknown id is ignored. For the switch, 0.5 rounds up to 1 and turns it on.
void QuorlParams::set_normalized(std::uint32_t id, double normalized) noexcept {
    if (id == k_power_id) {
        power_.set(discrete_plain(normalized, 0.0, 1.0) > 0.5);
    } else if (IntParam* p = integer(id)) {
        p->set_plain(discrete_plain(normalized, p->info().min_plain, p->info().max_plain));
    }
}

// Returns false for power and unknown ids as well as for a value that no longer equals
// expected_plain, so false alone does not prove that the value moved.
bool QuorlParams::replace_normalized(std::uint32_t id, std::int64_t expected_plain, double normalized) noexcept {
    IntParam* p = integer(id);
    return p != nullptr &&
           p->replace_plain(expected_plain, discrete_plain(normalized, p->info().min_plain, p->info().max_plain));
}

// Reads back after writing, so the caller sees the rounded value. The two steps are not atomic
// together: a write by another thread in between is what gets returned. An unknown id gives 0.0.
double QuorlParams::set_normalized_returning_plain(std::uint32_t id, double normalized) noexcept {
    set_normalized(id, normalized);
    return get_plain(id).value_or(0.0);
}

std::optional<double> QuorlParams::set_normalized_returning_normalized(std::uint32_t id, double normalized) noexcept {
    set_normalized(id, normalized);
    return get_normalized(id);
}

std::optional<double> QuorlParams::get_plain(std::uint32_t id) const noexcept {
    if (id == k_power_id) return power_.on() ? 1.0 : 0.0;
    if (const IntParam* p = integer(id)) return static_cast<double>(p->value());
    return std::nullopt;
}

void QuorlParams::set_plain(std::uint32_t id, double plain) noexcept {
    if (id == k_power_id) {
        power_.set(plain > 0.5);  // NaN compares false: off
    } else if (IntParam* p = integer(id)) {
        p->set_plain(plain);
    }
}

std::optional<std::string> QuorlParams::format_value(std::uint32_t id, double plain) const {
    if (id == k_power_id) return std::string(plain > 0.5 ? "On" : "Off");
    // Rounds the same way as storing does, so the text matches the value that this plain number
    // would set.
    if (const IntParam* p = integer(id)) return platform::to_text(round_into_range(plain, p->min(), p->max())) + " st";
    return std::nullopt;
}

// No text is accepted for any parameter.
std::optional<double> QuorlParams::parse_value(std::uint32_t, std::string_view) const noexcept { return std::nullopt; }

// Each value is loaded on its own, so a change made during the call may show in one entry and not
// in another.
std::vector<quorl_state::ParamValue> QuorlParams::collect_values() const {
    return {{k_power_id, power_.on() ? 1.0 : 0.0},
            {k_legacy_drop_id, static_cast<double>(legacy_drop_.value())},
            {k_drop_id, static_cast<double>(drop_.value())}};
}

void QuorlParams::restore_values(std::span<const quorl_state::ParamValue> values) noexcept {
    // Applied in list order: a repeated id ends with its last value, unknown ids are skipped, and
    // parameters absent from the list keep their current values.
    for (const auto& [id, value] : values) set_plain(id, value);
}

// Refuses a recall over the limits before touching the pending note. Otherwise it notes the drop
// source with the owner's present generation, which the audio thread accepts once the owner has
// moved one past it. The values themselves are not applied here.
std::expected<void, quorl_state::RecallError> QuorlParams::validate_recall(const quorl_state::Recall& recall) {
    if (auto limit = quorl_state::recall_limit_error(recall)) {
        return std::unexpected(quorl_state::RecallError{std::string(*limit)});
    }
    if (auto generation = recall_owner_->observe()) {
        pending_recall_.note(kelvane_alias::recall_source_of(recall.values), *generation);
    } else {
        // With no generation to observe, the note is cleared, so one from an earlier recall cannot
        // linger.
        pending_recall_.note(std::nullopt, 0);
    }
    return {};
}

}  // namespace quorl
