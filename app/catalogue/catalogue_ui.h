// Pieces the catalogue pages share: colours of the form's tones, the table view over a
// catalogue model, a text field with a coloured outline, and the restock action that
// both the products page and the stock page run.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <QString>

#include "app/catalogue/product_form.h"
#include "app/core/table_rows.h"

class QAbstractItemModel;
class QLineEdit;
class QObject;
class QTableView;
class QTimer;
class QWidget;

namespace nimbra {
class ChangeEvents;
struct PageContext;
struct RowSet;
}

namespace nimbra::catalogue {

const char* tone_color(Tone tone);

// A table in the shared style showing `model`, with the columns' widths; rows are
// chosen one at a time and never sorted (the store's name order stands).
QTableView* make_catalogue_table(QWidget* parent, QAbstractItemModel* model, const std::vector<ColumnSpec>& columns);
// The product id (kRowIdRole) of the selected row, if any.
std::optional<std::int64_t> selected_id(QTableView* table);
// Selects the row of that product; false when it is not listed.
bool select_product_row(QTableView* table, std::int64_t pid);

// A form field: 42 pixels high on "#111c2b" with the given outline.
QLineEdit* make_form_entry(QWidget* parent, const QString& placeholder, const char* outline, int height = 42);

// Asks for the quantity and restocks the product: the cloud entry first (when the
// product has a cloud id), then the local stock; says the product changed and asks for a
// silent synchronisation 100 ms later. A product that no longer exists is ignored.
void restock_product_by_id(PageContext& ctx, std::int64_t pid);

// Runs `changed` with the products' rows while `receiver` lives whenever products change:
// edited, sold or merged by a synchronisation run (never for an empty set).
void follow_product_changes(QObject* receiver, ChangeEvents& events, std::function<void(const RowSet&)> changed);

// A single-shot timer owned by `page` that runs `work` once the typing has paused.
inline constexpr int kFiguresPauseMs = 150;
QTimer* make_figures_timer(QObject* page, std::function<void()> work);

// Runs a list's update; a failure goes to the diagnostics file ("refresh_products") and
// the page keeps what it showed.
void update_list(PageContext& ctx, const std::function<void()>& update);

// Writes the caught exception to the diagnostics file under `where`.
void log_catalogue_failure(PageContext& ctx, const char* where);

}  // namespace nimbra::catalogue
