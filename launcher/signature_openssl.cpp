/*
 * Verifies an ECDSA P-256 signature with OpenSSL, which reads the SubjectPublicKeyInfo and the DER
 * signature as they are; EVP_DigestVerify hashes the message with SHA-256 itself.
 */
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "launcher/signature.h"

namespace nimbra::launcher {

bool ecdsaP256Verify(std::string_view spkiDer, std::string_view message, std::string_view derSignature) {
    const auto* p = reinterpret_cast<const unsigned char*>(spkiDer.data());
    // d2i_PUBKEY moves p forward as it parses, so a separate pointer is used rather than the
    // view's data.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spkiDer.size())),
                                                            &EVP_PKEY_free);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
    // Only a result of exactly 1 counts: a mismatch (0) and an error (negative) both give false.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(derSignature.data()), derSignature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace nimbra::launcher
