#include "launcher/signature.h"

#include <cstring>

#include "common/base64.h"

namespace nimbra::launcher {
namespace {

// SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING (0 unused bits, 65 bytes) }
constexpr unsigned char kP256SpkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                             0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                             0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

// One positive DER INTEGER of at most 32 significant bytes, minimally encoded.
bool readInteger(std::string_view& in, unsigned char* out32) {
    if (in.size() < 2 || static_cast<unsigned char>(in[0]) != 0x02) return false;
    const std::size_t len = static_cast<unsigned char>(in[1]);
    if (len == 0 || len > 33 || in.size() < 2 + len) return false;
    std::string_view v = in.substr(2, len);
    const auto b0 = static_cast<unsigned char>(v[0]);
    if (b0 & 0x80) return false;  // negative
    if (b0 == 0) {
        if (v.size() == 1 || !(static_cast<unsigned char>(v[1]) & 0x80)) return false;  // not minimal
        v.remove_prefix(1);
    }
    if (v.size() > 32) return false;
    std::memset(out32, 0, 32);
    std::memcpy(out32 + (32 - v.size()), v.data(), v.size());
    in.remove_prefix(2 + len);
    return true;
}

}  // namespace

std::optional<std::array<unsigned char, 65>> p256PointFromSpki(std::string_view spkiDer) {
    if (spkiDer.size() != sizeof kP256SpkiPrefix + 65) return std::nullopt;
    if (std::memcmp(spkiDer.data(), kP256SpkiPrefix, sizeof kP256SpkiPrefix) != 0) return std::nullopt;
    std::array<unsigned char, 65> point{};
    std::memcpy(point.data(), spkiDer.data() + sizeof kP256SpkiPrefix, 65);
    if (point[0] != 0x04) return std::nullopt;
    return point;
}

std::optional<std::array<unsigned char, 64>> rawFromDerSignature(std::string_view der) {
    if (der.size() < 8 || static_cast<unsigned char>(der[0]) != 0x30) return std::nullopt;
    const std::size_t len = static_cast<unsigned char>(der[1]);
    if (len >= 0x80 || der.size() != 2 + len) return std::nullopt;
    std::string_view body = der.substr(2);
    std::array<unsigned char, 64> raw{};
    if (!readInteger(body, raw.data()) || !readInteger(body, raw.data() + 32) || !body.empty()) return std::nullopt;
    return raw;
}

bool verifyWithAnyKey(const std::vector<std::string>& publicKeysB64, std::string_view message,
                      std::string_view signatureB64) {
    const auto signature = base64_decode(signatureB64);
    if (!signature || !rawFromDerSignature(*signature)) return false;
    for (const std::string& keyB64 : publicKeysB64) {
        const auto key = base64_decode(keyB64);
        if (key && p256PointFromSpki(*key) && ecdsaP256Verify(*key, message, *signature)) return true;
    }
    return false;
}

}  // namespace nimbra::launcher
