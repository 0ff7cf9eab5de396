// "Gerar pedido": the window of a new production order (lines with a note each, the
// customer picked or typed with a phone, the due date and time, the order's notes and an
// optional deposit with its "50 %" shortcut), and the path from the counter's cart or a
// quote to a stored order with its deposit paid in parts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>

#include "app/core/cart_item.h"
#include "app/core/money.h"
#include "app/store/row.h"

class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace nimbra {

class DB;
struct PageContext;

namespace backoffice {

// Where a new order comes from: its lines and discount, and what is known of the customer.
struct OrderSource {
    Cart items;
    Decimal discount;
    std::string customer_name;
    std::string customer_contact;  // a phone when it looks like one
    std::optional<std::int64_t> quote_id;
};

class OrderDialog final : public QDialog {
    Q_OBJECT
public:
    OrderDialog(DB& db, const OrderSource& source, QWidget* parent = nullptr);

    // The customer picker; the chosen customer fills name, phone and document.
    void pick_customer();
    // "50 %": half the total as the deposit.
    void half_deposit();
    // Checks the form (the reason shown on the error line) and, when it holds, registers a
    // typed customer with a phone or document (the quick add) and closes accepted.
    bool confirm();

    QLineEdit* customer_entry() const { return customer_; }
    QLineEdit* phone_entry() const { return phone_; }
    QLineEdit* document_entry() const { return document_; }
    QPushButton* pick_button() const { return pick_; }
    QDateTimeEdit* due_edit() const { return due_; }
    // Item, quantity, amount and the line's note (editable).
    QTableWidget* lines_table() const { return lines_; }
    QPlainTextEdit* notes_edit() const { return notes_; }
    QLineEdit* deposit_entry() const { return deposit_; }
    QPushButton* half_button() const { return half_; }
    QPushButton* confirm_button() const { return confirm_; }
    QPushButton* cancel_button() const { return cancel_; }
    QLabel* error_line() const { return error_; }
    QLabel* total_line() const { return total_line_; }
    void set_line_note(int row, const QString& note);

    // What the accepted form holds.
    std::optional<std::int64_t> customer_id() const { return customer_id_; }
    std::vector<std::string> line_notes() const;
    std::string due_at() const;  // 2025-03-10T17:00
    Decimal deposit() const;
    Decimal total() const { return total_; }

private:
    DB& db_;
    OrderSource source_;
    Decimal total_;
    std::optional<std::int64_t> customer_id_;
    QString picked_name_;
    QLineEdit* customer_ = nullptr;
    QLineEdit* phone_ = nullptr;
    QLineEdit* document_ = nullptr;
    QPushButton* pick_ = nullptr;
    QDateTimeEdit* due_ = nullptr;
    QTableWidget* lines_ = nullptr;
    QPlainTextEdit* notes_ = nullptr;
    QLineEdit* deposit_ = nullptr;
    QPushButton* half_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* total_line_ = nullptr;
};

// The whole path: the window, the deposit through the payment window in parts (cash into
// the open register, offered to open when none is), the order and its deposit stored, the
// change events and the number shown. The new order's id, or nothing when given up.
std::optional<std::int64_t> create_order_ui(PageContext& ctx, const OrderSource& source);
// From the counter's cart (with its discount as typed); the cart and the discount are
// emptied once the order is stored. True when an order was made.
bool order_from_cart_ui(PageContext& ctx);
// From a stored quote (open ones only), linked to it.
std::optional<std::int64_t> order_from_quote_ui(PageContext& ctx, const Row& quote);

}  // namespace backoffice
}  // namespace nimbra
