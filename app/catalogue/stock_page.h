// The stock page: figures that follow the search, the stock table with its status
// column, restocking and a synchronisation that reports its result.
#pragma once

#include <QWidget>

#include "app/catalogue/product_list_model.h"
#include "app/ui/page.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace nimbra {


namespace catalogue {

class StockPage : public Page {
    Q_OBJECT
public:
    StockPage(PageContext& context, QWidget* parent);

    void shown() override { refresh(); }

    // The explicit full reload: the table's first screen and the figures.
    void refresh();
    // Products changed: only their rows, then the figures when the page is in view.
    void apply_changes(const RowSet& products);
    void restock_from_stock_tab();

    QLineEdit* search_entry() const { return search_; }
    QTableView* table() const { return table_; }
    ProductListModel* model() const { return model_; }
    QLabel* units_label() const { return units_; }
    QLabel* tracked_label() const { return tracked_; }
    QLabel* low_label() const { return low_; }
    QLabel* empty_label() const { return empty_; }
    QPushButton* restock_button() const { return restock_; }
    QPushButton* sync_button() const { return sync_; }
    bool select_product(std::int64_t pid);

private:
    // The figures of the listed products, counted in the store.
    void update_figures();

    QLabel* units_ = nullptr;
    QLabel* tracked_ = nullptr;
    QLabel* low_ = nullptr;
    QLabel* empty_ = nullptr;
    QLineEdit* search_ = nullptr;
    QPushButton* restock_ = nullptr;
    QPushButton* sync_ = nullptr;
    QTableView* table_ = nullptr;
    ProductListModel* model_ = nullptr;
    QTimer* figures_later_ = nullptr;
};

}  // namespace catalogue
}  // namespace nimbra
