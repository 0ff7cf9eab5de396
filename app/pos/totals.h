// The closing panel's money: subtotal, bounded discount, total, received amount, change or
// shortfall and the payment hint, from the cart and the panel's fields.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "app/core/cart_item.h"
#include "app/core/money.h"
#include "app/pos/buyer.h"

namespace nimbra {

inline constexpr std::array<const char*, 5> PAYMENT_METHODS{"PIX", "Dinheiro", "Crédito", "Débito", "Outro"};
// The four methods with a button on the panel.
inline constexpr std::array<const char*, 4> PAYMENT_BUTTON_METHODS{"PIX", "Dinheiro", "Crédito", "Débito"};
inline constexpr const char* INITIAL_PAYMENT_HINT = "PIX: gere o QR Code antes de confirmar.";

// The panel's fields as typed; they belong to the counter page and survive cart changes.
struct CounterFields {
    std::string discount_text = "0,00";
    std::string received_text = "0,00";
    std::string payment_method = "PIX";
    bool fiscal_requested = false;  // "Solicitar NFC-e (se configurada)"
    SaleBuyer buyer;                // "CPF/CNPJ na nota"; cleared with the sale
};

struct Totals {
    Decimal subtotal;          // exact sum of line amounts
    Decimal discount_read;     // as typed, two places; 0 when unreadable
    Decimal bounded_discount;  // within 0 .. subtotal
    Decimal total;             // subtotal - bounded discount, never below 0
    Decimal received;          // 0 when unreadable
};

Decimal cart_subtotal(const Cart& cart);
// The discount text read (not bounded); 0.00 when it cannot be read.
Decimal parsed_discount(std::string_view discount_text);
Totals compute_totals(const Cart& cart, const CounterFields& fields);
// The total as an exact decimal (the amount the PIX page charges).
Decimal cart_total(const Cart& cart, std::string_view discount_text);

// The texts update_totals writes.
struct TotalsView {
    std::string total;          // "R$ 42,30"
    std::string subtotal_line;  // "Subtotal: R$ 42,30"
    std::string discount_line;  // "Desconto: R$ 0,00"
    std::string change_line;    // "Troco: R$ 7,70" or "Faltam: R$ 2,30"
    std::string hint;
    std::string highlighted_method;  // the button painted PURPLE; empty for "Outro"
};
TotalsView update_totals(const Cart& cart, const CounterFields& fields);

std::string payment_hint(std::string_view method);

// The percentage button: `percent` of the subtotal, ties to the even cent, written "1,00".
std::string discount_percent_text(const Cart& cart, int percent);
// Writes it into the fields.
void apply_discount_percent(const Cart& cart, CounterFields& fields, int percent);
// True when the received text should be selected whole on focus ("", "0", "0,00", "0.00").
bool on_received_focus(std::string_view received_text);
// A positive received amount switches the method to "Dinheiro"; true when it switched.
bool on_received_changed(CounterFields& fields);

// An amount for a field: two decimals, "," as separator, no thousands separator.
std::string amount_field_text(const Decimal& value);

}  // namespace nimbra
