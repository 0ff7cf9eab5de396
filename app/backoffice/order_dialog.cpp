/*
 * Builds the new-order window over a fixed list of source lines and drives the whole path from a
 * cart or a quote to a stored order. The constructor fixes the order's total once with
 * order_amounts, and every deposit check, the "50 %" button and the total line use that value.
 * confirm validates the form through order_form_problem and may register or reuse a customer
 * before closing accepted. create_order_ui then asks for the manager PIN on large discounts, opens
 * the dialog, collects the deposit in parts and requires an open register for any cash. It stores
 * the order and deposit in one create_order call and raises the change events. order_from_cart_ui
 * and order_from_quote_ui only build the OrderSource and hand it over.
 */
#include "app/backoffice/order_dialog.h"

#include <QDateTimeEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "app/backoffice/backoffice_ui.h"
#include "app/backoffice/orders.h"
#include "app/backoffice/quotes.h"
#include "app/core/fiscal_ids.h"
#include "app/core/manager_pin.h"
#include "app/core/split_payment.h"
#include "app/pos/payment.h"
#include "app/pos/split_payment_dialog.h"
#include "app/pos/totals.h"
#include "app/store/db.h"
#include "app/ui/cash_register_prompt.h"
#include "app/ui/customer_picker.h"
#include "app/ui/dialogs.h"
#include "app/ui/manager_pin_prompt.h"
#include "app/ui/page.h"
#include "app/ui/theme.h"

namespace nimbra::backoffice {

namespace {

// Field headings share one look: 8-point bold in the muted colour.
QLabel* caption(QWidget* parent, const char* text) { return make_label(parent, qs(text), ui_font(8, true), Palette::MUTED); }

// Keeps only ASCII digits, so "(11) 98765-4321" becomes "11987654321"; the phone checks below
// compare these forms to ignore punctuation and spaces.
std::string digits_of(const std::string& text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
    return digits;
}

// A contact that reads as a phone (digits, with the usual punctuation), not an e-mail.
bool looks_like_phone(const std::string& contact) {
    // Any '@' marks an e-mail whatever digits it holds, so a contact with an '@' and many digits
    // still does not count as a phone.
    if (contact.find('@') != std::string::npos) return false;
    // At least 8 digits: "1234-5678" has 8 and passes, "123-456" has 6 and does not.
    return digits_of(contact).size() >= 8;
}

// Two contacts with no digits never match, so blank phones cannot make two customers "the same";
// "(11) 9999-0000" and "11 99990000" do match.
bool same_phone(const std::string& a, const std::string& b) {
    const std::string da = digits_of(a);
    return !da.empty() && da == digits_of(b);
}

// The amounts the dialog shows and create_order_ui hands to the PIN check and to the store, so
// both agree on the discount.
struct OrderAmounts {
    Decimal subtotal;
    Decimal discount;  // kept within 0 and the subtotal
    Decimal total;
};

// As the store will reckon them: each line rounded as a cart line, the sum to cents.
OrderAmounts order_amounts(const OrderSource& source) {
    // The subtotal is summed from unrounded line amounts and only then quantized to cents. The
    // discount is quantized and clamped, so a discount of 20 on a subtotal of 15.00 becomes 15.00
    // with a total of 0, and a negative discount becomes 0.
    OrderAmounts a;
    for (const CartItem& item : source.items) a.subtotal += item.line_amount();
    a.subtotal = a.subtotal.quantize(2);
    a.discount = std::clamp(dec(source.discount).quantize(2), Decimal{}, a.subtotal);
    a.total = a.subtotal - a.discount;
    return a;
}

}  // namespace

// Row r of the lines table is item r of the source; line_notes depends on that order to pair notes
// with items.
OrderDialog::OrderDialog(DB& db, const OrderSource& source, QWidget* parent)
    : QDialog(parent), db_(db), source_(source) {
    setObjectName(QStringLiteral("orderDialog"));
    setWindowTitle(qs(NEW_ORDER_TITLE));
    setModal(true);
    resize(760, 600);
    setStyleSheet(QStringLiteral("QDialog { background: %1; }").arg(Palette::BG));
    // Fixed before any widget exists; typing in the form never changes it.
    total_ = order_amounts(source_).total;

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(16, 16, 16, 16);
    v->setSpacing(8);
    v->addWidget(make_label(this, qs(NEW_ORDER_TITLE), ui_font(15, true), Palette::TEXT));

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);
    grid->addWidget(caption(this, "CLIENTE *"), 0, 0);
    grid->addWidget(caption(this, "TELEFONE (WHATSAPP)"), 0, 1);
    grid->addWidget(caption(this, "CPF/CNPJ"), 0, 2);
    customer_ = make_form_field(this, QStringLiteral("Nome do cliente"));
    customer_->setText(qs(source_.customer_name));
    phone_ = make_form_field(this, QStringLiteral("DDD + número"));
    // Only a phone-looking contact is copied, so a quote whose contact is an e-mail leaves the
    // phone field empty.
    if (looks_like_phone(source_.customer_contact)) phone_->setText(qs(source_.customer_contact));
    document_ = make_form_field(this, QStringLiteral("opcional"));
    pick_ = make_button(this, QStringLiteral("Escolher cliente…"), Palette::CARD2, Palette::HOVER, 38);
    pick_->setObjectName(QStringLiteral("order_pick_customer"));
    grid->addWidget(customer_, 1, 0);
    grid->addWidget(phone_, 1, 1);
    grid->addWidget(document_, 1, 2);
    grid->addWidget(pick_, 1, 3);
    grid->setColumnStretch(0, 2);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    grid->addWidget(caption(this, "ENTREGA (DATA E HORA) *"), 2, 0);
    grid->addWidget(caption(this, "SINAL (R$)"), 2, 1);
    due_ = new QDateTimeEdit(this);
    due_->setObjectName(QStringLiteral("order_due"));
    due_->setDisplayFormat(QStringLiteral("dd/MM/yyyy HH:mm"));
    due_->setCalendarPopup(true);
    due_->setFixedHeight(38);
    // Tomorrow at 17:00 by the store's clock: the usual promise.
    QDateTime start = QDateTime::fromString(QString::fromStdString(db_.now_text()).left(19), Qt::ISODate);
    // When the first 19 characters of the store's time text do not parse as an ISO date-time, the
    // machine clock is used instead.
    if (!start.isValid()) start = QDateTime::currentDateTime();
    // Only the date of the starting moment is kept; the time is always 17:00, whatever the hour
    // now.
    due_->setDateTime(QDateTime(start.date().addDays(1), QTime(17, 0)));
    grid->addWidget(due_, 3, 0);
    deposit_ = make_form_field(this, QStringLiteral("0,00"));
    deposit_->setObjectName(QStringLiteral("order_deposit"));
    half_ = make_button(this, QStringLiteral("50 %"), Palette::CARD2, Palette::HOVER, 38, 70);
    auto* deposit_row = new QHBoxLayout;
    deposit_row->addWidget(deposit_, 1);
    deposit_row->addWidget(half_);
    grid->addLayout(deposit_row, 3, 1, 1, 2);
    v->addLayout(grid);

    v->addWidget(caption(this, "ITENS E OBSERVAÇÕES (ARTE, ACABAMENTO, ARQUIVO)"));
    // One row per source item and four columns, the last being the editable note.
    lines_ = new QTableWidget(static_cast<int>(source_.items.size()), 4, this);
    lines_->setObjectName(QStringLiteral("order_lines"));
    lines_->setHorizontalHeaderLabels({QStringLiteral("ITEM"), QStringLiteral("QTD"), QStringLiteral("VALOR"),
                                       QStringLiteral("OBSERVAÇÃO DO ITEM")});
    lines_->verticalHeader()->hide();
    lines_->horizontalHeader()->setStretchLastSection(true);
    lines_->setColumnWidth(0, 230);
    lines_->setColumnWidth(1, 70);
    lines_->setColumnWidth(2, 100);
    for (int r = 0; r < lines_->rowCount(); ++r) {
        const CartItem& item = source_.items[static_cast<std::size_t>(r)];
        // The measurement note, when present, follows the name in parentheses.
        const QString name = qs(item.measurement_note.empty() ? item.name : item.name + " (" + item.measurement_note + ")");
        const QString cells[] = {name, qs(qty_text(item.qty)), qs(money(item.line_amount().quantize(2)))};
        for (int c = 0; c < 3; ++c) {
            auto* cell = new QTableWidgetItem(cells[c]);
            // The item, quantity and amount cells are read-only; only the note column can be
            // edited.
            cell->setFlags(cell->flags() & ~Qt::ItemIsEditable);
            lines_->setItem(r, c, cell);
        }
        // An empty cell is placed in the note column of every row so set_line_note and line_notes
        // always find an item there.
        lines_->setItem(r, 3, new QTableWidgetItem(QString()));
    }
    v->addWidget(lines_, 1);
    v->addWidget(caption(this, "OBSERVAÇÕES DO PEDIDO"));
    notes_ = new QPlainTextEdit(this);
    notes_->setObjectName(QStringLiteral("order_notes"));
    notes_->setFixedHeight(64);
    v->addWidget(notes_);

    total_line_ = make_label(this, QString(), ui_font(11, true), Palette::TEXT);
    total_line_->setObjectName(QStringLiteral("order_total_line"));
    v->addWidget(total_line_);
    error_ = make_label(this, QString(), ui_font(9, true), Palette::DANGER);
    error_->setObjectName(QStringLiteral("order_error"));
    error_->setWordWrap(true);
    v->addWidget(error_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = make_button(this, QStringLiteral("Voltar"), Palette::CARD2, Palette::HOVER, 36, 110);
    confirm_ = make_button(this, qs(NEW_ORDER_TITLE), Palette::PURPLE, Palette::PURPLE2, 36, 150);
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);
    v->addLayout(buttons);

    // The deposit breakdown appears only when the typed deposit parses, is positive and does not
    // exceed the total. With a total of 100, a deposit of 30 shows the deposit and the balance,
    // while 150 or unreadable text shows the total alone.
    const auto show_totals = [this] {
        const std::optional<Decimal> deposit = typed_deposit(deposit_->text().toStdString());
        QString text = QStringLiteral("Total: ") + qs(money(total_));
        if (deposit && deposit->signum() > 0 && *deposit <= total_)
            text += QStringLiteral("   •   Sinal: ") + qs(money(*deposit)) + QStringLiteral("   •   Saldo na retirada: ") +
                    qs(money(orders::balance(total_, *deposit)));
        total_line_->setText(text);
    };
    // Filled once here so the line is right before anything is typed.
    show_totals();
    // textChanged also fires on setText, so the "50 %" button refreshes the line through this same
    // connection.
    connect(deposit_, &QLineEdit::textChanged, this, show_totals);
    connect(half_, &QPushButton::clicked, this, [this] { half_deposit(); });
    connect(pick_, &QPushButton::clicked, this, [this] { pick_customer(); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm_, &QPushButton::clicked, this, [this] { confirm(); });
    // A name typed over a picked customer is another customer.
    connect(customer_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // The comparison is on trimmed text; once cleared, typing the picked name back does not
        // restore the id, and confirm then treats the name as typed.
        if (customer_id_ && text.trimmed() != picked_name_) customer_id_.reset();
    });
}

void OrderDialog::pick_customer() {
    std::optional<Row> customer;
    try {
        // The picker opens searching for the name already typed; a failure is shown on the error
        // line and leaves every field as it was.
        customer = CustomerPicker::pick(db_, this, customer_->text().trimmed());
    } catch (const std::exception& e) {
        error_->setText(QString::fromUtf8(e.what()));
        return;
    }
    // A closed picker with no choice changes nothing.
    if (!customer) return;
    customer_id_ = customer->integer("id");
    // Remembered so the textEdited handler can tell when the name is changed away from the picked
    // one.
    picked_name_ = qs(customer->text("name"));
    customer_->setText(picked_name_);
    phone_->setText(qs(customer->text("phone")));
    document_->setText(qs(fiscal::format_document(customer->text("document"))));
}

// Setting the text fires textChanged, which updates the total line.
void OrderDialog::half_deposit() { deposit_->setText(qs(amount_field_text(orders::half_deposit(total_)))); }

void OrderDialog::set_line_note(int row, const QString& note) {
    // A row out of range or without a note cell is ignored.
    if (QTableWidgetItem* cell = lines_->item(row, 3)) cell->setText(note);
}

std::vector<std::string> OrderDialog::line_notes() const {
    std::vector<std::string> notes;
    for (int r = 0; r < lines_->rowCount(); ++r)
        notes.push_back(lines_->item(r, 3) ? lines_->item(r, 3)->text().trimmed().toStdString() : std::string());
    return notes;
}

std::string OrderDialog::due_at() const {
    // Minute precision with no seconds: order_form_problem compares the first 16 characters of
    // this text with the store's time.
    return due_->dateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm")).toStdString();
}

// Blank and unreadable text both give zero; confirm rejects unreadable text before accepting, so
// after acceptance this is the typed amount.
Decimal OrderDialog::deposit() const { return typed_deposit(deposit_->text().toStdString()).value_or(Decimal{}); }

bool OrderDialog::confirm() {
    // The first problem found stops here: its text goes to the error line and the dialog stays
    // open.
    const std::string problem = order_form_problem(
        {customer_->text().toStdString(), due_at(), db_.now_text(), deposit_->text().toStdString(), total_});
    if (!problem.empty()) {
        error_->setText(qs(problem));
        return false;
    }
    // The quick add: a customer typed with a phone or a document is registered for next time,
    // unless that customer is registered already (the same document, or the same name and phone).
    const QString name = customer_->text().trimmed();
    const std::string phone = phone_->text().trimmed().toStdString();
    const std::string document = document_->text().trimmed().toStdString();
    // A name alone registers nobody and leaves customer_id empty; a picked customer skips the
    // whole block.
    if (!customer_id_ && (!phone.empty() || !document.empty())) {
        try {
            // A document match wins. Otherwise up to 50 customers matching the phone are scanned,
            // and one counts as known only with the same phone digits and the same name ignoring
            // case.
            std::optional<Row> known = document.empty() ? std::nullopt : db_.customer_by_document(document);
            if (!known && !phone.empty())
                for (const Row& c : db_.customers_matching(phone, 50))
                    if (same_phone(c.text("phone"), phone) && qs(c.text("name")).compare(name, Qt::CaseInsensitive) == 0)
                        known = c;
            // An existing customer is reused, otherwise a new one is added; picked_name_ is set so
            // a later change of the name clears the id.
            customer_id_ = known ? known->integer("id")
                                 : db_.add_customer(CustomerFields(name.toStdString(), document, phone));
            picked_name_ = name;
        } catch (const std::exception& e) {
            error_->setText(QStringLiteral("O cliente não foi cadastrado: ") + QString::fromUtf8(e.what()));
            return false;
        }
    }
    error_->clear();
    accept();
    return true;
}

std::optional<std::int64_t> create_order_ui(PageContext& ctx, const OrderSource& source) {
    Dialogs& dialogs = ctx.dialogs;
    const QString title = qs(NEW_ORDER_TITLE);
    // An empty source stops before any PIN, window or payment.
    if (source.items.empty()) {
        dialogs.warning(title, QStringLiteral("Adicione itens ao carrinho primeiro."));
        return std::nullopt;
    }
    try {
        // A discount above the limit needs the manager PIN here as at the counter's payment.
        const OrderAmounts amounts = order_amounts(source);
        // The PIN is asked before the window opens, using the clamped discount; a refused PIN
        // gives up with nothing stored.
        if (discount_needs_pin(amounts.discount, amounts.subtotal,
                               discount_pin_threshold(ctx.cfg_text("manager_pin_discount_percent"))) &&
            !manager_pin_allows(ctx, PinAction::Discount))
            return std::nullopt;
        OrderDialog form(ctx.db(), source, ctx.host.window_widget());
        // Any close other than acceptance gives up; nothing has been stored or paid yet.
        if (form.exec() != QDialog::Accepted) return std::nullopt;
        const Decimal deposit = form.deposit();
        std::vector<PaymentPart> applied;
        // A zero deposit skips the payment window and leaves applied empty, so no payment is
        // stored with the order.
        if (deposit.signum() > 0) {
            pos::PartsRequest request;
            request.total = deposit;
            request.heading = "Sinal do pedido";
            request.total_caption = "SINAL DO PEDIDO";
            request.pix = pix_settings_from_config(ctx.cfg);
            const std::optional<std::vector<PaymentPart>> handed =
                pos::SplitPaymentDialog::ask(request, ctx.host.window_widget());
            // Closing the payment window gives up the order as a whole.
            if (!handed) {
                dialogs.information(title, QStringLiteral("O sinal não foi recebido; o pedido não foi gerado."));
                return std::nullopt;
            }
            applied = applied_parts(deposit, *handed);
            // The deposit's cash is counted by the open register; the store takes none without it.
            if (cash_part(applied).signum() > 0 && !ctx.db().current_cash_session() &&
                offer_to_open_register(ctx, title,
                                       QStringLiteral("Não há caixa aberto para receber ") + qs(money(cash_part(applied))) +
                                           QStringLiteral(" do sinal em dinheiro.\nAbra o caixa para gerar o pedido."),
                                       QStringLiteral("Voltar")) != ClosedRegister::Opened) {
                dialogs.information(title, QStringLiteral("O pedido não foi gerado."));
                return std::nullopt;
            }
        }
        const std::string operator_name = ctx.operator_name();
        const OrderToStore order{source.items,
                                 form.line_notes(),
                                 amounts.discount,
                                 form.customer_id(),
                                 form.customer_entry()->text().trimmed().toStdString(),
                                 form.phone_entry()->text().trimmed().toStdString(),
                                 form.document_entry()->text().trimmed().toStdString(),
                                 form.due_at(),
                                 form.notes_edit()->toPlainText().trimmed().toStdString(),
                                 source.quote_id,
                                 operator_name};
        // The order and its deposit are stored together or not at all.
        const std::int64_t id = ctx.db().create_order(order, applied);
        // The events follow the stored order; cash_session_changed is raised only when cash was
        // part of the deposit.
        ctx.events.orders_changed(id);
        if (cash_part(applied).signum() > 0) ctx.events.cash_session_changed();
        ctx.host.request_sync(120);
        // The message is built from the stored row, so its number and paid amount are the store's;
        // if the row cannot be read, the id is still returned without a message.
        if (const std::optional<Row> stored = ctx.db().order(id)) dialogs.information(title, qs(order_created_message(*stored)));
        return id;
    } catch (const std::exception& e) {
        // Any exception on the way is logged, shown as an error and ends with nothing returned.
        ctx.log_diagnostic("create_order");
        dialogs.error(title, QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

bool order_from_cart_ui(PageContext& ctx) {
    // A cart source carries no customer and no quote, and the discount is parsed from the
    // counter's typed text.
    OrderSource source{ctx.cart, parsed_discount(ctx.discount_text), {}, {}, std::nullopt};
    // When no order is made, the cart and its discount stay as they were.
    if (!create_order_ui(ctx, source)) return false;
    ctx.cart.clear();
    ctx.discount_text = "0,00";
    ctx.events.sale_in_progress_changed();
    return true;
}

std::optional<std::int64_t> order_from_quote_ui(PageContext& ctx, const Row& quote) {
    // Only quotes whose status is "aberto" can become orders; any other status is refused with a
    // warning.
    if (quote.text("status") != "aberto") {
        ctx.dialogs.warning(qs(NEW_ORDER_TITLE), qs(QUOTE_CANCELLED_MESSAGE));
        return std::nullopt;
    }
    OrderSource source;
    try {
        // Reading the quote's lines or discount can throw; the error is shown and no window opens.
        source = OrderSource{quote_cart(quote), quote.amount("discount"), quote.text("customer_name"),
                             quote.text("customer_contact"), quote.integer("id")};
    } catch (const std::exception& e) {
        ctx.dialogs.error(qs(NEW_ORDER_TITLE), QString::fromUtf8(e.what()));
        return std::nullopt;
    }
    return create_order_ui(ctx, source);
}

}  // namespace nimbra::backoffice
