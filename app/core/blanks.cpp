/*
 * Decodes UTF-8 one character at a time with char_at, then classifies each decoded value, so
 * trimming and the three filters treat Unicode spaces and controls like the ASCII ones. filtered
 * walks the text and lets a small lambda decide for each character whether to copy its original
 * bytes, replace them or drop them. A malformed byte comes through as a one-byte invalid
 * character, and every caller keeps it as it is.
 */
#include "app/core/blanks.h"

namespace nimbra {
namespace {

// One decoded character: its value and its length in bytes. A byte that starts no valid
// sequence stands for itself (value >= 0x80 only when it is a stray byte).
struct Char {
    char32_t value;
    std::size_t length;
    bool valid;
};

// Lead bytes 0xC2..0xF4 set the length; other leads, a sequence cut off by the end of the text, or
// a following byte that is not 10xxxxxx make only the lead byte invalid, so the walk resumes at
// the next byte. Example: C2 A0 gives (0x02 << 6) | 0x20 = 0xA0, length 2.
Char char_at(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    char32_t value = 0;
    if (lead < 0x80) return {lead, 1, true};
    if (lead >= 0xC2 && lead <= 0xDF) len = 2, value = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) len = 3, value = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) len = 4, value = lead & 0x07;
    else return {lead, 1, false};
    if (i + len > text.size()) return {lead, 1, false};
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return {lead, 1, false};
        value = (value << 6) | (b & 0x3F);
    }
    return {value, len, true};
}

template <typename Keep>
std::string filtered(std::string_view text, Keep keep) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Char c = char_at(text, i);
        keep(out, c, text.substr(i, c.length));
        i += c.length;
    }
    return out;
}

}  // namespace

bool is_space_char(char32_t c) {
    return c == ' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) || c == 0x202F || c == 0x205F ||
           c == 0x3000 || c == 0xFEFF;
}

bool is_blank_char(char32_t c) {
    return is_space_char(c) || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

bool is_control_char(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string_view trim_blanks(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Char c = char_at(text, begin);
        // An invalid byte stops the trim, so malformed text stays byte for byte.
        if (!c.valid || !is_blank_char(c.value)) break;
        begin += c.length;
    }
    // end starts at begin, so an all-blank text yields an empty view. Each non-blank character
    // moves end past its last byte. Example: " a b\t" gives begin 1 and end 4, which is "a b".
    std::size_t end = begin;
    for (std::size_t i = begin; i < text.size();) {
        const Char c = char_at(text, i);
        if (!c.valid || !is_blank_char(c.value)) end = i + c.length;
        i += c.length;
    }
    return text.substr(begin, end - begin);
}

std::string without_spaces(std::string_view text) {
    return filtered(text, [](std::string& out, Char c, std::string_view bytes) {
        if (!c.valid || !is_space_char(c.value)) out += bytes;
    });
}

std::string single_line(std::string_view text) {
    // Tab and line breaks become blanks too, so "a\r\nb" gives "a  b" with two blanks; U+0085
    // counts as a C1 control here.
    const std::string line = filtered(text, [](std::string& out, Char c, std::string_view bytes) {
        if (c.valid && is_control_char(c.value)) out.push_back(' ');
        else out += bytes;
    });
    return std::string(trim_blanks(line));
}

std::string without_controls(std::string_view text) {
    return filtered(text, [](std::string& out, Char c, std::string_view bytes) {
        if (!c.valid || !is_control_char(c.value)) out += bytes;
    });
}

}  // namespace nimbra
