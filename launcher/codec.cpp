/*
 * Formats bytes as lowercase hexadecimal and gives the SHA-256 digest of a byte range as hex, fed
 * through the shared Sha256 type.
 */
#include "launcher/codec.h"

namespace nimbra::launcher {

std::string toLowerHex(const unsigned char* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High nibble first, so 0xA7 gives "a7".
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

std::string sha256Hex(std::string_view bytes) {
    Sha256 h;
    h.update(bytes.data(), bytes.size());
    return h.finishHex();
}

}  // namespace nimbra::launcher
