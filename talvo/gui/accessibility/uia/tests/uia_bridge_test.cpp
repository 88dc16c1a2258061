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
#include "talvo/gui/accessibility/uia/tests/uia_client.hpp"
#include "talvo/gui/accessibility/uia/uia_com.hpp"
#include "talvo/gui/accessibility/uia/window_provider.hpp"
#include "talvo/gui/gui_session.hpp"
#include "talvo/gui/tests/recording_edits.hpp"

namespace talvo::gui {
namespace {

namespace com = uia::com;
using namespace uia::testing;
using namespace std::chrono_literals;

const WidgetId k_register = WidgetId::from("register");
const WidgetId k_power = WidgetId::from("power");
const WidgetId k_toggles[2] = {WidgetId::from("contrast"), WidgetId::from("motion")};
// Corner points, not a size: the width is 860 − 100 = 760 and the height 140 − 60 = 80, the
// numbers the first test expects in the rectangle it reads back.
const Rect k_register_rect{{100, 60}, {860, 140}};
const Rect k_power_rect{{440, 300}, {520, 380}};
const Rect k_toggle_rects[2] = {{{20, 560}, {44, 584}}, {{60, 560}, {84, 584}}};
constexpr std::uint32_t k_drop_param = 103;
constexpr std::uint32_t k_power_param = 16;

// Indexed directly by step_, so the table needs an entry for every step from 0 to 12.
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

// Uses the minus sign U+2212 rather than a hyphen, as the expected names in the tests do:
// readout(7) gives "−7 st". Step 0 has no sign.
std::string readout(int step) { return step == 0 ? "0 st" : "\u2212" + std::to_string(step) + " st"; }

using testing::Gesture;
using testing::RecordingEdits;

// The pitch register (a slider of steps 0 … 12 shown as −step), the foot
// switch and the two view toggles, with the product editor's descriptions.
class FourWidgetEditor final : public Editor {
public:
    std::string name() const override { return "Kelvane"; }
    // Every widget described as disabled from the next frame on.
    void disable() { enabled_ = false; }

    // The register is handled before the foot switch, so its label is built from power_ as it
    // stood before a click in the same frame. After a toggle, the register's name says "bypassed"
    // one frame later than the foot switch's own name does.
    void frame(Ui& ui, const HostContext& host) override {
        ui.painter().fill_rect(ui.area(), 0, Rgba::opaque(20, 24, 28));

        const Response r = ui.interact(k_register, k_register_rect, Sense::Click | Sense::Focus);
        for (const AccessRequest& q : ui.access_requests_for(k_register)) {
            // Written as a negated "inside the range" test so that NaN, for which both comparisons
            // are false, is skipped too. It keeps step_ within k_intervals.
            if (q.action != AccessAction::SetValue || !(q.value >= -12.0 && q.value <= 0.0)) continue;
            // The accessible value is the negative of the step: −7.0 becomes step 7. A fractional
            // value goes to the nearest step, so −7.4 also becomes 7.
            step_ = int(std::round(-q.value));
            // The parameter runs opposite to the step: step 0 sends 1.0, step 12 sends 0.0, and
            // step 7 sends (12 − 7) / 12 = 5/12.
            host.automate(k_drop_param, double(12 - step_) / 12.0);
        }
        // Described after the requests are handled, so a value set in this frame is already in
        // this frame's label and value.
        ui.describe(r, [&] {
            AccessInfo info;
            info.role = AccessRole::Slider;
            info.label = "Kelvane " + std::string(power_ ? "on" : "bypassed") + ": " + readout(step_) + " (" +
                         k_intervals[step_] + ")";
            info.value = -double(step_);
            // Lowest value, highest value and step, which the range-value pattern returns as
            // Minimum, Maximum and SmallChange.
            info.range = AccessRange{-12.0, 0.0, 1.0};
            info.actions = AccessAction::SetValue | AccessAction::Focus;
            info.enabled = enabled_;
            return info;
        });
        ui.tooltip(r, "Kelvane " + readout(step_) + ". Click or drag a step, scroll, or use the arrow keys.");

        const Response p = ui.interact(k_power, k_power_rect, Sense::Click | Sense::Focus);
        // A toggle request comes in as an ordinary click on the widget, so unlike the register the
        // foot switch has no request loop.
        if (p.clicked) {
            power_ = !power_;
            host.automate(k_power_param, power_ ? 1.0 : 0.0);
        }
        ui.describe(p, [&] {
            return check_box(std::string("Kelvane power ") + (power_ ? "on" : "bypassed"), power_, enabled_);
        });
        ui.tooltip(p, power_ ? "Power: ON. Click, Enter or Space to bypass. The selected step is kept."
                             : "Power: BYPASS. Click, Enter or Space to engage. The selected step is kept.");

        const char* const labels[2] = {"High contrast", "Reduced motion"};
        const char* const tips[2] = {"High contrast: flat black, white text and heavy borders",
                                     "Reduced motion: no glow travel or fades"};
        for (int i = 0; i < 2; ++i) {
            const Response t = ui.interact(k_toggles[i], k_toggle_rects[i], Sense::Click | Sense::Focus);
            // The view toggles change local state and never call automate, so a click on one
            // leaves no gesture in the recorded edits.
            if (t.clicked) toggles_[i] = !toggles_[i];
            ui.describe(t, [&] { return check_box(labels[i], toggles_[i], enabled_); });
            ui.tooltip(t, tips[i]);
        }
    }

private:
    // Shared by the foot switch and both view toggles. The state travels in `selected`, which the
    // toggle pattern reads as on or off, and the actions offer Click but not SetValue.
    static AccessInfo check_box(std::string label, bool on, bool enabled) {
        AccessInfo info;
        info.enabled = enabled;
        info.role = AccessRole::CheckBox;
        info.label = std::move(label);
        info.selected = on;
        info.actions = AccessAction::Click | AccessAction::Focus;
        return info;
    }

    // The first test depends on these starting values: step 3 gives the value −3 and "down three
    // semitones", and power_ gives the first toggle state, on.
    int step_ = 3;
    bool power_ = true;
    bool toggles_[2] = {false, true};
    // Goes into the descriptions and nothing else: frame() still obeys requests and clicks while
    // this is false. A refusal seen by a test therefore comes from in front of the editor, not
    // from the editor.
    bool enabled_ = true;
};

class FakeServices final : public HostServices {
public:
    // The tests pass this same 7 to on_timer, so the two must change together. No real timer runs;
    // a frame comes when a test calls on_timer.
    std::optional<std::uint32_t> register_timer(std::uint32_t) override { return 7; }
    void unregister_timer(std::uint32_t) override {}
    bool register_fd(int) override { return false; }
    void unregister_fd(int) override {}
};

class UiaBridgeTest : public ::testing::Test {
protected:
    // The order matters: the host window must exist before the session can be parented to it, and
    // the session is created and parented before it is shown.
    void SetUp() override {
        host_ = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 40, 30, 1000, 700,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(host_, nullptr);
        // SW_SHOWNA shows the window without activating it, so the test does not pull activation
        // from whatever window has it.
        ShowWindow(host_, SW_SHOWNA);
        edits_ = std::make_shared<RecordingEdits>();
        session_ = std::make_unique<GuiSession>(
            [this] {
                auto editor = std::make_unique<FourWidgetEditor>();
                // The session owns the editor; this plain pointer is kept so that a test can reach
                // disable(), and it is valid only as long as the session keeps that editor.
                editor_ = editor.get();
                return editor;
            },
            HostContext(edits_), services_);
        ASSERT_TRUE(session_->create("win32", false));
        ASSERT_TRUE(session_->set_parent("win32", reinterpret_cast<std::uintptr_t>(host_)));
        ASSERT_TRUE(session_->show());
        // Waits for two presented frames, so that tests start on an editor that has already
        // described its widgets.
        ASSERT_TRUE(run_frames_until([&] { return session_->frames_presented() >= 2; }));
    }
    void TearDown() override {
        // The session goes before the host because its window is a child of the host's, and
        // Windows destroys children with their parent. One test destroys the host itself, hence
        // the IsWindow check.
        session_.reset();
        if (IsWindow(host_)) DestroyWindow(host_);
    }

    // The host's loop: messages, and a frame on every timer tick, until
    // `done` holds or 20 s pass.
    bool run_frames_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        // The condition is tested before the clock and before any frame, so one that already holds
        // returns true without running a frame. A condition that never holds turns the call into a
        // plain wait of `limit`, which two tests' steps below make use of.
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
            // PeekMessageW above also delivers messages sent from other threads, which is how a
            // client's WM_GETOBJECT gets its answer. Without that loop a client thread would wait
            // on this one until the limit.
            session_->on_timer(7);
            std::this_thread::sleep_for(15ms);
        }
        return true;
    }
    // Runs `client` as a screen reader's thread while the host's loop runs.
    void as_client(const std::function<void()>& client) {
        // The expectation fails if the client is not done within the loop's limit. An ASSERT_
        // inside `client` leaves that function alone; the test's body carries on after this call.
        EXPECT_TRUE(
            uia::testing::as_client(client, [&](const std::function<bool()>& done) { return run_frames_until(done); }));
    }
    // Needs a session that has a window, since the result of window() is dereferenced unchecked.
    // Tests that compare the handle after closing copy it beforehand.
    HWND child() const { return reinterpret_cast<HWND>(*session_->window()); }

    HWND host_ = nullptr;
    FourWidgetEditor* editor_ = nullptr;
    FakeServices services_;
    std::shared_ptr<RecordingEdits> edits_;
    // Declared after services_ and edits_, which it is built from, so that it would be destroyed
    // before them; TearDown normally resets it earlier still.
    std::unique_ptr<GuiSession> session_;
};

TEST_F(UiaBridgeTest, UiAutomationReadsTheWidgetsAndDrivesTheRegisterAndTheFootSwitch) {
    ASSERT_NE(session_->accessibility(), nullptr);
    EXPECT_EQ(session_->accessibility()->link(), AccessibilityBridge::Link::Connected);
    // Provider rectangles are in screen coordinates, so the client area's origin is needed to work
    // out the expected one.
    POINT origin{0, 0};
    ClientToScreen(child(), &origin);

    // The tree as UI Automation's client side reads it, with what the
    // providers' patterns add.
    ReadTree tree;
    // Has to run off this thread: the read sends messages to the editor's window, and this thread
    // must be free to answer them.
    as_client([&] { tree = read_tree(child()); });
    IRawElementProviderSimple* root = uia::window_provider(reinterpret_cast<std::uintptr_t>(child()));
    ASSERT_NE(root, nullptr);
    as_client([&] { read_patterns(root, tree.widgets); });
    print_tree(std::cout, tree);
    const std::string& root_name = tree.root_name;
    const std::string& root_type = tree.root_type;
    const std::vector<ReadWidget>& widgets = tree.widgets;

    EXPECT_EQ(root_name, "\"Kelvane\"");
    EXPECT_EQ(root_type, "50033");
    // An ASSERT, because the loop below indexes four widgets. The strings compared here carry
    // quotation marks, which text_of puts around text values.
    ASSERT_EQ(widgets.size(), 4u);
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
    // With the client area's origin at (50, 61), for example, the register's rectangle reads "[150
    // 121 760 80]": left, top, width, height.
    EXPECT_EQ(widgets[0].rect,
              "[" + to_text(double(origin.x + 100)) + " " + to_text(double(origin.y + 60)) + " 760 80]");

    // The register to −7 and the foot switch toggled through the providers'
    // patterns, as UI Automation would call them.
    IRawElementProviderSimple* reg = nullptr;
    // Both providers are declared outside the client function because they are kept to the end of
    // the test, to be asked again after the changes and after the editor has closed.
    IRawElementProviderSimple* power = nullptr;
    as_client([&] {
        reg = widget_provider(root, 0);
        power = widget_provider(root, 1);
        auto* range = pattern<com::IRangeValueProvider>(reg, UIA_RangeValuePatternId, com::k_iid_range_value_provider);
        auto* toggle = pattern<com::IToggleProvider>(power, UIA_TogglePatternId, com::k_iid_toggle_provider);
        ASSERT_NE(range, nullptr);
        ASSERT_NE(toggle, nullptr);
        // A slider must not offer the toggle pattern; the helper returns null when the provider
        // gives none.
        EXPECT_EQ(pattern<com::IToggleProvider>(reg, UIA_TogglePatternId, com::k_iid_toggle_provider), nullptr);
        double value = 0, minimum = 0, maximum = 0, small = 0;
        // Starts as TRUE, and the toggle state below as Indeterminate, so a getter that succeeds
        // without writing its result fails the check.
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
        EXPECT_EQ(range->SetValue(NAN), E_INVALIDARG);
        // Success here means the request was accepted. The editor's state changes later, in a
        // frame run by the other thread.
        EXPECT_HRESULT_SUCCEEDED(range->SetValue(-7.0));
        EXPECT_HRESULT_SUCCEEDED(toggle->Toggle());
        // The keyboard focus to the high-contrast toggle.
        IRawElementProviderSimple* contrast = widget_provider(root, 2);
        auto* fragment = query<IRawElementProviderFragment>(contrast, IID_IRawElementProviderFragment);
        ASSERT_NE(fragment, nullptr);
        EXPECT_HRESULT_SUCCEEDED(fragment->SetFocus());
        fragment->Release();
        contrast->Release();
        // Releases the two patterns but not reg and power, which are used again below.
        range->Release();
        toggle->Release();
    });
    // The requests reach the editor at its next frame, each as one gesture.
    ASSERT_TRUE(run_frames_until([&] { return edits_->gestures.size() >= 6; }));
    // Three entries to a gesture: begin, set, end, with 0.0 in the entries that carry no value.
    // Moving to −7 sets 5/12, and switching the power off sets 0.0. The exact comparison works
    // because 5.0 / 12.0 is the same division that the editor does.
    const std::vector<Gesture> expected_gestures = {{'b', k_drop_param, 0.0},  {'s', k_drop_param, 5.0 / 12.0},
                                                    {'e', k_drop_param, 0.0},  {'b', k_power_param, 0.0},
                                                    {'s', k_power_param, 0.0}, {'e', k_power_param, 0.0}};
    EXPECT_EQ(edits_->gestures, expected_gestures);

    // The next frames' records say so.
    ASSERT_TRUE(run_frames_until([&] {
        // Record 2 is the high-contrast toggle, since records follow the order in which frame()
        // describes the widgets. The size is checked first, so the index is valid.
        const auto& records = session_->ui()->access_records();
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
        // Asks the providers obtained before the change, which shows that a held provider reports
        // the present state and not the one it was fetched in.
        auto* range = pattern<com::IRangeValueProvider>(reg, UIA_RangeValuePatternId, com::k_iid_range_value_provider);
        auto* toggle = pattern<com::IToggleProvider>(power, UIA_TogglePatternId, com::k_iid_toggle_provider);
        double value = 0;
        com::ToggleState state = com::ToggleState_Indeterminate;
        range->get_Value(&value);
        toggle->get_ToggleState(&state);
        value_after = platform::to_text(value);
        toggle_after = state == com::ToggleState_Off ? "off" : "on";
        range->Release();
        toggle->Release();
        UiaNodeRelease(node);
    });
    std::cout << "after: register " << name_after << ", value " << value_after << ", foot switch " << toggle_after
              << ", focused (register, foot switch, high contrast) " << focus_after << "\n";
    // One name confirms both requests: "bypassed" comes from the foot switch and −7 from the value
    // set. The name has U+2212, while the number read through the pattern prints with a plain
    // hyphen.
    EXPECT_EQ(name_after, "\"Kelvane bypassed: \u22127 st (down seven semitones)\"");
    EXPECT_EQ(value_after, "-7");
    EXPECT_EQ(toggle_after, "off");
    EXPECT_EQ(focus_after, "false false true");

    // A client that holds providers after the editor closed is told so.
    const std::uintptr_t window = *session_->window();
    // The window handle is copied above because the lookup below needs it after the session has
    // closed.
    session_->destroy();
    EXPECT_EQ(uia::window_provider(window), nullptr);
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(reg->GetPropertyValue(UIA_NamePropertyId, &v), HRESULT(UIA_E_ELEMENTNOTAVAILABLE));
    EXPECT_EQ(root->GetPropertyValue(UIA_NamePropertyId, &v), HRESULT(UIA_E_ELEMENTNOTAVAILABLE));
    auto* range = pattern<com::IRangeValueProvider>(reg, UIA_RangeValuePatternId, com::k_iid_range_value_provider);
    EXPECT_EQ(range, nullptr);
    // QueryInterface still succeeds where GetPatternProvider gives nothing, as COM expects an
    // object to keep the interfaces it has. The call on that interface is what reports the loss,
    // and −1.0 is within the range, so the range cannot be the reason.
    auto* late = query<com::IRangeValueProvider>(reg, com::k_iid_range_value_provider);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->SetValue(-1.0), HRESULT(UIA_E_ELEMENTNOTAVAILABLE));
    late->Release();
    // The references kept by the test hold these provider objects past the session's end, so they
    // are released here, after the last call on them.
    reg->Release();
    power->Release();
    root->Release();
}

// Disabled widgets refuse value sets, toggles and focus with NotEnabled, by
// the toolkit's rule that the AT-SPI bridge follows as well.
TEST_F(UiaBridgeTest, DisabledWidgetsRefuseEveryRequest) {
    // Needs no lock, since frames run on this same thread. The change shows once a frame has
    // described the widgets again, which the wait below looks for.
    editor_->disable();
    ASSERT_TRUE(run_frames_until([&] {
        const auto& records = session_->ui()->access_records();
        return records.size() == 4 && !records[0].info.enabled;
    }));
    // The condition never holds, so this runs frames for 100 ms more, and the false result is
    // expected and ignored.
    run_frames_until([] { return false; }, 100ms);
    IRawElementProviderSimple* root = uia::window_provider(reinterpret_cast<std::uintptr_t>(child()));
    ASSERT_NE(root, nullptr);
    as_client([&] {
        IRawElementProviderSimple* reg = widget_provider(root, 0);
        IRawElementProviderSimple* power = widget_provider(root, 1);
        auto* range = pattern<com::IRangeValueProvider>(reg, UIA_RangeValuePatternId, com::k_iid_range_value_provider);
        auto* toggle = pattern<com::IToggleProvider>(power, UIA_TogglePatternId, com::k_iid_toggle_provider);
        auto* fragment = query<IRawElementProviderFragment>(power, IID_IRawElementProviderFragment);
        ASSERT_NE(range, nullptr);
        ASSERT_NE(toggle, nullptr);
        ASSERT_NE(fragment, nullptr);
        // −7.0 would be accepted from an enabled register, so the error here can only come from
        // the disabled state.
        EXPECT_EQ(range->SetValue(-7.0), HRESULT(UIA_E_ELEMENTNOTENABLED));
        EXPECT_EQ(toggle->Toggle(), HRESULT(UIA_E_ELEMENTNOTENABLED));
        EXPECT_EQ(fragment->SetFocus(), HRESULT(UIA_E_ELEMENTNOTENABLED));
        fragment->Release();
        range->Release();
        toggle->Release();
        reg->Release();
        power->Release();
    });
    root->Release();
    // Gives a request that slipped through time to reach the editor, which would obey it and
    // record a gesture; checking at once could miss it.
    run_frames_until([] { return false; }, 200ms);
    EXPECT_TRUE(edits_->gestures.empty());
    for (const AccessRecord& r : session_->ui()->access_records()) EXPECT_FALSE(r.focused) << to_string(r);
}

// Bridges are started here against a queue of the test's own, apart from the session's. Every
// start must return null, and the bridge the session already has must go on serving its window.
TEST_F(UiaBridgeTest, OnlyEditorWindowsOnTheirOwnThreadAreBridged) {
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
    // Joined on the spot, so from_elsewhere has its final value before it is checked.
    std::thread([&] {
        from_elsewhere = AccessibilityBridge::start("Kelvane", requests, reinterpret_cast<std::uintptr_t>(child()));
    }).join();
    EXPECT_EQ(from_elsewhere, nullptr) << "not the window's thread";
    EXPECT_EQ(AccessibilityBridge::start("Kelvane", requests, reinterpret_cast<std::uintptr_t>(child())), nullptr)
        << "the window is served already";
    // The session's own bridge still serves the window.
    IRawElementProviderSimple* root = uia::window_provider(reinterpret_cast<std::uintptr_t>(child()));
    // The refused starts must not have displaced the provider registered for this window.
    ASSERT_NE(root, nullptr);
    root->Release();
    EXPECT_TRUE(requests.take().empty());
}

// The providers are fetched while the window lives and called after it is gone. Destroying the
// host takes the editor's child window with it, while the session still exists and has not been
// told to close.
TEST_F(UiaBridgeTest, ProvidersOfAWindowTheHostDestroyedFirstAreNoLongerAvailable) {
    IRawElementProviderSimple* root = uia::window_provider(reinterpret_cast<std::uintptr_t>(child()));
    ASSERT_NE(root, nullptr);
    IRawElementProviderSimple* power = widget_provider(root, 1);
    ASSERT_NE(power, nullptr);
    const std::uintptr_t window = reinterpret_cast<std::uintptr_t>(child());

    DestroyWindow(host_);
    // No frame runs between the window's destruction and this check, so the bridge has to notice
    // the loss without waiting for the next tick.
    EXPECT_EQ(session_->accessibility()->link(), AccessibilityBridge::Link::Unavailable);
    EXPECT_EQ(uia::window_provider(window), nullptr);
    for (int i = 0; i < 3; ++i) session_->on_timer(7);  // frames into a window that is gone
    // Queried directly instead of through the pattern helper, which returns null for an element
    // that is no longer available, so that Toggle itself can be seen to fail.
    auto* toggle = query<com::IToggleProvider>(power, com::k_iid_toggle_provider);
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->Toggle(), HRESULT(UIA_E_ELEMENTNOTAVAILABLE));
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(root->GetPropertyValue(UIA_NamePropertyId, &v), HRESULT(UIA_E_ELEMENTNOTAVAILABLE));
    toggle->Release();
    // Closing the session must also work after its window has gone, and with two providers still
    // held by the test.
    session_->destroy();
    power->Release();
    root->Release();
    EXPECT_TRUE(edits_->gestures.empty());
}

}  // namespace
}  // namespace talvo::gui
