/*
 * UTF-8 and local-time helpers for the store, where text limits count characters rather than
 * bytes. sequence_length measures one encoded character, treating any malformed byte as a single
 * character, and cut_chars, count_chars and is_valid_utf8 all walk text with it; decode rebuilds
 * the code point for validation. The time helpers convert a moment to local broken-down time and
 * format it through strftime.
 */
#include "app/store/text.h"

#include <ctime>

#include "app/core/blanks.h"

namespace nimbra {

namespace {

// Length of the UTF-8 sequence starting at text[i]; a byte that starts no valid sequence counts as 1.
std::size_t sequence_length(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    // Lead bytes 0xC0, 0xC1 and 0xF5 upward start no valid sequence, nor does a stray continuation
    // byte, so each counts as one byte.
    if (lead >= 0xC2 && lead <= 0xDF) len = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) len = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) len = 4;
    else return 1;
    // A sequence cut off by the end of the text also counts as one byte.
    if (i + len > text.size()) return 1;
    for (std::size_t k = 1; k < len; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
    }
    return len;
}

char32_t decode(std::string_view text, std::size_t i, std::size_t len) {
    const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
    switch (len) {
        // For "é" (C3 A9): (0x03 << 6) | 0x29 = 0xE9, that is U+00E9.
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        case 4: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
        default: return b(0);
    }
}

std::tm local_tm(std::chrono::system_clock::time_point moment) {
    const std::time_t t = std::chrono::system_clock::to_time_t(moment);
    std::tm out{};
#ifdef _WIN32
    localtime_s(&out, &t);
#else
    localtime_r(&t, &out);
#endif
    return out;
}

std::string format(std::chrono::system_clock::time_point moment, const char* pattern) {
    const std::tm tm = local_tm(moment);
    char buf[64];
    // strftime returns 0 when the result does not fit in 64 bytes, so an overlong pattern yields
    // an empty string.
    const std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    return std::string(buf, n);
}

}  // namespace

std::string cut_chars(std::string_view text, std::size_t max_chars) {
    std::size_t i = 0;
    std::size_t count = 0;
    // Cutting "ação" at 2 takes 'a' (1 byte) and 'ç' (2 bytes) and returns the first 3 bytes,
    // "aç".
    while (i < text.size() && count < max_chars) {
        i += sequence_length(text, i);
        ++count;
    }
    return std::string(text.substr(0, i));
}

std::size_t count_chars(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); i += sequence_length(text, i)) ++count;
    return count;
}

std::string trim(std::string_view text) { return std::string(trim_blanks(text)); }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t len = sequence_length(text, i);
        // A high byte that starts no full sequence fails at once; ASCII bytes pass.
        if (len == 1 && lead >= 0x80) return false;
        if (len > 1) {
            // Two-byte overlongs are already shut out by the 0xC2 lower bound in sequence_length,
            // so only the longer forms need the value check below.
            const char32_t c = decode(text, i, len);
            // Overlong forms, surrogates and values beyond U+10FFFF.
            if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
                (c >= 0xD800 && c <= 0xDFFF)) {
                return false;
            }
        }
        i += len;
    }
    return true;
}

std::string local_iso_text(std::chrono::system_clock::time_point moment) {
    return format(moment, "%Y-%m-%dT%H:%M:%S");
}

std::string local_date_text(std::chrono::system_clock::time_point moment) { return format(moment, "%Y-%m-%d"); }

std::string local_time_text(std::chrono::system_clock::time_point moment, const char* pattern) {
    return format(moment, pattern);
}

}  // namespace nimbra
