/*
 * Computes a SHA-256 digest incrementally through Windows CNG: the constructor opens the algorithm
 * provider and a hash object, update feeds bytes, and finishHex returns the lowercase hex digest.
 * One ok flag records the first failure; after it, update does nothing and finishHex returns an
 * empty string.
 */
#include <windows.h>
#include <bcrypt.h>

#include "launcher/codec.h"

namespace nimbra::launcher {

struct Sha256::State {
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // False from the first failed CNG call onward, and also after a digest has been taken.
    bool ok = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&state_->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
                 BCRYPT_SUCCESS(BCryptCreateHash(state_->alg, &state_->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() {
    // Each handle is released only if it was obtained, so a half-failed constructor cleans up too.
    if (state_->hash) BCryptDestroyHash(state_->hash);
    if (state_->alg) BCryptCloseAlgorithmProvider(state_->alg, 0);
}

void Sha256::update(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (state_->ok && size > 0) {
        // BCryptHashData takes a ULONG length, so a large buffer goes in pieces of at most
        // 0x40000000 bytes each.
        const ULONG take = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        state_->ok = BCRYPT_SUCCESS(BCryptHashData(state_->hash, const_cast<PUCHAR>(p), take, 0));
        p += take;
        size -= take;
    }
}

std::string Sha256::finishHex() {
    unsigned char md[32];
    if (!state_->ok || !BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, md, sizeof md, 0))) return {};
    // The hash object is finished, so the flag is cleared: later update calls are ignored and
    // another finishHex returns empty.
    state_->ok = false;
    return toLowerHex(md, sizeof md);
}

}  // namespace nimbra::launcher
