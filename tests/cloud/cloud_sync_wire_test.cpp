// What one synchronisation run puts on the wire, in which order, and which failures it
// skips or ends on, against a recording server that plays the cloud.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <map>
#include <memory>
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

// A SyncWire test builds a temporary store holding one pending product delete, two products to
// create, one product to patch, one restock and three sales, and runs run_cloud_sync against a
// RecordingServer whose answer method plays the cloud. answer routes on method and target, and two
// fields change it for a test: fail_target_ with fail_reply_ makes exactly one request fail, and
// existing_ makes creations come back empty. run keeps one server for the whole test and copies
// only the latest run's requests into seen_. lines flattens those into "METHOD target" strings,
// and each test compares them, plus bodies, headers, the returned event and the store's queues,
// against expectations.
constexpr const char* kKey = "sb_publishable_testKey";
// Every paged read ends with this suffix after its cursor, so rows come oldest row_version first,
// at most 1000 per page.
const std::string kPage = "&order=row_version.asc&limit=1000";
// Each of these targets is only a prefix; a read is sent as prefix, then "&row_version=gt.N", then
// kPage, and answer matches on the prefix plus the cursor marker.
const std::string kTombstones = "/rest/v1/product_tombstones?select=id,row_version";
const std::string kProductIds = "/rest/v1/products?select=id,row_version";
const std::string kStates = "/rest/v1/sales?select=id,status,paid_amount,change_amount,row_version";
const std::string kProducts =
    "/rest/v1/products?select=id,code,name,price,sale_unit,stock,track_stock,ncm,cfop,csosn_cst,cest,origin,"
    "commercial_unit,gtin,row_version";
const std::string kCreate = "/rest/v1/products?on_conflict=id&select=id";
const std::string kPaidSales =
    "/rest/v1/sales?select=id,created_at,subtotal,discount,total,paid_amount,change_amount,payment_method,status,"
    "fiscal_status,access_key,protocol,operator_name,cancelled_at,cancelled_by,cancel_reason,cancel_protocol,"
    "nfce_qrcode,nfce_url,nfce_authorized_at,row_version,buyer_document,buyer_name,payments&status=in.(paid,cancelled)";
const std::string kReturns =
    "/rest/v1/sale_returns?select=id,sale_id,sale_item_id,quantity,amount,reason,operator_name,created_at,row_version";
const std::string kMark = "/rest/v1/rpc/mark_sales_paid";
const std::string kCustomerTombstones = "/rest/v1/customer_tombstones?select=id,row_version";
const std::string kCustomerIds = "/rest/v1/customers?select=id,row_version";
const std::string kCustomers = "/rest/v1/customers?select=id,name,document,phone,email,address,notes,row_version";
const std::string kOrderIds = "/rest/v1/orders?select=id,row_version";
const std::string kOrders =
    "/rest/v1/orders?select=id,number,ordered_at,due_at,status,status_at,customer_id,customer_name,customer_phone,"
    "customer_document,notes,items_json,subtotal,discount,total,paid,operator_name,row_version";

// The cursor of a paged read: N in "row_version=gt.N".
long long cursor_of(const std::string& target) {
    // The number starts 15 characters after the match, the length of "row_version=gt.", and stoll
    // stops at the next '&'. For example, "...&row_version=gt.42&order=..." gives 42, and a target
    // with no cursor gives -1; stoll throws if no digit follows.
    const auto at = target.find("row_version=gt.");
    return at == std::string::npos ? -1 : std::stoll(target.substr(at + 15));
}

// A store with one item of every kind the run sends, and the cloud's view of it.
class SyncWire : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        // Two random_device draws name the directory, so concurrent or leftover test stores are
        // kept apart.
        dir_ = fs::temp_directory_path() / ("nimbra-wire-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir_);
        db_path_ = dir_ / "nimbra.db";

        // The DB is a local of SetUp and is destroyed when SetUp returns, before any run opens the
        // same file.
        DB db(db_path_);
        // known is the only product the cloud lists (see answer), so the run patches it; P-2 with
        // stock 3, track_stock false and unit "meter" is the new product whose creation body the
        // first test checks.
        const auto known = db.add_product("P-1", "Conhecido", dec("10"), "", "", "", 7, true);
        db.add_product("P-2", "Novo", dec("2.5"), "", "", "", 3, false, "meter");
        // quiet has an empty code, which the creation batch sends as null.
        const auto quiet = db.add_product("", "Sem fila", dec("1"));
        // This finishes only quiet's pending entry, so quiet has no queue entry yet the cloud
        // still lacks it; the first test expects it in the creation batch anyway.
        for (const Row& entry : db.pending_product_syncs()) {
            if (entry.integer("product_id") == quiet) db.finish_product_sync(entry.integer("pending_id"), entry);
        }
        // The delete is inserted raw with a cloud id holding '&' and '='; the first test expects
        // it percent-encoded as abc%26id%3Dneq.x in the DELETE target.
        db.connection().exec(
            "INSERT INTO pending_product_delete (cloud_product_id, created_at) "
            "VALUES ('abc&id=neq.x', '2025-01-01T00:00:00')");
        known_cid_ = db.product_by_id(known)->text("cloud_id");
        new_cid_ = db.product_by_code("P-2")->text("cloud_id");
        quiet_cid_ = db.product_by_id(quiet)->text("cloud_id");
        // A queued restock of 5 plus the local stock change; the run must send it as
        // restock_product with p_quantity 5.
        db.queue_restock(known, known_cid_, 5, "");
        db.restock_product(known, 5);

        // All three sales share one unlinked item priced 20. The first is paid 20 with no change
        // and matches the cloud's state. The second is paid 50 with change 30, and the cloud holds
        // 1.5, so it gets an amount PATCH. The third is absent from the cloud, so it is uploaded
        // and then marked paid.
        Cart cart{CartItem{std::nullopt, "", "Serviço", dec("1"), dec("20"), "unit", ""}};
        db.save_sale(cart, dec("0"), "PIX", "LOCAL", "", "", "", dec("20"), dec("0"));
        db.save_sale(cart, dec("0"), "Dinheiro", "LOCAL", "", "", "", dec("50"), dec("30"));
        db.save_sale(cart, dec("0"), "Crédito");
        const Rows sales = db.sales();  // newest first
        // sales() is newest first, and inserting each at the front reverses it: for [c3, c2, c1]
        // this gives [c3], then [c2, c3], then [c1, c2, c3], so index i is the i-th sale saved.
        for (const Row& sale : sales) sale_cids_.insert(sale_cids_.begin(), sale.text("cloud_id"));
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing during teardown.
        fs::remove_all(dir_, ignored);
    }

    // Rows of a paged read: all of them for the first page, none after; counted as the
    // service counts them.
    static Reply page(const Seen& s, const json& rows) {
        const json sent = cursor_of(s.target) < 1 ? rows : json::array();
        const std::string total = std::to_string(sent.size());
        const std::string range = sent.empty() ? "*/0" : "0-" + std::to_string(sent.size() - 1) + "/" + total;
        return Reply{200, sent.dump(), "application/json", {{"Content-Range", range}}};
    }

    Reply answer(const Seen& s) {
        // Renewal is answered before the failure check, so every run gets "acc", "next-token" and
        // user-1 even when fail_target_ is set.
        if (s.target == "/auth/v1/token?grant_type=refresh_token") {
            return Reply{200, R"({"access_token":"acc","refresh_token":"next-token","user":{"id":"user-1"}})"};
        }
        // The match is exact on method plus full target, query included.
        if (fail_target_ == s.method + " " + s.target) return fail_reply_;
        // rfind at position 0 succeeding means the target starts with query followed by the cursor
        // marker.
        const auto is = [&](const std::string& query) { return s.target.rfind(query + "&row_version=gt.", 0) == 0; };
        if (s.method == "GET" && is(kProductIds)) return page(s, json::array({json{{"id", known_cid_}, {"row_version", 1}}}));
        if (s.method == "GET" && is(kStates)) {
            return page(s, json::array({
                               json{{"id", sale_cids_[0]}, {"status", "paid"}, {"paid_amount", 20}, {"change_amount", 0},
                                    {"row_version", 1}},
                               json{{"id", sale_cids_[1]}, {"status", "paid"}, {"paid_amount", 1.5},
                                    {"change_amount", 0}, {"row_version", 1}},
                           }));
        }
        // Every product PATCH is answered with known_cid_'s row, whichever id was patched.
        if (s.method == "PATCH" && s.target.rfind("/rest/v1/products?id=eq.", 0) == 0) {
            return Reply{200, json::array({json{{"id", known_cid_}}}).dump()};
        }
        // Creations answer with the rows created: all of them, unless the cloud already has them.
        if (s.method == "POST" && s.target == kCreate) {
            json created = json::array();
            for (const json& row : json::parse(s.body)) {
                // With existing_ set, the answer is an empty array, which
                // ACreationOfARowTheCloudHoldsIsSettled treats as the cloud already holding every
                // row.
                if (!existing_) created.push_back(json{{"id", row["id"]}});
            }
            return Reply{201, created.dump()};
        }
        // The batch of sales marked paid answers each sale's state.
        if (s.method == "POST" && s.target == kMark) {
            const json asked = json::parse(s.body);
            json states = json::array();
            // Each id asked for comes back as paid, in the order asked.
            for (const json& id : asked["p_sale_ids"]) states.push_back(json{{"id", id}, {"status", "paid"}});
            return Reply{200, states.dump()};
        }
        // All other reads are empty pages, and all other writes are 201 with an empty body.
        if (s.method == "GET") return page(s, json::array());
        return Reply{201, ""};
    }

    // One run against the recording server, which stays at one address for the whole test;
    // seen_ holds what this run sent.
    json run() {
        // The server is made on the first run and kept, so every run in a test uses the same url
        // and its cumulative log.
        if (!server_) server_ = std::make_unique<RecordingServer>([this](const Seen& s) { return answer(s); });
        // The count before the run marks where this run's requests begin in that log.
        const std::size_t before = server_->seen().size();
        json event = run_cloud_sync(CloudEndpoint{server_->url(), kKey}, db_path_, "old-token", true);
        const std::vector<Seen> all = server_->seen();
        seen_.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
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
    // The default refusal, reported by the sync as "Servidor HTTP 500: falhou".
    Reply fail_reply_{500, R"({"message":"falhou"})"};
    bool existing_ = false;  // the cloud already holds every product created
    std::unique_ptr<RecordingServer> server_;
    std::vector<Seen> seen_;
};

// The first run learns what the cloud holds (product ids, sale states) and settles every
// local row against it; the next one asks only for what changed.
TEST_F(SyncWire, TheFirstRunSettlesEverythingAndTheNextAsksOnlyForChanges) {
    const json event = run();
    ASSERT_TRUE(event["ok"].get<bool>()) << event.dump();
    EXPECT_EQ(event["refresh_token"], "next-token");
    EXPECT_EQ(event["failed"], 0) << event.dump();

    // The expected order is: renewal, queued deletes, the product id listing, product writes
    // (patch, creation batch, restock), the sale state listing, sale upload, amount fix, marking
    // paid, and then every download.
    const std::vector<std::string> expected = {
        "POST /auth/v1/token?grant_type=refresh_token",
        "DELETE /rest/v1/products?id=eq.abc%26id%3Dneq.x",
        "GET " + kTombstones + "&row_version=gt.0" + kPage,
        "GET " + kProductIds + "&row_version=gt.0" + kPage,
        "PATCH /rest/v1/products?id=eq." + known_cid_ + "&select=id",
        // The new product, from its pending change, and the one the cloud lacks, in one batch.
        "POST " + kCreate,
        "POST /rest/v1/rpc/restock_product",
        "GET " + kStates + "&row_version=gt.0" + kPage,
        "POST /rest/v1/sales?on_conflict=id",
        "POST /rest/v1/sale_items?on_conflict=id",
        "PATCH /rest/v1/sales?id=eq." + sale_cids_[1],  // only the sale whose amounts differ
        "POST " + kMark,
        "GET " + kProducts + "&row_version=gt.0" + kPage,
        "GET " + kPaidSales + "&row_version=gt.0" + kPage,
        "GET " + kReturns + "&row_version=gt.0" + kPage,
        "GET " + kCustomerTombstones + "&row_version=gt.0" + kPage,
        "GET " + kCustomerIds + "&row_version=gt.0" + kPage,
        "GET " + kCustomers + "&row_version=gt.0" + kPage,
        "GET " + kOrderIds + "&row_version=gt.0" + kPage,
        "GET " + kOrders + "&row_version=gt.0" + kPage,
    };
    ASSERT_EQ(lines(), expected);

    // The renewal sends the token handed to run_cloud_sync, and later requests carry the renewed
    // access token.
    EXPECT_EQ(seen_[0].body, R"({"refresh_token":"old-token"})");
    EXPECT_EQ(seen_[1].header("Prefer"), "return=minimal");
    EXPECT_EQ(seen_[2].header("Authorization"), "Bearer acc");
    EXPECT_EQ(seen_[2].header("Prefer"), "count=exact");

    // A PATCH carries the details only: no id, owner or stock.
    const json unclassified{{"ncm", ""},    {"cfop", ""},            {"csosn_cst", ""}, {"cest", ""},
                            {"origin", ""}, {"commercial_unit", ""}, {"gtin", ""}};
    // dec("10") goes up as the number 10.0; stock, id and owner are left out, as the comment above
    // says.
    json patch{{"code", "P-1"}, {"name", "Conhecido"}, {"price", 10.0}, {"sale_unit", "unit"}, {"track_stock", true},
               {"active", true}};
    patch.update(unclassified);
    EXPECT_EQ(json::parse(seen_[4].body), patch);
    EXPECT_EQ(seen_[4].header("Prefer"), "return=representation");
    const json created = json::parse(seen_[5].body);
    ASSERT_EQ(created.size(), 2u);
    json creation{{"id", new_cid_},         {"user_id", "user-1"},   {"code", "P-2"}, {"name", "Novo"},
                  {"price", 2.5},           {"sale_unit", "meter"},  {"track_stock", false}, {"active", true},
                  {"stock", 3}};
    creation.update(unclassified);
    EXPECT_EQ(created[0], creation);
    // The second created row is quiet, whose empty code is sent as null.
    EXPECT_EQ(created[1]["id"], quiet_cid_);
    EXPECT_TRUE(created[1]["code"].is_null());
    EXPECT_EQ(seen_[5].header("Prefer"), "resolution=ignore-duplicates,return=representation");
    EXPECT_EQ(json::parse(seen_[6].body), (json{{"p_product_id", known_cid_}, {"p_quantity", 5},
                                                {"p_note", "Reposição Nimbra Fiscal"}}));

    // Only the third sale is uploaded, because the cloud's state listing already holds the other
    // two.
    const json uploaded = json::parse(seen_[8].body);
    ASSERT_EQ(uploaded.size(), 1u);
    EXPECT_EQ(uploaded[0]["id"], sale_cids_[2]);
    EXPECT_EQ(uploaded[0]["status"], "pending");
    EXPECT_EQ(uploaded[0]["user_id"], "user-1");
    EXPECT_EQ(uploaded[0]["payment_method"], "Crédito");
    EXPECT_EQ(uploaded[0]["total"], 20.0);
    EXPECT_TRUE(uploaded[0]["access_key"].is_null());
    EXPECT_EQ(seen_[8].header("Prefer"), "resolution=merge-duplicates,return=minimal");

    // The item was added with std::nullopt as its product, so product_id goes up as null.
    const json lines_up = json::parse(seen_[9].body);
    ASSERT_EQ(lines_up.size(), 1u);  // only the lines of the sale sent
    EXPECT_EQ(lines_up[0]["sale_id"], sale_cids_[2]);
    EXPECT_TRUE(lines_up[0]["product_id"].is_null());
    EXPECT_EQ(lines_up[0]["quantity"], 1.0);
    EXPECT_EQ(lines_up[0]["measurement_note"], "");

    // The cloud's paid amount of 1.5 differs from the local 50 with change 30, so the local
    // amounts are sent.
    EXPECT_EQ(json::parse(seen_[10].body), (json{{"paid_amount", 50.0}, {"change_amount", 30.0}}));
    EXPECT_EQ(json::parse(seen_[11].body),
              (json{{"p_sale_ids", {sale_cids_[2]}}, {"p_payment_methods", {"Crédito"}}}));

    {
        // The DB is scoped so it is closed before the second run opens the store.
        DB db(db_path_);
        EXPECT_TRUE(db.pending_product_deletes().empty());
        EXPECT_TRUE(db.pending_product_syncs().empty());
        EXPECT_TRUE(db.pending_restocks().empty());
    }

    // The first run's downloads returned no rows, so each cursor is still 0. With nothing queued,
    // no id listing and no write is sent.
    const json quiet_run = run();
    ASSERT_TRUE(quiet_run["ok"].get<bool>()) << quiet_run.dump();
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "POST /auth/v1/token?grant_type=refresh_token",
                           "GET " + kTombstones + "&row_version=gt.0" + kPage,
                           "GET " + kProducts + "&row_version=gt.0" + kPage,
                           "GET " + kPaidSales + "&row_version=gt.0" + kPage,
                           "GET " + kReturns + "&row_version=gt.0" + kPage,
                           "GET " + kCustomerTombstones + "&row_version=gt.0" + kPage,
                           "GET " + kCustomers + "&row_version=gt.0" + kPage,
                           "GET " + kOrders + "&row_version=gt.0" + kPage,
                       }));
    // Nothing came down, so merged lists no products or sales, and customers and orders are false.
    EXPECT_EQ(quiet_run["merged"], (json{{"products", json::array()}, {"sales", json::array()}, {"customers", false},
                                         {"orders", false}}));
}

TEST_F(SyncWire, ARefusedItemIsSkippedCountedAndItsEntryKept) {
    // Refusing the one creation request fails both products together, counted as one failure that
    // names both ids and the server's message.
    fail_target_ = "POST " + kCreate;  // the batch of both creations refused
    const json event = run();
    ASSERT_TRUE(event["ok"].get<bool>()) << event.dump();
    EXPECT_EQ(event["failed"], 1);
    ASSERT_EQ(event["failures"].size(), 1u);
    const std::string failure = event["failures"][0].get<std::string>();
    EXPECT_NE(failure.find(new_cid_), std::string::npos) << failure;
    EXPECT_NE(failure.find(quiet_cid_), std::string::npos) << failure;
    EXPECT_NE(failure.find("Servidor HTTP 500: falhou"), std::string::npos) << failure;
    DB db(db_path_);
    // Only P-2 had a queue entry, so only it stays queued, while both rows stay unacknowledged;
    // the restock after the batch still went through.
    const Rows left = db.pending_product_syncs();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].text("cloud_product_id"), new_cid_);
    EXPECT_EQ(db.cloud_unacked_product_rows().size(), 2u);
    EXPECT_TRUE(db.pending_restocks().empty());
}

// A product the cloud turns out to hold already is settled (its details go up as a change),
// not refused and tried again on every run.
TEST_F(SyncWire, ACreationOfARowTheCloudHoldsIsSettled) {
    // With existing_ set, the creation answer is empty, so the run must settle both rows. It sends
    // new_cid_ a single PATCH and sends quiet_cid_ none.
    existing_ = true;
    const json event = run();
    ASSERT_TRUE(event["ok"].get<bool>()) << event.dump();
    EXPECT_EQ(event["failed"], 0);
    DB db(db_path_);
    EXPECT_TRUE(db.pending_product_syncs().empty());
    EXPECT_TRUE(db.cloud_unacked_product_rows().empty());
    const std::vector<std::string> sent = lines();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "PATCH /rest/v1/products?id=eq." + new_cid_ + "&select=id"), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "PATCH /rest/v1/products?id=eq." + quiet_cid_ + "&select=id"), 0);
}

// 429 and 503 end the run at once, and no run asks again before the time the service gave.
// The time is kept in the store, so a restart honours it too: a store elsewhere is not held.
TEST_F(SyncWire, ABusyServiceEndsTheRunAndIsLeftAloneUntilRetryAfter) {
    // Each status fails the first tombstone read with Retry-After of 2 seconds.
    for (const int status : {429, 503}) {
        fail_target_ = "GET " + kTombstones + "&row_version=gt.0" + kPage;
        fail_reply_ = Reply{status, R"({"message":"Too many requests"})", "application/json", {{"Retry-After", "2"}}};
        const json event = run();
        ASSERT_FALSE(event["ok"].get<bool>());
        EXPECT_EQ(event["error"], "Servidor HTTP " + std::to_string(status) + ": Too many requests");
        EXPECT_EQ(lines().back(), fail_target_);  // nothing after the refusal
        EXPECT_EQ(event["refresh_token"], "next-token");

        // The held run sends nothing and reports the wait instead of an HTTP error.
        const json held = run();
        EXPECT_FALSE(held["ok"].get<bool>());
        EXPECT_TRUE(seen_.empty());  // not one request
        EXPECT_EQ(held["error"].get<std::string>().rfind("Servidor ocupado. Nova tentativa em ", 0), 0u) << held;
        // A second store in the same directory is not held, so it reaches the same refused read
        // and gets the same error.
        const json elsewhere = run_cloud_sync(CloudEndpoint{server_->url(), kKey}, dir_ / "outro.db", "old-token", true);
        EXPECT_EQ(elsewhere.value("error", ""), "Servidor HTTP " + std::to_string(status) + ": Too many requests")
            << "only the store that was told to wait holds back";
        // 2.1 seconds passes the 2-second wait, so the next status, and finally a clean run, are
        // sent again.
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    }
    fail_target_.clear();
    EXPECT_TRUE(run()["ok"].get<bool>());
}

// A refused batch of sales is counted and named; the run goes on with the later steps, and
// the sales stay unsettled until a later run gets them through.
TEST_F(SyncWire, ARefusedSaleBatchIsCountedAndTheRunGoesOn) {
    // Only the sale upload is refused; product steps, downloads and everything after still run.
    fail_target_ = "POST /rest/v1/sales?on_conflict=id";
    const json event = run();
    ASSERT_TRUE(event["ok"].get<bool>()) << event.dump();
    EXPECT_EQ(event["failed"], 1);
    const std::string failure = event["failures"][0].get<std::string>();
    EXPECT_EQ(failure.rfind("envio das vendas " + sale_cids_[2] + ": Servidor HTTP 500: falhou", 0), 0u) << failure;
    std::vector<std::string> sent = lines();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "POST " + kMark), 0) << "a sale the cloud lacks is not marked";
    EXPECT_EQ(sent.back(), "GET " + kOrders + "&row_version=gt.0" + kPage) << "the downloads still ran";
    {
        DB db(db_path_);
        EXPECT_TRUE(db.pending_product_deletes().empty());
        EXPECT_TRUE(db.pending_restocks().empty());
        // With the upload refused, the third sale is the one row still listed as unsettled.
        const auto left = db.cloud_sales_rows_page(true, 0, 10);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0]["cloud_id"], sale_cids_[2]);
    }

    fail_target_.clear();
    const json retried = run();
    ASSERT_TRUE(retried["ok"].get<bool>()) << retried.dump();
    EXPECT_EQ(retried["failed"], 0);
    sent = lines();
    // The retry sends the upload and the mark exactly once each, after which no sale is left
    // unsettled.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "POST /rest/v1/sales?on_conflict=id"), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "POST " + kMark), 1);
    DB db(db_path_);
    EXPECT_TRUE(db.cloud_sales_rows_page(true, 0, 10).empty());
}

TEST_F(SyncWire, ARenewalWithoutUserEndsTheRunBeforeTheStoreIsOpened) {
    // Every reply is a token with no user, so the run must stop after the single renewal request.
    RecordingServer server([](const Seen&) { return Reply{200, R"({"access_token":"acc"})"}; });
    // The store file is removed first, so its absence afterwards shows the run never opened or
    // created it.
    fs::remove(db_path_);
    const json event = run_cloud_sync(CloudEndpoint{server.url(), kKey}, db_path_, "tok", false);
    EXPECT_FALSE(event["ok"].get<bool>());
    EXPECT_EQ(event["error"], "Não foi possível identificar a conta do usuário.");
    EXPECT_EQ(server.seen().size(), 1u);
    EXPECT_FALSE(fs::exists(db_path_));
}

}  // namespace
}  // namespace nimbra
