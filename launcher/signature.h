// ECDSA P-256 with SHA-256 over a release's signing message. Public keys are the base64 of
// their SubjectPublicKeyInfo (the body of a PEM "PUBLIC KEY"); signatures are the base64 of
// their DER form, as `openssl dgst -sha256 -sign` writes them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/crypto.h"

namespace nimbra::launcher {

// The DER helpers and the check itself live in the shared crypto seam.
inline std::optional<std::array<unsigned char, 65>> p256PointFromSpki(std::string_view spkiDer) {
    return crypto::p256_point_from_spki(spkiDer);
}
inline std::optional<std::array<unsigned char, 64>> rawFromDerSignature(std::string_view der) {
    return crypto::raw_from_der_signature(der);
}

// True when the base64 signature verifies with at least one of the base64 keys.
bool verifyWithAnyKey(const std::vector<std::string>& publicKeysB64, std::string_view message,
                      std::string_view signatureB64);

}  // namespace nimbra::launcher
