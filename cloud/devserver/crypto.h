// Hashing, encodings, key derivation and compression used by the service (OpenSSL, zlib).
#pragma once

#include <string>
#include <string_view>

namespace nimbra::devserver {

std::string random_bytes(std::size_t count);
std::string random_uuid_v4();

std::string sha256_hex(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);  // raw 32 bytes
// Compares without an early exit, so timing tells nothing about where texts differ.
bool constant_time_equal(std::string_view a, std::string_view b);

std::string base64_encode(std::string_view data);      // standard alphabet, padded
std::string base64url_encode(std::string_view data);   // URL alphabet, no padding
// Strict URL-alphabet decoding without padding; false for anything else.
bool base64url_decode(std::string_view text, std::string& out);

// Password storage: "pbkdf2_sha256$<iterations>$<salt b64>$<hash b64>".
inline constexpr int kPasswordIterations = 210000;
std::string hash_password(std::string_view password);
bool verify_password(std::string_view password, std::string_view stored);
// Costs as much as a verification; used when the account is unknown.
void burn_password_check(std::string_view password);

// ECDSA P-256 with SHA-256 over `message` with the private key in `private_key_pem` (PEM,
// "EC PRIVATE KEY" or PKCS#8); the DER signature. Throws std::invalid_argument for a key that
// is not a P-256 private key.
std::string sign_es256_der(std::string_view private_key_pem, std::string_view message);

// One gzip member (RFC 1952) at the best compression level.
std::string gzip_compress(std::string_view data);

}  // namespace nimbra::devserver
