// Database functions of the stand-in service: restock_product, mark_sale_paid, cancel_sale and
// apply_sale_return.
#include "tests/devserver/shared_server_test.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <thread>

namespace nimbra::test {
namespace {

using nlohmann::json;

// Fixture for the database function tests. Every helper acts as the per-test user_ unless it is
// given another user, and each one serializes its json body with dump. rpc posts to the function
// endpoint, and rest reaches the table endpoints.
class RpcTest : public SharedServerTest {
protected:

    // Posts the arguments as one JSON object to /rest/v1/rpc/<name>, using the token of `as`, or
    // the test's own user when `as` is null. The answer comes back unparsed, so tests can compare
    // raw bodies such as "true" or "15".
    HttpResult rpc(const std::string& name, const json& body, const CloudUser* as = nullptr) const {
        return server().request("POST", "/rest/v1/rpc/" + name, body.dump(), (as ? as : &user_)->access_token);
    }
    // A null body, the default, is sent as an empty string rather than the text null, so GET
    // requests carry no body.
    HttpResult rest(const std::string& method, const std::string& resource, const json& body = nullptr) const {
        return server().request(method, "/rest/v1/" + resource, body.is_null() ? "" : body.dump(), user_.access_token);
    }
    // Answers -1 when no row is visible to the test's user, for example an unknown id. json::parse
    // throws if the body is not JSON.
    long long stock(const std::string& id) const {
        HttpResult r = rest("GET", "products?select=stock&id=eq." + id);
        json rows = json::parse(r.body);
        return rows.empty() ? -1 : rows[0]["stock"].get<long long>();
    }
    // The expectation records a refused insert as a test failure but still returns the id, so the
    // later steps run against a missing row. Price is fixed at 10.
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
        // next_id keeps sale ids distinct within one run, so tests can create many sales without
        // collisions.
        std::string sale = next_id();
        // The sale starts pending, so no stock moves until mark_sale_paid settles it.
        json row = {{"id", sale}, {"user_id", user_.id}, {"created_at", "2025-03-07T14:05:09"}, {"total", 1},
                    {"payment_method", "Dinheiro"}, {"status", "pending"}};
        // Sent as a one-element array with on_conflict=id, the shape the upload uses.
        EXPECT_EQ(rest("POST", "sales?on_conflict=id", json::array({row})).status, 201);
        json items = json::array();
        for (const auto& [product, qty] : lines) {
            // Quantities are passed as text and parsed here, so a line can carry "3.5" or "2"
            // without the caller picking a C++ number type. Each line gets its own fresh id.
            items.push_back({{"id", next_id()}, {"sale_id", sale}, {"product_id", product}, {"product_name", "x"},
                             {"quantity", json::parse(qty)}, {"unit_price", 1}, {"subtotal", 1}});
        }
        EXPECT_EQ(rest("POST", "sale_items?on_conflict=id", items).status, 201);
        return sale;
    }
    // Calls the function from `threads` threads at once; counts true, false and failed answers.
    struct Outcomes {
        // done counts status 200 with body exactly "true", and unchanged counts status 200 with
        // exactly "false". failed counts everything else, any non-200 answer included.
        int done = 0, unchanged = 0, failed = 0;
    };
    Outcomes call_concurrently(int threads, const std::string& name, const json& body) const {
        // The counters are atomic because every thread increments them. Capturing locals by
        // reference holds only because all threads are joined before this function returns.
        std::atomic<int> done{0}, unchanged{0}, failed{0};
        std::vector<std::thread> running;
        for (int i = 0; i < threads; ++i) {
            // Every thread sends the same body, so the server sees `threads` overlapping calls on
            // one row.
            running.emplace_back([&] {
                HttpResult r = rpc(name, body);
                if (r.status == 200 && r.body == "true") ++done;
                else if (r.status == 200 && r.body == "false") ++unchanged;
                else ++failed;
            });
        }
        // Joining every thread before loading the counters makes done + unchanged + failed equal
        // `threads`.
        for (auto& t : running) t.join();
        return {done.load(), unchanged.load(), failed.load()};
    }
    // Builds a UUID-shaped id: eight hex digits from rand, a fixed middle, and a counter
    // zero-padded to twelve digits. The fifth call, for example, ends in 000000000004. The counter
    // alone keeps ids distinct within a run.
    static std::string next_id() {
        // The counter is atomic, so ids made from concurrent threads still differ.
        static std::atomic<int> n{0};
        // 40 bytes hold the 36 characters of the id plus the terminator.
        char buf[40];
        std::snprintf(buf, sizeof buf, "%08x-1111-4111-8111-%012d", static_cast<unsigned>(std::rand()), n++);
        return buf;
    }

};

TEST_F(RpcTest, RestockAddsToTheCallersProduct) {
    std::string id = new_product("Caneca", 10, true);
    // The body answers the new stock: 10 + 5 = 15, then + 2 = 17 on the next call.
    HttpResult r = rpc("restock_product", {{"p_product_id", id}, {"p_quantity", 5}, {"p_note", "Reposição Nimbra Fiscal"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "15");
    EXPECT_EQ(rpc("restock_product", {{"p_product_id", id}, {"p_quantity", 2}}).body, "17") << "the note is optional";
    EXPECT_EQ(stock(id), 17);

    // Each refused call is checked by HTTP status and by the code field of the JSON error body.
    struct Case {
        json body;
        int status;
        std::string code;
    };
    // Zero and negative quantities give 22023, and a fraction or a non-UUID id fails to convert
    // (22P02). An id with no visible product gives P0002. A missing or unknown argument name
    // matches no function, so the answer is 404 with PGRST202.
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
    // None of the refused calls moved the stock from 17.
    EXPECT_EQ(stock(id), 17);

    CloudUser other = server().create_user();
    // A product of another account is refused with 400, like an unknown id.
    EXPECT_EQ(rpc("restock_product", {{"p_product_id", id}, {"p_quantity", 100}}, &other).status, 400);
    // Sent with the publishable key instead of a user's token, the call is refused as
    // unauthenticated.
    HttpResult anon = server().request("POST", "/rest/v1/rpc/restock_product",
                                       json{{"p_product_id", id}, {"p_quantity", 1}}.dump(), server().publishable_key());
    EXPECT_EQ(anon.status, 401);
    EXPECT_EQ(stock(id), 17) << "neither another user nor an anonymous call changed the stock";
}

TEST_F(RpcTest, MarkSalePaidTakesTrackedItemsOutOnce) {
    std::string tracked = new_product("Caneca", 10, true);
    std::string untracked = new_product("Lona", 0, false);
    // The tracked product appears on two lines, 2 and 1, which are summed when the sale is paid.
    std::string sale = new_sale({{tracked, "2"}, {untracked, "3.5"}, {tracked, "1"}});

    HttpResult first = rpc("mark_sale_paid", {{"p_sale_id", sale}, {"p_payment_method", "PIX"}});
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.body, "true");
    // 10 - (2 + 1) = 7. The untracked product keeps stock 0 despite its 3.5 line.
    EXPECT_EQ(stock(tracked), 7);
    EXPECT_EQ(stock(untracked), 0);
    // Paying an already paid sale answers false and takes nothing more.
    EXPECT_EQ(rpc("mark_sale_paid", {{"p_sale_id", sale}, {"p_payment_method", "PIX"}}).body, "false");
    EXPECT_EQ(stock(tracked), 7);

    json state = json::parse(rest("GET", "sales?select=status,payment_method&id=eq." + sale).body);
    // The payment method sent to the call replaces the one the sale was created with.
    EXPECT_EQ(state[0], json({{"status", "paid"}, {"payment_method", "PIX"}}));

    // An unknown sale id is refused with 400 rather than answered with false.
    EXPECT_EQ(rpc("mark_sale_paid", {{"p_sale_id", next_id()}, {"p_payment_method", "PIX"}}).status, 400);
    CloudUser other = server().create_user();
    std::string second = new_sale({{tracked, "1"}});
    // second belongs to the test's user, and other tries to pay it.
    EXPECT_EQ(rpc("mark_sale_paid", {{"p_sale_id", second}, {"p_payment_method", "PIX"}}, &other).status, 400);
    EXPECT_EQ(stock(tracked), 7) << "another user cannot pay this user's sale";
}

TEST_F(RpcTest, ConcurrentMarksOfOneSaleTakeStockOutOnce) {
    std::string tracked = new_product("Caneca", 50, true);
    std::string sale = new_sale({{tracked, "4"}});
    // Eight simultaneous payments of one pending sale: one answers true, and the seven others
    // answer false without error. 50 - 4 = 46 shows the stock taken out once.
    const Outcomes o = call_concurrently(8, "mark_sale_paid", {{"p_sale_id", sale}, {"p_payment_method", "Dinheiro"}});
    EXPECT_EQ(o.done, 1);
    EXPECT_EQ(o.unchanged, 7);
    EXPECT_EQ(o.failed, 0);
    EXPECT_EQ(stock(tracked), 46);
}

// Many sales in one call, as the synchronisation settles them: each pending sale of the
// caller is paid and takes its stock out once; the answer lists the caller's sales only.
TEST_F(RpcTest, MarkSalesPaidSettlesABatchOnce) {
    std::string tracked = new_product("Caneca", 20, true);
    std::string untracked = new_product("Lona", 0, false);
    const std::string a = new_sale({{tracked, "2"}, {untracked, "1"}});
    const std::string b = new_sale({{tracked, "3"}, {tracked, "1"}});
    const std::string paid = new_sale({{tracked, "1"}});
    // paid is settled beforehand (20 -> 19), so the batch meets one sale that is already paid.
    ASSERT_EQ(rpc("mark_sale_paid", {{"p_sale_id", paid}}).body, "true");
    CloudUser other = server().create_user();
    const std::string unknown = next_id();

    // The batch mixes two pending sales, a paid one, an id no row has, and a repeat of a.
    const json ids = json::array({a, b, paid, unknown, a});
    // Methods pair with ids by position: a gets PIX. The blank entry for b leaves its stored
    // Dinheiro, as the read below shows.
    HttpResult first = rpc("mark_sales_paid", {{"p_sale_ids", ids}, {"p_payment_methods", {"PIX", " ", nullptr}}});
    ASSERT_EQ(first.status, 200) << first.body;
    json answer = json::parse(first.body);
    std::map<std::string, std::string> states;
    for (const auto& row : answer) states[row["id"].get<std::string>()] = row["status"].get<std::string>();
    // One row per distinct sale the caller owns: the unknown id is absent and the repeated a
    // appears once, hence 3 rows and not 5.
    EXPECT_EQ(answer.size(), 3u) << first.body;
    EXPECT_EQ(states, (std::map<std::string, std::string>{{a, "paid"}, {b, "paid"}, {paid, "paid"}}));
    EXPECT_EQ(stock(tracked), 13) << "20 - 1 (earlier) - 2 - 4, the repeated id taken once";
    EXPECT_EQ(json::parse(rest("GET", "sales?select=payment_method&id=eq." + a).body)[0]["payment_method"], "PIX");
    EXPECT_EQ(json::parse(rest("GET", "sales?select=payment_method&id=eq." + b).body)[0]["payment_method"], "Dinheiro");

    // Already paid sales are still listed in the answer, with no stock change.
    EXPECT_EQ(json::parse(rpc("mark_sales_paid", {{"p_sale_ids", {a, b}}}).body).size(), 2u);
    EXPECT_EQ(stock(tracked), 13) << "a repeated call takes nothing";
    // An empty id array answers an empty array, not an error.
    EXPECT_EQ(rpc("mark_sales_paid", {{"p_sale_ids", json::array()}}).body, "[]");
    EXPECT_EQ(rpc("mark_sales_paid", {{"p_sale_ids", {a}}}, &other).body, "[]") << "another user sees nothing";

    struct Case {
        json body;
        int status;
        std::string code;
    };
    json too_many = json::array();
    // 1001 fresh ids, which the function refuses with 22023.
    for (int i = 0; i < 1001; ++i) too_many.push_back(next_id());
    // A bare string where an array is due, and an element that is not a UUID, both fail
    // conversion. Leaving out p_sale_ids matches no function, so the answer is 404.
    const std::vector<Case> refused = {
        {{{"p_sale_ids", too_many}}, 400, "22023"},
        {{{"p_sale_ids", a}}, 400, "22P02"},
        {{{"p_sale_ids", {"abc"}}}, 400, "22P02"},
        {{{"p_payment_methods", {"PIX"}}}, 404, "PGRST202"},
    };
    for (const auto& c : refused) {
        HttpResult e = rpc("mark_sales_paid", c.body);
        ASSERT_EQ(e.status, c.status) << e.body;
        EXPECT_EQ(json::parse(e.body)["code"], c.code) << e.body;
    }
    // A call with only the publishable key is refused as unauthenticated.
    HttpResult anon = server().request("POST", "/rest/v1/rpc/mark_sales_paid", json{{"p_sale_ids", {a}}}.dump(),
                                       server().publishable_key());
    EXPECT_EQ(anon.status, 401);
}

TEST_F(RpcTest, UnknownFunctionsAndMethods) {
    // An unknown function name answers 404 PGRST202, GET on a function path answers 405, and a
    // JSON array body instead of an object answers 400.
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

// Cancelled sales and returns: the cases of the hosted migration's checks, over HTTP.
class SaleChangesRpcTest : public RpcTest {
protected:
    // Reads the sale's line ids as the test's user. The test takes lines[0] as the mug line and
    // lines[1] as the untracked one.
    std::vector<std::string> item_ids(const std::string& sale) const {
        std::vector<std::string> ids;
        for (const auto& row : json::parse(rest("GET", "sale_items?select=id&sale_id=eq." + sale).body)) {
            ids.push_back(row["id"].get<std::string>());
        }
        return ids;
    }
    std::string new_return(const std::string& sale, const std::string& item, const std::string& qty,
                           const CloudUser* as = nullptr, int expect_status = 201) {
        std::string id = next_id();
        // applied is sent as true, yet the read after the first upload shows false, so only
        // apply_sale_return applies a return.
        json row = {{"id", id}, {"sale_id", sale}, {"sale_item_id", item}, {"quantity", json::parse(qty)},
                    {"amount", 1}, {"reason", "Defeito"}, {"operator_name", "Bia"}, {"applied", true}};
        HttpResult r = server().request("POST", "/rest/v1/sale_returns?on_conflict=id", json::array({row}).dump(),
                                        (as ? as : &user_)->access_token);
        // The id is returned even when the expected status is a refusal.
        EXPECT_EQ(r.status, expect_status) << r.body;
        return id;
    }
    json sale_row(const std::string& sale) const {
        return json::parse(rest("GET", "sales?select=status,cancelled_by,cancel_reason,cancelled_at,cancel_protocol,"
                                       "operator_name&id=eq." + sale).body)[0];
    }
};

TEST_F(SaleChangesRpcTest, CancelAndReturnsPutStockBackOnce) {
    const std::string mug = new_product("Caneca", 10, true);
    const std::string art = new_product("Arte", 0, false);
    const std::string sale = new_sale({{mug, "3"}, {art, "1"}});
    const std::string pending = new_sale({{mug, "2"}});
    ASSERT_EQ(rpc("mark_sale_paid", {{"p_sale_id", sale}, {"p_payment_method", "Dinheiro"}}).body, "true");
    // 10 - 3 = 7 once sale is paid. The pending sale's 2 mugs have not been taken out yet.
    ASSERT_EQ(stock(mug), 7);
    const auto lines = item_ids(sale);
    ASSERT_EQ(lines.size(), 2u);

    // Only cancel_sale cancels, and it wants a reason.
    EXPECT_EQ(rest("PATCH", "sales?id=eq." + sale, {{"status", "cancelled"}}).status, 400);
    // A reason made only of spaces counts as missing.
    EXPECT_EQ(rpc("cancel_sale", {{"p_sale_id", sale}, {"p_reason", "  "}}).status, 400);

    // A return: applied once, whatever is re-sent.
    const std::string ret = new_return(sale, lines[0], "1");
    EXPECT_EQ(json::parse(rest("GET", "sale_returns?select=applied&id=eq." + ret).body)[0]["applied"], false);
    // The first apply puts 1 mug back and answers true, and every repeat answers false.
    EXPECT_EQ(rpc("apply_sale_return", {{"p_return_id", ret}}).body, "true");
    EXPECT_EQ(rpc("apply_sale_return", {{"p_return_id", ret}}).body, "false");
    // The PATCH is accepted with 204, yet quantity and applied keep their values, so re-uploading
    // cannot replay an applied return.
    EXPECT_EQ(rest("PATCH", "sale_returns?id=eq." + ret, {{"quantity", 2}, {"applied", false}}).status, 204);
    EXPECT_EQ(json::parse(rest("GET", "sale_returns?select=applied,quantity&id=eq." + ret).body)[0],
              json({{"applied", true}, {"quantity", 1}}));
    // 7 + 1 = 8.
    EXPECT_EQ(stock(mug), 8);
    // More than sold: 3 sold, 1 back, 3 more asked.
    const std::string too_many = new_return(sale, lines[0], "3");
    EXPECT_EQ(json::parse(rpc("apply_sale_return", {{"p_return_id", too_many}}).body)["code"], "23514");
    // A return of a pending sale waits for the payment.
    const std::string early = new_return(pending, item_ids(pending)[0], "1");
    // Applying a return of an unpaid sale answers false and leaves it waiting.
    EXPECT_EQ(rpc("apply_sale_return", {{"p_return_id", early}}).body, "false");
    ASSERT_EQ(rpc("mark_sale_paid", {{"p_sale_id", pending}, {"p_payment_method", "PIX"}}).body, "true");
    EXPECT_EQ(rpc("apply_sale_return", {{"p_return_id", early}}).body, "true");
    // Paying pending takes 2 (8 -> 6), then the waiting return puts 1 back (6 -> 7).
    EXPECT_EQ(stock(mug), 7);

    // Cancel: the 2 mugs not returned come back once; the refused return is settled.
    HttpResult first = rpc("cancel_sale", {{"p_sale_id", sale}, {"p_reason", "Cliente desistiu da compra"},
                                           {"p_cancelled_by", "gerente"}, {"p_cancelled_at", "2025-03-07T15:00:00"},
                                           {"p_protocol", "135"}});
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.body, "true");
    // A second cancel answers false and moves nothing.
    EXPECT_EQ(rpc("cancel_sale", {{"p_sale_id", sale}, {"p_reason", "De novo"}}).body, "false");
    // Only the mugs not yet returned come back: 3 - 1 = 2, so 7 -> 9. The refused 3-mug return
    // adds nothing.
    EXPECT_EQ(stock(mug), 9);
    // Each optional cancel argument is stored in its own column. operator_name stays empty because
    // new_sale never set it.
    EXPECT_EQ(sale_row(sale), json({{"status", "cancelled"}, {"cancelled_by", "gerente"},
                                    {"cancel_reason", "Cliente desistiu da compra"},
                                    {"cancelled_at", "2025-03-07T15:00:00"}, {"cancel_protocol", "135"},
                                    {"operator_name", ""}}));
    // Sent again by a synchronisation as pending, then marked: it stays cancelled, nothing moves.
    json again = {{"status", "pending"}, {"cancel_reason", "outro"}, {"operator_name", "Bia"}};
    // The PATCH answers 204. The reads below show status and cancel_reason unchanged, while
    // operator_name is written.
    EXPECT_EQ(rest("PATCH", "sales?id=eq." + sale, again).status, 204);
    EXPECT_EQ(rpc("mark_sale_paid", {{"p_sale_id", sale}, {"p_payment_method", "PIX"}}).body, "false");
    EXPECT_EQ(sale_row(sale)["status"], "cancelled");
    EXPECT_EQ(sale_row(sale)["cancel_reason"], "Cliente desistiu da compra");
    EXPECT_EQ(sale_row(sale)["operator_name"], "Bia");
    // The return is on the untracked line, so applying it answers true and the mug stock stays 9.
    const std::string late = new_return(sale, lines[1], "1");
    EXPECT_EQ(rpc("apply_sale_return", {{"p_return_id", late}}).body, "true");
    EXPECT_EQ(stock(mug), 9);

    // A pending sale cancelled puts nothing back and is never paid afterwards.
    const std::string never_paid = new_sale({{mug, "1"}});
    // Cancelling a pending sale answers true and puts nothing back, since nothing was taken out.
    // Paying it afterwards answers false.
    EXPECT_EQ(rpc("cancel_sale", {{"p_sale_id", never_paid}, {"p_reason", "Lançada por engano"}}).body, "true");
    EXPECT_EQ(rpc("mark_sale_paid", {{"p_sale_id", never_paid}, {"p_payment_method", "PIX"}}).body, "false");
    EXPECT_EQ(stock(mug), 9);

    // Another user sees and changes none of it.
    CloudUser other = server().create_user();
    // other lists no returns at all.
    EXPECT_EQ(json::parse(server().request("GET", "/rest/v1/sale_returns?select=id", "", other.access_token).body).size(), 0u);
    // A cancel or an apply by other on this user's rows answers 400, as for unknown ids.
    EXPECT_EQ(rpc("cancel_sale", {{"p_sale_id", pending}, {"p_reason", "Não é minha venda"}}, &other).status, 400);
    EXPECT_EQ(rpc("apply_sale_return", {{"p_return_id", ret}}, &other).status, 400);
    // A line of another account answers as a missing one (23503, status 400).
    new_return(pending, item_ids(pending)[0], "1", &other, 400);
    // With an empty token, only the class of the status is checked: any 4xx.
    EXPECT_EQ(server().request("POST", "/rest/v1/rpc/cancel_sale", json({{"p_sale_id", pending}, {"p_reason", "anônimo tentando"}}).dump(), "").status / 100, 4);
    // After all of other's attempts and the anonymous one, pending is still paid.
    EXPECT_EQ(sale_row(pending)["status"], "paid");
}

TEST_F(SaleChangesRpcTest, ConcurrentCancelsOfOneSalePutStockBackOnce) {
    const std::string mug = new_product("Caneca", 50, true);
    const std::string sale = new_sale({{mug, "4"}});
    ASSERT_EQ(rpc("mark_sale_paid", {{"p_sale_id", sale}, {"p_payment_method", "Dinheiro"}}).body, "true");
    // One of eight cancels answers true. 50 - 4 + 4 = 50 shows the stock put back once.
    const Outcomes o = call_concurrently(8, "cancel_sale", {{"p_sale_id", sale}, {"p_reason", "Cancelada em dois computadores"}});
    EXPECT_EQ(o.done, 1);
    EXPECT_EQ(o.unchanged, 7);
    EXPECT_EQ(o.failed, 0);
    EXPECT_EQ(stock(mug), 50);
}

}  // namespace
}  // namespace nimbra::test
