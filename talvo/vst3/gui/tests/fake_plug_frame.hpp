/*
 * Plays the host's side of a plug view in one process, without a real host. FakeFrame hands out
 * its run loop through queryInterface and stores the handlers the view registers, so a test can
 * fire them by hand. It also records resize requests and counts references, which lets a test
 * check that the view gave everything back. PlainEditor paints a single known colour, so one pixel
 * is enough to tell whether a frame arrived.
 */
#pragma once

// What the VST3 view tests share: the host's frame and a one-colour editor.

#include <cstdint>
#include <vector>

#include "talvo/vst3/gui/vst3_plug_view.hpp"

namespace talvo::gui::testing {

using namespace vst3_view_abi;

// The host's frame with its run loop, as one object; a Windows host's frame
// has no run loop (offer_run_loop false).
class FakeFrame final : public IPlugFrame, public IRunLoop {
public:
    tresult queryInterface(const TUID iid, void** obj) override {
        if (k_run_loop_iid.matches(iid) && offer_run_loop) {
            *obj = static_cast<IRunLoop*>(this);
        } else if (k_plug_frame_iid.matches(iid) || k_funknown_iid.matches(iid)) {
            *obj = static_cast<IPlugFrame*>(this);
        } else {
            *obj = nullptr;
            return kNoInterface;
        }
        addRef();
        return kResultOk;
    }
    uint32 addRef() override { return ++refs; }
    uint32 release() override { return --refs; }
    tresult resizeView(IPlugView* view, ViewRect* r) override {
        // Copied before the call back into the view, which receives the same rectangle by pointer.
        // The view's onSize thus runs inside its own resizeView call.
        resizes.push_back(*r);
        return view->onSize(r);
    }
    tresult registerEventHandler(IEventHandler* h, int fd) override {
        handler = h;
        this->fd = fd;
        return kResultOk;
    }
    tresult unregisterEventHandler(IEventHandler* h) override {
        if (h == handler) handler = nullptr;
        return kResultOk;
    }
    tresult registerTimer(ITimerHandler* h, std::uint64_t ms) override {
        timer = h;
        period = ms;
        return kResultOk;
    }
    tresult unregisterTimer(ITimerHandler* h) override {
        if (h == timer) timer = nullptr;
        return kResultOk;
    }

    bool offer_run_loop = true;
    // Starts at 1 for the test's own hold, so a balanced view leaves it at 1. Nothing is deleted
    // at zero, as the tests keep the frame on the stack.
    int refs = 1;
    std::vector<ViewRect> resizes;
    IEventHandler* handler = nullptr;
    ITimerHandler* timer = nullptr;
    int fd = -1;
    std::uint64_t period = 0;
};

class PlainEditor final : public Editor {
public:
    void frame(Ui& ui, const HostContext&) override { ui.painter().fill_rect(ui.area(), 0, Rgba::opaque(90, 20, 30)); }
};

}  // namespace talvo::gui::testing
