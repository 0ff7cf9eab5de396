// Widget pieces the back-office pages share: tables over the UI kit's table model,
// the filter drop-downs, and text and path conversions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "app/ui/table_model.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTableView;
class QWidget;

namespace nimbra::backoffice {

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

// Rows for the shared table model: id and cells, nothing to search.
TableRow table_row(std::int64_t id, std::vector<std::string> cells);

// A table in the shared style over `model`: one row at a time, no sorting (the store's
// order stands), the columns' widths, the last column taking what is left.
QTableView* make_table(QWidget* parent, TableModel* model);
// The id of the selected row, if any.
std::optional<std::int64_t> selected_row_id(const QTableView* table);
// Selects the row with that id; false when it is not listed.
bool select_row_id(QTableView* table, std::int64_t id);

// A drop-down of the filter bar: 37 high, `width` wide, fill "#28374f", button PURPLE.
QComboBox* make_filter_combo(QWidget* parent, const QStringList& items, int width);
// A form's text field: 38 high, the input fill, rounded, with its placeholder.
QLineEdit* make_form_field(QWidget* parent, const QString& placeholder);
// A rounded button with the page font, at least `width` wide when given.
QPushButton* make_button(QWidget* parent, const QString& text, const char* fill, const char* hover, int height,
                         int width = 0);

}  // namespace nimbra::backoffice
