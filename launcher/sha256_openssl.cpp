/*
 * Computes a SHA-256 digest incrementally on OpenSSL's EVP digest API, with the same rules: a
 * failed step clears the ok flag, and an empty string means no digest.
 */
#include <openssl/evp.h>

#include "launcher/codec.h"

namespace nimbra::launcher {

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
    bool ok = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    state_->ok = state_->ctx && EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->ctx); }

void Sha256::update(const void* data, std::size_t size) {
    if (state_->ok && size > 0) state_->ok = EVP_DigestUpdate(state_->ctx, data, size) == 1;
}

std::string Sha256::finishHex() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The context can hold any digest size; anything but the 32 bytes of SHA-256 is treated as
    // failure.
    if (!state_->ok || EVP_DigestFinal_ex(state_->ctx, md, &len) != 1 || len != 32) return {};
    state_->ok = false;
    return toLowerHex(md, len);
}

}  // namespace nimbra::launcher
