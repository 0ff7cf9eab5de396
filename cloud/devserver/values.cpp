/*
 * Turns client input into stored column values and stored values back into JSON, enforcing
 * PostgreSQL-like type rules and error codes along the way. value_from_json dispatches on the JSON
 * kind and then, through text_value, on the column type; value_from_text does the same for filter
 * texts but keeps numerics unrounded so that comparisons use the exact value. Timestamps are
 * parsed by hand into a fixed "YYYY-MM-DDTHH:MM:SS[.ffffff]" form. append_value_json reverses the
 * mapping and writes null for stored texts it cannot read. The file also builds the JSON bodies of
 * ApiError and AuthError and supplies the current time as text.
 */
#include "cloud/devserver/values.h"

#include "app/core/money.h"
#include "cloud/devserver/api_error.h"

#include <cctype>
#include <chrono>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <limits>

namespace nimbra::devserver {

std::string ApiError::body() const {
    JsonObjectWriter w;
    w.str("code", code_).optional_str("details", details_).optional_str("hint", hint_).str("message", what());
    return w.done();
}

std::string AuthError::body() const {
    return JsonObjectWriter().integer("code", status_).str("error_code", error_code_).str("msg", what()).done();
}

namespace {

[[noreturn]] void bad_input(const Column& column, std::string_view text) {
    throw ApiError(400, "22P02",
                   "invalid input syntax for type " + type_name(column.type) + ": \"" + std::string(text) + "\"");
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// from_chars does not accept a leading '+', so it is stripped first. Empty text, trailing
// characters and out-of-range values all fail: "+42" reads as 42, while "42x" is refused.
bool read_int(std::string_view text, long long& out) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

SqlValue integer_value(const Column& column, std::string_view text) {
    long long v = 0;
    if (!read_int(text, v)) bad_input(column, text);
    // Integer columns are limited to 32 bits, and BigInt takes any long long: "3000000000" is
    // refused with 22003 for Integer but stored for BigInt.
    if (column.type == ColumnType::Integer &&
        (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())) {
        throw ApiError(400, "22003", "value \"" + std::string(text) + "\" is out of range for type integer");
    }
    return v;
}

SqlValue boolean_value(const Column& column, std::string_view text) {
    std::string t = lower(text);
    // Spellings are matched without regard to case, so "Yes" and "ON" store 1; booleans are kept
    // as the integers 1 and 0.
    if (t == "true" || t == "t" || t == "yes" || t == "y" || t == "on" || t == "1") return 1LL;
    if (t == "false" || t == "f" || t == "no" || t == "n" || t == "off" || t == "0") return 0LL;
    bad_input(column, text);
}

int digits(std::string_view text, std::size_t pos, std::size_t count) {
    // Returns -1 both for a range that runs past the end and for any non-digit. For example,
    // digits("2025-03", 0, 4) gives 2025, and digits("2025-03", 5, 4) gives -1.
    if (pos + count > text.size()) return -1;
    int v = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

// "YYYY-MM-DD[( |T)HH:MM[:SS[.ffffff]]][Z|±HH[:MM]]" -> "YYYY-MM-DDTHH:MM:SS[.ffffff]"; a zone
// is dropped, as PostgreSQL does for a timestamp without time zone.
bool local_timestamp(std::string_view text, std::string& out) {
    // digits does its own bounds check, so these reads are harmless on short text; the size test
    // that follows still rejects anything under 10 characters.
    int y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
    if (text.size() < 10 || text[4] != '-' || text[7] != '-' || y < 1 || mo < 1 || mo > 12 || d < 1 || d > 31) return false;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, d);
    out = buf;
    std::size_t pos = 10;
    int h = 0, mi = 0, s = 0;
    std::string fraction;
    // Hours and minutes must come together, while seconds and a 1 to 6 digit fraction are
    // optional; a missing part becomes 0, so "2025-03-07 14:05" gives "2025-03-07T14:05:00".
    if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' ')) {
        h = digits(text, pos + 1, 2);
        mi = digits(text, pos + 4, 2);
        if (h < 0 || mi < 0 || text.size() < pos + 6 || text[pos + 3] != ':' || h > 23 || mi > 59) return false;
        pos += 6;
        if (pos < text.size() && text[pos] == ':') {
            s = digits(text, pos + 1, 2);
            if (s < 0 || s > 59) return false;
            pos += 3;
            if (pos < text.size() && text[pos] == '.') {
                std::size_t start = ++pos;
                while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
                if (pos == start || pos - start > 6) return false;
                fraction = "." + std::string(text.substr(start, pos - start));
            }
        }
    }
    // Whatever remains must be a zone, written as Z or as ±HH, ±HHMM or ±HH:MM. It is checked and
    // then discarded: "2025-03-07T14:05:09+02:00" becomes "2025-03-07T14:05:09".
    if (pos < text.size()) {
        std::string_view zone = text.substr(pos);
        bool ok = zone == "Z" || zone == "z";
        if (!ok && (zone[0] == '+' || zone[0] == '-')) {
            ok = (zone.size() == 3 && digits(zone, 1, 2) >= 0) ||
                 (zone.size() == 5 && digits(zone, 1, 4) >= 0) ||
                 (zone.size() == 6 && zone[3] == ':' && digits(zone, 1, 2) >= 0 && digits(zone, 4, 2) >= 0);
        }
        if (!ok) return false;
    }
    std::snprintf(buf, sizeof buf, "T%02d:%02d:%02d", h, mi, s);
    out += buf;
    out += fraction;
    return true;
}

SqlValue text_value(const Column& column, std::string_view text) {
    switch (column.type) {
        case ColumnType::Uuid:
            if (!is_uuid(text)) bad_input(column, text);
            // Case is folded so that equal UUIDs compare equal as stored text.
            return lower(text);
        case ColumnType::Numeric: return numeric_text(text);
        case ColumnType::Integer:
        case ColumnType::BigInt: return integer_value(column, text);
        case ColumnType::Boolean: return boolean_value(column, text);
        case ColumnType::Timestamp: {
            std::string out;
            if (!local_timestamp(text, out)) {
                throw ApiError(400, "22007", "invalid input syntax for type timestamp: \"" + std::string(text) + "\"");
            }
            return out;
        }
        case ColumnType::TimestampTz: {
            std::string out;
            if (!local_timestamp(text, out)) {
                throw ApiError(400, "22007",
                               "invalid input syntax for type timestamp with time zone: \"" + std::string(text) + "\"");
            }
            // A zoned timestamp is only validated here; the text is stored as sent, zone included.
            return std::string(text);
        }
        case ColumnType::Json:
            if (!parse_json(text)) {
                throw ApiError(400, "22P02", "invalid input syntax for type json");
            }
            // The text is parsed again and re-serialized, so the document is stored in the compact
            // form that the reading side expects.
            return json_dump(*parse_json(text));
        case ColumnType::Text:
            if (text.find('\0') != std::string_view::npos) {
                throw ApiError(400, "22P05", "unsupported Unicode escape sequence", "\\u0000 cannot be converted to text.");
            }
            return std::string(text);
    }
    // Reached only by a type that the switch does not list; the text is then kept unchanged.
    return std::string(text);
}

}  // namespace

bool plausible_email(std::string_view email) {
    // Space and the control characters from \t through \r count as blanks.
    if (email.empty() || email.size() > 255) return false;
    for (char c : email)
        if (c == ' ' || (c >= '\t' && c <= '\r')) return false;
    const std::size_t at = email.find('@');
    // Requires exactly one '@', and it may not be the first character.
    if (at == 0 || at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos) return false;
    const std::string_view domain = email.substr(at + 1);
    // A dot with something on each side of it.
    return domain.size() >= 3 && domain.find('.', 1) < domain.size() - 1;
}

bool is_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < 36; ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Dashes must sit at 8, 13, 18 and 23, in the 8-4-4-4-12 layout, and every other character
        // is a hex digit of either case.
        if (dash ? text[i] != '-' : !is_hex(text[i])) return false;
    }
    return true;
}

std::string numeric_text(std::string_view text) {
    // PostgreSQL reads these words as numbers: the migrations' checks refuse NaN, and no
    // numeric(14,2) holds an infinity.
    std::string word;
    for (char c : text) word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (word == "nan") {
        throw ApiError(400, "23514", "new row violates check constraint", "NaN is not a number the books accept.");
    }
    if (word == "infinity" || word == "+infinity" || word == "-infinity" || word == "inf" || word == "-inf") {
        throw ApiError(400, "22003", "numeric field overflow", "A field with precision 14, scale 2 cannot hold an infinite value.");
    }
    auto parsed = Decimal::try_parse(text);
    // Text with a leading or trailing blank is refused even when try_parse would read it.
    if (!parsed || text.empty() || text.front() == ' ' || text.back() == ' ') {
        throw ApiError(400, "22P02", "invalid input syntax for type numeric: \"" + std::string(text) + "\"");
    }
    Decimal value;
    try {
        // Brings the value to two decimal places, so "25.9" becomes "25.90"; a DecimalError raised
        // here is reported as the same overflow as a value that is too large.
        value = parsed->quantize(2);
    } catch (const DecimalError&) {
        throw ApiError(400, "22003", "numeric field overflow",
                       "A field with precision 14, scale 2 must round to an absolute value less than 10^12.");
    }
    static const Decimal limit = Decimal::parse("1000000000000");
    // The limit is checked after quantizing, so a value that rounds up to 10^12 is refused, just
    // as a larger one is.
    if (value.abs() >= limit) {
        throw ApiError(400, "22003", "numeric field overflow",
                       "A field with precision 14, scale 2 must round to an absolute value less than 10^12.");
    }
    // Every zero, whatever its sign or written form, is stored as "0.00".
    if (value.is_zero()) return "0.00";
    return value.to_string();
}

SqlValue value_from_json(const Column& column, const JsonValue& value) {
    // A JSON column keeps whatever document was sent (its checks are the table's).
    if (column.type == ColumnType::Json) {
        if (value.is_null()) return std::monostate{};
        return json_dump(value);
    }
    switch (value.kind) {
        case JsonValue::Kind::Null: return std::monostate{};
        // JSON strings go through the same per-type parsing as filter texts.
        case JsonValue::Kind::String: return text_value(column, value.text);
        case JsonValue::Kind::Number:
            // A bare JSON number is refused for uuid, boolean and timestamp columns. For other
            // columns its literal text is parsed, so a Text column stores the number as written.
            if (column.type == ColumnType::Uuid || column.type == ColumnType::Boolean ||
                column.type == ColumnType::Timestamp || column.type == ColumnType::TimestampTz) {
                bad_input(column, value.text);
            }
            return text_value(column, value.text);
        case JsonValue::Kind::Bool:
            if (column.type == ColumnType::Boolean) return value.boolean ? 1LL : 0LL;
            if (column.type == ColumnType::Text) return std::string(value.boolean ? "true" : "false");
            // bad_input never returns, so no case falls through to the next one.
            bad_input(column, value.boolean ? "true" : "false");
        case JsonValue::Kind::Array:
        case JsonValue::Kind::Object:
            // Arrays and objects are accepted only by Text columns, which store them as serialized
            // JSON.
            if (column.type == ColumnType::Text) return json_dump(value);
            bad_input(column, json_dump(value));
    }
    return std::monostate{};
}

SqlValue value_from_text(const Column& column, std::string_view text) {
    // Filters compare with the exact value given, not a rounded one.
    if (column.type == ColumnType::Numeric) {
        auto parsed = Decimal::try_parse(text);
        if (!parsed || text.empty() || text.front() == ' ' || text.back() == ' ') {
            throw ApiError(400, "22P02", "invalid input syntax for type numeric: \"" + std::string(text) + "\"");
        }
        // Not quantized, so the filter "2.555" compares as 2.555 and not as 2.56; the decimal_text
        // collation then orders it by value.
        return parsed->to_string();
    }
    return text_value(column, text);
}

std::string value_to_json(const Column& column, const SqlValue& value) {
    std::string out;
    append_value_json(out, column, value);
    return out;
}

void append_value_json(std::string& out, const Column& column, const SqlValue& value) {
    if (std::holds_alternative<std::monostate>(value)) {
        out += "null";
        return;
    }
    if (const auto* i = std::get_if<long long>(&value)) {
        // An integer read back into a Text or Uuid column is written as a quoted JSON string, so
        // the JSON type matches the column.
        if (column.type == ColumnType::Boolean) out += *i ? "true" : "false";
        else if (column.type == ColumnType::Text || column.type == ColumnType::Uuid) append_json_quoted(out, std::to_string(*i));
        else out += std::to_string(*i);
        return;
    }
    const auto& s = std::get<std::string>(value);
    if (column.type == ColumnType::Numeric) {
        // Stored texts are canonical; anything else is still written as a valid number.
        const auto d = Decimal::try_parse(s);
        out += d ? d->to_string() : std::string("null");
    } else if (column.type == ColumnType::Integer || column.type == ColumnType::BigInt) {
        long long v = 0;
        // Stored integer text that fails to parse is written as null instead of as invalid JSON.
        out += read_int(s, v) ? std::to_string(v) : std::string("null");
    } else if (column.type == ColumnType::Boolean) {
        // Boolean text other than "1" or "true" reads as false.
        out += (s == "1" || s == "true") ? "true" : "false";
    } else if (column.type == ColumnType::Json) {
        // Stored as compact JSON by the service; anything else reads as null.
        out += parse_json(s) ? s : std::string("null");
    } else {
        append_json_quoted(out, s);
    }
}

std::string now_utc_text() {
    using namespace std::chrono;
    auto now = system_clock::now();
    auto secs = time_point_cast<seconds>(now);
    // The remainder below one second becomes the six-digit fraction.
    auto micros = duration_cast<microseconds>(now - secs).count();
    std::time_t t = system_clock::to_time_t(secs);
    std::tm tm{};
    // gmtime_r is the thread-safe POSIX form, which matters when requests run on several threads.
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld+00:00", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros));
    return buf;
}

std::string now_local_text() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    // Local wall-clock time, with no fraction and no zone, in the same form that local_timestamp
    // produces.
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

}  // namespace nimbra::devserver
