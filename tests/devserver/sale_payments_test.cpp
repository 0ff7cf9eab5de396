// The stand-in carries a sale's payments in parts as the migration 20261219150000_sale_payments
// does (the same cases as tests/devserver/postgres/sale_payments_checks.sql): the accepted
// shapes only, the parts of a settled sale kept, another account reaching none of them, and an
// older data folder's sales without parts.
#include "tests/devserver/shared_server_test.h"
#include "tests/support/cloud_database_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nimbra::test {
namespace {

using nlohmann::json;

// Sends the body text as given and always asks for return=minimal, so a write is judged by its
// status alone.
HttpResult call(CloudDevServer& server, const CloudUser& as, const std::string& method, const std::string& resource,
                const std::string& body = "") {
    return server.request(method, "/rest/v1/" + resource, body, as.access_token, {{"Prefer", "return=minimal"}});
}

// Reads as the given user. An answer that is not JSON makes json::parse throw.
json rows(CloudDevServer& server, const CloudUser& as, const std::string& resource) {
    return json::parse(call(server, as, "GET", resource).body);
}

// Splices `payments` in unquoted, so the caller passes JSON text such as "null" or an array
// literal. Every sale has total 80 and method Misto.
std::string sale_with(const std::string& id, const std::string& payments) {
    return R"({"id": ")" + id + R"(", "total": 80, "payment_method": "Misto", "payments": )" + payments + "}";
}

class SalePaymentsTest : public SharedServerTest {};

TEST_F(SalePaymentsTest, AcceptedShapesOnlyKeptWhenSettledAndInvisibleToAnotherAccount) {
    const std::string mixed = "7c000000-0000-4000-8000-000000000001", cash = "7c000000-0000-4000-8000-000000000002",
                      none = "7c000000-0000-4000-8000-000000000003";
    // Two parts that add up to 80. handed may exceed amount (50 handed for 30), and prepaid is a
    // boolean.
    const std::string parts =
        R"([{"method": "PIX", "amount": 50.00, "handed": 50.00, "prepaid": true}, {"method": "Dinheiro", "amount": 30, "handed": 50}])";
    ASSERT_EQ(call(server(), user_, "POST", "sales", sale_with(mixed, parts)).status, 201);
    ASSERT_EQ(call(server(), user_, "POST", "sales", sale_with(cash, R"([{"method": "Dinheiro", "amount": 80}])")).status, 201);
    ASSERT_EQ(call(server(), user_, "POST", "sales", sale_with(none, "null")).status, 201);
    // The parts read back equal to those sent when compared as JSON values.
    EXPECT_EQ(rows(server(), user_, "sales?select=payments&id=eq." + mixed)[0]["payments"], json::parse(parts));
    EXPECT_TRUE(rows(server(), user_, "sales?select=payments&id=eq." + none)[0]["payments"].is_null());

    // Each shape is refused with a check violation: an empty array, a bare object, a string, a
    // non-object element, an empty method, amount zero, a quoted amount, handed below amount, a
    // non-boolean prepaid, an unknown key, a missing method, and an amount of 10^12.
    for (const char* refused :
         {R"([])", R"({"method": "PIX", "amount": 1})", R"("PIX")", R"([1])", R"([{"method": "", "amount": 1}])",
          R"([{"method": "PIX", "amount": 0}])", R"([{"method": "PIX", "amount": "10"}])",
          R"([{"method": "PIX", "amount": 10, "handed": 5}])", R"([{"method": "PIX", "amount": 10, "prepaid": "sim"}])",
          R"([{"method": "PIX", "amount": 10, "extra": 1}])", R"([{"amount": 10}])",
          R"([{"method": "PIX", "amount": 1000000000000}])"}) {
        // Every attempt reuses one id. Each insert is refused, so the next attempt finds no row
        // with that id.
        const HttpResult r = call(server(), user_, "POST", "sales", sale_with("7c000000-0000-4000-8000-000000000009", refused));
        EXPECT_EQ(r.status, 400) << refused;
        EXPECT_NE(r.body.find("23514"), std::string::npos) << refused << " " << r.body;
    }
    // Replacing the parts with one that has no amount is refused too.
    EXPECT_EQ(call(server(), user_, "PATCH", "sales?id=eq." + cash, R"({"payments": [{"method": "PIX"}]})").status, 400);

    // A settled sale keeps its parts; a pending one takes new ones.
    ASSERT_EQ(server().request("POST", "/rest/v1/rpc/mark_sale_paid", json{{"p_sale_id", cash}}.dump(), user_.access_token).status, 200);
    // The PATCH of the paid cash sale answers 204, but the read below shows its original part. The
    // pending none sale takes the new part.
    EXPECT_EQ(call(server(), user_, "PATCH", "sales?id=eq." + cash, R"({"payments": [{"method": "PIX", "amount": 80}]})").status, 204);
    EXPECT_EQ(call(server(), user_, "PATCH", "sales?id=eq." + none, R"({"payments": [{"method": "PIX", "amount": 80}]})").status, 204);
    EXPECT_EQ(rows(server(), user_, "sales?select=payments&id=eq." + cash)[0]["payments"],
              json::parse(R"([{"method": "Dinheiro", "amount": 80}])"));
    EXPECT_EQ(rows(server(), user_, "sales?select=payments&id=eq." + none)[0]["payments"],
              json::parse(R"([{"method": "PIX", "amount": 80}])"));

    // Another account: nothing to read, and its writes reach nothing.
    const CloudUser other = server().create_user();
    // other reads no sales at all.
    EXPECT_EQ(rows(server(), other, "sales?select=payments"), json::array());
    // other's PATCH answers 204 yet changes no row, as the last read shows.
    EXPECT_EQ(call(server(), other, "PATCH", "sales?id=eq." + none, R"({"payments": [{"method": "Roubo", "amount": 1}]})").status, 204);
    const json stolen{{"id", none}, {"user_id", other.id}, {"total", 1}, {"payments", json::parse(R"([{"method": "Roubo", "amount": 1}])")}};
    // An upsert that claims none's id for other is refused with 403.
    EXPECT_EQ(server().request("POST", "/rest/v1/sales?on_conflict=id", stolen.dump(), other.access_token,
                               {{"Prefer", "resolution=merge-duplicates,return=minimal"}}).status, 403);
    EXPECT_EQ(rows(server(), user_, "sales?select=payments&id=eq." + none)[0]["payments"],
              json::parse(R"([{"method": "PIX", "amount": 80}])"));
}

// A data folder from before the parts: its sales stay, without parts, and take them afterwards.
TEST(SalePaymentsUpgradeTest, AnOlderDataFolderGainsTheColumnKeepingEverySale) {
    // This test uses its own server rather than the suite's shared one, because it stops the
    // server and edits its database file.
    CloudDevServer server;
    const CloudUser user = server.create_user();
    const std::string sale = "7d000000-0000-4000-8000-000000000001";
    ASSERT_EQ(call(server, user, "POST", "sales", R"({"id": ")" + sale + R"(", "total": 42.5, "payment_method": "Dinheiro"})").status, 201);
    server.stop();
    {
        // The block ends the file object's lifetime before the server is restarted.
        CloudDatabaseFile file(server.data_dir() / "cloud.db");
        file.exec("ALTER TABLE sales DROP COLUMN payments");
    }
    // On start, the sale reads back with its fields kept and payments null.
    server.start();
    EXPECT_EQ(rows(server, user, "sales?select=total,payment_method,payments&id=eq." + sale),
              json::parse(R"([{"total": 42.50, "payment_method": "Dinheiro", "payments": null}])"));
    // After the restart the column takes parts as it does in a new folder.
    ASSERT_EQ(call(server, user, "PATCH", "sales?id=eq." + sale, R"({"payments": [{"method": "Dinheiro", "amount": 42.5}]})").status, 204);
    EXPECT_EQ(rows(server, user, "sales?select=payments&id=eq." + sale)[0]["payments"],
              json::parse(R"([{"method": "Dinheiro", "amount": 42.5}])"));
}

}  // namespace
}  // namespace nimbra::test
