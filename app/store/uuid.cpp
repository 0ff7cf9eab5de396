/*
 * Makes random version-4 identifiers: sixteen random bytes get their version and variant bits
 * stamped, then each byte becomes two lower-case hex digits.
 */
#include "app/store/uuid.h"

#include <array>
#include <cstdint>
#include <stdexcept>

#include "common/crypto.h"

namespace nimbra {

namespace {

void random_bytes(std::array<unsigned char, 16>& out) {
    if (!crypto::random_bytes(out.data(), out.size())) throw std::runtime_error("Falha ao gerar identificador aleatório.");
}

}  // namespace

std::string new_uuid4() {
    std::array<unsigned char, 16> b{};
    random_bytes(b);
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits, so 32 digits plus 4
        // dashes fill the 36 reserved characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[b[i] >> 4]);
        out.push_back(hex[b[i] & 0x0F]);
    }
    return out;
}

}  // namespace nimbra
