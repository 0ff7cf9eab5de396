// Exact decimal amounts and quantities, the currency text and the sale units.
// No binary floating point touches an amount: a double handed in is read by its
// shortest round-trip text, so 2.675 is exactly 2.675.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace nimbra {

// Raised for text that is no decimal number and for arithmetic that would overflow.
class DecimalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Rounding { HalfUp, HalfEven };

// A signed coefficient with a count of fractional digits (value = coefficient / 10^scale).
// Up to 38 significant digits; every operation checks its range and throws DecimalError
// rather than wrapping.
class Decimal {
public:
    static constexpr int kMaxScale = 30;

    constexpr Decimal() = default;
    Decimal(long long value);  // NOLINT: integers convert implicitly, like the amounts they are
    Decimal(int value) : Decimal(static_cast<long long>(value)) {}

    // Strict decimal text: optional blanks, sign, digits, point, digits, exponent (1e3, 2.5E-2).
    static Decimal parse(std::string_view text);
    static std::optional<Decimal> try_parse(std::string_view text) noexcept;
    // The shortest text that reads back as the same double; inf and nan are refused.
    static Decimal from_double(double value);

    Decimal operator-() const;
    Decimal operator+(const Decimal& other) const;
    Decimal operator-(const Decimal& other) const;
    Decimal operator*(const Decimal& other) const;
    Decimal& operator+=(const Decimal& other) { return *this = *this + other; }
    Decimal& operator-=(const Decimal& other) { return *this = *this - other; }
    Decimal& operator*=(const Decimal& other) { return *this = *this * other; }

    // Compares values: 2.5 == 2.50.
    std::strong_ordering operator<=>(const Decimal& other) const;
    bool operator==(const Decimal& other) const { return (*this <=> other) == 0; }

    // Exactly `places` fractional digits (places >= 0).
    Decimal quantize(int places, Rounding mode = Rounding::HalfUp) const;
    // this / divisor, rounded to `places`; dividing by zero throws.
    Decimal divide(const Decimal& divisor, int places, Rounding mode = Rounding::HalfUp) const;

    // Plain positional text with "." and every fractional digit kept ("25.90", "-0.5", "7").
    std::string to_string() const;
    // Same value with trailing fractional zeros removed.
    Decimal normalized() const;

    int scale() const { return scale_; }
    bool is_zero() const { return coefficient_ == 0; }
    bool is_negative() const { return coefficient_ < 0; }
    bool is_integer() const;
    int signum() const { return coefficient_ < 0 ? -1 : (coefficient_ > 0 ? 1 : 0); }
    Decimal abs() const { return is_negative() ? -*this : *this; }
    // The whole part, when the value is whole and fits.
    std::optional<long long> to_integer() const;

private:
    __extension__ typedef __int128 Int;  // GCC and Clang, including mingw-w64
    // Refuses coefficients of more than 38 digits, which could not be written and read back.
    Decimal(Int coefficient, int scale);
    static Decimal rescaled(const Decimal& d, int scale);

    Int coefficient_ = 0;
    int scale_ = 0;
};

// Amount: the value rounded to two places, half up (ties away from zero).
Decimal dec(const Decimal& value);
Decimal dec(std::string_view text);
Decimal dec(const char* text);
Decimal dec(const std::string& text);
Decimal dec(double value);
Decimal dec(long long value);
Decimal dec(int value);

// "R$ 1.234,56"; a minus sign stands after the prefix. A value that rounds to zero is
// written without a sign.
std::string money(const Decimal& value);
template <typename T>
std::string money(const T& value) { return money(dec(value)); }

// What users type: "1.234,56", "1,234.56", "R$ 10", "12,5". Throws DecimalError when the
// text is still no number after the separators are settled.
Decimal parse_decimal_input(std::optional<std::string_view> text, std::string_view default_text = "0");

// Decimal comma, no thousands separator, no trailing zeros: 2.50 -> "2,5", 3.00 -> "3".
std::string qty_text(const Decimal& value);
std::string qty_text(std::string_view text);
std::string qty_text(double value);

// Sale units in the order every list offers them.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3> SALE_UNIT_LABELS{{
    {"unit", "Unidade"},
    {"meter", "Metro linear (m)"},
    {"sqm", "Metro quadrado (m²)"},
}};
extern const std::map<std::string, std::string, std::less<>> SALE_UNIT_FROM_LABEL;

std::string sale_unit_label(std::optional<std::string_view> key);
std::string sale_unit_short(std::optional<std::string_view> key);

}  // namespace nimbra
