// ECDSA P-256 with SHA-256 over a release's signing message. Public keys are the base64 of
// their SubjectPublicKeyInfo (the body of a PEM "PUBLIC KEY"); signatures are the base64 of
// their DER form, as `openssl dgst -sha256 -sign` writes them. OpenSSL on POSIX, CNG (BCrypt)
// on Windows.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbra::launcher {

// The uncompressed point (0x04 | X | Y) of a P-256 SubjectPublicKeyInfo; nullopt for any
// other key or shape.
std::optional<std::array<unsigned char, 65>> p256PointFromSpki(std::string_view spkiDer);

// r | s, each left-padded to 32 bytes, from a strict DER ECDSA signature; nullopt otherwise.
std::optional<std::array<unsigned char, 64>> rawFromDerSignature(std::string_view der);

// The platform's check of one DER signature with one key (DER SubjectPublicKeyInfo).
bool ecdsaP256Verify(std::string_view spkiDer, std::string_view message, std::string_view derSignature);

// True when the base64 signature verifies with at least one of the base64 keys.
bool verifyWithAnyKey(const std::vector<std::string>& publicKeysB64, std::string_view message,
                      std::string_view signatureB64);

}  // namespace nimbra::launcher
