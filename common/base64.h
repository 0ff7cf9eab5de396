// Standard base64 (RFC 4648, "+" and "/", "=" padding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nimbra {

std::string base64_encode(std::string_view bytes);

// Padding is required; CR and LF anywhere are skipped; any other character outside the
// alphabet, or misplaced padding, fails with "illegal base64 data at input byte N".
std::optional<std::string> base64_decode(std::string_view text, std::string* error = nullptr);

}  // namespace nimbra
