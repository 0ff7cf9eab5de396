// Which sales count in the figures (home page, history, reports) and for how much. The one
// place of that rule: a cancelled sale counts for nothing; any other sale counts for its
// total less what its returns refunded. The cash register follows the money instead (a
// refund leaves the drawer as a movement of its own), see DB::cash_summary.
#pragma once

#include "app/core/money.h"
#include "app/store/row.h"

namespace nimbra {

// Reads `cancelled_at` of a sales row; a row without the column (an older listing) counts.
bool sale_counts_in_figures(const Row& sale);
// total - refunded_amount, never below 0.00; 0.00 for a cancelled sale; unreadable text counts as 0.
Decimal sale_figure_total(const Row& sale);
// True when the row records a refund (refunded_amount other than empty or zero).
bool sale_has_refund(const Row& sale);

// The same rule for SQL over a sales row, for aggregates.
inline constexpr const char* SALE_COUNTS_SQL = "cancelled_at IS NULL";
inline constexpr const char* SALE_FIGURE_TOTAL_SQL =
    "max(0, CAST(s.total AS REAL) - CAST(COALESCE(s.refunded_amount, '0') AS REAL))";

}  // namespace nimbra
