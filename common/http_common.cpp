// The platform-independent parts of the HTTP client.
#include <algorithm>
#include <array>
#include <cctype>

#include "common/http.h"

namespace nimbra::http {
namespace {

// Compares byte by byte with tolower on unsigned char, so only the letter case of the current C
// locale is ignored.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Reads at least digits_min and at most digits_max digits. With max 4, "19945" yields 1994 and
// leaves "5". On too few digits it fails without consuming anything.
bool read_number(std::string_view& s, std::size_t digits_min, std::size_t digits_max, int& out) {
    std::size_t n = 0;
    out = 0;
    while (n < s.size() && n < digits_max && s[n] >= '0' && s[n] <= '9') out = out * 10 + (s[n++] - '0');
    if (n < digits_min) return false;
    s.remove_prefix(n);
    return true;
}

bool skip(std::string_view& s, char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
}

void skip_spaces(std::string_view& s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
}

// Returns 1 to 12 for a three-letter month name in any case, and 0 for anything else.
int month_of(std::string_view name) {
    static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
    for (std::size_t i = 0; i < kMonths.size(); ++i)
        if (iequals(name, kMonths[i])) return static_cast<int>(i) + 1;
    return 0;
}

// Consumes three characters even when the name is unknown; callers give up at that point.
bool read_month(std::string_view& s, int& month) {
    if (s.size() < 3) return false;
    month = month_of(s.substr(0, 3));
    s.remove_prefix(3);
    return month != 0;
}

// A seconds value of 60 is accepted, to allow a leap second.
bool read_clock(std::string_view& s, int& h, int& m, int& sec) {
    return read_number(s, 2, 2, h) && skip(s, ':') && read_number(s, 2, 2, m) && skip(s, ':') &&
           read_number(s, 2, 2, sec) && h < 24 && m < 60 && sec <= 60;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long days_from_civil(int y, int m, int d) {
    // Shifts the year so it starts in March, which makes 29 February the last day. Eras are
    // 400-year cycles of 146097 days. For 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306, doe
    // 135080, and 4*146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

// Returns the first match; later headers with the same name are ignored.
std::optional<std::string> header_value(const Headers& headers, std::string_view name) {
    for (const auto& [n, v] : headers)
        if (iequals(n, name)) return v;
    return std::nullopt;
}

std::string failure_text(const Outcome& outcome, const Request& request) {
    switch (outcome.failure) {
        case Failure::none: return {};
        case Failure::not_allowed: return std::string(kTextNotAllowed) + request.url;
        case Failure::too_large:
            return std::string(kTextTooLarge) + std::to_string(request.body_limit) + " bytes";
        // Cancellation and time-out keep the back end's text when it gave one, and use the fixed
        // text otherwise.
        case Failure::cancelled: return outcome.error.empty() ? std::string(kTextCancelled) : outcome.error;
        case Failure::timed_out: return outcome.error.empty() ? std::string(kTextTimedOut) : outcome.error;
        case Failure::transport: return outcome.error;
    }
    return outcome.error;
}

std::optional<long long> parse_http_date(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    // The day name ends at the first comma or space and must be at least 3 characters long. Its
    // letters are not checked.
    const std::size_t name_end = s.find_first_of(", ");
    if (name_end == std::string_view::npos || name_end < 3) return std::nullopt;
    s.remove_prefix(name_end);
    int day = 0, month = 0, year = 0, h = 0, m = 0, sec = 0;
    // A comma after the name selects the RFC 850 or IMF-fixdate form; otherwise the asctime form
    // is read.
    if (skip(s, ',')) {
        skip_spaces(s);
        if (!read_number(s, 1, 2, day)) return std::nullopt;
        if (skip(s, '-')) {
            // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
            if (!read_month(s, month) || !skip(s, '-') || !read_number(s, 2, 4, year)) return std::nullopt;
            // Two-digit years pivot at 70: 94 becomes 1994 and 69 becomes 2069. Three- or
            // four-digit years are kept as they are.
            if (year < 100) year += year < 70 ? 2000 : 1900;
        } else {
            // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
            skip_spaces(s);
            if (!read_month(s, month)) return std::nullopt;
            skip_spaces(s);
            if (!read_number(s, 4, 4, year)) return std::nullopt;
        }
        skip_spaces(s);
        if (!read_clock(s, h, m, sec)) return std::nullopt;
        skip_spaces(s);
        // The zone must be all that remains, and only GMT or UTC is accepted.
        if (!iequals(s, "GMT") && !iequals(s, "UTC")) return std::nullopt;
    } else {
        // asctime: "Sun Nov  6 08:49:37 1994"
        skip_spaces(s);
        if (!read_month(s, month)) return std::nullopt;
        skip_spaces(s);
        if (!read_number(s, 1, 2, day)) return std::nullopt;
        skip_spaces(s);
        if (!read_clock(s, h, m, sec)) return std::nullopt;
        skip_spaces(s);
        if (!read_number(s, 4, 4, year) || !s.empty()) return std::nullopt;
    }
    if (day < 1 || day > 31) return std::nullopt;
    // "Sun, 06 Nov 1994 08:49:37 GMT" gives 9075 days * 86400 + 28800 + 2940 + 37 = 784111777.
    return days_from_civil(year, month, day) * 86400 + h * 3600 + m * 60 + sec;
}

}  // namespace nimbra::http
