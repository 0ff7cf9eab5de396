// Item models of the counter's two tables: the catalogue list and the cart table.
#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/catalogue/product_list_model.h"
#include "app/pos/cart_ops.h"
#include "app/pos/sale_product.h"

namespace nimbra::pos {

// The counter's catalogue list: the store's product listing read a screen at a time,
// filtered in the store over code and name as the operator types; changed products
// change only their rows (ProductListModel::apply).
class CatalogueListModel : public catalogue::ProductListModel {
    Q_OBJECT
public:
    enum Column { Code, Name, Price, SaleUnit, Stock, ColumnCount };

    CatalogueListModel(DB& db, QObject* parent);

    // The filter as typed; lower-cased and trimmed here. Reads the store only when it changed.
    void set_filter_text(std::string_view typed);

    static const char* heading(int column);
    static int width(int column);
    static Qt::Alignment alignment(int column);
    static bool displayed(int column) { return column <= Price; }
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
