/*
 * Turns queued input events into one frame's pointer, key and focus state and answers widgets from
 * it. begin_frame clears the previous frame's results, takes events, updates focus, sorts
 * accessibility requests and opens the ImGui frame. Widgets then call interact, and pass its
 * Response on to tooltip and describe. active_ names the widget that owns the pointer and outlives
 * the frame, which is how a press, a drag and a release in different frames are joined. end_frame
 * gives up that ownership and lays out the tooltip last, when the neighbours are known.
 */
#include "talvo/gui/toolkit/ui.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "platform/fatal.hpp"

namespace talvo::gui {
namespace {

// Reaching the threshold exactly already counts as a drag.
constexpr float k_drag_threshold = 3.0f;  // points
// Measured between the times of the frames that saw the clicks, not between the events themselves.
constexpr double k_multi_click_seconds = 0.3;

bool has(std::uint32_t sense, Sense s) { return (sense & std::uint32_t(s)) != 0; }

// Other modifiers do not matter here, so a stroke with one of them still counts as plain.
bool plain(const Modifiers& m) { return !m.ctrl && !m.command; }

// The index serves both buttons_down_ and ImGui's MouseDown, which share the order left, right,
// middle.
int button_index(PointerButton b) {
    switch (b) {
        case PointerButton::Primary: return 0;
        case PointerButton::Secondary: return 1;
        case PointerButton::Middle: return 2;
    }
    return 0;
}

}  // namespace

Ui::Ui(GuiContext& context) : context_(context) {}

// Moves events from pending_ into the frame's state, in order. Press, release, press, release
// arriving together are split: the first pair is handled now, the second in the next frame.
void Ui::take_events() {
    // One primary press and one primary release per frame: a later one waits
    // for the next frame so that no click is lost or merged.
    bool had_press = false, had_release = false;
    while (!pending_.empty()) {
        const InputEvent& e = pending_.front();
        if (const auto* p = std::get_if<ButtonPressed>(&e); p && p->button == PointerButton::Primary) {
            // A press after a release waits as well, since interact would otherwise judge that
            // release against the newer press. Everything queued behind it waits too, which keeps
            // the order.
            if (had_press || had_release) break;
            had_press = true;
        }
        if (const auto* r = std::get_if<ButtonReleased>(&e); r && r->button == PointerButton::Primary) {
            if (had_release) break;
            had_release = true;
        }
        std::visit(
            [&](const auto& ev) {
                using T = std::decay_t<decltype(ev)>;
                if constexpr (std::is_same_v<T, PointerMoved>) {
                    pointer_ = ev.pos;
                } else if constexpr (std::is_same_v<T, PointerLeft>) {
                    pointer_.reset();
                } else if constexpr (std::is_same_v<T, ButtonPressed>) {
                    // Button events carry their own position, so the pointer is right even when no
                    // move event came before.
                    pointer_ = ev.pos;
                    buttons_down_[button_index(ev.button)] = true;
                    if (ev.button == PointerButton::Primary) pressed_at_ = ev.pos;
                } else if constexpr (std::is_same_v<T, ButtonReleased>) {
                    pointer_ = ev.pos;
                    buttons_down_[button_index(ev.button)] = false;
                    if (ev.button == PointerButton::Primary) released_at_ = ev.pos;
                } else if constexpr (std::is_same_v<T, ScrollEvent>) {
                    // One NaN or infinite delta would spoil the sum in vertical_scroll.
                    if (std::isfinite(ev.delta.x) && std::isfinite(ev.delta.y)) scrolls_.push_back(ev);
                } else if constexpr (std::is_same_v<T, KeyStroke>) {
                    keys_.push_back(ev);
                } else if constexpr (std::is_same_v<T, WindowFocusLost>) {
                    // The release may never arrive once the focus is gone. released_at_ stays
                    // unset, so a widget being dragged sees its drag stop but gets no click.
                    for (bool& b : buttons_down_) b = false;
                    modifiers_ = {};
                } else if constexpr (std::is_same_v<T, ModifiersChanged>) {
                    modifiers_ = ev.modifiers;
                }
            },
            e);
        // `e` refers to the front element, so it may be removed only after the visit.
        pending_.pop_front();
    }
    if (pointer_ && !(std::isfinite(pointer_->x) && std::isfinite(pointer_->y))) pointer_.reset();
    primary_down_ = buttons_down_[0];
}

void Ui::begin_frame(FrameInput input) {
    size_ = input.size;
    pixels_per_point_ =
        input.pixels_per_point > 0.0f && std::isfinite(input.pixels_per_point) ? input.pixels_per_point : 1.0f;
    // The first frame has no earlier time to compare with. A clock that runs backwards gives 0,
    // and a pause of 2.5 seconds counts as 1.
    delta_ = first_frame_ ? 1.0f / 60.0f : float(std::clamp(input.time - time_, 0.0, 1.0));
    time_ = input.time;
    first_frame_ = false;

    pressed_at_.reset();
    released_at_.reset();
    keys_.clear();
    scrolls_.clear();
    interaction_clips_.clear();
    tooltip_.reset();
    tooltip_place_.reset();
    tooltip_layout_.reset();
    neighbours_.clear();
    access_records_.clear();
    help_texts_.clear();
    repaint_after_.reset();
    active_claimed_this_frame_ = false;
    drag_started_this_frame_ = false;
    // New events queue behind those the previous frame left waiting.
    for (InputEvent& e : input.events) pending_.push_back(std::move(e));
    // Must be saved before take_events moves the pointer, or pointer_delta would be zero.
    previous_pointer_ = pointer_;
    take_events();
    // Needs the keys that take_events has just collected. The widget it returns gets a click from
    // interact.
    keyboard_activated_ = focus_.begin_frame(keys_);

    access_clicked_.clear();
    frame_requests_.clear();
    // Clicks wait in a set for interact, focus requests go straight to the focus manager, and the
    // rest wait for access_requests_for. Waiting requests last one frame, so a widget that does
    // not ask in it misses them.
    for (const AccessRequest& r : access_queue_.take()) {
        if (r.action == AccessAction::Click)
            access_clicked_.insert(r.id);
        else if (r.action == AccessAction::Focus)
            focus_.request(r.id);
        else
            frame_requests_.push_back(r);
    }

    // ImGui works on a global current context, so this must come before GetIO.
    context_.make_current();
    ImGuiIO& io = ImGui::GetIO();
    // -FLT_MAX is ImGui's value for a mouse that is not available.
    io.MousePos = pointer_ ? ImVec2(pointer_->x, pointer_->y) : ImVec2(-FLT_MAX, -FLT_MAX);
    for (int i = 0; i < 3; ++i) io.MouseDown[i] = buttons_down_[i];
    context_.begin_frame(size_, pixels_per_point_, delta_);
    // Anti-aliasing fringes one pixel wide at every scale (the toolkit's
    // default is one point).
    ImDrawList& list = *ImGui::GetBackgroundDrawList();
    // At 2 pixels per point the fringe is 0.5 points.
    list._FringeScale = 1.0f / pixels_per_point_;
    painter_.emplace(list, context_.fonts(), context_.families());
}

// Without a redirect this is valid only between begin_frame and end_frame, while painter_ holds a
// value.
Painter& Ui::painter() { return redirect_ ? *redirect_ : *painter_; }

// Keeps the earlier redirect for the destructor to put back. Only a pointer is stored, so
// `painter` must outlive this object.
PainterRedirect::PainterRedirect(Ui& ui, Painter& painter) : ui_(ui), previous_(ui.redirect_) {
    ui_.redirect_ = &painter;
}

PainterRedirect::~PainterRedirect() { ui_.redirect_ = previous_; }

// Call it once per widget and frame: a second call with the same id would count a single click
// twice and report a double click. The order of calls matters too, because the first widget under
// a press takes it. A widget lying on top of another must therefore ask first.
Response Ui::interact(WidgetId id, const Rect& rect, std::uint32_t sense) {
    Response r;
    r.id = id;
    r.rect = rect;
    // What of it shows (a widget scrolled out of view is nobody's neighbour).
    if (const Rect shown = rect.intersection(interaction_clip()); shown.width() > 0 && shown.height() > 0)
        neighbours_.push_back(shown);
    // A widget that senses neither clicks nor drags leaves the press to a later one.
    const bool pointer_sense = has(sense, Sense::Click) || has(sense, Sense::Drag);
    if (has(sense, Sense::Focus)) focus_.announce(id);
    r.focusable = has(sense, Sense::Focus);

    // A press in this frame goes to the first widget under it.
    const auto over = [&](Vec2 p) { return rect.contains(p) && in_interaction_clip(p); };
    if (pointer_sense && pressed_at_ && !active_claimed_this_frame_ && over(*pressed_at_)) {
        active_ = id;
        active_claimed_this_frame_ = true;
        press_origin_ = *pressed_at_;
        active_dragging_ = false;
        r.pressed = true;
        if (has(sense, Sense::Focus)) focus_.request(id);
    }
    const bool is_active = active_ == id;
    // While one widget owns the pointer, the others do not hover, even when a drag passes over
    // them.
    r.hovered = pointer_ && over(*pointer_) && (!active_ || is_active);
    if (is_active) {
        // Where the button came up, if it did this frame: the pointer may
        // have moved on since, and that is no drag.
        const std::optional<Vec2> travelled_to = released_at_ ? released_at_ : pointer_;
        if (!active_dragging_ && travelled_to) {
            const Vec2 d = *travelled_to - press_origin_;
            // A move of (2, 2) is about 2.8 points and stays a click; (2, 3) is about 3.6 and
            // starts a drag. The flag then holds until the release, so moving back to the origin
            // does not make it a click again.
            if (std::hypot(d.x, d.y) >= k_drag_threshold) {
                active_dragging_ = true;
                drag_started_this_frame_ = true;
            }
        }
        // Press and release within one frame give pressed and clicked, but not held.
        r.held = primary_down_;
        r.dragged = active_dragging_ && primary_down_;
        r.drag_started = r.dragged && drag_started_this_frame_;
        // A drag ends with the release, or when the button is found up
        // without one (the window lost the focus).
        if (released_at_ || !primary_down_) r.drag_stopped = active_dragging_;
        if (released_at_ && !active_dragging_ && over(*released_at_) && has(sense, Sense::Click)) r.clicked = true;
    }
    if (r.hovered || r.held) r.pointer = pointer_;

    if (r.clicked) {
        // The interval runs from the previous click: clicks on one widget at 1.0, 1.2 and 1.4
        // seconds count 1, 2, 3. A click on another widget starts again at 1.
        const bool again = last_click_id_ == id && time_ - last_click_time_ <= k_multi_click_seconds;
        click_count_ = again ? click_count_ + 1 : 1;
        last_click_id_ = id;
        last_click_time_ = time_;
        r.double_clicked = click_count_ == 2;
        r.triple_clicked = click_count_ == 3;
    }
    // Keyboard and accessibility clicks are added after the counting, so they do not build up to a
    // double click.
    if (keyboard_activated_ == id) {
        r.clicked = true;
        r.activated_by_keyboard = true;
    }
    if (access_clicked_.contains(id)) r.clicked = true;
    r.has_focus = focus_.has_focus(id);
    r.gained_focus = focus_.gained(id);
    return r;
}

void Ui::push_interaction_clip(const Rect& rect) {
    // Stores the intersection already made, so the last entry alone is the effective clip and
    // popping restores the outer one.
    interaction_clips_.push_back(interaction_clips_.empty() ? rect : interaction_clips_.back().intersection(rect));
}

void Ui::pop_interaction_clip() {
    if (interaction_clips_.empty()) platform::fatal("interaction clip popped without a matching push");
    interaction_clips_.pop_back();
}

Rect Ui::interaction_clip() const {
    return interaction_clips_.empty() ? Rect{{-FLT_MAX, -FLT_MAX}, {FLT_MAX, FLT_MAX}} : interaction_clips_.back();
}

bool Ui::in_interaction_clip(Vec2 p) const {
    return interaction_clips_.empty() || interaction_clips_.back().contains(p);
}

Vec2 Ui::pointer_delta() const {
    if (!pointer_ || !previous_pointer_) return {0.0f, 0.0f};
    return *pointer_ - *previous_pointer_;
}

float Ui::vertical_scroll() const {
    float sum = 0.0f;
    for (const ScrollEvent& e : scrolls_) sum += e.delta.y;
    return sum;
}

void Ui::consume_vertical_scroll() {
    // The events stay in the list, so their horizontal part can still be used.
    for (ScrollEvent& e : scrolls_) e.delta.y = 0.0f;
}

int Ui::count_key(Key key, bool allow) const {
    return int(std::count_if(keys_.begin(), keys_.end(),
                             [&](const KeyStroke& k) { return k.key == key && (allow || plain(k.modifiers)); }));
}

// Uses the same test as count_key and returns how many strokes it removed.
int Ui::consume_key(Key key, bool allow) {
    const auto before = keys_.size();
    std::erase_if(keys_, [&](const KeyStroke& k) { return k.key == key && (allow || plain(k.modifiers)); });
    return int(before - keys_.size());
}

void Ui::tooltip(const Response& response, std::string_view text) {
    // The text is the widget's accessible help whether or not it shows.
    for (AccessRecord& record : access_records_)
        if (record.id == response.id) record.help = std::string(text);
    // Kept for a describe call that comes later in the frame; the loop above serves one that came
    // earlier. Either order works.
    help_texts_.emplace_back(response.id, std::string(text));
    if (!response.hovered || buttons_down_[0] || buttons_down_[1] || buttons_down_[2] || text.empty()) return;
    // A later hovered widget replaces the text of an earlier one, so one tooltip shows per frame.
    tooltip_ = std::string(text);
    tooltip_place_ = TooltipPlace{response.rect, pointer_};
}

void Ui::describe(const Response& response, const std::function<AccessInfo()>& build) {
    AccessRecord rec;
    rec.id = response.id;
    rec.rect = response.rect;
    rec.info = build();
    rec.focusable = response.focusable;
    rec.focused = response.has_focus;
    for (const auto& [id, text] : help_texts_)
        if (id == response.id) rec.help = text;
    if (response.clicked)
        rec.event = AccessEvent::Clicked;
    else if (response.double_clicked)
        rec.event = AccessEvent::DoubleClicked;
    else if (response.triple_clicked)
        rec.event = AccessEvent::TripleClicked;
    else if (response.gained_focus)
        rec.event = AccessEvent::FocusGained;
    access_records_.push_back(std::move(rec));
}

// Returns copies and removes nothing, so asking again in the same frame gives the same requests.
std::vector<AccessRequest> Ui::access_requests_for(WidgetId id) const {
    std::vector<AccessRequest> out;
    for (const AccessRequest& r : frame_requests_)
        if (r.id == id) out.push_back(r);
    return out;
}

void Ui::request_repaint_after(float seconds) {
    // Negative, NaN and infinite values become 0, which asks for a frame at once. Of several
    // requests the earliest wins: 0.5 and then 0.2 gives 0.2.
    const float s = std::isfinite(seconds) && seconds > 0.0f ? seconds : 0.0f;
    repaint_after_ = repaint_after_ ? std::min(*repaint_after_, s) : s;
}

DrawFrame Ui::end_frame(Rgba clear) {
    // Ownership ends only here, so that interact could still report the click or the end of the
    // drag. The second condition covers a button found up without a release.
    if (released_at_ || (!primary_down_ && active_)) {
        active_.reset();
        active_dragging_ = false;
    }
    focus_.end_frame();
    if (animations_.any_moving(time_)) request_repaint_after(0.0f);
    // The neighbours include the hovered widget itself; place_tooltip ignores it because it
    // overlaps its own rectangle. Measuring uses the frame's own painter even while a redirect is
    // in force.
    if (tooltip_ && tooltip_place_ && painter_)
        tooltip_layout_ = layout_tooltip(*painter_, tooltip_look_, *tooltip_, tooltip_place_->widget,
                                         tooltip_place_->pointer, area(), neighbours_);
    if (tooltip_layout_ && painter_) {
        // Above everything the frame painted.
        ImDrawList& list = *ImGui::GetForegroundDrawList();
        list._FringeScale = 1.0f / pixels_per_point_;
        ImGuiPainter top(list, context_.fonts(), context_.families());
        paint_tooltip(top, tooltip_look_, *tooltip_layout_);
    }
    // The painter draws into this frame's list, so it goes before the context closes the frame.
    painter_.reset();
    return context_.end_frame(clear);
}

}  // namespace talvo::gui
