// A kept copy restored over the store, then synchronised: what was made since the copy
// comes back from the cloud, nothing is sent twice.
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "app/cloud/cloud_sync.h"
#include "app/cloud/supabase_client.h"
#include "app/store/backup.h"
#include "app/store/db.h"
#include "app/store/restore.h"
#include "tests/support/cloud_dev_server.h"

namespace nimbra {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Each test gets its own temporary directory, a fresh user on the dev server and a refresh token
// from signing in.
class RestoreSync : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        // Two random draws make the directory name unlikely to clash with a parallel run.
        dir_ = fs::temp_directory_path() / ("nimbra-restore-sync-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir_);
        user_ = server_.create_user();
        endpoint_ = CloudEndpoint{server_.base_url(), server_.publishable_key()};
        token_ = server_.sign_in(user_.email, user_.password).refresh_token;
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing during teardown.
        fs::remove_all(dir_, ignored);
    }
    fs::path store() const { return dir_ / "nimbra.db"; }
    // Each run hands back the refresh token to use next, so it replaces token_. A run reporting ok
    // false fails the test with the whole event printed.
    void sync_ok() {
        const json event = run_cloud_sync(endpoint_, store(), token_, true);
        ASSERT_TRUE(event["ok"].get<bool>()) << event.dump();
        token_ = event["refresh_token"].get<std::string>();
    }
    // Reads the cloud through a separately signed-in client, so results do not depend on the local
    // store.
    json cloud(const std::string& resource) {
        SupabaseClient client(endpoint_);
        client.sign_in(user_.email, user_.password);
        return client.rest("GET", resource);
    }
    static std::int64_t sell(DB& db, std::int64_t pid, const char* qty) {
        // One-item sale at price 20 with no discount, paid by PIX.
        return db.save_sale({CartItem{pid, "C", "Caneca", dec(qty), dec("20"), "unit", ""}}, dec(0), "PIX");
    }

    test::CloudDevServer server_;
    test::CloudUser user_;
    CloudEndpoint endpoint_;
    std::string token_;
    fs::path dir_;
};

TEST_F(RestoreSync, TheNextRunAfterARestoreLosesNothingAndSendsNothingTwice) {
    std::string product;
    fs::path copy;
    {
        // Each DB lives in its own block, so the store is closed before a sync, backup or restore
        // touches the file.
        DB db(store());
        const auto pid = db.add_product("C", "Caneca", dec("20"), "", "", "", 10, true);
        product = db.product_by_id(pid)->text("cloud_id");
    }
    sync_ok();
    {
        DB db(store());
        sell(db, db.product_by_cloud_id(product)->integer("id"), "2");
    }
    sync_ok();
    {
        DB db(store());
        // Queued in the copy, sent right after it: must not be sent again.
        db.queue_restock(db.product_by_cloud_id(product)->integer("id"), product, 5, "antes do backup");
        copy = make_backup(db, dir_ / "backups", "", std::chrono::system_clock::now()).database;
    }
    sync_ok();
    {
        DB db(store());
        sell(db, db.product_by_cloud_id(product)->integer("id"), "1");
    }
    sync_ok();
    ASSERT_EQ(cloud("products?select=stock&id=eq." + product)[0]["stock"], 12);  // 10 - 2 + 5 - 1

    // The restored store holds only the first sale and the restock queue as it was at copy time,
    // though that restock already reached the cloud.
    restore_backup(store(), copy, dir_ / "backups", std::chrono::system_clock::now());
    {
        DB db(store());
        ASSERT_EQ(db.sales().size(), 1u);
        EXPECT_TRUE(db.full_sync_pending());
    }
    // The checks below must still hold after a second run, so a run that resends something is
    // caught.
    sync_ok();
    sync_ok();

    // One sale from before the copy and one from after; a resend would make three.
    EXPECT_EQ(cloud("sales?select=id").size(), 2u) << "no sale sent twice";
    EXPECT_EQ(cloud("sale_items?select=id").size(), 2u);
    EXPECT_EQ(cloud("products?select=stock&id=eq." + product)[0]["stock"], 12) << "no restock or sale counted twice";
    DB db(store());
    EXPECT_EQ(db.sales().size(), 2u) << "the sale made after the copy came back from the cloud";
    EXPECT_EQ(db.product_by_cloud_id(product)->integer("stock"), 12);
    // The restock queued before the copy must count as sent, not wait in the queue again.
    EXPECT_TRUE(db.pending_restocks().empty());
}

}  // namespace
}  // namespace nimbra
