// A QR image file read back for the payment tests: zbarimg decodes it where it can run.
#pragma once

#include <QImage>
#include <QProcess>
#include <QString>

#include <qrcodegen.hpp>

#include <algorithm>
#include <filesystem>
#include <string>

namespace nimbra::test {

#ifdef _WIN32
// A Windows program cannot run the host's zbarimg. The image is compared module by module
// with the code of `expected` (level M, the smallest version, as zbarimg would read it):
// gives `expected` when every module matches, else the first module that differs.
inline std::string read_qr_png(const std::filesystem::path& png, const std::string& expected) {
    const QImage image = QImage(QString::fromStdU16String(png.u16string())).convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) return "<unreadable PNG>";
    const qrcodegen::QrCode code =
        qrcodegen::QrCode::encodeSegments(qrcodegen::QrSegment::makeSegments(expected.c_str()), qrcodegen::QrCode::Ecc::MEDIUM,
                                          qrcodegen::QrCode::MIN_VERSION, qrcodegen::QrCode::MAX_VERSION, -1, false);
    const auto dark = [&](int x, int y) { return qGray(image.pixel(x, y)) < 128; };
    // The finder patterns fill the corners, so the dark pixels' extent is the code's.
    int left = image.width(), top = image.height(), right = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (dark(x, y)) left = std::min(left, x), top = std::min(top, y), right = std::max(right, x);
    if (right < 0) return "<no dark module>";
    const double module = static_cast<double>(right - left + 1) / code.getSize();
    for (int y = 0; y < code.getSize(); ++y)
        for (int x = 0; x < code.getSize(); ++x) {
            const int px = left + static_cast<int>((x + 0.5) * module), py = top + static_cast<int>((y + 0.5) * module);
            if (px >= image.width() || py >= image.height() || dark(px, py) != code.getModule(x, y))
                return "<module " + std::to_string(x) + "," + std::to_string(y) + " differs>";
        }
    return expected;
}
#else
// zbarimg's decoding of the image, without the final line feed.
inline std::string read_qr_png(const std::filesystem::path& png, const std::string& /*expected*/) {
    QProcess p;
    p.start("zbarimg", {"--quiet", "--raw", QString::fromStdString(png.string())});
    if (!p.waitForFinished(30000)) return "<zbarimg did not finish>";
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toStdString();
}
#endif

}  // namespace nimbra::test
