// The platform-independent parts of the crypto seam.
#include "common/crypto.h"

#include <cstring>

namespace nimbra::crypto {
namespace {

// SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING (0 unused bits, 65 bytes) }
constexpr unsigned char kP256SpkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                             0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                             0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

// One positive DER INTEGER of at most 32 significant bytes, minimally encoded.
bool read_integer(std::string_view& in, unsigned char* out32) {
    // Reads tag 0x02 and a one-byte length. Any long-form length byte (0x80 and up) fails the len
    // > 33 test, because 33 is the most that a 32-byte value plus one leading zero can need.
    if (in.size() < 2 || static_cast<unsigned char>(in[0]) != 0x02) return false;
    const std::size_t len = static_cast<unsigned char>(in[1]);
    if (len == 0 || len > 33 || in.size() < 2 + len) return false;
    std::string_view v = in.substr(2, len);
    const auto b0 = static_cast<unsigned char>(v[0]);
    if (b0 & 0x80) return false;  // negative
    // A leading zero is accepted only when the next byte has its high bit set, as in 00 80 ...; 00
    // 05 and a lone 00 (value zero) are rejected as non-minimal.
    if (b0 == 0) {
        if (v.size() == 1 || !(static_cast<unsigned char>(v[1]) & 0x80)) return false;  // not minimal
        v.remove_prefix(1);
    }
    if (v.size() > 32) return false;
    // Right-aligns the value in 32 bytes. For example, a 31-byte value is copied to out32[1..31]
    // and out32[0] stays zero.
    std::memset(out32, 0, 32);
    std::memcpy(out32 + (32 - v.size()), v.data(), v.size());
    // The view moves forward only on success, so a second call reads the integer that directly
    // follows.
    in.remove_prefix(2 + len);
    return true;
}

}  // namespace

// Each byte becomes two digits, high nibble first: 0xA5 gives "a5", and size 0 gives an empty
// string.
std::string to_lower_hex(const unsigned char* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

std::string Sha256::finish_hex() {
    const auto digest = finish();
    return digest ? to_lower_hex(digest->data(), digest->size()) : std::string();
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 h;
    h.update(bytes);
    return h.finish_hex();
}

// Only the size check returns early. After it every byte pair is XORed into diff, and volatile
// keeps the loop from ending at the first difference.
bool equal_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    volatile unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

void cleanse(void* data, std::size_t size) {
    volatile auto* p = static_cast<volatile unsigned char*>(data);
    while (size--) *p++ = 0;
}

std::optional<std::array<unsigned char, 65>> p256_point_from_spki(std::string_view spki_der) {
    // The length must be exactly the fixed prefix plus 65 point bytes, and the prefix must match
    // byte for byte. Any other encoding of the key, or trailing bytes, is refused.
    if (spki_der.size() != sizeof kP256SpkiPrefix + 65) return std::nullopt;
    if (std::memcmp(spki_der.data(), kP256SpkiPrefix, sizeof kP256SpkiPrefix) != 0) return std::nullopt;
    std::array<unsigned char, 65> point{};
    std::memcpy(point.data(), spki_der.data() + sizeof kP256SpkiPrefix, 65);
    // Only the uncompressed form is accepted; a point starting with any byte other than 0x04 is
    // refused.
    if (point[0] != 0x04) return std::nullopt;
    return point;
}

std::optional<std::array<unsigned char, 64>> raw_from_der_signature(std::string_view der) {
    // The outer SEQUENCE must use a short-form length that covers the rest exactly, so trailing
    // bytes fail. 8 is the smallest size: a 2-byte header plus two 3-byte integers.
    if (der.size() < 8 || static_cast<unsigned char>(der[0]) != 0x30) return std::nullopt;
    const std::size_t len = static_cast<unsigned char>(der[1]);
    if (len >= 0x80 || der.size() != 2 + len) return std::nullopt;
    std::string_view body = der.substr(2);
    std::array<unsigned char, 64> raw{};
    // Reads r and then s, and the body must be used up completely.
    if (!read_integer(body, raw.data()) || !read_integer(body, raw.data() + 32) || !body.empty()) return std::nullopt;
    return raw;
}

}  // namespace nimbra::crypto
