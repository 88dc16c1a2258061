// Cost of one frame of a rack column on the GUI thread: eight strips of four
// knobs, a three-choice mode selector and six more knobs each, one strip
// expanded, in a column short enough to scroll, through the input layer,
// the toolkit painter and the capture of the draw lists. The wheel moves the
// column up and down every frame. Frames come every 15 ms: that is the
// budget to compare with.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "talvo/gui/toolkit/gui_context.hpp"
#include "talvo/gui/toolkit/ui.hpp"
#include "widgets/gesture.hpp"
#include "widgets/kit_fonts.hpp"
#include "widgets/rack.hpp"

namespace {

using namespace talvo::gui;
using namespace vantrel_amp_ui;

constexpr std::string_view k_modes[] = {"ROOM", "PLATE", "HALL"};

struct Unit {
    std::string name;
    std::vector<SkinKnob> knobs, more;
};

std::vector<Unit> units() {
    std::vector<Unit> out;
    for (std::uint32_t u = 0; u < 8; ++u) {
        Unit unit{"Unit " + std::to_string(u + 1), {}, {}};
        for (std::uint32_t k = 0; k < 10; ++k) {
            SkinKnob knob;
            knob.param_id = 1000 + 100 * u + k;
            knob.label = "Level";
            knob.format = {ValueFormat::Percent{}};
            knob.value = 0.1f * float(k);
            (k < 4 ? unit.knobs : unit.more).push_back(knob);
        }
        out.push_back(std::move(unit));
    }
    return out;
}

Skin skin() {
    Skin s;
    s.accent = Rgba::opaque(164, 221, 242);
    s.text = Rgba::opaque(233, 238, 240);
    s.dim = Rgba::opaque(170, 176, 180);
    s.dark = Rgba::opaque(17, 19, 20);
    s.line = Rgba::opaque(55, 64, 70);
    s.lead_ratio = 0.58f;
    return s;
}

void BM_RackColumnFrame(benchmark::State& state) {
    GuiContext context;
    install_kit_fonts(context);
    Ui ui(context);
    const std::vector<Unit> data = units();
    std::vector<RackStrip> strips;
    for (std::size_t i = 0; i < data.size(); ++i) {
        RackStrip s;
        s.name = data[i].name;
        s.knobs = data[i].knobs;
        s.more_knobs = data[i].more;
        Selector mode;
        mode.label = "Mode";
        mode.choices = k_modes;
        mode.param_id = 900 + std::uint32_t(i);
        s.mode = mode;
        s.enable_param = 800 + std::uint32_t(i);
        s.enabled = i % 3 != 0;
        strips.push_back(s);
    }
    const Skin look = skin();
    RackColumnState column{2};
    VectorSink sink;
    double t = 0.0;
    float direction = -1.0f;
    const Rect area{{0, 0}, {960, 400}};  // 0.78 of the design scale: 572 points of content
    if (!RackColumnLayout::create(area, 1.0f, std::vector<bool>(strips.size(), true), column.expanded).scrolls) {
        state.SkipWithError("the column does not scroll");
        return;
    }
    for (auto _ : state) {
        direction = -direction;
        ui.begin_frame({{960, 600}, 1.0f, t += 0.015, {PointerMoved{{180, 30}}, ScrollEvent{{0, direction}}}});
        const auto outputs = rack_column(ui, area, 1.0f, look, strips, column, sink);
        DrawFrame frame = ui.end_frame(Rgba::opaque(0, 0, 0));
        benchmark::DoNotOptimize(outputs.data());
        benchmark::DoNotOptimize(frame.vertices.data());
        sink.events.clear();
    }
}
BENCHMARK(BM_RackColumnFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
