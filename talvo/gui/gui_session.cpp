/*
 * Takes one editor from creation to closing on behalf of a host. create builds the editor, its Ui
 * and its sizing; set_parent then opens the window and registers with the host's services; show
 * allows frames to run, which the timer then drives. size_ holds the agreed pixel size, even
 * before a window exists. destroy undoes it all, after which create works again.
 */
#include "talvo/gui/gui_session.hpp"

#include <imgui.h>

#include <chrono>
#include <cstdio>

namespace talvo::gui {
namespace {

// The steady clock does not jump when the system time is changed, so frame times never run
// backwards.
double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

GuiSession::GuiSession(EditorFactory factory, HostContext host, HostServices& services, std::string display_name)
    : factory_(std::move(factory)),
      host_(std::move(host)),
      services_(services),
      display_name_(std::move(display_name)) {}

GuiSession::~GuiSession() { destroy(); }

bool GuiSession::is_api_supported(std::string_view api, bool floating) const { return api == k_api && !floating; }

bool GuiSession::create(std::string_view api, bool floating) {
    if (!is_api_supported(api, floating) || editor_ || !factory_) return false;
    // Held in a local until it proves non-null, so a factory that returns nothing leaves the
    // session uncreated.
    std::unique_ptr<Editor> editor = factory_();
    if (!editor) return false;
    editor_ = std::move(editor);
    context_ = std::make_unique<GuiContext>();
    context_->set_style([&](ImGuiStyle& style) {
        // The editor only has to change what differs from the framework's dark look.
        EditorStyle look = EditorStyle::framework_dark();
        editor_->style(look);
        apply_editor_style(look, style);
    });
    ui_ = std::make_unique<Ui>(*context_);
    sizing_.emplace(editor_->geometry());
    size_ = sizing_->design_pixels();
    return true;
}

void GuiSession::close_view() {
    // Before the Ui whose request queue it feeds.
    accessibility_.reset();
    // Both registrations are withdrawn while the view is still open, so the host is not left
    // watching the descriptor of a closed window.
    if (timer_) services_.unregister_timer(*timer_);
    if (fd_) services_.unregister_fd(*fd_);
    timer_.reset();
    fd_.reset();
    view_.reset();
    shown_ = false;
}

void GuiSession::destroy() {
    // Tears down in dependency order: the view first, then the Ui, then the context the Ui was
    // built on.
    close_view();
    ui_.reset();
    context_.reset();
    editor_.reset();
    sizing_.reset();
}

bool GuiSession::set_scale(double scale) {
    if (!sizing_) return false;
    // Read before set_scale replaces it, since the logical size below depends on the old value.
    const double old = sizing_->scale();
    if (!sizing_->set_scale(scale)) return false;
    // The window keeps its logical size.
    if (old != scale) {
        // A width of 1200 pixels at an old scale of 1.5 is 800 logical; that is converted at the
        // new scale and then adjusted to a size the editor accepts.
        const Vec2 logical{float(size_.width / old), float(size_.height / old)};
        size_ = sizing_->adjust(sizing_->pixels_for(logical));
        if (view_) view_->resize(size_);
    }
    return true;
}

std::optional<double> GuiSession::scale() const {
    if (!sizing_) return std::nullopt;
    return sizing_->scale();
}

std::optional<PixelSize> GuiSession::get_size() const {
    if (!sizing_) return std::nullopt;
    return size_;
}

bool GuiSession::can_resize() const { return sizing_ && sizing_->geometry().resizable; }

ResizeHints GuiSession::resize_hints() const {
    const bool r = can_resize();
    return {r, r, false, 0, 0};
}

std::optional<PixelSize> GuiSession::adjust_size(PixelSize wanted) const {
    if (!sizing_) return std::nullopt;
    return sizing_->adjust(wanted);
}

bool GuiSession::set_size(PixelSize size) {
    // Hosts should pass their wish through adjust_size first, as nothing is rounded or clamped
    // here.
    if (!sizing_ || sizing_->adjust(size) != size) return false;
    size_ = size;
    if (view_) view_->resize(size);
    return true;
}

bool GuiSession::set_parent(std::string_view api, std::uintptr_t parent_window) {
    // Needs a prior create, and refuses a second parent while a window is open.
    if (!editor_ || api != k_api || view_) return false;
    auto view = EditorView::open(parent_window, size_, display_name_);
    if (!view) {
        std::fprintf(stderr, "[talvo gui] cannot open the editor window: %s\n", to_string(view.error()).c_str());
        return false;
    }
    view_ = std::move(*view);
    // fd_ is set only if the host accepts the descriptor. Otherwise input is still collected,
    // because each frame pumps the window too.
    if (view_->fd() >= 0 && services_.register_fd(view_->fd())) fd_ = view_->fd();
    timer_ = services_.register_timer(k_frame_period_ms);
    accessibility_ = AccessibilityBridge::start(editor_->name(), ui_->access_requests(), view_->window());
    editor_->opened();
    return true;
}

bool GuiSession::show() {
    if (!view_) return false;
    view_->show();
    // Set before frame(), which does nothing while hidden; drawing at once avoids waiting for the
    // next timer tick.
    shown_ = true;
    frame();
    return true;
}

bool GuiSession::hide() {
    if (!view_) return false;
    view_->hide();
    shown_ = false;
    // Frames stop while hidden, so the hidden state is published here once, with the last frame's
    // records.
    if (accessibility_ && accessibility_->link() != AccessibilityBridge::Link::Unavailable)
        accessibility_->publish(ui_->access_records(), false, ui_->pixels_per_point(), view_->placement());
    return true;
}

void GuiSession::on_timer(std::uint32_t timer_id) {
    // An empty timer_ equals no id, so ticks that arrive after closing are ignored.
    if (timer_ == timer_id) frame();
}

void GuiSession::on_fd(int fd) {
    // Only gathers input; the editor reacts to it in the next frame.
    if (view_ && fd_ == fd && sizing_) view_->pump(sizing_->scale());
}

void GuiSession::state_changed() {
    if (editor_) editor_->state_changed();
}

void GuiSession::push_input(InputEvent event) {
    if (view_) view_->push_input(std::move(event));
}

void GuiSession::frame() {
    // An open view implies ui_ and sizing_ as well: set_parent requires a created editor, and
    // destroy closes the view before dropping them.
    if (!view_ || !shown_ || !editor_) return;
    view_->frame(*ui_, *editor_, host_, sizing_->scale(), now_seconds(), Rgba::opaque(0, 0, 0));
    if (accessibility_ && accessibility_->link() != AccessibilityBridge::Link::Unavailable)
        accessibility_->publish(ui_->access_records(), true, ui_->pixels_per_point(), view_->placement());
}

std::optional<std::uintptr_t> GuiSession::window() const {
    if (!view_) return std::nullopt;
    return view_->window();
}

std::optional<double> GuiSession::content_scale() const {
    if (!view_) return std::nullopt;
    return view_->content_scale();
}

}  // namespace talvo::gui
