// How a quantity of a sale line becomes stock units, the one rule of the local store and of
// the cloud (the migrations' public.stock_units and the stand-in):
//   units(q) = q rounded half up to whole units (0.4 -> 0, 0.5 -> 1, 2.5 -> 3), 0 for q <= 0.
// A paid line of a tracked product takes out units(its quantity), recorded with the line.
// After returns of R in total of that line, min(units(R), taken) has gone back: each return
// puts back the change it makes to that figure, a cancellation the rest of `taken`. So a line
// never puts back more than it took out, in whatever order returns, cancellations and
// computers come.
#pragma once

#include "app/core/money.h"

namespace nimbra {

long long stock_units(const Decimal& quantity);

// What a return of `quantity`, after `returned_before` of the same line, puts back of the
// `taken` units of that line.
long long units_returned(const Decimal& returned_before, const Decimal& quantity, long long taken);

// What a cancellation puts back of a line that took `taken` units and had `returned` back.
long long units_cancelled(const Decimal& returned, long long taken);

}  // namespace nimbra
