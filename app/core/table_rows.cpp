/*
 * Answers item-model data and header queries for rows of cell texts, so a list model can delegate
 * to these two functions by role and section.
 */
#include "app/core/table_rows.h"

namespace nimbra {

QVariant table_row_data(const std::vector<ColumnSpec>& columns, const TableRow& row, int column, int role) {
    const auto col = static_cast<std::size_t>(column);
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            // A column past the row's cells shows as empty text.
            return col < row.cells.size() ? QString::fromStdString(row.cells[col]) : QString();
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(columns[col].alignment);
        case kRowIdRole:
            return QVariant::fromValue<qlonglong>(row.id);
        default:
            return {};
    }
}

QVariant table_heading(const std::vector<ColumnSpec>& columns, int section, Qt::Orientation orientation, int role) {
    // Only horizontal headings inside the column list answer; any other section or orientation
    // gives an empty QVariant.
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns.size())) return {};
    const ColumnSpec& c = columns[static_cast<std::size_t>(section)];
    if (role == Qt::DisplayRole) return c.heading;
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(c.alignment);
    return {};
}

}  // namespace nimbra
