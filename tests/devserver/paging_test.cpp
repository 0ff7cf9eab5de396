// The stand-in behaves like a hosted project where synchronisation at scale depends on it:
// read answers cut to max-rows with PostgREST's Content-Range, limit/offset and the Range
// header, the `columns` parameter of inserts, row versions and product tombstones, and 429
// with Retry-After beyond a rate limit.
#include "tests/support/cloud_dev_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nimbra::test {
namespace {

using nlohmann::json;

// The first group comes from std::rand and the last is n padded to 12 digits. The same n can
// therefore give a different id on each call, while the tail still shows which n was used.
std::string uuid(int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-%012d", static_cast<unsigned>(std::rand()), n);
    return buf;
}

// A service with a cap of 7 rows per answer, one account and 20 products.
class PagingTest : public ::testing::Test {
protected:
    // One server serves the whole suite, started with --max-rows 7, so no read answer holds more
    // than 7 rows. It is deleted once, after the last test.
    static void SetUpTestSuite() {
        server_ = new CloudDevServer(CloudDevServer::Options{{}, {"--max-rows", "7"}, false});
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    // Each test gets a new account, so the 20-row totals below count only the products that test
    // created.
    void SetUp() override { user_ = server_->create_user(); }

    // Prefixes /rest/v1/ and sends user_'s token unless as names another account. body is already
    // serialised text.
    HttpResult call(const std::string& method, const std::string& resource, const std::string& body = "",
                    std::map<std::string, std::string> headers = {}, const CloudUser* as = nullptr) const {
        return server_->request(method, "/rest/v1/" + resource, body, (as ? as : &user_)->access_token, headers);
    }
    json product(const std::string& id, const std::string& name) const {
        return json{{"id", id}, {"user_id", user_.id}, {"code", nullptr}, {"name", name}, {"price", 1},
                    {"sale_unit", "unit"}, {"track_stock", false}, {"active", true}, {"stock", 0}};
    }
    // Zero-padded names (P00 to P19) make name order match the insertion index, which the
    // first_name checks rely on.
    void add_products(int n) {
        json rows = json::array();
        for (int i = 0; i < n; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "P%02d", i);
            rows.push_back(product(uuid(i), name));
        }
        ASSERT_EQ(call("POST", "products", rows.dump()).status, 201);
    }
    static long long version(const json& row) { return row.at("row_version").get<long long>(); }

    static CloudDevServer* server_;
    CloudUser user_;
};
CloudDevServer* PagingTest::server_ = nullptr;

TEST_F(PagingTest, ReadsAreCutToMaxRowsWithPostgrestContentRange) {
    add_products(20);
    struct Case {
        std::string query;
        std::map<std::string, std::string> headers;
        int status;
        std::string first_name;  // of the answer, "" when empty
        std::size_t rows;
        std::string content_range;
    };
    const std::map<std::string, std::string> count{{"Prefer", "count=exact"}};
    const std::vector<Case> cases = {
        {"", {}, 200, "P00", 7, "0-6/*"},
        {"", count, 206, "P00", 7, "0-6/20"},
        {"&limit=5", {}, 200, "P00", 5, "0-4/*"},
        {"&limit=50&offset=14", {}, 200, "P14", 6, "14-19/*"},
        {"&offset=7", count, 206, "P07", 7, "7-13/20"},
        {"&limit=100&offset=13", count, 206, "P13", 7, "13-19/20"},
        {"", {{"Range", "3-5"}}, 200, "P03", 3, "3-5/*"},
        {"", {{"Range", "15-"}, {"Range-Unit", "items"}, {"Prefer", "count=exact"}}, 206, "P15", 5, "15-19/20"},
        {"&offset=2", {{"Range", "0-4"}}, 200, "P02", 3, "2-4/*"},  // both: the rows both allow
        {"&name=eq.none", count, 200, "", 0, "*/0"},
        {"&name=in.(P01,P02)", count, 200, "P01", 2, "0-1/2"},
    };
    for (const Case& c : cases) {
        const HttpResult r = call("GET", "products?select=name&order=name" + c.query, "", c.headers);
        ASSERT_EQ(r.status, c.status) << c.query << " -> " << r.body;
        const json rows = json::parse(r.body);
        EXPECT_EQ(rows.size(), c.rows) << c.query;
        if (!rows.empty()) {
            EXPECT_EQ(rows[0]["name"], c.first_name) << c.query;
        }
        EXPECT_EQ(r.headers.at("content-range"), c.content_range) << c.query;
    }
    // Offset 25 lies past the 20 rows, so with a count the read is refused as an unsatisfiable
    // range: 416 with PGRST103.
    const HttpResult beyond = call("GET", "products?select=name&offset=25", "", count);
    EXPECT_EQ(beyond.status, 416);
    EXPECT_EQ(json::parse(beyond.body)["code"], "PGRST103");

    // Keyset paging on row_version reads every row once, whatever the cap.
    std::vector<std::string> names;
    long long after = 0;
    // limit=1000 asks for more than the cap, so pages come back with 7, 7 and 6 rows, and the
    // fourth is empty and ends the loop. Ten pages is only an upper bound.
    for (int page = 0; page < 10; ++page) {
        const json rows = json::parse(
            call("GET", "products?select=name,row_version&row_version=gt." + std::to_string(after) +
                            "&order=row_version&limit=1000")
                .body);
        if (rows.empty()) break;
        for (const json& row : rows) {
            names.push_back(row["name"]);
            EXPECT_GT(version(row), after);
            // Each page starts after the highest version seen so far. This works because
            // order=row_version returns versions in ascending order.
            after = version(row);
        }
    }
    EXPECT_EQ(names.size(), 20u);
}

TEST_F(PagingTest, ColumnsNameTheInsertedColumnsAndAreNoFilter) {
    const std::string a = uuid(1), b = uuid(2);
    // Objects may differ with `columns`; keys outside it are ignored; a named column that an
    // object lacks takes its default with missing=default.
    const json rows = json::array({
        json{{"id", a}, {"name", "Com preço"}, {"price", 5}, {"not_a_column", 1}},
        json{{"id", b}, {"name", "Sem preço"}},
    });
    // columns limits the insert to id, name and price. not_a_column is dropped, and with
    // missing=default the second object's absent price takes the column default, which reads back
    // as 0.
    HttpResult r = call("POST", "products?columns=id,name,price&select=id,name,price", rows.dump(),
                        {{"Prefer", "return=representation,missing=default"}});
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(json::parse(r.body), json::parse(R"([{"id":")" + a + R"(","name":"Com preço","price":5},{"id":")" + b +
                                               R"(","name":"Sem preço","price":0}])"));

    // Without missing=default a lacking column is null, which price refuses.
    const json lacking = json::array({json{{"id", uuid(3)}, {"name", "Nulo"}}});
    // Without missing=default the absent price becomes null, and the not_null_violation 23502
    // refuses it.
    r = call("POST", "products?columns=id,name,price", lacking.dump());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(json::parse(r.body)["code"], "23502");

    // An upsert with columns changes only the named columns of the existing row.
    const json renamed = json::array({json{{"id", a}, {"name", "Renomeado"}, {"price", 99}}});
    // Only id and name are written on conflict, so price keeps its 5 although the body sends 99.
    r = call("POST", "products?on_conflict=id&columns=id,name", renamed.dump(),
             {{"Prefer", "resolution=merge-duplicates,return=minimal"}});
    ASSERT_EQ(r.status, 201) << r.body;
    const json after = json::parse(call("GET", "products?select=name,price&id=eq." + a).body);
    EXPECT_EQ(after, json::parse(R"([{"name":"Renomeado","price":5}])"));

    // A name in columns that the table lacks is refused with PGRST204.
    r = call("POST", "products?columns=id,nope", lacking.dump());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(json::parse(r.body)["code"], "PGRST204");
}

TEST_F(PagingTest, EveryWriteTakesAHigherRowVersionAndADeletionLeavesATombstone) {
    const std::string id = uuid(9);
    json row = product(id, "Versão");
    // The client's row_version of 1 is ignored, and the version read back must be above it.
    row["row_version"] = 1;  // a client's number is ignored
    ASSERT_EQ(call("POST", "products", row.dump()).status, 201);
    auto current = [&] {
        const json rows = json::parse(call("GET", "products?select=row_version&id=eq." + id).body);
        return rows.empty() ? 0LL : version(rows[0]);
    };
    const long long created = current();
    EXPECT_GT(created, 1);
    ASSERT_EQ(call("PATCH", "products?id=eq." + id, R"({"name":"Versão 2"})").status, 204);
    const long long patched = current();
    EXPECT_GT(patched, created);
    // The restock RPC counts as a write too and raises the version again.
    ASSERT_EQ(call("POST", "rpc/restock_product", json{{"p_product_id", id}, {"p_quantity", 2}}.dump()).status, 200);
    const long long restocked = current();
    EXPECT_GT(restocked, patched);
    // Asking for versions above patched finds only this product, since nothing else of this
    // account changed after it.
    const json changed = json::parse(call("GET", "products?select=id&row_version=gt." + std::to_string(patched)).body);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0]["id"], id);

    // The delete leaves a tombstone whose version is above the last write. The tombstone is
    // visible only to the owner, and a client's own tombstone insert is refused with 403.
    ASSERT_EQ(call("DELETE", "products?id=eq." + id).status, 204);
    const json tombstones =
        json::parse(call("GET", "product_tombstones?select=id,row_version&row_version=gt." + std::to_string(restocked)).body);
    ASSERT_EQ(tombstones.size(), 1u);
    EXPECT_EQ(tombstones[0]["id"], id);
    const CloudUser other = server_->create_user();
    EXPECT_EQ(json::parse(call("GET", "product_tombstones?select=id", "", {}, &other).body).size(), 0u);
    EXPECT_EQ(call("POST", "product_tombstones", json{{"id", uuid(10)}}.dump()).status, 403);

    // Created again under the same id: no longer deleted.
    ASSERT_EQ(call("POST", "products", product(id, "De volta").dump()).status, 201);
    // Creating the product again under the same id removes its tombstone. The new row's version is
    // above the tombstone's, so ordering both by version puts the product after its deletion.
    EXPECT_EQ(json::parse(call("GET", "product_tombstones?select=id&id=eq." + id).body).size(), 0u);
    EXPECT_GT(current(), tombstones[0]["row_version"].get<long long>());
}

TEST(RateLimitTest, BeyondTheLimitTheAnswerIs429WithRetryAfter) {
    // A separate server with --rate-limit 6. create_user already spends some requests, so fewer
    // than seven reads can pass.
    CloudDevServer server(CloudDevServer::Options{{}, {"--rate-limit", "6"}, false});
    const CloudUser user = server.create_user();  // a few requests of its own
    HttpResult answer;
    int sent = 0;
    // Sends at most 10 reads and stops at the first non-200 answer, and sent counts that refused
    // request too.
    while (sent < 10) {
        answer = server.request("GET", "/rest/v1/products?select=id", "", user.access_token);
        ++sent;
        if (answer.status != 200) break;
    }
    ASSERT_EQ(answer.status, 429) << answer.body;
    EXPECT_LT(sent, 7);
    // Retry-After is parsed as whole seconds and must lie between 1 and 60.
    const int wait = std::stoi(answer.headers.at("retry-after"));
    EXPECT_GE(wait, 1);
    EXPECT_LE(wait, 60);
    // The refusal carries a fixed message, and a password sign-in sent right after is refused with
    // 429 as well.
    EXPECT_EQ(json::parse(answer.body)["message"], "Too many requests");
    // Also sign-in is refused until the window passes.
    EXPECT_EQ(server.request("POST", "/auth/v1/token?grant_type=password",
                             json{{"email", user.email}, {"password", user.password}}.dump())
                  .status,
              429);
}

}  // namespace
}  // namespace nimbra::test
