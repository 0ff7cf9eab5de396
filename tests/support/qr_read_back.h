// A QR image file read back for the payment tests: zbarimg decodes it where it can run.
#pragma once

#include <QImage>
#include <QProcess>
#include <QString>

#include <filesystem>
#include <string>

#include "tests/support/qr_module_check.h"

namespace nimbra::test {

#ifdef _WIN32
// A Windows program cannot run the host's zbarimg: the image is compared module by module
// with the code of `expected` (tests/support/qr_module_check.h).
inline std::string read_qr_png(const std::filesystem::path& png, const std::string& expected) {
    const QImage image = QImage(QString::fromStdU16String(png.u16string())).convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) return "<unreadable PNG>";
    return read_qr_modules(image.width(), image.height(), [&](int x, int y) { return qGray(image.pixel(x, y)) < 128; },
                           expected);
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
