// What one synchronisation run puts on the wire, in which order, and which failures it
// skips or ends on, against a recording server that plays the cloud.
#include <atomic>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cloud/cloud_sync.h"
#include "app/store/db.h"
#include "tests/cloud/recording_server.h"

namespace nimbra {
namespace {

using nlohmann::json;
using test::RecordingServer;
using test::Reply;
using test::Seen;
namespace fs = std::filesystem;

constexpr const char* kKey = "sb_publishable_testKey";
const std::string kProductsQuery = "/rest/v1/products?select=id,code,name,price,sale_unit,stock,track_stock&order=name";
const std::string kStatesQuery = "/rest/v1/sales?select=id,status,paid_amount,change_amount&order=created_at";

// A store with one item of every kind the run sends, and the cloud's view of it.
class SyncWire : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("nimbra-wire-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir_);
        db_path_ = dir_ / "nimbra.db";

        DB db(db_path_);
        const auto known = db.add_product("P-1", "Conhecido", dec("10"), "", "", "", 7, true);
        db.add_product("P-2", "Novo", dec("2.5"), "", "", "", 3, false, "meter");
        const auto quiet = db.add_product("", "Sem fila", dec("1"));
        for (const Row& entry : db.pending_product_syncs()) {
            if (entry.integer("product_id") == quiet) db.finish_product_sync(entry.integer("pending_id"), entry);
        }
        db.connection().exec(
            "INSERT INTO pending_product_delete (cloud_product_id, created_at) "
            "VALUES ('abc&id=neq.x', '2025-01-01T00:00:00')");
        known_cid_ = db.product_by_id(known)->text("cloud_id");
        new_cid_ = db.product_by_code("P-2")->text("cloud_id");
        quiet_cid_ = db.product_by_id(quiet)->text("cloud_id");
        db.queue_restock(known, known_cid_, 5, "");
        db.restock_product(known, 5);

        Cart cart{CartItem{std::nullopt, "", "Serviço", dec("1"), dec("20"), "unit", ""}};
        db.save_sale(cart, dec("0"), "PIX", "LOCAL", "", "", "", dec("20"), dec("0"));
        db.save_sale(cart, dec("0"), "Dinheiro", "LOCAL", "", "", "", dec("50"), dec("30"));
        db.save_sale(cart, dec("0"), "Crédito");
        const Rows sales = db.sales();  // newest first
        for (const Row& sale : sales) sale_cids_.insert(sale_cids_.begin(), sale.text("cloud_id"));
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    Reply answer(const Seen& s) {
        if (s.target == "/auth/v1/token?grant_type=refresh_token") {
            return Reply{200, R"({"access_token":"acc","refresh_token":"next-token","user":{"id":"user-1"}})"};
        }
        if (fail_target_ == s.method + " " + s.target) return Reply{500, R"({"message":"falhou"})"};
        if (s.method == "GET" && s.target == kProductsQuery) {
            return Reply{200, json::array({json{{"id", known_cid_}, {"code", "P-1"}, {"name", "Conhecido"},
                                                {"price", 10}, {"sale_unit", "unit"}, {"stock", 7},
                                                {"track_stock", true}}})
                                  .dump()};
        }
        if (s.method == "GET" && s.target == kStatesQuery) {
            return Reply{200, json::array({
                                  json{{"id", sale_cids_[0]}, {"status", "paid"}, {"paid_amount", 20}, {"change_amount", 0}},
                                  json{{"id", sale_cids_[1]}, {"status", "pending"}, {"paid_amount", 1.5},
                                       {"change_amount", 0}},
                              })
                                  .dump()};
        }
        if (s.method == "GET") return Reply{200, "[]"};
        return Reply{201, ""};
    }

    json run() {
        RecordingServer server([this](const Seen& s) { return answer(s); });
        json event = run_cloud_sync(CloudEndpoint{server.url(), kKey}, db_path_, "old-token", true);
        seen_ = server.seen();
        return event;
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const Seen& s : seen_) out.push_back(s.method + " " + s.target);
        return out;
    }

    fs::path dir_;
    fs::path db_path_;
    std::string known_cid_, new_cid_, quiet_cid_;
    std::vector<std::string> sale_cids_;  // by local id
    std::string fail_target_;
    std::vector<Seen> seen_;
};

TEST_F(SyncWire, OneRunSendsEveryStepInOrder) {
    const json event = run();
    ASSERT_TRUE(event["ok"].get<bool>()) << event.dump();
    EXPECT_EQ(event["refresh_token"], "next-token");

    const std::vector<std::string> expected = {
        "POST /auth/v1/token?grant_type=refresh_token",
        "DELETE /rest/v1/products?id=eq.abc%26id%3Dneq.x",
        "GET " + kProductsQuery,
        "PATCH /rest/v1/products?id=eq." + known_cid_,
        "POST /rest/v1/products",  // the new product, from its pending change
        "POST /rest/v1/products",  // the product the cloud lacks, without a pending change
        "POST /rest/v1/rpc/restock_product",
        "GET " + kStatesQuery,
        "PATCH /rest/v1/sales?id=eq." + sale_cids_[1],  // only the sale whose amounts differ
        "POST /rest/v1/sales?on_conflict=id",
        "POST /rest/v1/sale_items?on_conflict=id",
        "POST /rest/v1/rpc/mark_sale_paid",
        "POST /rest/v1/rpc/mark_sale_paid",
        "GET " + kProductsQuery,
        "GET /rest/v1/sales?select=id,created_at,subtotal,discount,total,paid_amount,change_amount,payment_method,"
        "status,fiscal_status,access_key,protocol&status=eq.paid&order=created_at",
        "GET /rest/v1/sale_items?select=id,sale_id,product_id,product_code,product_name,quantity,unit_price,"
        "subtotal,unit_type,measurement_note&order=created_at",
    };
    ASSERT_EQ(lines(), expected);

    EXPECT_EQ(seen_[0].body, R"({"refresh_token":"old-token"})");
    EXPECT_EQ(seen_[1].header("Prefer"), "return=minimal");
    EXPECT_EQ(seen_[2].header("Authorization"), "Bearer acc");

    // A PATCH carries the details only: no id, owner or stock.
    EXPECT_EQ(json::parse(seen_[3].body), (json{{"code", "P-1"}, {"name", "Conhecido"}, {"price", 10.0},
                                                {"sale_unit", "unit"}, {"track_stock", true}, {"active", true}}));
    EXPECT_EQ(json::parse(seen_[4].body),
              (json{{"id", new_cid_}, {"user_id", "user-1"}, {"code", "P-2"}, {"name", "Novo"}, {"price", 2.5},
                    {"sale_unit", "meter"}, {"track_stock", false}, {"active", true}, {"stock", 3}}));
    const json quiet = json::parse(seen_[5].body);
    EXPECT_EQ(quiet["id"], quiet_cid_);
    EXPECT_TRUE(quiet["code"].is_null());
    EXPECT_EQ(json::parse(seen_[6].body), (json{{"p_product_id", known_cid_}, {"p_quantity", 5},
                                                {"p_note", "Reposição Nimbra Fiscal"}}));
    EXPECT_EQ(json::parse(seen_[8].body), (json{{"paid_amount", 50.0}, {"change_amount", 30.0}}));

    const json uploaded = json::parse(seen_[9].body);
    ASSERT_EQ(uploaded.size(), 1u);
    EXPECT_EQ(uploaded[0]["id"], sale_cids_[2]);
    EXPECT_EQ(uploaded[0]["status"], "pending");
    EXPECT_EQ(uploaded[0]["user_id"], "user-1");
    EXPECT_EQ(uploaded[0]["payment_method"], "Crédito");
    EXPECT_EQ(uploaded[0]["total"], 20.0);
    EXPECT_TRUE(uploaded[0]["access_key"].is_null());
    EXPECT_EQ(seen_[9].header("Prefer"), "resolution=merge-duplicates,return=minimal");

    const json lines_up = json::parse(seen_[10].body);
    ASSERT_EQ(lines_up.size(), 3u);  // every line, every run
    EXPECT_EQ(lines_up[0]["sale_id"], sale_cids_[0]);
    EXPECT_TRUE(lines_up[0]["product_id"].is_null());
    EXPECT_EQ(lines_up[0]["quantity"], 1.0);
    EXPECT_EQ(lines_up[0]["measurement_note"], "");

    EXPECT_EQ(json::parse(seen_[11].body), (json{{"p_sale_id", sale_cids_[1]}, {"p_payment_method", "Dinheiro"}}));
    EXPECT_EQ(json::parse(seen_[12].body), (json{{"p_sale_id", sale_cids_[2]}, {"p_payment_method", "Crédito"}}));

    DB db(db_path_);
    EXPECT_TRUE(db.pending_product_deletes().empty());
    EXPECT_TRUE(db.pending_product_syncs().empty());
    EXPECT_TRUE(db.pending_restocks().empty());
}

TEST_F(SyncWire, ARefusedItemIsSkippedAndItsEntryKept) {
    fail_target_ = "POST /rest/v1/products";  // both creations refused
    const json event = run();
    ASSERT_TRUE(event["ok"].get<bool>()) << event.dump();
    DB db(db_path_);
    const Rows left = db.pending_product_syncs();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].text("cloud_product_id"), new_cid_);
    EXPECT_TRUE(db.pending_restocks().empty());
}

TEST_F(SyncWire, AFailedUploadEndsTheRunAndKeepsWhatWasSentBefore) {
    fail_target_ = "POST /rest/v1/sales?on_conflict=id";
    const json event = run();
    ASSERT_FALSE(event["ok"].get<bool>());
    EXPECT_EQ(event["error"], "Servidor HTTP 500: falhou");
    EXPECT_EQ(event["refresh_token"], "next-token");
    EXPECT_EQ(lines().back(), fail_target_);  // nothing after the failing step

    DB db(db_path_);
    EXPECT_TRUE(db.pending_product_deletes().empty());
    EXPECT_TRUE(db.pending_product_syncs().empty());
    EXPECT_TRUE(db.pending_restocks().empty());
}

TEST_F(SyncWire, ARenewalWithoutUserEndsTheRunBeforeTheStoreIsOpened) {
    RecordingServer server([](const Seen&) { return Reply{200, R"({"access_token":"acc"})"}; });
    fs::remove(db_path_);
    const json event = run_cloud_sync(CloudEndpoint{server.url(), kKey}, db_path_, "tok", false);
    EXPECT_FALSE(event["ok"].get<bool>());
    EXPECT_EQ(event["error"], "Não foi possível identificar a conta do usuário.");
    EXPECT_EQ(server.seen().size(), 1u);
    EXPECT_FALSE(fs::exists(db_path_));
}

}  // namespace
}  // namespace nimbra
