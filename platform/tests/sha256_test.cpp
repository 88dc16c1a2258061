/*
 * Checks the SHA-256 code and its hexadecimal text form against published digests. One table of
 * messages and expected digests feeds the one-shot, piecewise and from_hex tests, so they must
 * agree on the same answers. The remaining test reuses a hasher after finish().
 */
#include "platform/sha256.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Vector {
    std::string message;
    const char* hex;
};

// FIPS 180 examples.
std::vector<Vector> fips_vectors() {
    return {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
}

TEST(Sha256, FipsVectorsOneShot) {
    for (const auto& v : fips_vectors()) {
        EXPECT_EQ(platform::to_hex(platform::sha256(v.message)), v.hex) << v.message.size() << " bytes";
    }
}

TEST(Sha256, OddSizedPiecesGiveTheSameDigest) {
    for (const auto& v : fips_vectors()) {
        // 63 and 65 sit on either side of SHA-256's 64-byte block, so piece ends drift across
        // block ends; 1001 spans several blocks in one call.
        for (std::size_t piece : {1u, 3u, 7u, 63u, 65u, 1001u}) {
            platform::Sha256 hasher;
            // substr() shortens the last piece. The empty message makes no update() call, so there
            // finish() runs on an untouched hasher.
            for (std::size_t at = 0; at < v.message.size(); at += piece) {
                hasher.update(std::string_view(v.message).substr(at, piece));
            }
            EXPECT_EQ(platform::to_hex(hasher.finish()), v.hex) << "piece " << piece;
        }
    }
}

TEST(Sha256, FinishedHasherStartsOver) {
    platform::Sha256 hasher;
    // Any of "xyz" left behind by finish() would change the digest of "abc" below.
    hasher.update("xyz");
    (void)hasher.finish();
    hasher.update("abc");
    EXPECT_EQ(platform::to_hex(hasher.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace

namespace {

TEST(Sha256, FromHexRoundTripsAndRefusesMalformedText) {
    for (const Vector& v : fips_vectors()) {
        const auto digest = platform::from_hex(v.hex);
        ASSERT_TRUE(digest.has_value()) << v.hex;
        EXPECT_EQ(*digest, platform::sha256(v.message));
        EXPECT_EQ(platform::to_hex(*digest), v.hex);
    }
    // Upper-case digits are accepted, though to_hex() writes lower case.
    const std::string good = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
    EXPECT_EQ(platform::from_hex(good), platform::sha256(std::string("abc")));
    struct Bad {
        std::string text;
        const char* why;
    };
    // The last three entries keep the full 64 characters, so a length check alone would not refuse
    // them.
    const std::vector<Bad> bad = {
        {good.substr(0, 63), "63 digits"},
        {good + "0", "65 digits"},
        {"", "empty"},
        {good.substr(0, 10) + "g" + good.substr(11), "not a hexadecimal digit"},
        {good.substr(0, 63) + " ", "trailing space"},
        {"+" + good.substr(1), "sign"},
    };
    for (const Bad& b : bad) EXPECT_FALSE(platform::from_hex(b.text).has_value()) << b.why;
}

}  // namespace
