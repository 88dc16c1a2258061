// Kelvane.clap's editor as a screen reader on Windows reaches it: the built
// library loaded as a host loads it, its editor opened through clap.gui in
// the host's window, and UI Automation's client side reading the element tree
// of the editor's window. The register and the foot switch are driven through
// the range-value and toggle patterns of the providers that window hands to
// UI Automation, and the host hears each as one gesture of plain values.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "plugin/lib/params.hpp"
#include "talvo/clap/clap_gui_abi.hpp"
#include "talvo/clap/host/clap_host.hpp"
#include "talvo/gui/accessibility/uia/tests/uia_client.hpp"

namespace quorl {
namespace {

using namespace std::chrono_literals;
using namespace talvo::gui::uia::testing;
namespace abi = talvo::clap_abi;
using talvo::clap_host::ClapLibrary;
using talvo::clap_host::HostedPlugin;
using talvo::clap_host::OutputEvent;

// Expected log entries for the comparisons in the test: the second field is 0, and the gesture
// boundaries carry 0.0 as their value.
OutputEvent begin(std::uint32_t id) { return {abi::CLAP_EVENT_PARAM_GESTURE_BEGIN, 0, id, 0.0}; }
OutputEvent value(std::uint32_t id, double v) { return {abi::CLAP_EVENT_PARAM_VALUE, 0, id, v}; }
OutputEvent end(std::uint32_t id) { return {abi::CLAP_EVENT_PARAM_GESTURE_END, 0, id, 0.0}; }
using Log = std::vector<OutputEvent>;

// ---- the root provider the editor's window hands to UI Automation ----

using ReturnProvider = LRESULT(WINAPI*)(HWND, WPARAM, LPARAM, IRawElementProviderSimple*);

// What the library handed to UiaReturnRawElementProvider when it answered
// WM_GETOBJECT: the root of the tree UI Automation's client side reads.
struct HandedOut {
    // Held for each read or write of the fields below.
    std::mutex mutex;
    // Called by return_provider without a null check, so SetUp stores it before it redirects the
    // import. forget_handed_out leaves it set because the redirected import keeps pointing at
    // return_provider.
    ReturnProvider original = nullptr;
    HWND window = nullptr;
    // Owns one reference, taken in return_provider and given back in forget_handed_out.
    IRawElementProviderSimple* root = nullptr;
};

// One instance for the process, because the replacement is a plain function and its arguments
// carry no pointer to a fixture.
HandedOut& handed_out() {
    static HandedOut h;
    return h;
}

// Takes the place of the imported function, so its signature and calling convention must match
// ReturnProvider. It notes the provider on the way and forwards the arguments unchanged, so the
// window's answer stays what it would have been.
LRESULT WINAPI return_provider(HWND window, WPARAM wparam, LPARAM lparam, IRawElementProviderSimple* provider) {
    HandedOut& h = handed_out();
    ReturnProvider original = nullptr;
    {
        // The scope ends before the forwarded call. The mutex is not recursive, so a nested entry
        // on this thread while it was held would deadlock.
        std::lock_guard lock(h.mutex);
        original = h.original;
        // The first non-null provider is kept until forget_handed_out runs. Repeated requests add
        // no references, and a provider from a second window would be forwarded but not recorded.
        if (provider != nullptr && h.root == nullptr) {
            provider->AddRef();
            h.window = window;
            h.root = provider;
        }
    }
    return original(window, wparam, lparam, provider);
}

// A new reference to the root provider handed out for `window`, or null.
IRawElementProviderSimple* handed_out_root(HWND window) {
    HandedOut& h = handed_out();
    std::lock_guard lock(h.mutex);
    if (h.root == nullptr || h.window != window) return nullptr;
    // The reference is added under the lock, so forget_handed_out cannot drop the last one in
    // between. The caller must release it.
    h.root->AddRef();
    return h.root;
}

void forget_handed_out() {
    HandedOut& h = handed_out();
    std::lock_guard lock(h.mutex);
    if (h.root != nullptr) h.root->Release();
    h.root = nullptr;
    h.window = nullptr;
}

// Points `module`'s import of `function` from `dll` (which resolves to
// `resolved`) at `replacement`; the address the import had, or null when the
// module does not import it.
void* redirect_import(HMODULE module, const char* dll, const char* function, void* resolved, void* replacement) {
    // A module handle is the address the module is loaded at, and the PE headers give offsets from
    // that address, so each table below is found by adding base.
    auto* base = reinterpret_cast<std::uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return nullptr;
    // The descriptors, one per imported DLL, end with an entry whose Name is 0.
    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); d->Name != 0; ++d) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), dll) != 0) continue;
        // The loader has already filled this table with function addresses, and the module's calls
        // go through it, so changing a slot diverts them.
        auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        // The name table runs parallel to the slots. Without it the names are gone, since the
        // loader wrote addresses over them, and the search falls back to comparing addresses.
        const auto* names = d->OriginalFirstThunk != 0
                                ? reinterpret_cast<const IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk)
                                : nullptr;
        for (; slot->u1.Function != 0; ++slot) {
            bool match = false;
            if (names != nullptr) {
                // An import by ordinal has no name to compare and stays unmatched.
                if (!IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) {
                    const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
                    match = std::strcmp(reinterpret_cast<const char*>(by_name->Name), function) == 0;
                }
                // Advances for ordinal imports as well; otherwise each later name would be paired
                // with the wrong slot.
                ++names;
            } else {
                match = resolved != nullptr && slot->u1.Function == reinterpret_cast<ULONG_PTR>(resolved);
            }
            if (!match) continue;
            DWORD protection = 0;
            // The slot may lie in a read-only page, where a plain write would fault. A failure
            // here returns null, like a missing import, with the slot unchanged.
            if (!VirtualProtect(&slot->u1.Function, sizeof(slot->u1.Function), PAGE_READWRITE, &protection))
                return nullptr;
            void* was = reinterpret_cast<void*>(slot->u1.Function);
            slot->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            // VirtualProtect fails without a place to store the old protection, so the variable is
            // reused for it.
            VirtualProtect(&slot->u1.Function, sizeof(slot->u1.Function), protection, &protection);
            return was;
        }
    }
    return nullptr;
}

// ---- the host ----

class KelvaneUiAutomation : public ::testing::Test {
protected:
    // A failed ASSERT leaves this function early, with the later members still null; TearDown
    // relies on that to know what to undo.
    void SetUp() override {
        auto library = ClapLibrary::open(KELVANE_CLAP_PATH);
        ASSERT_TRUE(library) << talvo::clap_host::to_string(library.error());
        library_ = std::move(*library);
        HMODULE module = nullptr;
        // Finds the module from an address inside it. The reference count is left alone, so no
        // FreeLibrary is owed for this handle.
        ASSERT_TRUE(
            GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               reinterpret_cast<LPCWSTR>(&library_->entry()), &module));
        // GetModuleHandleW finds only a DLL that is already in the process, so the plug-in library
        // has to be loaded first.
        void* const original = reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"uiautomationcore.dll"), "UiaReturnRawElementProvider"));
        ASSERT_NE(original, nullptr);
        {
            HandedOut& h = handed_out();
            std::lock_guard lock(h.mutex);
            h.original = reinterpret_cast<ReturnProvider>(original);
        }
        // Done before an editor exists, so the first provider its window hands out is seen.
        ASSERT_NE(redirect_import(module, "uiautomationcore.dll", "UiaReturnRawElementProvider", original,
                                  reinterpret_cast<void*>(&return_provider)),
                  nullptr)
            << "the library answers UI Automation";

        top_ = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 40, 30, 1000, 700, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(top_, nullptr);
        // Shows the window without activating it.
        ShowWindow(top_, SW_SHOWNA);
        auto hosted = HostedPlugin::create(*library_);
        ASSERT_TRUE(hosted) << talvo::clap_host::to_string(hosted.error());
        hosted_ = std::move(*hosted);
        gui_ = hosted_->extension<abi::ClapPluginGui>("clap.gui");
        ASSERT_NE(gui_, nullptr);

        // The drop the plug-in holds when its editor opens; then the host
        // stops processing and hears the editor through flushes.
        ASSERT_TRUE(hosted_->activate(48000.0, k_frames));
        const abi::clap_event_param_value_t drop = talvo::clap_host::param_value_event(0, k_drop_id, -3.0);
        // The input is silence shared by both channels, while each output channel has its own
        // buffer.
        std::vector<float> in(k_frames), out_l(k_frames), out_r(k_frames);
        float* inputs[2] = {in.data(), in.data()};
        float* outputs[2] = {out_l.data(), out_r.data()};
        // One block is enough to deliver the event. The -3 it sets is what the first reading of
        // the register must show.
        hosted_->process(inputs, outputs, k_frames, {&drop, 1});
        hosted_->deactivate();
        ASSERT_EQ(hosted_->value(k_drop_id), -3.0);
        // Drops what the setup logged, so the later comparisons see only what the editor caused.
        hosted_->clear_event_log();
    }
    // The order matters: the editor closes and the recorded root is released while the library's
    // code is still loaded, then the plug-in goes, then the library, and the parent window last.
    void TearDown() override {
        if (hosted_ != nullptr && gui_ != nullptr) gui_->destroy(hosted_->raw());
        forget_handed_out();
        hosted_.reset();
        library_.reset();
        if (top_ != nullptr) DestroyWindow(top_);
    }

    void open_editor() {
        const abi::clap_plugin_t* p = hosted_->raw();
        ASSERT_TRUE(gui_->create(p, "win32", false));
        ASSERT_TRUE(gui_->set_scale(p, 1.0));
        abi::ClapWindow window{};
        window.api = "win32";
        window.win32 = top_;
        ASSERT_TRUE(gui_->set_parent(p, &window));
        ASSERT_TRUE(gui_->show(p));
        // The host window has no other child, so its first child is the editor.
        editor_ = GetWindow(top_, GW_CHILD);
        ASSERT_NE(editor_, nullptr);
    }

    // The host's loop: messages, timers and flushes, until `done` holds or
    // `limit` passes.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        // Must run on the thread that created the windows, since PeekMessageW serves only the
        // calling thread's windows. That call also delivers messages sent from other threads, so a
        // client waiting on the editor's window gets its answer here.
        for (auto stop = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < stop;) {
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
            hosted_->tick(true);
            if (done()) return true;
            std::this_thread::sleep_for(15ms);
        }
        return false;
    }
    void run_for(std::chrono::milliseconds time) {
        run_until([] { return false; }, time);
    }
    // Runs `client` as a screen reader's thread while the host's loop runs.
    void as_client(const std::function<void()>& client) {
        // The qualified name reaches the helper; an unqualified one would find this member and
        // recurse. A failure is recorded but does not stop the test.
        EXPECT_TRUE(talvo::gui::uia::testing::as_client(
            client, [&](const std::function<bool()>& done) { return run_until(done); }));
    }
    // Reads the editor's tree through UI Automation's client side until
    // `done` holds of it (the editor publishes its widgets with its frames).
    ReadTree read_until(const std::function<bool(const ReadTree&)>& done) {
        ReadTree tree;
        for (auto stop = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < stop;) {
            as_client([&] { tree = read_tree(editor_); });
            if (done(tree)) break;
            run_for(100ms);
        }
        // On a timeout this is the last tree read, so callers must check it themselves.
        return tree;
    }

    Log log_of(std::uint32_t id) const {
        Log out;
        for (const OutputEvent& e : hosted_->event_log())
            if (e.param_id == id) out.push_back(e);
        return out;
    }

    static constexpr std::uint32_t k_frames = 256;
    HWND top_ = nullptr;
    // Belongs to the plug-in and is no longer valid once the editor is destroyed.
    HWND editor_ = nullptr;
    // Declared before hosted_, so that it is also destroyed after it.
    std::unique_ptr<ClapLibrary> library_;
    std::unique_ptr<HostedPlugin> hosted_;
    const abi::ClapPluginGui* gui_ = nullptr;
};

TEST_F(KelvaneUiAutomation, AScreenReaderReadsTheEditorAndDrivesTheRegisterAndTheFootSwitch) {
    open_editor();
    ReadTree tree = read_until([](const ReadTree& t) { return t.widgets.size() == 4; });
    // Available only after a client has read the window, because that is what makes it answer with
    // its root.
    IRawElementProviderSimple* root = handed_out_root(editor_);
    ASSERT_NE(root, nullptr) << "the editor's window handed UI Automation its root";
    as_client([&] { read_patterns(root, tree.widgets); });
    print_tree(std::cout, tree);

    EXPECT_EQ(tree.root_name, "\"Kelvane\"");
    EXPECT_EQ(tree.root_type, "50033");  // pane
    ASSERT_EQ(tree.widgets.size(), 4u);
    // Listed in tree order and matched by index. The names spell the drop with U+2212, while the
    // range value uses an ASCII hyphen.
    const struct {
        const char* type;  // slider, button
        const char* name;
        const char* help;
        const char* value;
        const char* toggle;  // null: either state
    } expected[4] = {
        {"50015", "\"Kelvane bypassed: \u22123 st (down three semitones)\"",
         "\"Kelvane \u22123 st. Click or drag a step, scroll, or use the arrow keys.\"", "-3 in -12 .. 0 step 1",
         "none"},
        {"50000", "\"Kelvane power bypassed\"",
         "\"Power: BYPASS. Click, Enter or Space to engage. The selected step is kept.\"", "", "off"},
        {"50000", "\"High contrast\"", "\"High contrast: flat black, white text and heavy borders\"", "", nullptr},
        {"50000", "\"Reduced motion\"", "\"Reduced motion: no glow travel or fades\"", "", nullptr},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(expected[i].name);
        const ReadWidget& w = tree.widgets[std::size_t(i)];
        EXPECT_EQ(w.control_type, expected[i].type);
        EXPECT_EQ(w.name, expected[i].name);
        EXPECT_EQ(w.help, expected[i].help);
        EXPECT_EQ(w.enabled, "true");
        EXPECT_EQ(w.focusable, "true");
        EXPECT_EQ(w.has_focus, "false");
        EXPECT_EQ(w.value, expected[i].value);
        if (expected[i].toggle != nullptr) {
            EXPECT_EQ(w.toggle, expected[i].toggle);
        } else {
            // Either state passes, but a widget with no toggle pattern, read as "none", fails.
            EXPECT_TRUE(w.toggle == "on" || w.toggle == "off") << w.toggle;
        }
    }

    // The register to −7 and the foot switch toggled through the patterns.
    IRawElementProviderSimple* reg = nullptr;
    // Both references outlive the client call, so that reg can be queried after the editor has
    // closed.
    IRawElementProviderSimple* power = nullptr;
    as_client([&] {
        reg = widget_provider(root, 0);
        power = widget_provider(root, 1);
        auto* range = range_value(reg);
        auto* foot = toggle(power);
        // Inside the lambda an ASSERT leaves only the lambda, which is why both providers are
        // checked again after the call.
        ASSERT_NE(range, nullptr);
        ASSERT_NE(foot, nullptr);
        // All three lie outside -12 .. 0 and must leave no trace: the log compared below holds
        // only the gesture for -7.
        for (double refused : {0.5, -13.0, 1.0}) EXPECT_EQ(range->SetValue(refused), E_INVALIDARG) << refused;
        EXPECT_HRESULT_SUCCEEDED(range->SetValue(-7.0));
        EXPECT_HRESULT_SUCCEEDED(foot->Toggle());
        range->Release();
        foot->Release();
    });
    ASSERT_NE(reg, nullptr);
    ASSERT_NE(power, nullptr);
    // A complete gesture is three events: begin, value, end.
    ASSERT_TRUE(run_until([&] { return log_of(k_drop_id).size() >= 3 && log_of(k_power_id).size() >= 3; }));
    // The wait above ends at the third event, so this pause gives a stray fourth time to arrive
    // and break the exact comparisons.
    run_for(300ms);  // nothing more follows
    EXPECT_EQ(log_of(k_drop_id), (Log{begin(k_drop_id), value(k_drop_id, -7.0), end(k_drop_id)}));
    EXPECT_EQ(log_of(k_power_id), (Log{begin(k_power_id), value(k_power_id, 1.0), end(k_power_id)}));
    EXPECT_EQ(hosted_->value(k_drop_id), -7.0);
    EXPECT_EQ(hosted_->value(k_power_id), 1.0);

    // The next frames' tree says so.
    const char* const register_after = "\"Kelvane on: \u22127 st (down seven semitones)\"";
    tree = read_until([&](const ReadTree& t) { return t.widgets.size() == 4 && t.widgets[0].name == register_after; });
    // Guards the indexing below in case the wait ran out.
    ASSERT_EQ(tree.widgets.size(), 4u);
    // The tree was replaced by a new reading, so its patterns have to be read again.
    as_client([&] { read_patterns(root, tree.widgets); });
    std::cout << "after:\n";
    print_tree(std::cout, tree);
    EXPECT_EQ(tree.widgets[0].name, register_after);
    EXPECT_EQ(tree.widgets[0].value, "-7 in -12 .. 0 step 1");
    EXPECT_EQ(tree.widgets[1].name, "\"Kelvane power on\"");
    EXPECT_EQ(tree.widgets[1].toggle, "on");

    // Providers a client still holds after the editor closed say so.
    gui_->destroy(hosted_->raw());
    // Keeps TearDown from destroying the editor a second time.
    gui_ = nullptr;
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(reg->GetPropertyValue(UIA_NamePropertyId, &v), HRESULT(UIA_E_ELEMENTNOTAVAILABLE));
    EXPECT_EQ(root->GetPropertyValue(UIA_NamePropertyId, &v), HRESULT(UIA_E_ELEMENTNOTAVAILABLE));
    // Released before TearDown unloads the library that implements them. The recorded root keeps
    // its own reference until then.
    reg->Release();
    power->Release();
    root->Release();
}

}  // namespace
}  // namespace quorl
