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
#include "tests/support/cloud_dev_server.h"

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

fs::path fresh_dir() {
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / ("nimbra-sync-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir);
    return dir;
}

// One computer: its store file and the session it keeps between runs.
struct Computer {
    fs::path db_path;
    std::string refresh_token;
    CloudEndpoint endpoint;

    json sync() {
        json event = run_cloud_sync(endpoint, db_path, refresh_token, true);
        if (event.contains("refresh_token")) refresh_token = event["refresh_token"].get<std::string>();
        return event;
    }
    void sync_ok() {
        const json event = sync();
        ASSERT_TRUE(event["ok"].get<bool>()) << event.dump();
    }
    DB db() const { return DB(db_path); }
};

class CloudSync : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fresh_dir();
        user_ = server_.create_user();
        endpoint_ = CloudEndpoint{server_.base_url(), server_.publishable_key()};
        a_ = Computer{dir_ / "a.db", server_.sign_in(user_.email, user_.password).refresh_token, endpoint_};
        b_ = Computer{dir_ / "b.db", server_.sign_in(user_.email, user_.password).refresh_token, endpoint_};
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // A read of the cloud as the account's owner sees it.
    json cloud(const std::string& resource) {
        SupabaseClient client(endpoint_);
        client.sign_in(user_.email, user_.password);
        return client.rest("GET", resource);
    }
    json cloud_product(const std::string& cloud_id) {
        const json rows = cloud("products?select=id,code,name,price,sale_unit,stock,track_stock&id=eq." + cloud_id);
        return rows.empty() ? json() : rows[0];
    }
    static std::string cloud_id_of(DB& db, std::int64_t pid) { return db.product_by_id(pid)->text("cloud_id"); }
    static std::size_t count(DB& db, const char* table) {
        return static_cast<std::size_t>(
            db.connection().prepare(std::string("SELECT count(*) AS n FROM ") + table).first()->integer("n"));
    }

    test::CloudDevServer server_;
    test::CloudUser user_;
    CloudEndpoint endpoint_;
    fs::path dir_;
    Computer a_;
    Computer b_;
};

TEST_F(CloudSync, EmptyStoreAndEmptyCloudMakeTheRenewalAndFiveReads) {
    const auto before = SupabaseClient::requests_sent();
    a_.sync_ok();
    EXPECT_EQ(SupabaseClient::requests_sent() - before, 6u);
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
    b_.sync_ok();
    EXPECT_EQ(cloud_product(product_cid)["stock"], 8);  // taken out once
    DB a = a_.db();
    EXPECT_EQ(a.product_by_id(pid)->integer("stock"), 8);
    EXPECT_EQ(count(a, "sales"), 1u);
    DB b = b_.db();
    const auto downloaded = b.sale_by_cloud_id(sale_cid);
    ASSERT_TRUE(downloaded);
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

    // Steady state: renewal, products, sale states, lines, products, paid sales, lines.
    const auto before = SupabaseClient::requests_sent();
    a_.sync_ok();
    EXPECT_EQ(SupabaseClient::requests_sent() - before, 7u);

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

}  // namespace
}  // namespace nimbra
