#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "app/store/db.h"
#include "tests/store/store_fixture.h"
#include "tests/support/old_store_tables.h"

namespace nimbra {
namespace {

using testing::StoreTest;

std::vector<std::string> ordered_columns(sql::Connection& c, const std::string& table) {
    std::vector<std::string> out;
    auto s = c.prepare("PRAGMA table_info(" + table + ")");
    while (s.step()) out.push_back(s.text("name"));
    return out;
}

// Names starting with sqlite_ are SQLite's own, such as sqlite_sequence for AUTOINCREMENT, and are
// left out so the sets hold only the store's objects.
std::set<std::string> names_of(sql::Connection& c, const std::string& type) {
    std::set<std::string> out;
    auto s = c.prepare("SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%'");
    s.bind(1, type);
    while (s.step()) out.insert(s.text("name"));
    return out;
}

std::string pragma(sql::Connection& c, const std::string& name) {
    auto s = c.prepare("PRAGMA " + name);
    EXPECT_TRUE(s.step());
    return s.column(0).text();
}

// Each plan row's detail ends with a newline, so searching for a table name after SCAN followed by
// a newline matches only a full scan, not one through an index.
std::string plan(sql::Connection& c, const std::string& query) {
    auto s = c.prepare("EXPLAIN QUERY PLAN " + query);
    std::string out;
    while (s.step()) out += s.text("detail") + "\n";
    return out;
}

// Matches a lowercase version 4 UUID: 4 as the version digit and 8, 9, a or b as the variant
// digit.
bool is_uuid4(const std::string& text) {
    static const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    return std::regex_match(text, form);
}

// Tables and triggers are compared as exact sets and columns in order, so any table, trigger or
// column added or dropped must be listed here too.
TEST_F(StoreTest, NewFileHasEveryTableColumnAndIndex) {
    auto& c = db().connection();
    const std::map<std::string, std::vector<std::string>> expected = {
        {"products",
         {"id", "code", "name", "price", "sale_unit", "stock", "track_stock", "ncm", "cfop", "csosn_cst", "cloud_id",
          "cloud_acked", "cest", "origin", "commercial_unit", "gtin"}},
        {"sales",
         {"id", "created_at", "subtotal", "discount", "total", "payment", "fiscal_status", "access_key", "protocol",
          "raw_response", "payment_status", "paid_amount", "change_amount", "cloud_id", "cash_session_id",
          "cloud_state", "cloud_amounts", "cloud_dirty", "nfce_qrcode", "nfce_url", "nfce_authorized_at",
          "operator_name", "cancelled_at", "cancelled_by", "cancel_reason", "cancel_protocol", "refunded_amount",
          "cash_outside_session", "order_id", "buyer_document", "buyer_name"}},
        {"sale_payments",
         {"id", "sale_id", "position", "method", "amount", "handed", "refunded", "prepaid", "order_payment_id"}},
        {"sale_items",
         {"id", "sale_id", "product_id", "code", "name", "qty", "unit_price", "total", "unit_type",
          "measurement_note", "cloud_id", "stock_units"}},
        {"quotes",
         {"id", "created_at", "customer_name", "customer_contact", "notes", "items_json", "subtotal", "discount",
          "total", "status"}},
        {"cash_sessions", {"id", "opened_at", "opening_amount", "closed_at", "counted_amount", "closing_note"}},
        {"cash_movements", {"id", "session_id", "created_at", "kind", "amount", "reason", "sale_id"}},
        {"sale_returns",
         {"id", "sale_id", "sale_item_id", "created_at", "qty", "amount", "reason", "operator_name",
          "cash_movement_id", "cloud_id", "cloud_sent"}},
        {"local_flags", {"name", "value"}},
        {"pending_restock", {"id", "product_id", "cloud_product_id", "quantity", "note", "created_at"}},
        {"pending_product_delete", {"id", "cloud_product_id", "created_at"}},
        {"pending_product_sync", {"id", "product_id", "cloud_product_id", "created_at"}},
        {"cloud_sync_state", {"user_id", "name", "value"}},
        {"orders",
         {"id", "number", "created_at", "due_at", "status", "status_at", "customer_id", "customer_name",
          "customer_phone", "customer_document", "notes", "items_json", "subtotal", "discount", "total", "paid",
          "quote_id", "sale_id", "operator_name", "cloud_id", "cloud_dirty", "change_count", "cloud_acked"}},
        {"order_payments",
         {"id", "order_id", "created_at", "kind", "method", "amount", "cash_movement_id", "operator_name", "cloud_id",
          "cloud_sent"}},
        {"order_events",
         {"id", "order_id", "at", "from_status", "to_status", "operator_name", "note", "cloud_id", "cloud_sent"}},
        {"customers",
         {"id", "cloud_id", "name", "document", "phone", "email", "address", "notes", "created_at", "updated_at",
          "cloud_dirty", "change_count"}},
        {"pending_customer_delete", {"id", "cloud_id", "created_at"}},
    };
    std::set<std::string> tables;
    for (const auto& [table, columns] : expected) {
        tables.insert(table);
        EXPECT_EQ(ordered_columns(c, table), columns) << table;
        // table_columns() must report the same names as a set.
        EXPECT_EQ(db().table_columns(table), std::set<std::string>(columns.begin(), columns.end()));
    }
    // The product search index: the FTS5 table, its own storage tables and its term list.
    for (const char* search : {"product_search", "product_search_config", "product_search_content",
                               "product_search_data", "product_search_docsize", "product_search_idx", "product_search_odd",
                               "product_search_terms"})
        tables.insert(search);
    // The reports' per-day summary and the triggers marking the sales it must read again.
    for (const char* summary :
         {"report_stale_sales", "report_sale_slots", "report_fresh_days", "report_slot_sums", "report_product_sums"})
        tables.insert(summary);
    // The tracked products counted per stock value.
    tables.insert("product_stock_tally");
    // The customers' search index.
    for (const char* search : {"customer_search", "customer_search_config", "customer_search_content",
                               "customer_search_data", "customer_search_docsize", "customer_search_idx",
                               "customer_search_odd"})
        tables.insert(search);
    // The set includes the internal tables FTS5 creates for each search table.
    EXPECT_EQ(names_of(c, "table"), tables);
    std::set<std::string> triggers{"product_search_delete", "product_search_insert", "product_search_update",
                                   "product_stock_tally_delete", "product_stock_tally_insert",
                                   "product_stock_tally_update", "customer_search_insert",
                                   "customer_search_delete", "customer_search_update"};
    // Four watched tables times three events give twelve report_stale triggers.
    for (const char* table : {"sale", "line", "return", "payment"})
        for (const char* event : {"insert", "update", "delete"})
            triggers.insert(std::string("report_stale_") + table + "_" + event);
    EXPECT_EQ(names_of(c, "trigger"), triggers);
    const std::set<std::string> indexes = names_of(c, "index");
    for (const char* name : {"idx_products_name", "idx_products_code", "idx_sales_created_at", "idx_sale_items_sale_id",
                             "idx_cash_movements_session", "idx_one_open_cash_session", "idx_quotes_created_at",
                             "idx_products_cloud_id", "idx_sales_cloud_id", "idx_sale_items_cloud_id"}) {
        // Listed indexes are only required to exist; the file may hold others.
        EXPECT_EQ(indexes.count(name), 1u) << name;
    }
    EXPECT_EQ(pragma(c, "journal_mode"), "wal");
    EXPECT_EQ(pragma(c, "synchronous"), "2");  // FULL
    EXPECT_EQ(pragma(c, "foreign_keys"), "1");
    // busy_timeout is in milliseconds.
    EXPECT_EQ(pragma(c, "busy_timeout"), "8000");
    // table_columns() throws invalid_argument for a name that carries SQL beyond a table name.
    EXPECT_THROW(db().table_columns("products; DROP TABLE sales"), std::invalid_argument);
}

TEST_F(StoreTest, LookupsAndOpeningChecksUseIndexesNotScans) {
    auto& c = db().connection();
    // A case-insensitive code lookup must go through the NOCASE index.
    EXPECT_NE(plan(c, "SELECT * FROM products WHERE code = 'x' COLLATE NOCASE LIMIT 1").find("idx_products_code_nocase"),
              std::string::npos);
    // For the three tables carrying cloud ids, finding rows with a missing or blank cloud id must
    // use an index named with without_cloud_id, never a full scan.
    for (const char* table : {"products", "sales", "sale_items"}) {
        const std::string p =
            plan(c, std::string("SELECT id FROM ") + table + " WHERE cloud_id IS NULL OR trim(cloud_id) = '' ORDER BY id");
        EXPECT_EQ(p.find("SCAN " + std::string(table) + "\n"), std::string::npos) << p;
        EXPECT_NE(p.find("without_cloud_id"), std::string::npos) << p;
    }
    // The home and products pages' counts read the partial indexes.
    for (const auto& [where, index] : std::vector<std::pair<std::string, std::string>>{
             {"sale_unit IN ('meter', 'sqm')", "idx_products_measured"},
             {"track_stock <> 0", "idx_products_tracked"},
             {"track_stock <> 0 AND coalesce(stock, 0) <= 5", "idx_products_attention"}}) {
        const std::string p = plan(c, "SELECT count(*) FROM products WHERE " + where);
        EXPECT_NE(p.find(index), std::string::npos) << p;
    }
    // The home page's order figures read the open orders' covering index alone, and the
    // orders page's list of open orders comes in its order from an index, never sorted.
    const std::string figures =
        plan(c, "SELECT status, due_at, total, paid FROM orders WHERE status NOT IN ('entregue','cancelado')");
    EXPECT_NE(figures.find("COVERING INDEX idx_orders_open_figures"), std::string::npos) << figures;
    const std::string open_list =
        plan(c, "SELECT * FROM orders WHERE 1 = 1 AND status NOT IN ('entregue','cancelado') ORDER BY due_at, id LIMIT 500");
    // No TEMP B-TREE means the index already yields rows in due_at, id order.
    EXPECT_EQ(open_list.find("TEMP B-TREE"), std::string::npos) << open_list;
    EXPECT_EQ(open_list.find("SCAN orders\n"), std::string::npos) << open_list;
    // The condition matches the PaidAmountBackfillCases cases: a NULL, blank or '0' paid amount on
    // a positive total, found through idx_sales_paid_unset.
    const std::string backfill =
        plan(c, "UPDATE sales SET paid_amount = total WHERE (paid_amount IS NULL OR trim(paid_amount) = '' OR "
                "paid_amount = '0') AND CAST(total AS REAL) > 0");
    EXPECT_NE(backfill.find("idx_sales_paid_unset"), std::string::npos) << backfill;
}

// A file as an earlier version wrote it: no cloud columns, no stock columns on products,
// no measured-line columns, no payment columns on sales (its sales tables: kOldSalesTables).
constexpr const char* kOldSchema = R"sql(
CREATE TABLE products (id INTEGER PRIMARY KEY AUTOINCREMENT, code TEXT UNIQUE, name TEXT NOT NULL,
    price TEXT NOT NULL, ncm TEXT DEFAULT '', cfop TEXT DEFAULT '', csosn_cst TEXT DEFAULT '');
INSERT INTO products (code, name, price, ncm) VALUES ('A1', 'Banner', '25.90', '4911'), (NULL, 'Arte', '80.00', '');
INSERT INTO sales (created_at, subtotal, discount, total, payment) VALUES
    ('2024-01-02T10:00:00', '15.00', '0.00', '15.00', 'Dinheiro'),
    ('2024-01-02T11:00:00', '0.00', '0.00', '0.00', 'PIX');
INSERT INTO sale_items (sale_id, product_id, code, name, qty, unit_price, total) VALUES
    (1, 1, 'A1', 'Banner', '1', '15.00', '15.00');
)sql";

TEST(Upgrade, OldFileIsUpgradedInPlaceWithBackfill) {
    const auto dir = testing::make_temp_dir();
    const auto path = dir / "nimbra.db";
    {
        // This connection closes at the end of its block, so DB opens a file it did not create.
        sql::Connection old(path);
        old.exec(testing::kOldSalesTables);
        old.exec(kOldSchema);
    }
    std::map<std::string, std::string> first_ids;
    {
        DB db(path);
        auto& c = db.connection();
        // Upgrade columns come after the old ones, so their order differs from a new file's.
        EXPECT_EQ(ordered_columns(c, "products"),
                  (std::vector<std::string>{"id", "code", "name", "price", "ncm", "cfop", "csosn_cst", "cloud_id",
                                            "stock", "track_stock", "sale_unit", "cloud_acked", "cest", "origin",
                                            "commercial_unit", "gtin"}));
        EXPECT_EQ(ordered_columns(c, "sales").back(), "buyer_name");
        // Nothing acknowledged by the cloud yet: the first run makes the complete pass.
        EXPECT_EQ(db.cloud_unacked_product_rows().size(), db.products().size());
        EXPECT_EQ(db.cloud_sales_rows_page(true, 0, 100).size(), 2u);
        EXPECT_EQ(ordered_columns(c, "sale_items"),
                  (std::vector<std::string>{"id", "sale_id", "product_id", "code", "name", "qty", "unit_price", "total",
                                            "cloud_id", "unit_type", "measurement_note", "stock_units"}));
        // Old products get no stock and no tracking, sell by unit, and each gets a fresh version 4
        // cloud id, kept to compare after reopening.
        for (const Row& p : db.products()) {
            EXPECT_EQ(p.integer("stock"), 0);
            EXPECT_EQ(p.integer("track_stock"), 0);
            EXPECT_EQ(p.text("sale_unit"), "unit");
            EXPECT_TRUE(is_uuid4(p.text("cloud_id")));
            first_ids[p.text("name")] = p.text("cloud_id");
        }
        // The lookup finds code A1 from a1, so it ignores case; the typed NCM survives.
        EXPECT_EQ(db.product_by_code("a1")->text("ncm"), "4911");
        const Rows sales = db.sales();
        ASSERT_EQ(sales.size(), 2u);
        // sales() lists newest first, so index 1 is the older sale.
        EXPECT_EQ(sales[1].text("paid_amount"), "15.00");  // total 15.00 taken as paid
        EXPECT_EQ(sales[0].text("paid_amount"), "0");      // total 0.00 keeps "0"
        EXPECT_EQ(sales[0].text("payment_status"), "paid");
        EXPECT_EQ(sales[0].text("change_amount"), "0");
        EXPECT_TRUE(sales[0].is_null("cash_session_id"));
        // Older sales: no operator, not cancelled, nothing refunded.
        EXPECT_EQ(sales[1].text("operator_name"), "");
        EXPECT_TRUE(sales[1].is_null("cancelled_at"));
        EXPECT_EQ(sales[1].text("refunded_amount"), "0.00");
        EXPECT_EQ(sales[1].text("buyer_document"), "");
        EXPECT_EQ(sales[1].text("buyer_name"), "");
        EXPECT_EQ(db.customer_count(), 0);
        // The old line gains unit as its unit type, an empty measurement note and a cloud id of
        // its own.
        const Rows items = db.sale_items(1);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].text("unit_type"), "unit");
        EXPECT_EQ(items[0].text("measurement_note"), "");
        EXPECT_TRUE(is_uuid4(items[0].text("cloud_id")));
        // Works as a current file.
        db.add_product("B2", "Lona", dec("10"), "", "", "", 3, true);
        db.add_customer(CustomerFields{"Gráfica Sol", "11.222.333/0001-81"});
        Cart cart;
        cart.push_back(testing::line(std::nullopt, "Arte", "1", "5.00"));
        db.save_sale(cart, dec("0"), "PIX", "LOCAL", "", "", "", std::nullopt, std::nullopt, "", {}, "11222333000181",
                     "Gráfica Sol");
    }
    {
        DB again(path);  // a second opening changes nothing
        for (const Row& p : again.products()) {
            if (first_ids.count(p.text("name"))) {
                // Products present at the first opening keep their cloud ids; the one added later
                // is not in first_ids.
                EXPECT_EQ(p.text("cloud_id"), first_ids[p.text("name")]);
            }
        }
        EXPECT_EQ(again.product_by_code("B2")->integer("track_stock"), 1);
        // The customer added after the upgrade is found by part of its name.
        EXPECT_EQ(again.customers_matching("sol", 10).size(), 1u);
        EXPECT_EQ(again.sales().front().text("buyer_name"), "Gráfica Sol");
        // The old sale keeps an empty buyer document; only the new sale has one.
        EXPECT_EQ(again.sales().back().text("buyer_document"), "");
        EXPECT_EQ(pragma(again.connection(), "integrity_check"), "ok");
    }
    std::filesystem::remove_all(dir);
}

// A store of the version before the tax classification: what was typed stays, the new fields
// start empty, the sales gain empty NFC-e answer columns, and products with typed fiscal codes
// are queued so their codes reach the cloud before its empty copy can come down over them.
TEST(Upgrade, TaxClassificationColumnsAreAddedKeepingWhatWasTyped) {
    const auto dir = testing::make_temp_dir();
    const auto path = dir / "nimbra.db";
    std::int64_t typed = 0, plain = 0;
    {
        DB db(path);
        // The typed product carries NCM, CFOP and CSOSN/CST codes; the plain one has none.
        typed = db.add_product("A1", "Adesivo", dec("12"), "4911.10", "5102", "102");
        plain = db.add_product("B1", "Banner", dec("30"));
        db.save_sale({testing::line(plain, "Banner", "1", "30")}, dec("0"), "PIX", "AUTORIZADA", "3525", "135");
        // A current file is made to look older by dropping the tax and NFC-e answer columns and
        // emptying the sync queue, so the next opening sees the older layout.
        db.connection().exec(
            "DELETE FROM pending_product_sync; "
            "ALTER TABLE products DROP COLUMN cest; ALTER TABLE products DROP COLUMN origin; "
            "ALTER TABLE products DROP COLUMN commercial_unit; ALTER TABLE products DROP COLUMN gtin; "
            "ALTER TABLE sales DROP COLUMN nfce_qrcode; ALTER TABLE sales DROP COLUMN nfce_url; "
            "ALTER TABLE sales DROP COLUMN nfce_authorized_at");
    }
    {
        DB db(path);
        const Row a1 = *db.product_by_id(typed);
        EXPECT_EQ(a1.text("ncm") + "|" + a1.text("cfop") + "|" + a1.text("csosn_cst"), "4911.10|5102|102")
            << "kept as typed, even where it no longer checks";
        EXPECT_EQ(a1.text("cest") + a1.text("origin") + a1.text("commercial_unit") + a1.text("gtin"), "");
        // Only the product with typed codes is queued; the plain one has nothing the cloud could
        // overwrite.
        const Rows queued = db.pending_product_syncs();
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued[0].integer("product_id"), typed);
        const Row sale = db.sales().front();
        EXPECT_EQ(sale.text("access_key"), "3525");
        EXPECT_EQ(sale.text("nfce_qrcode") + sale.text("nfce_url") + sale.text("nfce_authorized_at"), "");
        // Finishing the sync removes the entry, so the next opening shows whether the upgrade
        // queues it again.
        db.finish_product_sync(queued[0].integer("pending_id"), queued[0]);
    }
    {
        DB again(path);  // the queueing is the upgrade's, once
        EXPECT_TRUE(again.pending_product_syncs().empty());
        EXPECT_EQ(pragma(again.connection(), "integrity_check"), "ok");
    }
    std::filesystem::remove_all(dir);
}

TEST(Upgrade, PaidAmountBackfillCases) {
    struct Case {
        std::optional<std::string> paid;
        std::string total;
        std::optional<std::string> expected;
    };
    // A NULL, blank, whitespace-only or exactly '0' paid amount on a positive total takes the
    // total's text as it stands, so '3' stays '3'; '0.00', any other paid amount, a zero or
    // negative total, or a non-numeric one leave it as it was.
    const std::vector<Case> cases = {
        {"0", "15.00", "15.00"},   {"", "12.00", "12.00"},   {"  ", "3", "3"},
        {std::nullopt, "7.50", "7.50"}, {"0.00", "15.00", "0.00"},  // written by a local sale: kept
        {"0", "0.00", "0"},        {"5.00", "15.00", "5.00"}, {"0", "-2.00", "0"},
        {"0", "abc", "0"},
    };
    const auto dir = testing::make_temp_dir();
    const auto path = dir / "nimbra.db";
    {
        // An intermediate version whose paid_amount could still be NULL.
        sql::Connection old(path);
        // An intermediate layout whose paid_amount column allows NULL.
        old.exec("CREATE TABLE sales (id INTEGER PRIMARY KEY AUTOINCREMENT, created_at TEXT NOT NULL, subtotal TEXT "
                 "NOT NULL, discount TEXT NOT NULL, total TEXT NOT NULL, payment TEXT NOT NULL, paid_amount TEXT)");
        for (const Case& c : cases) {
            // ?1 is bound once and fills both subtotal and total; the case without a paid amount
            // stands for NULL.
            old.prepare("INSERT INTO sales (created_at, subtotal, discount, total, payment, paid_amount) "
                        "VALUES ('2024-01-01T00:00:00', ?1, '0', ?1, 'PIX', ?2)")
                .bind_all(c.total, c.paid)
                .run();
        }
    }
    {
        DB db(path);
        auto s = db.connection().prepare("SELECT paid_amount FROM sales ORDER BY id");
        for (const Case& c : cases) {
            ASSERT_TRUE(s.step());
            // A NULL read back compares as nullopt, so every case, each expecting text, also
            // proves no NULL is left.
            EXPECT_EQ(s.is_null("paid_amount") ? std::optional<std::string>() : s.text("paid_amount"), c.expected)
                << (c.paid ? *c.paid : "NULL") << " / " << c.total;
        }
    }
    std::filesystem::remove_all(dir);
}

TEST_F(StoreTest, BlankCloudIdsGetDistinctUuidsOthersUntouched) {
    auto& c = db().connection();
    // NULL, whitespace-only and empty cloud ids each need a new id; 'kept-id' must stay.
    c.exec("INSERT INTO products (code, name, price, cloud_id) VALUES ('a', 'A', '1.00', NULL), ('b', 'B', '1.00', '  '),"
           " ('c', 'C', '1.00', ''), ('d', 'D', '1.00', 'kept-id')");
    db().ensure_cloud_ids();
    std::set<std::string> ids;
    for (const Row& p : db().products()) {
        if (p.text("code") == "d") {
            EXPECT_EQ(p.text("cloud_id"), "kept-id");
        } else {
            EXPECT_TRUE(is_uuid4(p.text("cloud_id"))) << p.text("cloud_id");
            ids.insert(p.text("cloud_id"));
        }
    }
    // Three distinct ids for the three blank rows.
    EXPECT_EQ(ids.size(), 3u);
}

// The database itself refuses a second open session with a unique error, and closing the first
// lets a new one open.
TEST_F(StoreTest, DatabaseItselfRefusesSecondOpenCashSession) {
    auto& c = db().connection();
    c.exec("INSERT INTO cash_sessions (opened_at, opening_amount) VALUES ('2025-01-01T08:00:00', '0.00')");
    try {
        c.exec("INSERT INTO cash_sessions (opened_at, opening_amount) VALUES ('2025-01-01T09:00:00', '0.00')");
        FAIL() << "second open session stored";
    } catch (const SqliteError& e) {
        EXPECT_TRUE(e.is_unique());
    }
    c.exec("UPDATE cash_sessions SET closed_at = '2025-01-01T18:00:00'");
    EXPECT_NO_THROW(c.exec("INSERT INTO cash_sessions (opened_at, opening_amount) VALUES ('2025-01-02T08:00:00', '0')"));
    // The quotes table itself refuses this row inserted straight in SQL.
    EXPECT_THROW(c.exec("INSERT INTO quotes (created_at, customer_name, items_json, subtotal, discount, total, status) "
                        "VALUES ('x', 'y', '[]', '0', '0', '0', 'fechado')"),
                 SqliteError);
}

// add_product queues one pending sync; deleting the product row in bare SQL removes it too, with
// foreign keys on.
TEST_F(StoreTest, DeletingAProductRowCascadesToItsPendingChange) {
    const auto pid = db().add_product("X", "Produto", dec("1"));
    ASSERT_EQ(db().pending_product_syncs().size(), 1u);
    db().connection().prepare("DELETE FROM products WHERE id = ?").bind(1, pid).run();
    EXPECT_TRUE(db().pending_product_syncs().empty());
    EXPECT_TRUE(db().pending_product_sync_ids().empty());
}

// Two DB objects share one file; each sees the other's committed writes, and the first keeps
// working after the second closes.
TEST_F(StoreTest, TwoConnectionsOnOneFileSeeEachOthersCommits) {
    DB run(db_path());  // as a synchronisation run opens it
    const auto pid = db().add_product("W1", "Da janela", dec("2"));
    ASSERT_TRUE(run.product_by_code("w1"));
    // A cloud price given as the number 3 is stored as the text 3.00.
    run.upsert_cloud_product(nlohmann::json{{"id", "c-1"}, {"name", "Da nuvem"}, {"price", 3}});
    ASSERT_TRUE(db().product_by_cloud_id("c-1"));
    EXPECT_EQ(db().product_by_cloud_id("c-1")->text("price"), "3.00");
    run.close();
    EXPECT_EQ(db().product_by_id(pid)->text("name"), "Da janela");
}

}  // namespace
}  // namespace nimbra
