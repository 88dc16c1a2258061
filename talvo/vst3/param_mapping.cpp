/*
 * Converts between the 0..1 values of VST3 and a descriptor's plain range, and fills the host's
 * parameter record through the same conversion, so the listed default agrees with later value
 * calls.
 */
#include "talvo/vst3/param_mapping.hpp"

#include <cmath>
#include <cstring>

#include "talvo/vst3/text16.hpp"

namespace talvo::vst3 {
namespace {

// NaN needs its own test because it compares false with both bounds and would otherwise pass
// through.
double clamp_unit(double value) noexcept {
    if (std::isnan(value)) return 0.0;
    if (value < 0.0) return 0.0;
    if (value > 1.0) return 1.0;
    return value;
}

}  // namespace

double normalized_to_plain(const ParamInfo& info, double normalized) noexcept {
    const double plain = clamp_unit(normalized) * (info.max_plain - info.min_plain) + info.min_plain;
    return info.is_stepped() ? std::round(plain) : plain;
}

double plain_to_normalized(const ParamInfo& info, double plain) noexcept {
    if (std::isnan(plain)) return 0.0;
    const double span = info.max_plain - info.min_plain;
    // Written as a negation so that a NaN span is refused along with zero and negative ones before
    // the division.
    if (!(span > 0.0)) return 0.0;
    return clamp_unit((plain - info.min_plain) / span);
}

void fill_parameter_info(const ParamInfo& info, ParameterInfo& out) noexcept {
    std::memset(&out, 0, sizeof out);
    out.id = info.id;
    copy_utf16(out.title, info.name);
    copy_utf16(out.shortTitle, info.short_name.empty() ? info.name : info.short_name);
    copy_utf16(out.units, info.unit);
    // Counts the steps between values, not the values: -12 to 0 gives 12.
    out.stepCount = info.is_stepped() ? static_cast<int32>(info.max_plain - info.min_plain) : 0;
    out.defaultNormalizedValue = plain_to_normalized(info, info.default_plain);
    out.unitId = 0;  // the root unit
    out.flags = 0;
    if ((info.flags & param_flags::AUTOMATABLE) != 0) out.flags |= kCanAutomate;
    if ((info.flags & param_flags::HIDDEN) != 0) out.flags |= kIsHidden;
}

}  // namespace talvo::vst3
