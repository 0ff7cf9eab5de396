// Character-wise handling of UTF-8 text: fixed-width layouts count characters (code
// points), not bytes, and the printing back ends want UTF-16.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nimbra::utf8 {

// Malformed bytes decode to U+FFFD, one per byte.
std::u32string decode(std::string_view text);
std::string encode(std::u32string_view text);

std::size_t length(std::string_view text);
// The first `count` characters.
std::string cut(std::string_view text, std::size_t count);
// Blanks added on the right (ljust) or left (rjust) up to `width` characters; never cuts.
std::string pad_right(std::string_view text, std::size_t width);
std::string pad_left(std::string_view text, std::size_t width);

std::u16string to_utf16(std::string_view text);
std::string from_utf16(std::u16string_view text);

// ASCII and Latin-1 letters to lower case; enough for printer names and sort keys.
std::string to_lower_basic(std::string_view text);

}  // namespace nimbra::utf8
