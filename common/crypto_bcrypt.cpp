// CNG (BCrypt) back end of the crypto seam (Windows).
#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <vector>

#include "common/crypto.h"

namespace nimbra::crypto {
namespace {

// Closes the algorithm provider on every return path of the functions below.
struct Provider {
    BCRYPT_ALG_HANDLE h = nullptr;
    ~Provider() {
        if (h) BCryptCloseAlgorithmProvider(h, 0);
    }
};

// Destroys an imported key on every return path of ecdsa_p256_verify.
struct Key {
    BCRYPT_KEY_HANDLE h = nullptr;
    ~Key() {
        if (h) BCryptDestroyKey(h);
    }
};

}  // namespace

// ok is false once any step has failed. After that, update does nothing and finish returns
// nullopt.
struct Sha256::State {
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = false;
};

// If opening the provider or creating the hash fails, ok stays false. The destructor releases only
// the handles that were set.
Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&state_->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
                 BCRYPT_SUCCESS(BCryptCreateHash(state_->alg, &state_->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() {
    if (state_->hash) BCryptDestroyHash(state_->hash);
    if (state_->alg) BCryptCloseAlgorithmProvider(state_->alg, 0);
}

void Sha256::update(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (state_->ok && size > 0) {
        // BCrypt takes ULONG sizes, so input is fed in pieces of at most 0x40000000 bytes. For
        // example, 2.5 times that size takes three calls.
        const ULONG take = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        state_->ok = BCRYPT_SUCCESS(BCryptHashData(state_->hash, const_cast<PUCHAR>(p), take, 0));
        p += take;
        size -= take;
    }
}

std::optional<std::array<unsigned char, 32>> Sha256::finish() {
    std::array<unsigned char, 32> md{};
    const bool ok = state_->ok && BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, md.data(), 32, 0));
    // Ends the stream whether or not it succeeded, so a second finish returns nullopt.
    state_->ok = false;
    if (!ok) return std::nullopt;
    return md;
}

bool pbkdf2_hmac_sha256(std::string_view password, std::string_view salt, unsigned long iterations,
                        unsigned char* out, std::size_t out_size) {
    constexpr std::size_t kMax = 0xffffffffu;  // ULONG sizes
    // Sizes are passed as ULONG, so larger inputs are refused rather than cut down by the casts.
    // Zero iterations are refused as well.
    if (iterations == 0 || password.size() > kMax || salt.size() > kMax || out_size > kMax) return false;
    Provider alg;
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(&alg.h, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG)))
        return false;
    return BCRYPT_SUCCESS(BCryptDeriveKeyPBKDF2(
        alg.h, reinterpret_cast<PUCHAR>(const_cast<char*>(password.data())), static_cast<ULONG>(password.size()),
        reinterpret_cast<PUCHAR>(const_cast<char*>(salt.data())), static_cast<ULONG>(salt.size()),
        static_cast<ULONGLONG>(iterations), out, static_cast<ULONG>(out_size), 0));
}

bool random_bytes(void* out, std::size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        // Fills in the same ULONG-sized pieces. If one piece fails, the call returns false and
        // some bytes may already be written.
        const ULONG take = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, take, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
        p += take;
        size -= take;
    }
    return true;
}

bool ecdsa_p256_verify(std::string_view spki_der, std::string_view message, std::string_view der_signature) {
    const auto point = p256_point_from_spki(spki_der);
    const auto raw = raw_from_der_signature(der_signature);
    // Both inputs are checked for shape before any CNG call is made.
    if (!point || !raw) return false;

    // The ECC public blob is the header followed by X and Y, 32 bytes each. The +1 skips the 0x04
    // byte of the point.
    std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header, point->data() + 1, 64);

    Provider alg;
    Key key;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg.h, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) return false;
    if (!BCRYPT_SUCCESS(BCryptImportKeyPair(alg.h, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key.h, blob.data(),
                                            static_cast<ULONG>(blob.size()), 0)))
        return false;
    // BCryptVerifySignature checks a digest, not a message, so the message is hashed here with
    // SHA-256 first.
    Sha256 hash;
    hash.update(message);
    auto digest = hash.finish();
    if (!digest) return false;
    // CNG takes the raw 64-byte r|s form rather than DER. It is copied because the call takes a
    // non-const pointer.
    std::array<unsigned char, 64> signature = *raw;
    return BCRYPT_SUCCESS(BCryptVerifySignature(key.h, nullptr, digest->data(), static_cast<ULONG>(digest->size()),
                                                signature.data(), static_cast<ULONG>(signature.size()), 0));
}

}  // namespace nimbra::crypto
