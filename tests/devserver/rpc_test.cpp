// Database functions of the stand-in service: restock_product and mark_sale_paid.
#include "tests/support/cloud_dev_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

namespace nimbra::test {
namespace {

using nlohmann::json;

class RpcTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new CloudDevServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { user_ = server().create_user(); }
    static CloudDevServer& server() { return *server_; }

    HttpResult rpc(const std::string& name, const json& body, const CloudUser* as = nullptr) const {
        return server().request("POST", "/rest/v1/rpc/" + name, body.dump(), (as ? as : &user_)->access_token);
    }
    HttpResult rest(const std::string& method, const std::string& resource, const json& body = nullptr) const {
        return server().request(method, "/rest/v1/" + resource, body.is_null() ? "" : body.dump(), user_.access_token);
    }
    long long stock(const std::string& id) const {
        HttpResult r = rest("GET", "products?select=stock&id=eq." + id);
        json rows = json::parse(r.body);
        return rows.empty() ? -1 : rows[0]["stock"].get<long long>();
    }
    std::string new_product(const std::string& name, int stock, bool track) {
        std::string id = next_id();
        EXPECT_EQ(rest("POST", "products",
                       {{"id", id}, {"user_id", user_.id}, {"name", name}, {"price", 10}, {"stock", stock}, {"track_stock", track}})
                      .status,
                  201);
        return id;
    }
    // A pending sale with its lines, uploaded the way the synchronisation does it.
    std::string new_sale(const std::vector<std::pair<std::string, std::string>>& lines) {
        std::string sale = next_id();
        json row = {{"id", sale}, {"user_id", user_.id}, {"created_at", "2025-03-07T14:05:09"}, {"total", 1},
                    {"payment_method", "Dinheiro"}, {"status", "pending"}};
        EXPECT_EQ(rest("POST", "sales?on_conflict=id", json::array({row})).status, 201);
        json items = json::array();
        for (const auto& [product, qty] : lines) {
            items.push_back({{"id", next_id()}, {"sale_id", sale}, {"product_id", product}, {"product_name", "x"},
                             {"quantity", json::parse(qty)}, {"unit_price", 1}, {"subtotal", 1}});
        }
        EXPECT_EQ(rest("POST", "sale_items?on_conflict=id", items).status, 201);
        return sale;
    }
    static std::string next_id() {
        static std::atomic<int> n{0};
        char buf[40];
        std::snprintf(buf, sizeof buf, "%08x-1111-4111-8111-%012d", static_cast<unsigned>(std::rand()), n++);
        return buf;
    }

    static CloudDevServer* server_;
    CloudUser user_;
};
CloudDevServer* RpcTest::server_ = nullptr;

TEST_F(RpcTest, RestockAddsToTheCallersProduct) {
    std::string id = new_product("Caneca", 10, true);
    HttpResult r = rpc("restock_product", {{"p_product_id", id}, {"p_quantity", 5}, {"p_note", "Reposição Nimbra Fiscal"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "15");
    EXPECT_EQ(rpc("restock_product", {{"p_product_id", id}, {"p_quantity", 2}}).body, "17") << "the note is optional";
    EXPECT_EQ(stock(id), 17);

    struct Case {
        json body;
        int status;
        std::string code;
    };
    const std::vector<Case> refused = {
        {{{"p_product_id", id}, {"p_quantity", 0}, {"p_note", ""}}, 400, "22023"},
        {{{"p_product_id", id}, {"p_quantity", -3}, {"p_note", ""}}, 400, "22023"},
        {{{"p_product_id", id}, {"p_quantity", 1.5}, {"p_note", ""}}, 400, "22P02"},
        {{{"p_product_id", next_id()}, {"p_quantity", 1}, {"p_note", ""}}, 400, "P0002"},
        {{{"p_product_id", "abc"}, {"p_quantity", 1}}, 400, "22P02"},
        {{{"p_product_id", id}}, 404, "PGRST202"},
        {{{"p_product_id", id}, {"p_quantity", 1}, {"p_extra", 1}}, 404, "PGRST202"},
    };
    for (const auto& c : refused) {
        HttpResult e = rpc("restock_product", c.body);
        ASSERT_EQ(e.status, c.status) << c.body.dump() << " -> " << e.body;
        EXPECT_EQ(json::parse(e.body)["code"], c.code) << c.body.dump();
    }
    EXPECT_EQ(stock(id), 17);

    CloudUser other = server().create_user();
    EXPECT_EQ(rpc("restock_product", {{"p_product_id", id}, {"p_quantity", 100}}, &other).status, 400);
    HttpResult anon = server().request("POST", "/rest/v1/rpc/restock_product",
                                       json{{"p_product_id", id}, {"p_quantity", 1}}.dump(), server().publishable_key());
    EXPECT_EQ(anon.status, 401);
    EXPECT_EQ(stock(id), 17) << "neither another user nor an anonymous call changed the stock";
}

TEST_F(RpcTest, MarkSalePaidTakesTrackedItemsOutOnce) {
    std::string tracked = new_product("Caneca", 10, true);
    std::string untracked = new_product("Lona", 0, false);
    std::string sale = new_sale({{tracked, "2"}, {untracked, "3.5"}, {tracked, "1"}});

    HttpResult first = rpc("mark_sale_paid", {{"p_sale_id", sale}, {"p_payment_method", "PIX"}});
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.body, "true");
    EXPECT_EQ(stock(tracked), 7);
    EXPECT_EQ(stock(untracked), 0);
    EXPECT_EQ(rpc("mark_sale_paid", {{"p_sale_id", sale}, {"p_payment_method", "PIX"}}).body, "false");
    EXPECT_EQ(stock(tracked), 7);

    json state = json::parse(rest("GET", "sales?select=status,payment_method&id=eq." + sale).body);
    EXPECT_EQ(state[0], json({{"status", "paid"}, {"payment_method", "PIX"}}));

    EXPECT_EQ(rpc("mark_sale_paid", {{"p_sale_id", next_id()}, {"p_payment_method", "PIX"}}).status, 400);
    CloudUser other = server().create_user();
    std::string second = new_sale({{tracked, "1"}});
    EXPECT_EQ(rpc("mark_sale_paid", {{"p_sale_id", second}, {"p_payment_method", "PIX"}}, &other).status, 400);
    EXPECT_EQ(stock(tracked), 7) << "another user cannot pay this user's sale";
}

TEST_F(RpcTest, ConcurrentMarksOfOneSaleTakeStockOutOnce) {
    std::string tracked = new_product("Caneca", 50, true);
    std::string sale = new_sale({{tracked, "4"}});
    std::atomic<int> marked{0}, unchanged{0}, failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            HttpResult r = rpc("mark_sale_paid", {{"p_sale_id", sale}, {"p_payment_method", "Dinheiro"}});
            if (r.status == 200 && r.body == "true") ++marked;
            else if (r.status == 200 && r.body == "false") ++unchanged;
            else ++failed;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(marked.load(), 1);
    EXPECT_EQ(unchanged.load(), 7);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(stock(tracked), 46);
}

TEST_F(RpcTest, UnknownFunctionsAndMethods) {
    HttpResult unknown = rpc("apagar_tudo", json::object());
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(json::parse(unknown.body)["code"], "PGRST202");
    HttpResult get = server().request("GET", "/rest/v1/rpc/mark_sale_paid", "", user_.access_token);
    EXPECT_EQ(get.status, 405);
    HttpResult empty = server().request("POST", "/rest/v1/rpc/mark_sale_paid", "", user_.access_token);
    EXPECT_EQ(empty.status, 404) << "no body means no arguments, and p_sale_id is required";
    HttpResult bad = server().request("POST", "/rest/v1/rpc/mark_sale_paid", "[1]", user_.access_token);
    EXPECT_EQ(bad.status, 400);
}

}  // namespace
}  // namespace nimbra::test
