// The PIX page (page key "pix"): the shop's PIX receiving data, a charge for any amount
// (by default the sale in progress) as a QR image and copy-and-paste text, and the image
// saved as PNG. The counter's "◇ PIX QR" (ChangeEvents::pix_charge_requested) sets the
// amount from the sale in progress and generates the code.
#pragma once

#include <string>

#include <QImage>
#include <QWidget>

#include "app/ui/page.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace nimbra {

// The cart total after the counter's discount, as the amount field writes it ("10,50").
std::string pix_amount_from_cart(const PageContext& ctx);

namespace payments {

inline constexpr const char* PIX_QR_PLACEHOLDER = "Preencha a chave e clique em\n‘Gerar QR PIX’.";
inline constexpr int PIX_QR_SHOWN_PIXELS = 300;

class PixPage : public Page {
    Q_OBJECT
public:
    PixPage(PageContext& context, QWidget* parent);

    // Sets the amount from the sale in progress.
    void shown() override;
    void update_pix_amount_from_cart();
    void save_pix_settings();
    // True when a new code is shown.
    bool generate_pix_qr();
    void save_current_pix_png();

    // The last generated image at full resolution; null before the first generation.
    const QImage& current_qr_image() const { return current_qr_image_; }

    QLineEdit* key_entry() const { return key_; }
    QLineEdit* name_entry() const { return name_; }
    QLineEdit* city_entry() const { return city_; }
    QLineEdit* description_entry() const { return description_; }
    QLineEdit* amount_entry() const { return amount_; }
    QLabel* qr_area() const { return qr_area_; }
    QPlainTextEdit* payload_box() const { return payload_; }
    QPushButton* save_settings_button() const { return save_settings_; }
    QPushButton* generate_button() const { return generate_; }
    QPushButton* save_png_button() const { return save_png_; }
    // What the code will carry of a name or city longer than the BR Code allows; hidden
    // while nothing is cut.
    QLabel* cut_notice_label() const { return cut_notice_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show_cut_notice();
    // A field's first text: the configured value, the receiver from the company's data.
    std::string initial_text(const char* key) const;
    void show_qr_image();
    QWidget* build_form_card();
    QWidget* build_qr_card();
    // The four fields, trimmed, into the configuration and the file; throws ConfigSaveError.
    void store_fields();

    QImage current_qr_image_;
    QLineEdit* key_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* city_ = nullptr;
    QLineEdit* description_ = nullptr;
    QLineEdit* amount_ = nullptr;
    QLabel* qr_area_ = nullptr;
    QPlainTextEdit* payload_ = nullptr;
    QPushButton* save_settings_ = nullptr;
    QPushButton* generate_ = nullptr;
    QPushButton* save_png_ = nullptr;
    QLabel* cut_notice_ = nullptr;
};

}  // namespace payments
}  // namespace nimbra
