#pragma once

// A screen reader's side of UI Automation, as far as the editor's tests use
// it: the client calls of uiautomationcore.dll that read a window's element
// tree (UiaNodeFromHandle, UiaNavigate, UiaGetPropertyValue), and the calls on
// providers that reach the range-value and toggle patterns, which UI
// Automation's own client side in some systems (Wine's among them) does not.
// Windows builds only.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/text_form.hpp"
#include "platform/win32/wide_text.hpp"
#include "talvo/gui/accessibility/uia/uia_com.hpp"

using HUIANODE = struct UiaNodeHandle*;
struct UiaCondition {
    int type;  // 0: true
};
struct UiaCacheRequest {
    UiaCondition* view_condition;
    int scope;  // 1: the element
    PROPERTYID* properties;
    int property_count;
    PATTERNID* patterns;
    int pattern_count;
    int element_mode;  // 1: full
};
extern "C" {
HRESULT WINAPI UiaNodeFromHandle(HWND window, HUIANODE* node);
BOOL WINAPI UiaNodeRelease(HUIANODE node);
HRESULT WINAPI UiaGetPropertyValue(HUIANODE node, PROPERTYID property, VARIANT* value);
HRESULT WINAPI UiaNavigate(HUIANODE node, NavigateDirection direction, UiaCondition* condition,
                           UiaCacheRequest* request, SAFEARRAY** found, BSTR* tree);
HRESULT WINAPI UiaHUiaNodeFromVariant(VARIANT* value, HUIANODE* node);
}

namespace talvo::gui::uia::testing {

// Runs `client` on a thread of its own, as a screen reader's calls come from
// outside the window's thread, while `pump` runs the window thread's loop
// until its argument holds; whether the client finished in that time.
inline bool as_client(const std::function<void()>& client,
                      const std::function<bool(const std::function<bool()>&)>& pump) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        client();
        CoUninitialize();
        done.store(true);
    });
    const bool finished = pump([&] { return done.load(); });
    t.join();
    return finished;
}

// A VARIANT's text, for the printout and the checks.
inline std::string text_of(const VARIANT& v) {
    using platform::to_text;
    switch (v.vt) {
        case VT_EMPTY: return "empty";
        case VT_BSTR: return "\"" + platform::win32::from_wide(v.bstrVal ? v.bstrVal : L"") + "\"";
        case VT_I4: return to_text(std::int32_t(v.lVal));
        case VT_BOOL: return v.boolVal ? "true" : "false";
        case VT_R8: return to_text(v.dblVal);
        case VT_UNKNOWN: return "not supported";
        case VT_R8 | VT_ARRAY: {
            std::string out = "[";
            for (LONG i = 0; i < 4; ++i) {
                double d = 0;
                SafeArrayGetElement(v.parray, &i, &d);
                out += (i ? " " : "") + to_text(d);
            }
            return out + "]";
        }
        default: return "vt " + to_text(int(v.vt));
    }
}

inline std::string property(HUIANODE node, PROPERTYID id) {
    VARIANT v;
    VariantInit(&v);
    if (FAILED(UiaGetPropertyValue(node, id, &v))) return "failed";
    std::string out = text_of(v);
    VariantClear(&v);
    return out;
}

// A node that UiaNavigate found, kept with the variant that holds it.
struct FoundNode {
    HUIANODE node = nullptr;
    VARIANT holder;
    SAFEARRAY* found = nullptr;
    FoundNode() = default;
    FoundNode(const FoundNode&) = delete;
    FoundNode& operator=(const FoundNode&) = delete;
    ~FoundNode() {
        if (node != nullptr) VariantClear(&holder);
        if (found != nullptr) SafeArrayDestroy(found);
    }
};

inline bool navigate(HUIANODE from, NavigateDirection direction, FoundNode& out) {
    UiaCondition all{0};
    UiaCacheRequest request{&all, 1, nullptr, 0, nullptr, 0, 1};
    BSTR tree = nullptr;
    if (FAILED(UiaNavigate(from, direction, &all, &request, &out.found, &tree)) || out.found == nullptr) return false;
    SysFreeString(tree);
    LONG index[2] = {0, 0};
    VariantInit(&out.holder);
    if (FAILED(SafeArrayGetElement(out.found, index, &out.holder))) return false;
    return SUCCEEDED(UiaHUiaNodeFromVariant(&out.holder, &out.node)) && out.node != nullptr;
}

// What UI Automation's client side reads of one widget, and what its
// providers give for the properties that client side does not fetch
// (rectangle, range value, toggle state).
struct ReadWidget {
    std::string control_type, name, help, enabled, focusable, has_focus;
    std::string rect, value, toggle = "none";
};

inline ReadWidget read_widget(HUIANODE node) {
    return {property(node, UIA_ControlTypePropertyId),
            property(node, UIA_NamePropertyId),
            property(node, UIA_HelpTextPropertyId),
            property(node, UIA_IsEnabledPropertyId),
            property(node, UIA_IsKeyboardFocusablePropertyId),
            property(node, UIA_HasKeyboardFocusPropertyId),
            "",
            "",
            "none"};
}

// The element tree of a window as the client side reads it: the root and
// its children in order. Empty names when the window gives no root.
struct ReadTree {
    std::string root_name, root_type;
    std::vector<ReadWidget> widgets;
};

inline ReadTree read_tree(HWND window) {
    ReadTree out;
    HUIANODE root = nullptr;
    if (FAILED(UiaNodeFromHandle(window, &root)) || root == nullptr) return out;
    out.root_name = property(root, UIA_NamePropertyId);
    out.root_type = property(root, UIA_ControlTypePropertyId);
    std::vector<std::unique_ptr<FoundNode>> nodes;
    nodes.push_back(std::make_unique<FoundNode>());
    if (navigate(root, NavigateDirection_FirstChild, *nodes.back())) {
        while (true) {
            out.widgets.push_back(read_widget(nodes.back()->node));
            auto next = std::make_unique<FoundNode>();
            if (!navigate(nodes.back()->node, NavigateDirection_NextSibling, *next)) break;
            nodes.push_back(std::move(next));
        }
    }
    nodes.clear();
    UiaNodeRelease(root);
    return out;
}

template <typename Interface>
Interface* query(IUnknown* from, const GUID& iid) {
    void* out = nullptr;
    if (from == nullptr || FAILED(from->QueryInterface(iid, &out))) return nullptr;
    return static_cast<Interface*>(out);
}

// The provider of the widget at `index` (0 first) under the root.
inline IRawElementProviderSimple* widget_provider(IRawElementProviderSimple* root, int index) {
    IRawElementProviderFragment* root_fragment =
        query<IRawElementProviderFragment>(root, IID_IRawElementProviderFragment);
    if (root_fragment == nullptr) return nullptr;
    IRawElementProviderFragment* at = nullptr;
    root_fragment->Navigate(NavigateDirection_FirstChild, &at);
    root_fragment->Release();
    for (int i = 0; i < index && at != nullptr; ++i) {
        IRawElementProviderFragment* next = nullptr;
        at->Navigate(NavigateDirection_NextSibling, &next);
        at->Release();
        at = next;
    }
    if (at == nullptr) return nullptr;
    IRawElementProviderSimple* simple = query<IRawElementProviderSimple>(at, IID_IRawElementProviderSimple);
    at->Release();
    return simple;
}

template <typename Pattern>
Pattern* pattern(IRawElementProviderSimple* element, PATTERNID id, const GUID& iid) {
    IUnknown* provider = nullptr;
    if (element == nullptr || FAILED(element->GetPatternProvider(id, &provider)) || provider == nullptr) return nullptr;
    Pattern* p = query<Pattern>(provider, iid);
    provider->Release();
    return p;
}

inline com::IRangeValueProvider* range_value(IRawElementProviderSimple* element) {
    return pattern<com::IRangeValueProvider>(element, UIA_RangeValuePatternId, com::k_iid_range_value_provider);
}

inline com::IToggleProvider* toggle(IRawElementProviderSimple* element) {
    return pattern<com::IToggleProvider>(element, UIA_TogglePatternId, com::k_iid_toggle_provider);
}

// Fills in what the widgets' providers give beyond the client side's read:
// the rectangle, the range value and the toggle state.
inline void read_patterns(IRawElementProviderSimple* root, std::vector<ReadWidget>& widgets) {
    using platform::to_text;
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        IRawElementProviderSimple* element = widget_provider(root, int(i));
        if (element == nullptr) continue;
        if (auto* fragment = query<IRawElementProviderFragment>(element, IID_IRawElementProviderFragment)) {
            UiaRect r{};
            if (SUCCEEDED(fragment->get_BoundingRectangle(&r)))
                widgets[i].rect = "[" + to_text(r.left) + " " + to_text(r.top) + " " + to_text(r.width) + " " +
                                  to_text(r.height) + "]";
            fragment->Release();
        }
        if (auto* range = range_value(element)) {
            double value = 0, minimum = 0, maximum = 0, step = 0;
            range->get_Value(&value);
            range->get_Minimum(&minimum);
            range->get_Maximum(&maximum);
            range->get_SmallChange(&step);
            widgets[i].value =
                to_text(value) + " in " + to_text(minimum) + " .. " + to_text(maximum) + " step " + to_text(step);
            range->Release();
        }
        if (auto* t = toggle(element)) {
            com::ToggleState state = com::ToggleState_Indeterminate;
            t->get_ToggleState(&state);
            widgets[i].toggle = state == com::ToggleState_On ? "on" : state == com::ToggleState_Off ? "off" : "?";
            t->Release();
        }
        element->Release();
    }
}

inline void print_tree(std::ostream& out, const ReadTree& tree) {
    out << "root: type " << tree.root_type << ", name " << tree.root_name << "\n";
    for (const ReadWidget& w : tree.widgets)
        out << "  type " << w.control_type << ", name " << w.name << ", help " << w.help << ", enabled " << w.enabled
            << ", focusable " << w.focusable << ", focused " << w.has_focus << ", rect " << w.rect << ", range value "
            << (w.value.empty() ? "none" : w.value) << ", toggle " << w.toggle << "\n";
}

}  // namespace talvo::gui::uia::testing
