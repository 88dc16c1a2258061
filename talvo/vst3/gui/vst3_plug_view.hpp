#pragma once

// VST3 glue of the editor: our declarations of the view interfaces
// (IPlugView, IPlugFrame, IPlugViewContentScaleSupport and the Linux run loop
// with its timer and event handlers), the view that the VST3 controller's
// createView returns, and the host context over IComponentHandler. The view
// attaches to "X11EmbedWindowID" parents on Linux and "HWND" on Windows.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "talvo/gui/gui_session.hpp"
#include "talvo/gui/view_timer.hpp"
#include "talvo/vst3/abi.hpp"
#include "talvo/vst3/component.hpp"

namespace talvo::gui::vst3_view_abi {

using namespace talvo::vst3;
using int16 = std::int16_t;
using char16 = char16_t;

struct ViewRect {
    int32 left;
    int32 top;
    int32 right;
    int32 bottom;
};
static_assert(sizeof(ViewRect) == 16);

inline constexpr const char* k_platform_x11 = "X11EmbedWindowID";
inline constexpr const char* k_platform_hwnd = "HWND";
// The parent type this platform's view attaches to.
inline constexpr const char* k_platform_native = GuiSession::k_api == "win32" ? k_platform_hwnd : k_platform_x11;

class IPlugView;

class IPlugFrame : public FUnknown {
public:
    virtual tresult resizeView(IPlugView* view, ViewRect* new_size) = 0;

protected:
    ~IPlugFrame() = default;
};

class IPlugView : public FUnknown {
public:
    virtual tresult isPlatformTypeSupported(FIDString type) = 0;
    virtual tresult attached(void* parent, FIDString type) = 0;
    virtual tresult removed() = 0;
    virtual tresult onWheel(float distance) = 0;
    virtual tresult onKeyDown(char16 key, int16 key_code, int16 modifiers) = 0;
    virtual tresult onKeyUp(char16 key, int16 key_code, int16 modifiers) = 0;
    virtual tresult getSize(ViewRect* size) = 0;
    virtual tresult onSize(ViewRect* new_size) = 0;
    virtual tresult onFocus(TBool state) = 0;
    virtual tresult setFrame(IPlugFrame* frame) = 0;
    virtual tresult canResize() = 0;
    virtual tresult checkSizeConstraint(ViewRect* rect) = 0;

protected:
    ~IPlugView() = default;
};

class IPlugViewContentScaleSupport : public FUnknown {
public:
    virtual tresult setContentScaleFactor(float factor) = 0;

protected:
    ~IPlugViewContentScaleSupport() = default;
};

class IEventHandler : public FUnknown {
public:
    virtual void onFDIsSet(int fd) = 0;

protected:
    ~IEventHandler() = default;
};

class ITimerHandler : public FUnknown {
public:
    virtual void onTimer() = 0;

protected:
    ~ITimerHandler() = default;
};

class IRunLoop : public FUnknown {
public:
    virtual tresult registerEventHandler(IEventHandler* handler, int fd) = 0;
    virtual tresult unregisterEventHandler(IEventHandler* handler) = 0;
    virtual tresult registerTimer(ITimerHandler* handler, std::uint64_t milliseconds) = 0;
    virtual tresult unregisterTimer(ITimerHandler* handler) = 0;

protected:
    ~IRunLoop() = default;
};

inline constexpr Uid k_funknown_iid = Uid::from_words(0x00000000, 0x00000000, 0xC0000000, 0x00000046);
inline constexpr Uid k_plug_view_iid = Uid::from_words(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
inline constexpr Uid k_content_scale_iid = Uid::from_words(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);
inline constexpr Uid k_plug_frame_iid = Uid::from_words(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
inline constexpr Uid k_run_loop_iid = Uid::from_words(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
inline constexpr Uid k_event_handler_iid = Uid::from_words(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
inline constexpr Uid k_timer_handler_iid = Uid::from_words(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);

}  // namespace talvo::gui::vst3_view_abi

namespace talvo::gui {

// begin/perform/end edit on the host's component handler.
class Vst3ParamEdits final : public HostEdits {
public:
    Vst3ParamEdits(std::function<void(std::uint32_t, double)> set_normalized,
                   std::function<float(std::uint32_t)> meter);
    // The controller passes on what the host gave setComponentHandler (may be null).
    void set_handler(vst3::IComponentHandler* handler) { handler_ = handler; }
    // Or where to ask for it at each edit, for a controller whose host may
    // change it while the view lives.
    void set_handler_source(std::function<vst3::IComponentHandler*()> source) { handler_source_ = std::move(source); }

    void begin_edit(std::uint32_t param_id) override;
    void set_param(std::uint32_t param_id, double normalized) override;
    void end_edit(std::uint32_t param_id) override;
    float get_meter(std::uint32_t meter_id) const override;

private:
    vst3::IComponentHandler* handler() const { return handler_source_ ? handler_source_() : handler_; }

    vst3::IComponentHandler* handler_ = nullptr;
    std::function<vst3::IComponentHandler*()> handler_source_;
    std::function<void(std::uint32_t, double)> set_normalized_;
    std::function<float(std::uint32_t)> meter_;
};

// The editor view. Created with a reference count of one; the host's last
// release deletes it.
class Vst3PlugView final : public vst3_view_abi::IPlugView,
                           public vst3_view_abi::IPlugViewContentScaleSupport,
                           private HostServices {
public:
    static Vst3PlugView* create(EditorFactory factory, HostContext context, std::string display_name = {});

    vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
    vst3::uint32 addRef() override;
    vst3::uint32 release() override;

    vst3::tresult isPlatformTypeSupported(vst3::FIDString type) override;
    vst3::tresult attached(void* parent, vst3::FIDString type) override;
    vst3::tresult removed() override;
    vst3::tresult onWheel(float distance) override;
    vst3::tresult onKeyDown(char16_t key, std::int16_t key_code, std::int16_t modifiers) override;
    vst3::tresult onKeyUp(char16_t key, std::int16_t key_code, std::int16_t modifiers) override;
    vst3::tresult getSize(vst3_view_abi::ViewRect* size) override;
    vst3::tresult onSize(vst3_view_abi::ViewRect* new_size) override;
    vst3::tresult onFocus(vst3::TBool state) override;
    vst3::tresult setFrame(vst3_view_abi::IPlugFrame* frame) override;
    vst3::tresult canResize() override;
    vst3::tresult checkSizeConstraint(vst3_view_abi::ViewRect* rect) override;
    vst3::tresult setContentScaleFactor(float factor) override;

    GuiSession& session() { return session_; }

private:
    Vst3PlugView(EditorFactory factory, HostContext context, std::string display_name);
    ~Vst3PlugView();

    std::optional<std::uint32_t> register_timer(std::uint32_t period_ms) override;
    void unregister_timer(std::uint32_t timer_id) override;
    bool register_fd(int fd) override;
    void unregister_fd(int fd) override;
    vst3_view_abi::IRunLoop* run_loop();
    void release_run_loop_if_unused();

    // Handlers the run loop calls back; they share the view's lifetime.
    struct TimerHandler final : vst3_view_abi::ITimerHandler {
        Vst3PlugView* view = nullptr;
        vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
        vst3::uint32 addRef() override { return view->addRef(); }
        vst3::uint32 release() override { return view->release(); }
        void onTimer() override;
    };
    struct FdHandler final : vst3_view_abi::IEventHandler {
        Vst3PlugView* view = nullptr;
        vst3::tresult queryInterface(const vst3::TUID iid, void** obj) override;
        vst3::uint32 addRef() override { return view->addRef(); }
        vst3::uint32 release() override { return view->release(); }
        void onFDIsSet(int fd) override;
    };

    std::atomic<vst3::uint32> references_{1};
    GuiSession session_;
    vst3_view_abi::IPlugFrame* frame_ = nullptr;
    TimerHandler timer_handler_;
    FdHandler fd_handler_;
    // The run loop our handlers are registered with, held until both are gone
    // (the host may drop the frame before it removes the view).
    vst3_view_abi::IRunLoop* loop_ = nullptr;
    // The view's own timer where the host has no run loop (Windows).
    std::unique_ptr<ViewTimer> own_timer_;
    bool timer_registered_ = false;
    bool fd_registered_ = false;
    bool attached_ = false;
};

// The adapter's view maker (set with vst3::set_editor_view_maker): the view
// over Vst3ParamEdits on the component's plug-in and handler. The view holds
// a reference to the component while it lives.
vst3::IPlugView* make_vst3_editor_view(vst3::Component& component);

}  // namespace talvo::gui
