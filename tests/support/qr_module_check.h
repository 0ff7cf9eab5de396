// A drawn QR code compared module by module with the code of the text it should carry,
// where no decoder can run (a Windows test program under wine cannot start the host's
// zbarimg). The expected code is made here from qrcodegen itself (level M, the smallest
// version, as a reader would find it), not by the program's own QR code.
#pragma once

#include <qrcodegen.hpp>

#include <algorithm>
#include <functional>
#include <string>

namespace nimbra::test {

// `dark(x, y)` reads the picture, `width` x `height` pixels; only the code may be dark in
// it. Gives `expected` when every module matches, else what differs.
inline std::string read_qr_modules(int width, int height, const std::function<bool(int, int)>& dark,
                                   const std::string& expected) {
    const qrcodegen::QrCode code =
        qrcodegen::QrCode::encodeSegments(qrcodegen::QrSegment::makeSegments(expected.c_str()), qrcodegen::QrCode::Ecc::MEDIUM,
                                          qrcodegen::QrCode::MIN_VERSION, qrcodegen::QrCode::MAX_VERSION, -1, false);
    // The finder patterns fill the corners, so the dark pixels' extent is the code's.
    int left = width, top = height, right = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (dark(x, y)) left = std::min(left, x), top = std::min(top, y), right = std::max(right, x);
    if (right < 0) return "<no dark module>";
    const double module = static_cast<double>(right - left + 1) / code.getSize();
    for (int y = 0; y < code.getSize(); ++y)
        for (int x = 0; x < code.getSize(); ++x) {
            const int px = left + static_cast<int>((x + 0.5) * module), py = top + static_cast<int>((y + 0.5) * module);
            if (px >= width || py >= height || dark(px, py) != code.getModule(x, y))
                return "<module " + std::to_string(x) + "," + std::to_string(y) + " differs>";
        }
    return expected;
}

}  // namespace nimbra::test
