// Conversion of client values (JSON body members and filter texts) into stored values,
// and of stored values back into JSON, per column type.
#pragma once

#include "cloud/devserver/json_value.h"
#include "cloud/devserver/schema.h"
#include "cloud/devserver/sqlite_db.h"

#include <string>
#include <string_view>

namespace nimbra::devserver {

// Largest magnitude a numeric column holds (numeric(14,2)).
inline constexpr int kNumericIntegerDigits = 12;

// A body member's value in stored form; throws ApiError (22P02, 22003, 22P05) when the
// value does not fit the column.
SqlValue value_from_json(const Column& column, const JsonValue& value);
// A filter's text in comparable stored form; throws ApiError when unreadable.
SqlValue value_from_text(const Column& column, std::string_view text);
// A stored value as JSON text.
std::string value_to_json(const Column& column, const SqlValue& value);
// The same, appended to `out`.
void append_value_json(std::string& out, const Column& column, const SqlValue& value);

// Canonical numeric(14,2) text ("25.90"); throws ApiError for text that is no number or too large.
std::string numeric_text(std::string_view text);
bool is_uuid(std::string_view text);
// Something, an "@", then a domain with a dot inside it; no blanks and no second "@".
bool plausible_email(std::string_view email);

std::string now_utc_text();    // 2025-03-07T14:05:09.123456+00:00
std::string now_local_text();  // 2025-03-07T14:05:09

}  // namespace nimbra::devserver
