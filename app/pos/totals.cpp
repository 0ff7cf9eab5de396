/*
 * Turns the cart and the closing panel's typed fields into money values and display texts.
 * compute_totals does the core work: it sums the line amounts, reads the discount leniently,
 * clamps it to 0..subtotal, and derives the total and the received amount. cart_total and
 * update_totals build on it, and update_totals adds a change or shortfall line only for cash. The
 * percent and received-field helpers write back into CounterFields.
 */
#include "app/pos/totals.h"

#include "app/core/blanks.h"

#include <algorithm>

namespace nimbra {
namespace {

// Unreadable input becomes zero instead of throwing, so a half-typed field never breaks the panel;
// an empty text reads as the "0" default.
Decimal read_or_zero(std::string_view text) {
    try {
        return parse_decimal_input(text, "0");
    } catch (const DecimalError&) {
        return dec(Decimal(0));
    }
}


}  // namespace

Decimal cart_subtotal(const Cart& cart) {
    Decimal sum(0);
    for (const CartItem& item : cart) sum += item.line_amount();
    return sum;
}

Decimal parsed_discount(std::string_view discount_text) { return read_or_zero(discount_text); }

Totals compute_totals(const Cart& cart, const CounterFields& fields) {
    Totals t;
    t.subtotal = cart_subtotal(cart);
    t.discount_read = parsed_discount(fields.discount_text);
    // Example: subtotal 40,00 with "50" typed gives a bounded discount of 40,00 and a total of 0;
    // with "-5" typed, the bounded discount is 0.
    t.bounded_discount = std::min(std::max(t.discount_read, Decimal(0)), t.subtotal);
    t.total = std::max(t.subtotal - t.bounded_discount, Decimal(0));
    t.received = read_or_zero(fields.received_text);
    return t;
}

Decimal cart_total(const Cart& cart, std::string_view discount_text) {
    CounterFields fields;
    fields.discount_text = std::string(discount_text);
    return compute_totals(cart, fields).total;
}

std::string payment_hint(std::string_view method) {
    if (method == "PIX") return "PIX selecionado • gere o QR desta venda se desejar.";
    if (method == "Dinheiro") return "Dinheiro selecionado • informe o valor recebido para calcular o troco.";
    if (method == "Crédito") return "Crédito selecionado • finalize após aprovação na máquina.";
    if (method == "Débito") return "Débito selecionado • finalize após aprovação na máquina.";
    if (method == "Misto") return "Pagamento misto • informe cada forma e seu valor ao finalizar.";
    return "Outro pagamento selecionado • confirme antes de finalizar.";
}

TotalsView update_totals(const Cart& cart, const CounterFields& fields) {
    const Totals t = compute_totals(cart, fields);
    TotalsView view;
    view.total = money(t.total);
    view.subtotal_line = "Subtotal: " + money(t.subtotal);
    view.discount_line = "Desconto: " + money(t.bounded_discount);
    const std::string& method = fields.payment_method;
    // Only the four button methods get a highlight; "Outro" or any other text leaves it empty.
    for (const char* m : PAYMENT_BUTTON_METHODS)
        if (method == m) view.highlighted_method = method;
    view.change_line = "Troco: R$ 0,00";
    if (method == "Dinheiro") {
        const Decimal difference = t.received - t.total;
        // Example: total 42,30 with 50 received gives "Troco: R$ 7,70", and with 40 received gives
        // "Faltam: R$ 2,30". A received amount of 0 keeps "Troco: R$ 0,00", so an empty field
        // shows no shortfall.
        if (difference >= Decimal(0)) view.change_line = "Troco: " + money(difference);
        else if (t.received > Decimal(0)) view.change_line = "Faltam: " + money(difference.abs());
    }
    view.hint = payment_hint(method);
    return view;
}

std::string amount_field_text(const Decimal& value) {
    std::string text = dec(value).to_string();
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

std::string discount_percent_text(const Cart& cart, int percent) {
    // Example: subtotal 33,35 at 10% gives 333,50 / 100 = 3,335, which rounds half-even to 3,34
    // and is written "3,34".
    const Decimal share = (cart_subtotal(cart) * Decimal(percent)).divide(Decimal(100), 2, Rounding::HalfEven);
    return amount_field_text(share);
}

void apply_discount_percent(const Cart& cart, CounterFields& fields, int percent) {
    fields.discount_text = discount_percent_text(cart, percent);
}

bool on_received_focus(std::string_view received_text) {
    const std::string_view t = trim_blanks(received_text);
    return t.empty() || t == "0" || t == "0,00" || t == "0.00";
}

bool on_received_changed(CounterFields& fields) {
    // Switches only when the amount is positive and the method is not cash already, so it returns
    // true just once per switch.
    if (read_or_zero(fields.received_text) > Decimal(0) && fields.payment_method != "Dinheiro") {
        fields.payment_method = "Dinheiro";
        return true;
    }
    return false;
}

}  // namespace nimbra
