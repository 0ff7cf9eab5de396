/*
 * Encodes text as a QR symbol with qrcodegen and copies its modules into a plain grid of booleans
 * that any drawing code can read. A text too long for any version becomes a runtime_error with a
 * Portuguese message.
 */
#include "app/qr/qr_code.h"

#include <qrcodegen.hpp>

#include <stdexcept>
#include <string>

namespace nimbra {

QrModules qr_modules(std::string_view text) {
    try {
        // makeSegments takes a NUL-terminated C string, and a string_view need not end in one, so
        // the text is copied first.
        const std::string copy(text);
        // Level M as asked, not raised even when a higher level would fit the same version.
        const qrcodegen::QrCode code =
            qrcodegen::QrCode::encodeSegments(qrcodegen::QrSegment::makeSegments(copy.c_str()), qrcodegen::QrCode::Ecc::MEDIUM,
                                              qrcodegen::QrCode::MIN_VERSION, qrcodegen::QrCode::MAX_VERSION, -1, false);
        QrModules m;
        m.size = code.getSize();
        m.dark.reserve(static_cast<std::size_t>(m.size) * static_cast<std::size_t>(m.size));
        // The loops run y outside and x inside, so entry y*size+x is module (x, y), which is
        // exactly where QrModules::at looks.
        for (int y = 0; y < m.size; ++y)
            for (int x = 0; x < m.size; ++x) m.dark.push_back(code.getModule(x, y));
        return m;
    } catch (const qrcodegen::data_too_long&) {
        throw std::runtime_error("O texto é longo demais para um QR Code.");
    }
}

}  // namespace nimbra
