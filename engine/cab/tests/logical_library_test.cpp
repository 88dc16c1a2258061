/*
 * Checks the in-memory library of managed IRs: which namespace texts are accepted, how an id
 * prints and hashes, how ordinals are given out, and how a stored recall is turned back into a
 * member. Ordinals come from a counter that moves on with a successful append, so a removal leaves
 * a gap instead of shifting later members. The recall cases build on such gaps, since a stored
 * ordinal may still be held, belong to another IR or be vacant.
 */
#include "engine/cab/logical_library.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cab/format_labels.hpp"
#include "engine/cab/tests/ir_ids.hpp"

namespace {

using namespace orvel_cab;
using ir_testing::id_of;
using ir_testing::product_namespace;
using Resolution = UserIrRecallResolution::Kind;

// Keeps the order of memberships(), so one comparison covers both the gaps left by removals and
// the sequence.
std::vector<UserIrOrdinal> ordinals(const LogicalIrLibrary& library) {
    std::vector<UserIrOrdinal> out;
    for (const auto& m : library.memberships()) out.push_back(m.ordinal);
    return out;
}

TEST(IrLibraryNamespace, Validity) {
    const std::string prefix(k_ir_library_namespace_prefix);
    struct Case {
        std::string text;
        bool valid;
    };
    // The prefix takes 28 bytes, so 100 more reach the limit and 101 pass it. A hyphen may stand
    // inside the product part but not at either end; capitals, spaces and dots are refused.
    const std::vector<Case> cases = {
        {std::string(k_product_ir_library_namespace), true},
        {prefix + "a", true},
        {prefix + std::string(100, 'x'), true},  // exactly 128 bytes
        {prefix + std::string(101, 'x'), false},
        {prefix + "brisko-2", true},
        {prefix, false},  // empty product part
        {prefix + "-brisko", false},
        {prefix + "brisko-", false},
        {prefix + "Brisko", false},
        {prefix + "bris ko", false},
        {prefix + "bris.ko", false},
        {"com.vantrel-audio.irlibrarx.brisko-full", false},
        {"brisko-full", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(valid_namespace_value(c.text), c.valid) << c.text;
        EXPECT_EQ(IrLibraryNamespace::create(c.text).has_value(), c.valid) << c.text;
    }
    EXPECT_EQ(IrLibraryNamespace::create(prefix + std::string(100, 'x'))->view().size(), 128u);
}

TEST(ManagedIrId, TextAndHash) {
    const ManagedIrId id = id_of("abc");
    EXPECT_EQ(to_string(id), "ir-sha256-v1:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    ManagedIrId tail_changed = id;
    // The last byte lies outside the hashed ones, so both ids share a bucket and must be told
    // apart by comparison.
    tail_changed.bytes[31] ^= 1;
    EXPECT_NE(tail_changed, id);
    EXPECT_EQ(ManagedIrIdHash{}(tail_changed), ManagedIrIdHash{}(id)) << "only the first 8 bytes are hashed";
    ManagedIrId head_changed = id;
    head_changed.bytes[0] ^= 1;
    EXPECT_NE(ManagedIrIdHash{}(head_changed), ManagedIrIdHash{}(id));
}

TEST(LogicalIrLibrary, OrdinalsAreNeverReused) {
    auto library = LogicalIrLibrary::create(product_namespace());
    EXPECT_EQ(library.append_user_ir(id_of("A"))->ordinal, 1u);
    EXPECT_EQ(library.append_user_ir(id_of("B"))->ordinal, 2u);
    EXPECT_EQ(library.append_user_ir(id_of("C"))->ordinal, 3u);
    const auto removed = library.remove_user_ir(id_of("B"));
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->ordinal, 2u);
    EXPECT_EQ(library.remove_user_ir(id_of("B")), std::nullopt);
    // B held 2 and is gone, but the counter stands at 3, so D gets 4. Giving out 2 again would
    // make an old recall of B meet D.
    const auto d = library.append_user_ir(id_of("D"));
    EXPECT_EQ(d->ordinal, 4u);
    EXPECT_EQ(d->namespace_, product_namespace());
    EXPECT_EQ(ordinals(library), (std::vector<UserIrOrdinal>{1, 3, 4}));
    EXPECT_EQ(library.last_ordinal(), 4u);
    EXPECT_EQ(library.membership_by_id(id_of("C"))->ordinal, 3u);
    EXPECT_EQ(library.membership_by_id(id_of("B")), std::nullopt);

    // A refused duplicate uses up no ordinal.
    EXPECT_EQ(library.append_user_ir(id_of("A")).error(), UserIrAppendError::AlreadyMember);
    EXPECT_EQ(library.last_ordinal(), 4u);
    EXPECT_EQ(to_string(UserIrAppendError::AlreadyMember), "AlreadyMember");
}

TEST(LogicalIrLibrary, HoldsAtMost4096Members) {
    auto library = LogicalIrLibrary::create(product_namespace());
    for (int i = 0; i < 4096; ++i) ASSERT_TRUE(library.append_user_ir(id_of(std::to_string(i))));
    const auto before = library;
    EXPECT_EQ(library.append_user_ir(id_of("one more")).error(), UserIrAppendError::LibraryFull);
    EXPECT_EQ(library, before);
    // The names start at 0, so "17" holds ordinal 18. Removing it frees a place, yet the next
    // append takes 4097, not 18.
    ASSERT_TRUE(library.remove_user_ir(id_of("17")));
    EXPECT_EQ(library.append_user_ir(id_of("one more"))->ordinal, 4097u);
}

TEST(LogicalIrLibrary, RecallResolution) {
    const auto ns = product_namespace();
    auto recall = [&](UserIrOrdinal ordinal, const std::string& id) { return UserIrRecall{ns, ordinal, id_of(id)}; };

    auto abc = LogicalIrLibrary::create(ns);
    for (const char* id : {"A", "B", "C"}) (void)abc.append_user_ir(id_of(id));
    // Both the id and the ordinal count. Ordinal 2 with B matches outright; ordinal 2 with X,
    // which is no member, is an error because B holds it; ordinal 9 with C finds C by its id, at
    // 3.
    const auto exact = abc.resolve_user_recall(recall(2, "B"));
    EXPECT_EQ(exact->kind, Resolution::Exact);
    EXPECT_EQ(exact->member->ordinal, 2u);
    EXPECT_EQ(abc.resolve_user_recall(recall(2, "X")).error(), UserIrRecallError::OrdinalReassigned);
    const auto renumbered = abc.resolve_user_recall(recall(9, "C"));
    EXPECT_EQ(renumbered->kind, Resolution::Renumbered);
    EXPECT_EQ(renumbered->member->ordinal, 3u);

    auto without_b = abc;
    (void)without_b.remove_user_ir(id_of("B"));
    // Neither B nor ordinal 2 is present now, so the recall moves up to the next ordinal in use,
    // 3.
    const auto next = without_b.resolve_user_recall(recall(2, "B"));
    EXPECT_EQ(next->kind, Resolution::Next);
    EXPECT_EQ(next->member->ordinal, 3u);
    EXPECT_EQ(next->member->id, id_of("C"));

    auto b_last = LogicalIrLibrary::create(ns);
    for (const char* id : {"A", "B"}) (void)b_last.append_user_ir(id_of(id));
    (void)b_last.remove_user_ir(id_of("B"));
    // Nothing lies above 2 here, so the recall falls back to the last member, at 1.
    const auto last = b_last.resolve_user_recall(recall(2, "B"));
    EXPECT_EQ(last->kind, Resolution::Last);
    EXPECT_EQ(last->member->ordinal, 1u);

    const auto empty = LogicalIrLibrary::create(ns);
    // With no member to offer, the recall still succeeds and gives a factory index.
    const auto fallback = empty.resolve_user_recall(recall(2, "B"));
    EXPECT_EQ(fallback->kind, Resolution::FactoryFallback);
    EXPECT_EQ(fallback->factory_index, 0u);
    EXPECT_EQ(to_string(*fallback), "FactoryFallback(0)");

    // Ordinal 2 with B would be an exact match in this library, so the error can come from the
    // namespace alone.
    const auto other_ns = *IrLibraryNamespace::create(std::string(k_ir_library_namespace_prefix) + "other");
    EXPECT_EQ(abc.resolve_user_recall(UserIrRecall{other_ns, 2, id_of("B")}).error(),
              UserIrRecallError::NamespaceMismatch);

    const auto member = *abc.membership_by_id(id_of("C"));
    EXPECT_EQ(UserIrRecall::from_membership(member), recall(3, "C"));
}

}  // namespace
