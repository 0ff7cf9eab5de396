// QR images of payment codes, decoded back with zbarimg (compared module by module on Windows).
#include "app/qr/qr_image.h"

#include <gtest/gtest.h>

#include <qrcodegen.hpp>

#include <filesystem>
#include <random>

#include "app/payments/pix.h"
#include "tests/support/qr_read_back.h"

namespace nimbra {
namespace {

// Each test gets its own temporary folder, whose name ends in a random number so that runs do not
// share files; TearDown removes it with everything inside.
class QrImage : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("nimbra-qr-" + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

TEST_F(QrImage, PngDecodesBackToThePayload) {
    const std::string payload = build_pix_payload("123e4567-e89b-12d3-a456-426614174000", Decimal::parse("10.50"),
                                                  "Papelaria Estrela", "Cidade Exemplo", "Pagamento impressão");
    // Both module sizes used by the application must produce PNGs that decode back to the payload.
    for (int module_pixels : {PAYMENT_DIALOG_QR_MODULE_PIXELS, PIX_PAGE_QR_MODULE_PIXELS}) {
        const QImage image = make_qr_image(payload, module_pixels);
        const std::filesystem::path png = dir_ / ("pix-" + std::to_string(module_pixels) + ".png");
        save_png(image, png);
        EXPECT_EQ(test::read_qr_png(png, payload), payload) << module_pixels << " pixels a module";
    }
}

TEST_F(QrImage, GeometryAndColours) {
    const std::string payload = "00020101021226580014BR.GOV.BCB.PIX0136123e4567-e89b-12d3-a456-426614174000";
    // The arguments are 8 pixels a module and, as the width check shows, a quiet zone of 4 modules
    // on each side.
    const QImage image = make_qr_image(payload, 8, 4);
    // The smallest version that holds the text at level M.
    const int modules =
        qrcodegen::QrCode::encodeSegments(qrcodegen::QrSegment::makeSegments(payload.c_str()), qrcodegen::QrCode::Ecc::MEDIUM, 1, 40, -1, false)
            .getSize();
    EXPECT_EQ(image.width(), (modules + 8) * 8);
    EXPECT_EQ(image.height(), image.width());
    EXPECT_FALSE(image.hasAlphaChannel());
    // Quiet zone white; the finder pattern's corner black.
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255));
    // The quiet zone spans 4 x 8 = 32 pixels, so pixel 31 is its last one and pixel 32 starts the
    // finder pattern.
    EXPECT_EQ(image.pixel(31, 31), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(32, 32), qRgb(0, 0, 0));
    // Pixel 39 is the last pixel of the finder's first module, which is still black.
    EXPECT_EQ(image.pixel(39, 39), qRgb(0, 0, 0));
    // Only black and white.
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3) {
            const QRgb p = image.pixel(x, y);
            ASSERT_TRUE(p == qRgb(0, 0, 0) || p == qRgb(255, 255, 255));
        }
}

TEST_F(QrImage, SavingToAMissingFolderFails) {
    // The image is valid; only the missing parent folder makes saving throw.
    const QImage image = make_qr_image("x", 8);
    EXPECT_THROW(save_png(image, dir_ / "nao-existe" / "x.png"), std::runtime_error);
}

}  // namespace
}  // namespace nimbra
