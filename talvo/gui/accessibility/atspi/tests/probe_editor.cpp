// An editor for screen-reader tests over a real accessibility bus: a slider
// and a switch, each once enabled and once disabled, in a window of its own
// on $DISPLAY. Every request that reaches a widget is printed as one line,
// "set LABEL VALUE", "click LABEL" or "focus LABEL", so a client can tell
// what the bridge let through. Ends on "quit" on standard input or after
// the given seconds (default 60).
//   probe_editor [SECONDS]

#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/number_argument.hpp"
#include "talvo/gui/gui_session.hpp"

namespace {

using namespace talvo::gui;

// Swallows every edit, since the probe keeps its values in its own widgets and no host is there to
// receive them.
class NoEdits final : public HostEdits {
public:
    void begin_edit(std::uint32_t) override {}
    void set_param(std::uint32_t, double) override {}
    void end_edit(std::uint32_t) override {}
    float get_meter(std::uint32_t) const override { return 0.0f; }
};

// Registers nothing for real: each timer gets the id 1, which main passes to on_timer itself on
// every turn of its loop, and descriptors are declined.
class Services final : public HostServices {
public:
    std::optional<std::uint32_t> register_timer(std::uint32_t) override { return 1; }
    void unregister_timer(std::uint32_t) override {}
    bool register_fd(int) override { return false; }
    void unregister_fd(int) override {}
};

// The label does three jobs: it is announced to the screen reader, printed in the output, and
// hashed or mapped into the widget id, so two widgets must not share one.
struct Widget {
    const char* label;
    AccessRole role;
    bool enabled;
    Rect rect;
    double value = 0.0;  // sliders: 0 … 10; switches: on or off
};

class ProbeEditor final : public Editor {
public:
    std::string name() const override { return "Probe"; }

    // Nothing here tests `enabled` before acting. A click or value set that gets through to a
    // disabled widget is therefore applied and printed, which is what lets a client notice it.
    void frame(Ui& ui, const HostContext&) override {
        ui.painter().fill_rect(ui.area(), 0, Rgba::opaque(20, 24, 28));
        for (Widget& w : widgets_) {
            const WidgetId id = WidgetId::from(w.label);
            const Response r = ui.interact(id, w.rect, Sense::Click | Sense::Focus);
            if (r.clicked) {
                // Only switches change on a click, flipping 0 to 1 and anything else to 0. A
                // clicked slider prints its line and keeps its value.
                if (w.role == AccessRole::CheckBox) w.value = w.value == 0.0 ? 1.0 : 0.0;
                say("click", w.label);
            }
            if (r.gained_focus) say("focus", w.label);
            for (const AccessRequest& q : ui.access_requests_for(id)) {
                if (q.action != AccessAction::SetValue) continue;
                w.value = q.value;
                // The printed number is cut to a whole one while the stored value is not: a
                // request for 7.9 prints "set Level 7" and leaves 7.9 in the widget.
                say("set", w.label, std::to_string(int(q.value)));
            }
            // Described after the clicks and requests above are applied, so the record carries the
            // new value in the same frame.
            ui.describe(r, [&] {
                AccessInfo info;
                info.role = w.role;
                info.enabled = w.enabled;
                info.label = w.label;
                if (w.role == AccessRole::Slider) {
                    info.value = w.value;
                    info.range = AccessRange{0.0, 10.0, 1.0};
                    info.actions = AccessAction::SetValue | AccessAction::Focus;
                } else {
                    info.selected = w.value != 0.0;
                    info.actions = AccessAction::Click | AccessAction::Focus;
                }
                return info;
            });
            ui.painter().fill_rect(w.rect, 2, w.enabled ? Rgba::opaque(164, 221, 242) : Rgba::opaque(55, 64, 70));
        }
        // Asked for in every frame, so frames keep coming, and requests keep being collected, even
        // when no input arrives.
        ui.request_repaint_after(0.05f);
    }

private:
    static void say(std::string_view what, std::string_view label, std::string_view value = {}) {
        std::string line(what);
        line.append(" ").append(label);
        if (!value.empty()) line.append(" ").append(value);
        line.push_back('\n');
        std::fwrite(line.data(), 1, line.size(), stdout);
        // Standard output is usually fully buffered when it is a pipe, so without the flush a
        // waiting client would not see the line in time.
        std::fflush(stdout);
    }

    Widget widgets_[4] = {
        {"Level", AccessRole::Slider, true, {{20, 20}, {300, 60}}},
        {"Locked level", AccessRole::Slider, false, {{20, 80}, {300, 120}}},
        {"Switch", AccessRole::CheckBox, true, {{320, 20}, {400, 60}}},
        {"Locked switch", AccessRole::CheckBox, false, {{320, 80}, {400, 120}}},
    };
};

// Polls with a zero timeout, so the main loop never blocks here. End of input or a read error
// counts as quitting too, so closing the pipe ends the probe.
bool quit_typed() {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (::poll(&in, 1, 0) <= 0) return false;
    char buffer[64];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    return n <= 0 || std::string_view(buffer, std::size_t(n)).find("quit") != std::string_view::npos;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 60.0;
    if (argc > 1) {
        const auto parsed = platform::parse_real_argument("SECONDS", argv[1], 0.1, 3600.0);
        if (!parsed) {
            std::fprintf(stderr, "probe_editor: %s\n", platform::to_string(parsed.error()).c_str());
            return 2;
        }
        seconds = *parsed;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("probe_editor: cannot open the X display\n", stderr);
        return 1;
    }
    const Window host = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 420, 140, 0, 0, 0);
    XMapWindow(display, host);
    // Waits until the server has processed the window's creation, so that its id is valid before
    // the session uses it as a parent.
    XSync(display, False);

    // Declared outside the block so that it outlives the session, which takes it by reference. The
    // block also ends the session before its parent window is destroyed.
    Services services;
    {
        GuiSession session([] { return std::make_unique<ProbeEditor>(); }, HostContext(std::make_shared<NoEdits>()),
                           services);
        if (!session.create("x11", false) || !session.set_parent("x11", host) || !session.show()) {
            std::fputs("probe_editor: the editor did not open\n", stderr);
            XCloseDisplay(display);
            return 1;
        }
        std::puts("probe: open");
        std::fflush(stdout);
        const auto stop = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < stop && !quit_typed()) {
            session.on_timer(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    }
    XDestroyWindow(display, host);
    XCloseDisplay(display);
    return 0;
}
