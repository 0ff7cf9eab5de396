/*
 * Turns what the cashier typed into the sale's buyer, reads a stored sale's buyer back, writes its
 * caption, and decides whether a requested NFC-e must ask for the document first. Typed text is
 * checked by fiscal::parse_document, and when a database is given, the document's digits look up a
 * customer to supply the name.
 */
#include "app/pos/buyer.h"

#include "app/core/blanks.h"
#include "app/core/fiscal_ids.h"
#include "app/store/db.h"

namespace nimbra {

BuyerReading read_typed_buyer(std::string_view typed, DB* db) {
    BuyerReading out;
    const std::string_view text = trim_blanks(typed);
    if (text.empty()) {
        out.buyer = SaleBuyer{};
        return out;
    }
    const auto document = fiscal::parse_document(text, &out.error);
    // A refused document leaves `buyer` unset with `error` filled, while empty text sets it to an
    // empty SaleBuyer, so callers tell "refused" from "no buyer" by whether `buyer` holds a value.
    if (!document) return out;
    SaleBuyer buyer{document->digits, {}};
    if (db) {
        if (auto customer = db->customer_by_document(buyer.document)) buyer.name = customer->text("name");
    }
    out.buyer = std::move(buyer);
    return out;
}

SaleBuyer sale_buyer(const Row& sale) {
    SaleBuyer buyer;
    if (const Value* document = sale.find("buyer_document")) buyer.document = document->text();
    if (const Value* name = sale.find("buyer_name")) buyer.name = name->text();
    return buyer;
}

std::string buyer_caption(const SaleBuyer& buyer) {
    if (buyer.empty()) return {};
    std::string out = fiscal::document_label(buyer.document) + " " + fiscal::format_document(buyer.document);
    if (!buyer.name.empty()) out += " • " + buyer.name;
    return out;
}

std::optional<Decimal> buyer_threshold(std::string_view configured) {
    const std::string_view text = trim_blanks(configured);
    if (text.empty()) return std::nullopt;
    try {
        const Decimal amount = parse_decimal_input(text, "0");
        if (amount.is_negative()) return std::nullopt;
        return dec(amount);
    } catch (const DecimalError&) {
        return std::nullopt;
    }
}

bool buyer_asked_before_nfce(const std::optional<Decimal>& threshold, const Decimal& total, bool fiscal_requested,
                             const SaleBuyer& buyer) {
    // Reaching means not below: with a threshold of 200.00, a total of 200.00 asks and 199.99 does
    // not.
    return fiscal_requested && threshold && buyer.empty() && !(dec(total) < *threshold);
}

}  // namespace nimbra
