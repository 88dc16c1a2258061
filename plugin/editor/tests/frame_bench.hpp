#pragma once

// An editor whose frames run headless and are recorded, with a logging fake
// host behind its host context.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugin/editor/editor.hpp"
#include "plugin/editor/tests/editor_test_support.hpp"
#include "plugin/lib/params.hpp"
#include "talvo/gui/toolkit/recording_painter.hpp"
#include "talvo/gui/toolkit/ui.hpp"

namespace quorl::editor::testing {

namespace tg = talvo::gui;

// The host side of the editor as tests see it: every call in order, meters
// from a table, and values written into the record as a real host's edits do
// (unless `write_through` is off).
class FakeHost final : public tg::HostEdits {
public:
    struct Call {
        char kind;  // 'b' begin, 'v' value, 'e' end
        std::uint32_t id;
        double value;
        friend bool operator==(const Call&, const Call&) = default;
    };
    explicit FakeHost(std::shared_ptr<QuorlParams> params) : params_(std::move(params)) {}

public:
    void begin_edit(std::uint32_t id) override { calls.push_back({'b', id, 0.0}); }
    void set_param(std::uint32_t id, double value) override {
        calls.push_back({'v', id, value});
        if (write_through) params_->set_normalized(id, value);
    }
    void end_edit(std::uint32_t id) override { calls.push_back({'e', id, 0.0}); }
    float get_meter(std::uint32_t id) const override {
        const auto it = values.find(id);
        return it == values.end() ? 0.0f : it->second;
    }
    std::map<std::uint32_t, float> values;
    std::vector<Call> calls;
    bool write_through = true;

private:
    std::shared_ptr<QuorlParams> params_;
};

// An editor whose frames are recorded: the settings file (when a folder is
// known) and the meters are the test's; the desktop answers "off, off".
class Bench {
public:
    // `settings`: the settings file's body after the header; none leaves the
    // folder empty; `folder_known` false gives no settings folder at all.
    explicit Bench(std::optional<std::string> settings = "high_contrast=0\nreduced_motion=0\n",
                   bool folder_known = true) {
        if (folder_known) environment_.xdg_config_home = folder_.path().string();
        if (folder_known && settings) testing::write_file(settings_file(), "kelvane-view v1\n" + *settings);
        editor_ = create(params_, environment_, os_);
    }
    std::filesystem::path settings_file() const { return *prefs::default_path(environment_); }

    // One frame at `time` (the default moves on by 1/60 s).
    const tg::RecordingPainter& frame(std::vector<tg::InputEvent> events = {}, std::optional<double> time = {},
                                      tg::Vec2 size = {960, 600}) {
        time_ = time ? *time : time_ + 1.0 / 60.0;
        ui_.begin_frame({size, 1.0f, time_, std::move(events)});
        recording_.clear();
        {
            tg::PainterRedirect redirect(ui_, recording_);
            editor_->frame(ui_, tg::HostContext(meters_));
        }
        repaint_after_ = ui_.repaint_after();
        ui_.end_frame(tg::Rgba::opaque(0, 0, 0));
        return recording_;
    }
    // Frames until the fonts apply and the animations settle, with the
    // audio thread running between them.
    const tg::RecordingPainter& settled(tg::Vec2 size = {960, 600}) {
        tick();
        frame({}, {}, size);
        tick();
        frame({}, time_ + 1.0, size);
        tick();
        return frame({}, {}, size);
    }
    void set_power(bool on) { params_->set_plain(k_power_id, on ? 1.0 : 0.0); }
    void set_note(std::uint32_t word) { params_->live_note().publish(word); }
    void tick() { params_->live_note().count_block(); }
    void click(tg::Vec2 at) {
        frame({tg::PointerMoved{at}, tg::ButtonPressed{tg::PointerButton::Primary, at}});
        frame({tg::ButtonReleased{tg::PointerButton::Primary, at}});
    }

    // Drops the editor (as a host closing the window does).
    void close() { editor_.reset(); }
    tg::Ui& ui() { return ui_; }

    std::shared_ptr<QuorlParams> params_ = QuorlParams::create();
    std::shared_ptr<FakeHost> meters_ = std::make_shared<FakeHost>(params_);
    KelvaneEditor& editor() { return *editor_; }
    double time() const { return time_; }
    std::optional<float> repaint_after() const { return repaint_after_; }

private:
    TempFolder folder_{"frame"};
    ViewEnvironment environment_;
    std::shared_ptr<HeldSource> source_ = std::make_shared<HeldSource>(ViewPrefs{false, false}, false);
    OsQuery os_{source_};
    std::unique_ptr<KelvaneEditor> editor_;
    tg::GuiContext context_;
    tg::Ui ui_{context_};
    tg::RecordingPainter recording_;
    double time_ = 1.0;
    std::optional<float> repaint_after_;
};

}  // namespace quorl::editor::testing
