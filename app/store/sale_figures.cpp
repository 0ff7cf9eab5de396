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

bool sale_has_refund(const Row& sale) {
    const Value* v = sale.find("refunded_amount");
    if (v == nullptr || v->is_null()) return false;
    const std::string text = v->text();
    return !(text.empty() || text == "0" || text == "0.00");
}

}  // namespace nimbra
