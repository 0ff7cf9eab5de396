// QR codes as the system draws them everywhere (payment codes, product labels, the NFC-e
// consultation code on the receipt): error correction M, the smallest version that holds
// the text, no mask or level raised beyond that. The modules alone, without pixels, so a
// printer back end can draw them with its own primitives.
#pragma once

#include <string_view>
#include <vector>

namespace nimbra {

inline constexpr int QR_QUIET_ZONE_MODULES = 4;

struct QrModules {
    int size = 0;            // modules per side
    std::vector<bool> dark;  // row by row, size * size
    bool at(int x, int y) const { return dark[static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)]; }
};

// Throws std::runtime_error ("O texto é longo demais para um QR Code.") when it does not fit.
QrModules qr_modules(std::string_view text);

}  // namespace nimbra
