/*
 * Builds the quotes page: a card with customer and contact fields and the save button, a row of
 * action buttons and a table of quotes. Each action on an existing quote starts from
 * selected_quote, which reads the selected row's id back from the store and warns when there is
 * none. Exceptions from the store or the quote helpers are shown as error dialogs. Saving goes
 * through the free save_quote_from_cart, which uses the shared PageContext cart and discount text
 * and accepts a null page. Saving and cancelling both emit quote_saved, which this page listens to
 * so it can reload its table. PDF and print both build a QuoteDocument through
 * with_selected_document.
 */
#include "app/backoffice/quotes_page.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>

#include "app/backoffice/backoffice_ui.h"
#include "app/backoffice/order_dialog.h"
#include "app/backoffice/quote_document.h"
#include "app/backoffice/quotes.h"
#include "app/pos/totals.h"
#include "app/store/db.h"
#include "app/ui/cards.h"
#include "app/ui/customer_picker.h"
#include "app/ui/dialogs.h"
#include "app/ui/page.h"
#include "app/ui/theme.h"

namespace nimbra {

using backoffice::qs;

namespace backoffice {

namespace {

// Widths in pixels, in the same order as the six cells quote_row builds.
std::vector<ColumnSpec> quote_columns() {
    constexpr Qt::Alignment centre = Qt::AlignCenter;
    constexpr Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    return {{"id", "Nº", 65, centre},          {"date", "DATA", 175, centre},  {"customer", "CLIENTE", 260, left},
            {"contact", "CONTATO", 175, left}, {"total", "VALOR", 130, centre}, {"status", "STATUS", 90, centre}};
}

}  // namespace

QuotesPage::QuotesPage(PageContext& context, QWidget* parent) : Page(context, parent) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(12);

    QFrame* card = make_card(this);
    auto* cv = new QVBoxLayout(card);
    cv->setContentsMargins(20, 16, 20, 16);
    cv->setSpacing(8);
    cv->addWidget(make_label(card, "Orçamentos e propostas", ui_font(19, true), Palette::TEXT));
    QLabel* help = make_label(card,
                              "Salve o carrinho como orçamento. Um orçamento NÃO é uma venda, não mexe no estoque e "
                              "não emite nota fiscal.",
                              ui_font(10), Palette::MUTED);
    help->setWordWrap(true);
    help->setMaximumWidth(900);
    cv->addWidget(help);
    auto* fields = new QGridLayout();
    fields->setHorizontalSpacing(10);
    fields->setVerticalSpacing(10);
    customer_ = make_form_field(card, "Nome do cliente *");
    contact_ = make_form_field(card, "Contato (opcional)");
    fields->addWidget(customer_, 0, 0);
    fields->addWidget(contact_, 0, 1);
    // A registered customer fills both fields; a free name still works.
    pick_customer_ = make_button(card, "Escolher cliente…", Palette::CARD2, Palette::HOVER, 37);
    pick_customer_->setObjectName(QStringLiteral("quote_pick_customer"));
    fields->addWidget(pick_customer_, 0, 2);
    fields->setColumnStretch(0, 2);
    fields->setColumnStretch(1, 1);
    save_ = make_button(card, "Salvar carrinho atual como orçamento", Palette::PURPLE, Palette::PURPLE2, 37);
    // The save button spans row 1 across all three columns.
    fields->addWidget(save_, 1, 0, 1, 3);
    cv->addLayout(fields);
    root->addWidget(card);

    auto* actions = new QHBoxLayout();
    actions->setSpacing(10);
    load_ = make_button(this, "Carregar no PDV", Palette::CARD2, Palette::HOVER, 36);
    view_ = make_button(this, "Ver proposta", Palette::CARD2, Palette::HOVER, 36);
    cancel_ = make_button(this, "Cancelar orçamento", Palette::CARD2, Palette::HOVER, 36);
    pdf_ = make_button(this, "Proposta em PDF", Palette::PURPLE, Palette::PURPLE2, 36);
    print_ = make_button(this, "Imprimir proposta", Palette::CARD2, Palette::HOVER, 36);
    order_ = make_button(this, "Gerar pedido", Palette::PURPLE, Palette::PURPLE2, 36);
    // Buttons are added in this order, not the order they were created, so the bar reads load,
    // order, view, PDF, print, cancel.
    for (QPushButton* b : {load_, order_, view_, pdf_, print_, cancel_}) {
        b->setMinimumWidth(150);
        actions->addWidget(b);
    }
    actions->addStretch(1);
    root->addLayout(actions);

    model_ = new TableModel(quote_columns(), this);
    table_ = make_table(this, model_);
    root->addWidget(table_, 1);

    // Each connection has this page as its context object, so it goes away when the page is
    // destroyed.
    connect(save_, &QPushButton::clicked, this, [this] { save_quote_from_cart(); });
    connect(pick_customer_, &QPushButton::clicked, this, [this] { pick_customer(); });
    connect(load_, &QPushButton::clicked, this, [this] { load_quote_to_cart(); });
    connect(view_, &QPushButton::clicked, this, [this] { view_quote(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { cancel_selected_quote(); });
    connect(pdf_, &QPushButton::clicked, this, [this] { save_selected_quote_pdf(); });
    connect(print_, &QPushButton::clicked, this, [this] { print_selected_quote(); });
    connect(order_, &QPushButton::clicked, this, [this] { order_from_selected_quote(); });
    // Double-clicking a row opens the same proposal view as "Ver proposta".
    connect(table_, &QTableView::doubleClicked, this, [this] { view_quote(); });

    // quote_saved is emitted on save and on cancel, so both reload the list, including saves
    // started while another page is shown.
    connect(&ctx_.events, &ChangeEvents::quote_saved, this, [this] { refresh(); });
}

// Passes this page so the typed customer and contact are used and cleared.
void QuotesPage::save_quote_from_cart() { backoffice::save_quote_from_cart(ctx_, this); }

void QuotesPage::refresh() {
    // A failing read keeps the rows already shown and only logs a diagnostic, with no dialog.
    try {
        std::vector<TableRow> rows;
        for (const QuoteRow& r : quote_rows(ctx_.db().quotes())) rows.push_back(table_row(r.id, r.cells));
        model_->set_rows(std::move(rows));
    } catch (const std::exception&) {
        ctx_.log_diagnostic("refresh_quotes");
    }
}

void save_quote_from_cart(PageContext& ctx, QuotesPage* page) {
    // A QPointer becomes null if the page is destroyed, and it is null when no page was given.
    // Every use of the fields checks it again, including after the prompt.
    QPointer<QuotesPage> fields = page;
    Dialogs& dialogs = ctx.dialogs;
    // The empty cart is checked first, so no prompt is asked for nothing.
    if (ctx.cart.empty()) {
        dialogs.warning(QUOTE_TITLE, QUOTE_EMPTY_CART_MESSAGE);
        return;
    }
    QString customer = fields ? fields->customer_entry()->text().trimmed() : QString();
    if (customer.isEmpty()) {
        const std::optional<QString> answer = dialogs.ask_string(QUOTE_TITLE, QUOTE_CUSTOMER_PROMPT);
        // Cancelling the prompt or answering only blanks ends without saving or any message.
        if (!answer || answer->trimmed().isEmpty()) return;
        customer = answer->trimmed();
    }
    const QString contact = fields ? fields->contact_entry()->text().trimmed() : QString();
    // The counter's discount as typed; the store refuses one above the subtotal.
    const Decimal discount = parsed_discount(ctx.discount_text);
    try {
        const std::int64_t id =
            ctx.db().create_quote(customer.toStdString(), contact.toStdString(), ctx.cart, discount);
        // The fields are cleared only after the store accepted the quote; on failure they keep
        // what was typed.
        if (fields) {
            fields->customer_entry()->clear();
            fields->contact_entry()->clear();
        }
        dialogs.information(QUOTE_TITLE, qs(quote_saved_message(id)));
        // Tells this page and any other listener that the list changed.
        ctx.events.quote_saved(id);
    } catch (const std::exception& e) {
        dialogs.error(QUOTE_TITLE, QString::fromUtf8(e.what()));
    }
}

std::optional<Row> QuotesPage::selected_quote() {
    std::optional<Row> quote;
    // A selected id whose quote is no longer in the store gets the same warning as no selection.
    if (const auto id = selected_id()) quote = ctx_.db().quote(*id);
    if (!quote) ctx_.dialogs.warning(QUOTES_TITLE, QUOTE_SELECT_MESSAGE);
    return quote;
}

void QuotesPage::load_quote_to_cart() {
    Dialogs& dialogs = ctx_.dialogs;
    const std::optional<Row> quote = selected_quote();
    if (!quote) return;
    try {
        // Only status "aberto" loads; any other status gets the cancelled message.
        if (quote->text("status") != "aberto") {
            dialogs.warning(QUOTE_TITLE, QUOTE_CANCELLED_MESSAGE);
            return;
        }
        // Confirmation is asked only when the cart has items; declining leaves the cart untouched.
        if (!ctx_.cart.empty() && !dialogs.ask_yes_no(QUOTE_TITLE, QUOTE_REPLACE_CART_QUESTION)) return;
        // Parsed into a local first, so an invalid quote throws before the current cart and
        // discount are replaced.
        Cart lines = quote_cart(*quote);
        ctx_.cart = std::move(lines);
        // The stored discount goes back into the counter's field as text, for example "5,00".
        ctx_.discount_text = quote_discount_field_text(*quote);
        ctx_.host.show_page("pdv");
        ctx_.events.quote_loaded(quote->integer("id"));
        dialogs.information(QUOTE_TITLE, qs(quote_loaded_message(quote->integer("id"))));
    } catch (const std::exception& e) {
        dialogs.error(QUOTE_TITLE, QString::fromUtf8(e.what()));
    }
}

void QuotesPage::view_quote() {
    const std::optional<Row> quote = selected_quote();
    if (!quote) return;
    try {
        // The proposal tolerates unreadable lines, so a quote that cannot be loaded can still be
        // viewed.
        const std::string text = quote_proposal_text(ctx_.cfg, *quote);
        ctx_.show_text(qs(quote_window_title(quote->integer("id"))), qs(text));
    } catch (const std::exception& e) {
        ctx_.dialogs.error(QUOTE_TITLE, QString::fromUtf8(e.what()));
    }
}

void QuotesPage::cancel_selected_quote() {
    Dialogs& dialogs = ctx_.dialogs;
    const std::optional<Row> quote = selected_quote();
    if (!quote) return;
    const std::int64_t id = quote->integer("id");
    // Declining does nothing. After cancel_quote, the event reloads the table.
    if (!dialogs.ask_yes_no(QUOTE_TITLE, qs(quote_cancel_question(id)))) return;
    try {
        ctx_.db().cancel_quote(id);
        ctx_.events.quote_saved(id);
    } catch (const std::exception& e) {
        dialogs.error(QUOTE_TITLE, QString::fromUtf8(e.what()));
    }
}

void QuotesPage::order_from_selected_quote() {
    const std::optional<Row> quote = selected_quote();
    // The quote is passed whatever its status; selected_quote already warned when nothing was
    // selected.
    if (quote) order_from_quote_ui(ctx_, *quote);
}

void QuotesPage::with_selected_document(const std::function<void(const Row&, const QuoteDocument&)>& act) {
    const std::optional<Row> quote = selected_quote();
    if (!quote) return;
    try {
        // The document is built inside the try, so a throw from quote_document or from act becomes
        // an error dialog.
        act(*quote, quote_document(ctx_.cfg, *quote));
    } catch (const std::exception& e) {
        ctx_.dialogs.error(QUOTE_TITLE, QString::fromUtf8(e.what()));
    }
}

void QuotesPage::save_selected_quote_pdf() {
    with_selected_document([this](const Row& quote, const QuoteDocument& doc) {
        Dialogs& dialogs = ctx_.dialogs;
        // Offers "Orcamento-<id>.pdf". An empty path means the dialog was cancelled, and nothing
        // is shown.
        const QString path = dialogs.save_file(QStringLiteral("Proposta em PDF"), QStringLiteral(".pdf"),
                                               {FileType{QStringLiteral("PDF"), QStringLiteral("*.pdf")}},
                                               qs(quote_file_name(quote.integer("id"))));
        if (path.isEmpty()) return;
        QString error;
        if (!save_quote_pdf(path, doc, &error)) {
            dialogs.error(QUOTE_TITLE, error);
            return;
        }
        dialogs.information(QUOTE_TITLE, QStringLiteral("Proposta salva em:\n") + path);
    });
}

void QuotesPage::print_selected_quote() {
    with_selected_document([this](const Row&, const QuoteDocument& doc) {
        Dialogs& dialogs = ctx_.dialogs;
        // The configured printer_name comes first, then the context's printer_choice; with
        // neither, the default branch below uses the system's default printer.
        QString name = qs(ctx_.cfg_text("printer_name")).trimmed();
        if (name.isEmpty() && ctx_.printer_choice) name = qs(*ctx_.printer_choice);
        std::unique_ptr<QPrinter> printer;
        // A factory skips the check for installed printers; if it returns null, the lambda stops
        // with no message.
        if (printer_factory_) {
            printer = printer_factory_(name);
        } else {
            // Warns and stops before building a QPrinter when the system lists no printers.
            if (QPrinterInfo::availablePrinterNames().isEmpty()) {
                dialogs.warning(QStringLiteral("Impressão"), QStringLiteral("Nenhuma impressora instalada foi encontrada."));
                return;
            }
            printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
            printer->setPrinterName(name.isEmpty() ? QPrinterInfo::defaultPrinterName() : name);
        }
        if (!printer) return;
        // The document title becomes the print job's name.
        printer->setDocName(qs(doc.title));
        QString error;
        if (!paint_quote_document(*printer, doc, &error)) {
            dialogs.warning(QStringLiteral("Impressão"), error);
            return;
        }
        // Reports the name set on the printer, which is the system default when no name was
        // configured.
        dialogs.information(QStringLiteral("Impressão"), QStringLiteral("Proposta enviada para: ") + printer->printerName());
    });
}

std::optional<std::int64_t> QuotesPage::selected_id() const { return selected_row_id(table_); }

bool QuotesPage::select_quote(std::int64_t quote_id) { return select_row_id(table_, quote_id); }

void QuotesPage::pick_customer() {
    std::optional<Row> customer;
    try {
        // The picker starts from what is already typed. A store error is shown, and the fields
        // stay as they were.
        customer = CustomerPicker::pick(ctx_.db(), window(), customer_->text().trimmed());
    } catch (const std::exception& e) {
        ctx_.dialogs.error(QUOTE_TITLE, QString::fromUtf8(e.what()));
        return;
    }
    // Closing the picker without a choice leaves the fields as typed.
    if (!customer) return;
    customer_->setText(QString::fromStdString(customer->text("name")));
    // The contact a quote prints: the phone (WhatsApp), else the e-mail.
    const std::string phone = customer->text("phone");
    contact_->setText(QString::fromStdString(phone.empty() ? customer->text("email") : phone));
}

}  // namespace backoffice
}  // namespace nimbra
