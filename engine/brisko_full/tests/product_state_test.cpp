/*
 * Pins down the byte format of product state envelopes in versions 1 and 2, the rules for scalar
 * controls, and how a stored cabinet route resolves against a library. A second, plainly written
 * envelope builder supplies expected bytes and lets tests damage one field and then seal the
 * result again, so that checks behind the checksum can be reached. The rest reads, writes and
 * compares states through the real encoders and decoders. Version 2 states hold two cabinet
 * routes, a full one and an older one inside the controls, and several tests check that these stay
 * in step.
 */
#include "engine/brisko_full/product_state.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/cab/format_labels.hpp"
#include "engine/cab/tests/ir_ids.hpp"
#include "engine/cab/tests/plain_cab_envelope.hpp"

namespace {

using namespace orvel_brisko_full;
using ir_testing::id_of;
using ir_testing::product_namespace;
using Bytes = std::vector<std::uint8_t>;
using PlainCab = ir_testing::PlainCabEnvelope;
using CtlError = BriskoFullScalarControlError;
using EnvKind = BriskoFullStateEnvelopeError::Kind;

// A deliberately plain product envelope writer: fields at their offsets,
// the checksum over the label, a zero byte and the data.
struct PlainProduct {
    // The defaults describe an untouched version 2 state, so a test names only what it changes.
    // The slots hold normalized values, not decibels: 0.5 in slot 3 means 0 dB.
    std::uint16_t version = 2;
    std::uint32_t kind = 6;
    std::vector<float> slots = {0, 0, 0, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0, 0.5f, 0.5f, 0, 0, 0.5f, 0};
    Bytes cab = PlainCab{.version = 3, .code = 1}.bytes();

    Bytes body() const {
        // 92 bytes are a 32-byte header plus 15 slots of 4 bytes. Starting from zeros matters,
        // since the gaps at 10, 18 and 28 are never written and the reader refuses other values
        // there.
        Bytes b(92, 0);
        const char magic[8] = {'O', 'L', 'B', 'K', 'S', 'T', 'A', 'T'};
        for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(magic[i]);
        // Writes the low byte first whatever the byte order of the machine, so the expected bytes
        // do not depend on where the test runs.
        auto put = [&b](std::size_t at, std::uint64_t v, int width) {
            for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        put(8, version, 2);
        put(12, kind, 4);
        put(16, 15, 2);
        put(20, cab.size(), 4);
        // Total length including the digest: 92 bytes before the cab envelope and 32 after it make
        // 124. With a cab envelope of 163 bytes that gives 287.
        put(24, cab.size() + 124, 4);
        for (std::size_t s = 0; s < 15; ++s) put(32 + 4 * s, std::bit_cast<std::uint32_t>(slots[s]), 4);
        b.insert(b.end(), cab.begin(), cab.end());
        return b;
    }
    Bytes bytes() const { return sealed(body(), version); }

    // The label depends on the version, so a digest made for one version does not verify as the
    // other even over equal data. It takes the version as an argument instead of reading it from
    // the bytes, so an edited header can still be sealed under a chosen label.
    static Bytes sealed(Bytes b, std::uint16_t version) {
        const std::string_view label =
            version == 1 ? orvel_cab::k_brisko_full_state_label_v1 : orvel_cab::k_brisko_full_state_label_v2;
        Bytes domain(label.begin(), label.end());
        domain.push_back(0);
        domain.insert(domain.end(), b.begin(), b.end());
        const auto digest = platform::sha256(domain);
        b.insert(b.end(), digest.begin(), digest.end());
        return b;
    }
};

// Recomputes the closing digest of a product envelope after an edit.
Bytes reseal(Bytes b, std::uint16_t version) {
    // The old 32-byte digest has to go first, or it would be sealed in as data. The envelope must
    // therefore be at least that long.
    b.resize(b.size() - 32);
    return PlainProduct::sealed(std::move(b), version);
}

orvel_cab::UserIrRecall recall(std::uint64_t ordinal, const std::string& name) {
    return orvel_cab::UserIrRecall{product_namespace(), ordinal, id_of(name)};
}

// On an unexpected success the check fails and some kind must still be returned; callers here
// expect other kinds than the one used for that.
EnvKind v1_error(const Bytes& b) {
    const auto r = decode_brisko_full_control_state_envelope_v1(b);
    EXPECT_FALSE(r.has_value());
    return r ? EnvKind::CabEnvelope : r.error().kind;
}
// Returns nothing when the envelope is accepted, so callers dereference the result only where they
// count on a refusal.
std::optional<BriskoFullStateEnvelopeError> v2_error(const Bytes& b) {
    const auto r = decode_brisko_full_control_state_envelope_v2(b);
    return r ? std::nullopt : std::optional(r.error());
}

TEST(ProductStateEnvelope, WritersMatchThePlainWriter) {
    const auto v2 = encode_brisko_full_control_state_envelope_v2(BriskoFullControlStateV2{});
    ASSERT_TRUE(v2.has_value());
    EXPECT_EQ(v2->size(), 287u);
    // Comparing with independently built bytes catches a mistake that encoder and decoder share,
    // which a round trip would let through.
    EXPECT_EQ(*v2, PlainProduct{}.bytes());

    const auto v1 = encode_brisko_full_control_state_envelope_v1(BriskoFullControlState{});
    ASSERT_TRUE(v1.has_value());
    EXPECT_EQ(v1->size(), 287u);
    // The version 1 product envelope embeds a version 2 cab envelope, while version 2 embeds
    // version 3. Both come to the same length.
    EXPECT_EQ(*v1, (PlainProduct{.version = 1, .cab = PlainCab{.version = 2, .code = 1}.bytes()}.bytes()));

    // A user selection, bypassed, and every slot moved off its default.
    BriskoFullControlStateV2 state;
    // These values are exact in binary, and the two decibel slots sit at an end of their range:
    // slot 3 at 1 is 15 dB and slot 13 at 0 is -24 dB. The bytes can therefore be compared exactly
    // after the trip through decibels.
    const float xs[] = {1, 0.25f, 1, 1, 0.125f, 0.375f, 0.625f, 0.875f, 1, 0.75f, 0.0625f, 1, 0.5f, 0, 1};
    // Maps slot to control id. Ids 9 and 10 have no slot: 9 is not a control, and 10, the cab
    // bypass, is stored in the cab envelope. Hence slot 9 holds id 11.
    const BriskoFullScalarControlId ids[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16};
    for (std::size_t s = 0; s < 15; ++s)
        state.apply_scalar_control(*BriskoFullScalarControl::from_normalized(ids[s], xs[s]));
    state = state.with_full_cab_route_state({orvel_cab::FullCabSelection::user(recall(6, "U")), true});
    PlainProduct plain;
    plain.slots.assign(std::begin(xs), std::end(xs));
    plain.cab = PlainCab{.version = 3, .bypass = 1, .code = 9, .ordinal = 6, .id = id_of("U")}.bytes();
    EXPECT_EQ(encode_brisko_full_control_state_envelope_v2(state), plain.bytes());
}

TEST(ScalarControl, FromNormalized) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        BriskoFullScalarControlId id;
        float x;
        std::optional<CtlError> error;
    };
    // The rows fix the order of the checks: an unknown id wins over NaN, a non-finite value over
    // the range, and the range over the toggle rule, so 1.0000001 on toggle 0 is OutOfRange.
    // Negative zero passes the range check because it compares equal to zero, but a toggle still
    // refuses it.
    const Case cases[] = {
        {9, 0.5f, CtlError{CtlError::Kind::NoSuchControl}},
        {9, nan, CtlError{CtlError::Kind::NoSuchControl}},
        {17, 0.5f, CtlError{CtlError::Kind::NoSuchControl}},
        {1, nan, CtlError{CtlError::Kind::NonFinite, 1}},
        {15, std::numeric_limits<float>::infinity(), CtlError{CtlError::Kind::NonFinite, 15}},
        {0, 0.5f, CtlError{CtlError::Kind::RequiresExactToggle, 0}},
        {0, -0.0f, CtlError{CtlError::Kind::RequiresExactToggle, 0}},
        {10, 0.999f, CtlError{CtlError::Kind::RequiresExactToggle, 10}},
        {0, 1.0000001f, CtlError{CtlError::Kind::OutOfRange, 0}},
        {4, -0.001f, CtlError{CtlError::Kind::OutOfRange, 4}},
        {12, 1.0000001f, CtlError{CtlError::Kind::OutOfRange, 12}},
        {0, 1.0f, std::nullopt},
        {16, 0.0f, std::nullopt},
        {8, -0.0f, std::nullopt},  // values take -0.0
        {13, 1.0f, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << int(c.id) << " x " << c.x);
        const auto r = BriskoFullScalarControl::from_normalized(c.id, c.x);
        if (c.error) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), *c.error);
        } else {
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(r->id, c.id);
        }
    }
    EXPECT_EQ(to_string(CtlError{CtlError::Kind::OutOfRange, 12}), "OutOfRange(12)");
    EXPECT_EQ(to_string(CtlError{CtlError::Kind::NoSuchControl}), "NoSuchControl");
    // The echo amount rule keeps either zero as +0.0.
    EXPECT_FALSE(std::signbit(BriskoFullScalarControl::from_normalized(12, -0.0f)->value));
    EXPECT_EQ(BriskoFullScalarControl::from_normalized(10, 1.0f)->kind, BriskoFullScalarControlKind::CabBypass);
}

TEST(ScalarControl, DecibelMappingsAtTheirPoints) {
    struct Case {
        BriskoFullScalarControlId id;
        float x;
        float db;
    };
    // Neither mapping is one straight line. The middle of -6 and 15 would be 4.5 and that of -24
    // and 12 would be -6, yet both controls give 0 dB at 0.5. The points are compared exactly, in
    // both directions.
    const Case cases[] = {{3, 0.5f, 0.0f},  {3, 0.0f, -6.0f},   {3, 1.0f, 15.0f},
                          {15, 0.5f, 0.0f}, {15, 0.0f, -24.0f}, {15, 1.0f, 12.0f}};
    for (const auto& c : cases) {
        const auto control = BriskoFullScalarControl::from_normalized(c.id, c.x);
        ASSERT_TRUE(control.has_value());
        EXPECT_EQ(control->value, c.db) << int(c.id) << " " << c.x;
        BriskoFullControlState state;
        state.apply_scalar_control(*control);
        EXPECT_EQ(state.normalized_scalar(c.id), c.x);
    }
}

// A decibel control read from a normalized value, written and read again,
// holds the same value: the written value is one that maps back exactly,
// not the inverse formula's answer, which can be an ulp off (output 0x3f6c6c75
// read as 10.1647186 dB, was written as 0x3f6c6c76 and read back as 10.1647196).
TEST(ScalarControl, DecibelControlsReadBackExactly) {
    for (const BriskoFullScalarControlId id : {BriskoFullScalarControlId{3}, BriskoFullScalarControlId{15}}) {
        int misses = 0;
        // Compares decibel values and not normalized ones, because neighbouring inputs may round
        // to the same decibel value and any of them is then a good answer. Only the first three
        // misses are printed, so a broken mapping does not flood the log.
        const auto check = [&](std::uint32_t bits) {
            const auto control = BriskoFullScalarControl::from_normalized(id, std::bit_cast<float>(bits));
            ASSERT_TRUE(control.has_value());
            BriskoFullControlState state;
            state.apply_scalar_control(*control);
            const auto again = BriskoFullScalarControl::from_normalized(id, *state.normalized_scalar(id));
            if (!again || again->value != control->value) {
                if (++misses <= 3) ADD_FAILURE() << "id " << int(id) << " x bits 0x" << std::hex << bits;
            }
        };
        check(0x3f6c6c75u);
        // For positive floats the bit patterns rise with the value, so stepping through them
        // visits every exponent and not just large values. The odd step also varies the low bits.
        // About 522,000 inputs are tried for each control.
        for (std::uint32_t bits = 0; bits <= std::bit_cast<std::uint32_t>(1.0f); bits += 2039) check(bits);
        // The step does not land on 1.0, whose pattern is 184 above the last one visited, so the
        // end is checked separately.
        check(std::bit_cast<std::uint32_t>(1.0f));
        EXPECT_EQ(misses, 0) << "id " << int(id);
    }

    BriskoFullControlStateV2 state;
    state.apply_scalar_control(*BriskoFullScalarControl::from_normalized(15, std::bit_cast<float>(0x3f6c6c75u)));
    const auto bytes = encode_brisko_full_control_state_envelope_v2(state);
    ASSERT_TRUE(bytes.has_value());
    const auto read = decode_brisko_full_control_state_envelope_v2(*bytes);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, state);
    // Writing the decoded state again must give identical bytes, so repeated saving and loading
    // cannot make the value drift.
    EXPECT_EQ(encode_brisko_full_control_state_envelope_v2(*read), bytes);
}

TEST(ProductStateEnvelope, SizeAndVersionChecks) {
    // 477 bytes are already too many for either reader. The bytes are otherwise zero, without
    // magic or version, which shows that the first reader looks at the size before those.
    Bytes large(477, 0);
    EXPECT_EQ(v1_error(large), EnvKind::TooLarge);
    // The version occupies bytes 8 and 9, so nine bytes cannot hold it and ten are the shortest
    // input whose version can be judged.
    EXPECT_EQ(v2_error(Bytes(9, 0))->kind, EnvKind::Malformed);
    Bytes ten(10, 0);
    ten[8] = 5;
    EXPECT_EQ(v2_error(ten)->kind, EnvKind::UnsupportedVersion);  // no magic needed
    ten[8] = 2;
    EXPECT_EQ(v2_error(ten)->kind, EnvKind::Malformed);
    EXPECT_EQ(v1_error(PlainProduct{}.bytes()), EnvKind::UnsupportedVersion);

    Bytes v2_large(477, 0);
    v2_large[8] = 2;
    EXPECT_EQ(v2_error(v2_large)->kind, EnvKind::TooLarge);

    // Header fields, each resealed so only the field is wrong.
    const std::pair<std::size_t, std::uint8_t> edits[] = {{10, 1}, {16, 14}, {18, 1}, {20, 164}, {24, 1}, {28, 1}};
    // The length at 20 is raised from 163 to 164 and no longer fits the data, 16 holds the slot
    // count, and 24 the total length. The others are bytes that must be zero. With the digest
    // recomputed, a Malformed result cannot be due to the checksum.
    for (const auto& [at, value] : edits) {
        Bytes b = PlainProduct{}.body();
        b[at] = value;
        EXPECT_EQ(v2_error(PlainProduct::sealed(b, 2))->kind, EnvKind::Malformed) << at;
    }
}

TEST(ProductStateEnvelope, DamageIsReported) {
    const Bytes good = PlainProduct{}.bytes();
    Bytes kind7 = good;
    kind7[12] = 7;
    // The same edit gives two errors. Unsealed it is a checksum failure, and only with a fresh
    // digest does the reader get as far as judging the kind, so the checksum is checked first.
    EXPECT_EQ(v2_error(kind7)->kind, EnvKind::ChecksumMismatch);
    EXPECT_EQ(v2_error(reseal(kind7, 2))->kind, EnvKind::UnsupportedKind);

    const BriskoFullScalarControlId ids[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16};
    for (std::size_t slot = 0; slot < 15; ++slot) {
        PlainProduct plain;
        // The reader refuses negative zero in every slot, even where from_normalized accepts it,
        // which leaves a single encoding for zero in stored states.
        plain.slots[slot] = -0.0f;
        const auto error = v2_error(plain.bytes());
        ASSERT_TRUE(error.has_value()) << slot;
        // The error names the control id and not the slot, so damage in slot 13 is reported as
        // control 15.
        EXPECT_EQ(*error, (BriskoFullStateEnvelopeError{EnvKind::InvalidScalar, ids[slot]})) << slot;
        plain.slots[slot] = 1.5f;
        EXPECT_EQ(*v2_error(plain.bytes()), (BriskoFullStateEnvelopeError{EnvKind::InvalidScalar, ids[slot]}));
    }
    PlainProduct half_toggle;
    // 0.5 is within range, so this fails only because slot 14 belongs to a toggle, control 16.
    half_toggle.slots[14] = 0.5f;
    EXPECT_EQ(*v2_error(half_toggle.bytes()), (BriskoFullStateEnvelopeError{EnvKind::InvalidScalar, 16}));

    // A cab envelope of another owner inside a sealed product envelope.
    PlainProduct foreign;
    // Owner and namespace are changed together and the product envelope is sealed around them, so
    // the outer checks pass and the inner error is carried out. The 0 in the expected error is the
    // unused control id.
    foreign.cab = PlainCab{.version = 3,
                           .owner = "vantrel_x_full_state_v1",
                           .ns = std::string(orvel_cab::k_ir_library_namespace_prefix) + "x-full"}
                      .bytes();
    EXPECT_EQ(*v2_error(foreign.bytes()),
              (BriskoFullStateEnvelopeError{EnvKind::CabEnvelope, 0, orvel_cab::CabStateEnvelopeError::OwnerMismatch}));
    EXPECT_EQ(to_string(*v2_error(foreign.bytes())), "CabEnvelope(OwnerMismatch)");
}

TEST(ProductStateEnvelope, WriterNeverWritesNegativeZero) {
    BriskoFullControlStateV2 state;
    // Fields are set directly because going through from_normalized could already drop the sign.
    // The two decibel values lie at the bottom of their ranges, where the mapping back gives zero.
    state.controls.gate = -0.0f;
    state.controls.eq_low = -0.0f;
    state.controls.eq_contour = -0.0f;
    state.controls.echo = -0.0f;
    state.controls.drive_db = -6.0f;
    state.controls.output_db = -24.0f;
    const auto bytes = encode_brisko_full_control_state_envelope_v2(state);
    ASSERT_TRUE(bytes.has_value());
    for (std::size_t slot = 0; slot < 15; ++slot) {
        const std::size_t at = 32 + 4 * slot;
        // In little-endian order negative zero is 00 00 00 80, so the four bytes are tested as a
        // pattern. Since the reader refuses that pattern, a writer that let it through would
        // produce states that cannot be loaded.
        EXPECT_FALSE((*bytes)[at] == 0 && (*bytes)[at + 1] == 0 && (*bytes)[at + 2] == 0 && (*bytes)[at + 3] == 0x80)
            << slot;
    }
    EXPECT_TRUE(decode_brisko_full_control_state_envelope_v2(*bytes).has_value());
}

TEST(ProductStateEnvelope, Version1ReadsThroughTheVersion2Reader) {
    BriskoFullControlState v1;
    v1.echo = 0.25f;
    v1.tuner_mute = true;
    v1 = v1.with_cab_route_state({orvel_cab::CabRouteSelection::user(recall(3, "T")), true});
    const auto read = decode_brisko_full_control_state_envelope_v2(*encode_brisko_full_control_state_envelope_v1(v1));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->full_cab_route,
              (orvel_cab::FullCabRouteState{orvel_cab::FullCabSelection::user(recall(3, "T")), true}));
    // The user route moves to the full route and the older one inside the controls is set back to
    // factory cabinet 0, keeping the bypass. Everything else in the controls must arrive
    // unchanged.
    EXPECT_EQ(read->controls, v1.with_cab_route_state({*orvel_cab::CabRouteSelection::factory(0), true}));

    const auto factory1 =
        BriskoFullControlState{}.with_cab_route_state({*orvel_cab::CabRouteSelection::factory(1), false});
    const auto read_factory =
        decode_brisko_full_control_state_envelope_v2(*encode_brisko_full_control_state_envelope_v1(factory1));
    ASSERT_TRUE(read_factory.has_value());
    // The two routes number cabinets differently: index 1 in the older route is cabinet 2 in the
    // full one.
    EXPECT_EQ(read_factory->full_cab_route,
              (orvel_cab::FullCabRouteState{*orvel_cab::FullCabSelection::factory(2), false}));

    EXPECT_EQ(decode_brisko_full_control_state_envelope_v1(*encode_brisko_full_control_state_envelope_v1(v1)), v1);
}

TEST(ProductStateEnvelope, Version2EmbedsAnyCabVersion) {
    struct Case {
        PlainCab cab;
        orvel_cab::FullCabRouteState route;
    };
    // Codes mean different things in each cab version. Code 0 in version 1 is cabinet 1 with
    // bypass already included, although no bypass field is set. User routes have code 3 in version
    // 1 and 9 in version 3, which is why cabinet 9 is stored as 10 there.
    const Case cases[] = {
        {PlainCab{.version = 1, .code = 0}, {*orvel_cab::FullCabSelection::factory(1), true}},
        {PlainCab{.version = 1, .code = 3, .ordinal = 2, .id = id_of("Q")},
         {orvel_cab::FullCabSelection::user(recall(2, "Q")), false}},
        {PlainCab{.version = 2, .bypass = 1, .code = 2}, {*orvel_cab::FullCabSelection::factory(2), true}},
        {PlainCab{.version = 3, .code = 10}, {*orvel_cab::FullCabSelection::factory(9), false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cab.version);
        PlainProduct plain;
        plain.cab = c.cab.bytes();
        const auto read = decode_brisko_full_control_state_envelope_v2(plain.bytes());
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->full_cab_route, c.route);
        // Whatever the embedded version, the older route ends up at factory 0 and takes over only
        // the bypass.
        EXPECT_EQ(read->controls.cab_route,
                  (orvel_cab::CabRouteState{*orvel_cab::CabRouteSelection::factory(0), c.route.bypassed}));
    }
}

TEST(ProductStateEnvelope, EverySingleByteChangeIsRefused) {
    BriskoFullControlStateV2 state;
    state = state.with_full_cab_route_state({orvel_cab::FullCabSelection::user(recall(4, "Z")), false});
    const Bytes good = *encode_brisko_full_control_state_envelope_v2(state);
    const Bytes good_v1 = *encode_brisko_full_control_state_envelope_v1(BriskoFullControlState{});
    for (const Bytes* envelope : {&good, &good_v1}) {
        for (std::size_t at = 0; at < envelope->size(); ++at) {
            // Flips the lowest bit, the highest bit and all bits of each position, digest
            // included. No flip turns one version number into the other: 2 becomes 3, 130 or 253,
            // and 1 becomes 0, 129 or 254.
            for (std::uint8_t flip : {0x01, 0x80, 0xff}) {
                Bytes b = *envelope;
                b[at] ^= flip;
                EXPECT_FALSE(decode_brisko_full_control_state_envelope_v2(b).has_value()) << at << " " << int(flip);
                EXPECT_FALSE(decode_brisko_full_control_state_envelope_v1(b).has_value()) << at << " " << int(flip);
            }
        }
    }
}

TEST(ProductStateEnvelope, RandomStatesReadBack) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int round = 0; round < 50; ++round) {
        BriskoFullControlStateV2 state;
        for (BriskoFullScalarControlId id = 0; id <= 16; ++id) {
            if (id == 9) continue;
            const bool toggle = id == 0 || id == 2 || id == 10 || id == 16;
            // Toggles take exactly 0 or 1, and a random fraction would be refused and then
            // dereferenced as if it held a control.
            const float x = toggle ? float(rng() & 1) : unit(rng);
            state.apply_scalar_control(*BriskoFullScalarControl::from_normalized(id, x));
        }
        const std::uint8_t cabinet = static_cast<std::uint8_t>(1 + rng() % 9);
        // User recalls are used in 17 of the 50 rounds. The ordinal starts at 1, and the bypass
        // drawn for control 10 is passed along because setting a route replaces its flag as well.
        if (round % 3 == 0) {
            state = state.with_full_cab_route_state(
                {orvel_cab::FullCabSelection::user(recall(1 + rng() % 1000, std::to_string(round))),
                 state.full_cab_route.bypassed});
        } else {
            state = state.with_full_cab_route_state(
                {*orvel_cab::FullCabSelection::factory(cabinet), state.full_cab_route.bypassed});
        }
        const auto bytes = encode_brisko_full_control_state_envelope_v2(state);
        ASSERT_TRUE(bytes.has_value());
        const auto read = decode_brisko_full_control_state_envelope_v2(*bytes);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->full_cab_route, state.full_cab_route);
        EXPECT_EQ(read->controls.cab_route, state.controls.cab_route);
        // Normalized values survive the envelope within the f32 rounding of
        // the dB mappings.
        for (BriskoFullScalarControlId id = 0; id <= 16; ++id) {
            if (id == 9) continue;
            // Compared in normalized form with a small tolerance, since these states also hold
            // decibel values that were rounded on the way in.
            EXPECT_NEAR(*read->normalized_scalar(id), *state.normalized_scalar(id), 1e-6f) << int(id);
        }
    }
}

TEST(ProductControlState, CabBypassMirrorsIntoBothRoutes) {
    BriskoFullControlStateV2 state;
    state = state.with_full_cab_route_state({*orvel_cab::FullCabSelection::factory(5), false});
    // Control 10 has no field of its own; applying it sets the flag in both routes and leaves both
    // selections alone.
    state.apply_scalar_control(*BriskoFullScalarControl::from_normalized(10, 1.0f));
    EXPECT_TRUE(state.full_cab_route.bypassed);
    EXPECT_TRUE(state.controls.cab_route.bypassed);
    EXPECT_EQ(state.full_cab_route.selection, *orvel_cab::FullCabSelection::factory(5));
    EXPECT_EQ(state.controls.cab_route.selection, *orvel_cab::CabRouteSelection::factory(0));
    EXPECT_EQ(state.normalized_scalar(10), 1.0f);
    EXPECT_EQ(state.normalized_scalar(9), std::nullopt);

    const auto mirrored = BriskoFullControlStateV2::from_controls_and_full_cab_route_state(
        BriskoFullControlState{}.with_cab_route_state({*orvel_cab::CabRouteSelection::factory(1), false}),
        {*orvel_cab::FullCabSelection::factory(3), true});
    // The full route wins when the two disagree: the older selection 1 is dropped for 0, and its
    // cleared bypass gives way to the set one.
    EXPECT_EQ(mirrored.controls.cab_route, (orvel_cab::CabRouteState{*orvel_cab::CabRouteSelection::factory(0), true}));

    BriskoFullControlState v1;
    v1 = v1.with_cab_route_state({*orvel_cab::CabRouteSelection::factory(1), false});
    v1.apply_scalar_control(*BriskoFullScalarControl::from_normalized(10, 1.0f));
    // In a version 1 state the older route is the real one, so its selection survives the bypass
    // change.
    EXPECT_EQ(v1.cab_route, (orvel_cab::CabRouteState{*orvel_cab::CabRouteSelection::factory(1), true}));
}

TEST(ProductControlState, ResolutionAgainstLibraries) {
    using orvel_cab::LogicalIrLibrary;
    const auto ns = product_namespace();
    const auto empty = LogicalIrLibrary::create(ns);
    // "A" was member 1; after a rebuild it is member 2.
    auto moved = LogicalIrLibrary::create(ns);
    (void)moved.append_user_ir(id_of("other"));
    (void)moved.append_user_ir(id_of("A"));
    const auto foreign = LogicalIrLibrary::create(
        *orvel_cab::IrLibraryNamespace::create(std::string(orvel_cab::k_ir_library_namespace_prefix) + "x-full"));

    BriskoFullControlStateV2 v2;
    v2.controls.presence = 0.75f;
    v2 = v2.with_full_cab_route_state({orvel_cab::FullCabSelection::user(recall(1, "A")), true});
    BriskoFullControlState v1 =
        v2.controls.with_cab_route_state({orvel_cab::CabRouteSelection::user(recall(1, "A")), true});

    const auto r2_empty = resolve_for_library(v2, empty);
    ASSERT_TRUE(r2_empty.has_value());
    EXPECT_EQ(r2_empty->resolution, 5);
    // With no user member left, the second field names the factory cabinet to play. Full cabinet 1
    // here and index 0 for version 1 below are the same fallback in two numberings.
    EXPECT_EQ(r2_empty->member, (ResolvedCabMember{std::nullopt, 1}));
    EXPECT_EQ(r2_empty->state.full_cab_route,
              (orvel_cab::FullCabRouteState{*orvel_cab::FullCabSelection::factory(1), true}));
    EXPECT_TRUE(r2_empty->bypassed);
    EXPECT_EQ(r2_empty->state.controls.presence, 0.75f);

    const auto r1_empty = resolve_for_library(v1, empty);
    ASSERT_TRUE(r1_empty.has_value());
    EXPECT_EQ(r1_empty->resolution, 5);
    EXPECT_EQ(r1_empty->state.cab_route, (orvel_cab::CabRouteState{*orvel_cab::CabRouteSelection::factory(0), true}));

    const auto r2_moved = resolve_for_library(v2, moved);
    ASSERT_TRUE(r2_moved.has_value());
    // The id decides, not the ordinal: 1 now holds "other", but "A" is found at 2, so the state is
    // rewritten to ordinal 2 and does not play the wrong IR.
    EXPECT_EQ(r2_moved->resolution, 2);
    EXPECT_EQ(r2_moved->state.full_cab_route.selection.user_recall()->ordinal, 2u);
    ASSERT_TRUE(r2_moved->member.user.has_value());
    EXPECT_EQ(r2_moved->member.user->ordinal, 2u);
    const auto r1_moved = resolve_for_library(v1, moved);
    ASSERT_TRUE(r1_moved.has_value());
    EXPECT_EQ(r1_moved->resolution, 2);
    EXPECT_EQ(r1_moved->state.cab_route.selection.user_recall()->ordinal, 2u);

    // The foreign library is empty too, yet the answer is an error and not the factory fallback,
    // so the namespace is compared before the members.
    EXPECT_EQ(resolve_for_library(v2, foreign).error(), BriskoFullStateResolveError::LibraryNamespaceMismatch);
    EXPECT_EQ(resolve_for_library(v1, foreign).error(), BriskoFullStateResolveError::LibraryNamespaceMismatch);

    // Ordinal 2 now holds "A", not "B": refused.
    const auto b_at_2 = v2.with_full_cab_route_state({orvel_cab::FullCabSelection::user(recall(2, "B")), false});
    // Unlike "A" above, "B" is nowhere in the library, so there is no new ordinal to follow, and
    // the occupied ordinal 2 must not be played in its place.
    EXPECT_EQ(resolve_for_library(b_at_2, moved).error(), BriskoFullStateResolveError::OrdinalReassigned);

    const auto factory = v2.with_full_cab_route_state({*orvel_cab::FullCabSelection::factory(7), false});
    const auto r_factory = resolve_for_library(factory, empty);
    ASSERT_TRUE(r_factory.has_value());
    // A factory route needs no member, so even an empty library returns it unchanged.
    EXPECT_EQ(r_factory->resolution, 0);
    EXPECT_EQ(r_factory->member, (ResolvedCabMember{std::nullopt, 7}));
    EXPECT_EQ(r_factory->state, factory);
}

TEST(ProductControlState, OwnerChecksumAndCodes) {
    const auto owner = brisko_full_cab_state_owner();
    ASSERT_TRUE(owner.has_value());
    EXPECT_EQ(owner->owner(), "vantrel_brisko_full_state_v1");
    EXPECT_EQ(owner->library_namespace().view().size(), 39u);
    const Bytes data = {9, 8};
    Bytes domain(orvel_cab::k_brisko_full_state_label_v2.begin(), orvel_cab::k_brisko_full_state_label_v2.end());
    domain.push_back(0);
    domain.insert(domain.end(), data.begin(), data.end());
    // Shows that the product's own checksum function builds the same input as the plain writer:
    // label, one zero byte, then data.
    EXPECT_EQ(state_envelope_checksum_with_domain(orvel_cab::k_brisko_full_state_label_v2, data),
              platform::sha256(domain));

    // The numeric values are pinned together with the texts, so inserting or reordering an
    // enumerator shows up here.
    EXPECT_EQ(static_cast<int>(BriskoFullStateEncodeError::AllocationFailed), 4);
    EXPECT_EQ(to_string(BriskoFullStateEncodeError::CabEnvelopeTooLarge), "CabEnvelopeTooLarge");
    EXPECT_EQ(static_cast<int>(EnvKind::CabEnvelope), 6);
    EXPECT_EQ(to_string(BriskoFullStateEnvelopeError{EnvKind::InvalidScalar, 15}), "InvalidScalar(15)");
    EXPECT_EQ(static_cast<int>(BriskoFullStateResolveError::LibraryNamespaceMismatch), 2);

    // A user recall of another namespace cannot be written.
    BriskoFullControlStateV2 state;
    // The recall is well formed and differs only in its namespace. Refusing it when writing
    // matches the reader, which rejects a cab envelope of another owner.
    const orvel_cab::UserIrRecall stranger{
        *orvel_cab::IrLibraryNamespace::create(std::string(orvel_cab::k_ir_library_namespace_prefix) + "x-full"), 1,
        id_of("S")};
    state = state.with_full_cab_route_state({orvel_cab::FullCabSelection::user(stranger), false});
    EXPECT_EQ(encode_brisko_full_control_state_envelope_v2(state).error(),
              BriskoFullStateEncodeError::CabNamespaceMismatch);
}

}  // namespace
