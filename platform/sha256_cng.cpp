// SHA-256 through Windows' CNG (bcrypt.dll).

#include "platform/sha256.hpp"

#include <windows.h>

#include <bcrypt.h>

#include "platform/fatal.hpp"

namespace platform {

namespace {

bool succeeded(NTSTATUS status) noexcept { return status >= 0; }

// The algorithm provider, opened once for the process.
BCRYPT_ALG_HANDLE sha256_provider() {
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        if (!succeeded(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
            fatal("SHA-256 context unavailable");
        }
        return handle;
    }();
    return provider;
}

}  // namespace

struct Sha256::Context {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~Context() { close(); }
    void close() noexcept {
        if (hash != nullptr) BCryptDestroyHash(hash);
        hash = nullptr;
    }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) { sha256_provider(); }

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

// A finished CNG hash object cannot take more input, so each message gets a
// fresh one.
void Sha256::start() {
    context_->close();
    if (!succeeded(BCryptCreateHash(sha256_provider(), &context_->hash, nullptr, 0, nullptr, 0, 0))) {
        fatal("SHA-256 initialisation failed");
    }
    started_ = true;
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (!started_) start();
    while (!bytes.empty()) {
        // BCryptHashData takes at most 4 GiB - 1 bytes at a time.
        const ULONG piece = bytes.size() > 0xffffffffu ? 0xffffffffu : static_cast<ULONG>(bytes.size());
        if (!succeeded(BCryptHashData(context_->hash, const_cast<PUCHAR>(bytes.data()), piece, 0))) {
            fatal("SHA-256 update failed");
        }
        bytes = bytes.subspan(piece);
    }
}

Sha256Digest Sha256::finish() {
    if (!started_) start();
    Sha256Digest digest{};
    if (!succeeded(BCryptFinishHash(context_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) {
        fatal("SHA-256 finalisation failed");
    }
    context_->close();
    started_ = false;
    return digest;
}

}  // namespace platform
