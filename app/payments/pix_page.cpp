/*
 * Shows the counter's PIX page: a form card with the key, receiver, city, description and amount,
 * and a card with the QR image, the copy-and-paste text and a PNG export. The receiver fields
 * start from pix_receiver's fallbacks, and a warning follows the name and city as they are typed.
 * Generating parses the amount, builds the text with build_pix_payload, renders it with
 * make_qr_image and, only on success, stores the fields in the config. current_qr_image_ is shared
 * between generating, redrawing on resize and saving the PNG.
 */
#include "app/payments/pix_page.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <filesystem>

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextOption>
#include <QVBoxLayout>

#include "app/core/config.h"
#include "app/core/money.h"
#include "app/payments/pix.h"
#include "app/qr/qr_image.h"
#include "app/ui/cards.h"
#include "app/ui/dialogs.h"
#include "app/ui/page.h"
#include "app/ui/theme.h"

namespace nimbra {
namespace {

// These helpers convert between UTF-8 std::string and QString, so accented text survives both
// ways.
QString qs(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string ss(const QString& text) { return text.toUtf8().toStdString(); }

const QString kTitle = QStringLiteral("PIX");

void style_field(QLineEdit* edit, int height, const QFont& font, const char* fill, const char* border) {
    edit->setFont(font);
    edit->setFixedHeight(height);
    // %4 fills both the selection colour and the focus border, so a focused field is outlined in
    // the purple of its selection.
    edit->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; "
                                       "border-radius: 10px; padding: 0 12px; selection-background-color: %4; }"
                                       "QLineEdit:focus { border: 1px solid %4; }")
                            .arg(fill, Palette::TEXT, border, Palette::PURPLE));
}

QPushButton* action_button(QWidget* parent, const char* text, const char* fill, const char* hover) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    style_button(b, fill, hover, Palette::TEXT, 10, 40);
    b->setFont(ui_font(10, true));
    b->setAutoDefault(false);
    return b;
}

QLabel* badge(QWidget* parent, const char* text) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setFont(ui_font(8, true));
    label->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: #17352f; border-radius: 8px; padding: 3px 10px; }").arg(Palette::SUCCESS));
    return label;
}

}  // namespace

// Returns the sale's total as text; generate_pix_qr later parses it with parse_decimal_input like
// a typed amount.
std::string pix_amount_from_cart(const PageContext& ctx) {
    return ctx.sale_total_text();
}

namespace payments {

PixPage::PixPage(PageContext& context, QWidget* parent) : Page(context, parent) {
    setObjectName(QStringLiteral("pixPage"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    row->addWidget(build_form_card(), 1);
    row->addWidget(build_qr_card(), 1);
    // The order matters: the amount is first taken from the sale, so the code generated right
    // after it carries the current total.
    connect(&ctx_.events, &ChangeEvents::pix_charge_requested, this, [this] {
        update_pix_amount_from_cart();
        generate_pix_qr();
    });
}

QWidget* PixPage::build_form_card() {
    QFrame* card = make_card(this);
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(22, 14, 22, 14);
    v->setSpacing(5);
    v->addWidget(make_label(card, QStringLiteral("Cobrança PIX"), ui_font(18, true), Palette::TEXT));
    v->addWidget(make_label(card, QStringLiteral("Configure uma vez e gere QR Codes com o valor da venda."), ui_font(9),
                            Palette::MUTED));

    struct Field {
        const char* label;
        const char* key;
        const char* placeholder;
        QLineEdit** edit;
    };
    // Each edit starts with initial_text for its config key, takes that key as its object name,
    // and is written into its member through the stored pointer.
    for (const Field& f : {Field{"01  CHAVE PIX", "pix_key", "CPF, CNPJ, e-mail, telefone ou chave aleatória", &key_},
                           Field{"02  RECEBEDOR", "pix_name", "Nome exibido no pagamento", &name_},
                           Field{"03  CIDADE", "pix_city", "Cidade", &city_},
                           Field{"04  DESCRIÇÃO", "pix_description", "Ex.: Pagamento impressão", &description_}}) {
        v->addWidget(make_label(card, QString::fromUtf8(f.label), ui_font(9, true), "#d3dced"));
        auto* edit = new QLineEdit(qs(initial_text(f.key)), card);
        edit->setObjectName(QString::fromUtf8(f.key));
        edit->setPlaceholderText(QString::fromUtf8(f.placeholder));
        style_field(edit, 34, ui_font(11), "#111c2b", Palette::BORDER);
        *f.edit = edit;
        v->addWidget(edit);
    }
    cut_notice_ = make_label(card, QString(), ui_font(9, true), Palette::WARNING);
    cut_notice_->setObjectName(QStringLiteral("pix_cut_notice"));
    cut_notice_->setWordWrap(true);
    v->addWidget(cut_notice_);
    // The notice is recomputed on every edit of the name or city, and once right after building,
    // so loaded values that are too long already show it.
    for (QLineEdit* edit : {name_, city_}) connect(edit, &QLineEdit::textChanged, this, [this] { show_cut_notice(); });
    show_cut_notice();

    auto* amount_box = new QFrame(card);
    amount_box->setObjectName(QStringLiteral("pixAmountBox"));
    style_frame(amount_box, "#2b2b50", 14, "#554c93");
    auto* av = new QVBoxLayout(amount_box);
    av->setContentsMargins(14, 6, 14, 8);
    av->setSpacing(4);
    av->addWidget(make_label(amount_box, QStringLiteral("VALOR DO PIX"), ui_font(8, true), Palette::PURPLE3));
    amount_ = new QLineEdit(QStringLiteral("0,00"), amount_box);
    amount_->setObjectName(QStringLiteral("pix_amount"));
    style_field(amount_, 42, ui_font(15, true), "#111c2b", "#5a367c");
    // Keeps the box from shrinking below what its 15-point bold text needs.
    amount_->setMinimumWidth(amount_->minimumSizeHint().width());
    av->addWidget(amount_);
    v->addWidget(amount_box);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    save_settings_ = action_button(card, "Salvar dados", "#28374f", Palette::HOVER);
    generate_ = action_button(card, "Gerar QR PIX", Palette::PURPLE, Palette::PURPLE2);
    connect(save_settings_, &QPushButton::clicked, this, [this] { save_pix_settings(); });
    connect(generate_, &QPushButton::clicked, this, [this] { generate_pix_qr(); });
    buttons->addWidget(save_settings_, 1);
    buttons->addWidget(generate_, 1);
    v->addLayout(buttons);
    v->addStretch(1);
    return card;
}

QWidget* PixPage::build_qr_card() {
    QFrame* card = make_card(this);
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(24, 22, 24, 22);
    v->setSpacing(8);
    auto* heading = new QHBoxLayout;
    heading->addWidget(make_label(card, QStringLiteral("QR Code pronto para pagar"), ui_font(17, true), Palette::TEXT), 1);
    heading->addWidget(badge(card, "PIX"), 0, Qt::AlignVCenter);
    v->addLayout(heading);

    // The area shows the placeholder text until a code exists; the event filter redraws the code
    // whenever the area is resized.
    qr_area_ = new QLabel(QString::fromUtf8(PIX_QR_PLACEHOLDER), card);
    qr_area_->setObjectName(QStringLiteral("pix_qr_area"));
    // 310 when the window has the room, smaller on a short one; the code is drawn to fit.
    qr_area_->setMinimumSize(200, 200);
    qr_area_->setMaximumSize(310, 310);
    qr_area_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    qr_area_->installEventFilter(this);
    qr_area_->setAlignment(Qt::AlignCenter);
    qr_area_->setFont(ui_font(10));
    qr_area_->setStyleSheet(QStringLiteral("QLabel { background: #111c2b; color: %1; border-radius: 14px; }").arg(Palette::MUTED));
    v->addWidget(qr_area_, 0, Qt::AlignHCenter);

    v->addWidget(make_label(card, QStringLiteral("PIX COPIA E COLA"), ui_font(8, true), Palette::MUTED));
    payload_ = new QPlainTextEdit(card);
    payload_->setObjectName(QStringLiteral("pix_payload"));
    payload_->setReadOnly(true);
    payload_->setMinimumHeight(64);
    payload_->setMaximumHeight(100);
    payload_->setFont(mono_font(9));
    payload_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The payload is one long run of characters, so it must be allowed to break anywhere to fit
    // the width.
    payload_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    payload_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: #111c2b; color: %1; border: 1px solid %2; "
                                           "border-radius: 10px; padding: 6px; }")
                                .arg(Palette::TEXT, Palette::BORDER));
    v->addWidget(payload_);

    save_png_ = action_button(card, "Salvar QR Code como PNG", "#28374f", Palette::HOVER);
    connect(save_png_, &QPushButton::clicked, this, [this] { save_current_pix_png(); });
    v->addWidget(save_png_);
    v->addStretch(1);
    return card;
}

// Name and city go through pix_receiver, so while they are blank or still the default they show
// the company's name and the city part of city_uf. Every other key shows its stored text.
std::string PixPage::initial_text(const char* key) const {
    // The receiver follows the company's data until it is set here.
    const PixReceiver receiver = pix_receiver(ctx_.cfg_text("pix_name"), ctx_.cfg_text("pix_city"),
                                              ctx_.cfg_text("company_name"), ctx_.cfg_text("city_uf"));
    if (std::string_view(key) == "pix_name") return receiver.name;
    if (std::string_view(key) == "pix_city") return receiver.city;
    return ctx_.cfg_text(key);
}

void PixPage::show_cut_notice() {
    const std::string cut = pix_cut_notice(ss(name_->text()), ss(city_->text()));
    cut_notice_->setText(qs(cut));
    cut_notice_->setVisible(!cut.empty());
}

void PixPage::show_qr_image() {
    if (current_qr_image_.isNull()) return;
    // The side is the smallest of PIX_QR_SHOWN_PIXELS and the area's width and height, but never
    // below 150 while visible. For example, an area of 260 by 240 gives 240 when the limit is at
    // least that, and 120 by 120 gives 150. A hidden area, not yet laid out, gets the full size.
    const int side = std::min({PIX_QR_SHOWN_PIXELS, qr_area_->width(), qr_area_->height()});
    const int shown = qr_area_->isVisible() ? std::max(side, 150) : PIX_QR_SHOWN_PIXELS;
    qr_area_->setPixmap(QPixmap::fromImage(
        current_qr_image_.scaled(shown, shown, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
}

bool PixPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qr_area_ && event->type() == QEvent::Resize) show_qr_image();
    // The event is still passed on, so the filter only adds a redraw and never swallows the
    // resize.
    return Page::eventFilter(watched, event);
}

void PixPage::update_pix_amount_from_cart() { amount_->setText(qs(pix_amount_from_cart(ctx_))); }

// Each time the page is shown, the amount is replaced by the sale's total, overwriting any amount
// typed earlier.
void PixPage::shown() { update_pix_amount_from_cart(); }

// Values are saved trimmed but not cut to the QR limits. Once a receiver is saved non-empty and
// different from the default, initial_text shows it instead of the company's data.
void PixPage::store_fields() {
    ctx_.cfg["pix_key"] = ss(key_->text().trimmed());
    ctx_.cfg["pix_name"] = ss(name_->text().trimmed());
    ctx_.cfg["pix_city"] = ss(city_->text().trimmed());
    ctx_.cfg["pix_description"] = ss(description_->text().trimmed());
    ctx_.save_config();
}

void PixPage::save_pix_settings() {
    // What will be used is said before it is saved.
    const std::string cut = pix_cut_notice(ss(name_->text()), ss(city_->text()));
    // Confirmation is asked only when something would be cut. Answering no leaves the config
    // untouched.
    if (!cut.empty() && !ctx_.dialogs.ask_yes_no(kTitle, qs(cut) + QStringLiteral("\n\nSalvar assim?"))) return;
    try {
        store_fields();
    } catch (const ConfigSaveError& e) {
        ctx_.dialogs.error(kTitle, QString::fromUtf8(e.what()));
        return;
    }
    ctx_.dialogs.information(kTitle, QStringLiteral("Dados PIX salvos."));
}

bool PixPage::generate_pix_qr() {
    // Any failure here ends in an error dialog carrying the exception's message and a false
    // return: an amount parse_decimal_input rejects, a PixError from the payload, or a null image.
    // A failure before the image is swapped leaves the previous code and text on screen. The key,
    // name and city go in raw because build_pix_payload trims, cleans and cuts them itself.
    try {
        const Decimal amount = parse_decimal_input(ss(amount_->text()));
        const std::string payload =
            build_pix_payload(ss(key_->text()), amount, ss(name_->text()), ss(city_->text()), ss(description_->text()));
        QImage image = make_qr_image(payload, PIX_PAGE_QR_MODULE_PIXELS, QR_QUIET_ZONE_MODULES);
        // A null image is turned into an exception so it takes the same error path as the others.
        if (image.isNull()) throw std::runtime_error("Não foi possível gerar o QR Code.");

        current_qr_image_ = std::move(image);
        qr_area_->setText(QString());
        show_qr_image();
        payload_->setPlainText(qs(payload));
        // Fields are stored only after a code was built, so a key that was refused is never saved.
        store_fields();
        return true;
    } catch (const std::exception& e) {
        ctx_.dialogs.error(kTitle, QString::fromUtf8(e.what()));
        return false;
    }
}

void PixPage::save_current_pix_png() {
    Dialogs& dialogs = ctx_.dialogs;
    // Without a generated code there is nothing to export.
    if (current_qr_image_.isNull()) {
        dialogs.warning(kTitle, QStringLiteral("Gere o QR Code primeiro."));
        return;
    }
    // The file written is current_qr_image_ at its generated size, not the pixmap scaled for the
    // screen.
    const QString path = dialogs.save_file(QStringLiteral("Salvar QR PIX"), QStringLiteral(".png"),
                                           {FileType{QStringLiteral("PNG"), QStringLiteral("*.png")}},
                                           QStringLiteral("PIX-Nimbra-Fiscal.png"));
    // An empty path means the dialog was cancelled, so nothing is written and no message is shown.
    if (path.isEmpty()) return;
    // A write failure is left to the window's handler of callback errors.
    save_png(current_qr_image_, std::filesystem::path(path.toStdU16String()));
    dialogs.information(kTitle, QStringLiteral("QR Code salvo em:\n") + path);
}

}  // namespace payments
}  // namespace nimbra
