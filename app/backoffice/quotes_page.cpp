#include "app/backoffice/quotes_page.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>

#include "app/backoffice/backoffice_ui.h"
#include "app/backoffice/quotes.h"
#include "app/core/app.h"
#include "app/core/dialogs.h"
#include "app/core/theme.h"
#include "app/pos/totals.h"
#include "app/store/db.h"

namespace nimbra {

using backoffice::qs;

void page_quotes(App& app) {
    QWidget* page = app._page("quotes");
    if (!page) return;
    auto* layout = page->layout() ? page->layout() : new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* quotes = new backoffice::QuotesPage(app, page);
    layout->addWidget(quotes);
    app.set_widget("quote_tree", quotes->table());
    app.on(Hook::refresh_quotes, quotes, [quotes] { quotes->refresh(); });
}

void install_quote_actions(App& app) {
    // The page host lives exactly as long as the main screen being built.
    app.on(Hook::save_quote_from_cart, app.page_host.data(), [&app] { save_quote_from_cart(app); });
}

void save_quote_from_cart(App& app) {
    using namespace backoffice;
    Dialogs& dialogs = app.dialogs();
    if (app.cart.empty()) {
        dialogs.warning(QUOTE_TITLE, QUOTE_EMPTY_CART_MESSAGE);
        return;
    }
    QuotesPage* page = quotes_page(app);
    QString customer = page ? page->customer_entry()->text().trimmed() : QString();
    if (customer.isEmpty()) {
        const std::optional<QString> answer = dialogs.ask_string(QUOTE_TITLE, QUOTE_CUSTOMER_PROMPT);
        if (!answer || answer->trimmed().isEmpty()) return;
        customer = answer->trimmed();
    }
    const QString contact = page ? page->contact_entry()->text().trimmed() : QString();
    // The counter's discount as typed; the store refuses one above the subtotal.
    const auto* discount_entry = app.widget<QLineEdit>(COUNTER_DISCOUNT_WIDGET);
    const Decimal discount = parsed_discount(discount_entry ? discount_entry->text().toStdString() : std::string());
    try {
        const std::int64_t id =
            app.db->create_quote(customer.toStdString(), contact.toStdString(), app.cart, discount);
        if ((page = quotes_page(app))) {
            page->customer_entry()->clear();
            page->contact_entry()->clear();
        }
        dialogs.information(QUOTE_TITLE, qs(quote_saved_message(id)));
        app.refresh_quotes();
    } catch (const std::exception& e) {
        dialogs.error(QUOTE_TITLE, QString::fromUtf8(e.what()));
    }
}

std::optional<Row> _selected_quote(App& app) {
    using namespace backoffice;
    std::optional<Row> quote;
    if (QuotesPage* page = quotes_page(app)) {
        if (const auto id = page->selected_id()) quote = app.db->quote(*id);
    }
    if (!quote) app.dialogs().warning(QUOTES_TITLE, QUOTE_SELECT_MESSAGE);
    return quote;
}

void load_quote_to_cart(App& app) {
    using namespace backoffice;
    Dialogs& dialogs = app.dialogs();
    const std::optional<Row> quote = _selected_quote(app);
    if (!quote) return;
    try {
        if (quote->text("status") != "aberto") {
            dialogs.warning(QUOTE_TITLE, QUOTE_CANCELLED_MESSAGE);
            return;
        }
        if (!app.cart.empty() && !dialogs.ask_yes_no(QUOTE_TITLE, QUOTE_REPLACE_CART_QUESTION)) return;
        Cart lines = quote_cart(*quote);
        app.cart = std::move(lines);
        if (auto* discount_entry = app.widget<QLineEdit>(COUNTER_DISCOUNT_WIDGET))
            discount_entry->setText(qs(quote_discount_field_text(*quote)));
        app.show_page("pdv");
        app.call(Hook::refresh_cart);
        dialogs.information(QUOTE_TITLE, qs(quote_loaded_message(quote->integer("id"))));
    } catch (const std::exception& e) {
        dialogs.error(QUOTE_TITLE, QString::fromUtf8(e.what()));
    }
}

void view_quote(App& app) {
    using namespace backoffice;
    const std::optional<Row> quote = _selected_quote(app);
    if (!quote) return;
    try {
        const std::string text = quote_proposal_text(app.cfg, *quote);
        app._show_text_dialog(qs(quote_window_title(quote->integer("id"))), qs(text));
    } catch (const std::exception& e) {
        app.dialogs().error(QUOTE_TITLE, QString::fromUtf8(e.what()));
    }
}

void cancel_selected_quote(App& app) {
    using namespace backoffice;
    Dialogs& dialogs = app.dialogs();
    const std::optional<Row> quote = _selected_quote(app);
    if (!quote) return;
    const std::int64_t id = quote->integer("id");
    if (!dialogs.ask_yes_no(QUOTE_TITLE, qs(quote_cancel_question(id)))) return;
    try {
        app.db->cancel_quote(id);
        app.refresh_quotes();
    } catch (const std::exception& e) {
        dialogs.error(QUOTE_TITLE, QString::fromUtf8(e.what()));
    }
}

namespace backoffice {

namespace {

std::vector<catalogue::ColumnSpec> quote_columns() {
    constexpr Qt::Alignment centre = Qt::AlignCenter;
    constexpr Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    return {{"id", "Nº", 65, centre},          {"date", "DATA", 175, centre},  {"customer", "CLIENTE", 260, left},
            {"contact", "CONTATO", 175, left}, {"total", "VALOR", 130, centre}, {"status", "STATUS", 90, centre}};
}

QLineEdit* make_field(QWidget* parent, const QString& placeholder) {
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    edit->setFont(ui_font(11));
    edit->setFixedHeight(38);
    edit->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; "
                                       "border-radius: 10px; padding: 0 12px; }")
                            .arg(Palette::INPUT, Palette::TEXT, Palette::BORDER));
    return edit;
}

}  // namespace

QuotesPage* quotes_page(App& app) {
    if (!app.page_built("quotes")) return nullptr;
    return app.pages["quotes"]->findChild<QuotesPage*>();
}

QuotesPage::QuotesPage(App& app, QWidget* parent) : QWidget(parent), app_(app) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(12);

    QFrame* card = app_._card(this);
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
    customer_ = make_field(card, "Nome do cliente *");
    contact_ = make_field(card, "Contato (opcional)");
    fields->addWidget(customer_, 0, 0);
    fields->addWidget(contact_, 0, 1);
    fields->setColumnStretch(0, 2);
    fields->setColumnStretch(1, 1);
    save_ = make_button(card, "Salvar carrinho atual como orçamento", Palette::PURPLE, Palette::PURPLE2, 37);
    fields->addWidget(save_, 1, 0, 1, 2);
    cv->addLayout(fields);
    root->addWidget(card);

    auto* actions = new QHBoxLayout();
    actions->setSpacing(10);
    load_ = make_button(this, "Carregar no PDV", Palette::CARD2, Palette::HOVER, 36);
    view_ = make_button(this, "Ver proposta", Palette::CARD2, Palette::HOVER, 36);
    cancel_ = make_button(this, "Cancelar orçamento", Palette::CARD2, Palette::HOVER, 36);
    for (QPushButton* b : {load_, view_, cancel_}) {
        b->setMinimumWidth(170);
        actions->addWidget(b);
    }
    actions->addStretch(1);
    root->addLayout(actions);

    model_ = new catalogue::CatalogueTableModel(quote_columns(), this);
    table_ = make_table(this, model_);
    root->addWidget(table_, 1);

    connect(save_, &QPushButton::clicked, this, [this] { save_quote_from_cart(app_); });
    connect(load_, &QPushButton::clicked, this, [this] { load_quote_to_cart(app_); });
    connect(view_, &QPushButton::clicked, this, [this] { view_quote(app_); });
    connect(cancel_, &QPushButton::clicked, this, [this] { cancel_selected_quote(app_); });
    connect(table_, &QTableView::doubleClicked, this, [this] { view_quote(app_); });
}

void QuotesPage::refresh() {
    try {
        std::vector<catalogue::TableRow> rows;
        for (const QuoteRow& r : quote_rows(app_.db->quotes())) rows.push_back(table_row(r.id, r.cells));
        model_->set_rows(std::move(rows));
    } catch (const std::exception&) {
        app_._log_diagnostic("refresh_quotes");
    }
}

std::optional<std::int64_t> QuotesPage::selected_id() const { return selected_row_id(table_); }

bool QuotesPage::select_quote(std::int64_t quote_id) { return select_row_id(table_, quote_id); }

}  // namespace backoffice
}  // namespace nimbra
