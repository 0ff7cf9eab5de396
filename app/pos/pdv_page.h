// The counter page (page key "pdv"): operation header, scanner bar, the cart and the
// catalogue list, the closing panel and the hotkey bar. A thin layer over the counter's
// logic (app/pos): it reads the fields, calls the rules and shows what they return.
//
// Keys: F2, Ctrl+F, F3, F4, F6, F8 and F9. Mirrors its discount field into the sale in progress;
// hears products, sales, synchronisation, loaded quotes and the printers' listing.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QWidget>

#include "app/core/change_events.h"
#include "app/pos/finalize.h"
#include "app/pos/measurement.h"
#include "app/ui/page.h"

class QVBoxLayout;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTableView;

namespace nimbra {

class PrintSpooler;

namespace pos {

class BuyerField;
class CartTableModel;
class CatalogueListModel;

class PdvPage : public Page {
    Q_OBJECT
public:
    PdvPage(PageContext& context, QWidget* parent);
    ~PdvPage() override;

    void shown() override;
    bool run(PageAction action) override;

    // ---- catalogue
    // The explicit full reload: the first screen of the products matching the filter.
    void refresh_products();
    // Applies the filter field: the list starts again from the store when the filter changed.
    void apply_catalogue_filter();
    void add_by_lookup();
    void add_selected();

    // ---- cart
    void refresh_cart();
    void change_qty(int step);
    void set_qty();
    void remove_item();
    void clear_cart();
    // Opens the measurement dialog; nothing when cancelled or the product is sold by the unit.
    std::optional<MeasuredQuantity> measurement_dialog(const SaleProduct& product);

    // ---- closing panel
    void update_totals();
    void select_payment_method(const QString& method);
    void apply_discount_percent(int percent);
    void on_received_focus();
    void on_received_changed();
    void open_pix_for_current_sale();
    void preview_current_receipt();
    FinalizeOutcome finalize(bool print);
    // The panel's fields as typed.
    CounterFields fields() const;

    // ---- parts used by finishing a sale; tests and other systems replace them
    void set_print_spooler(std::unique_ptr<PrintSpooler> spooler);
    void set_fiscal_service(std::unique_ptr<FiscalService> fiscal);
    void set_clock(LocalClock now);

    // ---- widgets
    QLineEdit* quick_code_entry() const { return quick_code_; }
    QLineEdit* add_qty_entry() const { return add_qty_; }
    QPushButton* add_button() const { return add_button_; }
    QTableView* cart_table() const { return cart_table_; }
    CartTableModel* cart_model() const { return cart_model_; }
    QLabel* count_badge() const { return count_badge_; }
    // Under the cart's title: waiting for the first product, then the last one read.
    QLabel* cart_hint_label() const { return cart_hint_; }
    QLineEdit* search_entry() const { return search_; }
    QTableView* product_tree() const { return product_tree_; }
    CatalogueListModel* catalogue_model() const { return catalogue_model_; }
    QPushButton* add_selected_button() const { return add_selected_button_; }
    QLabel* total_label() const { return total_lbl_; }
    QLabel* subtotal_label() const { return subtotal_lbl_; }
    QLabel* items_label() const { return items_lbl_; }
    QLabel* discount_label() const { return discount_lbl_; }
    QLabel* hint_label() const { return hint_lbl_; }
    QLabel* change_label() const { return change_lbl_; }
    QPushButton* method_button(const QString& method) const;
    QComboBox* payment_combo() const { return payment_combo_; }
    QLineEdit* discount_entry() const { return discount_; }
    QLineEdit* received_entry() const { return received_; }
    QCheckBox* fiscal_switch() const { return fiscal_; }
    // "CPF/CNPJ na nota" (F3).
    BuyerField* buyer_field() const { return buyer_field_; }
    QPushButton* finalize_button() const { return finalize_button_; }
    QPushButton* finalize_print_button() const { return finalize_print_button_; }
    QLabel* printer_label() const { return printer_lbl_; }
    // The header's "CAIXA 01 • operador" and the button beside it that chooses the name.
    QLabel* operator_label() const { return operator_lbl_; }
    QPushButton* operator_button() const { return operator_button_; }
    // Asks for the short name of who is at the counter (`counter_operator`); empty: the
    // signed-in e-mail.
    void choose_operator();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    void subscribe();
    QWidget* build_header();
    QWidget* build_scanner_bar();
    QWidget* build_items_card();
    QWidget* build_catalogue_card();
    QWidget* build_closing_panel();
    // The cards for a short window (side by side) or a tall one (cart over the list).
    void arrange(bool short_window);
    QWidget* build_hotkey_bar();
    std::optional<std::size_t> selected_cart_row() const;
    std::optional<std::int64_t> selected_product_id() const;
    void show_notice(const Notice& notice);
    void apply_change(const CartChange& change);
    void write_fields(const CounterFields& fields);

    // The window side of finishing a sale.
    class Counter;
    friend class Counter;

    std::unique_ptr<Counter> counter_;
    // The fields and the products while a sale is being finished.
    CounterFields finishing_;
    RowSet finishing_products_;
    std::unique_ptr<PrintSpooler> spooler_;
    std::unique_ptr<FiscalService> fiscal_service_;
    LocalClock clock_;

    QLineEdit* quick_code_ = nullptr;
    QLineEdit* add_qty_ = nullptr;
    QPushButton* add_button_ = nullptr;
    QTableView* cart_table_ = nullptr;
    CartTableModel* cart_model_ = nullptr;
    QLabel* count_badge_ = nullptr;
    QLabel* cart_hint_ = nullptr;
    QWidget* header_ = nullptr;
    QLabel* closing_title_ = nullptr;
    QWidget* hotkeys_ = nullptr;
    QWidget* items_card_ = nullptr;
    QWidget* catalogue_card_ = nullptr;
    QWidget* closing_card_ = nullptr;
    QGridLayout* centre_ = nullptr;
    bool short_window_ = false;
    QLineEdit* search_ = nullptr;
    QTableView* product_tree_ = nullptr;
    CatalogueListModel* catalogue_model_ = nullptr;
    QPushButton* add_selected_button_ = nullptr;
    QLabel* total_lbl_ = nullptr;
    QLabel* subtotal_lbl_ = nullptr;
    QLabel* items_lbl_ = nullptr;
    QLabel* discount_lbl_ = nullptr;
    QLabel* hint_lbl_ = nullptr;
    QLabel* change_lbl_ = nullptr;
    std::vector<std::pair<QString, QPushButton*>> method_buttons_;
    QComboBox* payment_combo_ = nullptr;
    QLineEdit* discount_ = nullptr;
    QLineEdit* received_ = nullptr;
    QCheckBox* fiscal_ = nullptr;
    BuyerField* buyer_field_ = nullptr;
    QVBoxLayout* closing_layout_ = nullptr;
    QScrollArea* closing_scroll_ = nullptr;
    QPushButton* finalize_button_ = nullptr;
    QPushButton* finalize_print_button_ = nullptr;
    QLabel* printer_lbl_ = nullptr;
    QLabel* operator_lbl_ = nullptr;
    QPushButton* operator_button_ = nullptr;
};

}  // namespace pos
}  // namespace nimbra
