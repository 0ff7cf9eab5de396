/*
 * Verifies an ECDSA P-256 signature with Windows CNG, which takes neither SubjectPublicKeyInfo nor
 * DER signatures. The shared crypto helpers extract the 65-byte public point and the 64-byte raw
 * signature. The point goes into an ECC public key blob, the message is hashed here, and CNG
 * checks the digest.
 */
#include <windows.h>
#include <bcrypt.h>

#include <cstring>
#include <vector>

#include "launcher/signature.h"

namespace nimbra::launcher {
namespace {

// Owners that release their CNG handle when they leave scope, so each early return below frees
// what was opened.
struct Provider {
    BCRYPT_ALG_HANDLE h = nullptr;
    ~Provider() {
        if (h) BCryptCloseAlgorithmProvider(h, 0);
    }
};

struct Key {
    BCRYPT_KEY_HANDLE h = nullptr;
    ~Key() {
        if (h) BCryptDestroyKey(h);
    }
};

// One-shot SHA-256 of the message into out; false if any CNG step fails.
bool sha256(std::string_view message, unsigned char (&out)[32]) {
    Provider alg;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg.h, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
              BCRYPT_SUCCESS(BCryptCreateHash(alg.h, &hash, nullptr, 0, nullptr, 0, 0)) &&
              BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(message.data())),
                                            static_cast<ULONG>(message.size()), 0)) &&
              BCRYPT_SUCCESS(BCryptFinishHash(hash, out, 32, 0));
    // The hash object is destroyed whether or not the steps succeeded.
    if (hash) BCryptDestroyHash(hash);
    return ok;
}

}  // namespace

bool ecdsaP256Verify(std::string_view spkiDer, std::string_view message, std::string_view derSignature) {
    const auto point = p256PointFromSpki(spkiDer);
    const auto raw = rawFromDerSignature(derSignature);
    if (!point || !raw) return false;

    // The blob is the CNG header followed by the X and Y coordinates, 32 bytes each.
    std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
    // The second field is the coordinate length in bytes, 32 for P-256.
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
    std::memcpy(blob.data(), &header, sizeof header);
    // The point is in uncompressed form, one prefix byte then X and Y, so the copy starts after
    // the first byte.
    std::memcpy(blob.data() + sizeof header, point->data() + 1, 64);

    Provider alg;
    Key key;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg.h, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) return false;
    if (!BCRYPT_SUCCESS(BCryptImportKeyPair(alg.h, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key.h, blob.data(),
                                            static_cast<ULONG>(blob.size()), 0)))
        return false;
    unsigned char digest[32];
    if (!sha256(message, digest)) return false;
    // Copied into a writable array because BCryptVerifySignature takes a non-const pointer.
    std::array<unsigned char, 64> signature = *raw;
    return BCRYPT_SUCCESS(BCryptVerifySignature(key.h, nullptr, digest, sizeof digest, signature.data(),
                                                static_cast<ULONG>(signature.size()), 0));
}

}  // namespace nimbra::launcher
