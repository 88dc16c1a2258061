// The editor window as a screen reader on Windows reaches it: UI Automation
// gets the root provider from the window's WM_GETOBJECT answer, walks the
// widgets and reads their properties through its own client side
// (UiaNodeFromHandle, UiaNavigate, UiaGetPropertyValue), and drives the
// register and the foot switch through the range-value and toggle patterns
// of the providers themselves, whose requests reach the editor as clicks and
// value sets do. The editor is a stand-in with the four widgets of the
// product's editor, on a real window with its render thread.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/text_form.hpp"
#include "platform/win32/wide_text.hpp"
#include "talvo/gui/gui_session.hpp"
#include "talvo/gui/uia/uia_com.hpp"
#include "talvo/gui/uia/window_provider.hpp"

// UI Automation's client side, as far as this test uses it.
using HUIANODE = struct UiaNodeHandle*;
// Declared by hand and passed by pointer, so the order and size of the fields here and in the
// request below have to match what UI Automation's library reads.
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
// C linkage keeps these names unmangled, so they bind to the functions that UI Automation's
// library exports.
HRESULT WINAPI UiaNodeFromHandle(HWND window, HUIANODE* node);
BOOL WINAPI UiaNodeRelease(HUIANODE node);
HRESULT WINAPI UiaGetPropertyValue(HUIANODE node, PROPERTYID property, VARIANT* value);
HRESULT WINAPI UiaNavigate(HUIANODE node, NavigateDirection direction, UiaCondition* condition,
                           UiaCacheRequest* request, SAFEARRAY** found, BSTR* tree);
HRESULT WINAPI UiaHUiaNodeFromVariant(VARIANT* value, HUIANODE* node);
}

namespace talvo::gui {
namespace {

namespace com = uia::com;
using namespace std::chrono_literals;

// Ids are hashes of their text, so each frame finds the same widget again; interact and
// access_requests_for have to be given the same id for a request to reach its widget.
const WidgetId k_register = WidgetId::from("register");
const WidgetId k_power = WidgetId::from("power");
const WidgetId k_toggles[2] = {WidgetId::from("contrast"), WidgetId::from("motion")};
// Two corners in the window's client coordinates. The register is 860 - 100 = 760 wide and 140 -
// 60 = 80 high, the size the first test expects from its provider.
const Rect k_register_rect{{100, 60}, {860, 140}};
const Rect k_power_rect{{440, 300}, {520, 380}};
const Rect k_toggle_rects[2] = {{{20, 560}, {44, 584}}, {{60, 560}, {84, 584}}};
constexpr std::uint32_t k_drop_param = 103;
constexpr std::uint32_t k_power_param = 16;

// Indexed by the step itself, so the 13 entries cover 0 to 12 and the order matters: entry 7 is
// "down seven semitones".
const char* const k_intervals[13] = {"unison",
                                     "down one semitone",
                                     "down two semitones",
                                     "down three semitones",
                                     "down four semitones",
                                     "down five semitones",
                                     "down six semitones",
                                     "down seven semitones",
                                     "down eight semitones",
                                     "down nine semitones",
                                     "down ten semitones",
                                     "down eleven semitones",
                                     "down one octave"};

// The sign is U+2212, not an ASCII hyphen, and zero has none: step 3 gives "−3 st", step 0 gives
// "0 st". The expected names in the test spell it the same way.
std::string readout(int step) { return step == 0 ? "0 st" : "\u2212" + std::to_string(step) + " st"; }

// One call to the host's edit interface. Begin and end carry 0.0 as their value, so whole
// sequences can be compared with ==, which compares the doubles exactly.
struct Gesture {
    char kind;  // begin, set, end
    std::uint32_t id;
    double value;
    friend bool operator==(const Gesture&, const Gesture&) = default;
};

// Logs the edit calls in the order they arrive, so a test can check that a change came as begin,
// set, end and that nothing else was sent.
class RecordingEdits final : public HostEdits {
public:
    void begin_edit(std::uint32_t id) override { gestures.push_back({'b', id, 0.0}); }
    void set_param(std::uint32_t id, double v) override { gestures.push_back({'s', id, v}); }
    void end_edit(std::uint32_t id) override { gestures.push_back({'e', id, 0.0}); }
    float get_meter(std::uint32_t) const override { return 0.0f; }
    std::vector<Gesture> gestures;
};

// The pitch register (a slider of steps 0 … 12 shown as −step), the foot
// switch and the two view toggles, with the product editor's descriptions.
class FourWidgetEditor final : public Editor {
public:
    std::string name() const override { return "Kelvane"; }

    // Requests and clicks are applied before the widget is described, so the record made in a
    // frame already carries the value that the frame's input set.
    void frame(Ui& ui, const HostContext& host) override {
        ui.painter().fill_rect(ui.area(), 0, Rgba::opaque(20, 24, 28));

        const Response r = ui.interact(k_register, k_register_rect, Sense::Click | Sense::Focus);
        for (const AccessRequest& q : ui.access_requests_for(k_register)) {
            // The range test is written as a negated "inside" check so that NaN, for which both
            // comparisons are false, is skipped too. What passes rounds to a step from 0 to 12,
            // which keeps the k_intervals lookup in bounds.
            if (q.action != AccessAction::SetValue || !(q.value >= -12.0 && q.value <= 0.0)) continue;
            step_ = int(std::round(-q.value));
            // The parameter runs against the step: step 0 sends 1.0 and step 12 sends 0.0. A
            // request for -7 gives step 7 and sends (12 - 7) / 12 = 5/12.
            host.automate(k_drop_param, double(12 - step_) / 12.0);
        }
        ui.describe(r, [&] {
            AccessInfo info;
            info.role = AccessRole::Slider;
            // State, readout and interval go into one label, so a client that reads just the name
            // hears the whole state, such as "Kelvane on: −3 st (down three semitones)".
            info.label = "Kelvane " + std::string(power_ ? "on" : "bypassed") + ": " + readout(step_) + " (" +
                         k_intervals[step_] + ")";
            info.value = -double(step_);
            // Minimum, maximum and step, in the same negative units as the value above; the
            // range-value provider reports these three as -12, 0 and 1.
            info.range = AccessRange{-12.0, 0.0, 1.0};
            info.actions = AccessAction::SetValue | AccessAction::Focus;
            return info;
        });
        // The client reads the tooltip as the widget's help text, so a change of wording here also
        // changes the expected strings in the first test.
        ui.tooltip(r, "Kelvane " + readout(step_) + ". Click or drag a step, scroll, or use the arrow keys.");

        const Response p = ui.interact(k_power, k_power_rect, Sense::Click | Sense::Focus);
        // A toggle request from a provider arrives as a click, so the pointer and UI Automation
        // share this one path to the host.
        if (p.clicked) {
            power_ = !power_;
            host.automate(k_power_param, power_ ? 1.0 : 0.0);
        }
        ui.describe(p, [&] { return check_box(std::string("Kelvane power ") + (power_ ? "on" : "bypassed"), power_); });
        ui.tooltip(p, power_ ? "Power: ON. Click, Enter or Space to bypass. The selected step is kept."
                             : "Power: BYPASS. Click, Enter or Space to engage. The selected step is kept.");

        const char* const labels[2] = {"High contrast", "Reduced motion"};
        const char* const tips[2] = {"High contrast: flat black, white text and heavy borders",
                                     "Reduced motion: no glow travel or fades"};
        for (int i = 0; i < 2; ++i) {
            const Response t = ui.interact(k_toggles[i], k_toggle_rects[i], Sense::Click | Sense::Focus);
            // View toggles keep their state in the editor and send no automation. The gesture
            // counts in the tests rest on that: only the register and the foot switch add entries.
            if (t.clicked) toggles_[i] = !toggles_[i];
            ui.describe(t, [&] { return check_box(labels[i], toggles_[i]); });
            ui.tooltip(t, tips[i]);
        }
    }

private:
    // Gives no value or range, so its widgets show a toggle state taken from `selected` and no
    // range value. The click action is what lets a client toggle them.
    static AccessInfo check_box(std::string label, bool on) {
        AccessInfo info;
        info.role = AccessRole::CheckBox;
        info.label = std::move(label);
        info.selected = on;
        info.actions = AccessAction::Click | AccessAction::Focus;
        return info;
    }

    // The starting state behind the first test's expectations: "−3 st", power on, high contrast
    // off, reduced motion on.
    int step_ = 3;
    bool power_ = true;
    bool toggles_[2] = {false, true};
};

class FakeServices final : public HostServices {
public:
    // The id returned here is the one that the test's loop hands to on_timer; the two have to stay
    // equal for the session to see its own timer.
    std::optional<std::uint32_t> register_timer(std::uint32_t) override { return 7; }
    void unregister_timer(std::uint32_t) override {}
    bool register_fd(int) override { return false; }
    void unregister_fd(int) override {}
};

// A VARIANT's text, for the printout and the checks.
std::string text_of(const VARIANT& v) {
    using platform::to_text;
    switch (v.vt) {
        case VT_EMPTY: return "empty";
        // A null BSTR is a valid empty string, so it is replaced by an empty literal before
        // conversion.
        case VT_BSTR: return "\"" + platform::win32::from_wide(v.bstrVal ? v.bstrVal : L"") + "\"";
        case VT_I4: return to_text(std::int32_t(v.lVal));
        case VT_BOOL: return v.boolVal ? "true" : "false";
        case VT_R8: return to_text(v.dblVal);
        // UI Automation answers a property that the element lacks with a reserved IUnknown object,
        // not with an error, hence this text.
        case VT_UNKNOWN: return "not supported";
        case VT_R8 | VT_ARRAY: {
            std::string out = "[";
            // Reads four doubles, as many as a rectangle has. An element that cannot be read stays
            // 0 because `d` is set afresh in each round.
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

std::string property(HUIANODE node, PROPERTYID id) {
    VARIANT v;
    VariantInit(&v);
    // A failed read comes back as text, so it shows up in the printout and in the comparison
    // instead of ending the walk.
    if (FAILED(UiaGetPropertyValue(node, id, &v))) return "failed";
    // The text is copied out before VariantClear frees the string that the variant owns.
    std::string out = text_of(v);
    VariantClear(&v);
    return out;
}

// A node that UiaNavigate found, kept with the variant that holds it.
struct FoundNode {
    HUIANODE node = nullptr;
    VARIANT holder;
    SAFEARRAY* found = nullptr;
    // `holder` is uninitialised until navigate() has run VariantInit, so it is cleared only once a
    // node was set. `found` has a check of its own because it can be filled although a later step
    // failed. A copy would free both twice, so a FoundNode stays where it was made.
    ~FoundNode() {
        if (node != nullptr) VariantClear(&holder);
        if (found != nullptr) SafeArrayDestroy(found);
    }
};

bool navigate(HUIANODE from, NavigateDirection direction, FoundNode& out) {
    UiaCondition all{0};
    // Asks for the element alone and caches no properties or patterns, so property() fetches each
    // value from the provider when it is called.
    UiaCacheRequest request{&all, 1, nullptr, 0, nullptr, 0, 1};
    BSTR tree = nullptr;
    // Success with no array means there is nothing in that direction, for example after the last
    // sibling; returning false then ends the caller's walk.
    if (FAILED(UiaNavigate(from, direction, &all, &request, &out.found, &tree)) || out.found == nullptr) return false;
    SysFreeString(tree);
    // The result is a two-dimensional array, and its entry (0, 0) is the element that was found.
    LONG index[2] = {0, 0};
    VariantInit(&out.holder);
    if (FAILED(SafeArrayGetElement(out.found, index, &out.holder))) return false;
    return SUCCEEDED(UiaHUiaNodeFromVariant(&out.holder, &out.node)) && out.node != nullptr;
}

// What UI Automation's client side reads of one widget, and what its
// providers give for the properties Wine's client side does not fetch
// (rectangle, range value, toggle state).
struct ReadWidget {
    // The first six are filled by the client-side pass. The rest keep their defaults until the
    // provider pass, so an empty `value` means the widget offers no range value.
    std::string control_type, name, help, enabled, focusable, has_focus;
    std::string rect, value, toggle = "none";
};

ReadWidget read_widget(HUIANODE node) {
    // Fills the struct by position, so this order has to follow the order in which the fields are
    // declared.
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

template <typename Interface>
Interface* query(IUnknown* from, const GUID& iid) {
    void* out = nullptr;
    // A null source counts as "not offered", which lets calls be chained. A pointer that is
    // returned carries a reference of its own, which the caller releases.
    if (from == nullptr || FAILED(from->QueryInterface(iid, &out))) return nullptr;
    return static_cast<Interface*>(out);
}

// The provider of the widget at `index` (0 first) under the root.
IRawElementProviderSimple* widget_provider(IRawElementProviderSimple* root, int index) {
    IRawElementProviderFragment* root_fragment =
        query<IRawElementProviderFragment>(root, IID_IRawElementProviderFragment);
    if (root_fragment == nullptr) return nullptr;
    IRawElementProviderFragment* at = nullptr;
    root_fragment->Navigate(NavigateDirection_FirstChild, &at);
    root_fragment->Release();
    // Steps along the siblings and releases each one once the next is known. Index 1 takes one
    // step, from the register to the foot switch; an index past the end runs into null and returns
    // null.
    for (int i = 0; i < index && at != nullptr; ++i) {
        IRawElementProviderFragment* next = nullptr;
        at->Navigate(NavigateDirection_NextSibling, &next);
        at->Release();
        at = next;
    }
    if (at == nullptr) return nullptr;
    // Navigate hands out fragments, while properties and patterns are asked of the simple
    // interface, so the last step changes interface and gives back the fragment's reference.
    IRawElementProviderSimple* simple = query<IRawElementProviderSimple>(at, IID_IRawElementProviderSimple);
    at->Release();
    return simple;
}

template <typename Pattern>
Pattern* pattern(IRawElementProviderSimple* element, PATTERNID id, const GUID& iid) {
    IUnknown* provider = nullptr;
    // GetPatternProvider may succeed and still give null for a pattern the element does not
    // support, so both the result and the pointer are checked.
    if (element == nullptr || FAILED(element->GetPatternProvider(id, &provider)) || provider == nullptr) return nullptr;
    Pattern* p = query<Pattern>(provider, iid);
    // query() took its own reference for the typed pointer, so the untyped one is given back here.
    provider->Release();
    return p;
}

class UiaBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        host_ = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 40, 30, 1000, 700,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(host_, nullptr);
        // Shows the window without activating it; the first test expects that no widget has the
        // keyboard focus at the start.
        ShowWindow(host_, SW_SHOWNA);
        edits_ = std::make_shared<RecordingEdits>();
        session_ = std::make_unique<GuiSession>([] { return std::make_unique<FourWidgetEditor>(); },
                                                HostContext(edits_), services_);
        // The order is fixed: the editor's window is created, placed inside the host's and then
        // shown.
        ASSERT_TRUE(session_->create("win32", false));
        ASSERT_TRUE(session_->set_parent("win32", reinterpret_cast<std::uintptr_t>(host_)));
        ASSERT_TRUE(session_->show());
        // Waits until frames have been presented, because the widgets that a provider lists are
        // described by the editor's frame().
        ASSERT_TRUE(run_frames_until([&] { return session_->frames_presented() >= 2; }));
    }
    void TearDown() override {
        // The session goes before the host window, since destroying the host would take the child
        // window with it. IsWindow covers the test that has already destroyed the host itself.
        session_.reset();
        if (IsWindow(host_)) DestroyWindow(host_);
    }

    // The host's loop: messages, and a frame on every timer tick, until
    // `done` holds or 20 s pass.
    bool run_frames_until(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        // The condition is tested before the deadline, so one that already holds returns true
        // without running a frame.
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
            session_->on_timer(7);
            std::this_thread::sleep_for(15ms);
        }
        return true;
    }
    // Runs `client` on a thread of its own, as a screen reader's calls come
    // from outside the window's thread, while the host's loop runs.
    void as_client(const std::function<void()>& client) {
        // Atomic because the client's thread writes it while the loop reads it. It is set last, so
        // the loop goes on answering while COM shuts down on that thread.
        std::atomic<bool> done{false};
        std::thread t([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            // A failed ASSERT inside `client` returns from that lambda only, so `done` is still
            // set and the loop ends.
            client();
            CoUninitialize();
            done.store(true);
        });
        const bool finished = run_frames_until([&] { return done.load(); });
        // After the join, locals that the client filled can be read without a lock.
        t.join();
        EXPECT_TRUE(finished);
    }
    // Dereferences the optional, so it is valid only while the session has a window.
    HWND child() const { return reinterpret_cast<HWND>(*session_->window()); }

    HWND host_ = nullptr;
    FakeServices services_;
    std::shared_ptr<RecordingEdits> edits_;
    std::unique_ptr<GuiSession> session_;
};

TEST_F(UiaBridgeTest, UiAutomationReadsTheWidgetsAndDrivesTheRegisterAndTheFootSwitch) {
    ASSERT_NE(session_->accessibility(), nullptr);
    EXPECT_EQ(session_->accessibility()->link(), AccessibilityBridge::Link::Connected);
    // Providers report rectangles in screen coordinates, so the client area's corner is needed to
    // work out where the register should be.
    POINT origin{0, 0};
    ClientToScreen(child(), &origin);

    // The tree as UI Automation's client side reads it.
    std::vector<ReadWidget> widgets;
    std::string root_name, root_type;
    as_client([&] {
        HUIANODE root = nullptr;
        ASSERT_HRESULT_SUCCEEDED(UiaNodeFromHandle(child(), &root));
        ASSERT_NE(root, nullptr);
        root_name = property(root, UIA_NamePropertyId);
        root_type = property(root, UIA_ControlTypePropertyId);
        // Each step starts from the node before it, so the nodes stay alive until the walk is
        // over. The pointers keep each FoundNode in place when the vector grows.
        std::vector<std::unique_ptr<FoundNode>> nodes;
        nodes.push_back(std::make_unique<FoundNode>());
        if (navigate(root, NavigateDirection_FirstChild, *nodes.back())) {
            while (true) {
                widgets.push_back(read_widget(nodes.back()->node));
                auto next = std::make_unique<FoundNode>();
                if (!navigate(nodes.back()->node, NavigateDirection_NextSibling, *next)) break;
                nodes.push_back(std::move(next));
            }
        }
        nodes.clear();
        UiaNodeRelease(root);
    });
    // Carries a reference that is held to the end of the test, so that the root can also be asked
    // after the editor has closed.
    IRawElementProviderSimple* root = uia::window_provider(reinterpret_cast<std::uintptr_t>(child()));
    ASSERT_NE(root, nullptr);
    as_client([&] {
        for (std::size_t i = 0; i < widgets.size(); ++i) {
            IRawElementProviderSimple* element = widget_provider(root, int(i));
            // A missing provider ends this pass early; the empty fields it leaves then fail the
            // comparisons further down.
            ASSERT_NE(element, nullptr);
            auto* fragment = query<IRawElementProviderFragment>(element, IID_IRawElementProviderFragment);
            UiaRect r{};
            EXPECT_HRESULT_SUCCEEDED(fragment->get_BoundingRectangle(&r));
            using platform::to_text;
            widgets[i].rect =
                "[" + to_text(r.left) + " " + to_text(r.top) + " " + to_text(r.width) + " " + to_text(r.height) + "]";
            fragment->Release();
            if (auto* range = pattern<com::IRangeValueProvider>(element, UIA_RangeValuePatternId,
                                                                com::k_iid_range_value_provider)) {
                double value = 0, minimum = 0, maximum = 0, step = 0;
                range->get_Value(&value);
                range->get_Minimum(&minimum);
                range->get_Maximum(&maximum);
                range->get_SmallChange(&step);
                widgets[i].value =
                    to_text(value) + " in " + to_text(minimum) + " .. " + to_text(maximum) + " step " + to_text(step);
                range->Release();
            }
            if (auto* toggle =
                    pattern<com::IToggleProvider>(element, UIA_TogglePatternId, com::k_iid_toggle_provider)) {
                // Starts as indeterminate, so a read that sets nothing prints "?" and is not
                // mistaken for "off".
                com::ToggleState state = com::ToggleState_Indeterminate;
                toggle->get_ToggleState(&state);
                widgets[i].toggle = state == com::ToggleState_On ? "on" : state == com::ToggleState_Off ? "off" : "?";
                toggle->Release();
            }
            element->Release();
        }
    });
    std::cout << "root: type " << root_type << ", name " << root_name << "\n";
    for (const ReadWidget& w : widgets)
        std::cout << "  type " << w.control_type << ", name " << w.name << ", help " << w.help << ", enabled "
                  << w.enabled << ", focusable " << w.focusable << ", focused " << w.has_focus << ", rect " << w.rect
                  << ", range value " << (w.value.empty() ? "none" : w.value) << ", toggle " << w.toggle << "\n";

    // The inner quotes come from text_of, which wraps each string value in them.
    EXPECT_EQ(root_name, "\"Kelvane\"");
    // Control types are compared as decimal text, because text_of writes an integer variant that
    // way.
    EXPECT_EQ(root_type, "50033");
    // Has to stop the test when it fails, since the loop below indexes four entries.
    ASSERT_EQ(widgets.size(), 4u);
    // Listed in the order in which frame() describes the widgets, which is also the sibling order
    // of their providers.
    const struct {
        std::string type, name, help;
    } expected[4] = {
        {"50015", "\"Kelvane on: \u22123 st (down three semitones)\"",
         "\"Kelvane \u22123 st. Click or drag a step, scroll, or use the arrow keys.\""},
        {"50000", "\"Kelvane power on\"", "\"Power: ON. Click, Enter or Space to bypass. The selected step is kept.\""},
        {"50000", "\"High contrast\"", "\"High contrast: flat black, white text and heavy borders\""},
        {"50000", "\"Reduced motion\"", "\"Reduced motion: no glow travel or fades\""},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(widgets[i].control_type, expected[i].type);
        EXPECT_EQ(widgets[i].name, expected[i].name);
        EXPECT_EQ(widgets[i].help, expected[i].help);
        EXPECT_EQ(widgets[i].enabled, "true");
        EXPECT_EQ(widgets[i].focusable, "true");
        EXPECT_EQ(widgets[i].has_focus, "false");
    }
    using platform::to_text;
    EXPECT_EQ(widgets[0].rect,
              "[" + to_text(double(origin.x + 100)) + " " + to_text(double(origin.y + 60)) + " 760 80]");

    // The register to −7 and the foot switch toggled through the providers'
    // patterns, as UI Automation would call them.
    IRawElementProviderSimple* reg = nullptr;
    IRawElementProviderSimple* power = nullptr;
    as_client([&] {
        reg = widget_provider(root, 0);
        power = widget_provider(root, 1);
        auto* range = pattern<com::IRangeValueProvider>(reg, UIA_RangeValuePatternId, com::k_iid_range_value_provider);
        auto* toggle = pattern<com::IToggleProvider>(power, UIA_TogglePatternId, com::k_iid_toggle_provider);
        ASSERT_NE(range, nullptr);
        ASSERT_NE(toggle, nullptr);
        // The register offers no toggle, so a pattern is given only where the widget's description
        // supports it.
        EXPECT_EQ(pattern<com::IToggleProvider>(reg, UIA_TogglePatternId, com::k_iid_toggle_provider), nullptr);
        double value = 0, minimum = 0, maximum = 0, small = 0;
        BOOL read_only = TRUE;
        EXPECT_HRESULT_SUCCEEDED(range->get_Value(&value));
        EXPECT_HRESULT_SUCCEEDED(range->get_Minimum(&minimum));
        EXPECT_HRESULT_SUCCEEDED(range->get_Maximum(&maximum));
        EXPECT_HRESULT_SUCCEEDED(range->get_SmallChange(&small));
        EXPECT_HRESULT_SUCCEEDED(range->get_IsReadOnly(&read_only));
        EXPECT_EQ(value, -3.0);
        EXPECT_EQ(minimum, -12.0);
        EXPECT_EQ(maximum, 0.0);
        EXPECT_EQ(small, 1.0);
        EXPECT_FALSE(read_only);
        com::ToggleState state = com::ToggleState_Indeterminate;
        EXPECT_HRESULT_SUCCEEDED(toggle->get_ToggleState(&state));
        EXPECT_EQ(state, com::ToggleState_On);

        // Refused values change nothing.
        EXPECT_EQ(range->SetValue(0.5), E_INVALIDARG);
        // NaN compares false with both limits, so a plain "below minimum or above maximum" test
        // would let it through.
        EXPECT_EQ(range->SetValue(NAN), E_INVALIDARG);
        // Success here means the request was accepted; the step itself changes when the editor's
        // frame() takes the request up.
        EXPECT_HRESULT_SUCCEEDED(range->SetValue(-7.0));
        EXPECT_HRESULT_SUCCEEDED(toggle->Toggle());
        // The keyboard focus to the high-contrast toggle.
        IRawElementProviderSimple* contrast = widget_provider(root, 2);
        auto* fragment = query<IRawElementProviderFragment>(contrast, IID_IRawElementProviderFragment);
        ASSERT_NE(fragment, nullptr);
        // Moving the focus adds no gesture. Its effect shows in the access records that the test
        // waits for further down.
        EXPECT_HRESULT_SUCCEEDED(fragment->SetFocus());
        fragment->Release();
        contrast->Release();
        range->Release();
        toggle->Release();
    });
    // The requests reach the editor at its next frame, each as one gesture.
    ASSERT_TRUE(run_frames_until([&] { return edits_->gestures.size() >= 6; }));
    // The set values follow from frame(): step 7 gives (12 - 7) / 12, and the foot switch went
    // from on to off, which is 0.0. An edit from one of the refused values would break this list.
    const std::vector<Gesture> expected_gestures = {{'b', k_drop_param, 0.0},  {'s', k_drop_param, 5.0 / 12.0},
                                                    {'e', k_drop_param, 0.0},  {'b', k_power_param, 0.0},
                                                    {'s', k_power_param, 0.0}, {'e', k_power_param, 0.0}};
    EXPECT_EQ(edits_->gestures, expected_gestures);

    // The next frames' records say so.
    ASSERT_TRUE(run_frames_until([&] {
        const auto& records = session_->ui()->access_records();
        // Record 2 is the high-contrast toggle. The size is checked first so that the index is
        // valid.
        return records.size() == 4 && records[2].focused;
    }));
    std::string name_after, value_after, toggle_after, focus_after;
    as_client([&] {
        HUIANODE node = nullptr;
        ASSERT_HRESULT_SUCCEEDED(UiaNodeFromHandle(child(), &node));
        FoundNode first, second, third;
        ASSERT_TRUE(navigate(node, NavigateDirection_FirstChild, first));
        ASSERT_TRUE(navigate(first.node, NavigateDirection_NextSibling, second));
        ASSERT_TRUE(navigate(second.node, NavigateDirection_NextSibling, third));
        name_after = property(first.node, UIA_NamePropertyId);
        focus_after = property(first.node, UIA_HasKeyboardFocusPropertyId) + " " +
                      property(second.node, UIA_HasKeyboardFocusPropertyId) + " " +
                      property(third.node, UIA_HasKeyboardFocusPropertyId);
        // Asks the providers obtained before the change, which shows that one held by a client
        // reports the current state, not the state at the time it was made.
        auto* range = pattern<com::IRangeValueProvider>(reg, UIA_RangeValuePatternId, com::k_iid_range_value_provider);
        auto* toggle = pattern<com::IToggleProvider>(power, UIA_TogglePatternId, com::k_iid_toggle_provider);
        double value = 0;
        com::ToggleState state = com::ToggleState_Indeterminate;
        range->get_Value(&value);
        toggle->get_ToggleState(&state);
        value_after = platform::to_text(value);
        // Anything but a clear Off becomes "on", so a failed read cannot pass the check for "off".
        toggle_after = state == com::ToggleState_Off ? "off" : "on";
        range->Release();
        toggle->Release();
        UiaNodeRelease(node);
    });
    std::cout << "after: register " << name_after << ", value " << value_after << ", foot switch " << toggle_after
              << ", focused (register, foot switch, high contrast) " << focus_after << "\n";
    // The name reflects both requests at once: the new step and the bypassed power.
    EXPECT_EQ(name_after, "\"Kelvane bypassed: \u22127 st (down seven semitones)\"");
    EXPECT_EQ(value_after, "-7");
    EXPECT_EQ(toggle_after, "off");
    EXPECT_EQ(focus_after, "false false true");

    // A client that holds providers after the editor closed is told so.
    const std::uintptr_t window = *session_->window();
    session_->destroy();
    EXPECT_EQ(uia::window_provider(window), nullptr);
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(reg->GetPropertyValue(UIA_NamePropertyId, &v), HRESULT(UIA_E_ELEMENTNOTAVAILABLE));
    EXPECT_EQ(root->GetPropertyValue(UIA_NamePropertyId, &v), HRESULT(UIA_E_ELEMENTNOTAVAILABLE));
    // Once the editor is gone no pattern is handed out, so this route ends in null without
    // reaching a provider method.
    auto* range = pattern<com::IRangeValueProvider>(reg, UIA_RangeValuePatternId, com::k_iid_range_value_provider);
    EXPECT_EQ(range, nullptr);
    // COM requires that an object keeps answering for an interface it supports, so QueryInterface
    // still works here. The refusal has to come from the method itself.
    auto* late = query<com::IRangeValueProvider>(reg, com::k_iid_range_value_provider);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->SetValue(-1.0), HRESULT(UIA_E_ELEMENTNOTAVAILABLE));
    late->Release();
    // The providers outlive the session through these references, and giving them back after
    // destroy() has to work.
    reg->Release();
    power->Release();
    root->Release();
}

TEST_F(UiaBridgeTest, OnlyEditorWindowsOnTheirOwnThreadAreBridged) {
    // Declared before the bridge pointer below, so the queue is still there when that pointer is
    // destroyed.
    AccessRequestQueue requests;
    const struct {
        const char* what;
        std::uintptr_t window;
    } refused[] = {
        {"no window", 0},
        {"the host's window, not an editor's", reinterpret_cast<std::uintptr_t>(host_)},
        {"a window that is gone", 0x7fff0},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AccessibilityBridge::start("Kelvane", requests, c.window), nullptr);
    }
    std::unique_ptr<AccessibilityBridge> from_elsewhere;
    // Joined at once, so the result can be read here without a lock; only the calling thread
    // differs from a valid start.
    std::thread([&] {
        from_elsewhere = AccessibilityBridge::start("Kelvane", requests, reinterpret_cast<std::uintptr_t>(child()));
    }).join();
    EXPECT_EQ(from_elsewhere, nullptr) << "not the window's thread";
    // Window and thread are both right this time, which leaves the session's own bridge as the
    // reason for the refusal.
    EXPECT_EQ(AccessibilityBridge::start("Kelvane", requests, reinterpret_cast<std::uintptr_t>(child())), nullptr)
        << "the window is served already";
    // The session's own bridge still serves the window.
    IRawElementProviderSimple* root = uia::window_provider(reinterpret_cast<std::uintptr_t>(child()));
    ASSERT_NE(root, nullptr);
    root->Release();
    // None of the refused starts may leave a request in the queue they were given.
    EXPECT_TRUE(requests.take().empty());
}

TEST_F(UiaBridgeTest, ProvidersOfAWindowTheHostDestroyedFirstAreNoLongerAvailable) {
    IRawElementProviderSimple* root = uia::window_provider(reinterpret_cast<std::uintptr_t>(child()));
    ASSERT_NE(root, nullptr);
    IRawElementProviderSimple* power = widget_provider(root, 1);
    ASSERT_NE(power, nullptr);
    // Taken while the window exists, to show later that its old handle no longer leads to a
    // provider.
    const std::uintptr_t window = reinterpret_cast<std::uintptr_t>(child());

    // Windows destroys child windows along with their parent, so the editor's window goes too,
    // without the session being told to close.
    DestroyWindow(host_);
    // Checked before any frame or timer tick, so the bridge has to notice the loss while the
    // window is being destroyed.
    EXPECT_EQ(session_->accessibility()->link(), AccessibilityBridge::Link::Unavailable);
    EXPECT_EQ(uia::window_provider(window), nullptr);
    for (int i = 0; i < 3; ++i) session_->on_timer(7);  // frames into a window that is gone
    // Asks the provider directly, because GetPatternProvider gives nothing once the window is
    // gone, and the refusal of Toggle itself is what matters here.
    auto* toggle = query<com::IToggleProvider>(power, com::k_iid_toggle_provider);
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->Toggle(), HRESULT(UIA_E_ELEMENTNOTAVAILABLE));
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(root->GetPropertyValue(UIA_NamePropertyId, &v), HRESULT(UIA_E_ELEMENTNOTAVAILABLE));
    toggle->Release();
    // Closing has to work although the window is already gone, and while the test still holds two
    // providers.
    session_->destroy();
    power->Release();
    root->Release();
    // The refused toggle must not reach the host, neither in a late frame nor while closing.
    EXPECT_TRUE(edits_->gestures.empty());
}

}  // namespace
}  // namespace talvo::gui
