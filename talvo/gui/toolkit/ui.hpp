#pragma once

// The frame-level interface that editors and widgets use: the painter, the
// pointer and its interaction with widget rectangles, this frame's key presses
// (to query and consume), scroll events, keyboard focus, animations, per-id
// memory, tooltips and accessibility records. One Ui per editor, on the GUI
// thread; it owns nothing of the toolkit but borrows the editor's GuiContext.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "talvo/gui/toolkit/accessibility.hpp"
#include "talvo/gui/toolkit/animation.hpp"
#include "talvo/gui/toolkit/focus_manager.hpp"
#include "talvo/gui/toolkit/gui_context.hpp"
#include "talvo/gui/toolkit/id_memory.hpp"
#include "talvo/gui/toolkit/imgui_painter.hpp"
#include "talvo/gui/toolkit/input_events.hpp"
#include "talvo/gui/toolkit/tooltip.hpp"
#include "talvo/gui/toolkit/widget_id.hpp"

namespace talvo::gui {

// What a widget wants to know about the pointer and keyboard.
enum class Sense : std::uint32_t { Hover = 0, Click = 1u << 0, Drag = 1u << 1, Focus = 1u << 2 };
constexpr std::uint32_t operator|(Sense a, Sense b) { return std::uint32_t(a) | std::uint32_t(b); }
constexpr std::uint32_t operator|(std::uint32_t a, Sense b) { return a | std::uint32_t(b); }

struct Response {
    WidgetId id;
    Rect rect;
    bool hovered = false;
    bool pressed = false;  // the primary button went down on it in this frame
    bool held = false;     // the primary button is down and was pressed on it
    bool clicked = false;  // primary click released over it, or keyboard activation
    bool activated_by_keyboard = false;
    bool double_clicked = false;
    bool triple_clicked = false;
    bool drag_started = false;
    bool dragged = false;       // held and moved beyond the drag threshold
    bool drag_stopped = false;  // the drag ended: released, or the button found up (focus lost)
    bool focusable = false;     // it takes keyboard focus (Sense::Focus)
    bool has_focus = false;
    bool gained_focus = false;
    std::optional<Vec2> pointer;  // the pointer while hovering or held; none when unknown
};

class Ui {
    friend class PainterRedirect;

public:
    explicit Ui(GuiContext& context);

    // Frames: begin, let the editor run, end. Between them the painter draws
    // into the frame's background layer.
    void begin_frame(FrameInput input);
    DrawFrame end_frame(Rgba clear);

    GuiContext& context() { return context_; }
    Rect area() const { return {{0, 0}, size_}; }
    float pixels_per_point() const { return pixels_per_point_; }
    double time() const { return time_; }
    float delta_seconds() const { return delta_; }
    std::optional<Vec2> pointer() const { return pointer_; }
    // The pointer's movement since the previous frame; zero when either
    // position is unknown.
    Vec2 pointer_delta() const;
    // The modifier keys held, as the last ModifiersChanged said (none after
    // the window lost the focus).
    Modifiers modifiers() const { return modifiers_; }
    // The frame's painter, or the one a PainterRedirect put in its place.
    Painter& painter();

    Response interact(WidgetId id, const Rect& rect, std::uint32_t sense);

    // The interaction clip: while one is pushed, a pointer outside it neither
    // hovers, presses nor clicks a widget, so widgets scrolled out of view
    // cannot be reached. Clips nest (the effective clip is the intersection)
    // and pair up within a frame; a new frame starts without one.
    void push_interaction_clip(const Rect& rect);
    void pop_interaction_clip();
    // The effective clip (unbounded when none is pushed).
    Rect interaction_clip() const;
    bool in_interaction_clip(Vec2 p) const;

    // Key presses of this frame that focus navigation left over, in order.
    const std::vector<KeyStroke>& key_presses() const { return keys_; }
    // Presses of `key` without the control or command modifier (or with,
    // when allowed). Consuming removes them for everybody after.
    int count_key(Key key, bool allow_ctrl_or_command = false) const;
    int consume_key(Key key, bool allow_ctrl_or_command = false);

    const std::vector<ScrollEvent>& scroll_events() const { return scrolls_; }
    // This frame's vertical scroll not yet consumed, summed over its events
    // (whatever their unit); positive scrolls up.
    float vertical_scroll() const;
    // Sets the vertical part of this frame's scroll events to zero, so that
    // nothing else scrolls by it.
    void consume_vertical_scroll();

    FocusManager& focus() { return focus_; }
    void set_focus_lock(WidgetId id, FocusLock lock) { focus_.set_lock(id, lock); }

    float animate_value(WidgetId id, float target, float seconds) {
        return animations_.value(id, target, seconds, time_);
    }
    float animate_bool(WidgetId id, bool on, float seconds) { return animations_.boolean(id, on, seconds, time_); }

    IdMemory& memory() { return memory_; }

    // Shows `text` beside the widget while the response is hovered and no
    // button is held: wrapped, inside the area, over everything else of the
    // frame, in the tooltip look, and off the widget's neighbours (every
    // other widget of the frame and what `keep_clear` marks) where the area
    // leaves room. The text is also the widget's accessible help
    // (`AccessRecord::help`), shown or not.
    void tooltip(const Response& response, std::string_view text);
    // Marks something the frame shows that is no widget (a meter, a
    // display) as a neighbour that tooltips leave visible.
    void keep_clear(const Rect& rect) { neighbours_.push_back(rect); }
    const std::optional<std::string>& shown_tooltip() const { return tooltip_; }
    // The tooltip as placed at the end of the frame (once every neighbour is known).
    const std::optional<TooltipLayout>& shown_tooltip_layout() const { return tooltip_layout_; }
    // The look of tooltips from now on (the default look until set).
    void set_tooltip_look(const TooltipLook& look) { tooltip_look_ = look; }
    const TooltipLook& tooltip_look() const { return tooltip_look_; }

    // Records the widget's accessibility description for this frame; `build`
    // runs once.
    void describe(const Response& response, const std::function<AccessInfo()>& build);
    const std::vector<AccessRecord>& access_records() const { return access_records_; }
    AccessRequestQueue& access_requests() { return access_queue_; }
    // This frame's requests for one widget other than Click and Focus, which
    // the Ui applies itself.
    std::vector<AccessRequest> access_requests_for(WidgetId id) const;

    // Asks for another frame after `seconds` at the latest.
    void request_repaint_after(float seconds);
    std::optional<float> repaint_after() const { return repaint_after_; }

private:
    void take_events();

    GuiContext& context_;
    std::optional<ImGuiPainter> painter_;
    Painter* redirect_ = nullptr;
    Vec2 size_;
    float pixels_per_point_ = 1.0f;
    double time_ = 0.0;
    float delta_ = 1.0f / 60.0f;
    bool first_frame_ = true;

    std::deque<InputEvent> pending_;
    std::optional<Vec2> pointer_;
    std::optional<Vec2> previous_pointer_;  // at the end of the previous frame's input
    Modifiers modifiers_;
    bool primary_down_ = false;
    bool buttons_down_[3] = {false, false, false};
    std::optional<Vec2> pressed_at_;   // this frame
    std::optional<Vec2> released_at_;  // this frame
    std::optional<WidgetId> active_;   // widget that owns the pointer since its press
    bool active_claimed_this_frame_ = false;
    Vec2 press_origin_;
    bool active_dragging_ = false;
    bool drag_started_this_frame_ = false;
    std::optional<WidgetId> last_click_id_;
    double last_click_time_ = -1e9;
    int click_count_ = 0;

    std::vector<KeyStroke> keys_;
    std::vector<ScrollEvent> scrolls_;
    std::vector<Rect> interaction_clips_;  // effective clips, innermost last
    FocusManager focus_;
    std::optional<WidgetId> keyboard_activated_;
    std::set<WidgetId> access_clicked_;
    std::vector<AccessRequest> frame_requests_;
    Animations animations_;
    IdMemory memory_;
    std::optional<std::string> tooltip_;
    struct TooltipPlace {
        Rect widget;
        std::optional<Vec2> pointer;
    };
    std::optional<TooltipPlace> tooltip_place_;  // this frame's, laid out at its end
    std::optional<TooltipLayout> tooltip_layout_;
    std::vector<Rect> neighbours_;  // this frame's widgets and marked displays
    TooltipLook tooltip_look_;
    std::vector<AccessRecord> access_records_;
    std::vector<std::pair<WidgetId, std::string>> help_texts_;  // this frame's tooltip texts
    AccessRequestQueue access_queue_;
    std::optional<float> repaint_after_;
};

// While it lives, `ui.painter()` answers `painter` (a RecordingPainter in
// tests of interactive widgets); redirects nest and end in reverse order.
class PainterRedirect {
public:
    PainterRedirect(Ui& ui, Painter& painter);
    ~PainterRedirect();
    PainterRedirect(const PainterRedirect&) = delete;
    PainterRedirect& operator=(const PainterRedirect&) = delete;

private:
    Ui& ui_;
    Painter* previous_;
};

}  // namespace talvo::gui
