// QR images of payment codes: error correction M, the smallest version that fits,
// black modules on white with a quiet zone.
#pragma once

#include <filesystem>
#include <string>

#include <QImage>

namespace nimbra {

inline constexpr int PAYMENT_DIALOG_QR_MODULE_PIXELS = 8;
inline constexpr int PIX_PAGE_QR_MODULE_PIXELS = 9;
inline constexpr int QR_QUIET_ZONE_MODULES = 4;

// An RGB image; throws std::runtime_error (Portuguese text) when the text does not fit.
QImage make_qr_image(const std::string& text, int module_pixels, int quiet_zone = QR_QUIET_ZONE_MODULES);
// Writes the image as PNG; throws std::runtime_error with the reason on failure.
void save_png(const QImage& image, const std::filesystem::path& path);

}  // namespace nimbra
