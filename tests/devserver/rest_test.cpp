// Tables under /rest/v1/ of the stand-in service: the requests the synchronisation sends,
// PostgREST query conventions, per-user isolation and error answers.
#include "tests/devserver/shared_server_test.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nimbra::test {
namespace {

using nlohmann::json;

// Upsert preference: rows whose key already exists are merged, and the answer carries no body.
const std::string kMinimalUpsert = "resolution=merge-duplicates,return=minimal";

// The fixture shares one server across tests. server() and user_ come from SharedServerTest.
class RestTest : public SharedServerTest {
protected:


    // Every request defaults to user_'s access token unless another user is given. A Prefer header
    // is sent only when a value is given, so an empty prefer tests the server's default behaviour.
    HttpResult call(const std::string& method, const std::string& resource, const std::string& body = "",
                    const std::string& prefer = "", const CloudUser* as = nullptr) const {
        std::map<std::string, std::string> headers;
        if (!prefer.empty()) headers["Prefer"] = prefer;
        return server().request(method, "/rest/v1/" + resource, body, (as ? as : &user_)->access_token, headers);
    }
    // Like get in the releases tests: a non-200 answer becomes a recorded failure and an empty
    // array.
    json rows(const std::string& resource, const CloudUser* as = nullptr) const {
        HttpResult r = call("GET", resource, "", "", as);
        EXPECT_EQ(r.status, 200) << resource << " -> " << r.body;
        return r.status == 200 ? json::parse(r.body) : json::array();
    }
    // The first group is random from std::rand, and the last group is n zero-padded to 12 digits.
    // For example, n = 1 gives "xxxxxxxx-0000-4000-8000-000000000001". The text is 36 characters,
    // which fits the 40-byte buffer with its terminator.
    static std::string uuid(int n) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-%012d", static_cast<unsigned>(std::rand()), n);
        return buf;
    }
    // A product row as the synchronisation creates it.
    json product(const std::string& id, const std::string& name, const std::string& price_json, int stock = 0,
                 bool track = false) const {
        // The row is owned by user_ and starts with no code and an active unit-priced product.
        json p = {{"id", id},         {"user_id", user_.id}, {"code", nullptr}, {"name", name},
                  {"price", 0},       {"sale_unit", "unit"}, {"track_stock", track}, {"active", true},
                  {"stock", stock}};
        // The price is parsed from text, so each caller chooses the exact JSON literal sent, such
        // as 25.9, 70 or a quoted string.
        p["price"] = json::parse(price_json);
        return p;
    }

};

TEST_F(RestTest, ProductRequestsOfTheSynchronisation) {
    const std::string a = uuid(1), b = uuid(2);
    // With return=minimal, a created row answers 201 and an empty body.
    HttpResult created = call("POST", "products", product(a, "Caneca", "25.9", 10, true).dump(), "return=minimal");
    EXPECT_EQ(created.status, 201);
    EXPECT_TRUE(created.body.empty());
    ASSERT_EQ(call("POST", "products", product(b, "Banner", "70", 0).dump(), "return=minimal").status, 201);

    HttpResult list = call("GET", "products?select=id,code,name,price,sale_unit,stock,track_stock&order=name");
    ASSERT_EQ(list.status, 200);
    // Amounts come back as JSON numbers with their exact decimal digits, keys in select order.
    EXPECT_EQ(list.body, "[{\"id\":\"" + b + "\",\"code\":null,\"name\":\"Banner\",\"price\":70.00,\"sale_unit\":\"unit\","
                         "\"stock\":0,\"track_stock\":false},{\"id\":\"" + a + "\",\"code\":null,\"name\":\"Caneca\","
                         "\"price\":25.90,\"sale_unit\":\"unit\",\"stock\":10,\"track_stock\":true}]");

    json details = {{"code", "789"}, {"name", "Caneca azul"}, {"price", 27.5}, {"sale_unit", "unit"},
                    {"track_stock", true}, {"active", true}};
    HttpResult patched = call("PATCH", "products?id=eq." + a, details.dump(), "return=minimal");
    EXPECT_EQ(patched.status, 204);
    EXPECT_TRUE(patched.body.empty());
    json after = rows("products?select=code,name,price,stock&id=eq." + a);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]["name"], "Caneca azul");
    EXPECT_EQ(after[0]["code"], "789");
    // The PATCH body leaves out stock, and the stored stock of 10 must survive the partial update.
    EXPECT_EQ(after[0]["stock"], 10) << "a PATCH without stock keeps the stock";

    EXPECT_EQ(call("DELETE", "products?id=eq." + b, "", "return=minimal").status, 204);
    EXPECT_EQ(rows("products?select=id&order=name").size(), 1u);
}

TEST_F(RestTest, SalesAndLinesUpsertByIdAndMerge) {
    const std::string sale = uuid(10), line = uuid(11);
    json sale_row = {{"id", sale},           {"user_id", user_.id},     {"created_at", "2025-03-07T14:05:09"},
                     {"subtotal", 51.8},     {"discount", 0},           {"total", 51.8},
                     {"paid_amount", 60},    {"change_amount", 8.2},    {"payment_method", "Dinheiro"},
                     {"status", "pending"},  {"fiscal_status", "LOCAL"}, {"access_key", nullptr},
                     {"protocol", nullptr}};
    json line_row = {{"id", line},         {"sale_id", sale},       {"product_id", nullptr}, {"product_code", nullptr},
                     {"product_name", "Lona m²"}, {"quantity", 1.13}, {"unit_price", 25.9},   {"subtotal", 29.27},
                     {"unit_type", "sqm"}, {"measurement_note", "1,50 m × 0,75 m"}};
    // Both the sale and its line are sent as one-element arrays with on_conflict=id, which is how
    // the synchronisation uploads them.
    HttpResult up = call("POST", "sales?on_conflict=id", json::array({sale_row}).dump(), kMinimalUpsert);
    EXPECT_EQ(up.status, 201);
    EXPECT_TRUE(up.body.empty());
    ASSERT_EQ(call("POST", "sale_items?on_conflict=id", json::array({line_row}).dump(), kMinimalUpsert).status, 201);

    // Sent again with changed values: merged into the same rows, not duplicated.
    sale_row["paid_amount"] = 100;
    sale_row["change_amount"] = 48.2;
    line_row["measurement_note"] = "corrigido";
    ASSERT_EQ(call("POST", "sales?on_conflict=id", json::array({sale_row}).dump(), kMinimalUpsert).status, 201);
    ASSERT_EQ(call("POST", "sale_items?on_conflict=id", json::array({line_row}).dump(), kMinimalUpsert).status, 201);

    // Only one sale row exists after two uploads, and its status is still pending.
    json states = rows("sales?select=id,status&order=created_at");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0], json({{"id", sale}, {"status", "pending"}}));

    // The download queries: only paid sales come down.
    const std::string sales_query =
        "sales?select=id,created_at,subtotal,discount,total,paid_amount,change_amount,payment_method,status,fiscal_status,"
        "access_key,protocol&status=eq.paid&order=created_at";
    EXPECT_EQ(rows(sales_query), json::array());
    // Only the guarded function settles it: a plain write of the status is refused.
    HttpResult plain = call("PATCH", "sales?id=eq." + sale, json{{"status", "paid"}}.dump(), "return=minimal");
    // 23514 is the check-violation code. The status can change to paid only through
    // rpc/mark_sale_paid, which must answer 200.
    EXPECT_EQ(plain.status, 400);
    EXPECT_EQ(json::parse(plain.body)["code"], "23514");
    ASSERT_EQ(call("POST", "rpc/mark_sale_paid", json{{"p_sale_id", sale}}.dump(), "").status, 200);
    HttpResult paid = call("GET", sales_query);
    // The paid sale carries the values of the second upload (paid 100.00, change 48.20), all
    // printed with two decimals.
    EXPECT_EQ(paid.body, "[{\"id\":\"" + sale + "\",\"created_at\":\"2025-03-07T14:05:09\",\"subtotal\":51.80,"
                         "\"discount\":0.00,\"total\":51.80,\"paid_amount\":100.00,\"change_amount\":48.20,"
                         "\"payment_method\":\"Dinheiro\",\"status\":\"paid\",\"fiscal_status\":\"LOCAL\","
                         "\"access_key\":null,\"protocol\":null}]");
    json lines = rows("sale_items?select=id,sale_id,product_id,product_code,product_name,quantity,unit_price,subtotal,"
                      "unit_type,measurement_note&order=created_at");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["measurement_note"], "corrigido");
    EXPECT_EQ(lines[0]["product_name"], "Lona m²");

    // An upload that says "pending" again does not reopen a paid sale.
    sale_row["status"] = "pending";
    ASSERT_EQ(call("POST", "sales?on_conflict=id", json::array({sale_row}).dump(), kMinimalUpsert).status, 201);
    // After the sale is paid, merging an upload that says pending leaves the status at paid.
    EXPECT_EQ(rows("sales?select=status&id=eq." + sale)[0]["status"], "paid");

    // Without a resolution, a second insert of the same id is a conflict.
    HttpResult dup = call("POST", "sales", sale_row.dump(), "return=minimal");
    // Without on_conflict and a merge preference, a repeated id is a unique violation: 409 with
    // code 23505.
    EXPECT_EQ(dup.status, 409);
    EXPECT_EQ(json::parse(dup.body)["code"], "23505");
}

TEST_F(RestTest, AmountsSurviveExactly) {
    struct Case {
        std::string sent;
        std::string stored;
    };
    // Amounts are rounded to two decimals, half away from zero (10.005 → 10.01, -10.005 → -10.01).
    // 2.675 as a binary double lies just below 2.675, so the expected 2.68 shows the server rounds
    // the decimal digits as sent. Quoted numbers and exponent forms are also accepted.
    const std::vector<Case> cases = {
        {"0.1", "0.10"},          {"999999999999.99", "999999999999.99"}, {"10.005", "10.01"},
        {"-10.005", "-10.01"},    {"\"33.3\"", "33.30"},                  {"1e2", "100.00"},
        {"2.675", "2.68"},        {"0", "0.00"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh id. The body sends only id, name and price, so every other column
        // takes its default.
        const std::string id = uuid(20);
        std::string body = R"({"id":")" + id + R"(","name":"x","price":)" + c.sent + "}";
        ASSERT_EQ(call("POST", "products", body).status, 201) << c.sent;
        EXPECT_EQ(call("GET", "products?select=price&id=eq." + id).body, "[{\"price\":" + c.stored + "}]") << c.sent;
    }
    // The largest accepted value is 999999999999.99, so 1e12 is out of range. Non-numeric strings,
    // booleans and "NaN" are refused with 400.
    for (const std::string bad : {"1e12", "\"abc\"", "true", "\"NaN\""}) {
        HttpResult r = call("POST", "products", R"({"id":")" + uuid(21) + R"(","name":"x","price":)" + bad + "}");
        EXPECT_EQ(r.status, 400) << bad << " -> " << r.body;
    }
}

TEST_F(RestTest, FiltersOrderLimitAndOffset) {
    struct P {
        std::string name, price, code;
        bool track;
    };
    // Banner has a null code. Caneca's code contains a comma, which the in filter must quote.
    const std::vector<P> products = {
        {"Adesivo", "9.50", "A1", false}, {"Banner", "10.00", "", true}, {"Caneca", "25.90", "C,3", true},
        {"Display", "100.00", "D4", false},
    };
    for (const auto& p : products) {
        json row = product(uuid(30), p.name, p.price, 0, p.track);
        row["code"] = p.code.empty() ? json(nullptr) : json(p.code);
        ASSERT_EQ(call("POST", "products", row.dump()).status, 201);
    }
    struct Case {
        std::string query;
        std::vector<std::string> names;
    };
    // Each query is appended to select=name, and the names must come back in exactly the listed
    // order.
    const std::vector<Case> cases = {
        {"price=eq.10", {"Banner"}},
        {"price=neq.10.00&order=name", {"Adesivo", "Caneca", "Display"}},
        {"price=gt.10&order=name", {"Caneca", "Display"}},  // compared as numbers, not as text
        {"price=gte.10&order=price", {"Banner", "Caneca", "Display"}},
        {"price=lt.25.9&order=price.desc", {"Banner", "Adesivo"}},
        {"price=lte.25.90&order=price", {"Adesivo", "Banner", "Caneca"}},
        {"code=in.(A1,%22C,3%22)&order=name", {"Adesivo", "Caneca"}},
        {"name=in.()", {}},
        {"code=is.null", {"Banner"}},
        {"track_stock=is.true&order=name", {"Banner", "Caneca"}},
        {"track_stock=eq.false&order=name.desc", {"Display", "Adesivo"}},
        {"name=not.eq.Banner&code=not.is.null&order=name", {"Adesivo", "Caneca", "Display"}},
        {"order=track_stock.desc,name.asc", {"Banner", "Caneca", "Adesivo", "Display"}},
        {"order=code.asc.nullsfirst&limit=2", {"Banner", "Adesivo"}},
        {"order=name&limit=2&offset=1", {"Banner", "Caneca"}},
        {"order=name&offset=3", {"Display"}},
        {"name=eq.Lona%20m%C2%B2", {}},
    };
    for (const auto& c : cases) {
        json got = rows("products?select=name&" + c.query);
        std::vector<std::string> names;
        for (const auto& r : got) names.push_back(r["name"]);
        EXPECT_EQ(names, c.names) << c.query;
    }
    json aliased = rows("products?select=nome:name,preco:price&name=eq.Caneca");
    // Aliases rename keys in the answer. nlohmann::json parses 25.90 as a double, so the dump
    // prints 25.9.
    EXPECT_EQ(aliased.dump(), R"([{"nome":"Caneca","preco":25.9}])");
    HttpResult ranged = call("GET", "products?select=id&order=name&limit=2&offset=1");
    // The range is zero-based and inclusive (offset 1, limit 2 gives rows 1 and 2). The total is *
    // because it was not counted.
    EXPECT_EQ(ranged.headers["content-range"], "1-2/*");
}

TEST_F(RestTest, ReturnRepresentationAnswersTheRows) {
    const std::string id = uuid(40);
    // With return=representation, the created row comes back holding only the columns named in
    // select.
    HttpResult created = call("POST", "products?select=id,name,stock", product(id, "Placa", "12", 3).dump(),
                              "return=representation");
    EXPECT_EQ(created.status, 201);
    EXPECT_EQ(created.body, R"([{"id":")" + id + R"(","name":"Placa","stock":3}])");

    HttpResult patched = call("PATCH", "products?select=name&id=eq." + id, R"({"name":"Placa PVC"})", "return=representation");
    // A PATCH with a representation answers 200 and a body, not 204.
    EXPECT_EQ(patched.status, 200);
    EXPECT_EQ(patched.body, R"([{"name":"Placa PVC"}])");

    // The id matches no row, and with no Prefer header the answer is still 204.
    HttpResult none = call("PATCH", "products?id=eq." + uuid(41), R"({"name":"x"})");
    EXPECT_EQ(none.status, 204) << "PATCH without Prefer answers no body";

    HttpResult deleted = call("DELETE", "products?select=id&id=eq." + id, "", "return=representation");
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.body, R"([{"id":")" + id + R"("}])");
    // An empty array insert creates nothing but still answers 201.
    EXPECT_EQ(call("POST", "products", "[]").status, 201);
}

TEST_F(RestTest, UsersAreIsolated) {
    CloudUser other = server().create_user();
    const std::string mine = uuid(50), sale = uuid(51);
    ASSERT_EQ(call("POST", "products", product(mine, "Meu produto", "5", 7, true).dump()).status, 201);
    ASSERT_EQ(call("POST", "sales", json{{"id", sale}, {"user_id", user_.id}, {"total", 5}}.dump()).status, 201);

    // The other user sees none of user_'s rows, even when filtering by the exact id.
    EXPECT_EQ(rows("products?select=id", &other), json::array());
    EXPECT_EQ(rows("sales?select=id,status&order=created_at", &other), json::array());
    EXPECT_EQ(rows("products?select=id&id=eq." + mine, &other), json::array());

    // Writes by the other user reach nothing or are refused.
    EXPECT_EQ(call("PATCH", "products?id=eq." + mine, R"({"name":"invadido","stock":0})", "return=minimal", &other).status, 204);
    EXPECT_EQ(call("DELETE", "products?id=eq." + mine, "", "return=minimal", &other).status, 204);
    json stolen = product(mine, "tomado", "1", 0);
    stolen["user_id"] = other.id;
    // An upsert onto an id owned by another user is refused with 403 and code 42501, instead of
    // merging.
    HttpResult upsert = call("POST", "products?on_conflict=id", stolen.dump(), kMinimalUpsert, &other);
    EXPECT_EQ(upsert.status, 403);
    EXPECT_EQ(json::parse(upsert.body)["code"], "42501");
    // product() always names user_ as owner, so posting it as other is a row owned by someone
    // else.
    HttpResult foreign_owner = call("POST", "products", product(uuid(52), "x", "1").dump(), "", &other);
    EXPECT_EQ(foreign_owner.status, 403) << "a row naming another user as owner is refused";
    HttpResult foreign_line =
        call("POST", "sale_items", json{{"id", uuid(53)}, {"sale_id", sale}, {"product_name", "x"}}.dump(), "", &other);
    EXPECT_EQ(foreign_line.status, 403);
    // This request runs as user_, the real owner, and still may not change user_id.
    HttpResult moved = call("PATCH", "products?id=eq." + mine, json{{"user_id", other.id}}.dump(), "");
    EXPECT_EQ(moved.status, 403) << "a row cannot be handed to another user";

    json still = rows("products?select=name,stock&id=eq." + mine);
    ASSERT_EQ(still.size(), 1u);
    EXPECT_EQ(still[0], json({{"name", "Meu produto"}, {"stock", 7}}));

    // With only the publishable key, the user tables are closed.
    HttpResult anon = server().request("GET", "/rest/v1/products?select=id", "", server().publishable_key());
    EXPECT_EQ(anon.status, 401);
    EXPECT_EQ(json::parse(anon.body)["code"], "42501");
    EXPECT_EQ(server().request("GET", "/rest/v1/sales?select=id").status, 401);
}

TEST_F(RestTest, BadRequestsGetPostgrestErrors) {
    const std::string id = uuid(60);
    ASSERT_EQ(call("POST", "products", product(id, "Existe", "1").dump()).status, 201);
    struct Case {
        std::string method, resource, body;
        int status;
        std::string code;
    };
    // Each case gives the expected HTTP status and PostgREST or PostgreSQL error code. An empty
    // code means only the status is checked.
    const std::vector<Case> cases = {
        {"GET", "clientes?select=id", "", 404, "PGRST205"},
        {"GET", "products?select=id,senha", "", 400, "42703"},
        {"GET", "products?senha=eq.1", "", 400, "42703"},
        {"GET", "products?order=senha", "", 400, "42703"},
        {"GET", "products?name=like.*a*", "", 400, "PGRST100"},
        {"GET", "products?name=Caneca", "", 400, "PGRST100"},
        {"GET", "products?select=sale_items(*)", "", 400, "PGRST100"},
        {"GET", "products?id=eq.123", "", 400, "22P02"},
        {"GET", "products?price=gt.abc", "", 400, "22P02"},
        {"GET", "products?stock=eq.1.5", "", 400, "22P02"},
        {"GET", "products?track_stock=eq.talvez", "", 400, "22P02"},
        {"GET", "products?name=is.true", "", 400, "42804"},
        {"GET", "products?code=in.(a,b", "", 400, "PGRST100"},
        {"GET", "products?limit=-1", "", 400, "PGRST100"},
        {"GET", "products?offset=x", "", 400, "PGRST100"},
        {"GET", "products?name=eq.%ZZ", "", 400, "PGRST100"},
        {"GET", "products?order=name.sideways", "", 400, "PGRST100"},
        {"POST", "products", "{\"name\":", 400, "PGRST102"},
        {"POST", "products", "\"texto\"", 400, "PGRST102"},
        {"POST", "products", "[1,2]", 400, "PGRST102"},
        {"POST", "products", R"([{"name":"a"},{"name":"b","code":"x"}])", 400, "PGRST102"},
        {"POST", "products", R"({"name":"a","senha":"x"})", 400, "PGRST204"},
        {"POST", "products", R"({"code":"sem nome"})", 400, "23502"},
        {"POST", "products", R"({"name":"a","stock":2.5})", 400, "22P02"},
        {"POST", "products", R"({"name":"a","stock":99999999999})", 400, "22003"},
        {"POST", "products", R"({"id":"nao-e-uuid","name":"a"})", 400, "22P02"},
        {"POST", "products", R"({"name":"a\u0000b"})", 400, "22P05"},
        {"POST", "products", "{\"name\":\"\xff\"}", 400, "PGRST102"},
        {"POST", "products", R"({"id":")" + id + R"(","name":"a"})", 409, "23505"},
        {"POST", "products?on_conflict=name", R"({"name":"a"})", 201, ""},
        {"POST", "sales", R"({"status":"cancelada"})", 400, "23514"},
        {"POST", "sales", R"({"created_at":"ontem"})", 400, "22007"},
        {"PATCH", "products", R"({"name":"todos"})", 400, "21000"},
        {"PATCH", "products?id=eq." + id, R"([{"name":"x"}])", 400, "PGRST102"},
        {"PATCH", "products?id=eq." + id, R"({"name":null})", 400, "23502"},
        {"DELETE", "products", "", 400, "21000"},
        {"PUT", "products?id=eq." + id, R"({"name":"x"})", 405, "PGRST117"},
        {"POST", "app_releases", R"({"version":"9.9.9"})", 403, "42501"},
        {"DELETE", "app_release_payload_chunks?release_id=eq.1", "", 403, "42501"},
    };
    for (const auto& c : cases) {
        HttpResult r = call(c.method, c.resource, c.body);
        // ASSERT_EQ ends the test at the first case with a wrong status, so the remaining cases
        // are not run after a mismatch.
        ASSERT_EQ(r.status, c.status) << c.method << " " << c.resource << " " << c.body << " -> " << r.body;
        if (c.code.empty()) continue;
        json e = json::parse(r.body);
        EXPECT_EQ(e["code"], c.code) << c.method << " " << c.resource << " " << c.body;
        // Every error body must carry code, a non-empty message, details and hint.
        EXPECT_TRUE(e["message"].is_string() && !e["message"].get<std::string>().empty());
        EXPECT_TRUE(e.contains("details") && e.contains("hint"));
    }
    // The merge preference requires a unique constraint on the on_conflict column. name has none,
    // so the answer is 42P10.
    HttpResult prefer_upsert = call("POST", "products?on_conflict=name", R"({"name":"a"})", kMinimalUpsert);
    EXPECT_EQ(prefer_upsert.status, 400);
    EXPECT_EQ(json::parse(prefer_upsert.body)["code"], "42P10");
    // Nothing above changed the existing row.
    EXPECT_EQ(rows("products?select=name&id=eq." + id)[0]["name"], "Existe");
}

// 100000 nested arrays are far past the 64 levels accepted as JSON, and the answer must be a plain
// 400.
TEST_F(RestTest, HostileBodiesAreRefusedWithoutHarm) {
    // 64 levels are accepted as JSON, more are refused; neither takes the service down.
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    EXPECT_EQ(call("POST", "products", deep).status, 400);
    // The name alone is 17 MiB, so the body is over the server's size limit and answers 413.
    std::string big = R"({"name":")" + std::string(17u * 1024u * 1024u, 'a') + R"("})";
    HttpResult too_big = call("POST", "products", big);
    EXPECT_EQ(too_big.status, 413) << too_big.error;
    // The body is parsed only on a 413, because a failed transfer may leave no JSON to read.
    if (too_big.status == 413) {
        EXPECT_EQ(json::parse(too_big.body)["message"], "Payload Too Large");
    }
    // A name with quotes and SQL text is just a name.
    const std::string id = uuid(70);
    // The name mixes quotes, a semicolon and SQL text. It must be stored and matched as a literal
    // string.
    const std::string name = "x'); DROP TABLE products; --\"";
    ASSERT_EQ(call("POST", "products", product(id, name, "1").dump()).status, 201);
    // This is the same name percent-encoded in the filter, and it must find exactly the stored
    // row.
    json filter = rows("products?select=name&name=eq." + std::string("x%27)%3B%20DROP%20TABLE%20products%3B%20--%22"));
    ASSERT_EQ(filter.size(), 1u);
    EXPECT_EQ(filter[0]["name"], name);
    // The auth health endpoint still answers 200, so none of the requests above stopped the
    // service.
    EXPECT_EQ(server().request("GET", "/auth/v1/health").status, 200);
}

}  // namespace
}  // namespace nimbra::test
