// Reading stored columns for display: moments with the "T" replaced, amounts that never
// stop a listing because one cell holds something odd.
#pragma once

#include <string>
#include <string_view>

#include "app/core/money.h"
#include "app/store/row.h"

namespace nimbra::backoffice {

// "2025-03-07T14:05:09" -> "2025-03-07 14:05:09" (every "T" becomes a blank).
std::string shown_moment(std::string_view stored);

// The column as an exact decimal; NULL, blank or unreadable text counts as 0.
Decimal stored_decimal(const Row& row, std::string_view column);
// The same rounded half up to two places.
Decimal stored_amount(const Row& row, std::string_view column);
// True when the column exists and holds neither NULL nor blank text.
bool has_value(const Row& row, std::string_view column);

}  // namespace nimbra::backoffice
