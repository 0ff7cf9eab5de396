// Payload decoding and digests.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/crypto.h"
#include "common/gzip.h"
#include "launcher/result.h"

namespace nimbra::launcher {

// Reads a gzip stream (members one after another form one stream). Content beyond `limit`
// bytes is an error (kTextPayloadTooLarge), never a silent cut; so are a bad header, a
// damaged stream and a CRC-32 or length mismatch at the end of a member.
inline constexpr const char* kTextPayloadTooLarge = "conteúdo descompactado maior que o limite de ";
inline Result<std::string> gunzipLimited(std::string_view compressed, std::size_t limit) {
    std::string error;
    bool tooLarge = false;
    auto out = gunzip_limited(compressed, limit, &error, &tooLarge);
    if (tooLarge) return Result<std::string>::failure(kTextPayloadTooLarge + std::to_string(limit) + " bytes");
    if (!out) return Result<std::string>::failure(error);
    return Result<std::string>::success(std::move(*out));
}

// SHA-256 through the shared crypto seam (OpenSSL on POSIX, BCrypt on Windows).
using Sha256 = crypto::Sha256;
inline std::string sha256Hex(std::string_view bytes) { return crypto::sha256_hex(bytes); }

}  // namespace nimbra::launcher
