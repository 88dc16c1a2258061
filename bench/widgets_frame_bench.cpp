// Cost of one product-editor frame built from the widget kit, on the GUI
// thread: a frame through the Ui, its toolkit painter (ImGuiPainter) and
// the capture of the draw lists. Frames come every 15 ms: that is the
// budget to compare with.

#include <benchmark/benchmark.h>

#include <string_view>
#include <vector>

#include "talvo/gui/toolkit/gui_context.hpp"
#include "talvo/gui/toolkit/ui.hpp"
#include "widgets/kit_fonts.hpp"
#include "widgets/shell.hpp"
#include "widgets/tube_levels.hpp"

namespace {

using namespace talvo::gui;
namespace shell = vantrel_amp_ui::shell;

shell::ShellTheme theme() {
    shell::ShellTheme t;
    t.band = Rgba::opaque(26, 27, 29);
    t.band_rail = Rgba::opaque(44, 45, 48);
    t.highlight = Rgba::opaque(120, 122, 126);
    t.rail = Rgba::opaque(52, 54, 58);
    t.surface = Rgba::opaque(38, 40, 43);
    t.inner = Rgba::opaque(20, 21, 23);
    t.inner_hover = Rgba::opaque(30, 33, 36);
    t.inner_selected = Rgba::opaque(14, 15, 16);
    t.inner_line = Rgba::opaque(64, 68, 72);
    t.text = Rgba::opaque(233, 238, 240);
    t.dim = Rgba::opaque(150, 156, 160);
    t.accent = Rgba::opaque(164, 221, 242);
    t.frame = Rgba::opaque(46, 47, 50);
    return t;
}

// The shell of a 1080 × 700 window with five tabs, the preset box, two
// rails and the border, and a bank of eight detailed tubes.
void BM_ShellAndTubesFrame(benchmark::State& state) {
    GuiContext context;
    vantrel_amp_ui::install_kit_fonts(context);
    Ui ui(context);
    const shell::ShellTheme look = theme();
    const std::string_view labels[] = {"AMPLIFIER", "CABINET", "EFFECTS", "TUNER", "LIBRARY"};
    const float positions[8] = {0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 0.7f, 0.8f, 0.9f};
    const float brightness[8] = {1.0f, 0.9f, 0.95f, 0.85f, 1.0f, 0.9f, 0.8f, 0.95f};
    vantrel_amp_ui::TubeBankConfig bank;
    bank.positions = positions;
    bank.brightness = brightness;
    bank.center_y = 0.45f;
    bank.design_width = 400;
    bank.tube_width = 10;
    bank.tube_height = 0.4f;
    bank.idle = 0.1f;
    bank.channel_weights[0] = 0.5f;
    bank.channel_weights[1] = 0.5f;
    bank.square_weight = 0.2f;
    bank.curve_weight = 0.3f;
    bank.curve_exponent = 1.5f;
    bank.light_color = {250, 140, 60};
    bank.detailed = true;
    vantrel_amp_ui::TubeBankState tubes;
    double t = 1.0;
    std::vector<float> widths;
    for (auto _ : state) {
        ui.begin_frame({{1080, 700}, 1.0f, t += 0.015, {PointerMoved{{500, 40}}}});
        Painter& p = ui.painter();
        widths = shell::tab_widths(p, labels);
        const shell::ShellLayout layout = shell::layout({0, 0}, 1.0f, widths);
        shell::paint_band(p, layout, 1.0f, look);
        shell::paint_brand(p, layout, 1.0f, look);
        for (std::size_t k = 0; k < layout.tab_rects.size(); ++k)
            shell::paint_tab(p, layout.tab_rects[k], labels[k], k == 2, k == 1, false, 1.0f, look);
        shell::paint_preset(p, layout.preset_rect, "Crunch Lead", false, true, true, 1.0f, look);
        shell::paint_rail(p, {{20, 100}, {1060, 112}}, 1.0f, look);
        tubes.paint(p, {{140, 130}, {940, 330}}, {0.6f, 0.4f, 0.7f, true, 0}, bank, 0.015f);
        shell::paint_rail(p, {{20, 350}, {1060, 362}}, 1.0f, look);
        shell::paint_window_border(p, {{0, 0}, {1080, 700}}, 1.0f, look);
        DrawFrame frame = ui.end_frame(Rgba::opaque(0, 0, 0));
        benchmark::DoNotOptimize(frame.vertices.data());
    }
}
BENCHMARK(BM_ShellAndTubesFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
