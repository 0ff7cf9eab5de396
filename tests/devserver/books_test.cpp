// The stand-in keeps the books as the migrations do: the stock rule per line (fractional
// returns, cancellations, random work from two computers at once), settled sales changed only
// by the guarded functions, references that belong to the caller, bounded arguments.
#include "tests/devserver/shared_server_test.h"
#include "tests/support/cloud_database_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <map>
#include <random>
#include <thread>

namespace nimbra::test {
namespace {

using nlohmann::json;

// The rule, written independently: whole units of a quantity, rounded half up.
long long units(double quantity) {
    // The quantity goes to cents first, so 0.4 gives 40, then to whole units rounded half up: 40
    // gives 0, 50 gives 1 and 250 gives 3. Zero or negative quantities give no units.
    const long long cents = std::llround(quantity * 100);
    return cents > 0 ? (cents + 50) / 100 : 0;
}

class BooksTest : public SharedServerTest {
protected:
    HttpResult call(const std::string& method, const std::string& resource, const json& body = nullptr,
                    const CloudUser* as = nullptr) const {
        // Requests run as the fixture's user unless another is given. return=minimal makes writes
        // answer without the rows, and a null body sends no body.
        return server().request(method, "/rest/v1/" + resource, body.is_null() ? "" : body.dump(),
                                (as ? as : &user_)->access_token, {{"Prefer", "return=minimal"}});
    }
    json rows(const std::string& resource) const { return json::parse(call("GET", resource).body); }
    long long stock(const std::string& id) const { return rows("products?select=stock&id=eq." + id)[0]["stock"].get<long long>(); }
    // A static atomic counter is shared by every test and thread, so ids never repeat within a
    // run. The number fills the last twelve digits, zero-padded, and the buffer holds the 36
    // characters plus the terminator.
    static std::string next_id() {
        static std::atomic<int> n{0};
        char buf[40];
        std::snprintf(buf, sizeof buf, "b0000000-0000-4000-8000-%012d", ++n);
        return buf;
    }
    std::string new_product(const std::string& name, int stock, bool track, const CloudUser* as = nullptr) {
        const std::string id = next_id();
        EXPECT_EQ(call("POST", "products", {{"id", id}, {"name", name}, {"stock", stock}, {"track_stock", track}}, as).status, 201);
        return id;
    }
    // A pending sale; the ids of its lines, in the order given.
    std::pair<std::string, std::vector<std::string>> new_sale(const std::vector<std::pair<std::string, double>>& lines,
                                                              const CloudUser* as = nullptr) {
        const std::string sale = next_id();
        // The sale is created pending, and all its lines go in one array request.
        EXPECT_EQ(call("POST", "sales", {{"id", sale}, {"total", 1}}, as).status, 201);
        std::vector<std::string> ids;
        json items = json::array();
        for (const auto& [product, qty] : lines) {
            ids.push_back(next_id());
            items.push_back({{"id", ids.back()}, {"sale_id", sale}, {"product_id", product}, {"product_name", "x"}, {"quantity", qty}});
        }
        EXPECT_EQ(call("POST", "sale_items", items, as).status, 201);
        return {sale, ids};
    }
    HttpResult rpc(const std::string& name, const json& body, const CloudUser* as = nullptr) const {
        return call("POST", "rpc/" + name, body, as);
    }
    HttpResult give_back(const std::string& sale, const std::string& line, double qty, const CloudUser* as = nullptr) const {
        const std::string id = next_id();
        HttpResult r = call("POST", "sale_returns", {{"id", id}, {"sale_id", sale}, {"sale_item_id", line}, {"quantity", qty}}, as);
        // A refused insert returns its own answer, so callers can read the refusal code. Otherwise
        // the return takes effect only through apply_sale_return, whose answer is returned.
        if (r.status != 201) return r;
        return rpc("apply_sale_return", {{"p_return_id", id}}, as);
    }
};

TEST_F(BooksTest, FractionalReturnsAndCancellationsMoveEachUnitOnce) {
    const std::string mug = new_product("Caneca", 10, true);
    const std::string roll = new_product("Lona", 20, true);
    const auto [whole, whole_lines] = new_sale({{mug, 1}});
    const auto [parts, part_lines] = new_sale({{mug, 0.4}, {mug, 0.4}, {roll, 2.5}});
    // Paying both sales takes units per line: 1 for the whole mug, 0 for each 0.4 line and 3 for
    // the 2.5 m roll.
    ASSERT_EQ(rpc("mark_sales_paid", {{"p_sale_ids", {whole, parts}}}).status, 200);
    EXPECT_EQ(stock(mug), 9) << "1 + 0.4 + 0.4 on three lines take 1 + 0 + 0";
    EXPECT_EQ(stock(roll), 17) << "2.5 m take 3 units";

    ASSERT_EQ(give_back(whole, whole_lines[0], 0.5).body, "true");
    ASSERT_EQ(give_back(whole, whole_lines[0], 0.5).body, "true");
    EXPECT_EQ(stock(mug), 10) << "0.5 + 0.5 of one unit put back one";
    // The line of 1 has already had 1.0 back, so even 0.01 more is beyond what was sold.
    EXPECT_EQ(give_back(whole, whole_lines[0], 0.01).status, 400) << "nothing left to return";

    // Returning 0.4 on a line that took nothing puts nothing back. Returning 1.2 on the roll line
    // is 1 unit, so that line keeps 2 of its 3 and the roll goes to 18.
    ASSERT_EQ(give_back(parts, part_lines[0], 0.4).body, "true");
    ASSERT_EQ(give_back(parts, part_lines[2], 1.2).body, "true");
    EXPECT_EQ(stock(roll), 18);
    // Cancelling puts back only what the lines still keep: 2 rolls and no mugs.
    ASSERT_EQ(rpc("cancel_sale", {{"p_sale_id", parts}, {"p_reason", "Desistiu"}}).body, "true");
    EXPECT_EQ(stock(mug), 10) << "lines of 0.4 took nothing and put back nothing";
    EXPECT_EQ(stock(roll), 20);
}

// Two computers of one account work at once on the same sales: pay, return fractional and
// whole quantities, cancel. The stock ends at its start less what the sales kept.
TEST_F(BooksTest, RandomWorkFromTwoComputersKeepsTheStock) {
    // Two tracked products start at 100 and one untracked product at 0. The fixed seed makes the
    // same ten sales of one to three lines on every run.
    const std::vector<std::string> products = {new_product("Caneca", 100, true), new_product("Lona", 100, true),
                                               new_product("Arte", 0, false)};
    std::mt19937 setup(7);
    const double quantities[] = {0.4, 0.5, 1, 1.5, 2.5, 3, 0.25, 2};
    std::vector<std::pair<std::string, std::vector<std::string>>> sales;
    for (int i = 0; i < 10; ++i) {
        std::vector<std::pair<std::string, double>> lines;
        for (int k = 0, n = 1 + static_cast<int>(setup() % 3); k < n; ++k) {
            lines.emplace_back(products[setup() % 3], quantities[setup() % 8]);
        }
        sales.push_back(new_sale(lines));
    }
    std::atomic<int> unexpected{0};
    // Each computer picks a sale and acts on it. 20% of the time it pays the sale together with
    // another, which may be the same one, and 7% of the time it cancels. Otherwise it makes a
    // return on a random line: 1.0 three times in ten, else a fraction from 0.05 to 1.00.
    auto computer = [&](unsigned seed) {
        std::mt19937 rng(seed);
        for (int round = 0; round < 120; ++round) {
            const auto& [sale, lines] = sales[rng() % sales.size()];
            const unsigned pick = rng() % 100;
            HttpResult r;
            if (pick < 20) {
                r = rpc("mark_sales_paid", {{"p_sale_ids", {sale, sales[rng() % sales.size()].first}}});
            } else if (pick < 27) {
                r = rpc("cancel_sale", {{"p_sale_id", sale}, {"p_reason", "Aleatório"}});
            } else {
                const double qty = rng() % 10 < 3 ? 1.0 : (5 + static_cast<int>(rng() % 96)) / 100.0;
                r = give_back(sale, lines[rng() % lines.size()], qty);
                // 23514 refuses a return beyond what is left, which is expected when both
                // computers return on one line, so it is not counted.
                if (r.status == 400 && json::parse(r.body)["code"] == "23514") continue;  // more than sold
            }
            // Every other answer must be 200, whatever state the sale is in at that moment.
            if (r.status != 200) ++unexpected;
        }
    };
    std::thread first(computer, 11u), second(computer, 77u);
    first.join();
    second.join();
    EXPECT_EQ(unexpected.load(), 0);

    std::map<std::string, std::string> status;
    for (const json& s : rows("sales?select=id,status")) status[s["id"].get<std::string>()] = s["status"].get<std::string>();
    std::map<std::string, double> returned;
    int fractional_applied = 0;
    // Only applied returns count. fractional_applied counts those with a fractional quantity on a
    // paid sale, which shows that the rounding path was reached.
    for (const json& r : rows("sale_returns?select=sale_id,sale_item_id,quantity,applied&applied=is.true")) {
        returned[r["sale_item_id"].get<std::string>()] += r["quantity"].get<double>();
        if (status[r["sale_id"].get<std::string>()] == "paid" && std::llround(r["quantity"].get<double>() * 100) % 100 != 0) ++fractional_applied;
    }
    std::map<std::string, long long> kept;
    // A paid line keeps its units less the units of what came back, never below zero, and lines of
    // pending or cancelled sales keep nothing. For example, a 2.5 line with 1.2 returned keeps 3
    // less 1, which is 2.
    for (const json& line : rows("sale_items?select=id,sale_id,product_id,quantity")) {
        if (status[line["sale_id"].get<std::string>()] != "paid") continue;
        const std::string id = line["id"].get<std::string>();
        const long long taken = units(line["quantity"].get<double>());
        kept[line["product_id"].get<std::string>()] += std::max(taken - units(returned[id]), 0LL);
        // The sum of the returns may not exceed the line's quantity. The tolerance absorbs error
        // from adding floating-point quantities.
        EXPECT_LE(returned[id], line["quantity"].get<double>() + 1e-9);
    }
    EXPECT_EQ(stock(products[0]), 100 - kept[products[0]]);
    EXPECT_EQ(stock(products[1]), 100 - kept[products[1]]);
    EXPECT_EQ(stock(products[2]), 0) << "untracked stock never moves";
    // The sequences reached the cases that matter.
    EXPECT_GT(fractional_applied, 0);
    int cancelled = 0;
    for (const auto& [id, s] : status) cancelled += s == "cancelled";
    EXPECT_GT(cancelled, 0);
}

// What a second account tries against the first one's rows, and what the owner tries around
// the guarded functions: each refused with the migration's SQLSTATE. Another account's id
// answers as a missing one.
TEST_F(BooksTest, HostileWritesAreRefused) {
    // The owner's mug goes from 10 to 8 for the paid sale and back to 9 with the return. The other
    // account then pays a sale that names the owner's mug id.
    const std::string mug = new_product("Caneca", 10, true);
    const auto [paid, paid_lines] = new_sale({{mug, 2}});
    const auto [pending, pending_lines] = new_sale({{mug, 1}});
    ASSERT_EQ(rpc("mark_sale_paid", {{"p_sale_id", paid}}).body, "true");
    const HttpResult first_return = give_back(paid, paid_lines[0], 1);
    ASSERT_EQ(first_return.body, "true");
    const CloudUser other = server().create_user();
    const auto [own_sale, own_lines] = new_sale({{new_product("Boné", 5, true, &other), 1}}, &other);
    const auto [own_paid, own_paid_lines] = new_sale({{mug, 1}}, &other);  // Eva's product id: no stock moves
    ASSERT_EQ(rpc("mark_sale_paid", {{"p_sale_id", own_paid}}, &other).body, "true");
    const std::string missing = "b9999999-0000-4000-8000-000000000001";

    struct Case {
        const char* name;
        std::string method, resource;
        json body;
        std::string code;
        bool anonymous = false;  // with the publishable key only
    };
    // The codes by kind are as follows. 23503 is for a return whose sale and line do not both
    // belong to the caller. 42501 is for a line added to a sale that is not the caller's. P0002 is
    // for functions on a foreign or missing id, answered the same for both. 23514 is for status or
    // paid-sale changes outside the guarded functions and for NaN. 22003 is for infinity, 22023
    // for arrays over 1000 entries, and 42501 for any anonymous call.
    const std::vector<Case> cases = {
        {"return on the owner's line, own sale", "POST", "sale_returns",
         {{"sale_id", own_sale}, {"sale_item_id", paid_lines[0]}, {"quantity", 1}}, "23503"},
        {"return on a missing line, own sale", "POST", "sale_returns",
         {{"sale_id", own_sale}, {"sale_item_id", missing}, {"quantity", 1}}, "23503"},
        {"return on own line under another own sale", "POST", "sale_returns",
         {{"sale_id", own_paid}, {"sale_item_id", own_lines[0]}, {"quantity", 1}}, "23503"},
        {"return on the owner's sale and line", "POST", "sale_returns",
         {{"sale_id", paid}, {"sale_item_id", paid_lines[0]}, {"quantity", 1}}, "23503"},
        {"line into the owner's pending sale", "POST", "sale_items", {{"sale_id", pending}, {"quantity", 1}}, "42501"},
        {"line into a missing sale", "POST", "sale_items", {{"sale_id", missing}, {"quantity", 1}}, "42501"},
        {"mark the owner's sale", "POST", "rpc/mark_sale_paid", {{"p_sale_id", pending}}, "P0002"},
        {"mark a missing sale", "POST", "rpc/mark_sale_paid", {{"p_sale_id", missing}}, "P0002"},
        {"cancel the owner's sale", "POST", "rpc/cancel_sale", {{"p_sale_id", paid}, {"p_reason", "x"}}, "P0002"},
        {"cancel a missing sale", "POST", "rpc/cancel_sale", {{"p_sale_id", missing}, {"p_reason", "x"}}, "P0002"},
        {"restock the owner's product", "POST", "rpc/restock_product", {{"p_product_id", mug}, {"p_quantity", 5}}, "P0002"},
        {"restock a missing product", "POST", "rpc/restock_product", {{"p_product_id", missing}, {"p_quantity", 5}}, "P0002"},
        {"insert a sale already paid", "POST", "sales", {{"status", "paid"}}, "23514"},
        {"insert a sale already cancelled", "POST", "sales", {{"status", "cancelled"}}, "23514"},
        {"pending to paid by update", "PATCH", "sales?id=eq." + own_sale, {{"status", "paid"}}, "23514"},
        {"paid to cancelled by update", "PATCH", "sales?id=eq." + own_paid, {{"status", "cancelled"}}, "23514"},
        {"total of a paid sale", "PATCH", "sales?id=eq." + own_paid, {{"total", 2}}, "23514"},
        {"delete a paid sale", "DELETE", "sales?id=eq." + own_paid, nullptr, "23514"},
        {"quantity of a paid line", "PATCH", "sale_items?id=eq." + own_paid_lines[0], {{"quantity", 3}}, "23514"},
        {"negative quantity of a paid line", "PATCH", "sale_items?id=eq." + own_paid_lines[0], {{"quantity", -1}}, "23514"},
        {"line moved out of a paid sale", "PATCH", "sale_items?id=eq." + own_paid_lines[0], {{"sale_id", own_sale}}, "23514"},
        {"line added to a paid sale", "POST", "sale_items", {{"sale_id", own_paid}, {"quantity", 1}}, "23514"},
        {"line deleted from a paid sale", "DELETE", "sale_items?id=eq." + own_paid_lines[0], nullptr, "23514"},
        {"NaN price", "POST", "products", {{"name", "x"}, {"price", "NaN"}}, "23514"},
        {"NaN quantity", "POST", "sale_items", {{"sale_id", own_sale}, {"quantity", "NaN"}}, "23514"},
        {"NaN total", "POST", "sales", {{"total", "NaN"}}, "23514"},
        {"NaN return amount", "POST", "sale_returns",
         {{"sale_id", own_paid}, {"sale_item_id", own_paid_lines[0]}, {"quantity", 1}, {"amount", "NaN"}}, "23514"},
        {"infinite price", "POST", "products", {{"name", "x"}, {"price", "Infinity"}}, "22003"},
        {"1001 payment methods", "POST", "rpc/mark_sales_paid",
         {{"p_sale_ids", {own_sale}}, {"p_payment_methods", std::vector<std::string>(1001, "PIX")}}, "22023"},
        {"1001 sale ids", "POST", "rpc/mark_sales_paid", {{"p_sale_ids", std::vector<std::string>(1001, own_sale)}}, "22023"},
        {"anon reads sales", "GET", "sales?select=id", nullptr, "42501", true},
        {"anon writes a product", "POST", "products", {{"name", "x"}}, "42501", true},
        {"anon marks a sale", "POST", "rpc/mark_sale_paid", {{"p_sale_id", pending}}, "42501", true},
        {"anon cancels", "POST", "rpc/cancel_sale", {{"p_sale_id", paid}, {"p_reason", "x"}}, "42501", true},
        {"anon reads tombstones", "GET", "product_tombstones?select=id", nullptr, "42501", true},
    };
    // The anonymous user has an empty access token, so only the publishable key goes with its
    // requests.
    const CloudUser anonymous;  // no access token: the publishable key alone
    for (const Case& c : cases) {
        const HttpResult r = call(c.method, c.resource, c.body, c.anonymous ? &anonymous : &other);
        EXPECT_GE(r.status, 400) << c.name;
        // The body is parsed without exceptions. A body that is not JSON gives a discarded value,
        // and then the raw body itself is compared with the code.
        const json answer = json::parse(r.body, nullptr, false);
        EXPECT_EQ(answer.is_object() ? answer.value("code", "") : r.body, c.code) << c.name << ": " << r.body;
    }
    // The owner's books are as the owner left them; the other account's own paid line kept its units.
    EXPECT_EQ(stock(mug), 9);
    EXPECT_EQ(rows("sales?select=status&id=eq." + pending)[0]["status"], "pending");
    EXPECT_EQ(rows("sales?select=status&id=eq." + paid)[0]["status"], "paid");
}

TEST_F(BooksTest, DeletionMarkersBelongToTheirAccount) {
    const std::string id = new_product("Caneca", 0, false);
    // Deleting a product leaves one marker for its id.
    ASSERT_EQ(call("DELETE", "products?id=eq." + id).status, 204);
    const json mine = rows("product_tombstones?select=id,row_version");
    ASSERT_EQ(mine.size(), 1u);
    const CloudUser other = server().create_user();
    // Another account can create a product with the same id. Its deletion leaves that account a
    // marker of its own.
    ASSERT_EQ(call("POST", "products", {{"id", id}, {"name", "Outro"}}, &other).status, 201);
    ASSERT_EQ(call("DELETE", "products?id=eq." + id, nullptr, &other).status, 204);
    EXPECT_EQ(rows("product_tombstones?select=id,row_version"), mine) << "the first account's marker is untouched";
    EXPECT_EQ(json::parse(server().request("GET", "/rest/v1/product_tombstones?select=id", "", other.access_token).body).size(), 1u);
}

// A data folder from before units were recorded per line and tombstones were kept per
// account: on its next start every row stays, each old paid line gets the units the old rule
// took out (from its sale's movements), and a cancellation puts back exactly those.
TEST(BooksUpgradeTest, AnOlderDataFolderKeepsEveryRowAndItsStockFigures) {
    CloudDevServer server;
    const CloudUser user = server.create_user();
    const auto call = [&](const std::string& method, const std::string& resource, const json& body) {
        return server.request(method, "/rest/v1/" + resource, body.is_null() ? "" : body.dump(), user.access_token,
                              {{"Prefer", "return=minimal"}});
    };
    const std::string mug = "b1111111-0000-4000-8000-000000000001", gone = "b1111111-0000-4000-8000-000000000002";
    const std::string sale = "b2222222-0000-4000-8000-000000000001";
    ASSERT_EQ(call("POST", "products", json::array({{{"id", mug}, {"name", "Caneca"}, {"stock", 10}, {"track_stock", true}},
                                                   {{"id", gone}, {"name", "Apagada"}, {"stock", 0}, {"track_stock", false}}})).status, 201);
    ASSERT_EQ(call("DELETE", "products?id=eq." + gone, nullptr).status, 204);
    ASSERT_EQ(call("POST", "sales", {{"id", sale}, {"total", 16}}).status, 201);
    ASSERT_EQ(call("POST", "sale_items", json::array({{{"sale_id", sale}, {"product_id", mug}, {"quantity", 0.4}},
                                                     {{"sale_id", sale}, {"product_id", mug}, {"quantity", 0.4}}})).status, 201);
    // Under the current rule the two 0.4 lines take 0 units each, so the mug is still at 10 before
    // the file is rewritten.
    ASSERT_EQ(call("POST", "rpc/mark_sale_paid", {{"p_sale_id", sale}}).body, "true");

    // Back to the older file: no units per line, one tombstone per id, and the old rule's
    // take-out of the rounded sum (1 mug for 0.4 + 0.4).
    server.stop();
    {
        // This is scoped so the file object is gone before the server starts again. The rewrite
        // drops the units per line and the two triggers, and it rebuilds the tombstones with the
        // id alone as key. It also records the old rule's take-out: 0.4 + 0.4 = 0.8 rounds to 1,
        // so the stock is set to 9 and one sale movement of -1 is added.
        CloudDatabaseFile file(server.data_dir() / "cloud.db");
        file.exec("ALTER TABLE sale_items DROP COLUMN stock_units;"
                  "DROP TRIGGER products_tombstone; DROP TRIGGER products_version_insert;"
                  "ALTER TABLE product_tombstones RENAME TO t_new;"
                  "CREATE TABLE product_tombstones (id TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id) "
                  "ON DELETE CASCADE, row_version INTEGER NOT NULL, deleted_at TEXT NOT NULL);"
                  "INSERT INTO product_tombstones SELECT id, user_id, row_version, deleted_at FROM t_new; DROP TABLE t_new;"
                  "UPDATE products SET stock = 9 WHERE id = '" + mug + "';"
                  "INSERT INTO stock_movements (user_id, product_id, quantity, kind, sale_id, created_at) VALUES ('" +
                  user.id + "', '" + mug + "', -1, 'sale', '" + sale + "', '2025-01-01T00:00:00Z');");
    }
    server.start();

    // After the restart the two lines together carry the 1 unit found in the sale's movements.
    const json lines = json::parse(call("GET", "sale_items?select=stock_units&order=created_at,id", nullptr).body);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["stock_units"].get<int>() + lines[1]["stock_units"].get<int>(), 1) << lines.dump();
    EXPECT_EQ(json::parse(call("GET", "product_tombstones?select=id", nullptr).body), json::array({{{"id", gone}}}));
    // Cancelling returns exactly that unit, so the stock goes from 9 back to 10.
    ASSERT_EQ(call("POST", "rpc/cancel_sale", {{"p_sale_id", sale}, {"p_reason", "Após a atualização"}}).body, "true");
    EXPECT_EQ(json::parse(call("GET", "products?select=stock&id=eq." + mug, nullptr).body)[0]["stock"], 10)
        << "the unit the old rule took comes back, once";

    // The upgraded markers are per account.
    const CloudUser other = server.create_user();
    // The other account creates and deletes its own product with the same id. The first account
    // still sees only its own marker.
    ASSERT_EQ(server.request("POST", "/rest/v1/products", json{{"id", gone}, {"name", "Outra"}}.dump(), other.access_token).status, 201);
    ASSERT_EQ(server.request("DELETE", "/rest/v1/products?id=eq." + gone, "", other.access_token).status, 204);
    EXPECT_EQ(json::parse(call("GET", "product_tombstones?select=id", nullptr).body), json::array({{{"id", gone}}}));
}

}  // namespace
}  // namespace nimbra::test
