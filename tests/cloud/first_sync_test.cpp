// A computer joining a shop whose history is already in the cloud: its first synchronisation
// against the local stand-in, behind the service's row cap (and its rate limit), page by page,
// with progress, and resumed where an interrupted run stopped.
#include "app/cloud/cloud_sync.h"

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "app/cloud/supabase_client.h"
#include "app/store/db.h"
#include "tests/support/cloud_dev_server.h"
#include "tests/support/cloud_shop_history.h"

namespace nimbra {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

struct Progress {
    std::string table;
    std::int64_t done;
    std::int64_t total;
};

class FirstSync : public ::testing::Test {
protected:
    // A service cutting answers to `max_rows` (and `extra` options), holding `sales` sales.
    void open_shop(int max_rows, int sales, std::vector<std::string> extra = {}) {
        extra.insert(extra.begin(), {"--max-rows", std::to_string(max_rows)});
        server_ = std::make_unique<test::CloudDevServer>(test::CloudDevServer::Options{{}, extra, false});
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("nimbra-first-sync-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir_);
        const test::CloudUser user = server_->create_user();
        token_ = user.refresh_token;
        history_.sales = sales;
        history_.write(server_->data_dir() / "cloud.db", user.id);
        // One line returned on another computer, so the first synchronisation brings returns too.
        SupabaseClient client(endpoint(), user.access_token, user.refresh_token);
        const json r{{"id", "7e7e7e7e-0000-4000-8000-000000000001"}, {"user_id", user.id}, {"sale_id", history_.sale_id(5)},
                     {"sale_item_id", history_.line_id(5, 0)}, {"quantity", 1}, {"amount", 9.9},
                     {"reason", "Defeito"}, {"operator_name", "Ana"}, {"created_at", "2024-12-31T12:00:00"}};
        client.rest("POST", "sale_returns", &r, "return=minimal");
        client.rpc("apply_sale_return", json{{"p_return_id", r["id"]}});
    }
    void TearDown() override {
        server_.reset();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    CloudEndpoint endpoint() const { return CloudEndpoint{server_->base_url(), server_->publishable_key()}; }
    fs::path store() const { return dir_ / "nimbra.db"; }

    // One run; its progress is kept, and `stop_after` pages of sales cut it short.
    json run(int stop_after = -1) {
        progress_.clear();
        auto cancel = std::make_shared<CloudCancel>();
        json event = run_cloud_sync(endpoint(), store(), token_, true, cancel,
                                    [&](std::string_view table, std::int64_t done, std::int64_t total) {
                                        progress_.push_back(Progress{std::string(table), done, total});
                                        if (table == "sales" && --stop_after == 0) cancel->level = CloudCancel::kRefuseNew;
                                    });
        if (event.contains("refresh_token")) token_ = event["refresh_token"].get<std::string>();
        return event;
    }
    std::vector<Progress> sales_progress() const {
        std::vector<Progress> out;
        for (const Progress& p : progress_)
            if (p.table == "sales") out.push_back(p);
        return out;
    }

    static std::int64_t count(DB& db, const std::string& sql) {
        return db.connection().prepare(sql).first()->at(0).integer();
    }
    // What the store holds: sales and lines, each once and whole.
    void expect_whole(std::int64_t sales) {
        DB db(store());
        EXPECT_EQ(count(db, "SELECT count(*) FROM sales"), sales);
        EXPECT_EQ(count(db, "SELECT count(DISTINCT cloud_id) FROM sales"), sales);
        EXPECT_EQ(count(db, "SELECT count(*) FROM sale_items"), 3 * sales);
        EXPECT_EQ(count(db, "SELECT count(DISTINCT cloud_id) FROM sale_items"), 3 * sales);
        EXPECT_EQ(count(db, "SELECT count(*) FROM sales s WHERE (SELECT count(*) FROM sale_items i "
                            "WHERE i.sale_id = s.id) <> 3"),
                  0)
            << "a sale without all its lines";
        EXPECT_EQ(count(db, "SELECT count(*) FROM sale_items WHERE product_id IS NULL"), 0);
    }

    std::unique_ptr<test::CloudDevServer> server_;
    test::ShopHistory history_;
    std::string token_;
    fs::path dir_;
    std::vector<Progress> progress_;
};

class FirstSyncCaps : public FirstSync, public ::testing::WithParamInterface<std::tuple<int, int>> {};

// Every sale comes once with all its lines, whether the cap cuts the lines of one request
// of sales (7) or not (1000); each page of sales is reported, up to the whole count.
TEST_P(FirstSyncCaps, AJoiningComputerTakesEverySaleOnceWithItsLinesAndReturns) {
    const auto [max_rows, sales] = GetParam();
    open_shop(max_rows, sales);
    const json event = run();
    ASSERT_TRUE(event["ok"].get<bool>()) << event.dump();
    EXPECT_EQ(event["failed"], 0) << event.dump();
    expect_whole(sales);

    const std::vector<Progress> pages = sales_progress();
    ASSERT_EQ(pages.size(), static_cast<std::size_t>((sales + max_rows - 1) / max_rows));
    for (std::size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(pages[i].total, sales);
        EXPECT_EQ(pages[i].done, std::min<std::int64_t>(sales, static_cast<std::int64_t>(i + 1) * max_rows));
    }

    DB db(store());
    const auto sale = db.sale_by_cloud_id(history_.sale_id(5));
    ASSERT_TRUE(sale);
    EXPECT_EQ(sale->amount("refunded_amount"), dec("9.90")) << "the return came down with the history";
    EXPECT_EQ(count(db, "SELECT count(*) FROM sale_returns"), 1);
    EXPECT_EQ(count(db, "SELECT count(*) FROM products"), history_.products);
    db.close();

    const json quiet = run();
    ASSERT_TRUE(quiet["ok"].get<bool>()) << quiet.dump();
    EXPECT_TRUE(progress_.empty()) << "nothing left to download";
    EXPECT_EQ(quiet["merged"], (json{{"products", json::array()}, {"sales", json::array()}, {"customers", false},
                                     {"orders", false}}));
    expect_whole(sales);
}

INSTANTIATE_TEST_SUITE_P(Caps, FirstSyncCaps, ::testing::Values(std::tuple{7, 40}, std::tuple{1000, 2100}),
                         [](const auto& info) { return "MaxRows" + std::to_string(std::get<0>(info.param)); });

// Cut short after two pages, the next run reads only the third: the progress goes on from
// 2.000 of 2.100, and nothing is doubled or missing.
TEST_F(FirstSync, AnInterruptedFirstSynchronisationResumesWhereItStopped) {
    open_shop(1000, 2100);
    const json cut = run(2);
    ASSERT_FALSE(cut["ok"].get<bool>()) << cut.dump();
    expect_whole(2000);

    const json resumed = run();
    ASSERT_TRUE(resumed["ok"].get<bool>()) << resumed.dump();
    const std::vector<Progress> pages = sales_progress();
    ASSERT_EQ(pages.size(), 1u) << "the pages merged before were not read again";
    EXPECT_EQ(pages[0].done, 2100);
    EXPECT_EQ(pages[0].total, 2100);
    expect_whole(2100);
    DB db(store());
    EXPECT_EQ(count(db, "SELECT count(*) FROM sale_returns"), 1);
}

// The service's rate limit ends runs in the middle of a page (while its lines are read):
// such a page leaves nothing behind, the pages before it stay, and the later runs go on
// from there until the shop is whole.
TEST_F(FirstSync, ARateLimitedFirstSynchronisationKeepsWholePagesAndLosesNothing) {
    open_shop(1000, 2100, {"--rate-limit", "25"});
    json event;
    int refused = 0;
    for (int attempt = 0; attempt < 6; ++attempt) {
        event = run();
        if (event["ok"].get<bool>()) break;
        ++refused;
        EXPECT_EQ(event["error"].get<std::string>().rfind("Servidor HTTP 429", 0), 0u) << event.dump();
        {
            DB db(store());
            const std::int64_t sales = count(db, "SELECT count(*) FROM sales");
            EXPECT_TRUE(sales % 1000 == 0 || sales == 2100) << sales << ": only whole pages";
            expect_whole(sales);
            // The service's minute starts again, and with it the store's wait.
            db.set_local_flag("cloud_not_before " + server_->base_url(), std::nullopt);
        }
        server_->stop();
        server_->start();
    }
    ASSERT_TRUE(event["ok"].get<bool>()) << event.dump();
    EXPECT_GE(refused, 1);
    expect_whole(2100);
}

}  // namespace
}  // namespace nimbra
