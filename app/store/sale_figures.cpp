#include "app/store/sale_figures.h"

namespace nimbra {

bool sale_counts_in_figures(const Row& sale) {
    const Value* cancelled = sale.find("cancelled_at");
    return cancelled == nullptr || cancelled->is_null() || cancelled->text().empty();
}

Decimal sale_figure_total(const Row& sale) {
    if (!sale_counts_in_figures(sale)) return dec(0);
    // An unreadable cell counts as 0 rather than stopping a whole listing.
    auto read = [&](std::string_view column) {
        const Value* v = sale.find(column);
        try {
            return v ? v->amount() : dec(0);
        } catch (const DecimalError&) {
            return dec(0);
        }
    };
    const Decimal net = dec(read("total") - read("refunded_amount"));
    return net.is_negative() ? dec(0) : net;
}

std::string amount_cents_sql(std::string_view expression) {
    const std::string text = "trim(CAST(COALESCE(" + std::string(expression) + ", '') AS TEXT))";
    const std::string digits = "ltrim(" + text + ", '+-')";
    const std::string dot = "instr(" + digits + ", '.')";
    const std::string whole = "CASE WHEN " + dot + " = 0 THEN " + digits + " ELSE substr(" + digits + ", 1, " + dot +
                              " - 1) END";
    const std::string places = "(CASE WHEN " + dot + " = 0 THEN '' ELSE substr(" + digits + ", " + dot + " + 1) END || '000')";
    return "((CASE WHEN substr(" + text + ", 1, 1) = '-' THEN -1 ELSE 1 END) * (CAST(" + whole +
           " AS INTEGER) * 100 + CAST(substr(" + places + ", 1, 2) AS INTEGER) + (CAST(substr(" + places +
           ", 3, 1) AS INTEGER) >= 5)))";
}

const std::string SALE_FIGURE_TOTAL_SQL =
    "max(0, " + amount_cents_sql("s.total") + " - " + amount_cents_sql("s.refunded_amount") + ")";

bool sale_has_refund(const Row& sale) {
    const Value* v = sale.find("refunded_amount");
    if (v == nullptr || v->is_null()) return false;
    const std::string text = v->text();
    return !(text.empty() || text == "0" || text == "0.00");
}

std::string shown_sale_total(const Row& sale) {
    const Value* total = sale.find("total");
    Decimal amount;
    try {
        amount = total ? total->amount() : dec(0);
    } catch (const DecimalError&) {
        amount = dec(0);
    }
    if (!sale_counts_in_figures(sale) || !sale_has_refund(sale)) return money(amount);
    return money(sale_figure_total(sale)) + RETURN_MARK;
}

bool cash_outside_register(const Row& sale) {
    const Value* v = sale.find("cash_outside_session");
    return v != nullptr && !v->is_null() && v->text() == "1";
}

std::string shown_payment(const Row& sale) {
    const Value* payment = sale.find("payment");
    const std::string text = payment ? payment->text() : std::string();
    return cash_outside_register(sale) ? text + " • sem caixa" : text;
}

}  // namespace nimbra
