// QR symbols as images: smallest version that fits, error correction level M (never
// raised), 10 pixels a module, a quiet zone of 4 modules, black on white.
#pragma once

#include <QImage>
#include <QString>

#include <string_view>

namespace nimbra::catalogue {

inline constexpr int kQrModulePixels = 10;
inline constexpr int kQrQuietZone = 4;

// Throws std::runtime_error with a Portuguese text when the content does not fit.
QImage qr_image(std::string_view content, int module_pixels = kQrModulePixels, int quiet_zone = kQrQuietZone);
// Writes the PNG; throws std::runtime_error with a Portuguese text on failure.
void save_qr_png(std::string_view content, const QString& path);

}  // namespace nimbra::catalogue
