/*
 * Tests the decimal money layer: dec turns text or doubles into values rounded half up to two
 * places, money and qty_text write them the Brazilian way, parse_decimal_input reads amounts a
 * person typed or pasted, and Decimal is the exact fixed-point type beneath them all. Input that
 * is not a number, or does not fit, raises DecimalError rather than being coerced. The last test
 * covers the sale-unit codes together with their labels and short forms.
 */
#include "app/core/money.h"
#include "app/core/count_text.h"

#include <gtest/gtest.h>

namespace nimbra {
namespace {

// An input and its expected text, reused by most of the table-driven tests below.
struct TextCase {
    std::string input;
    std::string expected;
};

// Halves round away from zero on both sides: 2.675 becomes 2.68 and -5.005 becomes -5.01.
// Exponents, a leading plus sign, a bare leading or trailing dot and surrounding spaces are all
// accepted.
TEST(Dec, RoundsHalfUpAwayFromZero) {
    const std::vector<TextCase> cases = {
        {"2.675", "2.68"}, {"0.125", "0.13"}, {"-0.125", "-0.13"}, {"-5.005", "-5.01"},
        {"7", "7.00"},     {"1e3", "1000.00"}, {"  12.3  ", "12.30"}, {"+4.444", "4.44"},
        {"2.5E-1", "0.25"}, {".5", "0.50"},     {"5.", "5.00"},       {"0.0000001", "0.00"},
    };
    for (const auto& c : cases) EXPECT_EQ(dec(c.input).to_string(), c.expected) << c.input;
}

// A double is taken through its shortest text, so 2.675 reads as "2.675" and rounds up, and 0.1 +
// 0.2 (shortest text 0.30000000000000004) gives 0.30; infinity and NaN are refused.
TEST(Dec, DoublesCountByTheirShortestText) {
    EXPECT_EQ(dec(2.675).to_string(), "2.68");  // binary 2.67499999... would give 2.67
    EXPECT_EQ(dec(1.005).to_string(), "1.01");
    EXPECT_EQ(dec(0.1 + 0.2).to_string(), "0.30");
    EXPECT_THROW(dec(std::numeric_limits<double>::infinity()), DecimalError);
    EXPECT_THROW(dec(std::numeric_limits<double>::quiet_NaN()), DecimalError);
}

// dec accepts only plain decimal or exponent notation: a comma, an underscore, inner spaces and
// the words inf or nan are all refused.
TEST(Dec, RefusesTextThatIsNoNumber) {
    for (std::string bad : {"", "abc", "1,5", "inf", "Infinity", "nan", "NaN", "1_000", "1e", "--1", "1.2.3", "1 2", "e5", "."})
        EXPECT_THROW(dec(bad), DecimalError) << bad;
}

// Writes "R$ ", dot thousands groups and a comma before exactly two places. Rounding can carry
// into a new group (999.995 becomes 1.000,00), and a negative value that rounds to zero loses its
// sign.
TEST(Money, WritesReais) {
    const std::vector<TextCase> cases = {
        {"0", "R$ 0,00"},
        {"1234.5", "R$ 1.234,50"},
        {"1234567.891", "R$ 1.234.567,89"},
        {"999.995", "R$ 1.000,00"},
        {"-42.1", "R$ -42,10"},
        {"10", "R$ 10,00"},
        {"0.125", "R$ 0,13"},
        {"-0.125", "R$ -0,13"},
        {"1e21", "R$ 1.000.000.000.000.000.000.000,00"},
        {"100", "R$ 100,00"},
        {"-0.001", "R$ 0,00"},  // a negative value that rounds to zero carries no sign
    };
    for (const auto& c : cases) EXPECT_EQ(money(c.input), c.expected) << c.input;
    EXPECT_EQ(money(1234.5), "R$ 1.234,50");
    EXPECT_EQ(money(7), "R$ 7,00");
}

// The sign comes before the grouping, and groups start only from four digits, so -999 stays
// "-999".
TEST(CountText, GroupsThousandsWithDots) {
    const std::vector<std::pair<long long, const char*>> cases = {
        {0, "0"},           {999, "999"},         {1000, "1.000"},     {12000, "12.000"},
        {100000, "100.000"}, {1234567, "1.234.567"}, {-1000, "-1.000"}, {-999, "-999"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(count_text(value), expected) << value;
}

// When both marks appear, the later one is the decimal mark. A lone comma or dot is also a decimal
// mark, so "1,234" reads 1.23 and "1.000" reads 1.00. With repeated dots, only the last one counts
// as the decimal mark ("1.000.000" gives 1000.00). "R$" and spaces may appear anywhere, and the
// result rounds half up to two places.
TEST(ParseDecimalInput, ReadsBothSeparatorConventions) {
    const std::vector<TextCase> cases = {
        {"1.234,5", "1234.50"},  {"1,234.5", "1234.50"},  {"12.5.3", "125.30"},   {"R$ 1.234,56", "1234.56"},
        {"1 234,5", "1234.50"},  {"12,5", "12.50"},       {"1,234", "1.23"},      {"12,345", "12.35"},
        {"1.000", "1.00"},       {"1.000.000", "1000.00"}, {"-3,5", "-3.50"},     {"1e3", "1000.00"},
        {"", "0.00"},            {"   ", "0.00"},          {"1R$0", "10.00"},      {"  R$ 25,90 ", "25.90"},
        {"0,125", "0.13"},       {"-0,125", "-0.13"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_decimal_input(c.input).to_string(), c.expected) << c.input;
    EXPECT_EQ(parse_decimal_input(std::nullopt).to_string(), "0.00");
    // The second argument is the value returned when the text is empty or only blanks.
    EXPECT_EQ(parse_decimal_input("", "1").to_string(), "1.00");
    EXPECT_EQ(parse_decimal_input(" ", "1").to_string(), "1.00");
}

// Text pasted from web pages, spreadsheets and messengers: Unicode spaces and separators
// count like ASCII blanks around and inside the amount; controls only around it.
TEST(ParseDecimalInput, ReadsUnicodeBlanksLikeAsciiOnes) {
    // Each row puts a different kind of Unicode blank around or inside the amount, and all of them
    // are read like an ASCII space.
    const std::vector<TextCase> cases = {
        {"R$\u00a01.234,56", "1234.56"},             // non-breaking space after the prefix
        {"\u00a0R$ 1.234,56\u00a0", "1234.56"},     // and around the amount
        {"1\u202f234,56", "1234.56"},                // narrow no-break space as thousands group
        {"1\u2009234\u2009567,8", "1234567.80"},    // thin spaces
        {"\u3000\u200b25,90\ufeff", "25.90"},      // ideographic, zero-width and BOM blanks
        {"\u001c12,5\u001f", "12.50"},              // information separators at the ends
        {"\u2028\u00857\u2029", "7.00"},           // line and paragraph separators, NEL
        {"\t\r\n3,25 \n", "3.25"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_decimal_input(c.input).to_string(), c.expected) << c.input;
    // Text made only of Unicode blanks counts as empty, so the default applies.
    EXPECT_EQ(parse_decimal_input("\u00a0\u2003", "1").to_string(), "1.00");
    // Decimal::parse trims the same blanks but keeps the scale as written, so the result is "2.5",
    // not "2.50".
    EXPECT_EQ(Decimal::parse("\u00a0 2.5\u2007").to_string(), "2.5");
}

// Blanks or controls inside the number are refused, and so are controls that are not blanks (such
// as BEL), a second "R$" and a truncated multibyte UTF-8 sequence at the end.
TEST(ParseDecimalInput, RefusesWhatIsStillNoNumber) {
    // "R$" is taken away once: a doubled prefix stays no number.
    for (std::string bad : {"1,2,3", "2,5kg", "abc", "1\t2", "inf", "nan", "1_0", "--5", "RR$$5", "R$R$$5",
                            "1\u001c2", "1\u00852", "5\u0007", "\u00015", "12\xc2"})
        EXPECT_THROW(parse_decimal_input(bad), DecimalError) << bad;
}

// Uses a decimal comma with no thousands grouping and no exponent, and drops trailing zeros, so
// "2.10" is "2,1" and "-0.0" is "0".
TEST(QtyText, WritesCommaWithoutTrailingZeros) {
    const std::vector<TextCase> cases = {
        {"3", "3"},       {"120", "120"},       {"-2", "-2"},           {"2.00", "2"},     {"2.10", "2,1"},
        {"2.50", "2,5"},  {"0.125", "0,125"},   {"1234.5", "1234,5"},  {"0.0000001", "0,0000001"},
        {"-0.0", "0"},    {"1e21", "1000000000000000000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(qty_text(c.input), c.expected) << c.input;
    EXPECT_EQ(qty_text(2.5), "2,5");
}

TEST(Decimal, ArithmeticIsExactAndChecked) {
    // Addition and multiplication are exact and keep their scale: 2.5 × 25.90 has 1 + 2 places,
    // giving 64.750, while comparison ignores trailing zeros (2.5 equals 2.50).
    EXPECT_EQ((Decimal::parse("0.1") + Decimal::parse("0.2")).to_string(), "0.3");
    EXPECT_EQ((Decimal::parse("2.5") * Decimal::parse("25.90")).to_string(), "64.750");
    EXPECT_EQ((Decimal::parse("10") - Decimal::parse("10.01")).to_string(), "-0.01");
    EXPECT_EQ(Decimal::parse("2.5"), Decimal::parse("2.50"));
    EXPECT_LT(Decimal::parse("-1.5"), Decimal::parse("-1.49"));
    EXPECT_GT(Decimal::parse("100000000000000000000.01"), Decimal::parse("100000000000000000000"));
    const Decimal huge = Decimal::parse("99999999999999999999999999999999999999");
    // Any result beyond 38 significant digits throws instead of wrapping or losing digits.
    EXPECT_THROW(huge + huge, DecimalError);
    EXPECT_THROW(huge * Decimal(10), DecimalError);
    EXPECT_THROW(Decimal::parse("1e40"), DecimalError);
    EXPECT_THROW(Decimal::parse("123456789012345678901234567890123456789"), DecimalError);
    // 39 digits still fit the 128-bit coefficient but could never be written and read back.
    EXPECT_THROW(huge + Decimal(1), DecimalError);
    // Quantizing to two places adds two digits, taking this 37-digit value past the limit, so it
    // throws.
    EXPECT_THROW(Decimal::parse("1333331333333333333333333333333333312").quantize(2), DecimalError);
    EXPECT_THROW(parse_decimal_input("13333313333333333333333333333333333 12"), DecimalError);
    // This value still fits with its two added places, while the spaced input above, once its
    // groups are joined, does not.
    EXPECT_EQ(parse_decimal_input("133333133333333333333333333333333331").to_string(),
              "133333133333333333333333333333333331.00");
}

// HalfEven sends an exact half to the even neighbour (0.125 to 0.12, 0.135 to 0.14). Anything
// above half rounds up (0.1251 to 0.13), and quantize pads short values (1.5 to 1.50).
TEST(Decimal, QuantizesHalfUpAndHalfEven) {
    struct Case {
        std::string value;
        Rounding mode;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"0.125", Rounding::HalfEven, "0.12"}, {"0.135", Rounding::HalfEven, "0.14"},
        {"-0.125", Rounding::HalfEven, "-0.12"}, {"0.1251", Rounding::HalfEven, "0.13"},
        {"0.125", Rounding::HalfUp, "0.13"},   {"-0.125", Rounding::HalfUp, "-0.13"},
        {"1.5", Rounding::HalfUp, "1.50"},
    };
    for (const auto& c : cases) EXPECT_EQ(Decimal::parse(c.value).quantize(2, c.mode).to_string(), c.expected) << c.value;
}

// Divides to the given number of places, half up unless another mode is passed: 30.01 / 3 =
// 10.0033… becomes 10.00, -0.05 / 2 = -0.025 becomes -0.03 away from zero, and HalfEven turns
// 0.025 into 0.02. Dividing by zero throws.
TEST(Decimal, DividesToTwoPlaces) {
    EXPECT_EQ(Decimal::parse("30.01").divide(Decimal(3), 2).to_string(), "10.00");
    EXPECT_EQ(Decimal::parse("10").divide(Decimal(3), 2).to_string(), "3.33");
    EXPECT_EQ(Decimal::parse("-0.05").divide(Decimal(2), 2).to_string(), "-0.03");
    EXPECT_EQ(Decimal::parse("0.05").divide(Decimal(2), 2, Rounding::HalfEven).to_string(), "0.02");
    EXPECT_EQ(Decimal::parse("1").divide(Decimal::parse("-0.3"), 2).to_string(), "-3.33");
    EXPECT_THROW(Decimal(1).divide(Decimal(0), 2), DecimalError);
}

TEST(SaleUnits, LabelsAndShortForms) {
    // Only the exact lowercase codes unit, meter and sqm are recognised; any other text, an empty
    // one or nullopt falls back to the unit label and "un".
    EXPECT_EQ(sale_unit_label("unit"), "Unidade");
    EXPECT_EQ(sale_unit_label("meter"), "Metro linear (m)");
    EXPECT_EQ(sale_unit_label("sqm"), "Metro quadrado (m²)");
    EXPECT_EQ(sale_unit_label("Meter"), "Unidade");
    EXPECT_EQ(sale_unit_label(""), "Unidade");
    EXPECT_EQ(sale_unit_label(std::nullopt), "Unidade");
    EXPECT_EQ(sale_unit_short(""), "un");
    EXPECT_EQ(sale_unit_short(std::nullopt), "un");
    EXPECT_EQ(sale_unit_short("sqm"), "m²");
    EXPECT_EQ(sale_unit_short("meter"), "m");
    EXPECT_EQ(sale_unit_short("SQM"), "un");
    // The reverse map from label to code has exactly the three recognised units.
    EXPECT_EQ(SALE_UNIT_FROM_LABEL.at("Metro quadrado (m²)"), "sqm");
    EXPECT_EQ(SALE_UNIT_FROM_LABEL.at("Unidade"), "unit");
    EXPECT_EQ(SALE_UNIT_FROM_LABEL.size(), 3u);
}

}  // namespace
}  // namespace nimbra
