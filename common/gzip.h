// gzip decoding with a limit, shared by the launcher's payloads and the WinHTTP back end
// (which decodes answers itself: not every WinHTTP decodes them).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nimbra {

// Reads a gzip stream (members one after another form one stream). Content beyond `limit`
// bytes sets *too_large and fails, never a silent cut; so do a bad header, a damaged stream
// and a CRC-32 or length mismatch at the end of a member (with the reason in *error).
std::optional<std::string> gunzip_limited(std::string_view compressed, std::size_t limit, std::string* error,
                                          bool* too_large);

}  // namespace nimbra
