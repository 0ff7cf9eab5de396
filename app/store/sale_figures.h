// Which sales count in the figures (home page, history, reports) and for how much. The one
// place of that rule: a cancelled sale counts for nothing; any other sale counts for its
// total less what its returns refunded. The cash register follows the money instead (a
// refund leaves the drawer as a movement of its own), see DB::cash_summary.
#pragma once

#include <string>
#include <string_view>

#include "app/core/money.h"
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

// SQL of a stored amount (text, or a number SQLite kept as such) in whole cents, rounded half
// up to two places as dec() does; NULL, blank or unreadable text is 0. No floating point.
std::string amount_cents_sql(std::string_view expression);

// The same rule for SQL over a sales row `s`, for aggregates: the figure total in whole
// cents (an INTEGER, so sums are exact).
inline constexpr const char* SALE_COUNTS_SQL = "cancelled_at IS NULL";
extern const std::string SALE_FIGURE_TOTAL_SQL;

}  // namespace nimbra
