/*
 * Turns the measurement fields, as typed, into a quantity, the note that travels with the cart
 * item, and the dialog's two live lines. measurement_dialog_layout picks the kind from the
 * product's unit: "meter" gives linear metres and any other unit gives square metres.
 * calculate_measurement reads the pieces first, then width and height (converted from centimetres
 * when asked) or the length; any unreadable or non-positive value gives the single invalid result.
 */
#include "app/pos/measurement.h"

#include <optional>

namespace nimbra {
namespace {

// A parse failure becomes nothing, so the caller treats it like a value that is not above zero.
std::optional<Decimal> read(const std::string& text, std::string_view empty_default) {
    try {
        return parse_decimal_input(text, empty_default);
    } catch (const DecimalError&) {
        return std::nullopt;
    }
}

// value / 100, exact, keeping the value's own places unless more are needed
// (150.00 gives 1.50, 1.23 gives 0.0123).
Decimal hundredth(const Decimal& value) {
    const Decimal exact = (value * Decimal::parse("0.01")).normalized();
    // normalized() strips trailing zeros, and quantize restores the value's own places when fewer
    // remain: 150.00 becomes 1.5 and then 1.50.
    return exact.scale() < value.scale() ? exact.quantize(value.scale()) : exact;
}

MeasurementResult invalid() {
    MeasurementResult r;
    r.valid = false;
    r.quantity = Decimal(0);
    r.result_line = "Preencha as medidas";
    r.detail_line = "Use valores maiores que zero.";
    return r;
}

}  // namespace

MeasurementDialogLayout measurement_dialog_layout(const SaleProduct& product) {
    MeasurementDialogLayout layout;
    if (product.unit_or_default() == "meter") {
        layout.kind = MeasureKind::LinearMetres;
        layout.window_title = "Calculadora de metro";
        layout.height = 440;
        layout.heading = "CALCULADORA • METRO LINEAR";
        layout.price_line = "Preço: " + money(product.price) + " por metro";
    } else {
        layout.kind = MeasureKind::SquareMetres;
        layout.window_title = "Calculadora de lona";
        layout.height = 520;
        layout.heading = "CALCULADORA DE LONA • m²";
        layout.price_line = "Preço: " + money(product.price) + " por m²";
    }
    return layout;
}

MeasurementResult calculate_measurement(const MeasurementInput& input, const Decimal& price) {
    // An empty pieces field is read with the default "1", while empty width, height and length
    // fields are read with "0" and so are invalid.
    const std::optional<Decimal> pieces = read(input.pieces, "1");
    if (!pieces || *pieces <= Decimal(0)) return invalid();
    const std::string pieces_text = qty_text(*pieces);

    MeasurementResult r;
    std::string unit;
    if (input.kind == MeasureKind::SquareMetres) {
        std::optional<Decimal> width = read(input.width, "0");
        std::optional<Decimal> height = read(input.height, "0");
        if (!width || !height || *width <= Decimal(0) || *height <= Decimal(0)) return invalid();
        if (input.centimetres) {
            width = hundredth(*width);
            height = hundredth(*height);
        }
        // For example, 120 x 200 in centimetres gives 1.20 x 2.00 = 2.4 m² per piece, and 2 pieces
        // give a quantity of 4.8.
        const Decimal area = *width * *height;
        r.quantity = area * *pieces;
        unit = sale_unit_short("sqm");
        r.note = qty_text(*width) + " x " + qty_text(*height) + " m x " + pieces_text + " peça(s) = " + qty_text(r.quantity) + " m²";
        r.detail_line = qty_text(area) + " m² por peça  •  " + pieces_text + " peça(s)";
    } else {
        std::optional<Decimal> length = read(input.length, "0");
        if (!length || *length <= Decimal(0)) return invalid();
        r.quantity = *length * *pieces;
        unit = sale_unit_short("meter");
        r.note = qty_text(*length) + " m x " + pieces_text + " peça(s) = " + qty_text(r.quantity) + " m";
        r.detail_line = qty_text(*length) + " m por peça  •  " + pieces_text + " peça(s)";
    }
    r.valid = true;
    // The price is applied to the exact quantity, and money() formats only the product.
    r.result_line = qty_text(r.quantity) + " " + unit + " • " + money(r.quantity * price);
    return r;
}

}  // namespace nimbra
