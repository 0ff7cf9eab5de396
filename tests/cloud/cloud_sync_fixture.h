// Two computers (two store files, one account) and the local stand-in service on a free
// loopback port, for the synchronisation tests.
#pragma once

#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/cloud/cloud_sync.h"
#include "app/cloud/supabase_client.h"
#include "app/store/db.h"
#include "tests/support/cloud_dev_server.h"

namespace nimbra {

using nlohmann::json;
namespace fs = std::filesystem;

inline fs::path fresh_dir() {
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

// The stand-in cuts every read answer to `max_rows` rows, as a hosted project does.
class CloudSyncBase : public ::testing::Test {
protected:
    explicit CloudSyncBase(int max_rows = 1000)
        : server_(test::CloudDevServer::Options{{}, {"--max-rows", std::to_string(max_rows)}, false}) {}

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
    // How many rows the account holds in a table, counted by the service.
    long long cloud_count(const std::string& table) {
        SupabaseClient client(endpoint_);
        client.sign_in(user_.email, user_.password);
        return client.read_page(table + "?select=id&limit=1", "count=exact").total.value_or(-1);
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

}  // namespace nimbra
