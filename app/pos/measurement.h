// The measurement calculator for products sold by the metre or the square metre: the
// quantity, the note that travels with the item, and the dialog's live texts.
#pragma once

#include <string>

#include "app/core/money.h"
#include "app/pos/sale_product.h"

namespace nimbra {

enum class MeasureKind { SquareMetres, LinearMetres };

// What the dialog shows before any input: window title and size, heading, price line.
struct MeasurementDialogLayout {
    MeasureKind kind = MeasureKind::SquareMetres;
    std::string window_title;  // "Calculadora de lona" / "Calculadora de metro"
    int width = 500;
    int height = 520;
    std::string heading;     // "CALCULADORA DE LONA • m²" / "CALCULADORA • METRO LINEAR"
    std::string price_line;  // "Preço: R$ 25,90 por m²"
};
// For a product sold by "sqm" or "meter".
MeasurementDialogLayout measurement_dialog_layout(const SaleProduct& product);

inline constexpr const char* MEASURE_UNIT_METRES = "Metros";
inline constexpr const char* MEASURE_UNIT_CENTIMETRES = "Centímetros";
inline constexpr const char* MEASURE_DEFAULT_SIZE = "1,00";
inline constexpr const char* MEASURE_DEFAULT_PIECES = "1";

// The fields as typed. Width and height for square metres, length for linear metres.
struct MeasurementInput {
    MeasureKind kind = MeasureKind::SquareMetres;
    bool centimetres = false;  // square metres only
    std::string width = MEASURE_DEFAULT_SIZE;
    std::string height = MEASURE_DEFAULT_SIZE;
    std::string length = MEASURE_DEFAULT_SIZE;
    std::string pieces = MEASURE_DEFAULT_PIECES;
};

struct MeasurementResult {
    bool valid = false;  // the add button's state
    Decimal quantity;    // exact; 0 when invalid
    std::string note;    // empty when invalid
    std::string result_line;  // "2,4 m² • R$ 62,16" or "Preencha as medidas"
    std::string detail_line;  // "1,2 m² por peça  •  2 peça(s)" or "Use valores maiores que zero."
};

MeasurementResult calculate_measurement(const MeasurementInput& input, const Decimal& price);

// What the dialog returns when confirmed.
struct MeasuredQuantity {
    Decimal quantity;
    std::string note;
};

}  // namespace nimbra
