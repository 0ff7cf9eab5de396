/*
 * Encodes bytes as standard padded base64 and decodes it strictly. Encoding packs each 3-byte
 * group into four 6-bit symbols and pads a 1- or 2-byte tail with "=" or "==". Decoding skips CR
 * and LF, gathers the remaining symbols four at a time, and refuses unknown characters, misplaced
 * padding, anything after a padded group and an incomplete final group. On failure it returns
 * nullopt and, when an error string is given, reports the offset of the offending input byte.
 */
#include "common/base64.h"

#include <array>
#include <cstdint>

namespace nimbra {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> make_table() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    // Every byte outside the alphabet stays -1, which the decoder treats as illegal.
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return t;
}
constexpr auto kTable = make_table();

bool fail(std::string* error, std::size_t at) {
    if (error) *error = "illegal base64 data at input byte " + std::to_string(at);
    return false;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Four output characters for each started 3-byte group: 4 bytes need 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // The loop condition i + 2 < size keeps going only while three whole bytes remain; the tail of
    // 0 to 2 bytes is handled below.
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                           uint32_t(uint8_t(bytes[i + 2]));
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text, std::string* error) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    // A quantum collects four symbols (letters or '='), remembering where each came from.
    int quantum[4];
    std::size_t where[4];
    int filled = 0;
    bool ended = false;  // a quantum with padding closes the data
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' || c == '\n') continue;
        if (ended) {
            fail(error, i);
            return std::nullopt;
        }
        int value;
        if (c == '=') {
            // 64 marks padding; it lies outside the 0 to 63 symbol range, so the checks below can
            // tell padding apart from data.
            value = 64;
        } else {
            value = kTable[c];
            if (value < 0) {
                fail(error, i);
                return std::nullopt;
            }
        }
        quantum[filled] = value;
        where[filled] = i;
        ++filled;
        if (filled < 4) continue;
        filled = 0;
        // Padding may only stand in the last one or two places, and only at the end.
        if (quantum[0] == 64 || quantum[1] == 64) {
            fail(error, where[quantum[0] == 64 ? 0 : 1]);
            return std::nullopt;
        }
        // Padding in the third place requires padding in the fourth as well, so "ab=c" is refused
        // at the "c".
        if (quantum[2] == 64 && quantum[3] != 64) {
            fail(error, where[3]);
            return std::nullopt;
        }
        const uint32_t v = (uint32_t(quantum[0]) << 18) | (uint32_t(quantum[1]) << 12) |
                           (uint32_t(quantum[2] & 63) << 6) | uint32_t(quantum[3] & 63);
        out += static_cast<char>((v >> 16) & 0xff);
        // Two padding symbols yield one byte and one padding symbol yields two; either way the
        // data ends here.
        if (quantum[2] == 64) {
            ended = true;
        } else {
            out += static_cast<char>((v >> 8) & 0xff);
            if (quantum[3] == 64) {
                ended = true;
            } else {
                out += static_cast<char>(v & 0xff);
            }
        }
    }
    if (filled != 0) {
        // An incomplete group, such as "abc" with no padding, is reported at the end of the input.
        fail(error, text.size());
        return std::nullopt;
    }
    return out;
}

}  // namespace nimbra
