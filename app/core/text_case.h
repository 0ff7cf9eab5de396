// Letter case as the searches of this system compare: Unicode lower case, so "ÇÃO" and
// "ção" are the same text; accents are kept ("cafe" is not "café").
#pragma once

#include <string>
#include <string_view>

namespace nimbra {

// Unicode lower case of UTF-8 text (ASCII text takes a fast path with the same result).
std::string lower_text(std::string_view text);

}  // namespace nimbra
