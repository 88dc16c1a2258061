/*
 * Checks the library snapshot format by comparing the encoder with a plain byte writer and by
 * feeding the decoder valid, faulty and damaged bytes. Plain seals whatever fields it is given
 * with a matching digest, so each refusal comes from the field under test, while the checksum
 * tests change bytes after sealing. Other tests send libraries through the encoder and back and
 * compare the result, including gaps left by removed members and a last ordinal with no members
 * left.
 */
#include "engine/cab/snapshot.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/cab/format_labels.hpp"
#include "engine/cab/tests/ir_ids.hpp"

namespace {

using namespace orvel_cab;
using ir_testing::id_of;
using ir_testing::product_namespace;
using Bytes = std::vector<std::uint8_t>;
using E = LogicalIrSnapshotError;

// A deliberately plain writer: every field placed at its offset by hand,
// with fields that can be set wrong on purpose.
struct Plain {
    std::string ns = std::string(k_product_ir_library_namespace);
    std::uint64_t last_ordinal = 0;
    std::vector<std::pair<std::uint64_t, ManagedIrId>> members;
    std::uint16_t version = 1;
    std::uint16_t reserved_a = 0, reserved_b = 0;
    // Left empty, n and count follow the real sizes; set, they make the header disagree with the
    // data behind it.
    std::optional<std::uint16_t> n;
    std::optional<std::uint32_t> count;

    // The header takes 28 bytes, then come the namespace and 40 bytes per member: an 8-byte
    // ordinal and a 32-byte id. The digest follows and is not counted in body.
    Bytes bytes() const {
        const std::size_t body = 28 + ns.size() + 40 * members.size();
        Bytes b(body, 0);
        const char magic[8] = {'O', 'L', 'I', 'R', 'L', 'I', 'B', 0};
        for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(magic[i]);
        // Integers are stored lowest byte first, so a count of 3 becomes 3, 0, 0, 0.
        auto put = [&b](std::size_t at, std::uint64_t v, int width) {
            for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        put(8, version, 2);
        put(10, reserved_a, 2);
        put(12, n.value_or(static_cast<std::uint16_t>(ns.size())), 2);
        put(14, reserved_b, 2);
        put(16, last_ordinal, 8);
        put(24, count.value_or(static_cast<std::uint32_t>(members.size())), 4);
        for (std::size_t i = 0; i < ns.size(); ++i) b[28 + i] = static_cast<std::uint8_t>(ns[i]);
        for (std::size_t m = 0; m < members.size(); ++m) {
            const std::size_t at = 28 + ns.size() + 40 * m;
            put(at, members[m].first, 8);
            for (int k = 0; k < 32; ++k) b[at + 8 + k] = members[m].second.bytes[k];
        }
        // The digest covers label, zero byte and body with any wrong fields already in place, so
        // those snapshots do not fail on the checksum.
        Bytes domain(k_ir_catalog_checksum_label.begin(), k_ir_catalog_checksum_label.end());
        domain.push_back(0);
        domain.insert(domain.end(), b.begin(), b.end());
        const auto digest = platform::sha256(domain);
        b.insert(b.end(), digest.begin(), digest.end());
        return b;
    }
};

// A, B and C take ordinals 1 to 3. Removing B leaves a gap that is not filled again: D gets 4,
// which leaves members 1, 3 and 4.
LogicalIrLibrary library_1_3_4() {
    auto library = LogicalIrLibrary::create(product_namespace());
    for (const char* id : {"A", "B", "C"}) (void)library.append_user_ir(id_of(id));
    (void)library.remove_user_ir(id_of("B"));
    (void)library.append_user_ir(id_of("D"));
    return library;
}

// When the bytes decode after all, AllocationFailed stands in as the result. No case expects it,
// so the caller's comparison fails too and prints the case name.
E decode_error(const Bytes& bytes) {
    const auto decoded = decode_logical_ir_library_snapshot(product_namespace(), bytes);
    EXPECT_FALSE(decoded.has_value());
    return decoded ? E::AllocationFailed : decoded.error();
}

TEST(IrCatalogSnapshot, EncodingMatchesThePlainWriter) {
    const auto encoded = encode_logical_ir_library_snapshot(library_1_3_4());
    ASSERT_TRUE(encoded.has_value());
    Plain plain;
    plain.last_ordinal = 4;
    plain.members = {{1, id_of("A")}, {3, id_of("C")}, {4, id_of("D")}};
    EXPECT_EQ(*encoded, plain.bytes());
    // 28 bytes of header and 32 of digest make 60, the namespace adds 39 and three members add
    // 120: 219 in all.
    EXPECT_EQ(encoded->size(), 60u + 39 + 3 * 40);
    const auto decoded = decode_logical_ir_library_snapshot(product_namespace(), *encoded);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, library_1_3_4());
}

// The last ordinal is stored apart from the members. With A and B both removed it is still 2, so
// the next append gets 3 and no ordinal is used twice.
TEST(IrCatalogSnapshot, EmptyLibraryKeepsItsLastOrdinal) {
    auto library = LogicalIrLibrary::create(product_namespace());
    (void)library.append_user_ir(id_of("A"));
    (void)library.append_user_ir(id_of("B"));
    (void)library.remove_user_ir(id_of("A"));
    (void)library.remove_user_ir(id_of("B"));
    const auto encoded = encode_logical_ir_library_snapshot(library);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(encoded->size(), 60u + 39);
    const auto decoded = decode_logical_ir_library_snapshot(product_namespace(), *encoded);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->last_ordinal(), 2u);
    EXPECT_TRUE(decoded->memberships().empty());
    EXPECT_EQ(const_cast<LogicalIrLibrary&>(*decoded).append_user_ir(id_of("C"))->ordinal, 3u);
}

TEST(IrCatalogSnapshot, ReaderRefusals) {
    // Each call returns a fresh valid snapshot, so a case carries only the faults set since its
    // last good().
    auto good = [] {
        Plain p;
        p.last_ordinal = 4;
        p.members = {{1, id_of("A")}, {3, id_of("C")}, {4, id_of("D")}};
        return p;
    };
    const std::string prefix(k_ir_library_namespace_prefix);
    struct Case {
        const char* name;
        Bytes bytes;
        E expected;
    };
    std::vector<Case> cases;
    // With the longest namespace and the most members the size is 60 + 128 + 4096 * 40 = 164028,
    // so this is one byte too many.
    cases.push_back({"164029 bytes", Bytes(164029, 0), E::TooLarge});
    // One byte less than header and digest alone, 28 + 32 = 60.
    cases.push_back({"short", Bytes(59, 0), E::Malformed});
    {
        auto b = good().bytes();
        // Changed after sealing, so the digest is wrong as well; Malformed shows that the magic is
        // looked at before the checksum.
        b[0] = 'X';
        cases.push_back({"magic", b, E::Malformed});
    }
    {
        auto p = good();
        p.version = 2;
        cases.push_back({"version 2", p.bytes(), E::UnsupportedVersion});
    }
    {
        auto p = good();
        p.reserved_a = 1;
        cases.push_back({"reserved at 10", p.bytes(), E::Malformed});
        p = good();
        p.reserved_b = 1;
        cases.push_back({"reserved at 14", p.bytes(), E::Malformed});
    }
    {
        auto p = good();
        p.n = 0;  // the length no longer matches either
        cases.push_back({"N = 0", p.bytes(), E::InvalidNamespace});
        // 129 is one above the longest namespace. As with 0, the range of N is checked before the
        // total length, which would give Malformed.
        p.n = 129;
        cases.push_back({"N = 129", p.bytes(), E::InvalidNamespace});
    }
    {
        auto p = good();
        // Only three members follow, yet the answer is TooManyEntries: the limit on C is applied
        // before the length is compared.
        p.count = 4097;
        cases.push_back({"C = 4097", p.bytes(), E::TooManyEntries});
        // Two members would make 60 + 39 + 80 = 179 bytes, but 219 are there.
        p.count = 2;
        cases.push_back({"length disagrees with C", p.bytes(), E::Malformed});
    }
    {
        auto b = good().bytes();
        b.back() ^= 1;
        cases.push_back({"checksum", b, E::ChecksumMismatch});
    }
    {
        auto p = good();
        // These three carry a matching digest. The first two are not valid namespaces, the second
        // because its last byte starts a UTF-8 sequence that never ends; the third is valid but
        // not the one the reader was given.
        p.ns = prefix + "Upper";
        cases.push_back({"invalid namespace", p.bytes(), E::InvalidNamespace});
        p.ns = prefix + "ab\xC3";
        cases.push_back({"namespace not UTF-8", p.bytes(), E::InvalidNamespace});
        p.ns = prefix + "other-product";
        cases.push_back({"another namespace", p.bytes(), E::NamespaceMismatch});
    }
    {
        auto p = good();
        p.last_ordinal = 0;
        cases.push_back({"last ordinal 0 with members", p.bytes(), E::InvalidEntry});
        p = good();
        // From here the last ordinal is 4 again. Ordinals must rise strictly from 1 up to that
        // value, and an id may appear once.
        p.members = {{3, id_of("C")}, {1, id_of("A")}};
        cases.push_back({"descending", p.bytes(), E::InvalidEntry});
        p.members = {{1, id_of("A")}, {3, id_of("A")}};
        cases.push_back({"repeated id", p.bytes(), E::InvalidEntry});
        p.members = {{1, id_of("A")}, {5, id_of("C")}};
        cases.push_back({"ordinal above last", p.bytes(), E::InvalidEntry});
        p.members = {{0, id_of("A")}};
        cases.push_back({"ordinal 0", p.bytes(), E::InvalidEntry});
        p.members = {{1, id_of("A")}, {1, id_of("B")}};
        cases.push_back({"equal ordinals", p.bytes(), E::InvalidEntry});
    }
    for (const auto& c : cases) EXPECT_EQ(decode_error(c.bytes), c.expected) << c.name << ": " << to_string(c.expected);
}

// The three masks flip the lowest bit, the highest bit and all eight. Which error comes back
// depends on the field hit, so only the refusal is checked.
TEST(IrCatalogSnapshot, AnySingleByteChangeIsAnError) {
    const Bytes good = *encode_logical_ir_library_snapshot(library_1_3_4());
    for (std::size_t i = 0; i < good.size(); ++i) {
        for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
            Bytes damaged = good;
            damaged[i] ^= flip;
            EXPECT_FALSE(decode_logical_ir_library_snapshot(product_namespace(), damaged).has_value())
                << "byte " << i << " ^ " << int{flip};
        }
    }
}

// With the last ordinal at its maximum there is no next one, even though the library has a single
// member.
TEST(IrCatalogSnapshot, ExhaustedOrdinalsReadBackAndRefuseAppends) {
    Plain p;
    p.last_ordinal = std::numeric_limits<std::uint64_t>::max();
    p.members = {{7, id_of("A")}};
    auto decoded = decode_logical_ir_library_snapshot(product_namespace(), p.bytes());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->append_user_ir(id_of("B")).error(), UserIrAppendError::OrdinalsExhausted);
    // A known id is reported as such even now, so the search for duplicates comes before the check
    // for a free ordinal.
    EXPECT_EQ(decoded->append_user_ir(id_of("A")).error(), UserIrAppendError::AlreadyMember);
    // Equal bytes show that the two refused appends left the library unchanged.
    EXPECT_EQ(*encode_logical_ir_library_snapshot(*decoded), p.bytes());
}

TEST(IrCatalogSnapshot, RandomLibrariesReadBackEqual) {
    // The fixed seed gives the same libraries on each run, so a failing round can be repeated.
    std::mt19937 gen(2024);
    for (int round = 0; round < 40; ++round) {
        auto library = LogicalIrLibrary::create(product_namespace());
        std::vector<std::string> members;
        const int steps = static_cast<int>(gen() % 300);
        for (int s = 0; s < steps; ++s) {
            // About one step in three removes a random member; with none left the step appends
            // instead, which also keeps the modulo below from dividing by zero.
            if (!members.empty() && gen() % 3 == 0) {
                const std::size_t k = gen() % members.size();
                ASSERT_TRUE(library.remove_user_ir(id_of(members[k])).has_value());
                members.erase(members.begin() + static_cast<std::ptrdiff_t>(k));
            } else {
                // Round and step make each name new, so no append is refused as a duplicate.
                const std::string name = std::to_string(round) + "/" + std::to_string(s);
                ASSERT_TRUE(library.append_user_ir(id_of(name)).has_value());
                // The list of names mirrors the library, so later removals pick ids that are
                // really members.
                members.push_back(name);
            }
        }
        const auto encoded = encode_logical_ir_library_snapshot(library);
        ASSERT_TRUE(encoded.has_value());
        const auto decoded = decode_logical_ir_library_snapshot(product_namespace(), *encoded);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, library) << "round " << round;
    }
}

TEST(IrCatalogSnapshot, HelpersAndTextForms) {
    const std::string ns(k_product_ir_library_namespace);
    const Bytes ns_bytes(ns.begin(), ns.end());
    EXPECT_EQ(copy_namespace(ns_bytes)->view(), ns);
    EXPECT_EQ(copy_namespace(Bytes{'x'}).error(), E::InvalidNamespace);
    // Rebuilds the checksum by hand as label, zero byte and data. The data here is just a
    // namespace, since the helper does not need a whole snapshot.
    Bytes domain(k_ir_catalog_checksum_label.begin(), k_ir_catalog_checksum_label.end());
    domain.push_back(0);
    domain.insert(domain.end(), ns_bytes.begin(), ns_bytes.end());
    EXPECT_EQ(snapshot_checksum(ns_bytes), platform::sha256(domain));
    EXPECT_EQ(to_string(E::ChecksumMismatch), "ChecksumMismatch");
    EXPECT_EQ(to_string(LogicalIrSnapshotEncodeError::InconsistentLibrary), "InconsistentLibrary");
}

}  // namespace
