/*
 * Turns a sale line's quantity into whole stock units, rounding half up with zero or less giving
 * 0, and works out how many of a line's taken units a return or a cancellation puts back, never
 * more than `taken`.
 */
#include "app/core/stock_units.h"

#include <algorithm>

namespace nimbra {

long long stock_units(const Decimal& quantity) {
    if (quantity.signum() <= 0) return 0;
    return quantity.quantize(0, Rounding::HalfUp).to_integer().value_or(0);
}

long long units_returned(const Decimal& returned_before, const Decimal& quantity, long long taken) {
    // The change a return makes to min(units(returned so far), taken). Example: taken 3,
    // returned_before 1.4 (1 unit), quantity 1.2: min(units(2.6) = 3, 3) − min(1, 3) = 2.
    return std::min(stock_units(returned_before + quantity), taken) - std::min(stock_units(returned_before), taken);
}

long long units_cancelled(const Decimal& returned, long long taken) {
    return taken - std::min(stock_units(returned), taken);
}

}  // namespace nimbra
