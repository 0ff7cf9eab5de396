// The product form of the products page without its widgets: what each field holds,
// how the sale unit and the stock switch drive each other, and the checks that keep
// the price out of the code field. The page copies widget contents in, runs an
// operation here and copies the result back out.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/core/fiscal_ids.h"
#include "app/core/money.h"

namespace nimbra::catalogue {

// Palette roles used by the catalogue's texts; the page maps them to the window's colours.
enum class Tone { Text, Muted, Purple3, Cyan, Success, Warning, Danger, Help };

enum class FormField { Name, Code, Price, Ncm, Cfop, Cst, Stock, Cest, Origin, Unit, Gtin };

// The shop's tax regime and the classification the form proposes for a new product
// (settings `crt`, `default_ncm`, `default_cfop`, `default_csosn_cst`, `default_origin`).
struct FiscalDefaults {
    std::optional<fiscal::Crt> crt = fiscal::Crt::SimplesNacional;  // nothing: not a known regime
    std::string ncm;
    std::string cfop;
    std::string csosn_cst;
    std::string origin;
};

// Reads the settings; a missing or unknown `crt` gives no regime (CSOSN and CST both accepted).
template <typename Cfg>
FiscalDefaults fiscal_defaults_from(const Cfg& text_of) {
    FiscalDefaults d;
    d.crt = fiscal::parse_crt(text_of("crt"));
    d.ncm = text_of("default_ncm");
    d.cfop = text_of("default_cfop");
    d.csosn_cst = text_of("default_csosn_cst");
    d.origin = text_of("default_origin");
    return d;
}

inline constexpr std::string_view kHelpInitial =
    "Código identifica • Preço cobra • Forma de venda define un/m/m² • Estoque é opcional.";
inline constexpr std::string_view kHelpMeasured =
    "Venda por medida: o estoque por unidade fica livre. No PDV o Nimbra calcula metros automaticamente.";
inline constexpr std::string_view kBadgeNew = "NOVO PRODUTO";
inline constexpr std::string_view kBadgeEditing = "EDITANDO";

inline constexpr std::string_view kMsgNameMissing = "Campo 1: informe o NOME do produto ou serviço.";
inline constexpr std::string_view kMsgPriceMissing = "Campo 3: informe o PREÇO em reais. Exemplo: 25,90.";
inline constexpr std::string_view kMsgPriceNotOnlyValue =
    "O campo PREÇO deve ter somente o valor. Exemplo correto: 25,90.";
inline constexpr std::string_view kMsgCodeLooksLikePrice =
    "Esse valor parece um preço. Coloque o valor no campo verde PREÇO (R$), não no CÓDIGO.";
inline constexpr std::string_view kMsgPriceNegative = "O preço não pode ser negativo.";
inline constexpr std::string_view kMsgStockNegative = "Estoque não pode ser negativo.";
inline constexpr std::string_view kMsgStockGuard =
    "Para alterar o estoque existente, utilize 'Repor estoque'. Assim a alteração será sincronizada com a conta.";

// A refusal of the form. `focus` names the field that takes the keyboard focus, when
// any; `unexpected` marks a failure that also goes to the diagnostics file.
class ProductFormError : public std::runtime_error {
public:
    ProductFormError(const std::string& message, std::optional<FormField> focus, bool unexpected = false)
        : std::runtime_error(message), focus_(focus), unexpected_(unexpected) {}
    std::optional<FormField> focus() const { return focus_; }
    bool unexpected() const { return unexpected_; }

private:
    std::optional<FormField> focus_;
    bool unexpected_;
};

// What the form's validation hands back.
struct ValidatedProduct {
    std::string name;
    std::string code;
    Decimal price;
    std::string sale_unit;
};

// Everything the store needs to add or change a product.
struct ProductDraft {
    std::string code;
    std::string name;
    Decimal price;
    std::string ncm;
    std::string cfop;
    std::string csosn_cst;
    long long stock = 0;
    bool track_stock = false;
    std::string sale_unit = "unit";
    std::string cest;
    std::string origin;
    std::string commercial_unit;  // empty: follows the sale unit
    std::string gtin;             // empty: "SEM GTIN"
};

// A stored product as the form loads it.
struct LoadedProduct {
    std::int64_t id = 0;
    std::string code;
    std::string name;
    std::string price;  // stored money text, "25.90"
    std::string ncm;
    std::string cfop;
    std::string csosn_cst;
    std::string sale_unit;
    bool track_stock = false;
    long long stock = 0;
    std::string cest;
    std::string origin;
    std::string commercial_unit;
    std::string gtin;
};

// True when a code holds a comma, or holds a dot and is only digits once the dots are gone.
bool looks_like_price(std::string_view code);
// True when the text holds any letter (in any script); "R$" is caught by its R.
bool has_letter(std::string_view text);
// The sale-unit key of a drop-down label; "unit" for anything else.
std::string sale_unit_from_label(std::string_view label);
// A whole number with optional sign and surrounding blanks; empty reads as 0.
// Anything else fails with ProductFormError carrying the reader's text (no focus).
long long read_stock_text(std::string_view text);
// The form refuses stock changes of a controlled product: those go through restocking.
bool stock_change_needs_restock(bool form_tracks_stock, long long form_stock, long long stored_stock);

class ProductForm {
public:
    ProductForm();

    // Texts as typed.
    std::string name, code, price, ncm, cfop, cst;
    std::string cest, origin, unit, gtin;  // unit: the commercial unit (UN, M, M2 from the sale unit)
    // The regime the CSOSN/CST is checked against and what a new product starts with.
    FiscalDefaults fiscal;
    std::string unit_label = "Unidade";
    bool track_stock = false;
    std::string stock_text = "0";

    // Widget states the page mirrors.
    bool track_enabled = true;
    bool stock_enabled = false;
    std::string badge_text{kBadgeNew};
    Tone badge_tone = Tone::Purple3;
    std::string help_text{kHelpInitial};
    Tone help_tone = Tone::Help;
    // The field an operation asked to focus; the page consumes it.
    std::optional<FormField> focus_request;

    std::optional<std::int64_t> editing_id;

    std::string sale_unit() const { return sale_unit_from_label(unit_label); }

    void unit_changed();
    void stock_toggled();
    void clear();          // `clear_product_form`
    // Fills the tax fields of a new product: the settings' defaults, "SEM GTIN" and the sale
    // unit's commercial unit.
    void propose_defaults();
    void load(const LoadedProduct& product);  // `load_selected_product` from step 2
    // After a delete: leave editing, empty the six texts, unit back to "Unidade";
    // switch, stock text, badge and help line stay as they were.
    void reset_after_delete();

    // Validates the form; throws ProductFormError. The tax fields are checked when filled
    // (a product may stay unclassified; the NFC-e asks for them).
    ValidatedProduct validate() const;
    // Validation, then the stock text and the stock-control rule of a new or changed product.
    ProductDraft draft() const;

private:
    void check_tax_fields() const;
    // The commercial unit the sale unit gives, as last shown: followed while not typed over.
    std::string derived_unit_ = "UN";
};

}  // namespace nimbra::catalogue
