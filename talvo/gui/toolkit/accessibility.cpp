#include "talvo/gui/toolkit/accessibility.hpp"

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
    return platform::text_fields("AccessRecord", {{"role", role_name(r.info.role)},
                                                  {"label", "\"" + r.info.label + "\""},
                                                  {"value", r.info.value ? to_text(*r.info.value) : "none"},
                                                  {"selected", r.info.selected ? to_text(*r.info.selected) : "none"},
                                                  {"enabled", to_text(r.info.enabled)},
                                                  {"event", r.event ? event_name(*r.event) : "none"}});
}

void AccessRequestQueue::push(const AccessRequest& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
}

std::vector<AccessRequest> AccessRequestQueue::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(requests_, {});
}

}  // namespace talvo::gui
