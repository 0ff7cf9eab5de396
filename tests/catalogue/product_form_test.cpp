/*
 * Drives ProductForm as plain data, with no widgets. A test sets its text fields, then calls
 * validate() or draft() and checks either the values returned or the thrown ProductFormError: its
 * message, the field it asks to focus, and whether it is flagged unexpected. unit_changed(),
 * stock_toggled(), load(), clear() and reset_after_delete() are called as a page's handlers would
 * call them, after the field they react to has been set. The tests then read back the enabled
 * flags, the help and badge texts and tones, and the focus request left on the form. The order of
 * checks is part of what is tested: the name first, then the price, then a code that looks like a
 * price, then the sign; draft() runs all of these before it reads the stock.
 */
#include "app/catalogue/product_form.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nimbra::catalogue {
namespace {

// One row of the table below: the three texts typed, the expected message, the field the error
// should focus, and the unexpected flag, which only the last two refused prices expect, when the
// decimal reader itself rejects the text.
struct ValidationCase {
    std::string name, code, price;
    std::string message;  // empty: accepted
    std::optional<FormField> focus;
    bool unexpected = false;
};

// Each case builds a fresh form, so nothing from one case carries into the next. With both name
// and price wrong, only the name is reported. A code that looks like a price is reported only when
// the price is one of the empty values, so "-3" with "-3" falls through to the negative check,
// which names no field. For "1,2,3" the message quotes "1.2.3", so commas have become dots before
// the reader sees the text.
TEST(ProductFormValidation, ChecksInOrderAndNamesTheField) {
    const std::vector<ValidationCase> cases = {
        {"", "", "", std::string(kMsgNameMissing), FormField::Name},
        {"   ", "X", "10", std::string(kMsgNameMissing), FormField::Name},
        {"", "", "R$ 10", std::string(kMsgNameMissing), FormField::Name},  // name comes first
        {"Lona", "", "", std::string(kMsgPriceMissing), FormField::Price},
        {"Lona", "", "  ", std::string(kMsgPriceMissing), FormField::Price},
        {"Lona", "", "R$ 25,90", std::string(kMsgPriceNotOnlyValue), FormField::Price},
        {"Lona", "", "R$25", std::string(kMsgPriceNotOnlyValue), FormField::Price},
        {"Lona", "", "25,90 reais", std::string(kMsgPriceNotOnlyValue), FormField::Price},
        {"Lona", "", "ç", std::string(kMsgPriceNotOnlyValue), FormField::Price},
        {"Lona", "25,90", "", std::string(kMsgPriceMissing), FormField::Price},
        {"Lona", "25,90", "0,00", std::string(kMsgCodeLooksLikePrice), FormField::Code},
        {"Lona", "25,90", "0", std::string(kMsgCodeLooksLikePrice), FormField::Code},
        {"Lona", "12.50", "0.00", std::string(kMsgCodeLooksLikePrice), FormField::Code},
        {"Lona", "1.234.567", "0", std::string(kMsgCodeLooksLikePrice), FormField::Code},
        {"Lona", " 25,90 ", " 0,00 ", std::string(kMsgCodeLooksLikePrice), FormField::Code},
        {"Lona", "-3", "-3", std::string(kMsgPriceNegative), std::nullopt},
        {"Lona", "", "-0,01", std::string(kMsgPriceNegative), std::nullopt},
        {"Lona", "", "10%", "valor decimal inválido: \"10%\"", std::nullopt, true},
        {"Lona", "", "1,2,3", "valor decimal inválido: \"1.2.3\"", std::nullopt, true},
        // accepted
        {"Lona", "25,90", "25,90", "", std::nullopt},   // looks like a price, but the price is real
        {"Lona", "25,90", "0,0", "", std::nullopt},     // only "0", "0,00" and "0.00" count as empty
        {"Lona", "LONA.440", "0", "", std::nullopt},    // a dot with letters is a code
        {"Lona", "7891234567890", "0", "", std::nullopt},
        {"Lona", ".", "0", "", std::nullopt},
        {"Lona", "", "0", "", std::nullopt},
    };
    for (const auto& c : cases) {
        ProductForm form;
        form.name = c.name;
        form.code = c.code;
        form.price = c.price;
        // Joining the three inputs with bars lets a failing row be told apart from the many rows
        // that share the name Lona.
        SCOPED_TRACE(c.name + "|" + c.code + "|" + c.price);
        if (c.message.empty()) {
            EXPECT_NO_THROW(form.validate());
            continue;
        }
        // A refused case must throw ProductFormError. Any other exception escapes this try and
        // fails the test, and a normal return is recorded by ADD_FAILURE.
        try {
            form.validate();
            ADD_FAILURE() << "accepted";
        } catch (const ProductFormError& e) {
            EXPECT_EQ(e.what(), c.message);
            EXPECT_EQ(e.focus(), c.focus);
            EXPECT_EQ(e.unexpected(), c.unexpected);
        }
    }
}

// On success validate() returns cleaned values: name and code trimmed, and the price read with
// dots as thousands separators and the comma as the decimal mark, then rounded to two places
// (1.234,565 becomes 1234.565, shown as 1234.57). The sale unit key is derived from the label, and
// Quilo gives unit.
TEST(ProductFormValidation, ReturnsTrimmedTextsRoundedPriceAndUnit) {
    ProductForm form;
    form.name = "  Lona 440g ";
    form.code = " LONA-440 ";
    form.price = " 1.234,565 ";
    form.unit_label = "Metro quadrado (m²)";
    const ValidatedProduct v = form.validate();
    EXPECT_EQ(v.name, "Lona 440g");
    EXPECT_EQ(v.code, "LONA-440");
    EXPECT_EQ(v.price.to_string(), "1234.57");
    EXPECT_EQ(v.sale_unit, "sqm");
    form.unit_label = "Quilo";
    EXPECT_EQ(form.validate().sale_unit, "unit");
}

// draft() adds the stock to validate(): the trimmed stock text is read as a whole number, and an
// empty text reads as 0. Stock control is kept only for the unit sale, judged from the label at
// the moment of the call and not from flags set by unit_changed().
TEST(ProductFormDraft, ReadsStockAndKeepsControlForUnitsOnly) {
    ProductForm form;
    form.name = "Caneca";
    form.price = "30";
    form.ncm = " 49011000 ";
    form.track_stock = true;
    form.stock_text = " 12 ";
    ProductDraft d = form.draft();
    EXPECT_EQ(d.stock, 12);
    EXPECT_TRUE(d.track_stock);
    EXPECT_EQ(d.ncm, " 49011000 ");  // passed as typed; the store trims

    form.unit_label = "Metro linear (m)";  // without the unit handler having run
    EXPECT_FALSE(form.draft().track_stock);

    form.stock_text = "";
    EXPECT_EQ(form.draft().stock, 0);

    // Each bad text is refused with no field to focus and without the unexpected flag: a fraction,
    // letters, a comma form, a doubled sign, and a value past the range of long long, so an
    // overflow is reported like any other unreadable stock.
    for (const std::string bad : {"1.5", "abc", "1,0", "+-3", "99999999999999999999"}) {
        form.stock_text = bad;
        try {
            form.draft();
            ADD_FAILURE() << bad;
        } catch (const ProductFormError& e) {
            // Only the quoted text as typed is matched, so the message may go on after it.
            EXPECT_NE(std::string(e.what()).find("Estoque inválido: '" + bad + "'"), std::string::npos) << e.what();
            EXPECT_FALSE(e.focus());
            EXPECT_FALSE(e.unexpected());
        }
    }
    // A negative whole number is readable but gets its own fixed message, compared here in full.
    form.stock_text = "-1";
    try {
        form.draft();
        ADD_FAILURE();
    } catch (const ProductFormError& e) {
        EXPECT_EQ(e.what(), std::string(kMsgStockNegative));
    }
    // the form's own checks come before the stock
    form.name.clear();
    try {
        form.draft();
        ADD_FAILURE();
    } catch (const ProductFormError& e) {
        EXPECT_EQ(e.what(), std::string(kMsgNameMissing));
    }
}

// A fresh form has the switch enabled but the stock entry disabled. A measured unit forces control
// off, resets the stock text to 0, disables both controls and shows the cyan help. Going back to
// Unidade enables only the switch, and the entry stays disabled because control is still off.
TEST(ProductFormUnit, MeasuredUnitSwitchesStockControlOffAndUnitTurnsItBack) {
    ProductForm form;
    EXPECT_TRUE(form.track_enabled);
    EXPECT_FALSE(form.stock_enabled);  // switch off when the page is built

    form.track_stock = true;
    form.stock_toggled();
    form.stock_text = "7";
    EXPECT_TRUE(form.stock_enabled);

    form.unit_label = "Metro quadrado (m²)";
    form.unit_changed();
    EXPECT_FALSE(form.track_stock);
    EXPECT_EQ(form.stock_text, "0");
    EXPECT_FALSE(form.track_enabled);
    EXPECT_FALSE(form.stock_enabled);
    EXPECT_EQ(form.help_text, kHelpMeasured);
    EXPECT_EQ(form.help_tone, Tone::Cyan);

    form.unit_label = "Unidade";
    form.unit_changed();
    EXPECT_TRUE(form.track_enabled);
    EXPECT_FALSE(form.stock_enabled);
    EXPECT_EQ(form.help_text, kHelpInitial);
    EXPECT_EQ(form.help_tone, Tone::Help);
}

// A stored product with control on and 10 in stock, given positionally, so the values must follow
// LoadedProduct's member order. The price arrives in the stored dot form, and one of the four
// trailing strings is the commercial unit, which a later test empties.
LoadedProduct tracked_mug() {
    return {7, "CAN-01", "Caneca", "25.90", "4901", "5102", "102", "unit", true, 10, "", "", "", ""};
}

// load() turns the stored 25.90 into the typed form 25,90 and enables the stock entry because
// control is on. It also sets the editing badge and a help line naming the product, and requests
// focus on the name. Loading a sqm product maps the key back to its label and applies the same
// measured-unit lock as unit_changed().
TEST(ProductFormEdit, LoadFillsTheFormAndSwitchesToEditing) {
    ProductForm form;
    form.load(tracked_mug());
    EXPECT_EQ(form.editing_id, 7);
    EXPECT_EQ(form.price, "25,90");
    EXPECT_EQ(form.cst, "102");
    EXPECT_EQ(form.stock_text, "10");
    EXPECT_TRUE(form.stock_enabled);
    EXPECT_EQ(form.badge_text, kBadgeEditing);
    EXPECT_EQ(form.badge_tone, Tone::Warning);
    EXPECT_EQ(form.help_text, "Editando: Caneca • confira nome, código, preço e forma de venda antes de salvar.");
    EXPECT_EQ(form.help_tone, Tone::Warning);
    EXPECT_EQ(form.focus_request, FormField::Name);

    // while editing, switching control off keeps the loaded stock
    form.track_stock = false;
    // While editing, switching control off only disables the entry; the text keeps the loaded 10
    // instead of being reset to 0.
    form.stock_toggled();
    EXPECT_EQ(form.stock_text, "10");
    EXPECT_FALSE(form.stock_enabled);

    LoadedProduct banner{8, "", "Lona", "40.00", "", "", "", "sqm", false, 0, "", "", "", ""};
    form.load(banner);
    EXPECT_EQ(form.unit_label, "Metro quadrado (m²)");
    EXPECT_EQ(form.help_text, kHelpMeasured);
    EXPECT_FALSE(form.track_enabled);
}

// reset_after_delete() empties only the name, code, price and tax texts, drops the editing id and
// puts the label back to Unidade; the badge, stock text and switch keep their values. clear()
// restores the whole new-product state, including badge, help, stock and a new focus request.
TEST(ProductFormEdit, ClearAndDeleteResetDifferently) {
    ProductForm form;
    form.load(tracked_mug());
    form.reset_after_delete();
    EXPECT_FALSE(form.editing_id);
    EXPECT_TRUE(form.name.empty() && form.code.empty() && form.price.empty() && form.ncm.empty() &&
                form.cfop.empty() && form.cst.empty());
    EXPECT_EQ(form.unit_label, "Unidade");
    EXPECT_EQ(form.badge_text, kBadgeEditing);  // left as it was
    EXPECT_EQ(form.stock_text, "10");
    EXPECT_TRUE(form.track_stock);

    // The request left by load() is dropped first, so the last check proves that clear() sets it
    // anew.
    form.focus_request.reset();
    form.clear();
    EXPECT_EQ(form.badge_text, kBadgeNew);
    EXPECT_EQ(form.badge_tone, Tone::Purple3);
    EXPECT_EQ(form.help_text, kHelpInitial);
    EXPECT_FALSE(form.track_stock);
    EXPECT_EQ(form.stock_text, "0");
    EXPECT_FALSE(form.stock_enabled);
    EXPECT_EQ(form.focus_request, FormField::Name);
}

// A save is blocked only when control is on and the form's stock differs from the stored one, in
// either direction and including from or to 0. With control off, 12 against 10 passes.
TEST(StockGuard, OnlyAControlledStockThatChangedNeedsRestocking) {
    struct Case {
        bool track;
        long long form, stored;
        bool blocked;
    };
    for (const Case& c : std::vector<Case>{{true, 12, 10, true},
                                           {true, 10, 10, false},
                                           {false, 12, 10, false},
                                           {true, 0, 3, true},
                                           {true, 5, 0, true}})
        EXPECT_EQ(stock_change_needs_restock(c.track, c.form, c.stored), c.blocked)
            << c.track << " " << c.form << " " << c.stored;
}

// The tax fields are checked when filled, against the shop's regime, each refusal naming
// its field; empty ones are accepted (the NFC-e asks for them).
TEST(ProductFormValidation, TaxFieldsCheckedWhenFilled) {
    struct Case {
        FormField field;
        const char* value;
        std::optional<fiscal::Crt> crt;
        const char* message;  // empty: accepted
    };
    const Case cases[] = {
        {FormField::Ncm, "49111090", fiscal::Crt::SimplesNacional, ""},
        {FormField::Ncm, "4911.10", fiscal::Crt::SimplesNacional, "O NCM tem 8 dígitos."},
        {FormField::Ncm, "", fiscal::Crt::SimplesNacional, ""},
        {FormField::Cfop, "6102", fiscal::Crt::SimplesNacional,
         "Na venda dentro do estado o CFOP começa com 5 (por exemplo 5102)."},
        {FormField::Cst, "00", fiscal::Crt::SimplesNacional, "CSOSN inválido para o Simples Nacional (por exemplo 102)."},
        {FormField::Cst, "00", fiscal::Crt::RegimeNormal, ""},
        {FormField::Cst, "102", fiscal::Crt::RegimeNormal, "CST do ICMS inválido para o Regime Normal (por exemplo 00)."},
        {FormField::Cst, "00", std::nullopt, ""},   // no known regime: CSOSN and CST both pass
        {FormField::Cst, "102", std::nullopt, ""},
        {FormField::Cst, "77", std::nullopt, "CST do ICMS inválido para o Regime Normal (por exemplo 00)."},
        {FormField::Cest, "123", fiscal::Crt::SimplesNacional, "O CEST tem 7 dígitos."},
        {FormField::Origin, "9", fiscal::Crt::SimplesNacional, "A origem da mercadoria vai de 0 a 8."},
        {FormField::Unit, "UNIDADE", fiscal::Crt::SimplesNacional,
         "A unidade comercial tem de 1 a 6 caracteres, sem espaços (por exemplo UN, M, M2)."},
        {FormField::Gtin, "4006381333932", fiscal::Crt::SimplesNacional, "GTIN inválido: confira o dígito verificador."},
        {FormField::Gtin, "sem gtin", fiscal::Crt::SimplesNacional, ""},
    };
    // Each case fills one tax field on an otherwise valid form and sets the regime, so a refusal
    // can only come from that field. With no regime, both 102 and 00 pass but 77 is refused with
    // the Regime Normal wording. 4006381333932 is refused for its check digit, while the
    // lower-case text sem gtin is accepted.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value));
        ProductForm form;
        form.name = "Lona";
        form.price = "10";
        form.fiscal.crt = c.crt;
        // Picks the form's text for the case's field; Gtin, the only field not named in the chain,
        // falls to the last branch.
        std::string* text = c.field == FormField::Ncm    ? &form.ncm
                            : c.field == FormField::Cfop ? &form.cfop
                            : c.field == FormField::Cst  ? &form.cst
                            : c.field == FormField::Cest ? &form.cest
                            : c.field == FormField::Origin ? &form.origin
                            : c.field == FormField::Unit ? &form.unit
                                                         : &form.gtin;
        *text = c.value;
        // An empty C string marks an accepted case.
        if (!*c.message) {
            EXPECT_NO_THROW(form.validate());
            continue;
        }
        try {
            form.validate();
            ADD_FAILURE() << "accepted";
        } catch (const ProductFormError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
            EXPECT_EQ(e.focus(), c.field);
            EXPECT_FALSE(e.unexpected());
        }
    }
}

// A new product starts with the settings' classification; the commercial unit follows the
// sale unit until another is typed; the draft keeps an unchanged unit as "follows".
TEST(ProductFormDraft, DefaultsProposedAndTheUnitFollowsTheSaleUnit) {
    ProductForm form;
    // clear() copies these defaults into the tax texts, with UN as the commercial unit and SEM
    // GTIN as the GTIN; the CEST stays empty because the defaults give none.
    form.fiscal = FiscalDefaults{fiscal::Crt::SimplesNacional, "49111090", "5102", "102", "0"};
    form.clear();
    EXPECT_EQ(form.ncm + "|" + form.cfop + "|" + form.cst + "|" + form.origin + "|" + form.cest + "|" + form.unit + "|" + form.gtin,
              "49111090|5102|102|0||UN|SEM GTIN");
    form.name = "Lona";
    form.price = "40";
    form.unit_label = "Metro quadrado (m²)";
    form.unit_changed();
    // unit_changed() derives M2 for the square-metre label. draft() stores an empty commercial
    // unit for it, meaning the unit still follows the sale unit. A typed rl survives the next unit
    // change and is stored upper-cased as RL.
    EXPECT_EQ(form.unit, "M2");
    ProductDraft d = form.draft();
    EXPECT_EQ(d.commercial_unit, "") << "the sale unit's own unit is kept as following it";
    EXPECT_EQ(d.gtin, "SEM GTIN");
    EXPECT_EQ(d.origin, "0");

    form.unit = "rl";  // a roll, typed
    form.unit_label = "Metro linear (m)";
    form.unit_changed();
    EXPECT_EQ(form.unit, "rl") << "a typed unit stays";
    d = form.draft();
    EXPECT_EQ(d.commercial_unit, "RL");

    // A product saved before the checks shows what was typed, and its unit as stored or derived.
    LoadedProduct old = tracked_mug();
    old.commercial_unit = "";
    // The stored 4-digit NCM is shown as it is, and the empty commercial unit is derived back to
    // UN from the unit sale. The GTIN stays empty instead of taking the SEM GTIN default of a new
    // form. draft() then refuses until the NCM has 8 digits.
    form.load(old);
    EXPECT_EQ(form.ncm, "4901");
    EXPECT_EQ(form.unit, "UN");
    EXPECT_EQ(form.gtin, "");
    try {
        form.draft();
        ADD_FAILURE() << "a wrong NCM is saved only once fixed";
    } catch (const ProductFormError& e) {
        EXPECT_EQ(std::string(e.what()), "O NCM tem 8 dígitos.");
        EXPECT_EQ(e.focus(), FormField::Ncm);
    }
    form.ncm = "49011000";
    EXPECT_EQ(form.draft().gtin, "") << "no GTIN typed: stored empty, sent as SEM GTIN";
}

}  // namespace
}  // namespace nimbra::catalogue

