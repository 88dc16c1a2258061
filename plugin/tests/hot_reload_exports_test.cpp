// Loads the plug-in library the way the development shell does and calls
// every hot-reload export by name.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <xmmintrin.h>

#include <unistd.h>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "plugin/lib/params.hpp"
#include "plugin/lib/quorl_dsp_state.hpp"
#include "plugin/state/fnv1a.hpp"
#include "talvo/audio_block.hpp"
#include "talvo/gui/png_writer.hpp"
#include "talvo/gui/toolkit/editor.hpp"
#include "talvo/hot_reload/talvo_hot_reload.h"

namespace {

#ifdef TALVO_VST3_BUNDLE_DIR
constexpr const char* k_library = TALVO_VST3_BUNDLE_DIR "/Contents/x86_64-linux/Kelvane.so";
#else
constexpr const char* k_library = nullptr;
#endif

struct Table {
    decltype(&talvo_abi_canary_v2) abi_canary_v2;
    decltype(&talvo_init_state) init_state;
    decltype(&talvo_drop_state) drop_state;
    decltype(&talvo_reset) reset;
    decltype(&talvo_process) process;
    decltype(&talvo_latency) latency;
    decltype(&talvo_tail) tail;
    decltype(&talvo_save_state) save_state;
    decltype(&talvo_load_state) load_state;
    decltype(&talvo_validate_state) validate_state;
    decltype(&talvo_snapshot_into) snapshot_into;
    decltype(&talvo_snapshot_version) snapshot_version;
    decltype(&talvo_preserve_dsp_state) preserve_dsp_state;
    decltype(&talvo_parameters_changed) parameters_changed;
    decltype(&talvo_state_changed) state_changed;
    decltype(&talvo_vst3_init) vst3_init;
    decltype(&talvo_build_editor) build_editor;
    decltype(&__talvo_screenshot) screenshot;
};

class Library {
public:
    Library() {
        if (k_library == nullptr) return;
        handle_ = dlopen(k_library, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) error_ = dlerror();
    }
    // Stays mapped: the C++ runtime linked into the library keeps buffers of
    // its own that an unload would leave behind.
    static const Library& shared() {
        static const Library library;
        return library;
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Finds every export; the names of those missing go to `missing`.
    bool load(Table& t, std::string& missing) const {
        auto find = [&](auto& slot, const char* name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(handle_, name));
            if (slot == nullptr) missing += std::string(name) + " ";
        };
        find(t.abi_canary_v2, "talvo_abi_canary_v2");
        find(t.init_state, "talvo_init_state");
        find(t.drop_state, "talvo_drop_state");
        find(t.reset, "talvo_reset");
        find(t.process, "talvo_process");
        find(t.latency, "talvo_latency");
        find(t.tail, "talvo_tail");
        find(t.save_state, "talvo_save_state");
        find(t.load_state, "talvo_load_state");
        find(t.validate_state, "talvo_validate_state");
        find(t.snapshot_into, "talvo_snapshot_into");
        find(t.snapshot_version, "talvo_snapshot_version");
        find(t.preserve_dsp_state, "talvo_preserve_dsp_state");
        find(t.parameters_changed, "talvo_parameters_changed");
        find(t.state_changed, "talvo_state_changed");
        find(t.vst3_init, "talvo_vst3_init");
        find(t.build_editor, "talvo_build_editor");
        find(t.screenshot, "__talvo_screenshot");
        return missing.empty();
    }
    bool loaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }

private:
    void* handle_ = nullptr;
    std::string error_;
};

// The meters arrive while the processing call runs, so they also show the
// floating-point mode it runs in.
struct MeterLog {
    std::vector<std::pair<std::uint32_t, float>> values;
    std::vector<unsigned> mxcsr;
    static void record(void* user, std::uint32_t id, float value) {
        auto* log = static_cast<MeterLog*>(user);
        log->values.emplace_back(id, value);
        log->mxcsr.push_back(_mm_getcsr());
    }
};

TEST(HotReloadExports, EveryExportAnswersAsTheShellExpects) {
    if (k_library == nullptr) GTEST_SKIP() << "the plug-in library is not part of this build";
    const Library& library = Library::shared();
    ASSERT_TRUE(library.loaded()) << library.error();
    Table t{};
    std::string missing;
    ASSERT_TRUE(library.load(t, missing)) << "missing: " << missing;

    TalvoAbiCanary canary{};
    t.abi_canary_v2(&canary);
    EXPECT_EQ(canary.canary_version, 2u);
    EXPECT_EQ(canary.pointer_size, sizeof(void*));
    EXPECT_EQ(canary.state_size, sizeof(quorl::QuorlDspState));
    EXPECT_EQ(canary.record_size, sizeof(quorl::QuorlParams));
    EXPECT_EQ(canary.audio_block_size, sizeof(talvo::AudioBlock));
    EXPECT_EQ(canary.process_setup_size, sizeof(talvo::ProcessSetup));
    EXPECT_EQ(canary.compiler_hash, quorl_state::fnv1a64(__VERSION__));

    EXPECT_EQ(t.tail(nullptr), 0u);
    std::uint8_t buffer[16] = {};
    EXPECT_EQ(t.save_state(nullptr, buffer, sizeof buffer), 0u);
    EXPECT_TRUE(t.load_state(nullptr, buffer, sizeof buffer));
    EXPECT_TRUE(t.validate_state(buffer, sizeof buffer));
    EXPECT_EQ(t.snapshot_into(nullptr, buffer, sizeof buffer), 0u);
    EXPECT_EQ(t.snapshot_version(), 0u);
    EXPECT_TRUE(t.preserve_dsp_state());
    t.vst3_init();
    t.vst3_init();
}

TEST(HotReloadExports, StateResetsProcessesAndReportsLatency) {
    if (k_library == nullptr) GTEST_SKIP() << "the plug-in library is not part of this build";
    const Library& library = Library::shared();
    ASSERT_TRUE(library.loaded()) << library.error();
    Table t{};
    std::string missing;
    ASSERT_TRUE(library.load(t, missing)) << "missing: " << missing;

    // The shell owns the record; the library builds the state for it.
    quorl::QuorlParams params;
    auto* record = reinterpret_cast<TalvoRecord*>(&params);
    TalvoState* state = t.init_state(record);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(t.latency(state), 0u);  // not reset yet

    struct Case {
        double rate;
        std::uint32_t latency;
    };
    for (const Case& c : {Case{22050.0, 0}, Case{96000.0, 1024}, Case{48000.0, 512}}) {
        t.reset(state, record, c.rate, 256);
        EXPECT_EQ(t.latency(state), c.latency) << c.rate;
    }

    constexpr std::uint32_t frames = 256, blocks = 4, impulse_at = 10;
    std::vector<float> left(frames), right(frames), out_left(frames), out_right(frames);
    const float* inputs[] = {left.data(), right.data()};
    float* outputs[] = {out_left.data(), out_right.data()};
    std::vector<float> heard;
    MeterLog meters;
    const unsigned caller_mxcsr = _mm_getcsr();
    for (std::uint32_t b = 0; b < blocks; ++b) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        if (b == 0) left[impulse_at] = right[impulse_at] = 1.0f;
        meters.values.clear();
        meters.mxcsr.clear();
        t.process(state, record, inputs, 2, outputs, 2, 0, frames, &MeterLog::record, &meters);
        EXPECT_EQ(_mm_getcsr(), caller_mxcsr);
        heard.insert(heard.end(), out_left.begin(), out_left.end());
        ASSERT_EQ(meters.values.size(), 4u);
        for (std::uint32_t m = 0; m < 4; ++m) {
            EXPECT_EQ(meters.values[m].first, 0x1000000u + m);
            EXPECT_EQ(meters.mxcsr[m] & 0x8040u, 0x8040u) << "flush-to-zero and denormals-are-zero";
        }
    }
    std::size_t peak = 0;
    for (std::size_t i = 0; i < heard.size(); ++i) {
        if (std::fabs(heard[i]) > std::fabs(heard[peak])) peak = i;
    }
    EXPECT_EQ(peak, impulse_at + 512u);
    EXPECT_NEAR(heard[peak], 1.0f, 1e-3f);
    EXPECT_EQ(params.live_note().blocks(), blocks);

    // The two notices change nothing the shell can see.
    t.parameters_changed(state, record);
    t.state_changed(state, record);
    EXPECT_EQ(t.latency(state), 512u);
    t.process(state, record, inputs, 2, outputs, 2, 0, frames, nullptr, nullptr);
    EXPECT_EQ(params.live_note().blocks(), blocks + 1);
    t.drop_state(state);
}

}  // namespace

namespace {

struct ScratchFolder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("kelvane_hot_reload_" + std::to_string(::getpid()));
    ScratchFolder() { std::filesystem::remove_all(path); }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

TEST(HotReloadExports, EditorAndScreenshotForTheShellsRecord) {
    if (k_library == nullptr) GTEST_SKIP() << "the plug-in library is not part of this build";
    const Library& library = Library::shared();
    ASSERT_TRUE(library.loaded()) << library.error();
    Table t{};
    std::string missing;
    ASSERT_TRUE(library.load(t, missing)) << "missing: " << missing;

    const auto params = quorl::QuorlParams::create();
    auto* record = reinterpret_cast<TalvoRecord*>(params.get());
    const long uses = params.use_count();
    TalvoEditor* built = t.build_editor(record);
    ASSERT_NE(built, nullptr);
    auto* editor = reinterpret_cast<talvo::gui::Editor*>(built);
    const talvo::gui::EditorGeometry g = editor->geometry();
    EXPECT_EQ(g.design, (talvo::gui::Vec2{960, 600}));
    EXPECT_EQ(g.minimum, (talvo::gui::Vec2{760, 480}));
    EXPECT_EQ(g.maximum, (talvo::gui::Vec2{1600, 1000}));
    EXPECT_TRUE(g.resizable);
    delete editor;
    EXPECT_EQ(params.use_count(), uses) << "the editor only borrowed the record";
    EXPECT_EQ(t.build_editor(nullptr), nullptr);

    ScratchFolder scratch;
    struct Case {
        double scale;
        int width, height;
    };
    for (const Case c : {Case{0.0, 1920, 1200}, Case{1.0, 960, 600}}) {
        SCOPED_TRACE(c.scale);
        const std::filesystem::path out = scratch.path / "nested" / "deeper" / "shot.png";
        std::filesystem::remove_all(scratch.path);
        ASSERT_TRUE(t.screenshot(record, out.c_str(), c.scale));
        const auto image = talvo::gui::read_png(out.string());
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
    }

    // A path that is not UTF-8: one line on standard error, nothing written.
    const std::string bad = (scratch.path / "bad").string() + "\xff.png";
    const std::size_t offset = bad.size() - 5;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(t.screenshot(record, bad.c_str(), 1.0));
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "[talvo] __talvo_screenshot: invalid UTF-8 in out_path: invalid byte at offset " +
                           std::to_string(offset) + "\n");
    EXPECT_FALSE(std::filesystem::exists(bad));
    EXPECT_FALSE(t.screenshot(nullptr, "/tmp/x.png", 1.0));
}
