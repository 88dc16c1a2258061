/*
 * Checks the three cab state envelope formats from both sides: the writers against a plain byte
 * writer, the readers against valid, damaged, foreign and older envelopes. Bytes come from Plain
 * or from an encode function and go to a decoder, often through read_error, which keeps only the
 * error, or read_selection, which keeps only the selection. Plain seals whatever it is given, so a
 * wrong field meets its own check; tests of the checksum change bytes after sealing. The tests
 * share only constant strings and owners made on demand, so their order does not matter.
 */
#include "engine/cab/state_envelope.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/cab/format_labels.hpp"
#include "engine/cab/full_route_state.hpp"
#include "engine/cab/tests/ir_ids.hpp"
#include "engine/cab/tests/plain_cab_envelope.hpp"

namespace {

using namespace orvel_cab;
using ir_testing::id_of;
using ir_testing::product_namespace;
using Bytes = std::vector<std::uint8_t>;
using E = CabStateEnvelopeError;
using Plain = ir_testing::PlainCabEnvelope;

// Copies of the header's strings, which are defined earlier in this translation unit and so are
// initialised before these.
const std::string k_owner(ir_testing::k_owner);
const std::string k_ns(ir_testing::k_ns);

CabStateOwner product_owner() { return *CabStateOwner::create(k_owner, product_namespace()); }

// A valid pair in its own right: other-full in the namespace matches other_full in the owner.
// Readers given this owner must therefore answer OwnerMismatch and not call a name invalid.
CabStateOwner other_owner() {
    const auto ns = IrLibraryNamespace::create(std::string(k_ir_library_namespace_prefix) + "other-full");
    return *CabStateOwner::create("vantrel_other_full_state_v1", *ns);
}

// Uses the product namespace, which the writers require to match that of product_owner().
UserIrRecall recall(std::uint64_t ordinal, const std::string& name) {
    return UserIrRecall{product_namespace(), ordinal, id_of(name)};
}

// The three readers as one call, by version, with the product owner.
std::optional<E> read_error(int reader, const Bytes& bytes) {
    // Success comes back as nullopt, so comparing the result with an expected error also fails
    // when the bytes are accepted.
    const auto owner = product_owner();
    switch (reader) {
        case 1: {
            const auto r = decode_cab_state_envelope(owner, bytes);
            return r ? std::nullopt : std::optional(r.error());
        }
        case 2: {
            const auto r = decode_cab_route_state_envelope(owner, bytes);
            return r ? std::nullopt : std::optional(r.error());
        }
        default: {
            const auto r = decode_full_cab_route_state_envelope(owner, bytes);
            return r ? std::nullopt : std::optional(r.error());
        }
    }
}

// Comparing with bytes placed by hand catches a mistake that writer and reader share, which a
// round trip would let through.
TEST(CabStateEnvelope, WritersMatchThePlainWriter) {
    const auto owner = product_owner();

    const auto v3 =
        encode_full_cab_route_state_envelope_v3(owner, FullCabRouteState{FullCabSelection::user(recall(7, "A")), true});
    ASSERT_TRUE(v3.has_value());
    Plain plain_v3;
    plain_v3.bypass = 1;
    // Version 3 marks a user selection with code 9; versions 1 and 2 use 3 for it.
    plain_v3.code = 9;
    plain_v3.ordinal = 7;
    plain_v3.id = id_of("A");
    // The fixed parts take 64 bytes, the owner 28, the namespace 39 and the digest 32, which makes
    // 163.
    EXPECT_EQ(v3->size(), 163u);
    EXPECT_EQ(*v3, plain_v3.bytes());

    const auto v1 = encode_cab_state_envelope(owner, CabState::none());
    ASSERT_TRUE(v1.has_value());
    Plain plain_v1;
    plain_v1.version = 1;
    // Code 0 exists only in version 1 and means no cab. The bypass field stays 0, since this
    // version has no bypass.
    plain_v1.code = 0;
    EXPECT_EQ(*v1, plain_v1.bytes());

    const auto v2 = encode_cab_route_state_envelope_v2(owner, CabRouteState{*CabRouteSelection::factory(1), true});
    ASSERT_TRUE(v2.has_value());
    Plain plain_v2;
    plain_v2.version = 2;
    plain_v2.bypass = 1;
    // Versions 1 and 2 count factory cabs from 0 and store the index plus one, so index 1 becomes
    // code 2.
    plain_v2.code = 2;
    EXPECT_EQ(*v2, plain_v2.bytes());

    const auto nine =
        encode_full_cab_route_state_envelope_v3(owner, FullCabRouteState{*FullCabSelection::factory(9), false});
    ASSERT_TRUE(nine.has_value());
    // Code 9 already means a user selection in version 3, so factory cab 9 is stored as 10. Byte
    // 16 holds the code.
    EXPECT_EQ((*nine)[16], 10);
}

TEST(CabStateEnvelope, SizeAndVersionChecks) {
    for (int reader : {1, 2, 3}) {
        SCOPED_TRACE(reader);
        // Plain{} is version 3, which readers 1 and 2 would refuse as unsupported; TooLarge from
        // all three shows that the size is checked first.
        Bytes too_large = Plain{}.bytes();
        too_large.resize(353, 0);
        EXPECT_EQ(read_error(reader, too_large), E::TooLarge);
        EXPECT_EQ(read_error(reader, Bytes{}), E::Malformed);
        // Each reader gets its own version here, so the version cannot be the reason for the
        // refusal. The digest no longer matches either, yet the magic is reported.
        Bytes wrong_magic = Plain{.version = static_cast<std::uint16_t>(reader)}.bytes();
        wrong_magic[0] = 'X';
        EXPECT_EQ(read_error(reader, wrong_magic), E::Malformed);
    }
    // Header, id and digest need 32 + 32 + 32 = 96 bytes even with empty names, so 95 cannot hold
    // any envelope.
    Bytes short95 = Plain{.version = 1}.bytes();
    short95.resize(95);
    EXPECT_EQ(read_error(1, short95), E::Malformed);
    EXPECT_EQ(read_error(2, short95), E::Malformed);

    // The version 3 reader looks at the version before the length.
    for (std::size_t length = 10; length <= 95; ++length) {
        // The version sits in bytes 8 and 9, so 10 bytes are the fewest that contain it, and 95 is
        // still too short for an envelope.
        Bytes b = Plain{.version = 4}.bytes();
        b.resize(length);
        EXPECT_EQ(read_error(3, b), E::UnsupportedVersion) << length;
        // With the version now a known one, the length is what remains to complain about.
        b[8] = 3;
        EXPECT_EQ(read_error(3, b), E::Malformed) << length;
    }
    // Each reader refuses newer versions; v1 refuses v2 as well.
    EXPECT_EQ(read_error(1, Plain{.version = 2}.bytes()), E::UnsupportedVersion);
    // Reader 2 accepts versions 1 and 2, and reader 3 accepts 1 to 3, so each is tried with the
    // next version up.
    EXPECT_EQ(read_error(2, Plain{.version = 3}.bytes()), E::UnsupportedVersion);
    EXPECT_EQ(read_error(3, Plain{.version = 4}.bytes()), E::UnsupportedVersion);
}

// The digests match these odd values, so Malformed must come from the field itself. Version 1
// needs a bypass field of 0, the others allow 0 or 1, and the reserved bytes tried are 17, 23 and
// 20.
TEST(CabStateEnvelope, MalformedHeaderFields) {
    struct Case {
        const char* name;
        Plain plain;
    };
    const Case cases[] = {
        {"v1 bypass 1", Plain{.version = 1, .bypass = 1}},
        {"v2 bypass 2", Plain{.version = 2, .bypass = 2}},
        {"v3 bypass 2", Plain{.version = 3, .bypass = 2}},
        {"v1 reserved", Plain{.version = 1, .reserved = 1, .reserved_at = 0}},
        {"v2 reserved", Plain{.version = 2, .reserved = 0x80, .reserved_at = 6}},
        {"v3 reserved", Plain{.version = 3, .reserved = 1, .reserved_at = 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The version doubles as the reader number, so each envelope goes to the reader of its own
        // format.
        EXPECT_EQ(read_error(c.plain.version, c.plain.bytes()), E::Malformed);
    }
}

// Newer readers turn older envelopes into their own state. Factory indexes move up by one on the
// way to version 3, which counts from 1: index 0 becomes 1 and index 1 becomes 2.
TEST(CabStateEnvelope, OlderVersionsConvert) {
    const auto owner = product_owner();
    // The newer selections have no value for none. It is read as the first factory cab with bypass
    // on, so the cab stays out of the signal path.
    const Bytes v1_none = *encode_cab_state_envelope(owner, CabState::none());
    EXPECT_EQ(decode_cab_route_state_envelope(owner, v1_none), (CabRouteState{*CabRouteSelection::factory(0), true}));
    EXPECT_EQ(decode_full_cab_route_state_envelope(owner, v1_none),
              (FullCabRouteState{*FullCabSelection::factory(1), true}));

    // An actual selection in version 1 reads as not bypassed, the opposite of none.
    const Bytes v1_factory1 = *encode_cab_state_envelope(owner, *CabState::factory(1));
    EXPECT_EQ(decode_cab_route_state_envelope(owner, v1_factory1),
              (CabRouteState{*CabRouteSelection::factory(1), false}));
    EXPECT_EQ(decode_full_cab_route_state_envelope(owner, v1_factory1),
              (FullCabRouteState{*FullCabSelection::factory(2), false}));

    // Ordinal and id of a user selection carry over unchanged; only factory indexes are
    // renumbered.
    const Bytes v1_user = *encode_cab_state_envelope(owner, CabState::user(recall(4, "U")));
    EXPECT_EQ(decode_full_cab_route_state_envelope(owner, v1_user),
              (FullCabRouteState{FullCabSelection::user(recall(4, "U")), false}));

    // Version 2 stores its own bypass, which must survive the conversion as it is, here together
    // with the index moving from 1 to 2.
    const Bytes v2_factory1 =
        *encode_cab_route_state_envelope_v2(owner, CabRouteState{*CabRouteSelection::factory(1), true});
    EXPECT_EQ(decode_full_cab_route_state_envelope(owner, v2_factory1),
              (FullCabRouteState{*FullCabSelection::factory(2), true}));
    const Bytes v2_user =
        *encode_cab_route_state_envelope_v2(owner, CabRouteState{CabRouteSelection::user(recall(2, "B")), true});
    EXPECT_EQ(decode_full_cab_route_state_envelope(owner, v2_user),
              (FullCabRouteState{FullCabSelection::user(recall(2, "B")), true}));

    // Errors of the older readers pass through unchanged.
    Bytes v1_damaged = v1_none;
    // Byte 40 lies inside the owner name, which fills bytes 32 to 59, so the header still adds up
    // and only the digest can tell.
    v1_damaged[40] ^= 1;
    EXPECT_EQ(read_error(2, v1_damaged), E::ChecksumMismatch);
    EXPECT_EQ(read_error(3, v1_damaged), E::ChecksumMismatch);
}

// What a selection code reads as, with a zero identity and with a user's.
struct Expectation {
    std::optional<int> factory_with_zero_identity;  // factory index
    bool none_with_zero_identity = false;
    bool user_with_ordinal = false;
};

// States the code tables a second time, apart from the readers. A code that sets no field here is
// expected to be refused, such as 0 in versions 2 and 3 or 4 in version 1.
Expectation expected_for(int version, int code) {
    Expectation e;
    if (version == 1) {
        if (code == 0) e.none_with_zero_identity = true;
        // Code 1 is factory index 0 and code 2 is index 1.
        if (code == 1 || code == 2) e.factory_with_zero_identity = code - 1;
        if (code == 3) e.user_with_ordinal = true;
    } else if (version == 2) {
        if (code == 1 || code == 2) e.factory_with_zero_identity = code - 1;
        if (code == 3) e.user_with_ordinal = true;
    } else {
        // Codes 1 to 8 are the index itself; 9 is taken by user selections, so index 9 follows as
        // code 10.
        if (code >= 1 && code <= 8) e.factory_with_zero_identity = code;
        if (code == 10) e.factory_with_zero_identity = 9;
        if (code == 9) e.user_with_ordinal = true;
    }
    return e;
}

// The selection a reader gave, as (kind, factory index, ordinal): kind 0
// none, 1 factory, 2 user.
struct Read {
    int kind;
    int index;
    std::uint64_t ordinal;
    // Lets EXPECT_EQ compare an optional Read with a plain one, where an empty optional is unequal
    // to any value.
    bool operator==(const Read&) const = default;
};

// The version picks the reader of the same number. An empty result means that the reader refused
// the bytes; read_error tells why.
std::optional<Read> read_selection(int version, const Bytes& bytes) {
    const auto owner = product_owner();
    if (version == 1) {
        const auto r = decode_cab_state_envelope(owner, bytes);
        if (!r) return std::nullopt;
        // Only version 1 has this kind, so the branches below tell just user and factory apart.
        if (r->kind() == CabState::Kind::None) return Read{0, 0, 0};
        if (r->kind() == CabState::Kind::Factory) return Read{1, r->factory_index(), 0};
        return Read{2, 0, r->user_recall()->ordinal};
    }
    if (version == 2) {
        const auto r = decode_cab_route_state_envelope(owner, bytes);
        if (!r) return std::nullopt;
        if (r->selection.is_user()) return Read{2, 0, r->selection.user_recall()->ordinal};
        // The bypass flag is dropped, since the codes under test do not affect it.
        return Read{1, r->selection.factory_index(), 0};
    }
    const auto r = decode_full_cab_route_state_envelope(owner, bytes);
    if (!r) return std::nullopt;
    if (r->selection.is_user()) return Read{2, 0, r->selection.user_recall()->ordinal};
    return Read{1, r->selection.factory_index(), 0};
}

// Tries all 256 codes in each version with three identities: none at all, an ordinal alone and an
// id alone.
TEST(CabStateEnvelope, SelectionCodesOfEveryVersion) {
    for (int version : {1, 2, 3}) {
        for (int code = 0; code <= 255; ++code) {
            SCOPED_TRACE(testing::Message() << "version " << version << " code " << code);
            const auto e = expected_for(version, code);
            // Braces do not allow narrowing from an int variable, so both values are cast before
            // they go into Plain.
            const auto v = static_cast<std::uint16_t>(version);
            const auto c = static_cast<std::uint8_t>(code);

            // Ordinal and id keep their zero defaults here, which is what none and factory
            // selections must have.
            const auto zero = read_selection(version, Plain{.version = v, .code = c}.bytes());
            if (e.none_with_zero_identity) {
                EXPECT_EQ(zero, (Read{0, 0, 0}));
            } else if (e.factory_with_zero_identity) {
                EXPECT_EQ(zero, (Read{1, *e.factory_with_zero_identity, 0}));
            } else {
                // This also covers the user codes: without an ordinal they are refused just like
                // unknown codes.
                EXPECT_FALSE(zero.has_value());
                EXPECT_EQ(read_error(version, Plain{.version = v, .code = c}.bytes()), E::InvalidSelection);
            }
            // A user selection: ordinal 5 with an all-zero id is accepted.
            const auto ordinal_only = read_selection(version, Plain{.version = v, .code = c, .ordinal = 5}.bytes());
            // Refused for every code: none and factory selections may not carry an id, and a user
            // selection needs an ordinal of at least 1.
            const auto id_only = read_selection(version, Plain{.version = v, .code = c, .id = id_of("X")}.bytes());
            if (e.user_with_ordinal) {
                EXPECT_EQ(ordinal_only, (Read{2, 0, 5}));
                EXPECT_FALSE(id_only.has_value());  // ordinal 0
            } else {
                EXPECT_FALSE(ordinal_only.has_value());
                EXPECT_FALSE(id_only.has_value());
            }
            if (!e.user_with_ordinal) {
                // A code that is valid for a factory cab becomes InvalidSelection once an ordinal
                // is set, so a leftover identity is not ignored.
                EXPECT_EQ(read_error(version, Plain{.version = v, .code = c, .ordinal = 5}.bytes()),
                          E::InvalidSelection);
            }
        }
    }
}

TEST(CabStateEnvelope, ChangedBytesAreCaught) {
    const auto owner = product_owner();
    const std::size_t o = k_owner.size(), n = k_ns.size();
    // Ordered by version, so version - 1 is the index in the loop below.
    const Bytes envelopes[] = {
        *encode_cab_state_envelope(owner, CabState::user(recall(3, "A"))),
        *encode_cab_route_state_envelope_v2(owner, CabRouteState{CabRouteSelection::user(recall(3, "A")), false}),
        *encode_full_cab_route_state_envelope_v3(owner,
                                                 FullCabRouteState{FullCabSelection::user(recall(3, "A")), false}),
    };
    for (int version : {1, 2, 3}) {
        SCOPED_TRACE(version);
        const Bytes& good = envelopes[version - 1];
        // Makes sure that the untouched envelope is accepted, or the errors below would prove
        // nothing about the changed byte.
        ASSERT_FALSE(read_error(version, good).has_value());
        // Ordinal, owner, namespace and id bytes: the checksum notices.
        for (std::size_t at = 24; at < 64 + o + n; ++at) {
            Bytes b = good;
            b[at] ^= 0x01;
            // Changes inside the names also give ChecksumMismatch, not InvalidOwner or
            // InvalidNamespace, so the digest is checked before the names are read.
            EXPECT_EQ(read_error(version, b), E::ChecksumMismatch) << at;
        }
        // O and N: the lengths no longer add up.
        for (std::size_t at = 12; at < 16; ++at) {
            Bytes b = good;
            b[at] ^= 0x01;
            // Flipping the low bit of O turns 28 into 29, which calls for 164 bytes where 163 are
            // present. The length is compared before the digest.
            EXPECT_EQ(read_error(version, b), E::Malformed) << at;
        }
        // The digest itself.
        Bytes b = good;
        b.back() ^= 0x80;
        EXPECT_EQ(read_error(version, b), E::ChecksumMismatch);
    }
}

// The envelopes are intact and their owner is valid, so the only thing wrong is the owner that the
// reader was given.
TEST(CabStateEnvelope, AnotherOwnerIsRefused) {
    const auto product = product_owner();
    const auto other = other_owner();
    const Bytes v1 = *encode_cab_state_envelope(product, *CabState::factory(0));
    const Bytes v2 = *encode_cab_route_state_envelope_v2(product, CabRouteState{*CabRouteSelection::factory(0), false});
    const Bytes v3 =
        *encode_full_cab_route_state_envelope_v3(product, FullCabRouteState{*FullCabSelection::factory(4), false});
    EXPECT_EQ(decode_cab_state_envelope(other, v1).error(), E::OwnerMismatch);
    EXPECT_EQ(decode_cab_route_state_envelope(other, v2).error(), E::OwnerMismatch);
    EXPECT_EQ(decode_full_cab_route_state_envelope(other, v3).error(), E::OwnerMismatch);
    // The version 3 reader hands older envelopes on with the same expected owner, so the
    // conversion does not get around the check.
    EXPECT_EQ(decode_full_cab_route_state_envelope(other, v1).error(), E::OwnerMismatch);
}

// The names are wrong but the digest matches, so the readers get as far as checking them. The
// older and newer columns differ only for the empty middle, where owner and namespace are both
// invalid: versions 1 and 2 report the owner, version 3 the namespace.
TEST(CabStateEnvelope, EmbeddedOwnerChecks) {
    const std::string prefix(k_ir_library_namespace_prefix);
    struct Case {
        const char* name;
        std::string owner;
        std::string ns;
        E older;  // versions 1 and 2
        E newer;  // version 3
    };
    const Case cases[] = {
        {"upper case in the middle", "vantrel_brisko_Full_state_v1", k_ns, E::InvalidOwner, E::InvalidOwner},
        {"empty middle", "vantrel__state_v1", prefix + "-full", E::InvalidOwner, E::InvalidNamespace},
        {"other ending", "vantrel_brisko_full_state_v2", k_ns, E::InvalidOwner, E::InvalidOwner},
        {"namespace invalid", k_owner, prefix + "Brisko-full", E::InvalidNamespace, E::InvalidNamespace},
        {"namespace not -full", "vantrel_brisko_half_state_v1", prefix + "brisko-half", E::InvalidOwner,
         E::InvalidOwner},
        {"pair differs", "vantrel_brisko_full_state_v1", prefix + "brisko-fell", E::InvalidOwner, E::InvalidOwner},
        {"owner not UTF-8", std::string("vantrel_brisko_full_state_v\xff"), k_ns, E::InvalidOwner, E::InvalidOwner},
        {"empty owner", "", k_ns, E::InvalidOwner, E::InvalidOwner},
        {"empty namespace", k_owner, "", E::InvalidNamespace, E::InvalidNamespace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int version : {1, 2, 3}) {
            const Plain plain{.version = static_cast<std::uint16_t>(version), .owner = c.owner, .ns = c.ns};
            EXPECT_EQ(read_error(version, plain.bytes()), version == 3 ? c.newer : c.older) << version;
        }
    }
    // A valid pair that is not the product's: OwnerMismatch, not invalid.
    EXPECT_EQ(read_error(1, Plain{.version = 1, .owner = "vantrel_x_full_state_v1", .ns = prefix + "x-full"}.bytes()),
              E::OwnerMismatch);
    // The function takes raw bytes, so the strings are viewed as such without a copy; both live as
    // long as the program.
    EXPECT_TRUE(decode_embedded_owner(std::span(reinterpret_cast<const std::uint8_t*>(k_owner.data()), k_owner.size()),
                                      std::span(reinterpret_cast<const std::uint8_t*>(k_ns.data()), k_ns.size()))
                    .has_value());
}

// The part of the namespace after the prefix decides the owner: each '-' becomes '_', with
// vantrel_ in front and _state_v1 behind. So brisko-full allows only vantrel_brisko_full_state_v1.
TEST(CabStateOwner, PairingRules) {
    const std::string prefix(k_ir_library_namespace_prefix);
    struct Case {
        std::string owner;
        std::string product_part;
        bool valid;
    };
    const Case cases[] = {
        {"vantrel_brisko_full_state_v1", "brisko-full", true},
        {"vantrel_a_full_state_v1", "a-full", true},
        {"vantrel_x9_full_state_v1", "x9-full", true},
        {"vantrel_brisko_Full_state_v1", "brisko-full", false},  // upper case in the middle
        {"vantrel__state_v1", "full", false},                    // nothing in the middle
        {"vantrel_brisko_full_state_v2", "brisko-full", false},  // another ending
        {"vantrel_brisko_full_state", "brisko-full", false},
        {"vantrel_brisko_half_state_v1", "brisko-half", false},   // product part must end in -full
        {"vantrel__full_state_v1", "full", false},                // middle begins with '_'
        {"vantrel_full_state_v1", "full", false},                 // product part shorter than 6
        {"vantrel_brisko_full_state_v1", "brisko-fulll", false},  // lengths do not pair
        {"vantrel_briskofull_state_v1", "brisko-full", false},    // '-' must become '_'
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.owner + " / " + c.product_part);
        const auto ns = IrLibraryNamespace::create(prefix + c.product_part);
        // Each namespace in the table is valid by itself, so a refusal below is about the owner or
        // the pairing.
        ASSERT_TRUE(ns.has_value());
        const auto made = CabStateOwner::try_new(c.owner, *ns);
        EXPECT_EQ(made.has_value(), c.valid);
        if (!c.valid) { EXPECT_EQ(made.error(), CabStateOwnerError::Invalid); }
        // Both ways of making an owner must accept and refuse the same pairs.
        EXPECT_EQ(CabStateOwner::create(c.owner, *ns).has_value(), c.valid);
    }
    // The two owners come from separate calls, so equality must go by content.
    EXPECT_EQ(product_owner(), product_owner());
    EXPECT_NE(product_owner(), other_owner());
}

// An envelope has room for one namespace, the owner's. A recall from another one would read back
// as a member of the wrong library, so the writers must refuse it.
TEST(CabStateEnvelope, UserRecallOfAnotherNamespaceWritesNothing) {
    const auto owner = product_owner();
    const auto foreign = IrLibraryNamespace::create(std::string(k_ir_library_namespace_prefix) + "other-full");
    const UserIrRecall stranger{*foreign, 2, id_of("S")};
    EXPECT_EQ(encode_cab_state_envelope(owner, CabState::user(stranger)).error(),
              CabStateEnvelopeEncodeError::NamespaceMismatch);
    EXPECT_EQ(
        encode_cab_route_state_envelope_v2(owner, CabRouteState{CabRouteSelection::user(stranger), false}).error(),
        CabStateEnvelopeEncodeError::NamespaceMismatch);
    EXPECT_EQ(encode_full_cab_route_state_envelope_v3(owner, FullCabRouteState{FullCabSelection::user(stranger), true})
                  .error(),
              CabStateEnvelopeEncodeError::NamespaceMismatch);
}

// Each version gets all its factory cabs and four user recalls, and versions 2 and 3 get them with
// bypass off and on.
TEST(CabStateEnvelope, EveryStateReadsBackFromItsOwnWriter) {
    const auto owner = product_owner();
    // The ordinals include 1, the smallest allowed, and the largest 64-bit value, which fills all
    // eight bytes. The last recall has an all-zero id, which is valid as long as its ordinal is
    // not 0.
    const UserIrRecall users[] = {recall(1, "a"), recall(5, "b"), recall(~std::uint64_t{0}, "c"),
                                  UserIrRecall{product_namespace(), 7, ManagedIrId{}}};

    std::vector<CabState> v1 = {CabState::none(), *CabState::factory(0), *CabState::factory(1)};
    for (const auto& u : users) v1.push_back(CabState::user(u));
    for (const auto& s : v1) {
        const auto bytes = encode_cab_state_envelope(owner, s);
        ASSERT_TRUE(bytes.has_value());
        // The size depends on the two names alone, not on the selection.
        EXPECT_EQ(bytes->size(), 163u);
        EXPECT_EQ(decode_cab_state_envelope(owner, *bytes), s);
    }
    for (bool bypassed : {false, true}) {
        std::vector<CabRouteState> v2 = {{*CabRouteSelection::factory(0), bypassed},
                                         {*CabRouteSelection::factory(1), bypassed}};
        for (const auto& u : users) v2.push_back({CabRouteSelection::user(u), bypassed});
        for (const auto& s : v2) {
            const auto bytes = encode_cab_route_state_envelope_v2(owner, s);
            ASSERT_TRUE(bytes.has_value());
            EXPECT_EQ(decode_cab_route_state_envelope(owner, *bytes), s);
        }
        std::vector<FullCabRouteState> v3;
        // Runs through 9 to include the one index that differs from its code.
        for (std::uint8_t i = 1; i <= 9; ++i) v3.push_back({*FullCabSelection::factory(i), bypassed});
        for (const auto& u : users) v3.push_back({FullCabSelection::user(u), bypassed});
        for (const auto& s : v3) {
            const auto bytes = encode_full_cab_route_state_envelope_v3(owner, s);
            ASSERT_TRUE(bytes.has_value());
            EXPECT_EQ(decode_full_cab_route_state_envelope(owner, *bytes), s);
        }
    }
}

// Versions 1 and 2 have the indexes 0 and 1, version 3 has 1 to 9. A value outside gives an empty
// result, so the writers never receive such a selection.
TEST(CabStateEnvelope, SelectionsHoldOnlyValidIndexes) {
    EXPECT_FALSE(CabState::factory(2).has_value());
    EXPECT_FALSE(CabRouteSelection::factory(2).has_value());
    EXPECT_FALSE(FullCabSelection::factory(0).has_value());
    EXPECT_FALSE(FullCabSelection::factory(10).has_value());
    EXPECT_TRUE(FullCabSelection::factory(9).has_value());
}

TEST(CabStateEnvelope, ChecksumsAndHelpers) {
    const Bytes data = {1, 2, 3};
    // Rebuilds a checksum from label, zero byte and data. Each of the three helpers must use the
    // label of its own version.
    auto sealed = [&](std::string_view label) {
        Bytes domain(label.begin(), label.end());
        domain.push_back(0);
        domain.insert(domain.end(), data.begin(), data.end());
        return platform::sha256(domain);
    };
    EXPECT_EQ(envelope_checksum(data), sealed(k_cab_state_label_v1));
    EXPECT_EQ(route_state_envelope_checksum(data), sealed(k_cab_route_state_label_v2));
    EXPECT_EQ(full_route_state_envelope_checksum(data), sealed(k_full_cab_route_state_label_v3));

    std::array<std::uint8_t, 32> id{};
    EXPECT_TRUE(zero_identity(0, id));
    EXPECT_FALSE(zero_identity(1, id));
    // Setting just the last byte shows that the whole id is examined, not only its beginning.
    id[31] = 1;
    EXPECT_FALSE(zero_identity(0, id));
}

// Pins the numbers as well as the names: an enumerator added or moved ahead of these would shift
// them and fail here.
TEST(CabStateEnvelope, ErrorCodesAndTexts) {
    EXPECT_EQ(static_cast<int>(E::TooLarge), 0);
    EXPECT_EQ(static_cast<int>(E::InvalidSelection), 7);
    EXPECT_EQ(static_cast<int>(E::AllocationFailed), 8);
    EXPECT_EQ(to_string(E::OwnerMismatch), "OwnerMismatch");
    EXPECT_EQ(to_string(E::InvalidNamespace), "InvalidNamespace");
    EXPECT_EQ(to_string(CabStateEnvelopeEncodeError::NamespaceMismatch), "NamespaceMismatch");
    EXPECT_EQ(static_cast<int>(CabStateEnvelopeEncodeError::AllocationFailed), 2);
    EXPECT_EQ(to_string(CabStateOwnerError::Invalid), "Invalid");
    EXPECT_EQ(static_cast<int>(CabStateOwnerError::AllocationFailed), 1);
}

}  // namespace
