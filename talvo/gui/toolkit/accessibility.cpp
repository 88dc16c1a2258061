/*
 * Formats accessibility records and refusals as text, checks an action against a widget's record,
 * and passes requests between threads. accept_request only builds a request or a refusal and
 * queues nothing, while the queue stores what it is given without checking it, so the check has to
 * come before push. The pending list is the state shared between threads, and push and take both
 * hold the mutex while they touch it.
 */
#include "talvo/gui/toolkit/accessibility.hpp"

#include <cmath>
#include <utility>

#include "platform/text_form.hpp"

namespace talvo::gui {
namespace {

const char* role_name(AccessRole r) {
    switch (r) {
        case AccessRole::Button: return "Button";
        case AccessRole::CheckBox: return "CheckBox";
        case AccessRole::Slider: return "Slider";
        case AccessRole::Label: return "Label";
        case AccessRole::Group: return "Group";
        case AccessRole::RadioButton: return "RadioButton";
    }
    // Reached only by a value outside the enumeration, since each enumerator returns from the
    // switch.
    return "?";
}

const char* event_name(AccessEvent e) {
    switch (e) {
        case AccessEvent::Clicked: return "Clicked";
        case AccessEvent::DoubleClicked: return "DoubleClicked";
        case AccessEvent::TripleClicked: return "TripleClicked";
        case AccessEvent::FocusGained: return "FocusGained";
    }
    return "?";
}

}  // namespace

std::string to_string(const AccessRecord& r) {
    using platform::to_text;
    // Unset optionals print as "none", while a set 0 or false still prints as a value. The id,
    // rectangle, focus flags and help text are left out, so records that differ can give the same
    // text.
    return platform::text_fields("AccessRecord", {{"role", role_name(r.info.role)},
                                                  {"label", "\"" + r.info.label + "\""},
                                                  {"value", r.info.value ? to_text(*r.info.value) : "none"},
                                                  {"selected", r.info.selected ? to_text(*r.info.selected) : "none"},
                                                  {"enabled", to_text(r.info.enabled)},
                                                  {"event", r.event ? event_name(*r.event) : "none"}});
}

std::string_view to_string(AccessRefusal refusal) {
    switch (refusal) {
        case AccessRefusal::NotSupported: return "NotSupported";
        case AccessRefusal::ReadOnly: return "ReadOnly";
        case AccessRefusal::NotEnabled: return "NotEnabled";
        case AccessRefusal::NotANumber: return "NotANumber";
        case AccessRefusal::OutOfRange: return "OutOfRange";
    }
    return "?";
}

std::expected<AccessRequest, AccessRefusal> accept_request(const AccessRecord& record, AccessAction action,
                                                           double value) {
    const AccessInfo& info = record.info;
    const bool offered = (info.actions & std::uint32_t(action)) != 0;
    switch (action) {
        case AccessAction::Focus:
            // Focus depends on the record's focusable flag; the Focus bit in info.actions is not
            // consulted.
            if (!record.focusable) return std::unexpected(AccessRefusal::NotSupported);
            break;
        case AccessAction::SetValue:
            // Returning here when either is missing is what allows info.range to be dereferenced
            // below.
            if (!info.value || !info.range) return std::unexpected(AccessRefusal::NotSupported);
            if (!offered) return std::unexpected(AccessRefusal::ReadOnly);
            break;
        case AccessAction::Click:
        case AccessAction::Increment:
        case AccessAction::Decrement:
            if (!offered) return std::unexpected(AccessRefusal::NotSupported);
            break;
    }
    // Comes after the switch, so a disabled widget that lacks the action reports NotSupported, not
    // NotEnabled.
    if (!info.enabled) return std::unexpected(AccessRefusal::NotEnabled);
    if (action != AccessAction::SetValue) return AccessRequest{record.id, action, 0.0};
    // NaN would also fail the range comparison, so it is tested first to get its own refusal.
    if (std::isnan(value)) return std::unexpected(AccessRefusal::NotANumber);
    // Both bounds are inclusive: with a range of 0 to 1, 1.0 is accepted and 1.01 refused.
    if (!(value >= info.range->min && value <= info.range->max)) return std::unexpected(AccessRefusal::OutOfRange);
    return AccessRequest{record.id, action, value};
}

void AccessRequestQueue::push(const AccessRequest& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
}

std::vector<AccessRequest> AccessRequestQueue::take() {
    std::lock_guard lock(mutex_);
    // Emptying the list under the same lock hands each request over once, in order of arrival.
    return std::exchange(requests_, {});
}

}  // namespace talvo::gui
