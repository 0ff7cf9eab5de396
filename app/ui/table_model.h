// The kit's list model: a fixed set of rows (app/core/table_rows.h) shown in columns, and
// a proxy that keeps the rows whose search text holds the page's key.
#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include <optional>
#include <string>
#include <vector>

#include "app/core/table_rows.h"

namespace nimbra {

class TableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Role { IdRole = kRowIdRole, SearchRole };

    explicit TableModel(std::vector<ColumnSpec> columns, QObject* parent = nullptr);

    // `colors`: a text colour per row ("#fa8394"), empty for the table's own; may be shorter.
    void set_rows(std::vector<TableRow> rows, std::vector<QString> colors = {});
    const std::vector<ColumnSpec>& columns() const { return columns_; }
    const std::vector<TableRow>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<ColumnSpec> columns_;
    std::vector<TableRow> rows_;
    std::vector<QString> colors_;
};

// Keeps the rows whose search text holds the key (already lower-cased and trimmed).
class SearchFilterProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void set_search_key(const std::string& key);
    const std::string& search_key() const { return key_; }
    // The row id of a proxy row.
    std::optional<std::int64_t> id_at(int proxy_row) const;

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

private:
    std::string key_;
};

}  // namespace nimbra
