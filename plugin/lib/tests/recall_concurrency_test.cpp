// A state restore on one thread while the audio thread reconciles the drop
// alias on another. Meant to run under ThreadSanitizer (-DQUORL_TSAN=ON) as
// well as in the ordinary build.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "plugin/lib/identity.hpp"
#include "plugin/lib/params.hpp"
#include "plugin/lib/reconcile_kelvane.hpp"
#include "plugin/state/state_frame.hpp"
#include "plugin/state/state_load.hpp"

namespace quorl {
namespace {

using kelvane_alias::KelvanePair;
using quorl_state::ParamValue;

// Frames as this plug-in writes them, and legacy-only frames as older
// versions wrote them, ending in `ending`.
std::vector<std::vector<ParamValue>> frame_contents(std::vector<ParamValue> ending) {
    std::vector<std::vector<ParamValue>> contents;
    for (int drop = -12; drop <= 0; ++drop) {
        // The legacy parameter stops at -6, so a drop of -9 is written as the pair (-9, -6) and a
        // drop of -4 as (-4, -4).
        const double legacy = drop > -6 ? double(drop) : -6.0;
        contents.push_back({{16, drop % 2 == 0 ? 1.0 : 0.0}, {17, legacy}, {103, double(drop)}});
        // Drops from -6 to 0 also get a frame holding id 17 alone: 7 on top of the 13 current
        // ones, 22 in all with the two added below.
        if (drop >= -6) contents.push_back({{17, double(drop)}});
    }
    // Turns parameter 16 on, since the legacy-only ending does not carry it and the test expects
    // power at the end.
    contents.push_back({{16, 1.0}, {17, -6.0}, {103, -9.0}});
    contents.push_back(std::move(ending));
    return contents;
}

TEST(RecallConcurrency, RestoresWhileTheAudioThreadReconciles) {
    const struct {
        const char* name;
        std::vector<ParamValue> ending;
        KelvanePair settled;
    } cases[] = {
        {"ends with a legacy-only frame", {{17, -4.0}}, {-4, -4}},
        {"ends with a current frame", {{16, 1.0}, {17, -1.0}, {103, -1.0}}, {-1, -1}},
    };
    for (const auto& c : cases) {
        std::vector<std::vector<std::uint8_t>> frames;
        for (const auto& values : frame_contents(c.ending)) {
            frames.push_back(*quorl_state::write_state_frame(k_plugin_id_hash, values, {}, {}));
        }
        QuorlParams params;
        std::atomic<bool> done{false};
        std::atomic<std::uint64_t> reconciles{0};
        // Not atomic: it belongs to the audio thread until join(), which makes its final value
        // visible to the reads further down.
        std::optional<KelvanePair> last;
        std::thread audio([&] {
            while (!done.load(std::memory_order_acquire)) {
                last = reconcile_kelvane(params, last);
                params.live_note().count_block();
                reconciles.fetch_add(1, std::memory_order_release);
            }
        });
        std::thread editor([&] {
            while (!done.load(std::memory_order_acquire)) {
                const double normalized = *params.get_normalized(103);
                EXPECT_TRUE(normalized >= 0.0 && normalized <= 1.0);
                // Must hold at any moment, even between the single writes of a restore.
                EXPECT_GE(params.legacy_drop(), -6);
                (void)params.live_note().blocks();
            }
        });
        constexpr int k_rounds = 40;
        for (int round = 0; round < k_rounds; ++round) {
            for (const auto& frame : frames) {
                // EXPECT rather than ASSERT: an early return would destroy threads that are still
                // joinable, which terminates the process.
                EXPECT_TRUE(quorl_state::load_state(frame, k_plugin_id_hash, params, nullptr)) << c.name;
            }
        }
        // Let the audio thread run a few more calls after the last restore.
        const std::uint64_t seen = reconciles.load(std::memory_order_acquire);
        while (reconciles.load(std::memory_order_acquire) < seen + 3) std::this_thread::yield();
        // Of the three calls waited for, the first may have begun before the last restore ended;
        // the other two ran wholly after it.
        done.store(true, std::memory_order_release);
        audio.join();
        editor.join();

        // Each load commits exactly once, so 40 rounds of 22 frames give generation 880.
        EXPECT_EQ(params.recall_owner()->observe(), std::uint64_t{k_rounds} * frames.size()) << c.name;
        last = reconcile_kelvane(params, last);
        EXPECT_EQ(last, c.settled) << c.name;
        EXPECT_EQ(params.drop(), c.settled.drop) << c.name;
        EXPECT_EQ(params.legacy_drop(), c.settled.legacy) << c.name;
        EXPECT_TRUE(params.power()) << c.name;
        // A settled pair is a fixed point: reconciling again without a change returns it as it is.
        EXPECT_EQ(reconcile_kelvane(params, last), *last) << c.name;
    }
}

}  // namespace
}  // namespace quorl
