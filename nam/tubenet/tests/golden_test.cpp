/*
 * Runs each model listed in manifest.json over its stored input and compares the result with the
 * stored output, within a tolerance or exactly. The same model then goes through more stages in a
 * fixed order: a twin takes its state and both continue, then it is reset and runs the input again
 * in uneven pieces. Each stage relies on the state the one before left. run_case hides the
 * difference between the in-place single-output call and the multi-output one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "nam/tubenet/model_runtime.hpp"
#include "platform/files/read_whole_file.hpp"
#include "platform/json/json_number.hpp"
#include "platform/json/json_reader.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace {

using namespace tubenet;

const std::string k_dir = QUORL_NAM_TESTDATA;

// The file is raw 32-bit floats without a header. Bytes after the last whole float are dropped: 10
// bytes give 2 values.
std::vector<float> read_f32_file(const std::string& name) {
    const auto bytes = platform::read_whole_file(k_dir + "/" + name).value();
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);  // little-endian, as this machine
    return out;
}

platform::JsonValue manifest() {
    const auto bytes = platform::read_whole_file(k_dir + "/manifest.json").value();
    return platform::parse_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())).value();
}

// The number's text is converted straight to an integer, with no detour through a double that
// could round large values.
std::uint64_t u64_of(const platform::JsonValue& v) { return platform::json_to_u64(v.text).value(); }

// Runs the case's model over x in pieces (each at most 256 for multi).
std::vector<float> run_case(Model& model, const std::vector<float>& x, bool multi,
                            const std::vector<std::size_t>& pieces) {
    const std::size_t channels = model.num_output_channels();
    // Channels lie one after another, each x.size() long, so channel c starts at c * x.size().
    std::vector<float> out(multi ? x.size() * channels : x.size());
    std::vector<float> block(256 * channels);
    std::size_t t = 0, piece = 0;
    while (t < x.size()) {
        // A piece of 0 does not advance the stream here, so the list needs at least one positive
        // piece.
        const std::size_t want = pieces[piece++ % pieces.size()];
        const std::size_t n = std::min(want, x.size() - t);
        if (multi) {
            // The block buffer holds 256 frames per channel, so a longer piece is cut up: 300
            // frames run as 256 and 44.
            for (std::size_t done = 0; done < n;) {
                const std::size_t m = std::min<std::size_t>(256, n - done);
                {
                    platform::testing::AllocationGuard guard;
                    model.process_block_multi(x.data() + t + done, block.data(), m);
                }
                // Rows in block are m apart but x.size() apart in out, so each channel is copied
                // on its own.
                for (std::size_t c = 0; c < channels; ++c)
                    std::copy_n(block.data() + c * m, m, out.data() + c * x.size() + t + done);
                done += m;
            }
        } else {
            // process_buffer overwrites its input, so the input is first copied to where the
            // output belongs.
            std::copy_n(x.data() + t, n, out.data() + t);
            platform::testing::AllocationGuard guard;
            model.process_buffer(std::span<float>(out.data() + t, n));
        }
        t += n;
    }
    return out;
}

TEST(Golden, EveryManifestCase) {
    const auto m = manifest();
    // The allowed error scales with the largest expected value of the channel, so a silent
    // channel, with peak 0, allows no error at all.
    const double tolerance = platform::json_to_f64(m.find("tolerance")->find("relative_to_channel_peak")->text);
    std::vector<std::string> exact;
    for (const auto& e : m.find("tolerance")->find("exact_cases")->items) exact.push_back(e.text);
    // A reference into m, which therefore has to outlive the loop.
    const auto& cases = m.find("cases")->items;
    // With an empty list the loop would check nothing and the test would still pass.
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        const std::string name = c.find("name")->text;
        SCOPED_TRACE(name);
        const auto nam = NamModel::from_file(k_dir + "/" + c.find("model")->text);
        ASSERT_TRUE(nam.has_value()) << to_string(nam.error());
        const bool multi = c.find("run")->text == "multi";
        // A multi-output model runs as a condition model does.
        auto model = multi ? Model::from_nam_conditioning(*nam) : Model::from_nam(*nam);
        ASSERT_TRUE(model.has_value()) << to_string(model.error());
        // The key is optional. The selection is made before the checks and the first run, and the
        // twin repeats it before it takes the state.
        if (const auto* select = c.find("select")) model->slimmable()->select(u64_of(*select));
        const std::uint64_t weight_count = u64_of(*c.find("weight_count"));
        // A count of 0 in the manifest skips this check.
        if (weight_count != 0) { EXPECT_EQ(nam->weights.size(), weight_count); }
        EXPECT_EQ(model->receptive_field(), u64_of(*c.find("receptive_field")));
        EXPECT_EQ(model->num_output_channels(), u64_of(*c.find("output_channels")));

        const auto x = read_f32_file(c.find("input")->text);
        const auto want = read_f32_file(c.find("expected")->text);
        const auto got = run_case(*model, x, multi, {x.size()});
        ASSERT_EQ(got.size(), want.size());
        const std::size_t channels = multi ? model->num_output_channels() : 1;
        const bool is_exact = std::find(exact.begin(), exact.end(), name) != exact.end();
        for (std::size_t ch = 0; ch < channels; ++ch) {
            double peak = 0.0, worst = 0.0;
            for (std::size_t t = 0; t < x.size(); ++t) {
                const std::size_t i = ch * x.size() + t;
                peak = std::max(peak, std::fabs(static_cast<double>(want[i])));
                worst = std::max(worst, std::fabs(static_cast<double>(got[i]) - static_cast<double>(want[i])));
            }
            if (is_exact) {
                EXPECT_EQ(worst, 0.0) << "channel " << ch;
            } else {
                EXPECT_LE(worst, tolerance * peak) << "channel " << ch << " peak " << peak;
            }
        }
        // A twin takes the used model's state and continues as it does.
        auto twin = multi ? Model::from_nam_conditioning(*nam) : Model::from_nam(*nam);
        ASSERT_TRUE(twin.has_value());
        if (const auto* select = c.find("select")) twin->slimmable()->select(u64_of(*select));
        {
            platform::testing::AllocationGuard guard;
            // Success here is a result that holds a value, unlike the layer's and the conv's
            // copy_state_from, which return false on success.
            EXPECT_TRUE(twin->copy_state_from(*model).has_value());
        }
        std::vector<float> tail_a(64, 0.125f), tail_b(64, 0.125f);
        // For a multi-output model only the success of the copy is checked.
        if (!multi) {
            model->process_buffer(tail_a);
            twin->process_buffer(tail_b);
            EXPECT_EQ(tail_a, tail_b);
        }
        // The same stream split into 1, 7, 300 frames and the rest: the same bits.
        {
            platform::testing::AllocationGuard guard;
            // The model has run past the end of x by now, at least in the single-output case, so
            // it must return to its starting state before it sees x again.
            model->reset();
        }
        const auto split = run_case(*model, x, multi, {1, 7, 300, x.size()});
        // The comparison is with this model's own first run, not with the file, so no tolerance
        // applies: another split must give the same bits, and so must a reset model.
        EXPECT_TRUE(std::equal(split.begin(), split.end(), got.begin(), [](float a, float b) {
            return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
        }));
    }
}

}  // namespace
