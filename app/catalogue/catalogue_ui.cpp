#include "app/catalogue/catalogue_ui.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTableView>

#include <climits>
#include <exception>

#include "app/catalogue/catalogue_tables.h"
#include "app/catalogue/stock_rules.h"
#include "app/core/app.h"
#include "app/core/dialogs.h"
#include "app/core/theme.h"
#include "app/store/db.h"

namespace nimbra::catalogue {

const char* tone_color(Tone tone) {
    switch (tone) {
        case Tone::Text: return Palette::TEXT;
        case Tone::Muted: return Palette::MUTED;
        case Tone::Purple3: return Palette::PURPLE3;
        case Tone::Cyan: return Palette::CYAN;
        case Tone::Success: return Palette::SUCCESS;
        case Tone::Warning: return Palette::WARNING;
        case Tone::Danger: return Palette::DANGER;
        case Tone::Help: return "#cbd7e6";
    }
    return Palette::TEXT;
}

QTableView* make_catalogue_table(QWidget* parent, SearchFilterProxy* proxy, const std::vector<ColumnSpec>& columns) {
    auto* table = new QTableView(parent);
    table->setModel(proxy);
    apply_table_style(table);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSortingEnabled(false);
    table->horizontalHeader()->setStretchLastSection(false);
    for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
        table->setColumnWidth(c, columns[static_cast<std::size_t>(c)].width);
        table->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Interactive);
    }
    // The name column takes the width left over.
    if (columns.size() > 1) table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    return table;
}

std::optional<std::int64_t> selected_id(QTableView* table, const SearchFilterProxy* proxy) {
    if (!table || !table->selectionModel()) return std::nullopt;
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    return proxy->id_at(rows.first().row());
}

QLineEdit* make_form_entry(QWidget* parent, const QString& placeholder, const char* outline, int height) {
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    edit->setFont(ui_font(11));
    edit->setFixedHeight(height);
    edit->setStyleSheet(QStringLiteral("QLineEdit { background: #111c2b; color: %1; border: 1px solid %2; "
                                       "border-radius: 10px; padding: 0 12px; selection-background-color: %3; }"
                                       "QLineEdit:disabled { color: %4; }")
                            .arg(Palette::TEXT, outline, Palette::PURPLE, Palette::MUTED));
    return edit;
}

void restock_product_by_id(App& app, std::int64_t pid) {
    std::optional<Row> row = app.db->product_by_id(pid);
    if (!row) return;
    const CatalogueProduct p = product_from_row(*row);
    Dialogs& dialogs = app.dialogs();
    if (p.measured()) {
        // Stock control would make the counter refuse the product until it is saved again.
        dialogs.warning(QString::fromUtf8(kRestockTitle.data(), static_cast<qsizetype>(kRestockTitle.size())),
                        QStringLiteral("Produtos vendidos por metro ou m² ficam com estoque livre e não recebem "
                                       "reposição."));
        return;
    }
    const QString title = QString::fromUtf8(kRestockTitle.data(), static_cast<qsizetype>(kRestockTitle.size()));
    const QString prompt = QString::fromStdString(restock_prompt(p.name, p.track_stock, p.stock));
    std::optional<int> quantity;
    do {  // the prompt itself refuses anything below 1; ask again should an answer slip through
        quantity = dialogs.ask_integer(title, prompt, 1, static_cast<int>(kRestockMinimum), INT_MAX);
        if (!quantity) return;
    } while (*quantity < kRestockMinimum);

    try {
        const std::string cloud_id = QString::fromStdString(p.cloud_id).trimmed().toStdString();
        if (!cloud_id.empty()) app.db->queue_restock(pid, cloud_id, *quantity, kRestockNote);
        const std::int64_t new_stock = app.db->restock_product(pid, *quantity);
        app.refresh_products();
        app.request_sync(100);
        dialogs.information(QStringLiteral("Estoque"), QString::fromStdString(restock_done_message(new_stock)));
    } catch (const std::exception& e) {
        log_catalogue_failure(app, "restock");
        dialogs.error(QStringLiteral("Estoque"), QString::fromUtf8(e.what()));
    }
}

void log_catalogue_failure(App& app, const char* where) {
    app._log_diagnostic(where);
}

}  // namespace nimbra::catalogue
