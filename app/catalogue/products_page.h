// The products page: key figures, the product form, the toolbar and the product table.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QWidget>

#include "app/catalogue/product_form.h"
#include "app/catalogue/product_list_model.h"
#include "app/ui/page.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QGridLayout;
class QVBoxLayout;
class QTimer;

namespace nimbra {


namespace catalogue {

class ProductsPage : public Page {
    Q_OBJECT
public:
    ProductsPage(PageContext& context, QWidget* parent);

    void shown() override { refresh(); }

    // The explicit full reload: the table's first screen, the information line and the figures.
    void refresh();
    // Products changed: only their rows, then the figures when the page is in view.
    void apply_changes(const RowSet& products);

    void clear_product_form();
    void add_product();
    void load_selected_product();
    void update_product();
    void delete_product();
    void generate_qr_selected();
    void restock_selected();

    const ProductForm& form() const { return form_; }
    QLineEdit* field(FormField f) const;
    QComboBox* unit_box() const { return unit_box_; }
    QCheckBox* stock_switch() const { return stock_switch_; }
    QLineEdit* search_entry() const { return search_; }
    QTableView* table() const { return table_; }
    ProductListModel* model() const { return model_; }
    QLabel* info_label() const { return info_; }
    QLabel* badge_label() const { return badge_; }
    QLabel* help_label() const { return help_; }
    QLabel* attention_label() const { return metric_attention_; }
    QPushButton* button(const QString& text) const;
    // Selects the table row of that product; false when it is not listed.
    bool select_product(std::int64_t pid);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    void read_form();
    // The shop's regime and default classification, read from the settings now.
    void read_fiscal_settings();
    void apply_form();
    // Shows a refusal of the form; `where` names the action for the diagnostics file.
    void report_form_error(const ProductFormError& e, const char* where);
    // The product was added, edited or removed: said to every page, and synchronised soon.
    void after_change(std::int64_t pid);
    std::optional<std::int64_t> selected_product_id() const;
    // A key in the search field: the list starts again from the store, the figures follow
    // after a pause in the typing.
    void search_changed();
    // The information line and the four figures, counted in the store.
    void update_figures();

    ProductForm form_;
    bool applying_ = false;

    QLabel* metric_total_ = nullptr;
    QLabel* metric_measured_ = nullptr;
    QLabel* metric_tracked_ = nullptr;
    QLabel* metric_attention_ = nullptr;
    QLabel* badge_ = nullptr;
    QLabel* help_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* code_ = nullptr;
    QLineEdit* price_ = nullptr;
    QLineEdit* stock_ = nullptr;
    QLineEdit* ncm_ = nullptr;
    QLineEdit* cfop_ = nullptr;
    QLineEdit* cst_ = nullptr;
    QLineEdit* cest_ = nullptr;
    QLineEdit* origin_ = nullptr;
    QLineEdit* commercial_unit_ = nullptr;
    QLineEdit* gtin_ = nullptr;
    QComboBox* unit_box_ = nullptr;
    QCheckBox* stock_switch_ = nullptr;
    QWidget* form_card_ = nullptr;
    QVBoxLayout* form_layout_ = nullptr;
    QGridLayout* strip_layout_ = nullptr;
    std::vector<QWidget*> hidden_when_short_;
    bool short_window_ = false;
    QLabel* short_figures_ = nullptr;
    QLineEdit* search_ = nullptr;
    QLabel* info_ = nullptr;
    QTableView* table_ = nullptr;
    ProductListModel* model_ = nullptr;
    QTimer* figures_later_ = nullptr;
};

}  // namespace catalogue
}  // namespace nimbra
