// Customers on the stand-in service, case by case as tests/devserver/postgres/customers_checks.sql
// runs them on the migrations: own customers, a row for another account, bad documents, the
// other account reading, changing, deleting and taking over none of them, handing over,
// anonymous callers, tombstones per account, the buyer of a sale and the row cap.
#include "tests/devserver/shared_server_test.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nimbra::test {
namespace {

using nlohmann::json;

// Tests act as user_ by default and as a second account by passing &other_; every test gets a
// fresh other_.
class CustomersServiceTest : public RestServerTest {
protected:
    void SetUp() override {
        RestServerTest::SetUp();
        other_ = server().create_user();
    }

    // Builds one customers row owned by owner, with every optional text column sent as an empty
    // string; the empty default document is accepted, as the inserts by other_ below show.
    static json customer(const std::string& id, const CloudUser& owner, const std::string& name,
                         const std::string& document = "") {
        return json{{"id", id}, {"user_id", owner.id}, {"name", name}, {"document", document}, {"phone", ""},
                    {"email", ""},  {"address", ""},      {"notes", ""}};
    }

    CloudUser other_;
};

TEST_F(CustomersServiceTest, OwnCustomersForeignOwnerAndBadDocuments) {
    // own customer
    const std::string ana = uuid(1), bruno = uuid(2);
    // Both rows go in one array insert, and return=minimal asks for no body, so only the status is
    // checked. One document is digits only and the other mixes digits with upper-case letters;
    // both are accepted.
    ASSERT_EQ(call("POST", "customers", json::array({customer(ana, user_, "Ana Souza", "52998224725"),
                                                     customer(bruno, user_, "Bruno Lima", "12ABC34501DE35")}),
                   "return=minimal")
                  .status,
              201);
    // row_version is never sent, yet it comes back above zero, so the service sets it. Ordering by
    // name fixes which row is mine[1], so its mixed document must come back exactly as sent.
    const json mine = rows("customers?select=id,name,document,row_version,created_at&order=name");
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_GT(mine[0]["row_version"].get<long long>(), 0);
    EXPECT_EQ(mine[1]["document"], "12ABC34501DE35");
    // foreign owner
    HttpResult foreign = call("POST", "customers", customer(uuid(9), other_, "Alheio"));
    // user_ posts a row whose user_id is other_, so the write is refused with PostgreSQL's
    // insufficient_privilege code, 42501.
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(code_of(foreign), "42501");
    // bad document, blank name, too long
    for (const json& bad : {customer(uuid(8), user_, "X", "529.982.247-25"), customer(uuid(8), user_, "X", "12abc34501de35"),
                            customer(uuid(8), user_, "X", "123"), customer(uuid(8), user_, "  "),
                            customer(uuid(8), user_, std::string(201, 'a'))}) {
        // Each row breaks one rule: a punctuated document, the mixed document in lower case, a
        // three-character document, a whitespace-only name, or a 201-character name. Each is
        // refused with check_violation, 23514.
        HttpResult refused = call("POST", "customers", bad);
        EXPECT_EQ(refused.status, 400) << bad.dump();
        EXPECT_EQ(code_of(refused), "23514") << refused.body;
    }
    // Still only the two rows from the start, so no refused insert left anything behind.
    EXPECT_EQ(rows("customers?select=id").size(), 2u);
}

TEST_F(CustomersServiceTest, OtherAccountReadsChangesDeletesAndTakesOverNothing) {
    const std::string ana = uuid(3);
    ASSERT_EQ(call("POST", "customers", customer(ana, user_, "Ana Souza", "52998224725")).status, 201);
    const std::string his = uuid(4);
    // other_ gets a row of his own, so his read right after must find exactly one row and not
    // hers.
    ASSERT_EQ(call("POST", "customers", customer(his, other_, "Cliente do Davi"), "", &other_).status, 201);
    // other account
    EXPECT_EQ(rows("customers?select=id", &other_).size(), 1u);
    // With return=representation, an update or delete that matches no visible row answers an empty
    // array and not an error. That empty array shows her row is invisible to the other account.
    HttpResult changed = call("PATCH", "customers?id=eq." + ana, json{{"name", "invadido"}}, "return=representation", &other_);
    EXPECT_EQ(changed.body, "[]");
    HttpResult gone = call("DELETE", "customers?id=eq." + ana, nullptr, "return=representation", &other_);
    EXPECT_EQ(gone.body, "[]");
    // takeover: an upsert on another account's id fails; a plain insert finds the id taken
    HttpResult upsert = call("POST", "customers", customer(ana, other_, "x"), "resolution=merge-duplicates", &other_);
    // With merge-duplicates the insert turns into an update of her existing row, which this
    // account may not make. Without it, the same id hits the unique constraint and fails with
    // unique_violation, 23505.
    EXPECT_EQ(upsert.status, 403);
    EXPECT_EQ(code_of(upsert), "42501");
    HttpResult insert = call("POST", "customers", customer(ana, other_, "x"), "", &other_);
    EXPECT_EQ(insert.status, 409);
    EXPECT_EQ(code_of(insert), "23505");
    // handing over
    HttpResult handed = call("PATCH", "customers?id=eq." + his, json{{"user_id", user_.id}}, "", &other_);
    // Even his own row cannot be moved to user_ by changing user_id.
    EXPECT_EQ(code_of(handed), "42501");
    // anonymous
    HttpResult anonymous = server().request("GET", "/rest/v1/customers?select=id", "", "", {});
    EXPECT_EQ(code_of(anonymous), "42501");
    HttpResult anonymous_tombstones = server().request("GET", "/rest/v1/customer_tombstones?select=id", "", "", {});
    EXPECT_EQ(code_of(anonymous_tombstones), "42501");

    // After all the attempts her row keeps its name and document, and his row is still visible to
    // him.
    const json kept = rows("customers?select=name,document&id=eq." + ana);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["name"], "Ana Souza");
    EXPECT_EQ(kept[0]["document"], "52998224725");
    EXPECT_EQ(rows("customers?select=id&id=eq." + his, &other_).size(), 1u);
}

TEST_F(CustomersServiceTest, TombstonesPerAccount) {
    const std::string id = uuid(5);
    ASSERT_EQ(call("POST", "customers", customer(id, user_, "Bruno Lima")).status, 201);
    // This is her row's version before the delete. The tombstone must carry a later one, so a read
    // for versions above this finds the deletion.
    const long long version = rows("customers?select=row_version&id=eq." + id)[0]["row_version"].get<long long>();
    ASSERT_EQ(call("DELETE", "customers?id=eq." + id).status, 204);
    const json marks = rows("customer_tombstones?select=id,row_version");
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_GT(marks[0]["row_version"].get<long long>(), version);
    // Tombstones are the service's: a client writes none.
    EXPECT_EQ(code_of(call("POST", "customer_tombstones", json{{"id", uuid(6)}, {"user_id", user_.id}, {"row_version", 1}})),
              "42501");
    // Another account reusing the id gets its own row and leaves the marker alone.
    EXPECT_TRUE(rows("customer_tombstones?select=id", &other_).empty());
    // Once her row is deleted, other_ may create a row under the same id, and her single tombstone
    // stays as it was.
    ASSERT_EQ(call("POST", "customers", customer(id, other_, "Mesmo id"), "", &other_).status, 201);
    EXPECT_EQ(rows("customer_tombstones?select=id").size(), 1u);
    // Recreating clears the own marker.
    ASSERT_EQ(call("DELETE", "customers?id=eq." + id, nullptr, "", &other_).status, 204);
    ASSERT_EQ(call("POST", "customers", customer(id, other_, "De volta"), "", &other_).status, 201);
    EXPECT_TRUE(rows("customer_tombstones?select=id", &other_).empty());
}

TEST_F(CustomersServiceTest, BuyerOfASaleIsCheckedAndStaysOnceSettled) {
    const std::string sale = uuid(7);
    json row = {{"id", sale},         {"user_id", user_.id},      {"total", 10},
                {"status", "pending"}, {"buyer_document", "12ABC34501DE35"}, {"buyer_name", "Bruno Lima"}};
    ASSERT_EQ(call("POST", "sales", row).status, 201);
    // This copy has a new id and a three-character buyer_document, and it is refused by the same
    // check_violation as a customer document.
    json bad = row;
    bad["id"] = uuid(8);
    bad["buyer_document"] = "123";
    EXPECT_EQ(code_of(call("POST", "sales", bad)), "23514");
    ASSERT_EQ(call("POST", "rpc/mark_sale_paid", json{{"p_sale_id", sale}, {"p_payment_method", "PIX"}}).status, 200);
    // The PATCH's status is ignored. What counts is that the paid sale keeps its original buyer
    // fields.
    call("PATCH", "sales?id=eq." + sale, json{{"buyer_document", "52998224725"}, {"buyer_name", "Outro"}});
    const json kept = rows("sales?select=buyer_document,buyer_name&id=eq." + sale);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["buyer_document"], "12ABC34501DE35");
    EXPECT_EQ(kept[0]["buyer_name"], "Bruno Lima");
}

TEST_F(CustomersServiceTest, ReadsAreCutAtTheRowCap) {
    // The stand-in of the tests answers at most 1000 rows per read, as a hosted project.
    json batch = json::array();
    // This makes 1005 rows, five past the cap. The uuid(1000 + i) ids stay apart from the small
    // numbers used by the other tests.
    for (int i = 0; i < 1005; ++i) batch.push_back(customer(uuid(1000 + i), user_, "Cliente " + std::to_string(i)));
    ASSERT_EQ(call("POST", "customers", batch, "return=minimal").status, 201);
    // count=exact makes the answer carry the full total. An answer cut to 1000 rows then comes
    // back as 206 Partial Content.
    HttpResult page = call("GET", "customers?select=id,row_version&order=row_version.asc", nullptr, "count=exact");
    EXPECT_EQ(json::parse(page.body).size(), 1000u);
    EXPECT_EQ(page.status, 206);
}

}  // namespace
}  // namespace nimbra::test
