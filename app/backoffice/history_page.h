// The sales history page: four figures over what the filters keep, the filter bar, the
// sales table, a sale's receipt on screen, reprinting and the sales export.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QDateTime>
#include <QWidget>

#include "app/printing/spooler.h"
#include "app/ui/page.h"
#include "app/ui/table_model.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace nimbra {

class PrintSpooler;

struct HistoryPageOptions {
    // The local moment the period filters compare with; default: the clock.
    std::function<QDateTime()> now;
    // The printers "Reimprimir" prints on; default: the system's spooler.
    std::function<std::unique_ptr<PrintSpooler>()> spooler;
};

namespace backoffice {

class HistoryPage : public Page {
    Q_OBJECT
public:
    HistoryPage(PageContext& context, QWidget* parent, HistoryPageOptions options = {});

    void shown() override { refresh(); }
    // Reloads, refilters and sums; also after a sale and a synchronisation that merged sales.
    void refresh();
    void show_sale_details();
    void reprint();
    // "Cancelar venda" and "Devolução" on the selected sale; the page and its figures follow.
    void cancel_selected_sale();
    void return_selected_items();

    // The receipt of a stored sale, rebuilt from the store; nothing when no sale has that id.
    std::optional<std::string> sale_receipt_text(std::int64_t sale_id);
    // The same as printed: the text and, for an authorised NFC-e, its QR code.
    std::optional<PrintJob> sale_print_job(std::int64_t sale_id);

    QLineEdit* search_entry() const { return search_; }
    // Filters by part of the buyer's CPF/CNPJ.
    QLineEdit* buyer_filter() const { return buyer_; }
    QComboBox* payment_filter() const { return payment_; }
    QComboBox* period_filter() const { return period_; }
    QTableView* table() const { return table_; }
    TableModel* model() const { return model_; }
    QLabel* revenue_label() const { return revenue_; }
    QLabel* count_label() const { return count_; }
    QLabel* listed_label() const { return listed_; }
    QLabel* average_label() const { return average_; }
    QLabel* change_label() const { return change_; }
    QPushButton* details_button() const { return details_; }
    QPushButton* reprint_button() const { return reprint_; }
    QPushButton* export_button() const { return export_; }
    QPushButton* cancel_button() const { return cancel_; }
    QPushButton* return_button() const { return return_; }
    bool select_sale(std::int64_t sale_id);

private:
    void change_selected_sale(const char* title, const char* none_selected,
                              bool (*change)(PageContext&, std::int64_t));

    HistoryPageOptions options_;
    QLabel* revenue_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* listed_ = nullptr;
    QLabel* average_ = nullptr;
    QLabel* change_ = nullptr;
    QLineEdit* search_ = nullptr;
    QLineEdit* buyer_ = nullptr;
    QComboBox* payment_ = nullptr;
    QComboBox* period_ = nullptr;
    QPushButton* details_ = nullptr;
    QPushButton* reprint_ = nullptr;
    QPushButton* export_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* return_ = nullptr;
    QTableView* table_ = nullptr;
    TableModel* model_ = nullptr;
};

}  // namespace backoffice
}  // namespace nimbra
