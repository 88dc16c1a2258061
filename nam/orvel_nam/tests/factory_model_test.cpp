#include "nam/orvel_nam/factory_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "nam/orvel_nam/intake.hpp"
#include "nam/orvel_nam/tests/standin_identities.hpp"
#include "nam/orvel_nam/tests/test_files.hpp"
#include "platform/json/json_reader.hpp"
#include "platform/test_support/allocation_guard.hpp"

namespace {

using orvel_core::StateCopy;
using orvel_nam::FactoryModelIdentity;
using orvel_nam::FactoryModelLoadError;
using orvel_nam::NamIntakeCode;
using orvel_nam::testing::bytes_of;
using orvel_nam::testing::k_standin_identities;
using orvel_nam::testing::k_standin_label;
using orvel_nam::testing::read_text;
using orvel_nam::testing::TempDir;
using orvel_nam::testing::testdata;

// Uses EXPECT because gtest's ASSERT macros return without a value and do not compile in a
// function that returns one. After a bad hex string the empty digest keeps the helper going, with
// the failure already recorded.
FactoryModelIdentity identity_of(std::size_t index) {
    const auto& row = k_standin_identities[index];
    const auto digest = platform::from_hex(row.sha256_hex);
    EXPECT_TRUE(digest.has_value());
    return {std::string(k_standin_label), digest.value_or(platform::Sha256Digest{}), row.byte_length};
}

std::vector<std::uint8_t> standin_bytes(std::size_t index) {
    return bytes_of(read_text(testdata(std::string(k_standin_identities[index].file))));
}

// Success gives 255, the same byte as IdentityMismatch. A test that expects a refusal must
// therefore look at has_value as well.
std::uint8_t code_of(const auto& result) { return result ? 255 : orvel_nam::code_value(result.error()); }

// A deterministic block: a decaying chirp-like pattern without any library.
std::vector<float> test_block(std::size_t n, float scale = 0.5f) {
    std::vector<float> block(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The phase follows i * i modulo 977, and each third sample changes sign. For i = 32, 1024
        // % 977 = 47 gives sin(0.611), and 32 % 3 = 2 leaves the sign alone. The magnitude stays
        // within scale.
        block[i] = scale * std::sin(0.013f * static_cast<float>(i * i % 977)) * (i % 3 == 0 ? -1.0f : 1.0f);
    }
    return block;
}

TEST(StandinIdentities, TableMatchesFilesAndManifest) {
    const auto manifest = platform::parse_json(read_text(testdata("manifest.json")));
    ASSERT_TRUE(manifest.has_value());
    const platform::JsonValue* standins = manifest->find("standins");
    ASSERT_NE(standins, nullptr);
    // Fatal on purpose, because the loop indexes the manifest's items by the table's size.
    ASSERT_EQ(standins->items.size(), k_standin_identities.size());
    for (std::size_t i = 0; i < k_standin_identities.size(); ++i) {
        const auto& row = k_standin_identities[i];
        const platform::JsonValue* sanitized = standins->items[i].find("sanitized");
        ASSERT_NE(sanitized, nullptr);
        EXPECT_EQ(sanitized->find("file")->text, row.file);
        EXPECT_EQ(sanitized->find("sha256")->text, row.sha256_hex);
        // Compared as text, so the manifest must spell the length in plain decimal digits.
        EXPECT_EQ(sanitized->find("byte_length")->text, std::to_string(row.byte_length));
        const auto bytes = standin_bytes(i);
        EXPECT_EQ(bytes.size(), row.byte_length) << row.file;
        EXPECT_EQ(platform::to_hex(orvel_nam::sha256_bytes(bytes)), row.sha256_hex) << row.file;
    }
}

// What the amp bank requires of each of its models.
TEST(StandinIdentities, PrepareToTheRequiredCapabilities) {
    for (std::size_t i = 0; i < k_standin_identities.size(); ++i) {
        const auto stage = orvel_nam::prepare_runtime_factory_model_snapshot(standin_bytes(i), identity_of(i), 48000.0);
        ASSERT_TRUE(stage.has_value()) << k_standin_identities[i].file;
        EXPECT_EQ(stage->native_rate_hz(), 48000.0);
        EXPECT_EQ(stage->identity(), identity_of(i));
        // get_if gives null when the variant holds another alternative, so the check below must
        // stop the test before the pointer is used.
        const auto* selectable = std::get_if<orvel_nam::SelectableReceptiveField>(&stage->capabilities().receptive);
        ASSERT_NE(selectable, nullptr);
        EXPECT_EQ(selectable->widths, (std::vector<orvel_nam::SelectableModelWidth>{{4095, 0.5f}, {6347, 1.0f}}));
        // Index 1 selects the second entry, {6347, 1.0f}.
        EXPECT_EQ(selectable->default_width_index, 1u);
        // The default rate is 48000 too, so the rate check above could not tell a declared rate
        // from a defaulted one.
        EXPECT_FALSE(stage->capabilities().sample_rate_defaulted);
    }

    // The same files again, this time by path and as one set. Reports come back in entry order,
    // which lets the loop compare them with the table by index.
    std::vector<orvel_nam::FactoryModelEntry> entries;
    for (const auto& row : k_standin_identities)
        entries.push_back({std::string(row.file), testdata(std::string(row.file))});
    const auto reports = orvel_nam::intake_factory_model_set(entries);
    ASSERT_TRUE(reports.has_value());
    // The count is written out here and in the loop below, so a new table row needs both changed.
    ASSERT_EQ(reports->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*reports)[i].byte_length, k_standin_identities[i].byte_length);
        EXPECT_EQ(platform::to_hex((*reports)[i].sha256), k_standin_identities[i].sha256_hex);
        EXPECT_EQ((*reports)[i].architecture, orvel_nam::NamArchitectureKind::Slimmable);
    }
}

TEST(FactoryModel, SnapshotRefusals) {
    const auto a = standin_bytes(0);
    std::vector<std::uint8_t> short_by_one(a.begin(), a.end() - 1);
    std::vector<std::uint8_t> changed = a;
    // Flipping one bit keeps the length, so only the digest can give the change away.
    changed[changed.size() / 2] ^= 0x01;
    struct SnapshotCase {
        const char* name;
        std::vector<std::uint8_t> bytes;
        FactoryModelIdentity identity;
        double rate;
        std::uint8_t code;
    };
    // The expected 255 stands for acceptance in the first row and for an identity mismatch in the
    // others that have it. The two rate cases use matching bytes and identity, so only the rate
    // can cause their 54 and 52.
    const std::vector<SnapshotCase> cases = {
        {"accepted", a, identity_of(0), 48000.0, 255},
        {"one byte short", short_by_one, identity_of(0), 48000.0, 255},
        {"one byte changed", changed, identity_of(0), 48000.0, 255},
        {"44100 requested", a, identity_of(0), 44100.0, 54},
        {"0 requested", a, identity_of(0), 0.0, 52},
        {"B under A's identity", standin_bytes(1), identity_of(0), 48000.0, 255},
    };
    for (const SnapshotCase& c : cases) {
        const auto result = orvel_nam::prepare_runtime_factory_model_snapshot(c.bytes, c.identity, c.rate);
        EXPECT_EQ(code_of(result), c.code) << c.name;
        // Without this, a wrongly accepted snapshot would pass unnoticed, since its code would be
        // 255 as well.
        if (std::string_view(c.name) != "accepted") { EXPECT_FALSE(result.has_value()) << c.name; }
    }
}

TEST(FactoryModel, LoadFromFile) {
    TempDir dir;
    const std::string a_text = read_text(testdata("standin_amp_a.nam"));
    // A trailing space leaves the JSON valid, so the extra byte can be caught only by the
    // identity.
    const std::string longer = dir.write("longer.nam", a_text + " ");
    const std::string changed = [&] {
        std::string text = a_text;
        text[text.size() / 2] ^= 0x01;
        return dir.write("changed.nam", text);
    }();
    // The helper supplies the expected code together with the path, so the case table needs no
    // branch of its own.
    const auto special = orvel_nam::testing::special_path(dir);
    // No real file has this length, and adding one to it would wrap to 0. The loader must still
    // answer with an ordinary mismatch.
    FactoryModelIdentity huge = identity_of(0);
    huge.byte_length = std::numeric_limits<std::uint64_t>::max();

    using Kind = FactoryModelLoadError::Kind;
    struct LoadCase {
        const char* name;
        std::string path;
        FactoryModelIdentity identity;
        double rate;
        bool accepted;
        FactoryModelLoadError error;
    };
    // Here the error has a Kind beside the code, so a mismatch cannot be confused with a passed
    // check as it can in the snapshot cases.
    const FactoryModelLoadError mismatch{Kind::IdentityMismatch, NamIntakeCode::IdentityMismatch};
    const std::vector<LoadCase> cases = {
        {"accepted", testdata("standin_amp_a.nam"), identity_of(0), 48000.0, true, {}},
        {"longer than the identity", longer, identity_of(0), 48000.0, false, mismatch},
        {"byte length u64 max", testdata("standin_amp_a.nam"), huge, 48000.0, false, mismatch},
        {"one byte changed", changed, identity_of(0), 48000.0, false, mismatch},
        {"B under A's identity", testdata("standin_amp_b.nam"), identity_of(0), 48000.0, false, mismatch},
        {"missing", dir.path("missing.nam"), identity_of(0), 48000.0, false, {Kind::File, NamIntakeCode::FileNotFound}},
        {"directory", dir.path(""), identity_of(0), 48000.0, false, {Kind::File, NamIntakeCode::NotARegularFile}},
        {"not a regular file", special.path, identity_of(0), 48000.0, false, {Kind::File, NamIntakeCode(special.code)}},
        {"44100",
         testdata("standin_amp_a.nam"),
         identity_of(0),
         44100.0,
         false,
         {Kind::Refused, NamIntakeCode::SampleRateMismatch}},
    };
    for (const LoadCase& c : cases) {
        const auto result = orvel_nam::load_runtime_factory_model(c.path, c.identity, c.rate);
        EXPECT_EQ(result.has_value(), c.accepted) << c.name;
        // The error exists only without a value, and the accepted row's error column is just a
        // filler. An unexpected refusal of that row is reported by the check above.
        if (!result && !c.accepted) {
            EXPECT_EQ(result.error(), c.error) << c.name << ": " << to_string(result.error());
        }
    }
    EXPECT_EQ(to_string(FactoryModelLoadError{Kind::Refused, NamIntakeCode::SampleRateMismatch}), "Refused(54)");
}

// Processing, reset and copies: state copies continue identically, refused
// copies change nothing, and none of it allocates.
TEST(FactoryModel, StagesRunResetAndCopyWithoutAllocating) {
    const auto bytes = standin_bytes(0);
    auto first = orvel_nam::prepare_runtime_factory_model_snapshot(bytes, identity_of(0), 48000.0);
    auto second = orvel_nam::prepare_runtime_factory_model_snapshot(bytes, identity_of(0), 48000.0);
    FactoryModelIdentity relabelled = identity_of(0);
    // Bytes, digest and length stay the same, so this model still prepares. The label alone makes
    // the state copy below be refused.
    relabelled.label = "quorl-standin-other";
    auto other_label = orvel_nam::prepare_runtime_factory_model_snapshot(bytes, relabelled, 48000.0);
    ASSERT_TRUE(first && second && other_label);

    const std::vector<float> warm = test_block(700);
    const std::vector<float> probe = test_block(300, 0.25f);
    // Copying vectors allocates, so each working buffer is made before the guard begins.
    std::vector<float> a = warm, b = probe, c = probe, d = probe, e = probe;
    {
        platform::testing::AllocationGuard guard;
        // Gives the first stage a history of 700 samples, without which a copied state could not
        // be told from a fresh one.
        first->process_native_rate_in_place(a);
        // Copied state continues exactly as the source does.
        EXPECT_EQ(second->copy_processing_state_from(*first), StateCopy::Copied);
        // Must come after the copy: processing moves the first stage on, and the second has to
        // start from the state before this block.
        first->process_block(b);
        second->process_block(c);
        // A refused copy leaves the destination as it was: it continues as
        // a fresh stage would.
        EXPECT_EQ(other_label->copy_processing_state_from(*first), StateCopy::Refused);
        // By now the first stage has run two blocks, so a refused copy that still leaked state
        // would make this output differ from a fresh stage's.
        other_label->process_block(d);
        // reset, then the same block twice.
        first->reset();
        first->process_block(e);
    }
    EXPECT_EQ(b, c);
    std::vector<float> fresh = probe;
    // The reference for the refused copy and for reset is built outside the guard, since it is not
    // part of what is measured.
    auto fresh_stage = orvel_nam::prepare_runtime_factory_model_snapshot(bytes, identity_of(0), 48000.0);
    ASSERT_TRUE(fresh_stage);
    fresh_stage->process_block(fresh);
    EXPECT_EQ(d, fresh);
    EXPECT_EQ(e, fresh);
    EXPECT_NE(b, fresh);  // the history mattered
    std::vector<float> again = probe;
    // The stage has just processed the probe, so this reset has a new history to clear before the
    // output can repeat.
    first->reset();
    first->process_block(again);
    EXPECT_EQ(again, e);

    // Sample by sample equals the block.
    first->reset();
    std::vector<float> by_sample(probe.size());
    // Exact equality means block and single-sample processing must give the same floats, not
    // merely close ones.
    for (std::size_t i = 0; i < probe.size(); ++i) by_sample[i] = first->process_sample(probe[i]);
    EXPECT_EQ(by_sample, e);
}

TEST(NativeRateProcessor, RefusesOtherRateBitsAndCopiesOtherwise) {
    const auto text = read_text(testdata("standin_amp_a.nam"));
    auto make = [&](const std::string& rate_text) {
        std::string changed = text;
        // Matches only the compact spelling without a space after the colon. If nothing matched,
        // the text would keep 48000 and a request for 44100 would fail.
        const std::string from = "\"sample_rate\":48000";
        // Every rate in the tree: the root's and its submodels'.
        for (std::size_t at = changed.find(from); at != std::string::npos; at = changed.find(from, at + 1)) {
            // Root and submodels must change together, or the nested rates would differ from the
            // root's. The search resumes one character on, so replacing 48000 by itself does not
            // find the same spot forever.
            changed.replace(at, from.size(), "\"sample_rate\":" + rate_text);
        }
        // Requests the same number the text now declares, because the snapshot route accepts only
        // an exact match.
        const double rate = std::stod(rate_text);
        auto prepared = orvel_nam::prepare_native_rate_model_snapshot(bytes_of(changed), rate);
        EXPECT_TRUE(prepared.has_value()) << rate_text;
        return orvel_nam::NativeRateNamProcessor(std::move(*prepared));
    };
    auto at_48k = make("48000");
    // Spelled differently, yet 48000.0 parses to the same double as 48000. The copy between these
    // two must therefore succeed.
    auto also_48k = make("48000.0");
    auto at_44k = make("44100");
    EXPECT_EQ(at_48k.native_rate_hz(), 48000.0);
    EXPECT_EQ(at_44k.native_rate_hz(), 44100.0);

    const std::vector<float> warm = test_block(500);
    std::vector<float> w = warm;
    // Gives the source a history, so that both the refused and the accepted copy have something to
    // show.
    at_48k.process_block(w);
    std::vector<float> probe = test_block(200, 0.3f);
    std::vector<float> expected_44k = probe, got_44k = probe, from_copy = probe, source = probe;
    {
        platform::testing::AllocationGuard guard;
        EXPECT_EQ(at_44k.copy_processing_state_from(at_48k), StateCopy::Refused);
        // Runs straight after the refusal. Its output is later compared with an untouched 44100
        // processor, which shows that the refused copy left no trace.
        at_44k.process_block(got_44k);
        EXPECT_EQ(also_48k.copy_processing_state_from(at_48k), StateCopy::Copied);
        also_48k.process_block(from_copy);
        // The source runs its probe only after its state was copied, so both processors start this
        // block from the same point.
        at_48k.process_block(source);
    }
    EXPECT_EQ(from_copy, source);
    auto fresh_44k = make("44100");
    fresh_44k.process_block(expected_44k);
    EXPECT_EQ(got_44k, expected_44k);
}

}  // namespace
