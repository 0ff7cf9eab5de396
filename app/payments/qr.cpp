/*
 * Turns a text into a QR image with the qrcodegen library and writes images as PNG through Qt's
 * image writer. make_qr_image lets the library choose the segment modes for the text, encodes it,
 * then paints each dark module as a square block on a white RGB image framed by the quiet zone. A
 * text no version can hold comes back as a std::runtime_error.
 */
#include "app/payments/qr.h"

#include <qrcodegen.hpp>

#include <QColor>
#include <QImageWriter>
#include <QString>

#include <stdexcept>
#include <vector>

namespace nimbra {

QImage make_qr_image(const std::string& text, int module_pixels, int quiet_zone) {
    // Checked before encoding: with zero-pixel modules or a negative margin the side and the block
    // positions below would not describe a valid image.
    if (module_pixels < 1 || quiet_zone < 0) throw std::invalid_argument("tamanho de módulo inválido");
    std::vector<qrcodegen::QrSegment> segments;
    try {
        segments = qrcodegen::QrSegment::makeSegments(text.c_str());
        // Level M as asked, not raised even when a higher level would fit the same version.
        const qrcodegen::QrCode code = qrcodegen::QrCode::encodeSegments(segments, qrcodegen::QrCode::Ecc::MEDIUM,
                                                                         qrcodegen::QrCode::MIN_VERSION,
                                                                         qrcodegen::QrCode::MAX_VERSION, -1, false);
        // Side in modules, quiet zone on both edges: a version 1 code is 21 modules, so 21 + 2 × 4
        // = 29 modules, and at 9 pixels per module the image is 261 × 261.
        const int modules = code.getSize() + 2 * quiet_zone;
        const int side = modules * module_pixels;
        QImage image(side, side, QImage::Format_RGB888);
        image.fill(Qt::white);
        const QRgb black = qRgb(0, 0, 0);
        for (int my = 0; my < code.getSize(); ++my) {
            for (int mx = 0; mx < code.getSize(); ++mx) {
                if (!code.getModule(mx, my)) continue;
                // Each module is shifted by the quiet zone before scaling, so module (0, 0) starts
                // at pixel 36 when the margin is 4 and modules are 9 pixels.
                const int x0 = (mx + quiet_zone) * module_pixels;
                const int y0 = (my + quiet_zone) * module_pixels;
                for (int y = y0; y < y0 + module_pixels; ++y)
                    for (int x = x0; x < x0 + module_pixels; ++x) image.setPixel(x, y, black);
            }
        }
        return image;
    } catch (const qrcodegen::data_too_long&) {
        throw std::runtime_error("O texto é longo demais para um QR Code.");
    }
}

void save_png(const QImage& image, const std::filesystem::path& path) {
    QImageWriter writer(QString::fromStdU16String(path.u16string()), "png");
    if (!writer.write(image)) throw std::runtime_error("Não foi possível salvar o PNG: " + writer.errorString().toStdString());
}

}  // namespace nimbra
