/*
 * Gathers the widget builders and actions the catalogue pages share. Tables are built over a model
 * with per-column widths, and rows are found again by the product id stored under kRowIdRole. The
 * restock action reads the product, asks for a quantity, writes the cloud queue entry and then the
 * local stock, announces the change through ctx.events and asks the host for a sync. The change
 * follower, the pause timer and the list updater wrap Qt signals and failures, so a page supplies
 * only the work to run.
 */
#include "app/catalogue/catalogue_ui.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>

#include <climits>
#include <exception>

#include "app/catalogue/catalogue_tables.h"
#include "app/catalogue/stock_rules.h"
#include "app/store/db.h"
#include "app/ui/dialogs.h"
#include "app/ui/page.h"
#include "app/ui/tables.h"
#include "app/ui/theme.h"

namespace nimbra::catalogue {

// Maps each tone to a palette colour. Help alone uses a literal colour with no palette entry. The
// return after the switch covers a value outside the enumeration.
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

QTableView* make_catalogue_table(QWidget* parent, QAbstractItemModel* model, const std::vector<ColumnSpec>& columns) {
    std::vector<int> widths;
    for (const ColumnSpec& c : columns) widths.push_back(c.width);
    // The name column takes the width left over.
    return make_list_table(parent, model, widths, columns.size() > 1 ? 1 : static_cast<int>(columns.size()));
}

// Reads the id from the first selected row at column 0, which is the column selectedRows() reports
// by default. A table without a selection model, or with nothing chosen, gives no id.
std::optional<std::int64_t> selected_id(QTableView* table) {
    if (!table || !table->selectionModel()) return std::nullopt;
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    return rows.first().data(kRowIdRole).toLongLong();
}

// Scans from the top and selects the first row whose column-0 id equals pid, so with duplicate ids
// the earliest row wins. A product the model does not list returns false and leaves the selection
// as it was.
bool select_product_row(QTableView* table, std::int64_t pid) {
    const QAbstractItemModel* model = table->model();
    for (int r = 0; r < model->rowCount(); ++r) {
        if (model->index(r, 0).data(kRowIdRole).toLongLong() == pid) {
            table->selectRow(r);
            return true;
        }
    }
    return false;
}

QLineEdit* make_form_entry(QWidget* parent, const QString& placeholder, const char* outline, int height) {
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    edit->setFont(ui_font(11));
    edit->setFixedHeight(height);
    // %1 to %4 fill, in order, the text colour, the outline, the selection colour and the disabled
    // text colour.
    edit->setStyleSheet(QStringLiteral("QLineEdit { background: #111c2b; color: %1; border: 1px solid %2; "
                                       "border-radius: 10px; padding: 0 12px; selection-background-color: %3; }"
                                       "QLineEdit:disabled { color: %4; }")
                            .arg(Palette::TEXT, outline, Palette::PURPLE, Palette::MUTED));
    return edit;
}

void restock_product_by_id(PageContext& ctx, std::int64_t pid) {
    std::optional<Row> row = ctx.db().product_by_id(pid);
    if (!row) return;
    const CatalogueProduct p = product_from_row(*row);
    Dialogs& dialogs = ctx.dialogs;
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
    // The prompt starts empty, so that Enter alone restocks nothing; it refuses anything below
    // 1, and the loop asks again should an answer slip through.
    do {
        // Cancel gives no value and ends the restock with nothing written. The minimum passed here
        // is the loop's bound, so any value below it that comes back is asked for again.
        quantity = dialogs.ask_integer(title, prompt, std::nullopt, static_cast<int>(kRestockMinimum), INT_MAX);
        if (!quantity) return;
    } while (*quantity < kRestockMinimum);

    try {
        // The id is trimmed first, so one made only of blanks counts as none and only the local
        // stock changes.
        const std::string cloud_id = QString::fromStdString(p.cloud_id).trimmed().toStdString();
        // The queue entry is written before the stock. If queueing throws, the stock is left as it
        // was and the error dialog reports the failure.
        if (!cloud_id.empty()) ctx.db().queue_restock(pid, cloud_id, *quantity, kRestockNote);
        const std::int64_t new_stock = ctx.db().restock_product(pid, *quantity);
        // Only this product's id goes out, so listeners reload just that row.
        ctx.events.products_changed(RowSet::of({pid}));
        ctx.host.request_sync(100);
        dialogs.information(QStringLiteral("Estoque"), QString::fromStdString(restock_done_message(new_stock)));
    } catch (const std::exception& e) {
        log_catalogue_failure(ctx, "restock");
        dialogs.error(QStringLiteral("Estoque"), QString::fromUtf8(e.what()));
    }
}

void follow_product_changes(QObject* receiver, ChangeEvents& events, std::function<void(const RowSet&)> changed) {
    // Every connection uses receiver as its context, so the lambdas stop firing once receiver is
    // destroyed. Each lambda holds its own copy of changed.
    QObject::connect(&events, &ChangeEvents::products_changed, receiver, [changed](const RowSet& products) {
        if (!products.empty()) changed(products);
    });
    QObject::connect(&events, &ChangeEvents::sale_finished, receiver,
                     [changed](std::int64_t, const RowSet& products) {
                         if (!products.empty()) changed(products);
                     });
    QObject::connect(&events, &ChangeEvents::sync_merged, receiver, [changed](const SyncMerged& merged) {
        if (!merged.products.empty()) changed(merged.products);
    });
}

QTimer* make_figures_timer(QObject* page, std::function<void()> work) {
    auto* timer = new QTimer(page);
    // Calling start() on a running timer restarts the 150 ms count, so work runs once, 150 ms
    // after the last start.
    timer->setSingleShot(true);
    timer->setInterval(kFiguresPauseMs);
    QObject::connect(timer, &QTimer::timeout, page, std::move(work));
    return timer;
}

// Only std::exception is caught, and it is logged under one fixed name whatever list the update
// served.
void update_list(PageContext& ctx, const std::function<void()>& update) {
    try {
        update();
    } catch (const std::exception&) {
        log_catalogue_failure(ctx, "refresh_products");
    }
}

void log_catalogue_failure(PageContext& ctx, const char* where) {
    ctx.log_diagnostic(where);
}

}  // namespace nimbra::catalogue
