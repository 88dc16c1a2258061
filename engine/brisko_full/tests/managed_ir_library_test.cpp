/*
 * Exercises a managed IR library facade on a temporary directory, from opening and importing
 * through selection, recall and a damaged catalog to actual sound. The tests share a fixture whose
 * file system logs its calls, so they can check how much work came before a refusal as well as
 * which error came back. Imports yield ordinals and ids, these go into control states, and a state
 * handed back to the library yields a prepared bank. The last test sends such a bank to a second
 * thread and compares the output with a directly computed convolution.
 */
#include "engine/brisko_full/managed_ir_library.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "engine/brisko_full/cab_control.hpp"
#include "engine/brisko_full/cab_slot.hpp"
#include "engine/cab/snapshot.hpp"
#include "engine/cab/tests/ir_ids.hpp"
#include "engine/cab/tests/store_fixtures.hpp"
#include "engine/cab/tests/wav_writer.hpp"
#include "engine/resample/offline_mono_ir_resampler.hpp"
#include "platform/test_support/faulty_file_system.hpp"

namespace {

using namespace orvel_brisko_full;
using namespace store_testing;
using Code = BriskoFullManagedIrLibraryError::Code;
using platform_testing::FaultyFileSystem;
using platform_testing::FsOp;

// Member order matters: the facade works through fs on files below root, and members are destroyed
// in reverse, so the facade goes first and the directory last. The optional allows the facade to
// be filled in after open has returned either a library or an error.
struct Library {
    TempDir root;
    FaultyFileSystem fs;
    std::optional<BriskoFullManagedIrLibrary> facade;

    // Throws on failure because gtest's fatal assertions need a function returning void and cannot
    // be used in a constructor. The exception still fails the test that built the fixture.
    Library() {
        auto opened = BriskoFullManagedIrLibrary::open(root.path() + "/ir-library", fs);
        if (!opened) throw std::runtime_error(to_string(opened.error()));
        facade.emplace(std::move(*opened));
    }
    const BriskoFullManagedIrLibrary* operator->() const { return &*facade; }

    // Returns a value, so it too throws where a void helper could assert. The membership it hands
    // back carries the ordinal and id that the tests put into recalls.
    orvel_cab::UserIrMembership import(const Bytes& wav) const {
        const auto imported = facade->import_wav_snapshot(wav);
        if (!imported) throw std::runtime_error(to_string(imported.error()));
        return imported->membership;
    }
    // Publishes the next catalog generation without the member.
    void remove(const orvel_cab::UserIrMembership& member) const {
        // The binding is a copy, so the member is taken out in memory first and reaches the store
        // only with the publish below. Building on the loaded generation and publishing it plus
        // one keeps the other members and their ordinals. A failed assertion leaves this function
        // only, not the calling test.
        auto [generation, library] = *facade->store().load_catalog();
        ASSERT_TRUE(library.remove_user_ir(member.id).has_value());
        const auto bytes = orvel_cab::encode_logical_ir_library_snapshot(library);
        ASSERT_TRUE(bytes.has_value());
        ASSERT_TRUE(facade->store().publish_catalog_generation(generation + 1, *bytes).has_value());
    }
};

// The scalars are set so that comparing whole states also shows whether an operation that replaces
// the cabinet route left the other controls alone.
BriskoFullControlState user_state(const orvel_cab::UserIrRecall& recall, bool bypassed = false) {
    BriskoFullControlState state;
    state.gate = 0.25f;
    state.drive_db = 3.0f;
    state.eq_high = 0.75f;
    state.boost_enabled = true;
    return state.with_cab_route_state({orvel_cab::CabRouteSelection::user(recall), bypassed});
}

BriskoFullControlState factory_state(std::uint8_t index) {
    BriskoFullControlState state;
    return state.with_cab_route_state({*orvel_cab::CabRouteSelection::factory(index), true});
}

orvel_cab::UserIrRecall recall_of(const orvel_cab::UserIrMembership& m) {
    return orvel_cab::UserIrRecall::from_membership(m);
}

TEST(ManagedIrLibraryFacade, OpensItsTwoDirectoriesUnderTheRoot) {
    Library library;
    EXPECT_EQ(names_in(library.root.path() + "/ir-library"), (std::vector<std::string>{"catalog", "objects"}));
    EXPECT_TRUE(library->catalog_snapshot()->memberships().empty());

    // The nested error text shows the layer that refused: the facade wraps a store error, which
    // wraps the object store's verdict on a root that is not absolute.
    const auto relative = BriskoFullManagedIrLibrary::open("relative/ir-library");
    ASSERT_FALSE(relative.has_value());
    EXPECT_EQ(to_string(relative.error()), "Store(Object(InvalidRoot))");
}

TEST(ManagedIrLibraryFacade, SelectPointsTheStateAtTheMemberAndKeepsTheRest) {
    Library library;
    const auto a = library.import(decaying_noise(300, 1));
    const auto b = library.import(decaying_noise(300, 2));
    // Both bypass values are tried because the selection and the bypass flag sit in one route
    // state; replacing the selection must not reset the flag.
    for (const bool bypassed : {false, true}) {
        const auto given = user_state(recall_of(a), bypassed);
        const auto selected = library->select_user_ir_state(given, b.ordinal);
        ASSERT_TRUE(selected.has_value());
        EXPECT_EQ(*selected, given.with_cab_route_state({orvel_cab::CabRouteSelection::user(recall_of(b)), bypassed}));
    }
    library.remove(a);
    // The three ordinals fail for different reasons: 1 was given to the removed member, 3 was
    // never given after two imports, and 0 is below the first one. Removal does not move the
    // second member down to 1.
    for (const std::uint64_t ordinal : {a.ordinal, std::uint64_t{3}, std::uint64_t{0}}) {
        const auto selected = library->select_user_ir_state(factory_state(1), ordinal);
        ASSERT_FALSE(selected.has_value()) << ordinal;
        EXPECT_EQ(selected.error().code, Code::NoSuchOrdinal);
        EXPECT_EQ(to_string(selected.error()), "NoSuchOrdinal");
    }
}

TEST(ManagedIrLibraryFacade, RecallRefusalsAndFallbacks) {
    Library library;
    const auto other_id = ir_testing::id_of("another IR");
    // Carries ordinal 1 on purpose: that ordinal is free while the library is empty and is taken
    // by the first import further down, so the same recall meets two different answers.
    const orvel_cab::UserIrRecall unknown{ir_testing::product_namespace(), 1, other_id};

    // A factory route answers with its index before the store is touched.
    for (const std::uint8_t index : {std::uint8_t{0}, std::uint8_t{1}}) {
        library.fs.clear_log();
        const auto prepared = library->prepare_recalled_user_cab(factory_state(index), 48000, 128);
        ASSERT_FALSE(prepared.has_value());
        EXPECT_EQ(prepared.error().code, Code::FactoryCabinet);
        EXPECT_EQ(prepared.error().factory_index, index);
        EXPECT_TRUE(library.fs.log().empty()) << "no file-system call for a factory route";
    }
    // An empty library falls back to factory cabinet 0.
    {
        const auto prepared = library->prepare_recalled_user_cab(user_state(unknown), 48000, 128);
        ASSERT_FALSE(prepared.has_value());
        EXPECT_EQ(to_string(prepared.error()), "FactoryCabinet(0)");
    }
    // The host format is checked first, whatever the route.
    const auto member = library.import(decaying_noise(300, 3));
    const struct {
        std::uint32_t rate;
        std::uint64_t block;
        const char* text;
    } formats[] = {
        {32000, 128, "HostSpec(UnsupportedSampleRate { sample_rate_hz: 32000 })"},
        {48000, 0, "HostSpec(UnsupportedMaximumBlockFrames { max_block_frames: 0 })"},
        {48000, 1025, "HostSpec(UnsupportedMaximumBlockFrames { max_block_frames: 1025 })"},
    };
    // Crosses three routes with three bad formats. Each route would end differently with a good
    // format, so getting the format error nine times shows that the format check comes before any
    // look at the route.
    for (const auto& state : {factory_state(1), user_state(recall_of(member)), user_state(unknown)}) {
        for (const auto& s : formats) {
            library.fs.clear_log();
            const auto prepared = library->prepare_recalled_user_cab(state, s.rate, s.block);
            ASSERT_FALSE(prepared.has_value());
            EXPECT_EQ(to_string(prepared.error()), s.text);
            EXPECT_TRUE(library.fs.log().empty()) << "no file-system call before the format check";
        }
    }
    // Ordinal 1 now holds another IR than the recalled one.
    {
        // Unlike the refusals above, this one can be decided only by comparing the recalled id
        // with the catalog, so the count of opened files has to grow.
        const auto opens = library.fs.count(FsOp::OpenRead);
        const auto prepared = library->prepare_recalled_user_cab(user_state(unknown), 48000, 128);
        ASSERT_FALSE(prepared.has_value());
        EXPECT_EQ(prepared.error().code, Code::UserIrUnavailable);
        EXPECT_EQ(static_cast<int>(prepared.error().recall), 1);
        EXPECT_EQ(to_string(prepared.error()), "UserIrUnavailable(1)");
        EXPECT_GT(library.fs.count(FsOp::OpenRead), opens) << "the catalog was read";
    }
}

TEST(ManagedIrLibraryFacade, RecallPreparesTheMemberItResolvesTo) {
    Library library;
    const auto a = library.import(decaying_noise(300, 4));
    const auto b = library.import(decaying_noise(400, 5));
    const auto c = library.import(decaying_noise(500, 6));
    // Recalls the middle of three members, which leaves a neighbour on either side for the
    // fallbacks below. The different lengths let the prepared frame count identify the IR.
    const auto state = user_state(recall_of(b), true);

    const auto exact = library->prepare_recalled_user_cab(state, 96000, 256);
    // The streamed operand is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a value.
    ASSERT_TRUE(exact.has_value()) << to_string(exact.error());
    EXPECT_EQ(exact->outcome, orvel_cab::UserIrAvailability::Kind::Exact);
    EXPECT_EQ(exact->bank.membership(), b);
    EXPECT_EQ(exact->bank.format(), *orvel_core::AudioSpec::create(96000, 256, 2));
    EXPECT_EQ(exact->bank.left().impulse_frames(), 800u) << "400 frames at 48 kHz resampled to 96 kHz";
    EXPECT_EQ(exact->resolved.state, state);
    EXPECT_EQ(exact->resolved.member.user, b);
    EXPECT_TRUE(exact->resolved.bypassed);
    EXPECT_EQ(exact->library.memberships().size(), 3u);

    library.remove(b);
    // The state still names ordinal 2, which is gone, so the next higher ordinal, 3, is prepared.
    // The resolved state is rewritten to name that member and keeps its bypass, while the caller's
    // own state stays as it was.
    const auto next = library->prepare_recalled_user_cab(state, 48000, 128);
    ASSERT_TRUE(next.has_value()) << to_string(next.error());
    EXPECT_EQ(next->outcome, orvel_cab::UserIrAvailability::Kind::Next);
    EXPECT_EQ(next->bank.membership(), c);
    EXPECT_EQ(next->resolved.state,
              state.with_cab_route_state({orvel_cab::CabRouteSelection::user(recall_of(c)), true}));

    // The member the state plays now: the neighbour, not none.
    const auto selected = library->selected_user_ir_membership(state);
    ASSERT_TRUE(selected.has_value());
    EXPECT_EQ(*selected, c);
    library.remove(c);
    // With ordinals 2 and 3 both gone nothing follows the recalled one, so the search turns back
    // to what remains, ordinal 1.
    EXPECT_EQ(*library->selected_user_ir_membership(state), a) << "the last member";
    // Two layers are at work: the call succeeds, and the value inside is an empty optional because
    // a factory route has no user member.
    EXPECT_EQ(*library->selected_user_ir_membership(factory_state(0)), std::nullopt);
}

// Bad input is refused with an error value and leaves the store as it was;
// a damaged catalog loses nothing.
TEST(ManagedIrLibraryFacade, CorruptInputChangesNothingStored) {
    Library library;
    const auto member = library.import(decaying_noise(300, 7));
    const std::string base = library.root.path() + "/ir-library";
    // Both listings are taken after the good import and serve as the baseline for the refused
    // import as well as for the damaged catalog.
    const auto objects = names_in(base + "/objects");
    const auto catalog = names_in(base + "/catalog");

    Bytes corrupt_wav = decaying_noise(300, 8);
    // Byte 8 starts the WAVE form type in a RIFF header, so the bytes stop being a WAV file while
    // the length stays right.
    corrupt_wav[8] = 'X';
    const auto imported = library->import_wav_snapshot(corrupt_wav);
    ASSERT_FALSE(imported.has_value());
    EXPECT_EQ(to_string(imported.error()), "Store(Object(SourceDecoding(InvalidWav)))");
    EXPECT_EQ(names_in(base + "/objects"), objects);
    EXPECT_EQ(names_in(base + "/catalog"), catalog);

    // The only generation damaged: nothing is refused or lost. The catalog
    // reads empty, above the ordinal that generation gave, and reading it
    // writes nothing; opening the library again brings the member back from
    // its object under that ordinal, and a state naming it plays it.
    const std::string newest = base + "/catalog/" + catalog.back();
    Bytes damaged = read_file(newest);
    // Flips one bit in the middle and keeps the size, so the damage cannot be noticed from the
    // file length.
    damaged[damaged.size() / 2] ^= 0x01;
    write_file(newest, damaged);
    const auto snapshot = library->catalog_snapshot();
    ASSERT_TRUE(snapshot.has_value()) << to_string(snapshot.error());
    EXPECT_TRUE(snapshot->memberships().empty());
    EXPECT_EQ(snapshot->last_ordinal(), member.ordinal);
    EXPECT_EQ(names_in(base + "/objects"), objects);
    EXPECT_EQ(names_in(base + "/catalog"), catalog);

    // Opens the same directory a second time, without the logging file system, while the first
    // facade still exists. Rebuilding the member happens on this open, not on the read above.
    const auto reopened = BriskoFullManagedIrLibrary::open(base);
    ASSERT_TRUE(reopened.has_value()) << to_string(reopened.error());
    const auto back = reopened->catalog_snapshot();
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->memberships(), std::vector<orvel_cab::UserIrMembership>{member});
    const auto prepared = reopened->prepare_recalled_user_cab(user_state(recall_of(member)), 48000, 128);
    ASSERT_TRUE(prepared.has_value()) << to_string(prepared.error());
    EXPECT_EQ(prepared->outcome, orvel_cab::UserIrAvailability::Kind::Exact);
    EXPECT_EQ(names_in(base + "/objects"), objects);
    // Recovery leaves the damaged file byte for byte in place instead of repairing it.
    EXPECT_EQ(read_file(newest), damaged);
}

// A user's cabinet from a WAV file to sound: import, select, persist the
// state, recall it at another rate, and play it on an audio thread.
TEST(ManagedIrLibraryFacade, UserCabinetFromWavToSound) {
    // 6000 frames make 46 full blocks of 128 and a last one of 112, so a short final block is
    // covered too.
    constexpr std::size_t k_ir_frames = 700, k_input_frames = 6000, k_block = 128, k_latency = 128;
    std::vector<float> response(k_ir_frames);
    for (std::size_t i = 0; i < k_ir_frames; ++i) {
        response[i] = std::exp(-static_cast<float>(i) / 120.0f) * std::cos(0.37f * static_cast<float>(i));
    }
    // Samples are stored as 32-bit IEEE float (format tag 3), so the file holds the response
    // without quantisation and the same vector can serve as the reference below.
    const Bytes wav =
        wav_testing::wav({.tag = 3, .channels = 1, .rate = 44100, .bits = 32}, wav_testing::float32(response));

    Library library;
    const auto member = library.import(wav);
    const auto selected = library->select_user_ir_state(BriskoFullControlState{}, member.ordinal);
    ASSERT_TRUE(selected.has_value());
    const auto envelope = encode_brisko_full_control_state_envelope_v1(*selected);
    ASSERT_TRUE(envelope.has_value());
    const auto recalled_state = decode_brisko_full_control_state_envelope_v1(*envelope);
    ASSERT_TRUE(recalled_state.has_value());
    EXPECT_EQ(*recalled_state, *selected);

    auto recalled = library->prepare_recalled_user_cab(*recalled_state, 48000, k_block);
    ASSERT_TRUE(recalled.has_value()) << to_string(recalled.error());
    auto mailbox = prepare_brisko_full_cab_mailbox(recalled->bank.format());
    ASSERT_TRUE(mailbox.has_value());
    auto slot = CabSlot::prepare(std::move(mailbox->audio));
    ASSERT_TRUE(slot.has_value());
    CabControl control(std::move(mailbox->control));
    // Published before the audio thread starts, because the comparison expects the cabinet from
    // the very first frame.
    ASSERT_TRUE(control.publish(std::move(recalled->bank)).has_value());

    std::vector<float> left(k_input_frames), right(k_input_frames);
    for (std::size_t i = 0; i < k_input_frames; ++i) {
        // The sine stops at frame 3000 so that the decay of the response is heard alone. The right
        // channel gets single impulses 211 frames apart, which fall at changing places within the
        // 128-frame blocks. Different signals per channel would also expose a swap.
        left[i] = std::sin(0.05f * static_cast<float>(i)) * (i < 3000 ? 1.0f : 0.0f);
        right[i] = i % 211 == 0 ? 1.0f : 0.0f;
    }
    // Processing overwrites left and right, so the dry input has to be copied first for the
    // reference convolution.
    const std::vector<float> input_left = left, input_right = right;
    std::thread audio([&] {
        for (std::size_t start = 0; start < k_input_frames; start += k_block) {
            const std::size_t n = std::min(k_block, k_input_frames - start);
            if (!slot->process_planar_in_place(std::span(left).subspan(start, n), std::span(right).subspan(start, n)))
                return;
        }
    });
    // The join has to precede both the shutdown, which moves the slot away from the audio thread,
    // and the reading of the output vectors.
    audio.join();
    for (auto& bank : std::move(control).shutdown(std::move(*slot))) EXPECT_EQ(bank.membership(), member);

    const auto h = orvel_resample::resample_offline_mono_ir(response, 44100, 48000);
    ASSERT_TRUE(h.has_value());
    double abs_sum = 0.0;
    for (float v : *h) abs_sum += std::fabs(v);
    // Inputs stay within -1 and 1, so the sum of absolute response values bounds the output.
    // Scaling by it makes the tolerance relative to the loudest possible result.
    const double tolerance = 1e-5 * abs_sum;
    for (const auto& [out, x] : {std::pair{&left, &input_left}, std::pair{&right, &input_right}}) {
        for (std::size_t n = 0; n < k_input_frames; ++n) {
            double expected = 0.0;
            // The second condition keeps the unsigned index from wrapping below zero. At frame 127
            // no term qualifies and silence is expected; at frame 128 only k = 0 does, which picks
            // input frame 0.
            for (std::size_t k = 0; k < h->size() && k + k_latency <= n; ++k) {
                expected += static_cast<double>((*h)[k]) * (*x)[n - k_latency - k];
            }
            ASSERT_NEAR((*out)[n], expected, tolerance) << "frame " << n;
        }
    }
}

}  // namespace
