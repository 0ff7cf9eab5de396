/*
 * Backs the catalogue tables. A flat source model serves prebuilt rows, each with text cells, a
 * product id and a search text, and a proxy hides the rows whose search text lacks the key.
 * set_rows replaces every row in one reset. The free functions answer the cell and heading roles
 * from a column list, so other models can share them. The proxy filters again only when its key
 * actually changes.
 */
#include "app/catalogue/table_model.h"

namespace nimbra::catalogue {
namespace {
constexpr Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignVCenter;
constexpr Qt::Alignment kCentre = Qt::AlignCenter;
}  // namespace

std::vector<ColumnSpec> products_columns() {
    return {{"code", "CÓDIGO", 145, kLeft},
            {"name", "PRODUTO / SERVIÇO", 390, kLeft},
            {"price", "PREÇO", 130, kCentre},
            {"sale_unit", "VENDA POR", 155, kCentre},
            {"stock", "ESTOQUE", 105, kCentre}};
}

std::vector<ColumnSpec> stock_columns() {
    return {{"code", "CÓDIGO", 130, kLeft},     {"name", "PRODUTO / SERVIÇO", 420, kLeft},
            {"price", "PREÇO", 115, kCentre},   {"unit", "VENDA POR", 125, kCentre},
            {"stock", "ESTOQUE", 100, kCentre}, {"status", "SITUAÇÃO", 120, kCentre}};
}

CatalogueTableModel::CatalogueTableModel(std::vector<ColumnSpec> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)) {}

// A reset makes the views and any attached proxy drop every index and read all rows again, so the
// proxy filters them afresh.
void CatalogueTableModel::set_rows(std::vector<TableRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

// Only the invisible root has children; a valid parent gets zero rows and zero columns, which
// keeps the model a flat table.
int CatalogueTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int CatalogueTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant table_row_data(const std::vector<ColumnSpec>& columns, const TableRow& row, int column, int role) {
    const auto col = static_cast<std::size_t>(column);
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            // A row with fewer cells than columns shows blank cells; the tooltip repeats the cell
            // text.
            return col < row.cells.size() ? QString::fromStdString(row.cells[col]) : QString();
        case Qt::TextAlignmentRole:
            // Alignment comes from the column, not the row; `col` must lie within `columns`, which
            // callers such as data() make sure of.
            return QVariant::fromValue(columns[col].alignment);
        case kRowIdRole:
            return QVariant::fromValue<qlonglong>(row.id);
        default:
            return {};
    }
}

QVariant table_heading(const std::vector<ColumnSpec>& columns, int section, Qt::Orientation orientation, int role) {
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns.size())) return {};
    const ColumnSpec& c = columns[static_cast<std::size_t>(section)];
    if (role == Qt::DisplayRole) return c.heading;
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(c.alignment);
    return {};
}

QVariant CatalogueTableModel::data(const QModelIndex& index, int role) const {
    // Indexes past the last row or column are refused, which keeps the row lookup and
    // table_row_data's column lookup in range.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
    const TableRow& row = rows_[static_cast<std::size_t>(index.row())];
    // SearchRole is answered only here, so table_row_data itself serves just the display, tooltip,
    // alignment and id roles.
    if (role == SearchRole) return QString::fromStdString(row.haystack);
    return table_row_data(columns_, row, index.column(), role);
}

QVariant CatalogueTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    return table_heading(columns_, section, orientation, role);
}

void SearchFilterProxy::set_search_key(const std::string& key) {
    // An unchanged key skips invalidateFilter, so setting the same search again costs no pass over
    // the rows.
    if (key == key_) return;
    key_ = key;
    invalidateFilter();
}

std::optional<std::int64_t> SearchFilterProxy::id_at(int proxy_row) const {
    const QModelIndex idx = index(proxy_row, 0);
    if (!idx.isValid()) return std::nullopt;
    // The id is read through the proxy, so `proxy_row` counts the filtered rows the view shows; a
    // row past the end gives no id.
    return data(idx, CatalogueTableModel::IdRole).toLongLong();
}

bool SearchFilterProxy::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const {
    // An empty key accepts every row. Otherwise this is a plain byte substring match: the key
    // "agua" keeps a row whose search text is "agua mineral".
    if (key_.empty()) return true;
    const QModelIndex idx = sourceModel()->index(source_row, 0, source_parent);
    const std::string hay = sourceModel()->data(idx, CatalogueTableModel::SearchRole).toString().toStdString();
    return hay.find(key_) != std::string::npos;
}

}  // namespace nimbra::catalogue
