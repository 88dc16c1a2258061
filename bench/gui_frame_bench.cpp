// Cost of one editor frame: the GUI-thread half (a scene of a few hundred
// shapes and text through the input layer and the toolkit painter, then the
// copy of the draw lists) and the render-thread half (drawing the copy
// offscreen with Mesa's llvmpipe and reading it back). Frames come every
// 15 ms: that is the budget to compare with.

#include <benchmark/benchmark.h>

#include <cmath>

#include "assets/embedded/kelvane_foot_up.hpp"
#include "assets/embedded/kelvane_lamp_off.hpp"
#include "assets/embedded/kelvane_lamp_on.hpp"
#include "assets/embedded/kelvane_plate.hpp"
#include "plugin/editor/art.hpp"
#include "plugin/editor/editor.hpp"
#include "plugin/editor/fonts.hpp"
#include "talvo/gui/render/offscreen_renderer.hpp"
#include "talvo/gui/toolkit/gui_context.hpp"
#include "talvo/gui/toolkit/ui.hpp"

namespace {

using namespace talvo::gui;

void paint_scene(Ui& ui) {
    Painter& p = ui.painter();
    p.fill_rect(ui.area(), 0, Rgba::opaque(8, 10, 11));
    for (int k = 0; k < 13; ++k) {
        const Rect step = Rect::from_size({66.0f + 46.0f * float(k), 298.0f}, {42.0f, 68.0f});
        const Response r =
            ui.interact(WidgetId::from("step").with(std::uint64_t(k)), step, Sense::Click | Sense::Focus);
        p.rect({step, 4, Rgba::opaque(24, 30, 33), {1.0f, Rgba::opaque(55, 64, 70), StrokePlacement::Inside}});
        p.glow({step.center(), 6.0f, 18.0f, Rgba::opaque(164, 221, 242).scaled(r.hovered ? 1.0f : 0.4f)});
        p.text({FontId{0}, 13.0f, {step.min.x + 6.0f, step.max.y + 4.0f}, "-12", Rgba::opaque(233, 238, 240), 1.0f});
    }
    for (int i = 0; i < 200; ++i) {
        const float a = float(i) * 0.0314f;
        p.segment({480.0f, 180.0f}, {480.0f + 100.0f * std::cos(a), 180.0f + 100.0f * std::sin(a)}, 1.5f,
                  Rgba::opaque(164, 221, 242).scaled(0.5f));
    }
    p.blurred_rect({{{84, 122}, {654, 238}}, 8, 16.0f, Rgba::black(160)});
    p.text({FontId{0}, 40.0f, {300.0f, 150.0f}, "E2 +3 cents", Rgba::opaque(236, 250, 255), 4.0f});
}

void BM_BuildFrame(benchmark::State& state) {
    GuiContext context;
    Ui ui(context);
    double t = 0.0;
    for (auto _ : state) {
        ui.begin_frame({{960, 600}, 1.0f, t += 0.015, {PointerMoved{{200, 320}}}});
        paint_scene(ui);
        DrawFrame frame = ui.end_frame(Rgba::opaque(0, 0, 0));
        benchmark::DoNotOptimize(frame.vertices.data());
    }
}
BENCHMARK(BM_BuildFrame)->Unit(benchmark::kMicrosecond);

void BM_RenderOffscreen(benchmark::State& state) {
    auto renderer = OffscreenRenderer::create();
    if (!renderer) {
        state.SkipWithError("no surfaceless EGL");
        return;
    }
    GuiContext context;
    Ui ui(context);
    ui.begin_frame({{960, 600}, float(state.range(0)) / 100.0f, 0.0, {}});
    paint_scene(ui);
    const DrawFrame frame = ui.end_frame(Rgba::opaque(0, 0, 0));
    for (TextureUpload& u : context.take_texture_uploads()) (*renderer)->upload_texture(u.id, u.image);
    for (auto _ : state) {
        auto image = (*renderer)->render(frame);
        benchmark::DoNotOptimize(image->rgba.data());
    }
}
BENCHMARK(BM_RenderOffscreen)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// The Kelvane editor's art from scratch: decoding the four embedded PNGs,
// halving them and preparing the eight texture uploads. The process does
// this once; it keeps the decoded images.
void BM_KelvaneArtDecode(benchmark::State& state) {
    for (auto _ : state) {
        GuiContext context;
        const auto plate = quorl::editor::Level::load(context, "plate", quorl_assets::kelvane_plate());
        const auto lamp_on = quorl::editor::Level::load(context, "lamp-on", quorl_assets::kelvane_lamp_on());
        const auto lamp_off = quorl::editor::Level::load(context, "lamp-off", quorl_assets::kelvane_lamp_off());
        const auto foot_up = quorl::editor::Level::load(context, "foot-up", quorl_assets::kelvane_foot_up());
        auto uploads = context.take_texture_uploads();
        benchmark::DoNotOptimize(uploads.data());
    }
}
BENCHMARK(BM_KelvaneArtDecode)->Unit(benchmark::kMillisecond);

// The first art call of a later editor (a new GUI context): the eight
// texture uploads from the process's decoded images.
void BM_KelvaneArtFirstLoad(benchmark::State& state) {
    for (auto _ : state) {
        GuiContext context;
        auto set = quorl::editor::art(context);
        auto uploads = context.take_texture_uploads();
        benchmark::DoNotOptimize(set.get());
        benchmark::DoNotOptimize(uploads.data());
    }
}
BENCHMARK(BM_KelvaneArtFirstLoad)->Unit(benchmark::kMillisecond);

// The Kelvane editor's fonts in a new GUI context: the frame that installs
// the ladder of display and proportional rungs, and the next one, whose start
// builds the font atlas (and prepares its upload).
void BM_KelvaneFontAtlas(benchmark::State& state) {
    for (auto _ : state) {
        GuiContext context;
        Ui ui(context);
        ui.begin_frame({{960, 600}, 2.0f, 0.0, {}});
        quorl::editor::install_fonts(ui);
        ui.end_frame(Rgba::opaque(0, 0, 0));
        ui.begin_frame({{960, 600}, 2.0f, 0.016, {}});
        ui.end_frame(Rgba::opaque(0, 0, 0));
        auto uploads = context.take_texture_uploads();
        benchmark::DoNotOptimize(uploads.data());
    }
}
BENCHMARK(BM_KelvaneFontAtlas)->Unit(benchmark::kMillisecond);

// One frame of the Kelvane editor at 960 × 600 after its fonts apply: the
// layout, the painting into the toolkit painter and the copy of the draw
// lists, with the note shown and the title glowing. It runs about 30 times a
// second on the host's GUI thread.
class QuietDesktop final : public quorl::editor::OsViewSource {
public:
    quorl::editor::ViewPrefs query(std::stop_token) override { return {}; }
};

void BM_KelvaneEditorFrame(benchmark::State& state) {
    quorl::editor::OsQuery os(std::make_shared<QuietDesktop>());
    const auto params = quorl::QuorlParams::create();
    params->set_plain(quorl::k_power_id, 1.0);
    params->live_note().publish((40u << 8) | 131u);
    auto editor = quorl::editor::create(params, quorl::editor::ViewEnvironment{}, os);
    GuiContext context;
    Ui ui(context);
    double t = 0.0;
    const auto frame = [&] {
        params->live_note().count_block();
        ui.begin_frame({{960, 600}, 1.0f, t += 0.033, {PointerMoved{{200, 320}}}});
        editor->frame(ui, HostContext());
        return ui.end_frame(Rgba::opaque(0, 0, 0));
    };
    for (int i = 0; i < 3; ++i) frame();
    (void)context.take_texture_uploads();
    for (auto _ : state) {
        DrawFrame drawn = frame();
        benchmark::DoNotOptimize(drawn.vertices.data());
    }
}
BENCHMARK(BM_KelvaneEditorFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
