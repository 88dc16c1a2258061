#pragma once

// SHA-256 for control threads (table integrity, file identities). The only
// files that see the library behind it are sha256_openssl.cpp (OpenSSL, on
// Linux) and sha256_cng.cpp (Windows' CNG).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// 64 lower-case hexadecimal digits, high nibble first.
std::string to_hex(const Sha256Digest& digest);

// The digest written as exactly 64 hexadecimal digits (either case); nullopt
// for any other length or a character that is not a hexadecimal digit.
std::optional<Sha256Digest> from_hex(std::string_view text) noexcept;

// An incremental hasher: update any number of times, then finish once. A
// finished hasher starts over with the next update. Allocates when created;
// a failure of the library underneath is fatal (it has no input-dependent
// failure).
class Sha256 {
public:
    Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    ~Sha256();

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view text);
    Sha256Digest finish();

private:
    struct Context;
    std::unique_ptr<Context> context_;
    bool started_ = false;
    void start();
};

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view text);

}  // namespace platform
