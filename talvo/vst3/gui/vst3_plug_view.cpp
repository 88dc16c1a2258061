/*
 * Joins a GUI session to the host's VST3 view interface and sends the editor's parameter edits to
 * the plugin and the host. Host calls such as attached, onSize and setContentScaleFactor are
 * checked here and passed to the session, which owns the window. In the other direction, the
 * register and unregister methods connect timers and descriptors to the frame's run loop, with a
 * timer of the view's own as fallback. The run loop reference is shared by both registrations and
 * dropped once neither is active. Ticks and descriptor events come back through two small handler
 * objects.
 */
#include "talvo/vst3/gui/vst3_plug_view.hpp"

#include <cmath>
#include <cstring>

namespace talvo::gui {

using namespace vst3_view_abi;
using vst3::kInvalidArgument;
using vst3::kNoInterface;
using vst3::kResultFalse;
using vst3::kResultOk;
using vst3::kResultTrue;
using vst3::tresult;

namespace {

vst3::int32 clamp_i32(std::uint32_t v) { return v > 0x7FFFFFFFu ? 0x7FFFFFFF : vst3::int32(v); }
std::uint32_t side(vst3::int32 a, vst3::int32 b) {
    // Widened to 64 bits first, since the difference of two extreme 32-bit edges would overflow.
    // An inverted or empty span gives 0, and anything longer than 65535 is cut to that.
    const std::int64_t d = std::int64_t(b) - std::int64_t(a);
    return d <= 0 ? 0u : (d > 65535 ? 65535u : std::uint32_t(d));
}

}  // namespace

Vst3ParamEdits::Vst3ParamEdits(std::function<void(std::uint32_t, double)> set_normalized,
                               std::function<float(std::uint32_t)> meter)
    : set_normalized_(std::move(set_normalized)), meter_(std::move(meter)) {}

void Vst3ParamEdits::begin_edit(std::uint32_t id) {
    if (vst3::IComponentHandler* h = handler()) h->beginEdit(id);
}

void Vst3ParamEdits::set_param(std::uint32_t id, double normalized) {
    // NaN would pass through both comparisons below unchanged, so values that are not finite are
    // dropped before they reach the plugin or the host.
    if (!std::isfinite(normalized)) return;
    const double v = normalized < 0.0 ? 0.0 : (normalized > 1.0 ? 1.0 : normalized);
    if (set_normalized_) set_normalized_(id, v);
    // The plugin's value is written first and does not depend on a handler. Both sides get the
    // same clamped number, so 1.2 arrives as 1.0 in each.
    if (vst3::IComponentHandler* h = handler()) h->performEdit(id, v);
}

void Vst3ParamEdits::end_edit(std::uint32_t id) {
    if (vst3::IComponentHandler* h = handler()) h->endEdit(id);
}

float Vst3ParamEdits::get_meter(std::uint32_t id) const { return meter_ ? meter_(id) : 0.0f; }

vst3::IPlugView* make_vst3_editor_view(vst3::Component& component) {
    // The component stays alive while the view and its edits do.
    component.addRef();
    // Wraps the single reference taken above: every lambda copies this pointer, and when the last
    // copy goes, the deleter releases the component once. This also covers a view that could not
    // be created.
    std::shared_ptr<vst3::Component> held(&component, [](vst3::Component* c) { c->release(); });
    auto edits = std::make_shared<Vst3ParamEdits>(
        [held](std::uint32_t id, double normalized) { held->plugin().set_normalized(id, normalized); },
        [held](std::uint32_t id) { return held->plugin().meter(id); });
    // Given as a function, not a pointer, so the component can be asked for its handler after the
    // view has been built.
    edits->set_handler_source([held] { return held->component_handler(); });
    Vst3PlugView* view = Vst3PlugView::create(
        [held] { return std::unique_ptr<Editor>(held->plugin().make_editor().release()); }, HostContext(edits));
    // The adapter only forward-declares the interface; this is its definition's address.
    return reinterpret_cast<vst3::IPlugView*>(static_cast<vst3_view_abi::IPlugView*>(view));
}

Vst3PlugView* Vst3PlugView::create(EditorFactory factory, HostContext context, std::string display_name) {
    auto* view = new Vst3PlugView(std::move(factory), std::move(context), std::move(display_name));
    if (!view->session_.created()) {
        // Deleted directly because no one outside has received a reference yet.
        delete view;
        return nullptr;
    }
    return view;
}

Vst3PlugView::Vst3PlugView(EditorFactory factory, HostContext context, std::string display_name)
    : session_(std::move(factory), std::move(context), *this, std::move(display_name)) {
    // The handlers reach the session through these pointers, so they are set before the session is
    // created and can ask for callbacks.
    timer_handler_.view = this;
    fd_handler_.view = this;
    session_.create(GuiSession::k_api, false);
}

Vst3PlugView::~Vst3PlugView() {
    // The session is closed first, while the run loop and the frame are still held for whatever it
    // unregisters on the way out.
    session_.destroy();
    release_run_loop_if_unused();
    if (frame_) frame_->release();
}

tresult Vst3PlugView::queryInterface(const vst3::TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (k_funknown_iid.matches(iid) || k_plug_view_iid.matches(iid)) {
        *obj = static_cast<IPlugView*>(this);
    } else if (k_content_scale_iid.matches(iid)) {
        *obj = static_cast<IPlugViewContentScaleSupport*>(this);
    } else {
        return kNoInterface;
    }
    addRef();
    return kResultOk;
}

vst3::uint32 Vst3PlugView::addRef() { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }

vst3::uint32 Vst3PlugView::release() {
    // The acquire and release ordering makes other threads' earlier writes visible to the thread
    // that deletes the view. The count is kept in left because the member is gone after the
    // delete.
    const vst3::uint32 left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

tresult Vst3PlugView::isPlatformTypeSupported(vst3::FIDString type) {
    return type && std::strcmp(type, k_platform_native) == 0 ? kResultTrue : kResultFalse;
}

tresult Vst3PlugView::attached(void* parent, vst3::FIDString type) {
    if (!parent || isPlatformTypeSupported(type) != kResultTrue) return kInvalidArgument;
    if (attached_) return kResultFalse;
    try {
        // The session normally exists from the constructor or from removed. This builds it again
        // if the attempt in removed failed.
        if (!session_.created() && !session_.create(GuiSession::k_api, false)) return kResultFalse;
        if (!session_.set_parent(GuiSession::k_api, reinterpret_cast<std::uintptr_t>(parent))) return kResultFalse;
        attached_ = true;
        session_.show();
        return kResultOk;
    } catch (...) {
        session_.destroy();
        return kResultFalse;
    }
}

tresult Vst3PlugView::removed() {
    if (!attached_) return kResultFalse;
    attached_ = false;
    // The editor closes with its window; a later attach builds a fresh one
    // with the size the host last gave.
    const auto size = session_.get_size();
    // Size and scale are read before destroy, which ends the session that knows them.
    const auto scale = session_.scale();
    session_.destroy();
    try {
        if (session_.create(GuiSession::k_api, false)) {
            // Scale goes before size, because changing the scale also changes the pixel size. A
            // view of 2000 by 1250 at 1.25 thus comes back with those pixels.
            if (scale) session_.set_scale(*scale);
            if (size) session_.set_size(*size);
        }
    } catch (...) {}
    // The old window is closed even if building the next session failed, so the host is told that
    // removal worked.
    return kResultOk;
}

// Keys and wheel reach the editor through its own window.
tresult Vst3PlugView::onWheel(float) { return kResultFalse; }
tresult Vst3PlugView::onKeyDown(char16_t, std::int16_t, std::int16_t) { return kResultFalse; }
tresult Vst3PlugView::onKeyUp(char16_t, std::int16_t, std::int16_t) { return kResultFalse; }
tresult Vst3PlugView::onFocus(vst3::TBool) { return kResultOk; }

tresult Vst3PlugView::getSize(ViewRect* size) {
    if (!size) return kInvalidArgument;
    const auto s = session_.get_size();
    if (!s) return kResultFalse;
    *size = {0, 0, clamp_i32(s->width), clamp_i32(s->height)};
    return kResultOk;
}

tresult Vst3PlugView::onSize(ViewRect* new_size) {
    if (!new_size) return kInvalidArgument;
    // Only the distances between edges count, so the rectangle's position is ignored.
    const PixelSize wanted{side(new_size->left, new_size->right), side(new_size->top, new_size->bottom)};
    const auto adjusted = session_.adjust_size(wanted);
    if (!adjusted) return kResultFalse;
    // Hosts may hand over sizes outside the limits; the window takes the
    // nearest size it accepts.
    return session_.set_size(*adjusted) ? kResultOk : kResultFalse;
}

tresult Vst3PlugView::setFrame(IPlugFrame* frame) {
    // Referencing the new frame before releasing the old one keeps the object alive when the host
    // passes the same frame again.
    if (frame) frame->addRef();
    if (frame_) frame_->release();
    frame_ = frame;
    return kResultOk;
}

tresult Vst3PlugView::canResize() { return session_.can_resize() ? kResultTrue : kResultFalse; }

tresult Vst3PlugView::checkSizeConstraint(ViewRect* rect) {
    if (!rect) return kInvalidArgument;
    const auto adjusted = session_.adjust_size({side(rect->left, rect->right), side(rect->top, rect->bottom)});
    if (!adjusted) return kResultFalse;
    // Only the right and bottom edges move. With left at 10 and a width adjusted to 760, right
    // becomes 770.
    rect->right = rect->left + clamp_i32(adjusted->width);
    rect->bottom = rect->top + clamp_i32(adjusted->height);
    return kResultTrue;
}

tresult Vst3PlugView::setContentScaleFactor(float factor) {
    const auto before = session_.get_size();
    if (!session_.set_scale(double(factor))) return kResultFalse;
    const auto after = session_.get_size();
    // The frame is asked only if the pixel size really changed. The session already has its new
    // size at this point, so a host that answers with onSize inside resizeView finds it in place.
    if (frame_ && after && before != after) {
        ViewRect rect{0, 0, clamp_i32(after->width), clamp_i32(after->height)};
        frame_->resizeView(this, &rect);
    }
    return kResultOk;
}

// Looks the loop up on first need and keeps it in loop_ for later calls. Returns null without a
// frame or when the frame offers no run loop, as on Windows.
IRunLoop* Vst3PlugView::run_loop() {
    if (loop_) return loop_;
    if (!frame_) return nullptr;
    void* loop = nullptr;
    if (frame_->queryInterface(k_run_loop_iid.data(), &loop) != kResultOk || !loop) return nullptr;
    loop_ = static_cast<IRunLoop*>(loop);  // keeps the reference queryInterface gave
    return loop_;
}

void Vst3PlugView::release_run_loop_if_unused() {
    // Both flags must be clear, as the timer and the descriptor share one reference.
    if (loop_ && !timer_registered_ && !fd_registered_) {
        loop_->release();
        loop_ = nullptr;
    }
}

std::optional<std::uint32_t> Vst3PlugView::register_timer(std::uint32_t period_ms) {
    IRunLoop* loop = run_loop();
    timer_registered_ = loop && loop->registerTimer(&timer_handler_, period_ms) == kResultOk;
    // Gives the loop back at once if it refused the timer and no descriptor uses it.
    release_run_loop_if_unused();
    // The fallback tick goes through the same handler as the host's, so both paths share its
    // exception guard.
    if (!timer_registered_) own_timer_ = ViewTimer::start(period_ms, [this] { timer_handler_.onTimer(); });
    if (!timer_registered_ && !own_timer_) return std::nullopt;
    // There is a single timer per view, so its id is fixed; onTimer passes the same 1 to the
    // session.
    return 1u;
}

void Vst3PlugView::unregister_timer(std::uint32_t) {
    own_timer_.reset();
    // Unregistered only if the loop accepted the timer, and before the flag is cleared, since a
    // clear flag allows the loop to be released.
    if (loop_ && timer_registered_) loop_->unregisterTimer(&timer_handler_);
    timer_registered_ = false;
    release_run_loop_if_unused();
}

bool Vst3PlugView::register_fd(int fd) {
    IRunLoop* loop = run_loop();
    // Unlike the timer, a descriptor has no fallback: without a run loop this returns false.
    fd_registered_ = loop && loop->registerEventHandler(&fd_handler_, fd) == kResultOk;
    release_run_loop_if_unused();
    return fd_registered_;
}

void Vst3PlugView::unregister_fd(int) {
    if (loop_ && fd_registered_) loop_->unregisterEventHandler(&fd_handler_);
    fd_registered_ = false;
    release_run_loop_if_unused();
}

tresult Vst3PlugView::TimerHandler::queryInterface(const vst3::TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!k_funknown_iid.matches(iid) && !k_timer_handler_iid.matches(iid)) return kNoInterface;
    *obj = static_cast<ITimerHandler*>(this);
    addRef();
    return kResultOk;
}

void Vst3PlugView::TimerHandler::onTimer() {
    try {
        view->session_.on_timer(1u);
    } catch (...) {}
}

tresult Vst3PlugView::FdHandler::queryInterface(const vst3::TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!k_funknown_iid.matches(iid) && !k_event_handler_iid.matches(iid)) return kNoInterface;
    *obj = static_cast<IEventHandler*>(this);
    addRef();
    return kResultOk;
}

// Passes on the descriptor the host reports, and keeps exceptions out of the host's loop as
// onTimer does.
void Vst3PlugView::FdHandler::onFDIsSet(int fd) {
    try {
        view->session_.on_fd(fd);
    } catch (...) {}
}

}  // namespace talvo::gui
