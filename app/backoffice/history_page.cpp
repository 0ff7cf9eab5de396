/*
 * The sales history page is made of metric cards, a filter bar, action buttons and a table whose
 * rows come from history_view. Every change of a filter widget, and each sale change reported
 * through ctx_.events, calls refresh. refresh reads all four filters, asks the store for the kept
 * sales, and replaces the table rows and the card texts. Details and reprint rebuild the receipt
 * from the store by sale id, cancellation and returns go through change_selected_sale, and the CSV
 * button hands off to export_sales_csv_ui.
 */
#include "app/backoffice/history_page.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>

#include "app/backoffice/backoffice_ui.h"
#include "app/backoffice/history.h"
#include "app/backoffice/sale_changes.h"
#include "app/backoffice/sale_changes_ui.h"
#include "app/printing/receipt.h"
#include "app/printing/spooler.h"
#include "app/store/db.h"
#include "app/ui/cards.h"
#include "app/ui/dialogs.h"
#include "app/ui/file_actions.h"
#include "app/ui/page.h"
#include "app/ui/theme.h"

namespace nimbra {

namespace backoffice {

namespace {

// Each column gives a key, a header, a width in pixels and an alignment, in the same order as the
// cells history_row builds. A change to one needs the same change to the other.
std::vector<ColumnSpec> history_columns() {
    constexpr Qt::Alignment centre = Qt::AlignCenter;
    constexpr Qt::Alignment left = Qt::AlignLeft | Qt::AlignVCenter;
    return {{"id", "VENDA", 65, centre},      {"date", "DATA", 155, centre},   {"total", "TOTAL", 100, centre},
            {"paid", "PAGO", 100, centre},    {"change", "TROCO", 100, centre}, {"pay", "PAGAMENTO", 105, centre},
            {"status", "FISCAL", 90, centre}, {"key", "CHAVE", 250, left},   {"operator", "OPERADOR", 140, left},
            {"buyer", "COMPRADOR", 260, left}};
}

// Converts any range of C strings, such as the filter name arrays, into a QStringList for the
// combo boxes.
QStringList texts(const auto& items) {
    QStringList out;
    for (const char* item : items) out << QString::fromUtf8(item);
    return out;
}

}  // namespace

HistoryPage::HistoryPage(PageContext& context, QWidget* parent, HistoryPageOptions options)
    : Page(context, parent), options_(std::move(options)) {
    // The clock and the spooler in options_ are optional; when unset they fall back to the system
    // clock and the system spooler, so refresh and reprint can always call them.
    if (!options_.now) options_.now = [] { return QDateTime::currentDateTime(); };
    if (!options_.spooler) options_.spooler = [] { return make_system_spooler(); };

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(12);

    auto* metrics = new QHBoxLayout();
    metrics->setSpacing(12);
    auto metric = [&](const char* title, const char* value, const char* caption, const char* accent) {
        return add_metric_card(metrics, this, title, value, caption, accent);
    };
    revenue_ = metric("Faturamento", "R$ 0,00", "dentro do filtro", Palette::TEXT);
    // This card is made with make_metric_card so both its value label and its caption label can be
    // kept, and the caption later shows the listed row count.
    const MetricCard count_card = make_metric_card(this, "Vendas", "0", "0 registros exibidos", Palette::PURPLE3);
    metrics->addWidget(count_card.card, 1);
    count_ = count_card.value;
    listed_ = count_card.caption;
    average_ = metric("Ticket médio", "R$ 0,00", "média por venda", Palette::SUCCESS);
    change_ = metric("Troco", "R$ 0,00", "troco total exibido", Palette::CYAN);
    root->addLayout(metrics);

    QFrame* card = make_card(this);
    auto* cv = new QVBoxLayout(card);
    cv->setContentsMargins(18, 12, 18, 12);
    cv->setSpacing(4);
    cv->addWidget(make_label(card, "Histórico detalhado", ui_font(14, true), Palette::TEXT));
    QLabel* help = make_label(card,
                              "Duplo clique abre os detalhes completos da venda. Você também pode filtrar por período "
                              "e pagamento e reimprimir o cupom.",
                              ui_font(9), Palette::MUTED);
    help->setWordWrap(true);
    cv->addWidget(help);
    root->addWidget(card);

    auto* bar = new QHBoxLayout();
    bar->setSpacing(8);
    search_ = new QLineEdit(this);
    search_->setPlaceholderText("Buscar venda, data, valor ou pagamento");
    search_->setFont(ui_font(10));
    search_->setFixedHeight(37);
    search_->setStyleSheet(QStringLiteral("QLineEdit { background: #111c2b; color: %1; border: 1px solid %2; "
                                          "border-radius: 10px; padding: 0 12px; }")
                               .arg(Palette::TEXT, Palette::BORDER));
    bar->addWidget(search_, 1);
    buyer_ = new QLineEdit(this);
    buyer_->setObjectName(QStringLiteral("history_buyer_filter"));
    buyer_->setPlaceholderText(QStringLiteral("CPF/CNPJ do comprador"));
    buyer_->setFont(ui_font(10));
    buyer_->setFixedHeight(37);
    buyer_->setFixedWidth(190);
    // Copies the search field's style so the two fields look alike.
    buyer_->setStyleSheet(search_->styleSheet());
    bar->addWidget(buyer_);
    payment_ = make_filter_combo(this, texts(HISTORY_PAYMENTS), 130);
    period_ = make_filter_combo(this, texts(HISTORY_PERIODS), 112);
    bar->addWidget(payment_);
    bar->addWidget(period_);
    details_ = make_button(this, "Detalhes", "#28374f", Palette::HOVER, 37, 88);
    reprint_ = make_button(this, "Reimprimir", Palette::PURPLE, Palette::PURPLE2, 37, 98);
    export_ = make_button(this, "Exportar CSV", Palette::CARD2, Palette::HOVER, 37, 105);
    bar->addWidget(details_);
    bar->addWidget(reprint_);
    bar->addWidget(export_);
    cancel_ = make_button(this, "Cancelar venda", "#5a2430", "#7a2f3e", 37, 118);
    return_ = make_button(this, "Devolução", "#28374f", Palette::HOVER, 37, 95);
    bar->addWidget(return_);
    bar->addWidget(cancel_);
    root->addLayout(bar);

    model_ = new TableModel(history_columns(), this);
    table_ = make_table(this, model_);
    root->addWidget(table_, 1);

    // Each keystroke and each combo change runs the whole query again.
    connect(search_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(buyer_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(payment_, &QComboBox::currentTextChanged, this, [this] { refresh(); });
    connect(period_, &QComboBox::currentTextChanged, this, [this] { refresh(); });
    connect(details_, &QPushButton::clicked, this, [this] { show_sale_details(); });
    connect(reprint_, &QPushButton::clicked, this, [this] { reprint(); });
    connect(export_, &QPushButton::clicked, this, [this] { export_sales_csv_ui(ctx_); });
    connect(table_, &QTableView::doubleClicked, this, [this] { show_sale_details(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { cancel_selected_sale(); });
    connect(return_, &QPushButton::clicked, this, [this] { return_selected_items(); });
    // A sale change refreshes the page even when it is hidden, unlike the two events below.
    connect(&ctx_.events, &ChangeEvents::sale_changed, this, [this] { refresh(); });

    // A hidden page reads its rows when it is raised (shown).
    connect(&ctx_.events, &ChangeEvents::sale_finished, this, [this] {
        if (isVisible()) refresh();
    });
    connect(&ctx_.events, &ChangeEvents::sync_merged, this, [this](const SyncMerged& merged) {
        if (merged.sales && isVisible()) refresh();
    });
}

void HistoryPage::refresh() {
    try {
        HistoryFilter filter;
        filter.search = search_->text().toStdString();
        filter.payment = payment_->currentText().toStdString();
        filter.period = period_->currentText().toStdString();
        filter.buyer_document = buyer_->text().toStdString();
        const HistoryView view = history_view(ctx_.db(), filter, options_.now());
        std::vector<TableRow> rows;
        rows.reserve(view.rows.size());
        for (const HistoryRow& r : view.rows) rows.push_back(table_row(r.id, r.cells));
        // set_rows replaces every row at once, and the cards below are set from the same view, so
        // table and figures always match.
        model_->set_rows(std::move(rows));
        revenue_->setText(qs(view.figures.revenue));
        count_->setText(qs(view.figures.count));
        listed_->setText(qs(view.figures.listed + " registros exibidos"));
        average_->setText(qs(view.figures.average));
        change_->setText(qs(view.figures.change));
    } catch (const std::exception&) {
        // Any exception from the store or from formatting is logged under "refresh_history", and
        // the previous rows and figures stay on screen.
        ctx_.log_diagnostic("refresh_history");
    }
}

bool HistoryPage::select_sale(std::int64_t sale_id) { return select_row_id(table_, sale_id); }

std::optional<PrintJob> HistoryPage::sale_print_job(std::int64_t sale_id) {
    // By its id: a sale older than the newest 500 is listed by the filters too.
    const std::optional<Row> sale = ctx_.db().sale_by_id(sale_id);
    // An id no longer in the store gives no job, so details and reprint then do nothing.
    if (!sale) return std::nullopt;
    // The shop header comes from the configuration, and the body includes both the items and the
    // returns.
    return receipt_print_job(receipt_shop_from_config(ctx_.cfg),
                             stored_sale_receipt(*sale, ctx_.db().sale_items(sale_id), ctx_.db().sale_returns(sale_id)));
}

std::optional<std::string> HistoryPage::sale_receipt_text(std::int64_t sale_id) {
    std::optional<PrintJob> job = sale_print_job(sale_id);
    if (!job) return std::nullopt;
    // Only the job's text is kept, for the details view.
    return std::move(job->text);
}

void HistoryPage::show_sale_details() {
    const auto id = selected_row_id(table_);
    if (!id) return;
    const auto text = sale_receipt_text(*id);
    if (!text) return;
    // A sale that delivered an order names it, in the title and above the receipt.
    const std::optional<Row> sale = ctx_.db().sale_by_id(*id);
    // A sale that vanished between the two reads simply gets no order caption.
    const std::string order = sale ? sale_order_caption(ctx_.db(), *sale) : std::string();
    if (order.empty()) {
        ctx_.show_text(QStringLiteral("Venda %1").arg(*id), qs(*text));
        return;
    }
    // For example, sale 15 that delivered order K7-42 gets the title "Venda 15 • Pedido K7-42",
    // with the caption also placed above the receipt text.
    ctx_.show_text(QStringLiteral("Venda %1 • %2").arg(*id).arg(qs(order)), qs(order + "\n\n" + *text));
}

void HistoryPage::reprint() {
    const auto id = selected_row_id(table_);
    if (!id) return;
    const auto job = sale_print_job(*id);
    if (!job) return;
    // A new spooler is made for each reprint from the factory in options_.
    const std::unique_ptr<PrintSpooler> spooler = options_.spooler();
    // The job prints on the configured printer_name; its message is shown as information on
    // success and as a warning otherwise.
    const PrintResult result = print_job(*spooler, *job, ctx_.cfg_text("printer_name"));
    if (result.ok)
        ctx_.dialogs.information("Impressão", qs(result.message));
    else
        ctx_.dialogs.warning("Impressão", qs(result.message));
}

// Shared by cancellation and return: it warns when no row is selected, and otherwise runs the
// given change on the selected id and then selects that sale again.
void HistoryPage::change_selected_sale(const char* title, const char* none_selected,
                                       bool (*change)(PageContext&, std::int64_t)) {
    const auto id = selected_row_id(table_);
    if (!id) {
        ctx_.dialogs.warning(title, none_selected);
        return;
    }
    // The change's boolean result is not read; the sale is reselected either way.
    change(ctx_, *id);
    select_sale(*id);  // the refresh that followed the change cleared the selection
}

void HistoryPage::cancel_selected_sale() {
    // Passes cancel_sale_ui as the change, with the cancellation title and its own empty-selection
    // warning.
    change_selected_sale(CANCEL_TITLE, "Selecione uma venda na lista para cancelar.", cancel_sale_ui);
}

void HistoryPage::return_selected_items() {
    change_selected_sale(RETURN_TITLE, "Selecione uma venda na lista para a devolução.", return_items_ui);
}

}  // namespace backoffice
}  // namespace nimbra
