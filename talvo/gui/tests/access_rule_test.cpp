// The rule by which both screen-reader bridges accept requests: a table of
// widgets (as their records describe them) and requests, with the answer
// each must get.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "talvo/gui/toolkit/accessibility.hpp"

namespace talvo::gui {
namespace {

// Shared by all records, so the expected request can name its widget without looking at the case.
const WidgetId k_id = WidgetId::from("widget");

// A slider at -3 in the range -12 to 0. Leaving SetValue out of the actions makes it read only
// while it keeps its value and range.
AccessRecord slider(bool enabled, std::uint32_t actions = AccessAction::SetValue | AccessAction::Focus) {
    AccessRecord r;
    r.id = k_id;
    r.info.role = AccessRole::Slider;
    r.info.enabled = enabled;
    r.info.value = -3.0;
    r.info.range = AccessRange{-12.0, 0.0, 1.0};
    r.info.actions = actions;
    r.focusable = true;
    return r;
}

// A switch with no value or range set, which is why setting a value on it counts as not supported
// rather than read only.
AccessRecord toggle(bool enabled, bool focusable = true) {
    AccessRecord r;
    r.id = k_id;
    r.info.role = AccessRole::CheckBox;
    r.info.enabled = enabled;
    r.info.selected = true;
    r.info.actions = AccessAction::Click | AccessAction::Focus;
    r.focusable = focusable;
    return r;
}

// Built from the slider, so it keeps that role and stays focusable, but it takes steps and its
// range is 0 to 1.
AccessRecord knob(bool enabled) {
    AccessRecord r = slider(enabled, AccessAction::Increment | AccessAction::Decrement | AccessAction::SetValue);
    r.info.range = AccessRange{0.0, 1.0, 0.01};
    r.info.value = 0.5;
    return r;
}

// Besides single reasons, the table fixes which one wins when two apply. A read-only and disabled
// slider answers ReadOnly, and a disabled one asked for 3.0, above its end of 0, answers
// NotEnabled. Both ends belong to the range, so -12 is accepted and -12.5 refused. Minus infinity
// is out of range, while NaN has a reason of its own.
TEST(AccessRuleTest, EveryRequestIsAcceptedOrRefusedForOneReason) {
    using R = AccessRefusal;
    const struct {
        const char* what;
        AccessRecord record;
        AccessAction action;
        double value;
        std::optional<R> refusal;  // none: accepted
    } cases[] = {
        {"value set", slider(true), AccessAction::SetValue, -7.0, std::nullopt},
        {"value set at an end", slider(true), AccessAction::SetValue, -12.0, std::nullopt},
        {"value set, disabled", slider(false), AccessAction::SetValue, -7.0, R::NotEnabled},
        {"value set, disabled and out of range", slider(false), AccessAction::SetValue, 3.0, R::NotEnabled},
        {"value set above the range", slider(true), AccessAction::SetValue, 0.5, R::OutOfRange},
        {"value set below the range", slider(true), AccessAction::SetValue, -12.5, R::OutOfRange},
        {"value set, infinite", slider(true), AccessAction::SetValue, -INFINITY, R::OutOfRange},
        {"value set, not a number", slider(true), AccessAction::SetValue, std::nan(""), R::NotANumber},
        {"value set, read only", slider(true, std::uint32_t(AccessAction::Focus)), AccessAction::SetValue, -7.0,
         R::ReadOnly},
        {"value set, read only and disabled", slider(false, std::uint32_t(AccessAction::Focus)), AccessAction::SetValue,
         -7.0, R::ReadOnly},
        {"value set on a switch", toggle(true), AccessAction::SetValue, 1.0, R::NotSupported},
        {"click", toggle(true), AccessAction::Click, 0.0, std::nullopt},
        {"click, disabled", toggle(false), AccessAction::Click, 0.0, R::NotEnabled},
        {"click on a slider", slider(true), AccessAction::Click, 0.0, R::NotSupported},
        {"focus", toggle(true), AccessAction::Focus, 0.0, std::nullopt},
        {"focus, disabled", toggle(false), AccessAction::Focus, 0.0, R::NotEnabled},
        {"focus, not focusable", toggle(true, false), AccessAction::Focus, 0.0, R::NotSupported},
        {"increment", knob(true), AccessAction::Increment, 0.0, std::nullopt},
        {"decrement, disabled", knob(false), AccessAction::Decrement, 0.0, R::NotEnabled},
        {"increment on a switch", toggle(true), AccessAction::Increment, 0.0, R::NotSupported},
    };
    for (const auto& c : cases) {
        // Names the case in each failure message, since all cases share the same assertions.
        SCOPED_TRACE(c.what);
        const auto answer = accept_request(c.record, c.action, c.value);
        if (!c.refusal) {
            ASSERT_TRUE(answer.has_value()) << to_string(answer.error());
            // Only SetValue carries its number into the accepted request; other actions are
            // expected to carry 0.
            const double value = c.action == AccessAction::SetValue ? c.value : 0.0;
            EXPECT_EQ(*answer, (AccessRequest{k_id, c.action, value}));
        } else {
            ASSERT_FALSE(answer.has_value());
            // Compared as text, so a mismatch prints the names of both reasons.
            EXPECT_EQ(to_string(answer.error()), to_string(*c.refusal));
        }
    }
}

}  // namespace
}  // namespace talvo::gui
