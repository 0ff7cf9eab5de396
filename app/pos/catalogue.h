// Finding products at the counter: the catalogue list's rows and filter, and the lookup
// behind the code field.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/text_case.h"
#include "app/pos/cart_ops.h"
#include "app/pos/sale_product.h"

namespace nimbra {

// The values of one catalogue row: code, name, price, sale unit label, stock.
struct CatalogueRow {
    std::string code;
    std::string name;
    std::string price;      // "R$ 25,90" or "R$ 25,90 / m²"
    std::string sale_unit;  // label
    std::string stock;      // "Livre" or the whole number
};
CatalogueRow catalogue_row(const SaleProduct& product);

// The text a filter is searched in: code (empty when none), a blank and the name, lower case.
std::string catalogue_haystack(const SaleProduct& product);
// The filter as typed, lower case without surrounding blanks.
std::string catalogue_needle(std::string_view filter_text);
// An empty needle matches everything.
bool catalogue_matches(std::string_view haystack, std::string_view needle);

// Where products come from: the store's code lookup, its name search and the whole list
// (name order).
struct ProductSource {
    std::function<std::optional<SaleProduct>(const std::string& code)> by_code;
    // Up to `limit` products whose lower-case name contains the lower-case needle.
    std::function<std::vector<SaleProduct>(const std::string& needle, std::size_t limit)> by_name;
    std::function<std::vector<SaleProduct>()> all;
};

// Up to `limit` products whose name contains `needle` (lower-cased here): through the
// source's name search, else by walking the whole list.
std::vector<SaleProduct> products_named(const ProductSource& products, std::string_view needle, std::size_t limit);

// What the page does after Enter in the code field.
struct LookupAddResult {
    std::optional<Notice> notice;         // shown before anything else
    bool cart_changed = false;            // refresh the cart
    bool reset_inputs = false;            // empty the code field and set "QTD" back to "1"
    bool focus_code = false;              // focus to the code field
    std::optional<std::string> filter;    // put into the catalogue filter and refresh the list
};

// Code first (any letter case), then a unique name match; ambiguity and absence are
// notices; the cart's refusals come back as an error notice titled "Venda".
LookupAddResult add_by_lookup(Cart& cart, std::string_view code_text, std::string_view qty_text_field,
                              const ProductSource& products, const MeasureDialog& measure);

// The catalogue's add button or a double click: with no row selected a warning; any
// failure (quantity or cart) an error titled "Venda"; a product gone from the store is
// ignored. The "QTD" field is not reset.
LookupAddResult add_selected(Cart& cart, std::optional<std::int64_t> selected_product_id, std::string_view qty_text_field,
                             const ProductLookup& product, const MeasureDialog& measure);

}  // namespace nimbra
