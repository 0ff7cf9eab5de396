/*
 * Builds the catalogue list's row texts and filter matching, and turns Enter in the code field or
 * a catalogue selection into a cart addition. Both sides of every match are lower-cased.
 * add_by_lookup reads the "QTD" field first, then tries the code lookup, then a name search. It
 * hands a single product to add_product_row and converts every refusal into a notice inside a
 * LookupAddResult for the page to act on. add_selected does the same from a selected product id,
 * but leaves the inputs and focus alone.
 */
#include "app/pos/catalogue.h"

#include "app/core/blanks.h"

namespace nimbra {

CatalogueRow catalogue_row(const SaleProduct& product) {
    CatalogueRow row;
    row.code = product.code;
    row.name = product.name;
    row.price = money(product.price);
    // Only measured products get the unit sign after the price, e.g. "R$ 25,90 / m²".
    if (product.sold_by_measure()) row.price += " / " + sale_unit_short(product.unit_or_default());
    row.sale_unit = sale_unit_label(product.unit_or_default());
    // Products without stock tracking show "Livre" instead of a number.
    row.stock = product.track_stock ? std::to_string(product.stock) : std::string("Livre");
    return row;
}

// Code and name are joined by one blank, so a needle can span both, e.g. "a1 can" matches code
// "A1" with name "Caneca".
std::string catalogue_haystack(const SaleProduct& product) { return lower_text(product.code + " " + product.name); }

std::string catalogue_needle(std::string_view filter_text) { return lower_text(trim_blanks(filter_text)); }

bool catalogue_matches(std::string_view haystack, std::string_view needle) {
    // An empty needle matches every row.
    return needle.empty() || haystack.find(needle) != std::string_view::npos;
}

std::vector<SaleProduct> products_named(const ProductSource& products, std::string_view needle, std::size_t limit) {
    const std::string key = lower_text(needle);
    // The source's own name search is preferred and receives the limit unchanged, even when it is
    // zero.
    if (products.by_name) return products.by_name(key, limit);
    std::vector<SaleProduct> matches;
    // With no whole-list source, or a zero limit, the fallback finds nothing.
    if (!products.all || limit == 0) return matches;
    for (SaleProduct& p : products.all()) {
        if (lower_text(p.name).find(key) == std::string::npos) continue;
        matches.push_back(std::move(p));
        // Stops as soon as the limit is reached, so the rest of the list is not scanned.
        if (matches.size() == limit) break;
    }
    return matches;
}

LookupAddResult add_by_lookup(Cart& cart, std::string_view code_text, std::string_view qty_text_field,
                              const ProductSource& products, const MeasureDialog& measure) {
    LookupAddResult result;
    const std::string value(trim_blanks(code_text));
    // An empty code field brings no notice, only focus back to the field.
    if (value.empty()) {
        result.focus_code = true;
        return result;
    }
    Decimal qty;
    try {
        // The quantity is checked before any lookup, so a bad "QTD" gives a "Quantidade" warning
        // and the store is not searched.
        qty = requested_add_qty(qty_text_field);
    } catch (const CartError& e) {
        result.notice = Notice{NoticeLevel::Warning, "Quantidade", e.what()};
        return result;
    }

    // A source without a code lookup is treated as "no product with this code".
    std::optional<SaleProduct> product = products.by_code ? products.by_code(value) : std::nullopt;
    if (!product) {
        // A limit of 2 is enough to tell one name match from several without reading more.
        std::vector<SaleProduct> matches = products_named(products, value, 2);
        if (matches.size() > 1) {
            result.notice = Notice{NoticeLevel::Warning, "Produto ambíguo",
                                   "Há mais de um produto com esse nome.\nDigite o código exato ou selecione o correto no catálogo."};
            // The typed text goes into the catalogue filter so the operator sees the candidates.
            result.filter = value;
            return result;
        }
        if (matches.size() == 1) product = std::move(matches.front());
    }
    if (!product) {
        result.notice = Notice{NoticeLevel::Warning, "Venda", "Nenhum produto encontrado para: " + value};
        return result;
    }
    try {
        // A cancelled measure dialog leaves cart_changed false but still resets the inputs below.
        result.cart_changed = add_product_row(cart, product, qty, measure) == AddOutcome::Added;
    } catch (const std::exception& e) {
        result.notice = Notice{NoticeLevel::Error, "Venda", e.what()};
        return result;
    }
    result.reset_inputs = true;
    result.focus_code = true;
    return result;
}

LookupAddResult add_selected(Cart& cart, std::optional<std::int64_t> selected_product_id, std::string_view qty_text_field,
                             const ProductLookup& product, const MeasureDialog& measure) {
    LookupAddResult result;
    if (!selected_product_id) {
        result.notice = Notice{NoticeLevel::Warning, "Venda", "Selecione um produto ou serviço."};
        return result;
    }
    try {
        // A missing lookup or a vanished product passes nullopt on to add_product_row.
        const std::optional<SaleProduct> p = product ? product(*selected_product_id) : std::nullopt;
        // Parsed inside the same try, so a bad quantity becomes an Error notice titled "Venda",
        // not the "Quantidade" warning that add_by_lookup gives.
        const Decimal qty = requested_add_qty(qty_text_field);
        result.cart_changed = add_product_row(cart, p, qty, measure) == AddOutcome::Added;
    } catch (const std::exception& e) {
        result.notice = Notice{NoticeLevel::Error, "Venda", e.what()};
    }
    // No reset or focus flags are set, so the typed quantity stays in place for the next addition.
    return result;
}

}  // namespace nimbra
