/*
 * Implements the widget-free product form: free helpers classify raw texts (a code that reads as a
 * price, letters in a price, a signed stock count), and ProductForm's methods move the form from
 * one state to the next. clear and load set every field first and then run unit_changed, which
 * keeps the commercial unit in step with the sale unit and, through stock_toggled, decides which
 * stock controls are enabled. validate checks name, price and the filled tax fields in a fixed
 * order, so the first failure is the one reported. draft then adds the stock text and reduces the
 * typed unit and GTIN to what the store keeps.
 */
#include "app/catalogue/product_form.h"

#include "app/core/blanks.h"

#include <QString>

#include <algorithm>
#include <charconv>

namespace nimbra::catalogue {
namespace {

// Returns an owned copy, so callers can keep the trimmed text and compare or upper-case it freely.
std::string trimmed(std::string_view text) { return std::string(trim_blanks(text)); }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::string upper_ascii(std::string text) {
    // ASCII only: bytes of multi-byte UTF-8 characters fall outside 'a'..'z' and pass unchanged,
    // so "m2" becomes "M2" while accented letters stay as typed.
    for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return text;
}

}  // namespace

// Examples: "25,90" is true at the comma check; "1.250" holds a dot and only digits, so true;
// "LONA-440" has neither, false; "A.1" fails on the letter; "..." has no digit, false.
bool looks_like_price(std::string_view code) {
    if (code.find(',') != std::string_view::npos) return true;
    if (code.find('.') == std::string_view::npos) return false;
    bool any_digit = false;
    for (char c : code) {
        if (c == '.') continue;
        if (!is_ascii_digit(c)) return false;
        any_digit = true;
    }
    return any_digit;
}

bool has_letter(std::string_view text) {
    // Decoding to QString first makes a letter written with several UTF-8 bytes one QChar, so
    // isLetter sees the whole character.
    const QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    return std::any_of(s.begin(), s.end(), [](QChar c) { return c.isLetter(); });
}

std::string sale_unit_from_label(std::string_view label) {
    const auto it = SALE_UNIT_FROM_LABEL.find(label);
    return it == SALE_UNIT_FROM_LABEL.end() ? std::string("unit") : it->second;
}

// Example: " -12 " trims to "-12", the sign is dropped, "12" passes the digit check, from_chars
// gives 12 and -12 comes back. A lone "+" leaves no digits, "1 2" fails the digit check, and a
// number beyond long long makes from_chars report out of range, the second message. Negative
// results are returned as read; draft refuses them.
long long read_stock_text(std::string_view text) {
    const std::string t = trimmed(text);
    if (t.empty()) return 0;
    std::string_view digits = t;
    const bool negative = digits.front() == '-';
    if (negative || digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_ascii_digit))
        throw ProductFormError("Estoque inválido: '" + t + "' não é um número inteiro.", std::nullopt);
    long long value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size())
        throw ProductFormError("Estoque inválido: '" + t + "' está fora do intervalo aceito.", std::nullopt);
    return negative ? -value : value;
}

// Only a tracked draft can need restocking; an untracked one never blocks, whatever its stock
// number.
bool stock_change_needs_restock(bool form_tracks_stock, long long form_stock, long long stored_stock) {
    return form_tracks_stock && form_stock != stored_stock;
}

// Runs stock_toggled so that stock_enabled already matches the initial switch state (off) before
// the page first applies the form.
ProductForm::ProductForm() { stock_toggled(); }

void ProductForm::unit_changed() {
    // The commercial unit follows the sale unit unless another was typed.
    const std::string derived = fiscal::commercial_unit_for(sale_unit());
    // Upper-cased and compared with the unit derived last time: an empty field or one still
    // showing that unit takes the new derived unit, while a unit the user typed (say "CX") stays
    // through sale-unit changes.
    const std::string shown = upper_ascii(trimmed(unit));
    if (shown.empty() || shown == derived_unit_) unit = derived;
    derived_unit_ = derived;
    // Any sale unit other than "unit" is sold by measure: stock control is forced off and both
    // controls locked, and the early return keeps the measured help line instead of the initial
    // one.
    if (sale_unit() != "unit") {
        track_stock = false;
        stock_text = "0";
        track_enabled = false;
        stock_enabled = false;
        help_text = kHelpMeasured;
        help_tone = Tone::Cyan;
        return;
    }
    track_enabled = true;
    stock_toggled();
    // While editing, the help line written by load stays; only a new product gets the initial text
    // back.
    if (!editing_id) {
        help_text = kHelpInitial;
        help_tone = Tone::Help;
    }
}

void ProductForm::stock_toggled() {
    stock_enabled = track_stock;
    // While editing, switching control off keeps the stored stock text, so draft still carries the
    // stored number.
    if (!track_stock && !editing_id) stock_text = "0";
}

void ProductForm::propose_defaults() {
    ncm = fiscal.ncm;
    cfop = fiscal.cfop;
    cst = fiscal.csosn_cst;
    origin = fiscal.origin;
    cest.clear();
    gtin = "SEM GTIN";
    unit = fiscal::commercial_unit_for(sale_unit());
    // Marking the proposed unit as derived lets a later unit_changed replace it when the sale unit
    // changes.
    derived_unit_ = unit;
}

void ProductForm::clear() {
    editing_id.reset();
    name.clear();
    code.clear();
    price.clear();
    unit_label = "Unidade";
    propose_defaults();
    track_stock = false;
    stock_text = "0";
    badge_text = kBadgeNew;
    badge_tone = Tone::Purple3;
    help_text = kHelpInitial;
    help_tone = Tone::Help;
    // Runs after the texts are reset, so the switch and stock field states and the help line
    // follow the "Unidade" sale unit.
    unit_changed();
    focus_request = FormField::Name;
}

void ProductForm::load(const LoadedProduct& p) {
    editing_id = p.id;
    code = p.code;
    name = p.name;
    price = p.price;
    // The stored dot form "25.90" is shown as "25,90", the form the price messages give as their
    // example.
    std::replace(price.begin(), price.end(), '.', ',');
    ncm = p.ncm;
    cfop = p.cfop;
    cst = p.csosn_cst;
    cest = p.cest;
    origin = p.origin;
    gtin = p.gtin;
    unit_label = sale_unit_label(p.sale_unit);
    // The derived unit is set before unit, so a stored commercial unit equal to it counts as
    // following the sale unit in the unit_changed below.
    derived_unit_ = fiscal::commercial_unit_for(sale_unit());
    unit = p.commercial_unit.empty() ? derived_unit_ : p.commercial_unit;
    track_stock = p.track_stock;
    stock_text = std::to_string(p.stock);
    badge_text = kBadgeEditing;
    badge_tone = Tone::Warning;
    help_text = "Editando: " + p.name + " • confira nome, código, preço e forma de venda antes de salvar.";
    help_tone = Tone::Warning;
    // For a measured product this overwrites the editing help line with the measured one and
    // forces control off; for "unit" products editing_id is set, so the editing line stays.
    unit_changed();
    focus_request = FormField::Name;
}

void ProductForm::reset_after_delete() {
    editing_id.reset();
    name.clear();
    code.clear();
    price.clear();
    ncm.clear();
    cfop.clear();
    cst.clear();
    cest.clear();
    origin.clear();
    gtin.clear();
    unit_label = "Unidade";
    // The field and the derived marker both go back to "UN", so the next unit_changed treats the
    // unit as following the sale unit.
    unit = derived_unit_ = "UN";
}

void ProductForm::check_tax_fields() const {
    auto check = [](const std::string& text, FormField field, const fiscal::Check& result) {
        // An empty field passes whatever its check says; only filled tax fields can fail, and the
        // order of the calls below decides which field gets the focus first.
        if (!trimmed(text).empty() && !result.ok()) throw ProductFormError(result.error, field);
    };
    check(ncm, FormField::Ncm, fiscal::check_ncm(ncm));
    check(cfop, FormField::Cfop, fiscal::check_cfop(cfop));
    if (fiscal.crt) {
        check(cst, FormField::Cst, fiscal::check_csosn_cst(cst, *fiscal.crt));
    } else {
        // With no known regime the code passes if either regime accepts it; when both refuse, the
        // normal regime's error is the one shown.
        const fiscal::Check csosn = fiscal::check_csosn_cst(cst, fiscal::Crt::SimplesNacional);
        check(cst, FormField::Cst, csosn.ok() ? csosn : fiscal::check_csosn_cst(cst, fiscal::Crt::RegimeNormal));
    }
    check(cest, FormField::Cest, fiscal::check_cest(cest));
    check(origin, FormField::Origin, fiscal::check_origin(origin));
    check(unit, FormField::Unit, fiscal::check_commercial_unit(unit));
    check(gtin, FormField::Gtin, fiscal::check_gtin(gtin));
}

ValidatedProduct ProductForm::validate() const {
    const std::string n = trimmed(name);
    const std::string c = trimmed(code);
    const std::string p = trimmed(price);
    if (n.empty()) throw ProductFormError(std::string(kMsgNameMissing), FormField::Name);
    if (p.empty()) throw ProductFormError(std::string(kMsgPriceMissing), FormField::Price);
    if (has_letter(p) || p.find("R$") != std::string::npos)
        throw ProductFormError(std::string(kMsgPriceNotOnlyValue), FormField::Price);
    // Fires only for a zero price written exactly "0", "0,00" or "0.00" together with a price-like
    // code, e.g. code "25,90" with price "0"; the focus goes to the code.
    if (looks_like_price(c) && (p == "0" || p == "0,00" || p == "0.00"))
        throw ProductFormError(std::string(kMsgCodeLooksLikePrice), FormField::Code);
    Decimal value;
    try {
        value = parse_decimal_input(p);
    } catch (const DecimalError& e) {
        // A parse failure names no field and is marked unexpected, so the page also writes it to
        // the diagnostics file.
        throw ProductFormError(e.what(), std::nullopt, true);
    }
    if (value.is_negative()) throw ProductFormError(std::string(kMsgPriceNegative), std::nullopt);
    // Tax fields are checked after name and price, so a missing price is reported before any tax
    // code.
    check_tax_fields();
    return {n, c, value, sale_unit()};
}

ProductDraft ProductForm::draft() const {
    ValidatedProduct v = validate();
    // Read for every sale unit; measured products carry the "0" that unit_changed wrote.
    const long long stock = read_stock_text(stock_text);
    if (stock < 0) throw ProductFormError(std::string(kMsgStockNegative), std::nullopt);
    ProductDraft d;
    d.code = std::move(v.code);
    d.name = std::move(v.name);
    d.price = v.price;
    d.ncm = ncm;
    d.cfop = cfop;
    d.csosn_cst = cst;
    d.stock = stock;
    d.cest = trimmed(cest);
    d.origin = trimmed(origin);
    const std::string typed_unit = upper_ascii(trimmed(unit));
    // Empty means the unit follows the sale unit: a typed unit equal, after upper-casing, to the
    // sale unit's derived unit is stored empty.
    d.commercial_unit = typed_unit == fiscal::commercial_unit_for(v.sale_unit) ? std::string() : typed_unit;
    d.gtin = trimmed(gtin).empty() ? std::string() : fiscal::normalize_gtin(gtin);
    // Stock control is only kept for the "unit" sale unit, whatever the switch held.
    d.track_stock = v.sale_unit == "unit" && track_stock;
    d.sale_unit = std::move(v.sale_unit);
    return d;
}

}  // namespace nimbra::catalogue
