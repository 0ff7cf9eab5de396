/*
 * A self-contained field that names the sale's buyer, and a modal window built around one such
 * field. The field keeps the committed buyer in `buyer_`. Committing typed text, picking a
 * customer and clearing each replace it, and they emit buyer_changed only when the document or the
 * name differs. A user's edit drops a committed buyer at once. The window resolves to a buyer, an
 * empty buyer for "without" or, through ask, nothing when dismissed.
 */
#include "app/pos/buyer_field.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/fiscal_ids.h"
#include "app/store/db.h"
#include "app/ui/customer_picker.h"
#include "app/ui/page.h"
#include "app/ui/theme.h"

namespace nimbra::pos {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

QPushButton* small_button(QWidget* parent, const QString& text, const char* name) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromUtf8(name));
    style_button(b, Palette::CARD2, Palette::HOVER, Palette::TEXT, 10, 38);
    // Without auto-default, a focused button never becomes the dialog's default, so Enter in the
    // entry is not also taken as a button click.
    b->setAutoDefault(false);
    return b;
}

}  // namespace

BuyerField::BuyerField(PageContext& context, QWidget* parent) : QWidget(parent), ctx_(context) {
    setObjectName(QStringLiteral("buyer_field"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    caption_ = make_label(this, QStringLiteral("CPF/CNPJ NA NOTA (F3)"), ui_font(9, true), Palette::MUTED);
    v->addWidget(caption_);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    entry_ = new QLineEdit(this);
    entry_->setObjectName(QStringLiteral("buyer_entry"));
    entry_->setPlaceholderText(QStringLiteral("CPF ou CNPJ do comprador"));
    style_entry(entry_, 38);
    row->addWidget(entry_, 1);
    pick_ = small_button(this, QStringLiteral("Clientes…"), "buyer_pick");
    clear_ = small_button(this, QStringLiteral("×"), "buyer_clear");
    clear_->setFixedWidth(38);
    row->addWidget(pick_);
    row->addWidget(clear_);
    v->addLayout(row);
    message_ = make_label(this, QString(), ui_font(9), Palette::MUTED);
    message_->setObjectName(QStringLiteral("buyer_message"));
    message_->setWordWrap(true);
    message_->setVisible(false);
    v->addWidget(message_);
    // Enter emits both returnPressed and editingFinished, so commit can run twice. The second run
    // reads the already formatted document, finds nothing changed and emits nothing.
    connect(entry_, &QLineEdit::returnPressed, this, [this] { commit(); });
    connect(entry_, &QLineEdit::editingFinished, this, [this] { commit(); });
    // textEdited fires only on user edits, not on setText, so commit and set_buyer rewriting the
    // entry do not clear the buyer they just set.
    connect(entry_, &QLineEdit::textEdited, this, [this] {
        // A picked customer's name no longer holds once the document is edited.
        if (!buyer_.empty()) {
            buyer_ = SaleBuyer{};
            show_message(QString(), Palette::MUTED);
            emit buyer_changed();
        }
    });
    connect(pick_, &QPushButton::clicked, this, &BuyerField::pick_customer);
    connect(clear_, &QPushButton::clicked, this, &BuyerField::clear);
}

void BuyerField::set_compact(bool compact) {
    // A short window keeps the field on one line: the caption moves into the placeholder.
    caption_->setVisible(!compact);
    entry_->setPlaceholderText(compact ? QStringLiteral("CPF/CNPJ (F3)")
                                       : QStringLiteral("CPF ou CNPJ do comprador"));
    const int height = compact ? 34 : 38;
    // Equal minimum and maximum pin the height of the entry and both buttons.
    for (QWidget* w : {static_cast<QWidget*>(entry_), static_cast<QWidget*>(pick_), static_cast<QWidget*>(clear_)}) {
        w->setMinimumHeight(height);
        w->setMaximumHeight(height);
    }
}

void BuyerField::show_message(const QString& text, const char* color) {
    // An empty message takes no line of the closing panel.
    message_->setVisible(!text.isEmpty());
    message_->setText(text);
    set_label_color(message_, QString::fromUtf8(color));
}

// Empty text passes the success path with an empty buyer. The entry is not rewritten, the empty
// caption hides the message, and the result is true.
bool BuyerField::commit() {
    BuyerReading reading;
    try {
        reading = read_typed_buyer(entry_->text().toStdString(), &ctx_.db());
    } catch (const std::exception&) {
        // The store could not name the customer: the document alone still serves.
        reading = read_typed_buyer(entry_->text().toStdString(), nullptr);
    }
    // A refusal clears the buyer and keeps the typed text for correction. It signals only if a
    // buyer had been named.
    if (!reading.buyer) {
        const bool changed = !buyer_.empty();
        buyer_ = SaleBuyer{};
        show_message(qt(reading.error), Palette::DANGER);
        if (changed) emit buyer_changed();
        return false;
    }
    // The same document keeps the name it was picked with.
    SaleBuyer read = *reading.buyer;
    if (read.document == buyer_.document && read.name.empty()) read.name = buyer_.name;
    // For example, a customer picked with document D and then committed as D again keeps the
    // picked name, and nothing is emitted.
    const bool changed = read.document != buyer_.document || read.name != buyer_.name;
    buyer_ = read;
    // Rewrites the entry in formatted form; this setText does not trigger the textEdited handler.
    if (!buyer_.empty()) entry_->setText(qt(fiscal::format_document(buyer_.document)));
    show_message(qt(buyer_caption(buyer_)), Palette::SUCCESS);
    if (changed) emit buyer_changed();
    return true;
}

// Takes the buyer as given, without checking the document, and shows its caption, which is hidden
// for an empty buyer.
void BuyerField::set_buyer(const SaleBuyer& buyer) {
    const bool changed = buyer.document != buyer_.document || buyer.name != buyer_.name;
    buyer_ = buyer;
    entry_->setText(buyer.empty() ? QString() : qt(fiscal::format_document(buyer.document)));
    show_message(qt(buyer_caption(buyer_)), Palette::SUCCESS);
    if (changed) emit buyer_changed();
}

void BuyerField::clear() { set_buyer(SaleBuyer{}); }

void BuyerField::activate() {
    if (entry_->hasFocus()) {
        pick_customer();
        return;
    }
    entry_->setFocus(Qt::ShortcutFocusReason);
    entry_->selectAll();
}

void BuyerField::pick_customer() {
    std::optional<Row> customer;
    try {
        // What was typed and is not a document starts the search (a name or a phone).
        const QString typed = entry_->text().trimmed();
        const bool document_typed = fiscal::parse_document(typed.toStdString()).has_value();
        // The picker opens over the top-level window; a typed document gives it an empty search.
        customer = CustomerPicker::pick(ctx_.db(), window(), document_typed ? QString() : typed);
    } catch (const std::exception& e) {
        show_message(QStringLiteral("Não foi possível abrir os clientes: %1").arg(QString::fromUtf8(e.what())),
                     Palette::DANGER);
        return;
    }
    // A cancelled pick leaves the field and the buyer as they were.
    if (!customer) return;
    // A customer without a document cannot be the buyer: a warning is shown and the current buyer
    // stays.
    if (customer->text("document").empty()) {
        show_message(QStringLiteral("%1 não tem CPF/CNPJ cadastrado. Digite o documento ou edite o cliente em Clientes.")
                         .arg(qt(customer->text("name"))),
                     Palette::WARNING);
        return;
    }
    set_buyer(SaleBuyer{customer->text("document"), customer->text("name")});
    // Focus returns to the entry so that, inside the window, Enter confirms the picked buyer.
    entry_->setFocus(Qt::OtherFocusReason);
}

BuyerDialog::BuyerDialog(PageContext& context, const Decimal& total, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("buyerDialog"));
    setWindowTitle(QStringLiteral("CPF/CNPJ na nota"));
    setModal(true);
    setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(Palette::BG));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(18, 18, 18, 18);
    v->setSpacing(10);
    QLabel* intro = make_label(this,
                               QStringLiteral("Venda de %1 com NFC-e: informe o CPF ou CNPJ do comprador, escolha um "
                                              "cliente (F3) ou continue sem.")
                                   .arg(qt(money(total))),
                               ui_font(11), Palette::TEXT);
    intro->setWordWrap(true);
    v->addWidget(intro);
    field_ = new BuyerField(context, this);
    v->addWidget(field_);
    auto* buttons = new QHBoxLayout;
    QPushButton* back = small_button(this, QStringLiteral("Voltar (Esc)"), "buyer_back");
    without_ = small_button(this, QStringLiteral("Continuar sem CPF/CNPJ"), "buyer_without");
    confirm_ = small_button(this, QStringLiteral("Confirmar"), "buyer_confirm");
    style_button(confirm_, Palette::PURPLE, Palette::PURPLE2, Palette::TEXT, 10, 38);
    buttons->addWidget(back);
    buttons->addStretch(1);
    buttons->addWidget(without_);
    buttons->addWidget(confirm_);
    v->addLayout(buttons);
    connect(back, &QPushButton::clicked, this, &QDialog::reject);
    // An engaged but empty answer means "continue without", which is distinct from the unset
    // answer left by Voltar or Esc.
    connect(without_, &QPushButton::clicked, this, [this] {
        answer_ = SaleBuyer{};
        accept();
    });
    connect(confirm_, &QPushButton::clicked, this, [this] {
        if (!field_->commit()) return;  // the message stays under the field
        // commit accepts an empty field as "no buyer", so Confirmar needs this separate check
        // before accepting.
        if (field_->buyer().empty()) {
            field_->message_label()->setText(QStringLiteral("Informe o CPF/CNPJ, escolha um cliente ou continue sem."));
            return;
        }
        answer_ = field_->buyer();
        accept();
    });
    // Enter in the field confirms once the document reads.
    connect(field_->entry(), &QLineEdit::returnPressed, this, [this] {
        if (!field_->buyer().empty()) confirm_->click();
    });
    auto* f3 = new QAction(this);
    f3->setShortcut(Qt::Key_F3);
    // Inside the window, F3 opens the customers list directly instead of going through activate.
    connect(f3, &QAction::triggered, field_, &BuyerField::pick_customer);
    addAction(f3);
    field_->entry()->setFocus(Qt::OtherFocusReason);
}

std::optional<SaleBuyer> BuyerDialog::ask(PageContext& context, const Decimal& total, QWidget* parent) {
    BuyerDialog dialog(context, total, parent);
    // Rejection (Voltar, Esc or closing) gives nothing; both accepting paths set answer_ before
    // accept.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.answer();
}

}  // namespace nimbra::pos
