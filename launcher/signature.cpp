/*
 * Accepts a base64 signature when any one of a list of base64 public keys verifies it, stopping at
 * the first that does.
 */
#include "launcher/signature.h"

#include "common/base64.h"

namespace nimbra::launcher {

bool verifyWithAnyKey(const std::vector<std::string>& publicKeysB64, std::string_view message,
                      std::string_view signatureB64) {
    const auto signature = base64_decode(signatureB64);
    // A signature that is not base64 or not a readable DER signature fails before any key is
    // tried.
    if (!signature || !crypto::raw_from_der_signature(*signature)) return false;
    for (const std::string& keyB64 : publicKeysB64) {
        const auto key = base64_decode(keyB64);
        // A key that does not decode is skipped rather than failing the check; an empty key list
        // gives false.
        if (key && crypto::ecdsa_p256_verify(*key, message, *signature)) return true;
    }
    return false;
}

}  // namespace nimbra::launcher
