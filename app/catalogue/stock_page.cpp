/*
 * Builds the stock tab: four figure cards, an explanatory card, a search bar with re-stock and
 * sync buttons, and a paged product table. Each search keystroke changes the model's search key at
 * once and restarts a timer. When the timer fires, the figures are counted from the store over the
 * same key. Product change events update only the affected rows, and the figures are recounted
 * only while the page is visible. refresh() cancels any pending timer and reloads both the list
 * and the figures.
 */
#include "app/catalogue/stock_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

#include "app/catalogue/catalogue_tables.h"
#include "app/catalogue/catalogue_ui.h"
#include "app/store/db.h"
#include "app/ui/cards.h"
#include "app/ui/dialogs.h"
#include "app/ui/page.h"
#include "app/ui/theme.h"

namespace nimbra {

namespace catalogue {

StockPage::StockPage(PageContext& context, QWidget* parent) : Page(context, parent) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(12);

    auto* metrics = new QHBoxLayout();
    metrics->setSpacing(12);
    // Every card starts at "0" and holds that value until update_figures() writes the counts.
    auto metric = [&](const char* title, const char* caption, const char* accent) {
        return add_metric_card(metrics, this, title, "0", caption, accent);
    };
    units_ = metric("Unidades controladas", "saldo somado", Palette::TEXT);
    tracked_ = metric("Produtos controlados", "com baixa automática", Palette::PURPLE3);
    low_ = metric("Estoque baixo", "entre 1 e 5 unidades", Palette::WARNING);
    empty_ = metric("Sem estoque", "precisam de reposição", Palette::DANGER);
    root->addLayout(metrics);

    QFrame* info = make_card(this);
    auto* iv = new QVBoxLayout(info);
    iv->setContentsMargins(18, 12, 18, 12);
    iv->addWidget(make_label(info, "Controle de estoque", ui_font(15, true), Palette::TEXT));
    QLabel* text = make_label(info,
                              "Produtos vendidos por metro/m² ficam como estoque livre nesta versão. Produtos por "
                              "unidade podem ter baixa automática após pagamento.",
                              ui_font(10), Palette::MUTED);
    text->setWordWrap(true);
    text->setMaximumWidth(900);
    iv->addWidget(text);
    root->addWidget(info);

    auto* bar = new QHBoxLayout();
    bar->setSpacing(8);
    search_ = new QLineEdit(this);
    search_->setPlaceholderText("Buscar produto no estoque");
    style_entry(search_, 38);
    bar->addWidget(search_, 1);
    restock_ = new QPushButton("＋ Re-stock", this);
    style_button(restock_, Palette::PURPLE, Palette::PURPLE2, "#ffffff", 10, 38);
    sync_ = new QPushButton("↻ Sincronizar", this);
    style_button(sync_, "#28374f", "#3a4970", Palette::TEXT, 10, 38);
    bar->addWidget(restock_);
    bar->addWidget(sync_);
    root->addLayout(bar);

    // Read a screen at a time, searched in the store over code and name.
    model_ = new ProductListModel(
        ctx_.db(), stock_columns(), [](const Row& p) { return stock_table_row(product_from_row(p)); }, this);
    table_ = make_catalogue_table(this, model_, stock_columns());
    root->addWidget(table_, 1);

    // The list follows each key; the figures, which read every match, wait for a pause.
    figures_later_ = make_figures_timer(this, [this] { update_list(ctx_, [this] { update_figures(); }); });
    connect(search_, &QLineEdit::textChanged, this, [this] {
        const std::string key = search_key(search_->text().toStdString());
        // When the key derived from the new text equals the model's current key, neither the list
        // nor the timer is touched.
        if (key == model_->search_key()) return;
        update_list(ctx_, [this, &key] { model_->set_search_key(key); });
        // QTimer::start restarts a running timer, so the figures wait until the typing pauses.
        figures_later_->start();
    });
    connect(restock_, &QPushButton::clicked, this, [this] { restock_from_stock_tab(); });
    connect(sync_, &QPushButton::clicked, this, [this] { ctx_.host.sync_now(); });
    // A double click on a row does the same as the re-stock button.
    connect(table_, &QTableView::doubleClicked, this, [this] { restock_from_stock_tab(); });

    follow_product_changes(this, ctx_.events, [this](const RowSet& products) { apply_changes(products); });
}

void StockPage::refresh() {
    // A figure count that is still pending would only repeat the one done below, so it is dropped.
    figures_later_->stop();
    update_list(ctx_, [this] {
        model_->set_search_key(search_key(search_->text().toStdString()));
        update_figures();
    });
}

void StockPage::apply_changes(const RowSet& products) {
    update_list(ctx_, [this, &products] {
        model_->apply(products);
        // A hidden page counts again when it is raised (shown).
        if (isVisible()) update_figures();
    });
}

void StockPage::update_figures() {
    std::vector<std::pair<long long, long long>> stocks;
    // The tally uses the model's own search key, so the figures describe the same products the
    // table lists. Each tracked stock value comes with its product count and is turned into a pair
    // of integers for stock_metrics.
    for (const auto& [stock, n] : ctx_.db().listing_tally(model_->search_key(), ListingText::CodeName, true).tracked_stocks)
        stocks.emplace_back(stock.integer(), n);
    const StockMetrics m = stock_metrics(stocks);
    units_->setText(QString::number(m.units));
    tracked_->setText(QString::number(m.tracked));
    low_->setText(QString::number(m.low));
    empty_->setText(QString::number(m.empty));
}

// Returns false when the product is not among the listed rows.
bool StockPage::select_product(std::int64_t pid) { return select_product_row(table_, pid); }

void StockPage::restock_from_stock_tab() {
    // With no row selected, the user is warned and nothing is re-stocked.
    const auto id = selected_id(table_);
    if (!id) {
        ctx_.dialogs.warning("Re-stock", "Selecione um produto no estoque.");
        return;
    }
    restock_product_by_id(ctx_, *id);
}

}  // namespace catalogue
}  // namespace nimbra
