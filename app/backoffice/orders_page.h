// The production orders page ("Pedidos"): the figures of the open orders, the list by
// status with due today and late ones standing out, the search by number, customer name,
// document or phone, the selected order's detail, and its actions: the next production
// step, delivery (the balance paid in parts, the sale, its NFC-e and receipt), the
// cancellation with the manager PIN, the tickets and the customer told through WhatsApp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QUrl>

#include "app/store/row.h"
#include "app/ui/page.h"
#include "app/ui/table_model.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;

namespace nimbra {

class FiscalService;
class PrintSpooler;

struct OrdersPageOptions {
    // The printers the tickets and the delivery's receipt print on; default: the system's.
    std::function<std::unique_ptr<PrintSpooler>()> spooler;
    // The NFC-e of a delivery (when `fiscal_mode` calls the integrator); default: the integrator.
    std::function<std::unique_ptr<FiscalService>()> fiscal;
    // Opens the WhatsApp address in the default browser; default: QDesktopServices::openUrl.
    std::function<bool(const QUrl&)> open_url;
};

namespace backoffice {

class OrdersPage : public Page {
    Q_OBJECT
public:
    OrdersPage(PageContext& context, QWidget* parent, OrdersPageOptions options = {});

    void shown() override { refresh(); }
    // Reloads the figures and the list (keeping the selection) and the detail.
    void refresh();
    bool select_order(std::int64_t order_id);
    std::optional<std::int64_t> selected_id() const;

    void advance_selected();
    void deliver_selected();
    void cancel_selected();
    void print_selected();
    void notify_selected();

    QLineEdit* search_entry() const { return search_; }
    QComboBox* status_filter() const { return filter_; }
    QTableView* table() const { return table_; }
    TableModel* model() const { return model_; }
    QPlainTextEdit* detail() const { return detail_; }
    QLabel* open_label() const { return open_; }
    QLabel* today_label() const { return today_; }
    QLabel* late_label() const { return late_; }
    QLabel* receivable_label() const { return receivable_; }
    QPushButton* advance_button() const { return advance_; }
    QPushButton* deliver_button() const { return deliver_; }
    QPushButton* cancel_button() const { return cancel_; }
    QPushButton* print_button() const { return print_; }
    QPushButton* notify_button() const { return notify_; }

private:
    // The selected order read again from the store, or nothing after the warning under `title`.
    std::optional<Row> selected_order(const char* title);
    void show_selected();
    // After a change here: the list, the other pages and a silent synchronisation.
    void announce(std::int64_t order_id);

    OrdersPageOptions options_;
    QLabel* open_ = nullptr;
    QLabel* today_ = nullptr;
    QLabel* late_ = nullptr;
    QLabel* receivable_ = nullptr;
    QLineEdit* search_ = nullptr;
    QComboBox* filter_ = nullptr;
    QTableView* table_ = nullptr;
    TableModel* model_ = nullptr;
    QPlainTextEdit* detail_ = nullptr;
    QPushButton* advance_ = nullptr;
    QPushButton* deliver_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* print_ = nullptr;
    QPushButton* notify_ = nullptr;
};

}  // namespace backoffice
}  // namespace nimbra
