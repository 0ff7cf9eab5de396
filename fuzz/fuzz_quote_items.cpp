// A quote's stored lines (items_json), as a damaged file or an older version may hold them:
// either the cart or the one Portuguese refusal, and the proposal text never fails.
#include <cstring>

#include "app/backoffice/quotes.h"
#include "fuzz/fuzz_support.h"

using namespace nimbra;
using namespace nimbra::backoffice;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Row quote;
    quote.set("id", Value(std::int64_t{7}));
    quote.set("created_at", Value(std::string("2025-03-07T14:05:09")));
    quote.set("customer_name", Value(std::string("Cliente")));
    quote.set("customer_contact", Value(std::string("")));
    quote.set("notes", Value(std::string("")));
    quote.set("subtotal", Value(std::string("10.00")));
    quote.set("items_json", Value(std::string(fuzz::as_text(data, size))));
    quote.set("discount", Value(std::string("0.00")));
    quote.set("total", Value(std::string("10.00")));
    quote.set("status", Value(std::string("aberto")));
    try {
        const Cart cart = quote_cart(quote);
        if (cart.empty()) fuzz::finding("an empty cart accepted");
        for (const CartItem& item : cart) (void)item.line_amount();
    } catch (const std::runtime_error& e) {
        if (std::strcmp(e.what(), QUOTE_INVALID_MESSAGE) != 0) fuzz::finding("unexpected refusal", e.what());
    }
    try {
        (void)quote_proposal_text(nlohmann::ordered_json::object(), quote);
    } catch (const std::runtime_error& e) {
        if (std::strcmp(e.what(), QUOTE_INVALID_MESSAGE) != 0) fuzz::finding("proposal failed", e.what());
    }
    return 0;
}
