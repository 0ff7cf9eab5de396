// The cash register page: the drawer's figures, opening, reinforcement, withdrawal,
// closing with the counted cash, and the table of movements, openings and closings.
#pragma once

#include <string>

#include <QWidget>

#include "app/ui/table_model.h"
#include "app/ui/page.h"

class QLabel;
class QPushButton;
class QTableView;

namespace nimbra {

// The cash session's commands; each says ChangeEvents::cash_session_changed when it
// changed the session.
void open_cash_ui(PageContext& ctx);
// kind: "entrada" (reinforcement) or "saida" (withdrawal).
void cash_movement_ui(PageContext& ctx, const std::string& kind);
void close_cash_ui(PageContext& ctx);

namespace backoffice {

class CashPage : public Page {
    Q_OBJECT
public:
    CashPage(PageContext& context, QWidget* parent);

    void shown() override { refresh(); }
    // Reloads figures and table; also when the session changed or a sale was made.
    void refresh();

    QLabel* status_label() const { return status_; }
    QLabel* expected_label() const { return expected_; }
    QLabel* cash_sales_label() const { return cash_sales_; }
    QLabel* outside_label() const { return outside_; }
    QPushButton* open_button() const { return open_; }
    QPushButton* income_button() const { return income_; }
    QPushButton* expense_button() const { return expense_; }
    QPushButton* close_button() const { return close_; }
    QTableView* table() const { return table_; }
    TableModel* model() const { return model_; }

private:
    QLabel* status_ = nullptr;
    QLabel* expected_ = nullptr;
    QLabel* cash_sales_ = nullptr;
    QLabel* outside_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* income_ = nullptr;
    QPushButton* expense_ = nullptr;
    QPushButton* close_ = nullptr;
    QTableView* table_ = nullptr;
    TableModel* model_ = nullptr;
};

}  // namespace backoffice
}  // namespace nimbra
