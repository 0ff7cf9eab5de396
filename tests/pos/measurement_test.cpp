/*
 * Checks calculate_measurement, which turns typed measures into a sale quantity, a note and two
 * preview lines. It also checks measurement_dialog_layout, which picks the calculator's texts and
 * size from a product's sale unit. The table feeds comma-decimal text through the sqm and linear
 * builders and compares every result as an exact string, so scale and formatting are pinned as
 * well as the value. Every invalid input must give one and the same disabled state, whatever the
 * fault.
 */
#include "app/pos/measurement.h"

#include <gtest/gtest.h>

namespace nimbra {
namespace {

// Builds a square-metre input; with cm false, width and height are read as metres, and the strings
// stay as typed so that parsing is part of what is tested.
MeasurementInput sqm(std::string width, std::string height, std::string pieces, bool cm = false) {
    MeasurementInput in;
    in.kind = MeasureKind::SquareMetres;
    in.centimetres = cm;
    in.width = std::move(width);
    in.height = std::move(height);
    in.pieces = std::move(pieces);
    return in;
}

// Builds a linear input; width, height and the centimetre flag keep their defaults and take no
// part in the result.
MeasurementInput linear(std::string length, std::string pieces) {
    MeasurementInput in;
    in.kind = MeasureKind::LinearMetres;
    in.length = std::move(length);
    in.pieces = std::move(pieces);
    return in;
}

TEST(Measurement, Table) {
    struct Case {
        std::string name;
        MeasurementInput input;
        const char* price;
        const char* quantity;  // exact text
        std::string note;
        std::string result;
        std::string detail;
    };
    // Worked example for the first case: 150 x 80 cm is 1,5 x 0,8 = 1,2 m² a piece, times 2 pieces
    // is 2,4 m², and 2,4 x 25,90 = R$ 62,16. The one-centimetre square gives 0,0001 x 25,90 =
    // 0,00259, shown as R$ 0,00. The quantity strings carry six, eight or four places, so each
    // case pins the scale its path produces.
    const std::vector<Case> cases = {
        {"centimetres", sqm("150", "80", "2", true), "25.90", "2.400000", "1,5 x 0,8 m x 2 peça(s) = 2,4 m²", "2,4 m² • R$ 62,16",
         "1,2 m² por peça  •  2 peça(s)"},
        {"metres default", MeasurementInput{}, "25.90", "1.000000", "1 x 1 m x 1 peça(s) = 1 m²", "1 m² • R$ 25,90",
         "1 m² por peça  •  1 peça(s)"},
        {"empty pieces is one", sqm("1,5", "2", ""), "10", "3.000000", "1,5 x 2 m x 1 peça(s) = 3 m²", "3 m² • R$ 30,00",
         "3 m² por peça  •  1 peça(s)"},
        {"fractional pieces", sqm("1", "1", "1,5"), "10", "1.500000", "1 x 1 m x 1,5 peça(s) = 1,5 m²", "1,5 m² • R$ 15,00",
         "1 m² por peça  •  1,5 peça(s)"},
        {"one centimetre square", sqm("1", "1", "1", true), "25.90", "0.000100", "0,01 x 0,01 m x 1 peça(s) = 0,0001 m²",
         "0,0001 m² • R$ 0,00", "0,0001 m² por peça  •  1 peça(s)"},
        // The preview prices 0.1089 m² (R$ 2,82); the cart line will price 0.11 m² (R$ 2,85).
        {"preview uses the exact quantity", sqm("33", "33", "1", true), "25.90", "0.108900", "0,33 x 0,33 m x 1 peça(s) = 0,1089 m²",
         "0,1089 m² • R$ 2,82", "0,1089 m² por peça  •  1 peça(s)"},
        {"centimetres with places", sqm("1,23", "100", "1", true), "10", "0.01230000", "0,0123 x 1 m x 1 peça(s) = 0,0123 m²",
         "0,0123 m² • R$ 0,12", "0,0123 m² por peça  •  1 peça(s)"},
        {"linear", linear("3,5", "2"), "12", "7.0000", "3,5 m x 2 peça(s) = 7 m", "7 m • R$ 84,00", "3,5 m por peça  •  2 peça(s)"},
        {"linear in thousands form", linear("1.250,5", "1"), "1", "1250.5000", "1250,5 m x 1 peça(s) = 1250,5 m", "1250,5 m • R$ 1.250,50",
         "1250,5 m por peça  •  1 peça(s)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Prices are parsed from dot-decimal text, while measures use the comma form; in the
        // thousands case "1.250,5" is read as 1250,5, and only the money line shows a thousands
        // separator.
        const MeasurementResult r = calculate_measurement(c.input, Decimal::parse(c.price));
        EXPECT_TRUE(r.valid);
        EXPECT_EQ(r.quantity.to_string(), c.quantity);
        EXPECT_EQ(r.note, c.note);
        EXPECT_EQ(r.result_line, c.result);
        EXPECT_EQ(r.detail_line, c.detail);
    }
}

TEST(Measurement, InvalidInputDisablesAdding) {
    // Each input breaks one rule: an empty, zero, negative or non-numeric width or height, zero or
    // non-numeric pieces, an empty length, negative pieces, or a length with two commas. An empty
    // pieces field is valid and counts as one, but zero pieces is refused.
    for (const MeasurementInput& in : {sqm("", "1", "1"), sqm("1", "0", "1"), sqm("-1", "1", "1"), sqm("1", "abc", "1"),
                                       sqm("1", "1", "0"), sqm("1", "1", "x"), linear("", "1"), linear("2", "-1"), linear("1,2,3", "1")}) {
        const MeasurementResult r = calculate_measurement(in, Decimal(10));
        EXPECT_FALSE(r.valid) << in.width << "/" << in.height << "/" << in.length << "/" << in.pieces;
        EXPECT_TRUE(r.quantity.is_zero());
        EXPECT_EQ(r.note, "");
        EXPECT_EQ(r.result_line, "Preencha as medidas");
        EXPECT_EQ(r.detail_line, "Use valores maiores que zero.");
    }
}

TEST(Measurement, DialogTexts) {
    SaleProduct p;
    p.name = "Lona";
    p.price = Decimal::parse("25.9");
    p.sale_unit = "sqm";
    // sale_unit selects the calculator: "sqm" gives square metres in a window 520 high, and
    // "meter" gives linear metres at 500 x 440. The price keeps two places, so 25.9 is shown as
    // 25,90.
    const MeasurementDialogLayout sq = measurement_dialog_layout(p);
    EXPECT_EQ(sq.kind, MeasureKind::SquareMetres);
    EXPECT_EQ(sq.window_title, "Calculadora de lona");
    EXPECT_EQ(sq.height, 520);
    EXPECT_EQ(sq.heading, "CALCULADORA DE LONA • m²");
    EXPECT_EQ(sq.price_line, "Preço: R$ 25,90 por m²");
    p.sale_unit = "meter";
    const MeasurementDialogLayout m = measurement_dialog_layout(p);
    EXPECT_EQ(m.kind, MeasureKind::LinearMetres);
    EXPECT_EQ(m.window_title, "Calculadora de metro");
    EXPECT_EQ(m.width, 500);
    EXPECT_EQ(m.height, 440);
    EXPECT_EQ(m.heading, "CALCULADORA • METRO LINEAR");
    EXPECT_EQ(m.price_line, "Preço: R$ 25,90 por metro");
}

}  // namespace
}  // namespace nimbra
