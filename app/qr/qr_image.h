// QR images (app/qr/qr_code.h) as RGB pictures: black modules on white with a quiet zone.
#pragma once

#include <filesystem>
#include <string>

#include <QImage>

#include "app/qr/qr_code.h"

namespace nimbra {

// An RGB image; throws std::runtime_error (Portuguese text) when the text does not fit.
QImage make_qr_image(const std::string& text, int module_pixels, int quiet_zone = QR_QUIET_ZONE_MODULES);
// Writes the image as PNG; throws std::runtime_error with the reason on failure.
void save_png(const QImage& image, const std::filesystem::path& path);

}  // namespace nimbra
