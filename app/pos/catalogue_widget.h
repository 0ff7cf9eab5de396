// Item models of the counter's two tables: the catalogue list (every product read by the
// last refresh, filtered in memory as the operator types) and the cart table.
#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/pos/cart_ops.h"
#include "app/pos/sale_product.h"

namespace nimbra::pos {

// One product as the catalogue list holds it: the row's texts and its filter text.
struct CatalogueEntry {
    std::int64_t id = 0;
    std::string haystack;  // code, a blank and the name, lower case
    std::array<QString, 5> cells;
};

class CatalogueListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Code, Name, Price, SaleUnit, Stock, ColumnCount };
    enum Role { IdRole = Qt::UserRole + 1 };

    using QAbstractTableModel::QAbstractTableModel;

    // Replaces the list (store order).
    void set_products(const std::vector<SaleProduct>& products);
    const CatalogueEntry& entry(int row) const { return entries_[static_cast<std::size_t>(row)]; }
    int size() const { return static_cast<int>(entries_.size()); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    static const char* heading(int column);
    static int width(int column);
    static Qt::Alignment alignment(int column);
    static bool displayed(int column) { return column <= Price; }

private:
    std::vector<CatalogueEntry> entries_;
};

// Keeps the products whose filter text holds the typed filter (one substring test).
class CatalogueFilterProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    // The filter as typed; lower-cased and trimmed here. Re-filters only when it changed.
    void set_filter_text(std::string_view typed);
    const std::string& needle() const { return needle_; }
    std::optional<std::int64_t> id_at(int proxy_row) const;

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

private:
    std::string needle_;
};

class CartTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Name, Qty, Unit, Total, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    // Rebuilds every row from the cart; the row number is the item's position.
    void set_cart(const Cart& cart);
    const std::vector<CartRowView>& rows() const { return rows_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    static const char* heading(int column);
    static int width(int column);
    static Qt::Alignment alignment(int column);

private:
    std::vector<CartRowView> rows_;
};

}  // namespace nimbra::pos
