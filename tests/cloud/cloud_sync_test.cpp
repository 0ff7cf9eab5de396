// Synchronisation runs of two computers (two store files, one account) against the local
// stand-in service on a free loopback port.
#include "app/cloud/cloud_sync.h"

#include <atomic>
#include <optional>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cloud/supabase_client.h"
#include "app/store/db.h"
#include "app/store/sale_figures.h"
#include "tests/support/cloud_database_file.h"
#include "tests/store/store_fixture.h"
#include "tests/support/cloud_dev_server.h"
#include "tests/cloud/cloud_sync_fixture.h"

namespace nimbra {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::optional<Decimal> decimal_from(const json& value) {
    if (value.is_number_integer()) return Decimal(static_cast<long long>(value.get<std::int64_t>()));
    if (value.is_number_float()) return Decimal::from_double(value.get<double>());
    if (value.is_string()) return Decimal::try_parse(value.get<std::string>());
    return std::nullopt;
}

class CloudSync : public CloudSyncBase {};

// Tombstones, product ids, products, sales and returns, then the customers' tombstones,
// ids and rows, then the orders' ids and rows: a store without sales does not read the
// cloud's sale states.
TEST_F(CloudSync, EmptyStoreAndEmptyCloudMakeTheRenewalAndTenReads) {
    const auto before = SupabaseClient::requests_sent();
    a_.sync_ok();
    EXPECT_EQ(SupabaseClient::requests_sent() - before, 11u);
}

TEST_F(CloudSync, ProductCreatedOnAAppearsOnBAndBsChangeWinsOverAsStaleCopy) {
    std::string cid;
    {
        DB a = a_.db();
        const auto pid = a.add_product("LONA-1", "Lona 440g", dec("25.9"), "", "", "", 12, true, "unit");
        cid = cloud_id_of(a, pid);
    }
    a_.sync_ok();
    const json up = cloud_product(cid);
    ASSERT_FALSE(up.is_null());
    EXPECT_EQ(up["name"], "Lona 440g");
    EXPECT_EQ(up["stock"], 12);
    EXPECT_EQ(up["track_stock"], true);

    b_.sync_ok();
    {
        DB b = b_.db();
        const auto row = b.product_by_cloud_id(cid);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->text("code"), "LONA-1");
        EXPECT_EQ(row->text("name"), "Lona 440g");
        EXPECT_EQ(row->amount("price"), dec("25.90"));
        EXPECT_EQ(row->integer("stock"), 12);
        EXPECT_TRUE(b.pending_product_syncs().empty());  // a download is not a local change

        // B renames it and types another stock: the details go up, the stock does not.
        b.update_product(row->integer("id"), "LONA-1", "Lona 440g fosca", dec("27.5"), "", "", "", "unit", 999, true);
    }
    b_.sync_ok();
    const json changed = cloud_product(cid);
    EXPECT_EQ(changed["name"], "Lona 440g fosca");
    EXPECT_EQ(changed["stock"], 12);
    {
        DB b = b_.db();
        EXPECT_EQ(b.product_by_cloud_id(cid)->integer("stock"), 12);  // the cloud's stock came back down
    }

    // A still holds the old details but has nothing queued: its run takes B's version.
    a_.sync_ok();
    EXPECT_EQ(cloud_product(cid)["name"], "Lona 440g fosca");
    DB a = a_.db();
    EXPECT_EQ(a.product_by_cloud_id(cid)->text("name"), "Lona 440g fosca");
    EXPECT_EQ(a.product_by_cloud_id(cid)->amount("price"), dec("27.50"));
}

TEST_F(CloudSync, OfflineDeletionIsHeldThroughFailingRunsAndAppliedByTheFirstThatReachesTheService) {
    std::string cid;
    std::int64_t pid = 0;
    {
        DB a = a_.db();
        pid = a.add_product("BAN-1", "Banner", dec("40"));
        a.add_product("BAN-2", "Banner grande", dec("80"));
        cid = cloud_id_of(a, pid);
    }
    a_.sync_ok();
    ASSERT_FALSE(cloud_product(cid).is_null());

    server_.stop();
    {
        DB a = a_.db();
        EXPECT_EQ(a.delete_product(pid), cid);
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        const json event = a_.sync();
        EXPECT_FALSE(event["ok"].get<bool>());
        DB a = a_.db();
        ASSERT_EQ(a.pending_product_deletes().size(), 1u);
        EXPECT_FALSE(a.product_by_cloud_id(cid));
    }

    server_.start();
    a_.sync_ok();
    EXPECT_TRUE(cloud_product(cid).is_null());
    DB a = a_.db();
    EXPECT_TRUE(a.pending_product_deletes().empty());
    EXPECT_FALSE(a.product_by_cloud_id(cid));
    EXPECT_TRUE(a.product_by_code("BAN-2"));
}

TEST_F(CloudSync, RestocksOnBothComputersAddUpInTheCloud) {
    std::string cid;
    {
        DB a = a_.db();
        cid = cloud_id_of(a, a.add_product("TIN-1", "Tinta", dec("30"), "", "", "", 10, true));
    }
    a_.sync_ok();
    b_.sync_ok();

    auto restock = [&](Computer& computer, std::int64_t quantity) {
        DB db = computer.db();
        const auto product = db.product_by_cloud_id(cid);
        ASSERT_TRUE(product);
        db.queue_restock(product->integer("id"), cid, quantity, "");
        db.restock_product(product->integer("id"), quantity);
    };
    restock(a_, 5);
    restock(b_, 3);
    a_.sync_ok();
    b_.sync_ok();
    EXPECT_EQ(cloud_product(cid)["stock"], 18);

    a_.sync_ok();  // nothing is sent twice
    EXPECT_EQ(cloud_product(cid)["stock"], 18);
    for (Computer* computer : {&a_, &b_}) {
        DB db = computer->db();
        EXPECT_TRUE(db.pending_restocks().empty());
        EXPECT_EQ(db.product_by_cloud_id(cid)->integer("stock"), 18);
    }
}

TEST_F(CloudSync, OfflineSaleGoesUpWithItsLinesIsMarkedPaidAndTakesStockOnce) {
    std::string product_cid;
    std::int64_t pid = 0;
    {
        DB a = a_.db();
        pid = a.add_product("ADS-1", "Adesivo", dec("12.5"), "", "", "", 10, true);
        product_cid = cloud_id_of(a, pid);
    }
    a_.sync_ok();
    b_.sync_ok();

    server_.stop();
    std::string sale_cid;
    {
        DB a = a_.db();
        Cart cart{
            CartItem{pid, "ADS-1", "Adesivo", dec("2"), dec("12.5"), "unit", ""},
            CartItem{std::nullopt, "", "Lona sob medida", dec("1.125"), dec("40"), "sqm", "1,50 m x 0,75 m"},
        };
        const auto sale_id = a.save_sale(cart, dec("0"), "Dinheiro", "LOCAL", "", "", "", dec("100"), dec("30"));
        sale_cid = a.sale_by_cloud_id(a.sales().front().text("cloud_id"))->text("cloud_id");
        ASSERT_EQ(a.sales().front().integer("id"), sale_id);
        EXPECT_EQ(a.product_by_id(pid)->integer("stock"), 8);
    }
    EXPECT_FALSE(a_.sync()["ok"].get<bool>());
    server_.start();

    a_.sync_ok();  // one run: uploaded, lines sent, marked paid
    const json sales = cloud("sales?select=id,status,total,paid_amount,change_amount,payment_method&id=eq." + sale_cid);
    ASSERT_EQ(sales.size(), 1u);
    EXPECT_EQ(sales[0]["status"], "paid");
    EXPECT_EQ(sales[0]["payment_method"], "Dinheiro");
    EXPECT_EQ(decimal_from(sales[0]["total"])->to_string(), "70.2");  // 2 x 12,50 + 1,13 m² x 40,00
    EXPECT_EQ(*decimal_from(sales[0]["paid_amount"]), dec("100"));
    EXPECT_EQ(*decimal_from(sales[0]["change_amount"]), dec("30"));
    const json lines = cloud("sale_items?select=id,product_id,quantity,unit_type,measurement_note&sale_id=eq." + sale_cid);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(cloud_product(product_cid)["stock"], 8);

    a_.sync_ok();
    const json b_event = b_.sync();
    ASSERT_TRUE(b_event["ok"].get<bool>()) << b_event.dump();
    EXPECT_EQ(cloud_product(product_cid)["stock"], 8);  // taken out once
    DB a = a_.db();
    EXPECT_EQ(a.product_by_id(pid)->integer("stock"), 8);
    EXPECT_EQ(count(a, "sales"), 1u);
    DB b = b_.db();
    const auto downloaded = b.sale_by_cloud_id(sale_cid);
    ASSERT_TRUE(downloaded);
    // B's run reports what it merged: the new sale and the product whose stock went down.
    EXPECT_EQ(b_event["merged"]["sales"], json::array({downloaded->integer("id")}));
    EXPECT_EQ(b_event["merged"]["products"], json::array({b.product_by_cloud_id(product_cid)->integer("id")}));
    EXPECT_EQ(b.sale_items(downloaded->integer("id")).size(), 2u);
    EXPECT_EQ(b.product_by_cloud_id(product_cid)->integer("stock"), 8);
}

// Local paid and change amounts win over a different cloud value, and a run that finds
// them equal sends no PATCH.
TEST_F(CloudSync, PaidAndChangeAmountsReachTheCloudAndOnlyDifferencesArePatched) {
    std::string sale_cid;
    {
        DB a = a_.db();
        Cart cart{CartItem{std::nullopt, "", "Serviço", dec("1"), dec("45.9"), "unit", ""}};
        a.save_sale(cart, dec("0"), "Dinheiro", "LOCAL", "", "", "", dec("50"), dec("4.1"));
        sale_cid = a.sales().front().text("cloud_id");
    }
    a_.sync_ok();
    const std::string sale_query = "sales?select=paid_amount,change_amount&id=eq." + sale_cid;
    EXPECT_EQ(*decimal_from(cloud(sale_query)[0]["paid_amount"]), dec("50"));
    EXPECT_EQ(*decimal_from(cloud(sale_query)[0]["change_amount"]), dec("4.1"));

    // Steady state: the renewal and one read each of tombstones, products, paid sales,
    // returns, customer tombstones and customers, none with anything new; nothing merged, so
    // the window touches no page.
    const auto before = SupabaseClient::requests_sent();
    const auto sent_before = SupabaseClient::bytes_sent();
    const auto received_before = SupabaseClient::bytes_received();
    const json quiet = a_.sync();
    ASSERT_TRUE(quiet["ok"].get<bool>()) << quiet.dump();
    EXPECT_EQ(SupabaseClient::requests_sent() - before, 8u);
    EXPECT_LT(SupabaseClient::bytes_sent() - sent_before + SupabaseClient::bytes_received() - received_before,
              64u * 1024u);
    EXPECT_EQ(quiet["merged"], (json{{"products", json::array()}, {"sales", json::array()}, {"customers", false},
                                     {"orders", false}}));
    EXPECT_EQ(quiet["failed"], 0);

    SupabaseClient other(endpoint_);
    other.sign_in(user_.email, user_.password);
    const json changed{{"paid_amount", 99}, {"change_amount", 0}};
    other.rest("PATCH", "sales?id=eq." + sale_cid, &changed, "return=minimal");
    a_.sync_ok();
    EXPECT_EQ(*decimal_from(cloud(sale_query)[0]["paid_amount"]), dec("50"));
    EXPECT_EQ(*decimal_from(cloud(sale_query)[0]["change_amount"]), dec("4.1"));
}

TEST_F(CloudSync, WithTheServiceStoppedARunFailsAndKeepsEveryQueue) {
    {
        DB a = a_.db();
        const auto kept = a.add_product("K-1", "Mantido", dec("5"), "", "", "", 4, true);
        a_.sync_ok();
        const auto gone = a.add_product("G-1", "Apagado", dec("5"));
        a_.sync_ok();
        a.delete_product(gone);
        a.update_product(kept, "K-1", "Mantido novo", dec("6"));
        a.queue_restock(kept, cloud_id_of(a, kept), 2, "caixa extra");
        a.restock_product(kept, 2);
        Cart cart{CartItem{kept, "K-1", "Mantido novo", dec("1"), dec("6"), "unit", ""}};
        a.save_sale(cart, dec("0"), "PIX");
    }
    server_.stop();
    const auto before = SupabaseClient::requests_sent();
    const json event = a_.sync();
    EXPECT_EQ(SupabaseClient::requests_sent() - before, 1u);  // the renewal, nothing more
    ASSERT_FALSE(event["ok"].get<bool>());
    EXPECT_EQ(event["kind"], "sync");
    EXPECT_EQ(event["silent"], true);
    EXPECT_EQ(event["error"].get<std::string>().rfind(kMsgNoConnection, 0), 0u) << event.dump();

    DB a = a_.db();
    EXPECT_EQ(a.pending_product_deletes().size(), 1u);
    EXPECT_EQ(a.pending_product_syncs().size(), 1u);
    EXPECT_EQ(a.pending_restocks().size(), 1u);
    a.close();

    server_.start();
    a_.sync_ok();
    DB after = a_.db();
    EXPECT_TRUE(after.pending_product_deletes().empty());
    EXPECT_TRUE(after.pending_product_syncs().empty());
    EXPECT_TRUE(after.pending_restocks().empty());
    EXPECT_EQ(cloud("sales?select=id&status=eq.paid").size(), 1u);
}

TEST_F(CloudSync, TheRefreshTokenRotatesAndTheNextRunUsesTheNewOne) {
    const std::string first = a_.refresh_token;
    a_.sync_ok();
    const std::string second = a_.refresh_token;
    EXPECT_FALSE(second.empty());
    EXPECT_NE(second, first);

    // The old token is spent.
    const json stale = run_cloud_sync(endpoint_, a_.db_path, first, false);
    EXPECT_FALSE(stale["ok"].get<bool>());
    EXPECT_EQ(stale["silent"], false);
    EXPECT_EQ(stale["error"].get<std::string>().rfind("Servidor HTTP 400: ", 0), 0u) << stale.dump();
    EXPECT_FALSE(stale.contains("refresh_token"));

    a_.sync_ok();
    EXPECT_NE(a_.refresh_token, second);

    // A run that fails after the renewal still hands back the token the service now expects.
    const fs::path blocked = dir_ / "not-a-database";
    fs::create_directories(blocked);
    Computer broken{blocked, a_.refresh_token, endpoint_};
    const json failed = broken.sync();
    EXPECT_FALSE(failed["ok"].get<bool>());
    ASSERT_TRUE(failed.contains("refresh_token")) << failed.dump();
    a_.refresh_token = broken.refresh_token;
    a_.sync_ok();
}

// Two computers with more rows than one answer carries: with the hosted default cap and
// with a tiny one, every list arrives whole, and products deleted on B while A still holds
// them come back (a deletion made elsewhere is not applied; A creates them again).
class CloudSyncPaging : public CloudSyncBase, public ::testing::WithParamInterface<int> {
protected:
    CloudSyncPaging() : CloudSyncBase(GetParam()) {}
};

// `products` products and `sales` paid sales of three lines each, written in one transaction.
void fill_store(DB& db, int products, int sales) {
    auto& conn = db.connection();
    sql::Transaction tx(conn);
    auto product = conn.prepare(
        "INSERT INTO products (code, name, price, sale_unit, stock, track_stock) VALUES (?, ?, '9.90', 'unit', 100, 0)");
    for (int p = 0; p < products; ++p) {
        product.reset();
        product.bind_all("C-" + std::to_string(p), "Produto " + std::to_string(p)).run();
    }
    auto sale = conn.prepare(
        "INSERT INTO sales (created_at, subtotal, discount, total, payment, fiscal_status, paid_amount, change_amount) "
        "VALUES (?, '29.70', '0.00', '29.70', 'Dinheiro', 'LOCAL', '30.00', '0.30')");
    auto line = conn.prepare(
        "INSERT INTO sale_items (sale_id, product_id, code, name, qty, unit_price, total, unit_type) "
        "VALUES (?, ?, ?, ?, '1.00', '9.90', '9.90', 'unit')");
    for (int s = 0; s < sales; ++s) {
        char moment[32];
        std::snprintf(moment, sizeof moment, "2024-%02d-%02dT%02d:%02d:%02d", 1 + s % 12, 1 + s % 28, s % 24, s % 60,
                      (s / 60) % 60);
        sale.reset();
        sale.bind_all(std::string(moment)).run();
        const auto sale_id = conn.last_insert_rowid();
        for (int l = 0; l < 3; ++l) {
            const int p = (s + l) % products;
            line.reset();
            line.bind_all(sale_id, static_cast<std::int64_t>(p + 1), "C-" + std::to_string(p),
                          "Produto " + std::to_string(p))
                .run();
        }
    }
    tx.commit();
    db.ensure_cloud_ids();
}

TEST_P(CloudSyncPaging, EveryListArrivesWholeAndProductsDeletedElsewhereComeBack) {
    const int n = GetParam() < 100 ? 25 : 1500;  // more rows than the cap in every list
    const int deleted = GetParam() < 100 ? 21 : 1100;
    {
        DB a = a_.db();
        fill_store(a, n, n);
    }
    a_.sync_ok();
    EXPECT_EQ(cloud_count("products"), n);
    EXPECT_EQ(cloud_count("sales"), n);
    EXPECT_EQ(cloud_count("sale_items"), 3 * n);

    b_.sync_ok();
    {
        DB b = b_.db();
        EXPECT_EQ(count(b, "products"), static_cast<std::size_t>(n));
        EXPECT_EQ(count(b, "sales"), static_cast<std::size_t>(n));
        EXPECT_EQ(count(b, "sale_items"), static_cast<std::size_t>(3 * n));
        EXPECT_EQ(b.connection().prepare("SELECT count(*) AS n FROM sale_items WHERE product_id IS NULL").first()->integer("n"),
                  0);
        // B deletes most of the catalogue; its run deletes them in the cloud.
        const Rows products = b.connection().prepare("SELECT id FROM products ORDER BY id").all();
        for (int i = 0; i < deleted; ++i) b.delete_product(products[static_cast<std::size_t>(i)].integer("id"));
    }
    b_.sync_ok();
    EXPECT_EQ(cloud_count("products"), n - deleted);
    EXPECT_EQ(cloud_count("product_tombstones"), deleted);

    // A still holds them: its run sees every tombstone and creates the products again.
    a_.sync_ok();
    EXPECT_EQ(cloud_count("products"), n);
    EXPECT_EQ(cloud_count("product_tombstones"), 0);
    {
        DB a = a_.db();
        EXPECT_EQ(count(a, "products"), static_cast<std::size_t>(n));
        EXPECT_TRUE(a.cloud_unacked_product_rows().empty());
    }
    b_.sync_ok();
    DB b = b_.db();
    EXPECT_EQ(count(b, "products"), static_cast<std::size_t>(n));
}

// A cancels a sale and returns part of another; B shows both after its run and its figures
// agree with A's to the cent. The cloud puts the stock back once, however often A runs.
TEST_P(CloudSyncPaging, CancellationsAndReturnsReachTheOtherComputerAndStockComesBackOnce) {
    std::string mug;
    {
        DB a = a_.db();
        mug = cloud_id_of(a, a.add_product("CAN", "Caneca", dec("20"), "", "", "", 20, true));
    }
    a_.sync_ok();  // the mug goes up before it is sold

    std::int64_t cancelled = 0, returned = 0;
    {
        DB a = a_.db();
        const auto pid = a.product_by_cloud_id(mug)->integer("id");
        const auto sell = [&](const char* qty, const Decimal& discount, const char* payment) {
            Cart cart{CartItem{pid, "CAN", "Caneca", dec(qty), dec("20"), "unit", ""},
                      CartItem{std::nullopt, "", "Arte", dec("1"), dec("15.55"), "unit", ""}};
            return a.save_sale(cart, discount, payment, "LOCAL", "", "", "", std::nullopt, std::nullopt, "Bia");
        };
        cancelled = sell("3", dec("0"), "Dinheiro");
        returned = sell("4", dec("7.35"), "PIX");
        for (int i = 0; i < 10; ++i) sell("1", dec("0"), "Crédito");  // more sales than the tiny cap
    }
    a_.sync_ok();
    b_.sync_ok();
    EXPECT_EQ(cloud_product(mug)["stock"], 3) << "20 - 3 - 4 - 10";

    {
        DB a = a_.db();
        a.cancel_sale(cancelled, SaleCancellation{"Cliente desistiu da compra", "gerente@loja.com", "",
                                                  CashRefund::NoCashMovement});
        const Rows lines = a.sale_items(returned);
        a.return_items(returned, SaleReturn{{ReturnLine{lines[0].integer("id"), dec("2")}}, "Defeito na alça", "Bia",
                                            CashRefund::NoCashMovement});
        EXPECT_EQ(a.product_by_cloud_id(mug)->integer("stock"), 8);
    }
    a_.sync_ok();
    a_.sync_ok();
    EXPECT_EQ(cloud_product(mug)["stock"], 8) << "3 back from the cancellation and 2 from the return, once";
    EXPECT_EQ(cloud_count("sale_returns"), 1);

    b_.sync_ok();
    a_.sync_ok();
    b_.sync_ok();
    EXPECT_EQ(cloud_product(mug)["stock"], 8);
    DB a = a_.db();
    DB b = b_.db();
    const auto on_b = [&](std::int64_t local) {
        return *b.sale_by_cloud_id(a.sale_by_id(local)->text("cloud_id"));
    };
    const Row b_cancelled = on_b(cancelled);
    EXPECT_FALSE(sale_counts_in_figures(b_cancelled));
    EXPECT_EQ(b_cancelled.text("cancel_reason"), "Cliente desistiu da compra");
    EXPECT_EQ(b_cancelled.text("cancelled_by"), "gerente@loja.com");
    EXPECT_EQ(b_cancelled.text("operator_name"), "Bia");
    const Row b_returned = on_b(returned);
    const Rows b_returns = b.sale_returns(b_returned.integer("id"));
    ASSERT_EQ(b_returns.size(), 1u);
    EXPECT_EQ(b_returns[0].text("reason"), "Defeito na alça");
    EXPECT_EQ(b_returns[0].amount("qty"), dec("2"));
    EXPECT_EQ(b_returns[0].amount("amount"), a.sale_returns(returned)[0].amount("amount"));

    Decimal a_total(0), b_total(0);
    for (const Row& sale : a.sales()) a_total += sale_figure_total(sale);
    for (const Row& sale : b.sales()) b_total += sale_figure_total(sale);
    EXPECT_EQ(count(b, "sales"), 12u);
    EXPECT_EQ(b_total, a_total);
    EXPECT_EQ(sale_figure_total(b_returned), sale_figure_total(*a.sale_by_id(returned)));
    EXPECT_EQ(b.product_by_cloud_id(mug)->integer("stock"), 8);
}

INSTANTIATE_TEST_SUITE_P(Caps, CloudSyncPaging, ::testing::Values(7, 1000),
                         [](const ::testing::TestParamInfo<int>& info) { return "MaxRows" + std::to_string(info.param); });

// A store and a cloud made by the version before the incremental exchange: both upgrade in
// place, nothing is lost or sent twice, and after one complete pass the runs are quiet.
TEST_F(CloudSync, AStoreAndACloudOfTheEarlierSchemaUpgradeInPlace) {
    std::string sale_cid;
    {
        DB a = a_.db();
        fill_store(a, 4, 3);
    }
    a_.sync_ok();
    b_.sync_ok();

    // Back to the earlier forms: no row versions or tombstones in the cloud, no cursors or
    // acknowledgements in the stores.
    server_.stop();
    {
        test::CloudDatabaseFile cloud(server_.data_dir() / "cloud.db");
        // Before customers and the buyer of a sale, then before row versions.
        cloud.exec(
            "DROP TABLE customers; DROP TABLE customer_tombstones; "
            "ALTER TABLE sales DROP COLUMN buyer_document; ALTER TABLE sales DROP COLUMN buyer_name; "
            "DROP TRIGGER products_version_insert; DROP TRIGGER products_version_update; "
            "DROP TRIGGER sales_version_insert; DROP TRIGGER sales_version_update; "
            "DROP TRIGGER sale_items_version_insert; DROP TRIGGER sale_items_version_update; "
            "DROP TRIGGER products_tombstone; DROP INDEX idx_products_user_version; "
            "DROP INDEX idx_sales_user_version; DROP INDEX idx_sale_items_version; "
            "ALTER TABLE products DROP COLUMN row_version; ALTER TABLE sales DROP COLUMN row_version; "
            "ALTER TABLE sale_items DROP COLUMN row_version; DROP TABLE product_tombstones; "
            "DROP TABLE row_version_seq; UPDATE settings SET value = '1' WHERE key = 'schema_version'");
    }
    for (Computer* computer : {&a_, &b_}) {
        DB db = computer->db();
        db.connection().exec(
            "DROP INDEX idx_products_cloud_unacked; DROP INDEX idx_sales_cloud_dirty; "
            "ALTER TABLE products DROP COLUMN cloud_acked; ALTER TABLE sales DROP COLUMN cloud_state; "
            "ALTER TABLE sales DROP COLUMN cloud_amounts; ALTER TABLE sales DROP COLUMN cloud_dirty; "
            "DROP TABLE cloud_sync_state; DROP TABLE customers; DROP TABLE pending_customer_delete; "
            "DROP TABLE customer_search; DROP TABLE customer_search_odd; "
            "ALTER TABLE sales DROP COLUMN buyer_document; ALTER TABLE sales DROP COLUMN buyer_name");
    }
    {
        // Made with the earlier version while the cloud was away: a new sale on A.
        DB a = a_.db();
        Cart cart{CartItem{std::nullopt, "", "Serviço", dec("1"), dec("15"), "unit", ""}};
        a.save_sale(cart, dec("0"), "PIX");
        sale_cid = a.sales().front().text("cloud_id");
    }
    server_.start();

    a_.sync_ok();
    EXPECT_EQ(cloud_count("products"), 4);
    EXPECT_EQ(cloud_count("sales"), 4);
    EXPECT_EQ(cloud_count("sale_items"), 10);
    EXPECT_EQ(cloud("sales?select=status&id=eq." + sale_cid), json::parse(R"([{"status":"paid"}])"));
    const json versions = cloud("products?select=row_version");
    for (const json& row : versions) EXPECT_GT(row["row_version"].get<long long>(), 0) << versions.dump();
    {
        DB a = a_.db();
        EXPECT_EQ(a.connection().prepare("SELECT count(*) AS n FROM sales WHERE cloud_dirty = 1").first()->integer("n"), 0);
        EXPECT_TRUE(a.cloud_unacked_product_rows().empty());
    }
    b_.sync_ok();
    {
        DB b = b_.db();
        EXPECT_EQ(count(b, "sales"), 4u);
        ASSERT_TRUE(b.sale_by_cloud_id(sale_cid));
        EXPECT_EQ(count(b, "sale_items"), 10u);
    }
    for (Computer* computer : {&a_, &b_}) {
        const auto before = SupabaseClient::requests_sent();
        computer->sync_ok();
        EXPECT_EQ(SupabaseClient::requests_sent() - before, 8u);
    }
    // Customers and buyers work on both upgraded sides.
    {
        DB a = a_.db();
        a.add_customer(CustomerFields{"Ana Souza", "529.982.247-25"});
        Cart cart{CartItem{std::nullopt, "", "Serviço", dec("1"), dec("15"), "unit", ""}};
        a.save_sale(cart, dec("0"), "PIX", "LOCAL", "", "", "", std::nullopt, std::nullopt, "", {}, "52998224725",
                    "Ana Souza");
    }
    a_.sync_ok();
    b_.sync_ok();
    {
        DB b = b_.db();
        EXPECT_EQ(b.customer_count(), 1);
        EXPECT_EQ(b.newest_sales(1).front().text("buyer_name"), "Ana Souza");
        EXPECT_EQ(count(b, "sales"), 5u);
    }

    // A computer still on the earlier version keeps working against the upgraded cloud:
    // its reads, its sale upload and its payment mark.
    SupabaseClient old(endpoint_);
    old.sign_in(user_.email, user_.password);
    EXPECT_EQ(old.rest("GET", "products?select=id,code,name,price,sale_unit,stock,track_stock&order=name").size(), 4u);
    const std::string old_sale = "7e57ab1e-0000-4000-8000-000000000001";
    const json sale_rows = json::array({json{{"id", old_sale}, {"user_id", old.user_id}, {"created_at", "2025-05-01T10:00:00"},
                                             {"subtotal", 5}, {"discount", 0}, {"total", 5}, {"paid_amount", 5},
                                             {"change_amount", 0}, {"payment_method", "PIX"}, {"status", "pending"},
                                             {"fiscal_status", "LOCAL"}, {"access_key", nullptr}, {"protocol", nullptr}}});
    old.rest("POST", "sales?on_conflict=id", &sale_rows, "resolution=merge-duplicates,return=minimal");
    old.rpc("mark_sale_paid", json{{"p_sale_id", old_sale}, {"p_payment_method", "PIX"}});
    EXPECT_EQ(old.rest("GET", "sales?select=id,status&order=created_at").size(), 6u);
    b_.sync_ok();
    DB b = b_.db();
    EXPECT_TRUE(b.sale_by_cloud_id(old_sale));
}

// The tax classification and the NFC-e answer travel both ways: a product classified on A
// reaches B, B's change comes back to A, and an authorised sale's QR content and address
// reach the other computer.
TEST_F(CloudSync, TaxClassificationAndTheNfceAnswerReachTheOtherComputer) {
    const ProductTaxFields tax = testing::full_tax();
    std::string cid, sale_cid;
    {
        DB a = a_.db();
        const auto pid = a.add_product("POSTER", "Pôster A2", dec("10"), tax, 5, true);
        cid = cloud_id_of(a, pid);
        Cart cart{CartItem{pid, "POSTER", "Pôster A2", dec("1"), dec("10"), "unit", ""}};
        a.save_sale(cart, dec("0"), "PIX", "AUTORIZADA", "35250312345678000190650010000000011000000010", "135", "{}",
                    std::nullopt, std::nullopt, "", SaleNfceAnswer{"https://nfce.example/qr?p=1|2", "https://nfce.example/consulta",
                                                                  "2025-03-07T14:05:12-03:00"});
        sale_cid = a.sales().front().text("cloud_id");
    }
    a_.sync_ok();
    const json up = cloud("products?select=ncm,cfop,csosn_cst,cest,origin,commercial_unit,gtin&id=eq." + cid);
    EXPECT_EQ(up, json::parse(R"([{"ncm": "49111090", "cfop": "5102", "csosn_cst": "102", "cest": "2806300",
                                   "origin": "2", "commercial_unit": "CX", "gtin": "4006381333931"}])"));
    b_.sync_ok();
    {
        DB b = b_.db();
        const auto row = b.product_by_cloud_id(cid);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->text("ncm") + "|" + row->text("cest") + "|" + row->text("commercial_unit") + "|" + row->text("gtin"),
                  "49111090|2806300|CX|4006381333931");
        const auto sale = b.sale_by_cloud_id(sale_cid);
        ASSERT_TRUE(sale);
        EXPECT_EQ(sale->text("nfce_qrcode"), "https://nfce.example/qr?p=1|2");
        EXPECT_EQ(sale->text("nfce_url"), "https://nfce.example/consulta");
        EXPECT_EQ(sale->text("nfce_authorized_at"), "2025-03-07T14:05:12-03:00");

        ProductTaxFields fix;
        fix.origin = "1";
        fix.cest = "";
        b.update_product(row->integer("id"), "POSTER", "Pôster A2", dec("10"), fix, "unit");
    }
    b_.sync_ok();
    a_.sync_ok();
    DB a = a_.db();
    const Row back = *a.product_by_cloud_id(cid);
    EXPECT_EQ(back.text("origin") + "|" + back.text("cest") + "|" + back.text("ncm"), "1||49111090");
}

// A store and a cloud from before the tax classification: the codes typed on the computer
// reach the cloud and the other computer instead of the cloud's empty copy coming down over them.
TEST_F(CloudSync, CodesTypedBeforeTheUpgradeSurviveTheFirstRun) {
    std::string cid;
    {
        DB a = a_.db();
        cid = cloud_id_of(a, a.add_product("A1", "Adesivo", dec("12"), "49111090", "5102", "102"));
    }
    a_.sync_ok();
    b_.sync_ok();
    // Back to the earlier forms: the cloud without the columns, and A's store too, with its
    // codes typed but never sent.
    server_.stop();
    {
        test::CloudDatabaseFile cloud(server_.data_dir() / "cloud.db");
        cloud.exec("ALTER TABLE products DROP COLUMN ncm; ALTER TABLE products DROP COLUMN cfop; "
                   "ALTER TABLE products DROP COLUMN csosn_cst; ALTER TABLE products DROP COLUMN cest; "
                   "ALTER TABLE products DROP COLUMN origin; ALTER TABLE products DROP COLUMN commercial_unit; "
                   "ALTER TABLE products DROP COLUMN gtin; ALTER TABLE sales DROP COLUMN nfce_qrcode; "
                   "ALTER TABLE sales DROP COLUMN nfce_url; ALTER TABLE sales DROP COLUMN nfce_authorized_at");
    }
    for (Computer* computer : {&a_, &b_}) {
        DB db = computer->db();
        // B had only the empty codes of the earlier cloud.
        if (computer == &b_) db.connection().exec("UPDATE products SET ncm = '', cfop = '', csosn_cst = ''");
        db.connection().exec("ALTER TABLE products DROP COLUMN cest; ALTER TABLE products DROP COLUMN origin; "
                             "ALTER TABLE products DROP COLUMN commercial_unit; ALTER TABLE products DROP COLUMN gtin; "
                             "ALTER TABLE sales DROP COLUMN nfce_qrcode; ALTER TABLE sales DROP COLUMN nfce_url; "
                             "ALTER TABLE sales DROP COLUMN nfce_authorized_at");
    }
    server_.start();

    a_.sync_ok();
    EXPECT_EQ(cloud("products?select=ncm,cfop,csosn_cst&id=eq." + cid),
              json::parse(R"([{"ncm": "49111090", "cfop": "5102", "csosn_cst": "102"}])"));
    {
        DB a = a_.db();
        EXPECT_EQ(a.product_by_cloud_id(cid)->text("ncm"), "49111090");
        EXPECT_TRUE(a.pending_product_syncs().empty());
    }
    b_.sync_ok();
    DB b = b_.db();
    EXPECT_EQ(b.product_by_cloud_id(cid)->text("cfop"), "5102");
}

// Customers and a sale naming its buyer made on A reach B; B's edit and deletion reach A;
// another account sees none of them.
TEST_F(CloudSync, CustomersAndASaleWithABuyerReachTheOtherComputer) {
    std::string sale_cid;
    {
        DB a = a_.db();
        a.add_customer(CustomerFields{"Ana Souza", "529.982.247-25", "(11) 98765-4321", "ana@exemplo.com.br",
                                      "Rua A, 1", "prefere PIX"});
        a.add_customer(CustomerFields{"Bruno Lima", "12.ABC.345/01DE-35"});
        a.add_customer(CustomerFields{"Carla"});
        Cart cart{CartItem{std::nullopt, "", "Banner", dec("1"), dec("80"), "unit", ""}};
        const auto sale = a.save_sale(cart, dec("0"), "PIX", "LOCAL", "", "", "", std::nullopt, std::nullopt, "",
                                      {}, "12ABC34501DE35", "Bruno Lima");
        sale_cid = a.sale_by_id(sale)->text("cloud_id");
    }
    a_.sync_ok();
    EXPECT_EQ(cloud_count("customers"), 3);
    EXPECT_EQ(cloud("sales?select=buyer_document,buyer_name&id=eq." + sale_cid),
              json::parse(R"([{"buyer_document":"12ABC34501DE35","buyer_name":"Bruno Lima"}])"));
    b_.sync_ok();
    {
        DB b = b_.db();
        const Rows customers = b.customers();
        ASSERT_EQ(customers.size(), 3u);
        EXPECT_EQ(customers[0].text("name"), "Ana Souza");
        EXPECT_EQ(customers[0].text("document"), "52998224725");
        EXPECT_EQ(customers[0].text("phone"), "(11) 98765-4321");
        EXPECT_EQ(customers[0].text("email"), "ana@exemplo.com.br");
        EXPECT_EQ(customers[0].text("address"), "Rua A, 1");
        EXPECT_EQ(customers[0].text("notes"), "prefere PIX");
        EXPECT_EQ(customers[1].text("document"), "12ABC34501DE35");
        EXPECT_EQ(b.customers_matching("01de", 10).size(), 1u);
        const auto sale = b.sale_by_cloud_id(sale_cid);
        ASSERT_TRUE(sale);
        EXPECT_EQ(sale->text("buyer_document"), "12ABC34501DE35");
        EXPECT_EQ(sale->text("buyer_name"), "Bruno Lima");
        // Edited and removed on B.
        const std::int64_t ana = b.customer_by_document("52998224725")->integer("id");
        b.update_customer(ana, CustomerFields{"Ana Souza", "52998224725", "(11) 90000-0000"});
        for (const Row& c : customers)
            if (c.text("name") == "Carla") b.delete_customer(c.integer("id"));
    }
    b_.sync_ok();
    a_.sync_ok();
    {
        DB a = a_.db();
        ASSERT_EQ(a.customers().size(), 2u);
        EXPECT_EQ(a.customer_by_document("52998224725")->text("phone"), "(11) 90000-0000");
        EXPECT_EQ(a.cloud_dirty_customers(0, 10).size(), 0u);
    }
    EXPECT_EQ(cloud_count("customers"), 2);

    // Another account's computer gets none of them, and its own customer stays its own.
    const test::CloudUser other = server_.create_user();
    Computer c{dir_ / "c.db", server_.sign_in(other.email, other.password).refresh_token, endpoint_};
    {
        DB db = c.db();
        db.add_customer(CustomerFields{"Cliente de outra conta"});
    }
    c.sync_ok();
    EXPECT_EQ(c.db().customers().size(), 1u);
    EXPECT_EQ(cloud_count("customers"), 2);
}

std::string parts_of(DB& db, std::int64_t sale_id) {
    std::string out;
    for (const SalePayment& p : db.sale_payments(sale_id))
        out += p.method + " " + p.amount.to_string() + "/" + p.handed.to_string() + (p.prepaid ? " sinal" : "") + "; ";
    return out;
}

// A sale paid in parts goes up with its parts and comes down on B with them (a return made
// on A taking its share there too); a sale of one payment reads as one payment on both; another
// account's computer gets none of them.
TEST_F(CloudSync, ASalePaidInPartsReachesTheOtherComputerWithItsParts) {
    std::string mixed_cid, single_cid;
    {
        DB a = a_.db();
        Cart cart{CartItem{std::nullopt, "", "Banner", dec("1"), dec("50"), "unit", ""},
                  CartItem{std::nullopt, "", "Arte", dec("1"), dec("30"), "unit", ""}};
        const auto mixed = a.save_sale(cart, dec("0"), std::vector<PaymentPart>{{"PIX", dec("50")}, {"Dinheiro", dec("50")}});
        mixed_cid = a.sale_by_id(mixed)->text("cloud_id");
        single_cid = a.sale_by_id(a.save_sale(cart, dec("0"), "Débito"))->text("cloud_id");
        a.return_items(mixed, SaleReturn{{{a.sale_items(mixed)[1].integer("id"), dec("1")}}, "defeito", "Ana",
                                         CashRefund::NoCashMovement});
    }
    a_.sync_ok();
    EXPECT_EQ(cloud("sales?select=payment_method,payments&id=eq." + mixed_cid),
              json::parse(R"([{"payment_method": "Misto", "payments": [{"method": "PIX", "amount": 50.00, "handed": 50.00,
                 "prepaid": false}, {"method": "Dinheiro", "amount": 30.00, "handed": 50.00, "prepaid": false}]}])"));
    EXPECT_EQ(cloud("sales?select=payments&id=eq." + single_cid), json::parse(R"([{"payments": null}])"));
    b_.sync_ok();
    {
        DB b = b_.db();
        const auto mixed = b.sale_by_cloud_id(mixed_cid);
        ASSERT_TRUE(mixed);
        EXPECT_EQ(mixed->text("payment"), "Misto");
        EXPECT_EQ(parts_of(b, mixed->integer("id")), "PIX 50.00/50.00; Dinheiro 30.00/50.00; ");
        // The return of 30 came down too and took the cash part first, as on A.
        const std::vector<SalePayment> parts = b.sale_payments(mixed->integer("id"));
        ASSERT_EQ(parts.size(), 2u);
        EXPECT_EQ(parts[1].refunded, dec("30"));
        EXPECT_EQ(parts[0].refunded, dec("0"));
        const auto single = b.sale_by_cloud_id(single_cid);
        ASSERT_TRUE(single);
        EXPECT_EQ(parts_of(b, single->integer("id")), "Débito 80.00/80.00; ");
    }
    const test::CloudUser other = server_.create_user();
    Computer c{dir_ / "c.db", server_.sign_in(other.email, other.password).refresh_token, endpoint_};
    c.sync_ok();
    EXPECT_TRUE(c.db().sales().empty());
}

// A customer held by another account under the same id (a copied store file) is refused
// by the cloud; the other customers still go and the refused one stays to be sent.
TEST_F(CloudSync, ACustomerIdOfAnotherAccountIsRefusedWithoutHoldingBackTheOthers) {
    const test::CloudUser other = server_.create_user();
    Computer c{dir_ / "c.db", server_.sign_in(other.email, other.password).refresh_token, endpoint_};
    std::string taken;
    {
        DB db = c.db();
        taken = db.customer_by_id(db.add_customer(CustomerFields{"Da outra conta"}))->text("cloud_id");
    }
    c.sync_ok();
    {
        DB a = a_.db();
        a.add_customer(CustomerFields{"Primeiro"});
        const auto copied = a.add_customer(CustomerFields{"Copiado"});
        a.connection().prepare("UPDATE customers SET cloud_id = ? WHERE id = ?").bind_all(taken, copied).run();
        a.add_customer(CustomerFields{"Terceiro"});
    }
    const json event = a_.sync();
    EXPECT_EQ(event["failed"], 1) << event.dump();
    EXPECT_EQ(cloud_count("customers"), 2);
    DB a = a_.db();
    const Rows waiting = a.cloud_dirty_customers(0, 10);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].text("name"), "Copiado");
    EXPECT_EQ(c.db().customers().front().text("name"), "Da outra conta");
}

}  // namespace
}  // namespace nimbra
