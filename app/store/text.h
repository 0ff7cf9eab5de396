// Text helpers of the store: limits count characters (code points), never bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace nimbra {

// The first `max_chars` characters; a UTF-8 sequence is never split (a stray byte counts as one character).
std::string cut_chars(std::string_view text, std::size_t max_chars);
// Number of characters (code points) in UTF-8 text.
std::size_t count_chars(std::string_view text);
// Blanks removed at both ends: ASCII white space and the Unicode spaces (NBSP, U+2000..U+200A, ...).
std::string trim(std::string_view text);
// ASCII letters lower-cased, everything else unchanged.
std::string ascii_lower(std::string_view text);
// True when the text is valid UTF-8.
bool is_valid_utf8(std::string_view text);

// A local moment as stored: "2025-03-07T14:05:09".
std::string local_iso_text(std::chrono::system_clock::time_point moment);
// A local date: "2025-03-07".
std::string local_date_text(std::chrono::system_clock::time_point moment);
// A local moment through a strftime pattern ("%Y%m%d-%H%M%S").
std::string local_time_text(std::chrono::system_clock::time_point moment, const char* pattern);

}  // namespace nimbra
