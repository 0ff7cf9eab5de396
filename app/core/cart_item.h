// One line of the sale being rung up. The counter's cart, the sale and quote stores,
// the receipt, the NFC-e request and the quotes page all take this record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/money.h"

namespace nimbra {

struct CartItem {
    std::optional<std::int64_t> id;  // local product id; empty for a line without a product
    std::string code;
    std::string name;
    Decimal qty;    // in the item's unit, exact
    Decimal price;  // per unit, metre or square metre
    std::string unit_type = "unit";  // "unit", "meter" or "sqm"; empty counts as "unit"
    std::string measurement_note;

    // The quantity and the price each rounded half up to two places, multiplied, kept exact.
    Decimal line_amount() const { return dec(qty) * dec(price); }
    std::string unit_or_default() const { return unit_type.empty() ? std::string("unit") : unit_type; }
};

using Cart = std::vector<CartItem>;

// {"id", "code", "name", "qty", "price", "unit_type", "measurement_note"} in that order;
// qty and price as decimal text with ".", id null when empty.
nlohmann::ordered_json to_json(const CartItem& item);
// Reads the same keys; a missing or empty id gives an item without a product.
// Throws DecimalError or nlohmann::json::exception on malformed input.
CartItem cart_item_from_json(const nlohmann::json& j);

}  // namespace nimbra
