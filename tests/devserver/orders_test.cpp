// Production orders on the stand-in service, case by case as
// tests/devserver/postgres/orders_checks.sql runs them on the migrations: own rows, the
// service's stamps and versions, a new payment or event moving its order's version, bad
// codes, amounts and lengths, append-only payments and events, another account reading,
// changing, taking over and referencing nothing, anonymous callers, and the row cap.
#include "tests/devserver/shared_server_test.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nimbra::test {
namespace {

using nlohmann::json;

// Same two-account setup as the customers tests: user_ by default, and the fresh other_ when
// &other_ is passed.
class OrdersServiceTest : public RestServerTest {
protected:
    void SetUp() override {
        RestServerTest::SetUp();
        other_ = server().create_user();
    }

    // A complete orders row; customer defaults to null, so an order needs no customer. Its
    // subtotal 100, discount 10 and total 90 are the accepted baseline that the bad cases alter.
    static json order(const std::string& id, const CloudUser& owner, json customer = nullptr) {
        return json{{"id", id},
                    {"user_id", owner.id},
                    {"number", "K7-1"},
                    {"ordered_at", "2026-12-18T09:00:00"},
                    {"due_at", "2026-12-20T17:00:00"},
                    {"status", "aguardando_arte"},
                    {"status_at", "2026-12-18T09:00:00"},
                    {"customer_id", customer},
                    {"customer_name", "Ana Souza"},
                    {"items_json", R"([{"name":"Banner"}])"},
                    {"subtotal", 100},
                    {"discount", 10},
                    {"total", 90},
                    {"paid", 45}};
    }
    // A deposit ("sinal") payment of 45 by PIX against order_id.
    static json payment(const std::string& id, const CloudUser& owner, const std::string& order_id) {
        return json{{"id", id},       {"user_id", owner.id}, {"order_id", order_id}, {"received_at", "2026-12-18T09:00:00"},
                    {"kind", "sinal"}, {"method", "PIX"},     {"amount", 45}};
    }
    // An event with a null from_status, moving order_id into its initial status.
    static json event(const std::string& id, const CloudUser& owner, const std::string& order_id) {
        return json{{"id", id},
                    {"user_id", owner.id},
                    {"order_id", order_id},
                    {"at", "2026-12-18T09:00:00"},
                    {"from_status", nullptr},
                    {"to_status", "aguardando_arte"},
                    {"operator_name", "Caixa"}};
    }
    // Reads as user_, so -1 means the row is missing or hidden from her. Any greater-than check
    // that involves a missing order then fails.
    long long version_of(const std::string& table, const std::string& id) const {
        const json found = rows(table + "?select=row_version&id=eq." + id);
        return found.empty() ? -1 : found[0]["row_version"].get<long long>();
    }

    CloudUser other_;
};

TEST_F(OrdersServiceTest, OwnRowsStampsVersionsAndBadValues) {
    const std::string customer = uuid(1), id = uuid(2);
    ASSERT_EQ(call("POST", "customers", json{{"id", customer}, {"user_id", user_.id}, {"name", "Ana Souza"}}).status, 201);
    json mine = order(id, user_, customer);
    // The client sends its own created_at. The check below expects the stored value to be the
    // service's, not this one.
    mine["created_at"] = "2000-01-01T00:00:00Z";
    ASSERT_EQ(call("POST", "orders", mine, "return=minimal").status, 201);
    const json stored = rows("orders?select=created_at,row_version,paid,customer_id&id=eq." + id);
    ASSERT_EQ(stored.size(), 1u);
    // Only the year is compared, so the exact stored time does not matter.
    EXPECT_NE(stored[0]["created_at"].get<std::string>().substr(0, 4), "2000");
    EXPECT_GT(stored[0]["row_version"].get<long long>(), 0);
    EXPECT_EQ(stored[0]["customer_id"], customer);
    // A new payment or event moves the order's version past its own.
    const long long before = version_of("orders", id);
    const std::string deposit = uuid(3);
    ASSERT_EQ(call("POST", "order_payments", payment(deposit, user_, id)).status, 201);
    EXPECT_GT(version_of("orders", id), before);
    EXPECT_GT(version_of("orders", id), version_of("order_payments", deposit));
    const std::string first_event = uuid(4);
    ASSERT_EQ(call("POST", "order_events", event(first_event, user_, id)).status, 201);
    EXPECT_GT(version_of("orders", id), version_of("order_events", first_event));

    // bad codes, amounts and lengths
    struct Bad {
        const char* table;
        json row;
    };
    // row arrives by value, so each call returns a changed copy. The bases o, p and e stay intact
    // and calls can be nested.
    auto with = [](json row, const char* key, json value) {
        row[key] = std::move(value);
        return row;
    };
    // The three bases share uuid(9), since no bad row is stored. p and e point at the real order,
    // so only the changed field can fail.
    const json o = order(uuid(9), user_), p = payment(uuid(9), user_, id), e = event(uuid(9), user_, id);
    // The cases are: an unknown status, a discount of 20 on a subtotal of 10 with total -10, a
    // total of 9 where subtotal minus discount is 10, a blank customer_name, 2001-character notes,
    // an unknown payment kind, a zero amount, an unknown event status and a 501-character note.
    const std::vector<Bad> bad = {
        {"orders", with(o, "status", "perdido")},
        {"orders", with(with(with(o, "subtotal", 10), "discount", 20), "total", -10)},
        {"orders", with(with(with(o, "subtotal", 10), "discount", 0), "total", 9)},
        {"orders", with(o, "customer_name", "  ")},
        {"orders", with(o, "notes", std::string(2001, 'a'))},
        {"order_payments", with(p, "kind", "troco")},
        {"order_payments", with(p, "amount", 0)},
        {"order_events", with(e, "to_status", "sumido")},
        {"order_events", with(e, "note", std::string(501, 'a'))},
    };
    for (const Bad& b : bad) {
        HttpResult refused = call("POST", b.table, b.row);
        EXPECT_EQ(refused.status, 400) << b.table << " " << b.row.dump();
        EXPECT_EQ(code_of(refused), "23514") << refused.body;
    }
    // append-only: payments and events neither changed nor deleted, orders not deleted
    EXPECT_EQ(code_of(call("PATCH", "order_payments?order_id=eq." + id, json{{"amount", 1}})), "42501");
    EXPECT_EQ(code_of(call("DELETE", "order_events?order_id=eq." + id)), "42501");
    EXPECT_EQ(code_of(call("DELETE", "orders?id=eq." + id)), "42501");
    // A merge-duplicates upsert on an event that already exists counts as an update, so it is
    // refused the same way.
    EXPECT_EQ(code_of(call("POST", "order_events", json::array({event(first_event, user_, id)}),
                           "resolution=merge-duplicates")),
              "42501");
    // A batch sent twice (ignore-duplicates) adds nothing.
    ASSERT_EQ(call("POST", "order_events?on_conflict=id", json::array({event(first_event, user_, id)}),
                   "resolution=ignore-duplicates,return=minimal")
                  .status,
              201);
    // ignore-duplicates skips the conflicting id instead of updating it. The resend therefore
    // succeeds with 201, and the order still has one event.
    EXPECT_EQ(rows("order_events?select=id&order_id=eq." + id).size(), 1u);
    // The order itself may still be updated, here its status.
    ASSERT_EQ(call("PATCH", "orders?id=eq." + id, json{{"status", "em_producao"}}).status, 204);
    EXPECT_EQ(rows("orders?select=status&id=eq." + id)[0]["status"], "em_producao");
    // A customer deleted leaves its orders, without the reference.
    ASSERT_EQ(call("DELETE", "customers?id=eq." + customer).status, 204);
    const json kept = rows("orders?select=customer_id,customer_name&id=eq." + id);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0]["customer_id"].is_null());
    EXPECT_EQ(kept[0]["customer_name"], "Ana Souza");
}

TEST_F(OrdersServiceTest, OtherAccountReadsChangesTakesOverAndReferencesNothing) {
    const std::string customer = uuid(11), id = uuid(12);
    ASSERT_EQ(call("POST", "customers", json{{"id", customer}, {"user_id", user_.id}, {"name", "Ana Souza"}}).status, 201);
    ASSERT_EQ(call("POST", "orders", order(id, user_, customer)).status, 201);
    ASSERT_EQ(call("POST", "order_payments", payment(uuid(13), user_, id)).status, 201);
    ASSERT_EQ(call("POST", "order_events", event(uuid(14), user_, id)).status, 201);
    // other account
    for (const char* table : {"orders", "order_payments", "order_events"})
        EXPECT_TRUE(rows(std::string(table) + "?select=id", &other_).empty()) << table;
    // Her order, payment and event are all invisible to other_, and his PATCH matches nothing, so
    // it returns an empty array.
    HttpResult changed = call("PATCH", "orders?id=eq." + id, json{{"status", "cancelado"}}, "return=representation", &other_);
    EXPECT_EQ(changed.body, "[]");
    // takeover: an upsert on another account's id fails; a plain insert finds the id taken
    HttpResult upsert = call("POST", "orders", order(id, other_), "resolution=merge-duplicates", &other_);
    // Same takeover rule as for customers: an upsert becomes a forbidden update, and a plain
    // insert collides on the id.
    EXPECT_EQ(upsert.status, 403);
    EXPECT_EQ(code_of(upsert), "42501");
    EXPECT_EQ(code_of(call("POST", "orders", order(id, other_), "", &other_)), "23505");
    // foreign owner, foreign order, foreign customer
    EXPECT_EQ(code_of(call("POST", "orders", order(uuid(15), user_), "", &other_)), "42501");
    json refund = payment(uuid(16), other_, id);
    refund["kind"] = "estorno";
    EXPECT_EQ(code_of(call("POST", "order_payments", refund, "", &other_)), "42501");
    json cancel = event(uuid(17), other_, id);
    cancel["to_status"] = "cancelado";
    EXPECT_EQ(code_of(call("POST", "order_events", cancel, "", &other_)), "42501");
    EXPECT_EQ(code_of(call("POST", "orders", order(uuid(18), other_, customer), "", &other_)), "42501");
    // his own order can be pointed neither at her customer nor handed over
    const std::string his = uuid(19);
    ASSERT_EQ(call("POST", "orders", order(his, other_), "", &other_).status, 201);
    EXPECT_EQ(code_of(call("PATCH", "orders?id=eq." + his, json{{"customer_id", customer}}, "", &other_)), "42501");
    EXPECT_EQ(code_of(call("PATCH", "orders?id=eq." + his, json{{"user_id", user_.id}}, "", &other_)), "42501");
    // anonymous
    for (const char* table : {"orders", "order_payments", "order_events"}) {
        // No token is sent, so all three tables refuse the anonymous read.
        HttpResult anonymous = server().request("GET", std::string("/rest/v1/") + table + "?select=id", "", "", {});
        EXPECT_EQ(code_of(anonymous), "42501") << table;
    }
    // After the cancel and refund attempts, her order keeps its first status, and it still has one
    // payment and one event.
    const json kept = rows("orders?select=status,paid&id=eq." + id);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["status"], "aguardando_arte");
    EXPECT_EQ(rows("order_payments?select=id&order_id=eq." + id).size(), 1u);
    EXPECT_EQ(rows("order_events?select=id&order_id=eq." + id).size(), 1u);
}

TEST_F(OrdersServiceTest, ReadsAreCutAtTheRowCap) {
    const std::string id = uuid(20);
    ASSERT_EQ(call("POST", "orders", order(id, user_)).status, 201);
    json batch = json::array();
    // All 1005 events hang off one order and go in one array insert.
    for (int i = 0; i < 1005; ++i) batch.push_back(event(uuid(2000 + i), user_, id));
    ASSERT_EQ(call("POST", "order_events", batch, "return=minimal").status, 201);
    HttpResult page = call("GET", "order_events?select=id,row_version&order=row_version.asc", nullptr, "count=exact");
    EXPECT_EQ(json::parse(page.body).size(), 1000u);
    EXPECT_EQ(page.status, 206);
    // The header is read only when present, so a missing header fails the comparison instead of
    // throwing. 0-999/1005 means rows 0 through 999 of 1005.
    EXPECT_EQ(page.headers.count("content-range") ? page.headers.at("content-range") : "", "0-999/1005");
}

}  // namespace
}  // namespace nimbra::test
