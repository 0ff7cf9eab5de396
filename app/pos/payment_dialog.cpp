/*
 * Builds the modal window that settles one payment at the counter. A PaymentWindowPlan supplies
 * every text, the size, the kind and the total. The constructor lays out the heading, the method
 * line and the total box, then calls build_pix, build_cash or build_card according to the kind.
 * Each of these creates confirm_, which the constructor connects right afterwards. In the cash
 * window each edit of the amount runs refresh_cash, which asks cash_payment_state for the paid and
 * change line and for whether the amount is enough, and enables confirm only then. confirm stores
 * a PaymentResult and accepts, and ask returns that result only for an accepted dialog.
 */
#include "app/pos/payment_dialog.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/theme.h"

namespace nimbra::pos {
namespace {

// Passes the byte count explicitly, so the whole std::string is converted rather than stopping at
// a first nul byte.
QString qs(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

const char* const kTotalBoxFill = "#111c2b";
const char* const kConfirmHover = "#826ee2";
const char* const kCopyFill = "#28183a";
const char* const kCopyHover = "#39204f";
const char* const kCashCaption = "#ded3ed";
// The image is drawn at 250 px inside a 260 px tile, so a centred QR keeps a 5 px white margin on
// each side.
constexpr int kQrShown = 250;
constexpr int kQrTile = 260;

}  // namespace

// Shared by the three builders. Without autoDefault, focus on a button does not make it the
// dialog's default, so Enter presses confirm_ only where the constructor sets it as default.
QPushButton* payment_action_button(QWidget* parent, const QString& text, const char* fill, const char* hover,
                                   int height) {
    auto* b = new QPushButton(text, parent);
    style_button(b, fill, hover, Palette::TEXT, 12, height);
    // A button that cannot confirm yet must look it.
    b->setStyleSheet(b->styleSheet() + QStringLiteral("QPushButton:disabled { background: %1; }").arg(Palette::CARD2));
    b->setFont(ui_font(11, true));
    b->setAutoDefault(false);
    return b;
}

// The plan is held in plan_, and the builders, refresh_cash and confirm all read their texts and
// the total from it.
PaymentDialog::PaymentDialog(const PaymentWindowPlan& plan, QWidget* parent) : QDialog(parent), plan_(plan) {
    setWindowTitle(qs(plan_.window_title));
    setModal(true);
    setFixedSize(plan_.width, plan_.height);
    setObjectName(QStringLiteral("paymentDialog"));
    setStyleSheet(QStringLiteral("QDialog#paymentDialog { background: %1; }").arg(Palette::BG));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("paymentCard"));
    style_frame(card, Palette::CARD, 18, Palette::BORDER);
    outer->addWidget(card);

    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(24, 18, 24, 14);
    v->setSpacing(8);
    v->addWidget(make_label(card, qs(plan_.heading), ui_font(24, true), Palette::TEXT));
    v->addWidget(make_label(card, qs(plan_.method_line), ui_font(10), Palette::MUTED));

    auto* total_box = new QFrame(card);
    total_box->setObjectName(QStringLiteral("paymentTotal"));
    style_frame(total_box, kTotalBoxFill, 14, Palette::BORDER);
    auto* tv = new QVBoxLayout(total_box);
    tv->setContentsMargins(16, 10, 16, 10);
    tv->setSpacing(2);
    tv->addWidget(make_label(total_box, qs(plan_.total_caption), ui_font(9, true), Palette::MUTED));
    tv->addWidget(make_label(total_box, qs(plan_.total_text), ui_font(30, true), Palette::PURPLE3));
    v->addWidget(total_box);

    // Every branch creates confirm_ (and PIX also creates copy_), and the connection below uses
    // confirm_.
    switch (plan_.kind) {
        case PaymentWindowKind::Pix:
            build_pix(card, v);
            break;
        case PaymentWindowKind::Cash:
            build_cash(card, v);
            break;
        case PaymentWindowKind::Card:
            build_card(card, v);
            break;
    }

    // Cancel rejects, so ask returns nothing and result_ stays empty.
    cancel_ = new QPushButton(QStringLiteral("Cancelar"), card);
    style_button(cancel_, "transparent", "transparent", Palette::MUTED, 10, 30);
    cancel_->setAutoDefault(false);
    v->addWidget(cancel_);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QPushButton::clicked, this, &PaymentDialog::confirm);
    // PIX and card have no field: Enter confirms, as the button says, and Esc cancels.
    if (plan_.kind != PaymentWindowKind::Cash) {
        confirm_->setDefault(true);
        confirm_->setFocus(Qt::OtherFocusReason);
    }
}

void PaymentDialog::build_pix(QWidget* card, QVBoxLayout* v) {
    auto* tile = new QFrame(card);
    tile->setObjectName(QStringLiteral("pixTile"));
    style_frame(tile, "#ffffff", 16);
    tile->setFixedSize(kQrTile, kQrTile);
    auto* tl = new QVBoxLayout(tile);
    tl->setContentsMargins(0, 0, 0, 0);
    // The label is exposed through qr_label; it stays null in the cash and card windows.
    qr_ = new QLabel(tile);
    qr_->setObjectName(QStringLiteral("pixQr"));
    qr_->setAlignment(Qt::AlignCenter);
    qr_->setStyleSheet(QStringLiteral("QLabel { background: transparent; }"));
    // Whole pixels per module stay sharp when the image is shrunk without smoothing.
    qr_->setPixmap(QPixmap::fromImage(plan_.pix_image)
                       .scaled(kQrShown, kQrShown, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    tl->addWidget(qr_);
    v->addWidget(tile, 0, Qt::AlignHCenter);
    auto* scan = make_label(card, qs(plan_.pix_scan_line), ui_font(10), Palette::MUTED);
    scan->setAlignment(Qt::AlignCenter);
    v->addWidget(scan);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    copy_ = payment_action_button(card, QStringLiteral("Copiar PIX"), kCopyFill, kCopyHover);
    confirm_ = payment_action_button(card, QStringLiteral("PAGAMENTO CONFIRMADO"), Palette::PURPLE, kConfirmHover);
    row->addWidget(copy_, 1);
    row->addWidget(confirm_, 1);
    v->addLayout(row);
    // The payload text is copied, not the image; the pointer is checked because the clipboard call
    // may return null.
    connect(copy_, &QPushButton::clicked, this, [this] {
        if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(qs(plan_.pix_payload));
    });
}

// The line label and confirm_ exist before refresh_cash runs at the end, so the first pass can set
// both. Until then the pointer checks in refresh_cash cover them.
void PaymentDialog::build_cash(QWidget* card, QVBoxLayout* v) {
    v->addWidget(make_label(card, qs(plan_.cash_caption), ui_font(11, true), kCashCaption));
    cash_ = new QLineEdit(qs(plan_.cash_initial_text), card);
    cash_->setObjectName(QStringLiteral("cashPaid"));
    style_entry(cash_, 48);
    cash_->setFont(ui_font(16, true));
    v->addWidget(cash_);
    cash_line_ = make_label(card, QString(), ui_font(16, true), Palette::SUCCESS);
    cash_line_->setWordWrap(true);
    v->addWidget(cash_line_);
    v->addStretch(1);
    confirm_ = payment_action_button(card, QStringLiteral("CONFIRMAR PAGAMENTO"), Palette::PURPLE, kConfirmHover);
    v->addWidget(confirm_);

    // Every keystroke recomputes the paid and change line and the button's enabled state.
    connect(cash_, &QLineEdit::textChanged, this, [this] { refresh_cash(); });
    // Enter confirms only what the button would.
    connect(cash_, &QLineEdit::returnPressed, this, [this] {
        if (confirm_->isEnabled()) confirm();
    });
    // The initial text is judged at once: an amount below the total opens with confirm disabled
    // and the line in the warning colour.
    refresh_cash();
    cash_->setFocus(Qt::OtherFocusReason);
    // Selected so that the cashier's first digit replaces the initial amount instead of appending
    // to it.
    cash_->selectAll();
}

// No input here: the total is repeated with the plan's change line, and confirm stays enabled.
void PaymentDialog::build_card(QWidget* card, QVBoxLayout* v) {
    v->addWidget(make_label(card, qs(plan_.card_caption), ui_font(10, true), Palette::MUTED));
    v->addWidget(make_label(card, qs(plan_.total_text), ui_font(24, true), Palette::TEXT));
    v->addWidget(make_label(card, qs(plan_.card_change_line), ui_font(14, true), Palette::SUCCESS));
    v->addStretch(1);
    confirm_ = payment_action_button(card, QStringLiteral("CONFIRMAR PAGAMENTO"), Palette::PURPLE, kConfirmHover);
    v->addWidget(confirm_);
}

// The null checks let this run in any kind of window; without a field the state is computed from
// an empty text. The state is returned so confirm acts on the same computation it displays.
CashState PaymentDialog::refresh_cash() {
    const CashState state = cash_payment_state(cash_ ? cash_->text().toStdString() : std::string(), plan_.total);
    if (cash_line_) {
        cash_line_->setText(qs(state.line));
        set_label_color(cash_line_, state.enough ? Palette::SUCCESS : Palette::WARNING);
    }
    if (confirm_) confirm_->setEnabled(state.enough);
    return state;
}

// Cash is judged again here instead of trusting the button, since confirm is public and is also
// reached through Enter. An amount that is not enough leaves the dialog open with no result.
void PaymentDialog::confirm() {
    if (plan_.kind == PaymentWindowKind::Cash) {
        const CashState state = refresh_cash();
        if (!state.enough) return;
        result_ = state.result();
    } else {
        // PIX and card are always settled for the plan's whole total.
        result_ = full_payment(plan_.total);
    }
    accept();
}

// The dialog lives on the stack for the duration of exec. result_ is set just before accept in
// confirm, so an accepted dialog carries a result.
std::optional<PaymentResult> PaymentDialog::ask(const PaymentWindowPlan& plan, QWidget* parent) {
    PaymentDialog dialog(plan, parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.result_value();
}

}  // namespace nimbra::pos
