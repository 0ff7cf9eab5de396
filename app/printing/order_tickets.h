// The two tickets of a production order, on the receipt printer: the customer's copy (what
// to quote at pickup and what is still owed) and the production copy (what to make, with
// each line's notes, when, and whom to call).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/core/cart_item.h"
#include "app/core/money.h"
#include "app/printing/receipt.h"

namespace nimbra {

struct OrderTicket {
    std::string number;      // "K7-42"
    std::string created_at;  // 2025-03-07T14:05:09
    std::string due_at;      // 2025-03-10T17:00 (seconds optional)
    std::string customer_name;
    std::string customer_phone;
    Cart items;
    std::vector<std::string> line_notes;  // per item (may be shorter)
    std::string notes;                    // the order's own
    Decimal subtotal;
    Decimal discount;
    Decimal total;
    Decimal paid;  // the deposit(s) less refunds
};

// The stored lines of an order (items_json: cart lines, each with its "note"). Throws
// std::runtime_error with a Portuguese message on a text that is not such a list.
void read_order_lines(std::string_view items_json, Cart& items, std::vector<std::string>& notes);

// "10/03/2025 17:00" of a stored moment; the text as it came when it is not one.
std::string shown_due(std::string_view due_at);

std::string build_order_customer_copy(const ReceiptShop& shop, const OrderTicket& order);
std::string build_order_production_copy(const ReceiptShop& shop, const OrderTicket& order);

}  // namespace nimbra
