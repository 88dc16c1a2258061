// SHA-256 through OpenSSL's EVP interface (Linux).

#include "platform/sha256.hpp"

#include <openssl/evp.h>

#include "platform/fatal.hpp"

namespace platform {

// Owns the OpenSSL context; the free function accepts null, so a hasher whose allocation failed
// needs no special case.
struct Sha256::Context {
    EVP_MD_CTX* ctx = nullptr;
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    context_->ctx = EVP_MD_CTX_new();
    if (context_->ctx == nullptr) fatal("SHA-256 context unavailable");
}

// Defaulted here rather than in the header because destroying context_ needs the complete Context
// type.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

// Initialising again resets the same context, so later messages reuse it.
void Sha256::start() {
    if (EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1) fatal("SHA-256 initialisation failed");
    started_ = true;
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (!started_) start();
    // An empty update still starts a message, but OpenSSL is not handed a span whose pointer may
    // be null.
    if (bytes.empty()) return;
    if (EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size()) != 1) fatal("SHA-256 update failed");
}

Sha256Digest Sha256::finish() {
    // Without a prior update this gives the digest of the empty message.
    if (!started_) start();
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->ctx, digest.data(), &length) != 1 || length != digest.size()) {
        fatal("SHA-256 finalisation failed");
    }
    started_ = false;
    return digest;
}

}  // namespace platform
