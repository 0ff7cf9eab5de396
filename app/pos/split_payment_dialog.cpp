/*
 * Collects a payment split into parts: the cashier picks a method and an amount, and each part is
 * tried against the request's total through evaluate_split before it joins parts_. refresh redraws
 * the parts table, the missing or change line, the buttons and the amount field from that state
 * after every change to parts_. When PIX is chosen with a positive amount typed, a QR code for
 * exactly that amount is shown. confirm stores the parts and accepts only when the split is
 * complete and has no error; ask runs the dialog modally and returns nothing unless it was
 * accepted.
 */
#include "app/pos/split_payment_dialog.h"

#include "app/pos/payment_dialog.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <stdexcept>

#include "app/core/blanks.h"
#include "app/pos/totals.h"
#include "app/ui/theme.h"

namespace nimbra::pos {
namespace {

// Passes the explicit byte length, so the whole UTF-8 string is converted rather than stopping at
// a terminator.
QString qs(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
std::string ss(const QString& text) { return text.toStdString(); }

// Side of the QR image in pixels; its label is 10 larger so a white margin shows around it.
constexpr int kQrShown = 190;
const char* const kConfirmHover = "#826ee2";


// The amount typed, or nothing when it is no number.
std::optional<Decimal> typed_amount(const QString& text) {
    // Any exception from parsing or from dec becomes nothing, so callers only ever see a value or
    // its absence.
    try {
        return dec(parse_decimal_input(ss(text.trimmed())));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

SplitPaymentDialog::SplitPaymentDialog(PartsRequest request, QWidget* parent)
    : QDialog(parent), request_(std::move(request)) {
    // The total goes through dec once, like every typed amount, so state() and the money shown
    // compare values of the same form.
    request_.total = dec(request_.total);
    setWindowTitle(QStringLiteral("Pagamento • Nimbra Fiscal"));
    setModal(true);
    setObjectName(QStringLiteral("splitPaymentDialog"));
    setStyleSheet(QStringLiteral("QDialog#splitPaymentDialog { background: %1; }").arg(Palette::BG));
    setMinimumSize(560, 600);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    auto* card = new QFrame(this);
    style_frame(card, Palette::CARD, 18, Palette::BORDER);
    outer->addWidget(card);
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(22, 16, 22, 12);
    v->setSpacing(8);
    v->addWidget(make_label(card, qs(request_.heading), ui_font(20, true), Palette::TEXT));

    auto* total_row = new QHBoxLayout;
    auto* total_box = new QVBoxLayout;
    total_box->addWidget(make_label(card, qs(request_.total_caption), ui_font(9, true), Palette::MUTED));
    total_box->addWidget(make_label(card, qs(money(request_.total)), ui_font(22, true), Palette::PURPLE3));
    total_row->addLayout(total_box, 1);
    // Left empty here; refresh fills it with what is missing, the change or "Pago".
    missing_ = make_label(card, QString(), ui_font(16, true), Palette::WARNING);
    missing_->setObjectName(QStringLiteral("splitMissing"));
    missing_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    total_row->addWidget(missing_, 1);
    v->addLayout(total_row);

    // Columns are method, amount and a removal button; editing and selection are off, so parts
    // change only through add_part and remove_part.
    table_ = new QTableWidget(0, 3, card);
    table_->setObjectName(QStringLiteral("splitParts"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Forma"), QStringLiteral("Valor"), QString()});
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setFocusPolicy(Qt::NoFocus);
    table_->setMinimumHeight(110);
    v->addWidget(table_, 1);

    v->addWidget(make_label(card, QStringLiteral("NOVA PARTE"), ui_font(9, true), Palette::MUTED));
    auto* add_row = new QHBoxLayout;
    add_row->setSpacing(8);
    method_ = new QComboBox(card);
    method_->setObjectName(QStringLiteral("splitMethod"));
    for (const char* m : PAYMENT_METHODS) method_->addItem(QString::fromUtf8(m));
    method_->setMinimumHeight(38);
    amount_ = new QLineEdit(card);
    amount_->setObjectName(QStringLiteral("splitAmount"));
    style_entry(amount_, 38);
    amount_->setFont(ui_font(13, true));
    add_ = payment_action_button(card, QStringLiteral("Adicionar parte"), "#28374f", Palette::HOVER, 40);
    add_row->addWidget(method_, 1);
    add_row->addWidget(amount_, 1);
    add_row->addWidget(add_, 1);
    v->addLayout(add_row);

    qr_ = new QLabel(card);
    qr_->setObjectName(QStringLiteral("splitPixQr"));
    qr_->setAlignment(Qt::AlignCenter);
    qr_->setFixedSize(kQrShown + 10, kQrShown + 10);
    qr_->setStyleSheet(QStringLiteral("QLabel { background: #ffffff; border-radius: 12px; }"));
    // Stays hidden until refresh_pix has a payload for a PIX part.
    qr_->hide();
    v->addWidget(qr_, 0, Qt::AlignHCenter);

    error_ = make_label(card, QString(), ui_font(10, true), Palette::WARNING);
    error_->setObjectName(QStringLiteral("splitError"));
    error_->setWordWrap(true);
    v->addWidget(error_);

    confirm_ = payment_action_button(card, QStringLiteral("CONFIRMAR PAGAMENTO"), Palette::PURPLE, kConfirmHover, 40);
    v->addWidget(confirm_);
    cancel_ = new QPushButton(QStringLiteral("Cancelar"), card);
    style_button(cancel_, "transparent", "transparent", Palette::MUTED, 10, 30);
    // Without this, Enter in the amount field could press Cancel; Enter is handled by the amount
    // field's returnPressed instead.
    cancel_->setAutoDefault(false);
    v->addWidget(cancel_);

    connect(add_, &QPushButton::clicked, this, [this] { add_part(method_->currentText(), amount_->text()); });
    // Enter adds the part typed, and confirms once nothing is missing.
    connect(amount_, &QLineEdit::returnPressed, this, [this] {
        if (state().complete) confirm();
        else add_part(method_->currentText(), amount_->text());
    });
    // The QR follows the method and the amount as they are typed, not only when a part is added.
    connect(method_, &QComboBox::currentIndexChanged, this, [this] { refresh_pix(); });
    connect(amount_, &QLineEdit::textChanged, this, [this] { refresh_pix(); });
    connect(confirm_, &QPushButton::clicked, this, &SplitPaymentDialog::confirm);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // refresh runs first, so the amount field opens holding what state() reports missing, ready
    // for a single-part payment.
    refresh();
    amount_->setFocus(Qt::OtherFocusReason);
}

SplitState SplitPaymentDialog::state() const { return evaluate_split(request_.total, parts_); }

bool SplitPaymentDialog::add_part(const QString& method, const QString& amount_text) {
    // Looked up by text because callers may pass any method; one not in the combo is refused.
    const int index = method_->findText(method);
    if (index < 0) {
        error_->setText(QStringLiteral("Escolha a forma de pagamento de cada parte."));
        return false;
    }
    // Writing the arguments into the widgets fires their change signals, so the QR and any error
    // refer to the part being added.
    method_->setCurrentIndex(index);
    amount_->setText(amount_text);
    const std::optional<Decimal> amount = typed_amount(amount_text);
    // Text such as "abc", "0" or "-5" is refused before the split is consulted.
    if (!amount || *amount <= Decimal(0)) {
        error_->setText(QStringLiteral("Informe um valor maior que zero para %1.").arg(method));
        return false;
    }
    // No part is accepted once paid, so the change cannot keep growing.
    if (state().complete) {
        error_->setText(QStringLiteral("O valor já está pago. Confirme ou retire uma parte."));
        return false;
    }
    if (method == QStringLiteral("PIX")) {
        // A PIX part is added once its code could be shown and was paid.
        try {
            // plan_payment_window is called only for the exceptions it may throw; its plan is
            // discarded here, since refresh_pix builds the QR shown.
            if (trim_blanks(request_.pix.key).empty())
                throw std::runtime_error("Cadastre sua chave PIX em PIX / QR Code antes de receber por PIX.");
            (void)plan_payment_window(*amount, "PIX", request_.pix, "");
        } catch (const std::exception& e) {
            error_->setText(QString::fromUtf8(e.what()));
            return false;
        }
    }
    // Tried on a copy, so parts_ stays untouched when evaluate_split reports an error; e.g. total
    // 50.00 with one part of 30.00 tries both 30.00 and the new 20.00 together.
    std::vector<PaymentPart> candidate = parts_;
    candidate.push_back(PaymentPart{ss(method), *amount});
    const SplitState next = evaluate_split(request_.total, candidate);
    if (!next.error.empty()) {
        error_->setText(qs(next.error));
        return false;
    }
    parts_ = std::move(candidate);
    refresh();
    return true;
}

void SplitPaymentDialog::remove_part(int row) {
    // Rows outside the list are ignored.
    if (row < 0 || row >= static_cast<int>(parts_.size())) return;
    parts_.erase(parts_.begin() + row);
    refresh();
}

void SplitPaymentDialog::refresh() {
    // Every row is rebuilt; each Retirar button captures its row index, which stays right because
    // refresh runs after every change to parts_.
    table_->setRowCount(static_cast<int>(parts_.size()));
    for (int row = 0; row < static_cast<int>(parts_.size()); ++row) {
        table_->setItem(row, 0, new QTableWidgetItem(qs(parts_[row].method)));
        auto* value = new QTableWidgetItem(qs(money(parts_[row].amount)));
        value->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table_->setItem(row, 1, value);
        auto* remove = new QPushButton(QStringLiteral("Retirar"), table_);
        remove->setAutoDefault(false);
        connect(remove, &QPushButton::clicked, this, [this, row] { remove_part(row); });
        table_->setCellWidget(row, 2, remove);
    }
    const SplitState s = state();
    // Incomplete shows what is missing in the warning colour; complete shows the change, or "Pago"
    // when it is zero, in the success colour.
    if (!s.complete) {
        missing_->setText(QStringLiteral("Falta: ") + qs(money(s.missing)));
        set_label_color(missing_, Palette::WARNING);
    } else {
        missing_->setText(s.change > Decimal(0) ? QStringLiteral("Troco: ") + qs(money(s.change)) : QStringLiteral("Pago"));
        set_label_color(missing_, Palette::SUCCESS);
    }
    error_->setText(qs(s.error));
    // Confirm needs a complete split with no error; being the default button while complete lets
    // Enter press it.
    confirm_->setEnabled(s.complete && s.error.empty());
    confirm_->setDefault(s.complete);
    // The next part starts at what is still missing.
    amount_->setText(s.complete ? QString() : qs(amount_field_text(s.missing)));
    // Once paid, new parts are blocked; adding another needs a part removed first.
    amount_->setEnabled(!s.complete);
    add_->setEnabled(!s.complete);
    refresh_pix();
}

void SplitPaymentDialog::refresh_pix() {
    // Cleared first, so a hidden QR never leaves an old payload behind.
    pix_payload_.clear();
    const std::optional<Decimal> amount = typed_amount(amount_->text());
    // The QR shows only for PIX with a positive amount while something is still missing.
    if (method_->currentText() != QStringLiteral("PIX") || !amount || *amount <= Decimal(0) || state().complete) {
        qr_->hide();
        return;
    }
    try {
        // The code charges exactly this part.
        const PaymentWindowPlan plan = plan_payment_window(*amount, "PIX", request_.pix, "");
        pix_payload_ = qs(plan.pix_payload);
        qr_->setPixmap(QPixmap::fromImage(plan.pix_image).scaled(kQrShown, kQrShown, Qt::IgnoreAspectRatio,
                                                                  Qt::FastTransformation));
        qr_->show();
        // After a successful plan the split's own error replaces any earlier PIX error message.
        error_->setText(qs(state().error));
    } catch (const std::exception& e) {
        qr_->hide();
        error_->setText(QString::fromUtf8(e.what()));
    }
}

void SplitPaymentDialog::confirm() {
    const SplitState s = state();
    // Repeats the button's rule, since confirm is also reached from Enter in the amount field.
    if (!s.complete || !s.error.empty()) return;
    result_ = parts_;
    accept();
}

std::optional<std::vector<PaymentPart>> SplitPaymentDialog::ask(const PartsRequest& request, QWidget* parent) {
    SplitPaymentDialog dialog(request, parent);
    // Cancel or closing the window gives nothing; only confirm's accept returns the parts.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.result_value();
}

}  // namespace nimbra::pos
