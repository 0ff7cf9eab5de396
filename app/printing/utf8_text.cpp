/*
 * Converts by hand between UTF-8, UTF-32 code points and UTF-16. decode is the base: length, cut,
 * the pads, to_utf16 and to_lower_basic all decode first, so each malformed byte counts as one
 * character, U+FFFD. encode writes whatever code points it gets without checking them, which suits
 * decode's output.
 */
#include "app/printing/utf8_text.h"

namespace nimbra::utf8 {

// The lead byte sets how many continuation bytes follow; a stray continuation byte or a lead of F8
// or above becomes U+FFFD and moves on one byte.
std::u32string decode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        char32_t cp = 0;
        std::size_t extra = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        // Every continuation byte must lie inside the text, so a sequence cut short at the end
        // fails.
        bool ok = i + extra < n;
        if (ok) {
            for (std::size_t k = 1; k <= extra; ++k) {
                if ((s[i + k] & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                cp = (cp << 6) | (s[i + k] & 0x3F);
            }
        }
        // Rejects overlong forms by the smallest value each length may hold. C0 80 decodes to 0,
        // below 0x80, so it gives U+FFFD and consumes only C0; the lone 80 then gives a second
        // U+FFFD.
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (!ok || cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        out.push_back(cp);
        i += extra + 1;
    }
    return out;
}

std::string encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::size_t length(std::string_view text) { return decode(text).size(); }

std::string cut(std::string_view text, std::size_t count) {
    std::u32string chars = decode(text);
    // When nothing is cut, the original bytes come back untouched; a real cut re-encodes, so any
    // malformed bytes kept become U+FFFD.
    if (chars.size() <= count) return std::string(text);
    chars.resize(count);
    return encode(chars);
}

// Width is counted in characters, not bytes, and longer text is never truncated.
std::string pad_right(std::string_view text, std::size_t width) {
    std::string out(text);
    std::size_t len = length(text);
    if (len < width) out.append(width - len, ' ');
    return out;
}

std::string pad_left(std::string_view text, std::size_t width) {
    std::size_t len = length(text);
    std::string out;
    if (len < width) out.assign(width - len, ' ');
    out.append(text);
    return out;
}

std::u16string to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char32_t cp : decode(text)) {
        if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            // Splits into a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving high D800 +
            // 0x3D = D83D and low DC00 + 0x200 = DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        }
    }
    return out;
}

std::string from_utf16(std::u16string_view text) {
    std::u32string chars;
    chars.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            chars.push_back(0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            chars.push_back(U'\uFFFD');
        } else {
            chars.push_back(u);
        }
    }
    return encode(chars);
}

std::string to_lower_basic(std::string_view text) {
    std::u32string chars = decode(text);
    for (char32_t& c : chars) {
        // Latin-1 capitals C0 to DE move by 0x20 (U+00C9 becomes U+00E9); D7, the multiplication
        // sign, has no lower case and is skipped.
        if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) c += 0x20;
    }
    return encode(chars);
}

}  // namespace nimbra::utf8
