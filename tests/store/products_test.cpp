/*
 * Exercises the product side of the store through DB from the StoreTest fixture: adding, updating
 * and deleting products, stock changes and the cloud queues these feed. Each write that changes a
 * product is checked against pending_product_sync, which holds one entry per product and is read
 * and finished by a synchronisation run. Deletions go to their own queue and restocks to another.
 * The tests move the fixture's clock_ to control the moment stored with each change. A second DB
 * opened on the same file plays the synchronisation run, reading the queue while the app keeps
 * writing.
 */
#include <gtest/gtest.h>

#include "app/store/db.h"
#include "tests/store/store_fixture.h"

namespace nimbra {
namespace {

using testing::expect_store_error;
using testing::line;
using testing::StoreTest;

using ProductsTest = StoreTest;

// Pastes table into the query text, so a caller may pass a table followed by a WHERE clause, as
// the test for empty codes does; one step() is enough because count(*) yields one row.
std::int64_t count(DB& db, const std::string& table) {
    auto s = db.connection().prepare("SELECT count(*) FROM " + table);
    s.step();
    return s.column(0).integer();
}

TEST_F(ProductsTest, AddStoresCleanedValuesAndQueuesTheCloudChange) {
    // Arguments after the price are ncm, cfop, csosn_cst, stock and the tracking flag. Each text
    // carries stray spaces so the checks below show they are trimmed, and the price 25.9 comes
    // back as the two-decimal text 25.90.
    const auto pid = db().add_product("  B-01 ", "  Banner 1x1 ", dec("25.9"), " 4911 ", "5102 ", " 102", 7, true);
    const Row p = *db().product_by_id(pid);
    EXPECT_EQ(p.text("code"), "B-01");
    EXPECT_EQ(p.text("name"), "Banner 1x1");
    EXPECT_EQ(p.text("price"), "25.90");
    EXPECT_EQ(p.text("ncm"), "4911");
    EXPECT_EQ(p.text("cfop"), "5102");
    EXPECT_EQ(p.text("csosn_cst"), "102");
    EXPECT_EQ(p.integer("stock"), 7);
    EXPECT_EQ(p.integer("track_stock"), 1);
    // Adding a product queues exactly one sync entry, keyed by the product's own cloud_id, and
    // pending_product_sync_ids yields that same id as a set.
    const Rows pending = db().pending_product_syncs();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].integer("product_id"), pid);
    EXPECT_EQ(pending[0].text("cloud_product_id"), p.text("cloud_id"));
    EXPECT_EQ(pending[0].text("name"), "Banner 1x1");
    EXPECT_EQ(db().pending_product_sync_ids(), std::set<std::string>{p.text("cloud_id")});
}

// Each case gives the requested unit and tracking flag and the pair actually stored. meter and sqm
// keep their unit but drop tracking. An unknown unit, a capitalised Meter or an empty unit fall
// back to unit and keep the flag as asked.
TEST_F(ProductsTest, SaleUnitAndTrackingRule) {
    struct Case {
        std::string unit;
        bool track;
        std::string stored_unit;
        int stored_track;
    };
    const std::vector<Case> cases = {
        {"unit", true, "unit", 1},   {"meter", true, "meter", 0}, {"sqm", true, "sqm", 0},
        {"kg", true, "unit", 1},     {"Meter", false, "unit", 0}, {"", true, "unit", 1},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        // The index keeps the names distinct; the empty code is stored as NULL, so the six
        // products never collide on code.
        const auto pid = db().add_product("", "P" + std::to_string(i), dec("1"), "", "", "", 5, c.track, c.unit);
        const Row p = *db().product_by_id(pid);
        EXPECT_EQ(p.text("sale_unit"), c.stored_unit) << c.unit;
        EXPECT_EQ(p.integer("track_stock"), c.stored_track) << c.unit;
        EXPECT_EQ(p.integer("stock"), 5) << "stock is stored even when tracking ends up off";
    }
}

// Each bad name, price or stock is refused with the same message on add and on update. The checks
// after the loop show that no call left a product, a changed name or a queue entry behind.
TEST_F(ProductsTest, ValidationMessagesWriteNothing) {
    const auto pid = db().add_product("K", "Existente", dec("1"));
    struct Case {
        std::string name;
        std::string price;
        std::int64_t stock;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", "1", 0, "Informe o nome do produto."},
        {" \t ", "1", 0, "Informe o nome do produto."},
        {"X", "-0.01", 0, "O preço não pode ser negativo."},
        {"X", "1", -1, "Estoque não pode ser negativo."},
    };
    // Taken before the loop, so the final check proves the refused calls queued nothing beyond the
    // entry for the existing product.
    const auto before = count(db(), "pending_product_sync");
    for (const auto& c : cases) {
        expect_store_error([&] { db().add_product("", c.name, dec(c.price), "", "", "", c.stock); }, c.message);
        expect_store_error([&] { db().update_product(pid, "K", c.name, dec(c.price), "", "", "", "unit", c.stock); },
                           c.message);
    }
    expect_store_error([&] { db().update_product(999, "", "X", dec("1")); }, "Produto não encontrado.");
    EXPECT_EQ(count(db(), "products"), 1);
    EXPECT_EQ(count(db(), "pending_product_sync"), before);
    EXPECT_EQ(db().product_by_id(pid)->text("name"), "Existente");
    // A price of -0.004 rounds to zero and is accepted.
    EXPECT_NO_THROW(db().add_product("", "Zero", dec("-0.004")));
}

// Empty or blank codes become NULL, so any number of products may lack a code while real codes
// stay unique. Lookup trims the typed text and folds only ASCII letters, so Ç and ç stay
// different.
TEST_F(ProductsTest, CodesUniqueExactlyNullWhenEmptyAndLookupIgnoresAsciiCase) {
    db().add_product("", "Sem código 1", dec("1"));
    db().add_product("   ", "Sem código 2", dec("1"));
    EXPECT_EQ(count(db(), "products WHERE code IS NULL"), 2);
    db().add_product("ABC-1", "Placa", dec("1"));
    db().add_product("ÇÃO", "Acentuado", dec("1"));

    struct Case {
        std::string typed;
        std::optional<std::string> found_code;
    };
    // The % and _ cases show the lookup does not treat them as patterns. The case with quotes and
    // an OR clause shows the typed text is matched only as a value.
    const std::vector<Case> cases = {
        {" abc-1 ", "ABC-1"},    {"ABC-1", "ABC-1"},       {"ção", std::nullopt},  // only ASCII letters fold
        {"ÇÃO", "ÇÃO"},          {"", std::nullopt},       {"   ", std::nullopt},
        {"ABC", std::nullopt},   {"%", std::nullopt},      {"_BC-1", std::nullopt},
        {"ABC-1' OR '1'='1", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = db().product_by_code(c.typed);
        EXPECT_EQ(found ? std::optional<std::string>(found->text("code")) : std::nullopt, c.found_code) << c.typed;
    }

    const auto pending_before = count(db(), "pending_product_sync");
    // The duplicate surfaces as the raw SqliteError with is_unique set, not as a store message.
    // The unchanged row and queue counts show the insert and its sync entry are undone together.
    try {
        db().add_product("ABC-1", "Outra", dec("1"));
        FAIL() << "duplicate code stored";
    } catch (const SqliteError& e) {
        EXPECT_TRUE(e.is_unique());
    }
    EXPECT_EQ(count(db(), "products"), 4);
    EXPECT_EQ(count(db(), "pending_product_sync"), pending_before);  // rolled back whole
    EXPECT_NO_THROW(db().add_product("abc-1", "Minúscula", dec("1")));  // differs in case only
}

// Updating a product that already has a queued entry rewrites that entry instead of adding one. It
// keeps its pending_id, so queue order holds, while pending_created_at and the values follow the
// latest change, ten minutes after the first.
TEST_F(ProductsTest, ChangingTwiceKeepsOneEntryWithFirstIdAndLatestMoment) {
    const auto pid = db().add_product("P", "Produto", dec("1"));
    const auto other = db().add_product("Q", "Outro", dec("1"));
    const auto first = db().pending_product_syncs();
    ASSERT_EQ(first.size(), 2u);
    clock_.now += std::chrono::minutes(5);
    db().update_product(pid, "P", "Produto novo", dec("2"));
    clock_.now += std::chrono::minutes(5);
    db().update_product(pid, "P", "Produto novíssimo", dec("3"));
    const auto after = db().pending_product_syncs();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].integer("pending_id"), first[0].integer("pending_id"));  // keeps its place
    EXPECT_EQ(after[0].integer("product_id"), pid);
    EXPECT_EQ(after[0].text("pending_created_at"), db().now_text());
    EXPECT_EQ(after[0].text("name"), "Produto novíssimo");
    EXPECT_EQ(after[1].integer("product_id"), other);
}

// The short update form keeps stock and the tracking flag, but it stores the three fiscal codes
// empty when they are not passed. Later calls show that an empty code becomes NULL, sqm forces
// tracking off, and an explicit stock and flag replace the stored ones.
TEST_F(ProductsTest, UpdateKeepsOrReplacesStockTrackingAndFiscalCodes) {
    const auto pid = db().add_product("U", "Camiseta", dec("30"), "6109", "5102", "102", 10, true);
    db().update_product(pid, "U", "Camiseta", dec("30"));  // stock and flag absent, fiscal codes absent
    Row p = *db().product_by_id(pid);
    EXPECT_EQ(p.integer("stock"), 10);
    EXPECT_EQ(p.integer("track_stock"), 1);
    EXPECT_EQ(p.text("ncm"), "");
    EXPECT_EQ(p.text("cfop"), "");
    EXPECT_EQ(p.text("csosn_cst"), "");

    db().update_product(pid, "", "Lona", dec("30"), "", "", "", "sqm");
    p = *db().product_by_id(pid);
    EXPECT_EQ(p.integer("track_stock"), 0);
    EXPECT_TRUE(p.is_null("code"));
    EXPECT_EQ(p.text("sale_unit"), "sqm");

    db().update_product(pid, "U2", "Lona", dec("30"), "", "", "", "unit", 4, true);
    p = *db().product_by_id(pid);
    EXPECT_EQ(p.integer("stock"), 4);
    EXPECT_EQ(p.integer("track_stock"), 1);

    // A product without cloud id gets one on change.
    db().connection().prepare("UPDATE products SET cloud_id = NULL WHERE id = ?").bind(1, pid).run();
    // Any update fills a missing cloud_id; the check relies only on its length of 36 characters.
    db().update_product(pid, "U2", "Lona", dec("30"));
    EXPECT_EQ(db().product_by_id(pid)->text("cloud_id").size(), 36u);
}

// Deleting a product unlinks its sale lines instead of removing them and drops its queued restocks
// and syncs. It queues one deletion under the product's cloud_id, which delete_product also
// returns.
TEST_F(ProductsTest, DeleteKeepsSaleHistoryAndQueuesCloudDeletion) {
    const auto pid = db().add_product("D", "Adesivo", dec("5"), "", "", "", 10, true);
    const std::string cloud_id = db().product_by_id(pid)->text("cloud_id");
    const auto sale = db().save_sale({line(pid, "Adesivo", "2", "5")}, dec(0), "PIX");
    db().queue_restock(pid, cloud_id, 3);
    EXPECT_EQ(db().delete_product(pid), cloud_id);
    EXPECT_FALSE(db().product_by_id(pid));
    const Rows items = db().sale_items(sale);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(items[0].is_null("product_id"));
    EXPECT_EQ(items[0].text("name"), "Adesivo");
    EXPECT_EQ(items[0].text("total"), "10.00");
    EXPECT_TRUE(db().pending_restocks().empty());
    EXPECT_TRUE(db().pending_product_syncs().empty());
    const Rows deletes = db().pending_product_deletes();
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].text("cloud_product_id"), cloud_id);
    // finish_product_delete takes the queue row's id and removes that entry once it has been sent.
    db().finish_product_delete(deletes[0].integer("id"));
    EXPECT_TRUE(db().pending_product_deletes().empty());

    const auto bare = db().add_product("E", "Sem nuvem", dec("1"));
    // A blank cloud_id counts as none: the delete returns an empty string and queues nothing, and
    // deleting the same id again reports the product missing.
    db().connection().prepare("UPDATE products SET cloud_id = '  ' WHERE id = ?").bind(1, bare).run();
    EXPECT_EQ(db().delete_product(bare), "");
    EXPECT_TRUE(db().pending_product_deletes().empty());
    expect_store_error([&] { db().delete_product(bare); }, "Produto não encontrado.");
}

// restock_product refuses zero, negative amounts and unknown products. It adds to the stored
// stock, returns the new total (3 + 5 = 8) and switches tracking on.
TEST_F(ProductsTest, RestockAndStockSetters) {
    const auto pid = db().add_product("R", "Caneca", dec("20"), "", "", "", 3, false);
    expect_store_error([&] { db().restock_product(pid, 0); }, "A reposição deve ser maior que zero.");
    expect_store_error([&] { db().restock_product(pid, -2); }, "A reposição deve ser maior que zero.");
    expect_store_error([&] { db().restock_product(999, 1); }, "Produto não encontrado.");
    EXPECT_EQ(db().restock_product(pid, 5), 8);
    EXPECT_EQ(db().product_by_id(pid)->integer("track_stock"), 1);  // switched on

    const auto metre = db().add_product("M", "Lona", dec("20"), "", "", "", 0, false, "meter");
    EXPECT_EQ(db().restock_product(metre, 2), 2);
    EXPECT_EQ(db().product_by_id(metre)->integer("track_stock"), 1);  // whatever the unit

    // set_remote_stock and set_product_stock_mode overwrite stock and the tracking flag directly;
    // the size taken here shows neither adds a sync entry.
    const auto pending = db().pending_product_syncs().size();
    db().set_remote_stock(pid, 42, false);
    EXPECT_EQ(db().product_by_id(pid)->integer("stock"), 42);
    EXPECT_EQ(db().product_by_id(pid)->integer("track_stock"), 0);
    db().set_product_stock_mode(pid, 0, true);
    EXPECT_EQ(db().product_by_id(pid)->integer("stock"), 0);
    EXPECT_EQ(db().product_by_id(pid)->integer("track_stock"), 1);
    EXPECT_EQ(db().pending_product_syncs().size(), pending);  // neither queues anything

    // Queued restocks are listed in the order queued, each with its own id, so deleting the first
    // leaves the second; the note defaults to empty.
    const auto first = db().queue_restock(pid, "cid-1", 5, "Reposição");
    const auto second = db().queue_restock(pid, "cid-1", 2);
    const Rows restocks = db().pending_restocks();
    ASSERT_EQ(restocks.size(), 2u);
    EXPECT_EQ(restocks[0].integer("id"), first);
    EXPECT_EQ(restocks[0].integer("quantity"), 5);
    EXPECT_EQ(restocks[0].text("note"), "Reposição");
    EXPECT_EQ(restocks[1].integer("id"), second);
    EXPECT_EQ(restocks[1].text("note"), "");
    db().delete_pending_restock(first);
    ASSERT_EQ(db().pending_restocks().size(), 1u);
    EXPECT_EQ(db().pending_restocks()[0].integer("id"), second);
}

// A change saved while a synchronisation run sends the entry must not be dropped with it.
TEST_F(ProductsTest, FinishProductSyncKeepsAChangeMadeDuringTheRun) {
    const auto pid = db().add_product("S", "Original", dec("10"));
    // Second DB on the same file, so its reads and finishes are separate from the writes made
    // through db().
    DB run(db_path());
    struct Case {
        std::string what;
        std::function<void()> change;  // made between the run's read and its finish
        bool removed;
    };
    const std::vector<Case> cases = {
        {"nothing changed", [] {}, true},
        {"renamed in the same second", [&] { db().update_product(pid, "S", "Renomeado", dec("10")); }, false},
        {"same values saved again later", [&] {
             // Identical values three seconds later: only the stored moment differs, and that
             // alone keeps the entry.
             clock_.now += std::chrono::seconds(3);
             db().update_product(pid, "S", "Original", dec("10"));
         }, false},
        {"price changed", [&] { db().update_product(pid, "S", "Original", dec("11")); }, false},
    };
    for (const auto& c : cases) {
        // Saving the original values requeues the product, so every case starts with one entry run
        // can read.
        db().update_product(pid, "S", "Original", dec("10"));
        const Rows read = run.pending_product_syncs();
        ASSERT_EQ(read.size(), 1u) << c.what;
        c.change();
        EXPECT_EQ(run.finish_product_sync(read[0].integer("pending_id"), read[0]), c.removed) << c.what;
        EXPECT_EQ(run.pending_product_syncs().size(), c.removed ? 0u : 1u) << c.what;
        // The next run sends what is stored now and finishes it.
        for (const Row& again : run.pending_product_syncs()) {
            EXPECT_TRUE(run.finish_product_sync(again.integer("pending_id"), again)) << c.what;
        }
        EXPECT_TRUE(run.pending_product_syncs().empty());
    }
}

}  // namespace
}  // namespace nimbra

namespace nimbra {
namespace {

// The tax fields: given ones replace, absent ones keep what is stored; the older positional
// form replaces its three codes and keeps the later fields; a change of any of them during a
// synchronisation run keeps the product queued.
TEST_F(ProductsTest, TaxFieldsReplaceWhenGivenAndKeepWhenAbsent) {
    // full_tax fills every tax field and tax_of joins them with |; the padded ncm shows trimming
    // applies here too.
    ProductTaxFields tax = testing::full_tax();
    tax.ncm = " 49111090 ";
    tax.origin = "0";
    tax.gtin = "SEM GTIN";
    const std::int64_t pid = db().add_product("P1", "Pôster", dec("10"), tax);
    auto tax_of = [&] { return testing::tax_of(*db().product_by_id(pid)); };
    EXPECT_EQ(tax_of(), "49111090|5102|102|2806300|0|CX|SEM GTIN");

    ProductTaxFields only_origin;
    only_origin.origin = "2";
    // Only origin is set, so only the fifth joined field changes, from 0 to 2.
    db().update_product(pid, "P1", "Pôster", dec("10"), only_origin, "unit");
    EXPECT_EQ(tax_of(), "49111090|5102|102|2806300|2|CX|SEM GTIN");

    // The positional form replaces ncm, cfop and csosn_cst and leaves the other four fields as
    // they were.
    db().update_product(pid, "P1", "Pôster", dec("10"), "48021000", "5101", "900", "unit");
    EXPECT_EQ(tax_of(), "48021000|5101|900|2806300|2|CX|SEM GTIN");

    const Rows read = db().pending_product_syncs();
    ASSERT_EQ(read.size(), 1u);
    ProductTaxFields new_gtin;
    new_gtin.gtin = "4006381333931";
    db().update_product(pid, "P1", "Pôster", dec("10"), new_gtin, "unit");
    // Same moment on the test clock: only the changed field tells the run's copy is stale.
    EXPECT_FALSE(db().finish_product_sync(read[0].integer("pending_id"), read[0]));
    EXPECT_EQ(db().pending_product_syncs().size(), 1u);
}

}  // namespace
}  // namespace nimbra
