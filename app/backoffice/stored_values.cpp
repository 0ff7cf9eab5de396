/*
 * Reads stored columns for display without letting one odd cell stop a listing. A missing, NULL or
 * unreadable decimal counts as 0, amounts are that value passed through dec, a column has a value
 * only when its text is not blank, and stored moments show every "T" as a blank.
 */
#include "app/backoffice/stored_values.h"

#include <algorithm>

namespace nimbra::backoffice {

std::string shown_moment(std::string_view stored) {
    std::string out(stored);
    std::replace(out.begin(), out.end(), 'T', ' ');
    return out;
}

Decimal stored_decimal(const Row& row, std::string_view column) {
    const Value* value = row.find(column);
    if (!value || value->is_null()) return Decimal(0);
    return Decimal::try_parse(value->text()).value_or(Decimal(0));
}

Decimal stored_amount(const Row& row, std::string_view column) { return dec(stored_decimal(row, column)); }

bool has_value(const Row& row, std::string_view column) {
    const Value* value = row.find(column);
    if (!value || value->is_null()) return false;
    return value->text().find_first_not_of(" \t\r\n") != std::string::npos;
}

}  // namespace nimbra::backoffice
