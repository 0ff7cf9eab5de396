/*
 * Paints QR modules into an RGB image in which each module is a square of module_pixels and
 * quiet_zone light modules surround the symbol. It also writes images as PNG through Qt's image
 * writer and turns a failed write into a runtime_error.
 */
#include "app/qr/qr_image.h"

#include <QColor>
#include <QImageWriter>
#include <QString>

#include <stdexcept>

namespace nimbra {

QImage make_qr_image(const std::string& text, int module_pixels, int quiet_zone) {
    if (module_pixels < 1 || quiet_zone < 0) throw std::invalid_argument("tamanho de módulo inválido");
    const QrModules code = qr_modules(text);
    // Example: a 21-module symbol with a quiet zone of 4 and 3 pixels per module gives (21 + 8) *
    // 3 = 87 pixels per side.
    const int side = (code.size + 2 * quiet_zone) * module_pixels;
    QImage image(side, side, QImage::Format_RGB888);
    image.fill(Qt::white);
    const QRgb black = qRgb(0, 0, 0);
    for (int my = 0; my < code.size; ++my) {
        for (int mx = 0; mx < code.size; ++mx) {
            // Only dark modules are painted, because the white fill already stands for every light
            // module and for the quiet zone.
            if (!code.at(mx, my)) continue;
            const int x0 = (mx + quiet_zone) * module_pixels;
            const int y0 = (my + quiet_zone) * module_pixels;
            for (int y = y0; y < y0 + module_pixels; ++y)
                for (int x = x0; x < x0 + module_pixels; ++x) image.setPixel(x, y, black);
        }
    }
    return image;
}

void save_png(const QImage& image, const std::filesystem::path& path) {
    // The path is passed through UTF-16 into QString, so its characters do not depend on the
    // narrow locale encoding.
    QImageWriter writer(QString::fromStdU16String(path.u16string()), "png");
    if (!writer.write(image)) throw std::runtime_error("Não foi possível salvar o PNG: " + writer.errorString().toStdString());
}

}  // namespace nimbra
