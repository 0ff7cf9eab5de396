/*
 * Implements Decimal as a 128-bit integer coefficient with a decimal scale; every multiply and add
 * goes through an overflow-checked builtin, and every raw construction stays below 10^38. Strict
 * text parsing backs try_parse, from_double and the dec overloads. dec rounds to two places and
 * feeds money, which groups thousands with dots behind a decimal comma. parse_decimal_input
 * settles typed separators before calling the strict parser.
 */
#include "app/core/money.h"
#include "app/core/count_text.h"

#include "app/core/blanks.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace nimbra {
namespace {

__extension__ typedef __int128 Int;

constexpr int kMaxDigits = 38;

// 10^38 is the largest power of ten a signed 128-bit integer holds, so the table ends there and is
// built at compile time.
constexpr std::array<Int, kMaxDigits + 1> make_powers() {
    std::array<Int, kMaxDigits + 1> p{};
    p[0] = 1;
    for (int i = 1; i <= kMaxDigits; ++i) p[i] = p[i - 1] * 10;
    return p;
}
constexpr auto kPow10 = make_powers();

[[noreturn]] void overflow() { throw DecimalError("valor fora do intervalo suportado"); }

Int pow10(int n) {
    if (n < 0 || n > kMaxDigits) overflow();
    return kPow10[static_cast<size_t>(n)];
}

Int checked_mul(Int a, Int b) {
    Int r;
    if (__builtin_mul_overflow(a, b, &r)) overflow();
    return r;
}

Int checked_add(Int a, Int b) {
    Int r;
    if (__builtin_add_overflow(a, b, &r)) overflow();
    return r;
}

std::string digits_of(Int v) {  // v >= 0
    if (v == 0) return "0";
    std::string out;
    while (v > 0) {
        out.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
        v /= 10;
    }
    return {out.rbegin(), out.rend()};
}

// Divides with the quotient rounded per `mode`; divisor > 0.
Int round_div(Int numerator, Int divisor, Rounding mode) {
    // Division truncates toward zero and the remainder takes the numerator's sign, so ties show as
    // 2·|r| equal to the divisor: 25/10 is 2 r 5, which HalfUp makes 3 and HalfEven keeps at 2.
    Int q = numerator / divisor;
    Int r = numerator % divisor;
    if (r == 0) return q;
    Int twice = r < 0 ? -r : r;
    twice = checked_mul(twice, 2);
    bool away = twice > divisor || (twice == divisor && (mode == Rounding::HalfUp || (q % 2) != 0));
    if (away) q += numerator < 0 ? -1 : 1;
    return q;
}

}  // namespace

Decimal::Decimal(long long value) : coefficient_(value), scale_(0) {}

Decimal::Decimal(Int coefficient, int scale) : coefficient_(coefficient), scale_(scale) {
    if (coefficient >= kPow10[kMaxDigits] || coefficient <= -kPow10[kMaxDigits]) overflow();
}

Decimal Decimal::rescaled(const Decimal& d, int scale) {
    if (scale == d.scale_) return d;
    // Only a scale at or above the current one works; a lower target gives pow10 a negative
    // exponent and throws.
    return Decimal(checked_mul(d.coefficient_, pow10(scale - d.scale_)), scale);
}

std::optional<Decimal> Decimal::try_parse(std::string_view text) noexcept {
    try {
        return parse(text);
    } catch (const DecimalError&) {
        return std::nullopt;
    }
}

Decimal Decimal::parse(std::string_view text) {
    const std::string_view original = text;
    auto invalid = [&]() -> DecimalError {
        return DecimalError("valor decimal inválido: \"" + std::string(original) + "\"");
    };
    std::string_view s = trim_blanks(text);
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    Int coefficient = 0;
    int digits = 0;
    int fraction_digits = 0;
    bool seen_point = false;
    bool any_digit = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            any_digit = true;
            if (seen_point) ++fraction_digits;
            // Skipped zeros still count as fraction digits: "0.05" ends with coefficient 5 and two
            // fraction digits.
            if (coefficient == 0 && c == '0') continue;  // leading zeros cost no precision
            if (++digits > kMaxDigits) overflow();
            coefficient = checked_add(checked_mul(coefficient, 10), c - '0');
        } else if (c == '.' && !seen_point) {
            seen_point = true;
        } else {
            break;
        }
    }
    // Refuses "", "-" and "." while ".5" and "5." pass.
    if (!any_digit) throw invalid();
    long exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
        bool exp_digit = false;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            exp_digit = true;
            // Growth stops once the exponent reaches 100000, so a huge exponent stays bounded and
            // fails later in pow10 or the scale check.
            if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
        }
        if (!exp_digit) throw invalid();
        if (exp_negative) exponent = -exponent;
    }
    if (i != s.size()) throw invalid();
    if (negative) coefficient = -coefficient;

    // For "2.5E-2": coefficient 25, one fraction digit, exponent -2, so effective is -3 and the
    // value is 25 at scale 3, that is 0.025.
    long effective = exponent - fraction_digits;
    // Zero keeps its written scale, clamped to 0..kMaxScale: "0.00" has scale 2, "0e5" scale 0.
    if (coefficient == 0) return Decimal(0, static_cast<int>(std::clamp<long>(-effective, 0, kMaxScale)));
    // A non-negative effective exponent multiplies out to an integer, so "1e3" becomes 1000;
    // exponents past 38 make pow10 throw.
    if (effective >= 0) return Decimal(checked_mul(coefficient, pow10(static_cast<int>(std::min<long>(effective, 999)))), 0);
    long scale = -effective;
    // Only trailing zeros may bring a scale above kMaxScale down; any other digit there is out of
    // range.
    while (scale > kMaxScale && coefficient % 10 == 0) {
        coefficient /= 10;
        --scale;
    }
    if (scale > kMaxScale) overflow();
    return Decimal(coefficient, static_cast<int>(scale));
}

Decimal Decimal::from_double(double value) {
    if (!std::isfinite(value)) throw DecimalError("valor decimal inválido: não é um número finito");
    char buffer[64];
    // With no format given, to_chars writes the shortest round-trip form, which may be scientific
    // such as "1e+20"; parse accepts that exponent and its sign.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) throw DecimalError("valor decimal inválido");
    return parse(std::string_view(buffer, static_cast<size_t>(end - buffer)));
}

Decimal Decimal::operator-() const {
    if (coefficient_ == std::numeric_limits<Int>::min()) overflow();
    return Decimal(-coefficient_, scale_);
}

Decimal Decimal::operator+(const Decimal& other) const {
    // Operands are aligned to the larger scale: 1.5 + 0.25 becomes 150 + 25 at scale 2, giving
    // 1.75.
    int scale = std::max(scale_, other.scale_);
    return Decimal(checked_add(rescaled(*this, scale).coefficient_, rescaled(other, scale).coefficient_), scale);
}

Decimal Decimal::operator-(const Decimal& other) const { return *this + (-other); }

Decimal Decimal::operator*(const Decimal& other) const {
    // Scales add: 1.25 × 0.5 is 625 at scale 3. Above kMaxScale, trailing zeros go first and then
    // the rest is rounded.
    Decimal product(checked_mul(coefficient_, other.coefficient_), scale_ + other.scale_);
    if (product.scale_ > kMaxScale) product = product.normalized();
    if (product.scale_ > kMaxScale) product = product.quantize(kMaxScale, Rounding::HalfEven);
    return product;
}

std::strong_ordering Decimal::operator<=>(const Decimal& other) const {
    // With equal signs the truncated whole parts decide first, then the aligned remainders, which
    // share that sign: for -1.5 against -1.25 both wholes are -1, and -50 < -25.
    if (signum() != other.signum()) return signum() <=> other.signum();
    Int whole_a = coefficient_ / pow10(scale_);
    Int whole_b = other.coefficient_ / pow10(other.scale_);
    if (whole_a != whole_b) return whole_a < whole_b ? std::strong_ordering::less : std::strong_ordering::greater;
    // Fractions are below 10^kMaxScale, so the common scale cannot overflow.
    int scale = std::max(scale_, other.scale_);
    Int frac_a = (coefficient_ % pow10(scale_)) * pow10(scale - scale_);
    Int frac_b = (other.coefficient_ % pow10(other.scale_)) * pow10(scale - other.scale_);
    if (frac_a == frac_b) return std::strong_ordering::equal;
    return frac_a < frac_b ? std::strong_ordering::less : std::strong_ordering::greater;
}

Decimal Decimal::quantize(int places, Rounding mode) const {
    if (places < 0 || places > kMaxScale) throw DecimalError("número de casas decimais inválido");
    if (places >= scale_) return rescaled(*this, places);
    // Raising the scale pads zeros exactly; lowering it rounds: 2.675 to two places is 2675/10,
    // 267 remainder 5, which HalfUp makes 2.68.
    return Decimal(round_div(coefficient_, pow10(scale_ - places), mode), places);
}

Decimal Decimal::divide(const Decimal& divisor, int places, Rounding mode) const {
    if (divisor.is_zero()) throw DecimalError("divisão por zero");
    if (places < 0 || places > kMaxScale) throw DecimalError("número de casas decimais inválido");
    // (a / 10^sa) / (b / 10^sb) at `places` digits = a * 10^(sb + places - sa) / b
    int shift = divisor.scale_ + places - scale_;
    Int numerator = coefficient_;
    Int denominator = divisor.coefficient_;
    if (shift >= 0) numerator = checked_mul(numerator, pow10(shift));
    else denominator = checked_mul(denominator, pow10(-shift));
    // round_div needs a positive divisor, so a negative sign moves to the numerator. For 1 / 3 at
    // two places the shift is 2, giving 100/3, 33 remainder 1, so 0.33.
    if (denominator < 0) {
        numerator = -numerator;
        denominator = -denominator;
    }
    return Decimal(round_div(numerator, denominator, mode), places);
}

std::string Decimal::to_string() const {
    Int magnitude = coefficient_ < 0 ? -coefficient_ : coefficient_;
    std::string digits = digits_of(magnitude);
    if (scale_ > 0) {
        // Pads so that a digit precedes the point: coefficient 5 at scale 2 becomes "005" and then
        // "0.05".
        if (static_cast<int>(digits.size()) <= scale_) digits.insert(0, static_cast<size_t>(scale_ + 1) - digits.size(), '0');
        digits.insert(digits.size() - static_cast<size_t>(scale_), 1, '.');
    }
    return coefficient_ < 0 ? "-" + digits : digits;
}

Decimal Decimal::normalized() const {
    Decimal d = *this;
    while (d.scale_ > 0 && d.coefficient_ % 10 == 0) {
        d.coefficient_ /= 10;
        --d.scale_;
    }
    return d;
}

bool Decimal::is_integer() const { return coefficient_ % pow10(scale_) == 0; }

std::optional<long long> Decimal::to_integer() const {
    if (!is_integer()) return std::nullopt;
    Int whole = coefficient_ / pow10(scale_);
    if (whole > std::numeric_limits<long long>::max() || whole < std::numeric_limits<long long>::min()) return std::nullopt;
    return static_cast<long long>(whole);
}

// Every overload funnels here; extra fraction digits go through round_div, so 0.005 becomes 0.01.
Decimal dec(const Decimal& value) { return value.quantize(2, Rounding::HalfUp); }
Decimal dec(std::string_view text) { return dec(Decimal::parse(text)); }
Decimal dec(const char* text) { return dec(std::string_view(text)); }
Decimal dec(const std::string& text) { return dec(std::string_view(text)); }
Decimal dec(double value) { return dec(Decimal::from_double(value)); }
Decimal dec(long long value) { return dec(Decimal(value)); }
Decimal dec(int value) { return dec(Decimal(value)); }

namespace {

// "1234567" -> "1.234.567".
std::string grouped_digits(std::string_view whole) {
    std::string grouped;
    grouped.reserve(whole.size() + whole.size() / 3);
    for (size_t i = 0; i < whole.size(); ++i) {
        // A dot goes before each digit whose count of remaining digits is a multiple of three: in
        // "1234567" before positions 1 and 4.
        if (i > 0 && (whole.size() - i) % 3 == 0) grouped.push_back('.');
        grouped.push_back(whole[i]);
    }
    return grouped;
}

}  // namespace

std::string money(const Decimal& value) {
    Decimal amount = dec(value);
    // dec leaves exactly two fraction digits, so the point is always found.
    std::string plain = amount.abs().to_string();  // "1234.50"
    size_t point = plain.find('.');
    return std::string("R$ ") + (amount.is_negative() ? "-" : "") + grouped_digits(std::string_view(plain).substr(0, point)) +
           "," + plain.substr(point + 1);
}

std::string count_text(long long value) {
    const std::string digits = std::to_string(value);
    // The minus sign is set aside before grouping: -1234 gives "-1.234".
    return value < 0 ? "-" + grouped_digits(std::string_view(digits).substr(1)) : grouped_digits(digits);
}

Decimal parse_decimal_input(std::optional<std::string_view> text, std::string_view default_text) {
    // Pasted amounts carry non-breaking and thin spaces; the prefix goes once, so "RR$$5" stays no number.
    auto clean = [](std::string_view in) {
        std::string s(trim_blanks(in));
        if (size_t at = s.find("R$"); at != std::string::npos) s.erase(at, 2);
        return without_spaces(s);
    };
    std::string s = clean(text.value_or(""));
    // Missing, empty and prefix-only text all fall back to the default, cleaned the same way.
    if (s.empty()) s = clean(default_text);

    size_t last_comma = s.rfind(',');
    size_t last_dot = s.rfind('.');
    bool has_comma = last_comma != std::string::npos;
    bool has_dot = last_dot != std::string::npos;
    // Whichever separator comes last is the decimal one: "1.234,56" drops dots and turns the comma
    // into a point, and "1,234.56" drops commas. A lone comma is decimal. Several dots keep only
    // the last, so "1.234.567" reads as 1234.567 before rounding.
    if (has_comma && has_dot) {
        if (last_comma > last_dot) {
            std::erase(s, '.');
            std::replace(s.begin(), s.end(), ',', '.');
        } else {
            std::erase(s, ',');
        }
    } else if (has_comma) {
        std::replace(s.begin(), s.end(), ',', '.');
    } else if (has_dot && s.find('.') != last_dot) {
        std::string kept;
        for (size_t i = 0; i < s.size(); ++i)
            if (s[i] != '.' || i == last_dot) kept.push_back(s[i]);
        s = kept;
    }
    return dec(Decimal::parse(s));
}

std::string qty_text(const Decimal& value) {
    std::string plain = value.normalized().to_string();
    std::replace(plain.begin(), plain.end(), '.', ',');
    return plain;
}
std::string qty_text(std::string_view text) { return qty_text(Decimal::parse(text)); }
std::string qty_text(double value) { return qty_text(Decimal::from_double(value)); }

const std::map<std::string, std::string, std::less<>> SALE_UNIT_FROM_LABEL = [] {
    std::map<std::string, std::string, std::less<>> m;
    // Reverses the table once at start-up; SALE_UNIT_LABELS is constexpr, so it is ready before
    // this initializer runs.
    for (const auto& [key, label] : SALE_UNIT_LABELS) m.emplace(label, key);
    return m;
}();

std::string sale_unit_label(std::optional<std::string_view> key) {
    std::string_view k = key.value_or("");
    // A missing or empty key means "unit", and an unknown key also yields "Unidade".
    if (k.empty()) k = "unit";
    for (const auto& [unit, label] : SALE_UNIT_LABELS)
        if (unit == k) return std::string(label);
    return "Unidade";
}

std::string sale_unit_short(std::optional<std::string_view> key) {
    std::string_view k = key.value_or("");
    // Only "sqm" and "meter" get their symbols; every other key, a missing one included, is "un".
    if (k == "sqm") return "m²";
    if (k == "meter") return "m";
    return "un";
}

}  // namespace nimbra
