// The cart of the sale in progress: how products enter it (merging, stock rules), the
// row operations and what the cart table shows. Window-free: the page passes the
// selected row and small callbacks for the dialogs, and shows the notices returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/cart_item.h"
#include "app/core/money.h"
#include "app/pos/measurement.h"
#include "app/pos/sale_product.h"

namespace nimbra {

// A refusal whose text is the message for the operator.
class CartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class NoticeLevel { Information, Warning, Error };

// A message box the page shows: level, title and text.
struct Notice {
    NoticeLevel level = NoticeLevel::Information;
    std::string title;
    std::string text;
    bool operator==(const Notice&) const = default;
};

// What a row operation did: `changed` means the cart changed and the page refreshes it.
struct CartChange {
    bool changed = false;
    std::optional<Notice> notice;
};

// Reads a product now from the store; nothing when it no longer exists.
using ProductLookup = std::function<std::optional<SaleProduct>(std::int64_t product_id)>;
// Opens the measurement dialog for a product sold by measure; nothing when cancelled.
using MeasureDialog = std::function<std::optional<MeasuredQuantity>(const SaleProduct& product)>;
// The standard text prompt (title, prompt, initial answer); nothing when cancelled.
using TextPrompt = std::function<std::optional<std::string>(const std::string& title, const std::string& prompt,
                                                            const std::string& initial)>;
// A yes or no box (title, text); true for yes.
using YesNoQuestion = std::function<bool(const std::string& title, const std::string& text)>;

// The "QTD" field: an empty text counts as 1; throws CartError("Quantidade inválida.") or
// CartError("A quantidade deve ser maior que zero.").
Decimal requested_add_qty(std::string_view text);

enum class AddOutcome { Added, Cancelled };

// Puts the product into the cart: measured products go through `measure` first (the
// quantity argument is then ignored), then the stock rules, then merging. Throws
// CartError with the operator's message; nothing is added then.
AddOutcome add_product_row(Cart& cart, const std::optional<SaleProduct>& product, std::optional<Decimal> quantity,
                            const MeasureDialog& measure);

// "− 1" / "＋ 1" on the selected row.
CartChange change_qty(Cart& cart, std::optional<std::size_t> selected, int step, const ProductLookup& product);
// "ALTERAR MEDIDA / QTD" or a double click: new measures or a new quantity.
CartChange set_qty(Cart& cart, std::optional<std::size_t> selected, const ProductLookup& product,
                   const MeasureDialog& measure, const TextPrompt& prompt);
CartChange remove_item(Cart& cart, std::optional<std::size_t> selected);
// Asks "Limpar venda" first; an empty cart asks nothing.
CartChange clear_cart(Cart& cart, const YesNoQuestion& ask);

// One row of the cart table.
struct CartRowView {
    std::string name;   // name, "  •  " and the note when there is one
    std::string qty;    // exact quantity, with the unit sign for measured items
    std::string unit;   // price, "/" and the unit sign for measured items
    std::string total;  // line amount
};
CartRowView cart_row_view(const CartItem& item);
std::vector<CartRowView> cart_rows(const Cart& cart);
std::string cart_count_badge(std::size_t count);    // "3 item(ns)"
std::string cart_summary_line(std::size_t count);   // "Itens: 3 linha(s)"
inline constexpr const char* EMPTY_CART_HINT = "Aguardando leitura do primeiro produto";
// Under the cart's title: EMPTY_CART_HINT, then "Último item: Caneca • 2 un".
std::string cart_hint(const Cart& cart);

}  // namespace nimbra
