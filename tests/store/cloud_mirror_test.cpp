/*
 * Tests how DB merges rows downloaded from the cloud (products, sales and sale lines) into the
 * local store, and how it lists local rows for upload. Each test adds local rows through the DB
 * API, merges JSON rows, and reads back through lookups by local or cloud id, through raw SQL
 * counts, or through total_changes(). The cases pin down matching by cloud id or product code,
 * defaults for missing values, rows that are skipped or refused, that a merge leaves no sync queue
 * entry or open transaction behind, and that unchanged rows write nothing.
 */
#include <gtest/gtest.h>

#include "app/store/db.h"
#include "tests/store/store_fixture.h"

namespace nimbra {
namespace {

using nlohmann::json;
using testing::line;
using testing::StoreTest;

using CloudMirrorTest = StoreTest;

// Counts the rows of a table; the name is pasted into the SQL text, so only fixed table names are
// passed.
std::int64_t count(DB& db, const std::string& table) {
    auto s = db.connection().prepare("SELECT count(*) FROM " + table);
    s.step();
    return s.column(0).integer();
}

TEST_F(CloudMirrorTest, ProductMergeCases) {
    const auto local = db().add_product("Abc-9", "Local", dec("1"), "4911", "5102", "102", 1, true);
    // Taken before any merge, to show at the end that downloaded rows add nothing to the upload
    // queue.
    const auto pending_before = count(db(), "pending_product_sync");

    // Unknown id, no code: inserted with empty fiscal codes.
    db().upsert_cloud_product(json{{"id", "c-new"}, {"code", nullptr}, {"name", " Nova "}, {"price", 12.5},
                                   {"sale_unit", "kg"}, {"stock", 4}, {"track_stock", true}});
    Row p = *db().product_by_cloud_id("c-new");
    EXPECT_TRUE(p.is_null("code"));
    EXPECT_EQ(p.text("name"), "Nova");
    // The name loses its surrounding spaces and the price 12.5 is stored with two decimals as
    // "12.50".
    EXPECT_EQ(p.text("price"), "12.50");
    EXPECT_EQ(p.text("sale_unit"), "unit");  // "kg" is no sale unit
    EXPECT_EQ(p.integer("stock"), 4);
    EXPECT_EQ(p.integer("track_stock"), 1);
    EXPECT_EQ(p.text("ncm") + p.text("cfop") + p.text("csosn_cst"), "");

    // Unknown id whose code matches a local product in another case: that product adopts it.
    db().upsert_cloud_product(json{{"id", "c-adopt"}, {"code", "ABC-9"}, {"name", "Da nuvem"}, {"price", "7"},
                                   {"sale_unit", "meter"}, {"stock", 9}, {"track_stock", true}});
    // "ABC-9" matched the local "Abc-9" regardless of letter case, so no new row was made. The
    // local product takes the cloud id and the cloud values but keeps its own code text and fiscal
    // codes.
    p = *db().product_by_id(local);
    EXPECT_EQ(p.text("cloud_id"), "c-adopt");
    EXPECT_EQ(p.text("code"), "Abc-9");  // kept as written locally
    EXPECT_EQ(p.text("name"), "Da nuvem");
    EXPECT_EQ(p.text("price"), "7.00");
    EXPECT_EQ(p.text("sale_unit"), "meter");
    EXPECT_EQ(p.integer("track_stock"), 1);  // stored as received, also for metres
    EXPECT_EQ(p.integer("stock"), 9);
    EXPECT_EQ(p.text("ncm"), "4911");

    // Known id: code, name, price, stock and tracking overwritten, fiscal codes untouched.
    db().upsert_cloud_product(json{{"id", "c-adopt"}, {"code", "NEW-1"}, {"name", "Renomeado"}, {"price", 8},
                                   {"sale_unit", "sqm"}, {"stock", 0}, {"track_stock", false}});
    p = *db().product_by_id(local);
    // Now matched by cloud id, so even the code is replaced; the fiscal codes 4911, 5102 and 102
    // still concatenate as before.
    EXPECT_EQ(p.text("code"), "NEW-1");
    EXPECT_EQ(p.text("name"), "Renomeado");
    EXPECT_EQ(p.text("price"), "8.00");
    EXPECT_EQ(p.text("sale_unit"), "sqm");
    EXPECT_EQ(p.integer("stock"), 0);
    EXPECT_EQ(p.integer("track_stock"), 0);
    EXPECT_EQ(p.text("ncm") + p.text("cfop") + p.text("csosn_cst"), "49115102102");

    // Missing values take their defaults.
    db().upsert_cloud_product(json{{"id", "c-bare"}});
    // A row with only an id still inserts: price "0.00", empty name, unit "unit" and stock 0.
    p = *db().product_by_cloud_id("c-bare");
    EXPECT_EQ(p.text("price"), "0.00");
    EXPECT_EQ(p.text("name"), "");
    EXPECT_EQ(p.text("sale_unit"), "unit");
    EXPECT_EQ(p.integer("stock"), 0);

    // No id: nothing changes.
    const auto products = count(db(), "products");
    db().upsert_cloud_product(json{{"name", "Sem id"}, {"price", 1}});
    db().upsert_cloud_product(json{{"id", "  "}, {"name", "Id vazio"}});
    // Neither a missing id nor a blank one adds a product.
    EXPECT_EQ(count(db(), "products"), products);
    EXPECT_EQ(count(db(), "pending_product_sync"), pending_before);  // merges queue nothing
}

TEST_F(CloudMirrorTest, MalformedOrClashingProductRowsFailAndChangeNothing) {
    db().add_product("DUP", "Local", dec("1"));
    const auto before = count(db(), "products");
    struct Case {
        std::string what;
        json row;
        bool skipped;  // left out with a reason; otherwise the merge fails
    };
    const std::vector<Case> cases = {
        {"stock not whole", json{{"id", "m1"}, {"name", "x"}, {"stock", 2.5}}, true},
        {"stock text", json{{"id", "m2"}, {"name", "x"}, {"stock", "5,0"}}, true},
        {"stock not a number", json{{"id", "m4"}, {"name", "x"}, {"stock", "muito"}}, true},
        {"price not a number", json{{"id", "m3"}, {"name", "x"}, {"price", "abc"}}, false},
    };
    for (const auto& c : cases) {
        if (c.skipped) {
            // Stock that is fractional, comma text or non-numeric makes the merge skip the row:
            // nothing changes, and the skip reason names the row id and mentions "estoque".
            const DB::CloudMerge merge = db().upsert_cloud_product(c.row);
            EXPECT_FALSE(merge.changed) << c.what;
            EXPECT_NE(merge.skipped.find(c.row["id"].get<std::string>()), std::string::npos) << c.what;
            EXPECT_NE(merge.skipped.find("estoque"), std::string::npos) << merge.skipped;
        } else {
            // A non-numeric price throws rather than being skipped.
            EXPECT_THROW(db().upsert_cloud_product(c.row), std::exception) << c.what;
        }
    }
    // A row without id is left out before any value is read: a bad price does not matter.
    EXPECT_NO_THROW(db().upsert_cloud_product(json{{"name", "x"}, {"price", "abc"}, {"stock", 2.5}}));
    EXPECT_EQ(count(db(), "products"), before);
    db().upsert_cloud_product(json{{"id", "other"}, {"code", "X1"}, {"name", "Outro"}, {"price", 1}});
    // Giving "other" the code of a local product is refused by the database.
    try {
        // The code change clashes with the local "DUP" product on a unique constraint, so the
        // SqliteError must report is_unique.
        db().upsert_cloud_product(json{{"id", "other"}, {"code", "DUP"}, {"name", "Outro"}, {"price", 1}});
        FAIL() << "code clash stored";
    } catch (const SqliteError& e) {
        EXPECT_TRUE(e.is_unique());
    }
    // The failed merge left the earlier stored code in place and no transaction open.
    EXPECT_EQ(db().product_by_cloud_id("other")->text("code"), "X1");
    EXPECT_EQ(count(db(), "products"), before + 1);
    EXPECT_FALSE(db().connection().in_transaction());
}

TEST_F(CloudMirrorTest, SaleMergeCases) {
    const auto local = db().save_sale({line(std::nullopt, "x", "1", "50")}, dec(0), "Dinheiro", "LOCAL", "", "", "",
                                      dec("50"), dec("0"));
    const std::string local_cloud = db().sales().front().text("cloud_id");

    // Present locally with its state still on its way up: the local amounts stay.
    const json cloud_copy{{"id", local_cloud}, {"total", 999}, {"paid_amount", 60}, {"change_amount", 10},
                          {"payment_method", "PIX"}};
    DB::CloudMerge merge;
    // The local sale still has its state on its way up, so the downloaded copy changes nothing,
    // yet the call returns the local sale id.
    EXPECT_EQ(db().upsert_cloud_sale(cloud_copy, &merge), local);
    EXPECT_FALSE(merge.changed);
    EXPECT_EQ(db().sale_by_cloud_id(local_cloud)->text("paid_amount"), "50.00");

    // Settled with the cloud: only paid and change amounts change.
    db().set_sale_cloud_state(db().sale_by_cloud_id(local_cloud)->json(), "paid", "50.00|0.00", true);
    EXPECT_EQ(db().upsert_cloud_sale(cloud_copy, &merge), local);
    EXPECT_TRUE(merge.changed);
    EXPECT_FALSE(merge.inserted);
    Row s = *db().sale_by_cloud_id(local_cloud);
    EXPECT_EQ(s.integer("cloud_dirty"), 0);
    EXPECT_EQ(s.text("paid_amount"), "60");
    EXPECT_EQ(s.text("change_amount"), "10");
    EXPECT_EQ(s.text("total"), "50.00");
    EXPECT_EQ(s.text("payment"), "Dinheiro");

    struct Case {
        std::string what;
        json row;
        std::string paid, change, payment, fiscal, created_at;
    };
    // Paid null takes the total; paid 0 stays 0; payment defaults to "Outro", fiscal status to
    // "LOCAL", and creation time to the current time text.
    const std::vector<Case> cases = {
        {"paid null, total 30", json{{"id", "s1"}, {"total", 30}, {"paid_amount", nullptr}}, "30", "0", "Outro",
         "LOCAL", db().now_text()},
        {"paid zero is kept", json{{"id", "s2"}, {"total", 30}, {"paid_amount", 0}, {"change_amount", 0}}, "0", "0",
         "Outro", "LOCAL", db().now_text()},
        {"no total, no paid", json{{"id", "s3"}}, "0", "0", "Outro", "LOCAL", db().now_text()},
        {"full row",
         json{{"id", "s4"}, {"created_at", "2025-01-02T03:04:05"}, {"subtotal", 12.5}, {"discount", 0.5},
              {"total", 12}, {"paid_amount", "20.00"}, {"change_amount", 8}, {"payment_method", "Crédito"},
              {"fiscal_status", "AUTORIZADA"}, {"access_key", "K"}, {"protocol", "P"}},
         "20.00", "8", "Crédito", "AUTORIZADA", "2025-01-02T03:04:05"},
    };
    for (const auto& c : cases) {
        const auto id = db().upsert_cloud_sale(c.row);
        ASSERT_TRUE(id) << c.what;
        s = *db().sale_by_cloud_id(c.row["id"].get<std::string>());
        EXPECT_EQ(s.integer("id"), *id);
        EXPECT_EQ(s.text("paid_amount"), c.paid) << c.what;
        EXPECT_EQ(s.text("change_amount"), c.change) << c.what;
        EXPECT_EQ(s.text("payment"), c.payment) << c.what;
        EXPECT_EQ(s.text("fiscal_status"), c.fiscal) << c.what;
        EXPECT_EQ(s.text("created_at"), c.created_at) << c.what;
        // Every downloaded sale gets an empty raw_response, payment_status "paid" and no cash
        // session.
        EXPECT_EQ(s.text("raw_response"), "");
        EXPECT_EQ(s.text("payment_status"), "paid");
        EXPECT_TRUE(s.is_null("cash_session_id"));
    }
    s = *db().sale_by_cloud_id("s4");
    // The text keeps the service's number as written, "12.5", while amount() reads it as 12.50.
    EXPECT_EQ(s.text("subtotal"), "12.5");  // stored as the service wrote the number
    EXPECT_EQ(s.amount("subtotal").to_string(), "12.50");
    EXPECT_EQ(s.text("access_key"), "K");
    // Without an id, or with an empty one, no sale is merged and the result is empty.
    EXPECT_FALSE(db().upsert_cloud_sale(json{{"total", 5}}));
    EXPECT_FALSE(db().upsert_cloud_sale(json{{"id", ""}, {"total", 5}}));
}

TEST_F(CloudMirrorTest, DownloadedCashSaleNeverCountsInTheCashRegister) {
    const auto session = db().open_cash_session(dec("10"));
    db().upsert_cloud_sale(json{{"id", "remote-cash"}, {"total", 100}, {"payment_method", "Dinheiro"}});
    // The remote cash sale has no cash session, so the register still expects only its opening
    // 10.00.
    EXPECT_EQ(db().cash_summary(session).expected.to_string(), "10.00");
}

TEST_F(CloudMirrorTest, SaleLineMergeCases) {
    db().upsert_cloud_sale(json{{"id", "S"}, {"total", 10}});
    const auto product = db().add_product("P", "Produto", dec("5"));
    const std::string product_cloud = db().product_by_id(product)->text("cloud_id");

    const json full{{"id", "L1"}, {"sale_id", "S"}, {"product_id", product_cloud}, {"product_code", "P"},
                    {"product_name", "Produto"}, {"quantity", 2}, {"unit_price", 5}, {"subtotal", 10},
                    {"unit_type", "meter"}, {"measurement_note", "2 m"}};
    db().upsert_cloud_sale_item(full);
    // The second merge of line L1 finds its cloud id and stores no duplicate.
    db().upsert_cloud_sale_item(full);  // same line twice: stored once
    json changed = full;
    changed["quantity"] = 99;
    // Already stored, so the new quantity of 99 is ignored.
    db().upsert_cloud_sale_item(changed);  // a line is never changed afterwards
    // The line's sale is unknown locally, so it is dropped.
    db().upsert_cloud_sale_item(json{{"id", "L2"}, {"sale_id", "not-local"}, {"product_name", "x"}});
    // The product cloud id is unknown, so the line keeps no product link; quantity 0 becomes "1".
    db().upsert_cloud_sale_item(json{{"id", "L3"}, {"sale_id", "S"}, {"product_id", "unknown-product"},
                                     {"quantity", 0}});
    // Lines without their own id or without a sale id are dropped.
    db().upsert_cloud_sale_item(json{{"sale_id", "S"}, {"product_name", "sem id"}});
    db().upsert_cloud_sale_item(json{{"id", "L4"}, {"product_name", "sem venda"}});

    // Merging sale S again returns its local id, which is needed to list its lines.
    const auto sale_id = *db().upsert_cloud_sale(json{{"id", "S"}, {"total", 10}});
    const Rows items = db().sale_items(sale_id);
    // Only L1 and L3 remain, in that order, and no other table row was written.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].text("cloud_id"), "L1");
    EXPECT_EQ(items[0].integer("product_id"), product);
    EXPECT_EQ(items[0].text("qty"), "2");
    EXPECT_EQ(items[0].text("total"), "10");
    EXPECT_EQ(items[0].text("unit_type"), "meter");
    EXPECT_EQ(items[0].text("measurement_note"), "2 m");
    EXPECT_EQ(items[1].text("cloud_id"), "L3");
    EXPECT_TRUE(items[1].is_null("product_id"));  // product cloud id unknown here
    EXPECT_EQ(items[1].text("qty"), "1");         // missing or zero quantity
    EXPECT_EQ(items[1].text("unit_price"), "0");
    EXPECT_EQ(items[1].text("name"), "");
    EXPECT_EQ(items[1].text("unit_type"), "unit");
    EXPECT_EQ(count(db(), "sale_items"), 2);
}

TEST_F(CloudMirrorTest, UploadListingsCarryCloudIdsAndLinks) {
    const auto kept = db().add_product("K", "Fica", dec("2.5"), "", "", "", 3, true);
    const auto gone = db().add_product("G", "Sai", dec("1"));
    const auto sale = db().save_sale({line(kept, "Fica", "1", "2.5"), line(gone, "Sai", "1", "1"),
                                      line(std::nullopt, "Avulso", "1", "3")},
                                     dec(0), "PIX");
    db().delete_product(gone);
    // Rows written without a cloud id get one before listing.
    db().connection().exec("UPDATE sales SET cloud_id = NULL");
    // An orphan line as an older file may hold (written without foreign keys).
    auto& c = db().connection();
    // Foreign keys are off only for this insert, so a line can point at sale 12345, which does not
    // exist.
    c.exec("PRAGMA foreign_keys=OFF");
    c.exec("INSERT INTO sale_items (sale_id, product_id, name, qty, unit_price, total) VALUES (12345, NULL, 'órfã', "
           "'1', '1', '1')");
    c.exec("PRAGMA foreign_keys=ON");

    const auto products = db().cloud_product_rows();
    // The deleted product is not listed; the kept one's stock of 3 is down to 2 after the sale.
    ASSERT_EQ(products.size(), 1u);
    EXPECT_EQ(products[0]["id"], kept);
    EXPECT_EQ(products[0]["price"], "2.50");
    EXPECT_EQ(products[0]["stock"], 2);  // 3 less the one sold
    EXPECT_EQ(products[0]["cloud_id"].get<std::string>().size(), 36u);

    const auto sales = db().cloud_sales_rows();
    ASSERT_EQ(sales.size(), 1u);
    const std::string sale_cloud = sales[0]["cloud_id"];
    EXPECT_EQ(sale_cloud.size(), 36u);
    EXPECT_EQ(sales[0]["payment"], "PIX");
    // The sale was saved with no cash session open, so its session id is null.
    EXPECT_TRUE(sales[0]["cash_session_id"].is_null());

    const auto items = db().cloud_sale_item_rows();
    // Three lines of the real sale are listed, and the orphan is left out. Each carries the sale's
    // new cloud id, its local sale id and a 36-character cloud id of its own.
    ASSERT_EQ(items.size(), 3u);  // the line whose sale does not exist is left out
    for (const auto& item : items) {
        EXPECT_EQ(item["sale_cloud_id"], sale_cloud);
        EXPECT_EQ(item["sale_id"], sale);
        EXPECT_EQ(item["cloud_id"].get<std::string>().size(), 36u);
    }
    EXPECT_EQ(items[0]["product_cloud_id"], products[0]["cloud_id"]);
    // The line of the deleted product keeps its name "Sai" but has no product link.
    EXPECT_TRUE(items[1]["product_cloud_id"].is_null());  // product deleted
    EXPECT_TRUE(items[1]["product_id"].is_null());
    EXPECT_EQ(items[1]["name"], "Sai");
    EXPECT_TRUE(items[2]["product_cloud_id"].is_null());  // line without product
    // Keys in column order, ready to be read by name.
    EXPECT_EQ(items[0].begin().key(), "id");
}

// total_changes() counts every row the connection has written. Three more merges of identical
// product and sale rows must leave it where it was.
TEST_F(CloudMirrorTest, RepeatedMergeOfUnchangedRowsWritesNothing) {
    const json product{{"id", "p"}, {"code", "C"}, {"name", "N"}, {"price", 2}, {"stock", 1}, {"track_stock", true}};
    const json sale{{"id", "s"}, {"total", 2}, {"paid_amount", 2}};
    db().upsert_cloud_product(product);
    db().upsert_cloud_sale(sale);
    auto changes = [&] {
        auto s = db().connection().prepare("SELECT total_changes()");
        s.step();
        return s.column(0).integer();
    };
    const auto before = changes();
    for (int i = 0; i < 3; ++i) {
        db().upsert_cloud_product(product);
        db().upsert_cloud_sale(sale);
    }
    EXPECT_EQ(changes(), before);
}

}  // namespace
}  // namespace nimbra

namespace nimbra {
namespace {

// A downloaded product brings its tax fields; a row without them (an older cloud, or a read
// that did not ask) leaves the stored ones; an unchanged row writes nothing.
TEST_F(CloudMirrorTest, ProductMergeCarriesTheTaxFields) {
    // cest is null here and shows as the empty fourth field in the pipe-joined tax text.
    const json full{{"id", "c-tax"}, {"name", "Pôster"}, {"price", 10}, {"ncm", "49111090"}, {"cfop", "5102"},
                    {"csosn_cst", "102"}, {"cest", nullptr}, {"origin", "0"}, {"commercial_unit", "UN"},
                    {"gtin", "SEM GTIN"}};
    const DB::CloudMerge first = db().upsert_cloud_product(full);
    ASSERT_TRUE(first.inserted);
    auto tax_of = [&] { return testing::tax_of(*db().product_by_cloud_id("c-tax")); };
    EXPECT_EQ(tax_of(), "49111090|5102|102||0|UN|SEM GTIN");
    // Merging the same row again must report no change.
    EXPECT_FALSE(db().upsert_cloud_product(full).changed) << "nothing new, nothing written";

    json changed = full;
    changed["origin"] = "1";
    EXPECT_TRUE(db().upsert_cloud_product(changed).changed);
    EXPECT_EQ(tax_of(), "49111090|5102|102||1|UN|SEM GTIN");

    // A row carrying no tax keys updates the name but leaves every stored tax field, including the
    // changed origin.
    const DB::CloudMerge older = db().upsert_cloud_product(json{{"id", "c-tax"}, {"name", "Pôster A2"}, {"price", 10}});
    EXPECT_TRUE(older.changed);
    EXPECT_EQ(db().product_by_cloud_id("c-tax")->text("name"), "Pôster A2");
    EXPECT_EQ(tax_of(), "49111090|5102|102||1|UN|SEM GTIN") << "a row without the columns clears nothing";
}

}  // namespace
}  // namespace nimbra

