// The cryptography the launcher and the application use, behind one interface: OpenSSL on
// POSIX, CNG (BCrypt) on Windows, so that no other file includes either library's headers.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nimbra::crypto {

// SHA-256 in a stream.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    // The 32-byte digest; nullopt when the platform facility failed. Ends the stream.
    std::optional<std::array<unsigned char, 32>> finish();
    // 64 lower-case hexadecimal characters; empty when the platform facility failed.
    std::string finish_hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string sha256_hex(std::string_view bytes);
std::string to_lower_hex(const unsigned char* bytes, std::size_t size);

// PBKDF2 with HMAC-SHA-256; false when the platform facility failed.
bool pbkdf2_hmac_sha256(std::string_view password, std::string_view salt, unsigned long iterations,
                        unsigned char* out, std::size_t out_size);

// Bytes from the system's secure generator; false when it failed (nothing is usable then).
bool random_bytes(void* out, std::size_t size);

// Compares without leaking where the first difference lies (sizes are not secret).
bool equal_constant_time(std::string_view a, std::string_view b);

// Overwrites memory in a way the compiler does not drop.
void cleanse(void* data, std::size_t size);

// ECDSA P-256 with SHA-256. Keys are DER SubjectPublicKeyInfo; signatures DER, as
// `openssl dgst -sha256 -sign` writes them.
bool ecdsa_p256_verify(std::string_view spki_der, std::string_view message, std::string_view der_signature);
// The uncompressed point (0x04 | X | Y) of a P-256 SubjectPublicKeyInfo; nullopt for any
// other key or shape.
std::optional<std::array<unsigned char, 65>> p256_point_from_spki(std::string_view spki_der);
// r | s, each left-padded to 32 bytes, from a strict DER ECDSA signature; nullopt otherwise.
std::optional<std::array<unsigned char, 64>> raw_from_der_signature(std::string_view der);

#ifndef _WIN32
// AES-256-GCM (POSIX token protection; Windows protects tokens with DPAPI instead).
inline constexpr std::size_t kAesKeySize = 32;
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;
// ciphertext | tag; nullopt when the library failed.
std::optional<std::string> aes256gcm_seal(const unsigned char* key, const unsigned char* nonce, std::string_view aad,
                                          std::string_view plain);
// The plain text; nullopt when the tag does not match (wrong key, altered bytes) or on failure.
std::optional<std::string> aes256gcm_open(const unsigned char* key, const unsigned char* nonce, std::string_view aad,
                                          std::string_view sealed);
#endif

}  // namespace nimbra::crypto
