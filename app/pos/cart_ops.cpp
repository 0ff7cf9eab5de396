/*
 * Cart editing for the sale screen: each operation works on a Cart passed by reference and reaches
 * the store and the user only through the callbacks it is given. Adding reports AddOutcome or
 * throws CartError. The other edits return a CartChange holding whether the cart changed and an
 * optional notice. Rows sold by meter or square meter take their quantity from the measure dialog
 * and are never merged. Unit rows of one product add into one row. Stock-tracked products need
 * whole quantities within their stock. The last functions build the display text of rows, counts
 * and the hint.
 */
#include "app/pos/cart_ops.h"

namespace nimbra {
namespace {

bool measured(const CartItem& item) {
    const std::string unit = item.unit_or_default();
    return unit == "meter" || unit == "sqm";
}

Notice warning(std::string title, std::string text) { return Notice{NoticeLevel::Warning, std::move(title), std::move(text)}; }

// A missing or stale index gives an empty CartChange, meaning nothing changed, from every
// operation that uses it.
std::optional<std::size_t> valid_selection(const Cart& cart, std::optional<std::size_t> selected) {
    if (!selected || *selected >= cart.size()) return std::nullopt;
    return selected;
}

CartChange removed(Cart& cart, std::size_t index) {
    cart.erase(cart.begin() + static_cast<std::ptrdiff_t>(index));
    return CartChange{true, std::nullopt};
}

}  // namespace

Decimal requested_add_qty(std::string_view text) {
    Decimal qty;
    try {
        qty = parse_decimal_input(text, "1");
    } catch (const DecimalError&) {
        throw CartError("Quantidade inválida.");
    }
    // Zero and negative quantities are refused with their own message, separate from unreadable
    // text.
    if (qty <= Decimal(0)) throw CartError("A quantidade deve ser maior que zero.");
    return qty;
}

AddOutcome add_product_row(Cart& cart, const std::optional<SaleProduct>& product, std::optional<Decimal> quantity,
                            const MeasureDialog& measure) {
    if (!product) return AddOutcome::Cancelled;
    const SaleProduct& p = *product;
    const std::string unit = p.unit_or_default();
    const bool by_measure = unit == "meter" || unit == "sqm";

    Decimal qty = quantity.value_or(Decimal(1));
    std::string note;
    if (by_measure) {
        // The measured quantity replaces any quantity passed in. With no dialog given, or when the
        // dialog is cancelled, the add is cancelled.
        std::optional<MeasuredQuantity> measured_qty = measure ? measure(p) : std::nullopt;
        if (!measured_qty) return AddOutcome::Cancelled;
        qty = measured_qty->quantity;
        note = measured_qty->note;
    }

    if (p.track_stock) {
        if (by_measure)
            throw CartError(p.name + ": controle de estoque por unidade não pode ser usado junto com venda por metro. "
                                     "Deixe o estoque como Livre para este item.");
        if (!qty.is_integer()) throw CartError(p.name + ": quantidade de estoque deve ser inteira.");
        // Counts every row of this product already in the cart. With stock 5 and 3 in the cart,
        // adding 3 gives 6, which is over 5 and throws; adding 2 passes.
        Decimal in_cart(0);
        for (const CartItem& item : cart)
            if (item.id && *item.id == p.id) in_cart += item.qty;
        if (in_cart + qty > Decimal(static_cast<long long>(p.stock)))
            throw CartError("Estoque insuficiente para " + p.name + ". Disponível: " + std::to_string(p.stock) + ".");
    }

    if (!by_measure) {
        for (CartItem& item : cart) {
            // Merging only targets the product's unit rows, so the new quantity joins the existing
            // row instead of adding a second line.
            if (item.id && *item.id == p.id && item.unit_or_default() == "unit") {
                item.qty = item.qty + qty;
                return AddOutcome::Added;
            }
        }
    }
    CartItem item;
    item.id = p.id;
    item.code = p.code;
    item.name = p.name;
    item.qty = qty;
    item.price = p.price;
    // Any unit other than meter or sqm is stored on the row as "unit".
    item.unit_type = by_measure ? unit : "unit";
    item.measurement_note = note;
    cart.push_back(std::move(item));
    return AddOutcome::Added;
}

CartChange change_qty(Cart& cart, std::optional<std::size_t> selected, int step, const ProductLookup& product) {
    const auto index = valid_selection(cart, selected);
    if (!index) return {};
    CartItem& item = cart[*index];
    // Measured rows do not step; the notice sends the user to re-measure, and the cart is reported
    // unchanged.
    if (measured(item))
        return CartChange{false, Notice{NoticeLevel::Information, "Medida",
                                        "Para itens vendidos por metro, use 'Qtd. / medida' e informe novamente as medidas."}};
    const Decimal next = item.qty + Decimal(step);
    // Stepping to zero or below removes the row: quantity 1 with step -1 gives 0, and the row
    // goes.
    if (next <= Decimal(0)) return removed(cart, *index);
    // The stock check runs only when the row has a product id, a lookup is given and the product
    // tracks stock. With stock 3, quantity 3 and step +1, the result 4 is refused and the row
    // stays at 3.
    if (item.id && product) {
        if (const std::optional<SaleProduct> p = product(*item.id); p && p->track_stock) {
            if (!next.is_integer() || next > Decimal(static_cast<long long>(p->stock)))
                return CartChange{false, warning("Quantidade", "Estoque disponível: " + std::to_string(p->stock))};
        }
    }
    item.qty = next;
    return CartChange{true, std::nullopt};
}

CartChange set_qty(Cart& cart, std::optional<std::size_t> selected, const ProductLookup& product,
                   const MeasureDialog& measure, const TextPrompt& prompt) {
    const auto index = valid_selection(cart, selected);
    if (!index) return {};
    CartItem& item = cart[*index];

    if (measured(item)) {
        // Any missing piece (id, lookup, product, measure flag or dialog) leaves the row
        // untouched, with no notice.
        if (!item.id || !product) return {};
        const std::optional<SaleProduct> p = product(*item.id);
        if (!p || !p->sold_by_measure() || !measure) return {};
        // The dialog prices with the product's current price; the row keeps its own.
        const std::optional<MeasuredQuantity> m = measure(*p);
        if (!m) return {};
        cart[*index].qty = m->quantity;
        cart[*index].measurement_note = m->note;
        return CartChange{true, std::nullopt};
    }

    if (!prompt) return {};
    // The prompt opens pre-filled with the row's current quantity; a cancelled prompt changes
    // nothing.
    const std::optional<std::string> answer = prompt("Quantidade", "Quantidade de " + item.name + ":", qty_text(item.qty));
    if (!answer) return {};
    Decimal qty;
    try {
        qty = parse_decimal_input(*answer, "0");
    } catch (const DecimalError&) {
        return CartChange{false, Notice{NoticeLevel::Error, "Quantidade", "Quantidade inválida."}};
    }
    // As with stepping, an answer of zero or less removes the row instead of storing it.
    if (qty <= Decimal(0)) return removed(cart, *index);
    if (item.id && product) {
        if (const std::optional<SaleProduct> p = product(*item.id); p && p->track_stock) {
            if (!qty.is_integer()) return CartChange{false, warning("Quantidade", "Itens com estoque usam quantidade inteira.")};
            if (qty > Decimal(static_cast<long long>(p->stock))) return CartChange{false, warning("Quantidade", "Estoque disponível: " + std::to_string(p->stock))};
        }
    }
    cart[*index].qty = qty;
    return CartChange{true, std::nullopt};
}

CartChange remove_item(Cart& cart, std::optional<std::size_t> selected) {
    const auto index = valid_selection(cart, selected);
    if (!index) return {};
    return removed(cart, *index);
}

CartChange clear_cart(Cart& cart, const YesNoQuestion& ask) {
    if (cart.empty()) return {};
    // The user must confirm; with no question callback, the cart is kept.
    if (!ask || !ask("Limpar venda", "Remover todos os itens desta venda?")) return {};
    cart.clear();
    return CartChange{true, std::nullopt};
}

CartRowView cart_row_view(const CartItem& item) {
    CartRowView row;
    const bool by_measure = measured(item);
    const std::string unit_sign = sale_unit_short(item.unit_or_default());
    row.name = item.measurement_note.empty() ? item.name : item.name + "  •  " + item.measurement_note;
    // Only measured rows show the unit sign, after the quantity and as a per-unit suffix on the
    // price.
    row.qty = qty_text(item.qty) + (by_measure ? " " + unit_sign : std::string());
    row.unit = money(item.price) + (by_measure ? "/" + unit_sign : std::string());
    row.total = money(item.line_amount());
    return row;
}

std::vector<CartRowView> cart_rows(const Cart& cart) {
    std::vector<CartRowView> rows;
    rows.reserve(cart.size());
    for (const CartItem& item : cart) rows.push_back(cart_row_view(item));
    return rows;
}

std::string cart_count_badge(std::size_t count) { return std::to_string(count) + " item(ns)"; }
std::string cart_summary_line(std::size_t count) { return "Itens: " + std::to_string(count) + " linha(s)"; }

std::string cart_hint(const Cart& cart) {
    if (cart.empty()) return EMPTY_CART_HINT;
    const CartItem& last = cart.back();
    // The hint repeats the last row's quantity text exactly as its row shows it, unit sign
    // included.
    return "Último item: " + last.name + " • " + cart_row_view(last).qty;
}

}  // namespace nimbra
