// Which sales count in the figures (home page, history, reports) and for how much. The one
// place of that rule: a cancelled sale counts for nothing; any other sale counts for its
// total less what its returns refunded. The cash register follows the money instead (a
// refund leaves the drawer as a movement of its own), see DB::cash_summary.
#pragma once

#include <string>
#include <string_view>

#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/money.h"
#include "app/core/split_payment.h"
#include "app/store/row.h"

namespace nimbra {

// Reads `cancelled_at` of a sales row; a row without the column (an older listing) counts.
bool sale_counts_in_figures(const Row& sale);
// total - refunded_amount, never below 0.00; 0.00 for a cancelled sale; unreadable text counts as 0.
Decimal sale_figure_total(const Row& sale);
// True when the row records a refund (refunded_amount other than empty or zero).
bool sale_has_refund(const Row& sale);

// The sale's amount as the lists show it (history, home): the total, or after a return the
// amount less its refunds with "↩" ("R$ 70,00 ↩"). A cancelled sale keeps its total here;
// the lists say "Cancelada" beside it.
std::string shown_sale_total(const Row& sale);
inline constexpr const char* RETURN_MARK = " ↩";
inline constexpr const char* CANCELLED_TEXT = "Cancelada";
// A cash sale made here while no register was open: no register counted its money.
bool cash_outside_register(const Row& sale);
// The payment as the lists show it: "Dinheiro • sem caixa" for cash no register counted.
std::string shown_payment(const Row& sale);
// The sale's payments as listed with it (the `payment_parts` column of sale_by_id and
// recent_sales_matching), in order; a deposit part reads "PIX (sinal)". Empty for a sale
// without parts (an older sale, or a row without the column): it paid in its `payment`.
std::vector<PaymentPart> listed_payment_parts(const Row& sale);
// What the sale counts for in one payment method: a sale in parts, what that method kept
// (applied less refunded, deposits included); an older sale, its figure total when it is
// its payment. 0.00 for a cancelled sale.
Decimal sale_figure_for_method(const Row& sale, std::string_view method);
// The parts as the cloud keeps them on the sale (`payments`): [{"method", "amount", "handed",
// "prepaid"}], amounts as numbers; null for a sale without parts (it reads as one payment).
nlohmann::ordered_json payment_parts_json(const Row& sale);
// True when the sale paid anything in `method` (its `payment`, or one of its parts).
bool sale_paid_with(const Row& sale, std::string_view method);
// The column itself, over the `sales` row named `sales_name` in the query.
std::string payment_parts_column_sql(std::string_view sales_name);
// The parts as the sales file writes them: "PIX 50.00 + Dinheiro 30.00"; a sale without
// parts: its payment and total.
std::string payment_parts_text(const Row& sale);

// SQL of a stored amount (text, or a number SQLite kept as such) in whole cents, rounded half
// up to two places as dec() does; NULL, blank or unreadable text is 0. No floating point.
std::string amount_cents_sql(std::string_view expression);

// The same rule for SQL over a sales row `s`, for aggregates: the figure total in whole
// cents (an INTEGER, so sums are exact).
inline constexpr const char* SALE_COUNTS_SQL = "cancelled_at IS NULL";
extern const std::string SALE_FIGURE_TOTAL_SQL;

}  // namespace nimbra
