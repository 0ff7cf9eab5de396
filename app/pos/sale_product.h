// The product fields the counter reads (a product row as the store returns it).
#pragma once

#include <cstdint>
#include <string>

#include "app/core/money.h"

namespace nimbra {

struct SaleProduct {
    std::int64_t id = 0;
    std::string code;  // empty when none
    std::string name;
    Decimal price;
    std::string sale_unit = "unit";  // "unit", "meter" or "sqm"; empty counts as "unit"
    std::int64_t stock = 0;
    bool track_stock = false;

    std::string unit_or_default() const { return sale_unit.empty() ? std::string("unit") : sale_unit; }
    bool sold_by_measure() const {
        const std::string unit = unit_or_default();
        return unit == "meter" || unit == "sqm";
    }
};

// From a store row (columns id, code, name, price, sale_unit, stock, track_stock), read by
// name as the store's Row offers them.
template <typename RowT>
SaleProduct sale_product_from_row(const RowT& row) {
    SaleProduct p;
    p.id = row.integer("id");
    p.code = row.text("code");
    p.name = row.text("name");
    p.price = row.amount("price");
    p.sale_unit = row.text("sale_unit");
    if (p.sale_unit.empty()) p.sale_unit = "unit";
    p.stock = row.integer("stock");
    p.track_stock = row.flag("track_stock");
    return p;
}

}  // namespace nimbra
