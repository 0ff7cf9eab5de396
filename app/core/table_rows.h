// What a list shows, without any widget: the columns (key, heading, width, alignment) and
// the rows (an id, the cell texts and the lower-case text a search looks in). The kit's
// table model (app/ui/table_model.h) and the store-backed product list of the catalogue
// both show rows of this form.
#pragma once

#include <QString>
#include <QVariant>
#include <Qt>

#include <cstdint>
#include <string>
#include <vector>

namespace nimbra {

struct ColumnSpec {
    QString key;
    QString heading;
    int width = 100;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

// One displayed row: its id and the cell texts in column order, plus the lower-case text
// the search looks in.
struct TableRow {
    std::int64_t id = 0;
    std::vector<std::string> cells;
    std::string haystack;
};

// The role under which the list models give a row's id.
inline constexpr int kRowIdRole = Qt::UserRole + 1;

// A row's cell, alignment and id, and the headings, as the item models give them.
QVariant table_row_data(const std::vector<ColumnSpec>& columns, const TableRow& row, int column, int role);
QVariant table_heading(const std::vector<ColumnSpec>& columns, int section, Qt::Orientation orientation, int role);

}  // namespace nimbra
