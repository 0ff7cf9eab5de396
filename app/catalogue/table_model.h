// Item models of the catalogue tables: one source model holding every product's row
// and a proxy that lists the rows matching the page's search.
#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include <optional>
#include <string>
#include <vector>

#include "app/catalogue/catalogue_tables.h"

namespace nimbra::catalogue {

struct ColumnSpec {
    QString key;
    QString heading;
    int width = 100;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

// The product table of the products page and the stock table of the stock page.
std::vector<ColumnSpec> products_columns();
std::vector<ColumnSpec> stock_columns();

// The role under which the catalogue tables' models give a row's product id.
inline constexpr int kRowIdRole = Qt::UserRole + 1;

// What the catalogue tables' models show: a row's cell, alignment and id, and the headings.
QVariant table_row_data(const std::vector<ColumnSpec>& columns, const TableRow& row, int column, int role);
QVariant table_heading(const std::vector<ColumnSpec>& columns, int section, Qt::Orientation orientation, int role);

class CatalogueTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Role { IdRole = kRowIdRole, SearchRole };

    explicit CatalogueTableModel(std::vector<ColumnSpec> columns, QObject* parent = nullptr);

    void set_rows(std::vector<TableRow> rows);
    const std::vector<ColumnSpec>& columns() const { return columns_; }
    const std::vector<TableRow>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<ColumnSpec> columns_;
    std::vector<TableRow> rows_;
};

// Keeps the rows whose search text holds the key (already lower-cased and trimmed).
class SearchFilterProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void set_search_key(const std::string& key);
    const std::string& search_key() const { return key_; }
    // The product id of a proxy row.
    std::optional<std::int64_t> id_at(int proxy_row) const;

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

private:
    std::string key_;
};

}  // namespace nimbra::catalogue
