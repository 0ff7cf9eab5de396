/*
 * Renders text as a QR symbol and saves it as a PNG. The text is split into qrcodegen segments and
 * encoded at level M with the smallest version that fits. Each dark module becomes a square of
 * module_pixels, offset by the quiet zone, on a white grayscale canvas. The result is reduced to
 * one bit per pixel, and save_qr_png writes that image.
 */
#include "app/catalogue/qr_image.h"

#include <qrcodegen.hpp>

#include <QImageWriter>

#include <algorithm>
#include <cstdint>
#include <optional>

#include <stdexcept>
#include <string>
#include <vector>

namespace nimbra::catalogue {

QImage qr_image(std::string_view content, int module_pixels, int quiet_zone) {
    using qrcodegen::QrCode;
    using qrcodegen::QrSegment;
    const std::string text(content);
    std::vector<QrSegment> segments;
    // c_str() would cut the text at its first NUL, so text holding one is encoded whole as a
    // single byte segment; other text lets the library choose the segment modes.
    if (text.find('\0') != std::string::npos)
        segments.push_back(QrSegment::makeBytes(std::vector<std::uint8_t>(text.begin(), text.end())));
    else
        segments = QrSegment::makeSegments(text.c_str());
    std::optional<QrCode> code;
    try {
        // A mask of -1 lets the library pick one, and false keeps the level at M even when a
        // higher level would fit in the same version.
        code.emplace(QrCode::encodeSegments(segments, QrCode::Ecc::MEDIUM, QrCode::MIN_VERSION, QrCode::MAX_VERSION,
                                            -1, false));
    } catch (const qrcodegen::data_too_long&) {
        throw std::runtime_error("O conteúdo é grande demais para um QR Code.");
    }
    const int modules = code->getSize();
    // For example, a version 1 symbol has 21 modules, so with the defaults the side is (21 + 8) ×
    // 10 = 290 pixels.
    const int side = (modules + 2 * quiet_zone) * module_pixels;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            if (!code->getModule(x, y)) continue;
            const int px = (x + quiet_zone) * module_pixels;
            const int py = (y + quiet_zone) * module_pixels;
            for (int dy = 0; dy < module_pixels; ++dy) {
                uchar* line = image.scanLine(py + dy);
                std::fill(line + px, line + px + module_pixels, uchar{0});
            }
        }
    }
    return image.convertToFormat(QImage::Format_Mono);
}

void save_qr_png(std::string_view content, const QString& path) {
    const QImage image = qr_image(content);
    QImageWriter writer(path, "png");
    if (!writer.write(image))
        throw std::runtime_error("Não foi possível salvar a imagem em " + path.toStdString() + ": " +
                                 writer.errorString().toStdString());
}

}  // namespace nimbra::catalogue
