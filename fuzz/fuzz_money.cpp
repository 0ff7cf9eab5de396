// Amounts as users type or paste them: parse_decimal_input, dec() and money() must never
// fail other than with DecimalError, and what money() writes reads back as the same amount.
#include "app/core/money.h"
#include "fuzz/fuzz_support.h"

using namespace nimbra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    try {
        const Decimal amount = parse_decimal_input(text);
        if (amount.scale() != 2) fuzz::finding("parse_decimal_input scale", text);
        const std::string shown = money(amount);
        if (parse_decimal_input(shown) != amount) fuzz::finding("money() does not read back", shown);
        if (Decimal::parse(amount.to_string()) != amount) fuzz::finding("to_string() does not read back", text);
        (void)qty_text(amount);
    } catch (const DecimalError&) {
    }
    try {
        const Decimal exact = Decimal::parse(text);
        const Decimal amount = dec(exact);
        if ((amount - exact).abs() > Decimal::parse("0.005")) fuzz::finding("dec() rounds too far", text);
        (void)money(exact);
        (void)(exact * exact);
        (void)exact.divide(Decimal::parse("3"), 4);
        (void)qty_text(exact);
    } catch (const DecimalError&) {
    }
    return 0;
}
