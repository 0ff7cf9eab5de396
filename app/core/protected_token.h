// Tokens kept in the configuration file never stand there in plain text. A protected value
// is a fixed mark followed by base64:
//   Windows: "nimbra-protected:dpapi:"  + base64(CryptProtectData output, current user)
//   POSIX:   "nimbra-protected:aesgcm:" + base64(nonce[12] | ciphertext | tag[16]),
//            AES-256-GCM under a random per-user key in a 0600 file outside the data folder.
// A value without the mark is a plain value left by an earlier version.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/core/environment.h"

namespace nimbra {

inline constexpr std::string_view kProtectedMark = "nimbra-protected:";
inline constexpr std::string_view kDpapiMark = "nimbra-protected:dpapi:";
inline constexpr std::string_view kAesGcmMark = "nimbra-protected:aesgcm:";

class ProtectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// $XDG_CONFIG_HOME/NimbraFiscal, or ~/.config/NimbraFiscal (POSIX only).
std::filesystem::path default_token_key_dir(const Environment& env);

class TokenProtector {
public:
    static constexpr std::string_view kKeyFileName = "token.key";

    // The current user's protector (the key folder from the process environment).
    static TokenProtector for_current_user();
    // POSIX: the key is `key_dir`/token.key, created on first protect(). Windows ignores it.
    explicit TokenProtector(std::filesystem::path key_dir) : key_dir_(std::move(key_dir)) {}

    const std::filesystem::path& key_dir() const { return key_dir_; }

    static bool is_protected(std::string_view stored) { return stored.starts_with(kProtectedMark); }

    // The stored form of a non-empty value (fresh nonce each time). Throws ProtectionError.
    std::string protect(std::string_view plain) const;
    // The plain value of a stored form; nullopt when it cannot be unprotected (another user
    // or machine, the key file gone or replaced, altered text, an unknown mark).
    std::optional<std::string> unprotect(std::string_view stored) const noexcept;

private:
    std::filesystem::path key_dir_;
};

std::string base64_encode(std::string_view bytes);
// Standard alphabet with padding; nullopt for anything else.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace nimbra
