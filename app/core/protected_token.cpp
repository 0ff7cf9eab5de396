/*
 * Standard padded base64 for the protected token text, plus the choice of the POSIX key folder.
 * Encoding packs each three bytes into four 6-bit indexes into kAlphabet. Decoding looks
 * characters up in kReverse, a table built at compile time, and refuses a wrong length, foreign
 * characters, misplaced padding and non-zero leftover bits, so each byte string has exactly one
 * accepted text. for_current_user builds a TokenProtector over default_token_key_dir of the
 * process environment.
 */
#include "app/core/protected_token.h"

#include <array>

#include "app/core/app_paths.h"
#include "app/core/file_io.h"

namespace nimbra {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte starts as -1, so any character outside the 64 letters, '=' included, fails the lookup
// in the decoder.
constexpr std::array<int, 256> make_reverse() {
    std::array<int, 256> r{};
    for (int& v : r) v = -1;
    for (int i = 0; i < 64; ++i) r[static_cast<unsigned char>(kAlphabet[i])] = i;
    return r;
}
constexpr auto kReverse = make_reverse();
}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Four characters per started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Only full groups are handled here; the `i + 2 < size` test leaves one or two trailing bytes
    // for the tail below.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    size_t rest = bytes.size() - i;
    // One trailing byte gives two characters and "=="; two give three characters and "=". For "M"
    // (0x4D), v = 0x4D0000, indexes 19 and 16, giving "TQ==".
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    // An empty text passes and decodes to an empty string.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = 0;
        int v[4];
        for (int k = 0; k < 4; ++k) {
            char c = text[i + static_cast<size_t>(k)];
            // '=' is taken as padding only in the third or fourth place of the last group;
            // anywhere else it reaches kReverse and fails.
            if (c == '=' && last && k >= 2) {
                ++pad;
                v[k] = 0;
                continue;
            }
            // Once padding is seen, any later non-pad character is refused, so "AB=C" fails.
            if (pad > 0) return std::nullopt;  // data after padding
            v[k] = kReverse[static_cast<unsigned char>(c)];
            if (v[k] < 0) return std::nullopt;
        }
        unsigned bits = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                        (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
        out += static_cast<char>((bits >> 16) & 0xFF);
        // The padding count sets how many bytes the group yields: none gives 3, one gives 2, two
        // give 1.
        if (pad < 2) out += static_cast<char>((bits >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(bits & 0xFF);
        // Non-canonical padding bits would let two texts mean the same bytes.
        if ((pad == 1 && (v[2] & 3) != 0) || (pad == 2 && (v[1] & 15) != 0)) return std::nullopt;
    }
    return out;
}

std::filesystem::path default_token_key_dir(const Environment& env) {
    std::optional<std::string> xdg = env.get("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME is used only when set, non-empty and absolute; a relative value falls back
    // to ~/.config.
    if (xdg && !xdg->empty() && path_from_utf8(*xdg).is_absolute()) return path_from_utf8(*xdg) / "NimbraFiscal";
    return home_folder(env, PathRules::Posix) / ".config" / "NimbraFiscal";
}

TokenProtector TokenProtector::for_current_user() {
    return TokenProtector(default_token_key_dir(Environment::process()));
}

}  // namespace nimbra
