// The buyer named on the sale in progress ("CPF/CNPJ na nota"): a typed document checked by
// its digits, or a customer picked from the list, and the amount from which a requested
// NFC-e asks for it first (`nfce_buyer_threshold`).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/core/money.h"

namespace nimbra {

class DB;
class Row;

struct SaleBuyer {
    std::string document;  // stored form (no punctuation, upper case); empty: no buyer
    std::string name;      // the customer's name when known
    bool empty() const { return document.empty(); }
};

// What a typed document gives: the buyer, or the message saying why it is refused.
struct BuyerReading {
    std::optional<SaleBuyer> buyer;
    std::string error;
};

// Checks the typed text (an empty text is no buyer); the name is the customer's holding
// that document, when one does.
BuyerReading read_typed_buyer(std::string_view typed, DB* db);

// The buyer a stored sale names (none for a sale from before the columns).
SaleBuyer sale_buyer(const Row& sale);

// "CPF 529.982.247-25 • Ana Souza", "CNPJ 12.ABC.345/01DE-35"; empty for no buyer.
std::string buyer_caption(const SaleBuyer& buyer);

// The threshold as configured: empty or unreadable text (and a negative amount) never asks.
std::optional<Decimal> buyer_threshold(std::string_view configured);

// A requested NFC-e of `total` asks for the document first: a threshold is set, the total
// reaches it and no buyer is named.
bool buyer_asked_before_nfce(const std::optional<Decimal>& threshold, const Decimal& total, bool fiscal_requested,
                             const SaleBuyer& buyer);

}  // namespace nimbra
