// Amounts as users type or paste them: parse_decimal_input, dec() and money() must never
// fail other than with DecimalError, and what money() writes reads back as the same amount.
#include <optional>

#include "app/core/money.h"
#include "fuzz/fuzz_support.h"

using namespace nimbra;

namespace {

template <typename F>
auto refused_or(F&& f) -> std::optional<decltype(f())> {
    try {
        return f();
    } catch (const DecimalError&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    if (const auto amount = refused_or([&] { return parse_decimal_input(text); })) {
        // Accepted input: every further step must work.
        try {
            if (amount->scale() != 2) fuzz::finding("parse_decimal_input scale", text);
            const std::string shown = money(*amount);
            if (parse_decimal_input(shown) != *amount) fuzz::finding("money() does not read back", shown);
            if (Decimal::parse(amount->to_string()) != *amount) fuzz::finding("to_string() does not read back", text);
            (void)qty_text(*amount);
        } catch (const DecimalError& e) {
            fuzz::finding(e.what(), text);
        }
    }
    if (const auto exact = refused_or([&] { return Decimal::parse(text); })) {
        const auto amount = refused_or([&] { return dec(*exact); });
        if (amount) {
            const auto gap = refused_or([&] { return (*amount - *exact).abs(); });
            if (gap && *gap > Decimal::parse("0.005")) fuzz::finding("dec() rounds too far", text);
            try {
                (void)money(*exact);
            } catch (const DecimalError& e) {
                fuzz::finding(e.what(), text);
            }
        }
        (void)refused_or([&] { return *exact * *exact; });
        (void)refused_or([&] { return exact->divide(Decimal::parse("3"), 4); });
        (void)qty_text(*exact);
    }
    return 0;
}
