/*
 * Table-driven tests for the point-of-sale cart operations and catalogue helpers. Each test builds
 * products with the local helpers, runs one operation against an in-memory Cart, and checks the
 * resulting rows, the returned outcome, CartChange or LookupAddResult, and any Notice. Dialogs and
 * prompts are lambdas that return fixed answers and count or record their calls, so the tests can
 * check whether and how often the user would be asked. Product lookups read a map, so erasing an
 * entry models a product that no longer exists.
 */
#include "app/pos/cart_ops.h"

#include <gtest/gtest.h>

#include <map>

#include "app/pos/catalogue.h"

namespace nimbra {
namespace {

// Builds a SaleProduct with only the fields the tests vary. The price is parsed from text. By
// default the product is sold by unit, has no code and zero stock, and stock tracking is off.
SaleProduct product(std::int64_t id, std::string name, const char* price, std::string unit = "unit", std::int64_t stock = 0,
                    bool track = false, std::string code = "") {
    SaleProduct p;
    p.id = id;
    p.code = std::move(code);
    p.name = std::move(name);
    p.price = Decimal::parse(price);
    p.sale_unit = std::move(unit);
    p.stock = stock;
    p.track_stock = track;
    return p;
}

// Returns a measurement dialog that always answers with the given quantity and note. When a
// counter is passed, each call increments it, so a test can check how many times the dialog
// opened.
MeasureDialog measures(const char* qty, std::string note, int* opened = nullptr) {
    return [qty, note, opened](const SaleProduct&) -> std::optional<MeasuredQuantity> {
        if (opened) ++*opened;
        return MeasuredQuantity{Decimal::parse(qty), note};
    };
}

// Used for products sold by unit, where the dialog must never open. Any call records a test
// failure and then answers nullopt, which the code would read as a cancelled measurement.
const MeasureDialog no_dialog = [](const SaleProduct&) -> std::optional<MeasuredQuantity> {
    ADD_FAILURE() << "the measurement dialog opened for a unit product";
    return std::nullopt;
};

// Blank text means one unit, and a comma is the decimal separator. The quantity is rounded to two
// places, so "1,235" becomes 1.24. Zero and negative values, and text that is not a single number,
// throw CartError with two distinct messages.
TEST(RequestedQty, Table) {
    struct Case {
        const char* text;
        const char* value;  // nullptr: refused
        const char* message;
    };
    for (const Case& c : {Case{"", "1", nullptr}, Case{"  ", "1", nullptr}, Case{"2,5", "2.5", nullptr},
                          Case{"1,235", "1.24", nullptr}, Case{"0", nullptr, "A quantidade deve ser maior que zero."},
                          Case{"-1", nullptr, "A quantidade deve ser maior que zero."}, Case{"abc", nullptr, "Quantidade inválida."},
                          Case{"1,2,3", nullptr, "Quantidade inválida."}}) {
        // Accepted texts are compared by value. Refused texts must throw, so reaching ADD_FAILURE
        // means requested_add_qty returned normally.
        if (c.value) {
            EXPECT_EQ(requested_add_qty(c.text), Decimal::parse(c.value)) << c.text;
        } else {
            try {
                requested_add_qty(c.text);
                ADD_FAILURE() << c.text;
            } catch (const CartError& e) {
                EXPECT_STREQ(e.what(), c.message) << c.text;
            }
        }
    }
}

// Each case runs its steps on a fresh cart, then checks the rows in order. Adding a unit product
// already in the cart grows its existing row. A tracked product's running total may not exceed
// stock: with stock 3, adding 2 then 1 passes, but 2 then 2 fails and leaves the row at 2. Tracked
// products refuse fractions; untracked ones accept them.
TEST(AddProductRow, MergingAndStockRules) {
    struct Step {
        SaleProduct product;
        const char* qty;
        const char* error;  // nullptr: accepted
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::vector<std::pair<std::int64_t, const char*>> rows;  // id and quantity of each row after
    };
    const SaleProduct caneta = product(1, "Caneta", "2.50");
    // Stock 3 with tracking on. Every refusal case below depends on both values.
    const SaleProduct cola = product(2, "Cola", "5.00", "unit", 3, true);
    const std::vector<Case> cases = {
        {"same unit product merges", {{caneta, "1", nullptr}, {caneta, "2.5", nullptr}}, {{1, "3.5"}}},
        {"stock 3: 2 then 1 accepted", {{cola, "2", nullptr}, {cola, "1", nullptr}}, {{2, "3"}}},
        {"stock 3: 2 then 2 refused", {{cola, "2", nullptr}, {cola, "2", "Estoque insuficiente para Cola. Disponível: 3."}}, {{2, "2"}}},
        {"fraction of a tracked product", {{cola, "1.5", "Cola: quantidade de estoque deve ser inteira."}}, {}},
        {"untracked fraction accepted", {{caneta, "2.5", nullptr}}, {{1, "2.5"}}},
        {"different products keep their rows", {{caneta, "1", nullptr}, {cola, "1", nullptr}, {caneta, "1", nullptr}}, {{1, "2"}, {2, "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cart cart;
        for (const Step& s : c.steps) {
            // A refused step must leave the cart exactly as the earlier steps left it, and the row
            // check after the loop confirms this.
            if (s.error) {
                try {
                    add_product_row(cart, s.product, Decimal::parse(s.qty), no_dialog);
                    ADD_FAILURE() << "accepted";
                } catch (const CartError& e) {
                    EXPECT_STREQ(e.what(), s.error);
                }
            } else {
                EXPECT_EQ(add_product_row(cart, s.product, Decimal::parse(s.qty), no_dialog), AddOutcome::Added);
            }
        }
        // ASSERT ends the case when the row count differs, so the loop below never indexes past
        // the end.
        ASSERT_EQ(cart.size(), c.rows.size());
        for (std::size_t i = 0; i < cart.size(); ++i) {
            EXPECT_EQ(cart[i].id, c.rows[i].first);
            EXPECT_EQ(cart[i].qty, Decimal::parse(c.rows[i].second));
        }
    }
}

// The second add merges into the first row, but the code, name and price stay as copied at the
// first add. Only qty grows: nullopt counts as 1, plus 2 gives 3. Editing a product later
// therefore never reprices a row already in the cart.
TEST(AddProductRow, RecordFrozenFromProduct) {
    Cart cart;
    SaleProduct p = product(7, "Banner", "25.90", "unit", 0, false, "BAN-1");
    add_product_row(cart, p, std::nullopt, no_dialog);
    p.name = "Banner novo";
    p.price = Decimal(99);
    add_product_row(cart, p, Decimal(2), no_dialog);
    ASSERT_EQ(cart.size(), 1u);
    EXPECT_EQ(cart[0].code, "BAN-1");
    EXPECT_EQ(cart[0].name, "Banner");
    EXPECT_EQ(cart[0].price.to_string(), "25.90");
    EXPECT_EQ(cart[0].qty, Decimal(3));
    EXPECT_EQ(cart[0].unit_type, "unit");
    EXPECT_EQ(cart[0].measurement_note, "");
}

// Products sold by area open the measurement dialog on every add. The measured quantity replaces
// the typed one, so the typed 5 becomes 2.400000. Measured rows never merge, even for the same
// product.
TEST(AddProductRow, MeasuredItems) {
    Cart cart;
    int opened = 0;
    const SaleProduct lona = product(3, "Lona", "25.90", "sqm");
    add_product_row(cart, lona, Decimal(5), measures("2.400000", "1,5 x 0,8 m x 2 peça(s) = 2,4 m²", &opened));
    add_product_row(cart, lona, std::nullopt, measures("1.000000", "1 x 1 m x 1 peça(s) = 1 m²", &opened));
    EXPECT_EQ(opened, 2);
    ASSERT_EQ(cart.size(), 2u);  // every measured piece is a row of its own
    EXPECT_EQ(cart[0].qty.to_string(), "2.400000");  // the typed quantity is ignored
    EXPECT_EQ(cart[0].unit_type, "sqm");
    EXPECT_EQ(cart[0].measurement_note, "1,5 x 0,8 m x 2 peça(s) = 2,4 m²");
    EXPECT_EQ(cart[1].measurement_note, "1 x 1 m x 1 peça(s) = 1 m²");

    // Cancelled dialog and missing product change nothing.
    const MeasureDialog cancel = [](const SaleProduct&) { return std::optional<MeasuredQuantity>(); };
    // Both cancellations return Cancelled and leave the cart untouched. A missing product is
    // passed as nullopt and never reaches the dialog.
    EXPECT_EQ(add_product_row(cart, lona, std::nullopt, cancel), AddOutcome::Cancelled);
    EXPECT_EQ(add_product_row(cart, std::nullopt, Decimal(1), no_dialog), AddOutcome::Cancelled);
    EXPECT_EQ(cart.size(), 2u);

    // A measured product with stock control: refused after the dialog was filled.
    opened = 0;
    // A tracked product sold by meter is refused only after the dialog has run once. The stock
    // rule is therefore checked after measuring, and the cart still holds two rows.
    const SaleProduct tracked = product(4, "Faixa", "10", "meter", 100, true);
    try {
        add_product_row(cart, tracked, std::nullopt, measures("2", "2 m x 1 peça(s) = 2 m", &opened));
        ADD_FAILURE();
    } catch (const CartError& e) {
        EXPECT_STREQ(e.what(), "Faixa: controle de estoque por unidade não pode ser usado junto com venda por metro. Deixe o estoque como Livre para este item.");
    }
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(cart.size(), 2u);
}

TEST(AddProductRow, StockCountsEveryRowOfTheProduct) {
    // A row of the same product with another unit type (e.g. from a loaded quote) counts too.
    Cart cart;
    // Builds a row of product 2 directly with unit type "meter" and quantity 2. With stock 3,
    // adding 2 more (total 4) throws, while adding 1 (total 3) fits.
    CartItem old;
    old.id = 2;
    old.name = "Cola";
    old.qty = Decimal(2);
    old.price = Decimal(5);
    old.unit_type = "meter";
    cart.push_back(old);
    const SaleProduct cola = product(2, "Cola", "5.00", "unit", 3, true);
    EXPECT_THROW(add_product_row(cart, cola, Decimal(2), no_dialog), CartError);
    add_product_row(cart, cola, Decimal(1), no_dialog);
    ASSERT_EQ(cart.size(), 2u);  // not merged into the "meter" row
    EXPECT_EQ(cart[1].qty, Decimal(1));
}

// Products keyed by id. lookup() captures this, so edits to products after the call are still
// seen, and the Store must outlive the returned lookup.
struct Store {
    std::map<std::int64_t, SaleProduct> products;
    ProductLookup lookup() {
        return [this](std::int64_t id) -> std::optional<SaleProduct> {
            auto it = products.find(id);
            if (it == products.end()) return std::nullopt;
            return it->second;
        };
    }
};

// Builds a cart row directly, without add_product_row. The price is fixed at 10.00 and there is no
// measurement note. id may be nullopt for a row with no product.
CartItem line(std::optional<std::int64_t> id, const char* qty, std::string unit = "unit", std::string name = "Item") {
    CartItem i;
    i.id = id;
    i.name = std::move(name);
    i.qty = Decimal::parse(qty);
    i.price = Decimal::parse("10.00");
    i.unit_type = std::move(unit);
    return i;
}

// change_qty steps the row at index 1 by the case's step. A result below one removes the row, so
// 1-1 and 0.5-1 both remove it. Tracked products may not exceed stock or step a fractional
// quantity; either case returns a Warning. Rows whose product is missing, or which have no id,
// skip the stock check. Measured rows stay unchanged and return an Information notice.
TEST(ChangeQty, Table) {
    Store store;
    store.products[1] = product(1, "Cola", "5", "unit", 3, true);
    store.products[2] = product(2, "Caneta", "1", "unit", 0, false);
    struct Case {
        std::string name;
        CartItem item;
        int step;
        std::optional<std::string> qty_after;  // nullopt: row removed
        std::optional<Notice> notice;
    };
    const std::vector<Case> cases = {
        {"plus one", line(2, "1.00"), +1, "2.00", std::nullopt},
        {"minus one removes the last unit", line(2, "1"), -1, std::nullopt, std::nullopt},
        {"fraction below one removed", line(2, "0.5"), -1, std::nullopt, std::nullopt},
        {"tracked within stock", line(1, "2"), +1, "3", std::nullopt},
        {"tracked above stock", line(1, "3"), +1, "3", Notice{NoticeLevel::Warning, "Quantidade", "Estoque disponível: 3"}},
        {"tracked fraction", line(1, "1.5"), +1, "1.5", Notice{NoticeLevel::Warning, "Quantidade", "Estoque disponível: 3"}},
        {"product gone skips the stock test", line(9, "5"), +1, "6", std::nullopt},
        {"line without product", line(std::nullopt, "5"), +1, "6", std::nullopt},
        {"measured row", line(1, "2.4", "sqm"), +1, "2.4",
         Notice{NoticeLevel::Information, "Medida", "Para itens vendidos por metro, use 'Qtd. / medida' e informe novamente as medidas."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Index 0 holds an unrelated row, so edits and removals must hit index 1 and leave the
        // other row alone.
        Cart cart = {line(2, "7"), c.item};
        const CartChange change = change_qty(cart, 1, c.step, store.lookup());
        EXPECT_EQ(change.notice, c.notice);
        if (c.qty_after) {
            ASSERT_EQ(cart.size(), 2u);
            EXPECT_EQ(cart[1].qty.to_string(), *c.qty_after);
            // Cases with a notice leave the row as it was and report changed false. Cases without
            // a notice edited the row.
            EXPECT_EQ(change.changed, !c.notice);
        } else {
            EXPECT_EQ(cart.size(), 1u);
            EXPECT_TRUE(change.changed);
        }
    }
    Cart cart = {line(2, "1")};
    // With no selected index, or an index past the end, change_qty does nothing.
    EXPECT_FALSE(change_qty(cart, std::nullopt, +1, store.lookup()).changed);
    EXPECT_FALSE(change_qty(cart, 5, +1, store.lookup()).changed);
    EXPECT_EQ(cart[0].qty, Decimal(1));
}

// For a unit row, set_qty prompts with a title, a text naming the product and the current quantity
// as the initial answer. Cancelling keeps the row, and an empty or zero answer removes it. An
// unreadable answer, a fraction on a tracked product, or a value above stock keeps the old
// quantity and returns a notice. An accepted "3" is stored as "3.00".
TEST(SetQty, UnitRowsTable) {
    Store store;
    store.products[1] = product(1, "Cola", "5", "unit", 3, true);
    struct Case {
        std::string name;
        std::optional<std::string> answer;
        std::optional<std::string> qty_after;  // nullopt: removed
        std::optional<Notice> notice;
    };
    const std::vector<Case> cases = {
        {"cancel", std::nullopt, "2", std::nullopt},
        {"new quantity", "3", "3.00", std::nullopt},
        {"empty answer removes", "", std::nullopt, std::nullopt},
        {"zero removes", "0", std::nullopt, std::nullopt},
        {"unreadable", "dois", "2", Notice{NoticeLevel::Error, "Quantidade", "Quantidade inválida."}},
        {"fraction on tracked", "1,5", "2", Notice{NoticeLevel::Warning, "Quantidade", "Itens com estoque usam quantidade inteira."}},
        {"above stock", "4", "2", Notice{NoticeLevel::Warning, "Quantidade", "Estoque disponível: 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cart cart = {line(1, "2", "unit", "Cola")};
        std::string asked;
        // Records the three prompt arguments joined with "|" and answers with the case's text;
        // nullopt means the prompt was cancelled.
        const TextPrompt prompt = [&](const std::string& title, const std::string& text, const std::string& initial) {
            asked = title + "|" + text + "|" + initial;
            return c.answer;
        };
        const CartChange change = set_qty(cart, 0, store.lookup(), no_dialog, prompt);
        EXPECT_EQ(asked, "Quantidade|Quantidade de Cola:|2");
        EXPECT_EQ(change.notice, c.notice);
        if (c.qty_after) {
            ASSERT_EQ(cart.size(), 1u);
            EXPECT_EQ(cart[0].qty.to_string(), *c.qty_after);
        } else {
            EXPECT_TRUE(cart.empty());
        }
    }
}

// For a measured row, set_qty skips the text prompt and reopens the measurement dialog with the
// product as currently looked up. The row keeps its own stored price and takes only the new
// quantity and note.
TEST(SetQty, MeasuredRowIsMeasuredAgain) {
    Store store;
    store.products[3] = product(3, "Lona", "30.00", "sqm");  // price changed since the row was added
    Cart cart = {line(3, "2.4", "sqm", "Lona")};
    cart[0].price = Decimal::parse("25.90");
    cart[0].measurement_note = "velha";
    Decimal seen_price;
    const MeasureDialog dialog = [&](const SaleProduct& p) -> std::optional<MeasuredQuantity> {
        seen_price = p.price;
        return MeasuredQuantity{Decimal::parse("1.5"), "1,5 m x 1 peça(s) = 1,5 m²"};
    };
    const TextPrompt no_prompt = [](const std::string&, const std::string&, const std::string&) -> std::optional<std::string> {
        ADD_FAILURE() << "prompted for a measured row";
        return std::nullopt;
    };
    EXPECT_TRUE(set_qty(cart, 0, store.lookup(), dialog, no_prompt).changed);
    EXPECT_EQ(seen_price, Decimal(30));  // the dialog shows the new price
    EXPECT_EQ(cart[0].price.to_string(), "25.90");  // the row keeps its own
    EXPECT_EQ(cart[0].qty, Decimal::parse("1.5"));
    EXPECT_EQ(cart[0].measurement_note, "1,5 m x 1 peça(s) = 1,5 m²");

    store.products.clear();  // the product disappeared: silently nothing
    // The second call finds no product, so it neither prompts nor opens the dialog, and it reports
    // changed false.
    EXPECT_FALSE(set_qty(cart, 0, store.lookup(), dialog, no_prompt).changed);
}

// remove_item ignores a missing index and otherwise removes by position. clear_cart asks for
// confirmation with a fixed title and text, and clears only on yes. On an already empty cart it
// returns unchanged without asking, so after three calls asked is only 2.
TEST(RemoveAndClear, Rules) {
    Cart cart = {line(1, "1"), line(2, "2")};
    EXPECT_FALSE(remove_item(cart, std::nullopt).changed);
    EXPECT_TRUE(remove_item(cart, 0).changed);
    ASSERT_EQ(cart.size(), 1u);
    EXPECT_EQ(cart[0].id, 2);

    int asked = 0;
    // Each call builds a confirmation callback that counts through the shared asked and checks the
    // texts. yes is captured by value, so each callback keeps its own answer.
    auto answer = [&](bool yes) {
        return [&asked, yes](const std::string& title, const std::string& text) {
            ++asked;
            EXPECT_EQ(title, "Limpar venda");
            EXPECT_EQ(text, "Remover todos os itens desta venda?");
            return yes;
        };
    };
    EXPECT_FALSE(clear_cart(cart, answer(false)).changed);
    EXPECT_EQ(cart.size(), 1u);
    EXPECT_TRUE(clear_cart(cart, answer(true)).changed);
    EXPECT_TRUE(cart.empty());
    EXPECT_FALSE(clear_cart(cart, answer(true)).changed);
    EXPECT_EQ(asked, 2);  // an empty cart asks nothing
}

// cart_rows formats rows for display. A unit row shows a bare count ("3.00" as "3") and totals
// 10,00 × 3 = 30,00. A measured row appends its note to the name after a bullet and shows the
// quantity with the unit symbol: 25,90 × 2,4 = 62,16.
TEST(CartRows, Texts) {
    CartItem measured = line(3, "2.400000", "sqm", "Lona");
    measured.price = Decimal::parse("25.90");
    measured.measurement_note = "1,5 x 0,8 m x 2 peça(s) = 2,4 m²";
    CartItem tiny = line(3, "0.0001", "sqm", "Lona");
    tiny.price = Decimal::parse("25.90");
    // The first row has an empty unit type and is still shown as a plain count with no unit
    // suffix.
    const auto rows = cart_rows({line(1, "3.00", "", "Caneta"), measured, tiny});
    EXPECT_EQ(rows[0].name, "Caneta");
    EXPECT_EQ(rows[0].qty, "3");
    EXPECT_EQ(rows[0].unit, "R$ 10,00");
    EXPECT_EQ(rows[0].total, "R$ 30,00");
    EXPECT_EQ(rows[1].name, "Lona  •  1,5 x 0,8 m x 2 peça(s) = 2,4 m²");
    EXPECT_EQ(rows[1].qty, "2,4 m²");
    EXPECT_EQ(rows[1].unit, "R$ 25,90/m²");
    EXPECT_EQ(rows[1].total, "R$ 62,16");
    EXPECT_EQ(rows[2].qty, "0,0001 m²");
    EXPECT_EQ(rows[2].total, "R$ 0,00");  // priced on the quantity rounded to 0.00
    EXPECT_EQ(cart_count_badge(3), "3 item(ns)");
    EXPECT_EQ(cart_summary_line(3), "Itens: 3 linha(s)");
}

// catalogue_row formats prices with a per-unit suffix for area products and groups thousands with
// a dot (1234.5 shows as R$ 1.234,50). Stock shows "Livre" when untracked and the count when
// tracked.
TEST(Catalogue, RowsAndFilter) {
    const SaleProduct lona = product(1, "Lona 440g", "25.90", "sqm", 0, false, "LONA-440");
    const CatalogueRow row = catalogue_row(lona);
    EXPECT_EQ(row.price, "R$ 25,90 / m²");
    EXPECT_EQ(row.sale_unit, "Metro quadrado (m²)");
    EXPECT_EQ(row.stock, "Livre");
    const CatalogueRow cola = catalogue_row(product(2, "Cola", "1234.5", "unit", 12, true));
    EXPECT_EQ(cola.price, "R$ 1.234,50");
    EXPECT_EQ(cola.stock, "12");
    EXPECT_EQ(cola.code, "");

    // The haystack includes the code, and matching ignores case, accented capitals included. A
    // blank filter matches everything. The cases show that word order can matter: "440 lona" and
    // "lona 440g" match, but "440g lona" does not.
    const std::string hay = catalogue_haystack(lona);
    struct Case {
        const char* filter;
        bool match;
    };
    for (const Case& c : {Case{"", true}, Case{"  ", true}, Case{"440 lona", true}, Case{"440g lona", false},
                          Case{" LONA-44 ", true}, Case{"lona 440g", true}}) {
        EXPECT_EQ(catalogue_matches(hay, catalogue_needle(c.filter)), c.match) << c.filter;
    }
    EXPECT_TRUE(catalogue_matches(catalogue_haystack(product(3, "ÁGUA TÔNICA", "1")), catalogue_needle("água tô")));
}

// add_by_lookup silently ignores a blank code, even with a bad quantity. Otherwise it validates
// the quantity before any lookup. It then tries the trimmed code, ignoring case, before names: "
// can " finds Cola by code CAN, not the Caneta names. One name match is added. Several matches
// warn and return the text as a catalogue filter, and none warns. A cart refusal becomes an Error
// notice rather than an exception. Successful adds reset inputs and focus the code field.
TEST(AddByLookup, Table) {
    std::vector<SaleProduct> products = {product(1, "Banner lona", "25.90", "unit", 0, false, "BAN"),
                                         product(2, "Caneta azul", "2.50", "unit", 0, false, "CAN-AZ"),
                                         product(3, "Caneta preta", "2.50", "unit", 0, false, "CAN-PT"),
                                         product(4, "Cola", "5.00", "unit", 1, true, "CAN")};
    ProductSource source;
    // Compares whole codes ignoring case, so "can" matches CAN but not CAN-AZ or CAN-PT.
    source.by_code = [&](const std::string& code) -> std::optional<SaleProduct> {
        for (const auto& p : products)
            if (lower_text(p.code) == lower_text(code)) return p;
        return std::nullopt;
    };
    // Both lambdas capture products by reference, so the product pushed after the table is visible
    // to by_code.
    source.all = [&] { return products; };

    struct Case {
        std::string name;
        std::string code;
        std::string qty;
        std::optional<std::int64_t> added;  // product id of the new row
        std::optional<Notice> notice;
        bool reset;
        std::optional<std::string> filter;
    };
    const std::vector<Case> cases = {
        {"code in another case wins over names", "  can ", "1", 4, std::nullopt, true, std::nullopt},
        {"unique name", "banner", "2", 1, std::nullopt, true, std::nullopt},
        {"ambiguous name", "caneta", "1", std::nullopt,
         Notice{NoticeLevel::Warning, "Produto ambíguo", "Há mais de um produto com esse nome.\nDigite o código exato ou selecione o correto no catálogo."},
         false, "caneta"},
        {"nothing found", "xyz", "1", std::nullopt, Notice{NoticeLevel::Warning, "Venda", "Nenhum produto encontrado para: xyz"}, false, std::nullopt},
        {"invalid quantity before lookup", "xyz", "abc", std::nullopt, Notice{NoticeLevel::Warning, "Quantidade", "Quantidade inválida."}, false, std::nullopt},
        {"cart refusal", "CAN", "2", std::nullopt, Notice{NoticeLevel::Error, "Venda", "Estoque insuficiente para Cola. Disponível: 1."}, false, std::nullopt},
        {"empty code", "   ", "abc", std::nullopt, std::nullopt, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cart cart;
        const LookupAddResult r = add_by_lookup(cart, c.code, c.qty, source, no_dialog);
        EXPECT_EQ(r.notice, c.notice);
        EXPECT_EQ(r.reset_inputs, c.reset);
        EXPECT_EQ(r.filter, c.filter);
        if (c.added) {
            ASSERT_EQ(cart.size(), 1u);
            EXPECT_EQ(cart[0].id, *c.added);
            EXPECT_EQ(cart[0].qty, Decimal::parse(c.qty));
            EXPECT_TRUE(r.focus_code);
        } else {
            EXPECT_TRUE(cart.empty());
        }
    }
    // A cancelled measurement still resets the fields.
    products.push_back(product(5, "Faixa", "10", "meter", 0, false, "FX"));
    Cart cart;
    // The code "fx" finds the meter product, so the dialog opens and cancels. Unlike the failures
    // in the table, this still asks for reset, but it adds nothing and reports no notice.
    const LookupAddResult r = add_by_lookup(cart, "fx", "1", source, [](const SaleProduct&) { return std::optional<MeasuredQuantity>(); });
    EXPECT_TRUE(cart.empty());
    EXPECT_TRUE(r.reset_inputs);
    EXPECT_FALSE(r.notice);
}

TEST(AddSelected, Table) {
    std::map<std::int64_t, SaleProduct> products = {{1, product(1, "Caneta", "2.50")}, {2, product(2, "Cola", "5", "unit", 1, true)}};
    const ProductLookup lookup = [&](std::int64_t id) -> std::optional<SaleProduct> {
        auto it = products.find(id);
        return it == products.end() ? std::nullopt : std::optional<SaleProduct>(it->second);
    };
    struct Case {
        std::string name;
        std::optional<std::int64_t> selected;
        std::string qty;
        bool added;
        std::optional<Notice> notice;
    };
    for (const Case& c : std::vector<Case>{
             {"added", 1, "2", true, std::nullopt},
             {"no selection", std::nullopt, "1", false, Notice{NoticeLevel::Warning, "Venda", "Selecione um produto ou serviço."}},
             {"quantity refused as a sale error", 1, "0", false, Notice{NoticeLevel::Error, "Venda", "A quantidade deve ser maior que zero."}},
             {"cart refusal", 2, "2", false, Notice{NoticeLevel::Error, "Venda", "Estoque insuficiente para Cola. Disponível: 1."}},
             {"product gone is ignored", 9, "1", false, std::nullopt},
         }) {
        // add_selected reports a refused quantity as an Error titled "Venda", whereas
        // add_by_lookup reports it as a Warning titled "Quantidade". An id the lookup no longer
        // finds returns with no notice. None of these cases asks to reset inputs.
        Cart cart;
        const LookupAddResult r = add_selected(cart, c.selected, c.qty, lookup, no_dialog);
        EXPECT_EQ(r.notice, c.notice) << c.name;
        EXPECT_EQ(cart.size(), c.added ? 1u : 0u) << c.name;
        EXPECT_FALSE(r.reset_inputs) << c.name;
    }
}

}  // namespace
}  // namespace nimbra
