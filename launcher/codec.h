// Payload decoding and digests.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "launcher/result.h"

namespace nimbra::launcher {

// Reads a gzip stream (members one after another form one stream). At most `limit`
// bytes come out; content beyond that is cut off without error. A bad header, a damaged
// stream or a CRC-32 or length mismatch at the end of a member read in full is an error.
Result<std::string> gunzipLimited(std::string_view compressed, std::size_t limit);

// SHA-256 in a stream; OpenSSL on POSIX, the Windows crypto API (BCrypt) on Windows.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* data, std::size_t size);
    // 64 lower-case hexadecimal characters; empty when the platform facility failed.
    std::string finishHex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string sha256Hex(std::string_view bytes);
std::string toLowerHex(const unsigned char* bytes, std::size_t size);

}  // namespace nimbra::launcher
