/*
 * TableModel has a column list fixed at construction and a row list, with optional per-row text
 * colours, that set_rows replaces whole inside a model reset so attached views and proxies
 * rebuild. data answers the search text and row colour itself and hands every other role to
 * table_row_data. SearchFilterProxy sits over it and keeps the source rows whose search text
 * contains its key as a plain byte substring. id_at reads a row's id back through the proxy.
 */
#include "app/ui/table_model.h"

#include <QColor>

namespace nimbra {

TableModel::TableModel(std::vector<ColumnSpec> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)) {}

void TableModel::set_rows(std::vector<TableRow> rows, std::vector<QString> colors) {
    beginResetModel();
    rows_ = std::move(rows);
    colors_ = std::move(colors);
    endResetModel();
}

int TableModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(rows_.size()); }

int TableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
    // Indexes outside the current row or column count, such as ones kept from an older row list,
    // get an empty value.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
    const TableRow& row = rows_[static_cast<std::size_t>(index.row())];
    if (role == SearchRole) return QString::fromStdString(row.haystack);
    // A colour entry sets the text colour of every column in its row. Rows past the end of
    // colors_, or with an empty entry, fall through to table_row_data.
    if (role == Qt::ForegroundRole && static_cast<std::size_t>(index.row()) < colors_.size() &&
        !colors_[static_cast<std::size_t>(index.row())].isEmpty())
        return QColor(colors_[static_cast<std::size_t>(index.row())]);
    return table_row_data(columns_, row, index.column(), role);
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    return table_heading(columns_, section, orientation, role);
}

void SearchFilterProxy::set_search_key(const std::string& key) {
    // An unchanged key returns at once, so the filter is not run again over every row.
    if (key == key_) return;
    key_ = key;
    invalidateFilter();
}

std::optional<std::int64_t> SearchFilterProxy::id_at(int proxy_row) const {
    const QModelIndex idx = index(proxy_row, 0);
    // An out-of-range proxy row gives an invalid index and so nullopt. The proxy's data maps the
    // index to its source row before reading IdRole.
    if (!idx.isValid()) return std::nullopt;
    return data(idx, TableModel::IdRole).toLongLong();
}

bool SearchFilterProxy::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const {
    // An empty key keeps every row. Column 0 is read because the search text belongs to the row,
    // so any column would give the same text.
    if (key_.empty()) return true;
    const QModelIndex idx = sourceModel()->index(source_row, 0, source_parent);
    const std::string hay = sourceModel()->data(idx, TableModel::SearchRole).toString().toStdString();
    return hay.find(key_) != std::string::npos;
}

}  // namespace nimbra
