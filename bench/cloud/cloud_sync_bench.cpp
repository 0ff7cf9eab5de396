// Synchronisation runs against the local stand-in service for a store whose whole history is
// already in the cloud: requests, bytes up and down, wall and CPU time (the run's own
// thread; the service is another process) of
//   - a quiet run (nothing changed) at 100, 10,000 and 100,000 sales, the incremental
//     exchange behind the hosted default cap of 1000 rows, next to the previous exchange
//     (every list read whole, every sale line sent again) on a service without a cap;
//   - one new sale at 100,000 sales, and runs with N new sales;
//   - settling N sales the cloud holds pending: one mark_sale_paid per sale (the earlier
//     way) next to mark_sales_paid per 500 (the run's way);
//   - the first complete (paged) pass of a store upgraded at 100,000 sales.
// The histories are written straight into the store and into the service's database file in
// one transaction each; the service's triggers number the rows as they would.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/cloud/cloud_sync.h"
#include "app/cloud/supabase_client.h"
#include "app/store/db.h"
#include "tests/support/cloud_dev_server.h"
#include "tests/support/cloud_shop_history.h"

namespace {

using nimbra::CloudEndpoint;
using nimbra::DB;
using nimbra::SupabaseClient;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kProducts = 10;

nimbra::test::CloudDevServer& capped_server() {
    static nimbra::test::CloudDevServer instance;  // max-rows 1000, as a new hosted project
    return instance;
}
nimbra::test::CloudDevServer& uncapped_server() {
    static nimbra::test::CloudDevServer instance(nimbra::test::CloudDevServer::Options{{}, {"--max-rows", "0"}, false});
    return instance;
}

// One account and one store holding `sales` paid sales of three lines each, all in the cloud.
struct History {
    fs::path dir;
    fs::path db_path;
    std::string token;
    CloudEndpoint endpoint;
    bool passed = false;
    int number = 0;

    History(nimbra::test::CloudDevServer& server, int sales) {
        static int histories = 0;
        number = ++histories;
        std::random_device rd;
        dir = fs::temp_directory_path() / ("nimbra-bench-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir);
        db_path = dir / "nimbra.db";
        const auto user = server.create_user();
        token = user.refresh_token;
        endpoint = CloudEndpoint{server.base_url(), server.publishable_key()};

        DB db(db_path);
        auto& conn = db.connection();
        {
            nimbra::sql::Transaction tx(conn);
            auto product = conn.prepare(
                "INSERT INTO products (code, name, price, sale_unit, stock, track_stock, cloud_id) "
                "VALUES (?, ?, '9.90', 'unit', 1000000, 1, ?)");
            for (int p = 0; p < kProducts; ++p) {
                product.reset();
                product.bind_all("B-" + std::to_string(p), "Produto " + std::to_string(p), uuid(0xA, p)).run();
            }
            auto sale = conn.prepare(
                "INSERT INTO sales (created_at, subtotal, discount, total, payment, fiscal_status, paid_amount, "
                "change_amount, cloud_id) VALUES (?, '29.70', '0.00', '29.70', 'Dinheiro', 'LOCAL', '30.00', '0.30', ?)");
            auto line = conn.prepare(
                "INSERT INTO sale_items (sale_id, product_id, code, name, qty, unit_price, total, unit_type, cloud_id) "
                "VALUES (?, ?, ?, ?, '1.00', '9.90', '9.90', 'unit', ?)");
            for (int s = 0; s < sales; ++s) {
                sale.reset();
                sale.bind_all(moment(s), uuid(0xB, s)).run();
                const auto sale_id = conn.last_insert_rowid();
                for (int l = 0; l < 3; ++l) {
                    const int p = (s + l) % kProducts;
                    line.reset();
                    line.bind_all(sale_id, static_cast<std::int64_t>(p + 1), "B-" + std::to_string(p),
                                  "Produto " + std::to_string(p), uuid(0xC, s * 3 + l))
                        .run();
                }
            }
            tx.commit();
        }
        db.close();

        // The same rows in the cloud, paid, owned by this account.
        nimbra::test::ShopHistory{static_cast<unsigned>(number), kProducts, sales}.write(server.data_dir() / "cloud.db",
                                                                                      user.id);
    }
    ~History() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    static std::string moment(int s) { return nimbra::test::ShopHistory::moment(s); }
    // Ids unique across the histories of one process (the service's ids are global), the
    // same as the cloud's copy of the history.
    std::string uuid(int kind, int n) const {
        return nimbra::test::ShopHistory{static_cast<unsigned>(number)}.uuid(static_cast<unsigned>(kind), n);
    }

    void sync() {
        const auto event = nimbra::run_cloud_sync(endpoint, db_path, token, true);
        if (!event["ok"].get<bool>() || event.value("failed", 0) != 0) throw std::runtime_error(event.dump());
        token = event["refresh_token"].get<std::string>();
        passed = true;
    }

    // The previous exchange's run when nothing changed: products, every sale state, every
    // sale line sent again, then products, paid sales and all lines downloaded and merged.
    void previous_quiet_run() {
        SupabaseClient client(endpoint, "", token);
        client.refresh_session();
        token = client.refresh_token;
        DB db(db_path);
        db.ensure_cloud_ids();
        client.rest("GET", "products?select=id,code,name,price,sale_unit,stock,track_stock&order=name");
        client.rest("GET", "sales?select=id,status,paid_amount,change_amount&order=created_at");
        json lines = json::array();
        for (const auto& l : db.cloud_sale_item_rows()) {
            lines.push_back(json{{"id", l["cloud_id"]}, {"sale_id", l["sale_cloud_id"]}, {"product_id", l["product_cloud_id"]},
                                 {"product_code", l["code"]}, {"product_name", l["name"]}, {"quantity", 1.0},
                                 {"unit_price", 9.9}, {"subtotal", 9.9}, {"unit_type", l["unit_type"]},
                                 {"measurement_note", ""}});
        }
        client.rest("POST", "sale_items?on_conflict=id", &lines, "resolution=merge-duplicates,return=minimal");
        for (const json& row : client.rest("GET", "products?select=id,code,name,price,sale_unit,stock,track_stock&order=name")) {
            db.upsert_cloud_product(row);
        }
        const json sales = client.rest("GET",
                                       "sales?select=id,created_at,subtotal,discount,total,paid_amount,change_amount,"
                                       "payment_method,status,fiscal_status,access_key,protocol&status=eq.paid&order=created_at");
        const json items = client.rest("GET",
                                       "sale_items?select=id,sale_id,product_id,product_code,product_name,quantity,"
                                       "unit_price,subtotal,unit_type,measurement_note&order=created_at");
        for (const json& row : sales) db.upsert_cloud_sale(row);
        for (const json& row : items) db.upsert_cloud_sale_item(row);
    }
};

History& history(bool previous, int sales) {
    static std::map<std::pair<bool, int>, std::unique_ptr<History>> all;
    auto& slot = all[{previous, sales}];
    if (!slot) slot = std::make_unique<History>(previous ? uncapped_server() : capped_server(), sales);
    return *slot;
}

// Requests and bytes of the last iteration.
struct Traffic {
    std::uint64_t requests = 0, up = 0, down = 0;
    template <typename F>
    void measure(F&& run) {
        const auto r = SupabaseClient::requests_sent(), u = SupabaseClient::bytes_sent(),
                   d = SupabaseClient::bytes_received();
        run();
        requests = SupabaseClient::requests_sent() - r;
        up = SupabaseClient::bytes_sent() - u;
        down = SupabaseClient::bytes_received() - d;
    }
    void report(benchmark::State& state, int sales) const {
        state.counters["requests"] = static_cast<double>(requests);
        state.counters["bytes_up"] = static_cast<double>(up);
        state.counters["bytes_down"] = static_cast<double>(down);
        state.counters["sales"] = sales;
    }
};

template <typename F>
void run_bench(benchmark::State& state, bool previous, F&& body) {
    const int sales = static_cast<int>(state.range(0));
    Traffic traffic;
    try {
        History& h = history(previous, sales);
        for (auto _ : state) body(h, traffic);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    traffic.report(state, sales);
}

void BM_FirstCompletePass(benchmark::State& state) {
    run_bench(state, false, [](History& h, Traffic& traffic) {
        if (h.passed) throw std::runtime_error("history already synchronised");
        traffic.measure([&] { h.sync(); });
    });
}

void BM_QuietRun(benchmark::State& state) {
    run_bench(state, false, [&state](History& h, Traffic& traffic) {
        if (!h.passed) {
            state.PauseTiming();
            h.sync();  // the complete pass, then the runs are incremental
            state.ResumeTiming();
        }
        traffic.measure([&] { h.sync(); });
    });
}

void BM_QuietRunPreviousExchange(benchmark::State& state) {
    run_bench(state, true, [](History& h, Traffic& traffic) { traffic.measure([&] { h.previous_quiet_run(); }); });
}

void BM_OneNewSale(benchmark::State& state) {
    run_bench(state, false, [&state](History& h, Traffic& traffic) {
        state.PauseTiming();
        if (!h.passed) h.sync();
        {
            DB db(h.db_path);
            const auto product = db.product_by_code("B-1");
            nimbra::Cart cart{
                nimbra::CartItem{product->integer("id"), "B-1", "Produto 1", nimbra::dec("2"), nimbra::dec("9.9"), "unit", ""},
                nimbra::CartItem{std::nullopt, "", "Serviço", nimbra::dec("1"), nimbra::dec("10"), "unit", ""},
                nimbra::CartItem{std::nullopt, "", "Lona", nimbra::dec("1.5"), nimbra::dec("40"), "sqm", "1,00 m x 1,50 m"},
            };
            db.save_sale(cart, nimbra::dec("0"), "PIX");
        }
        state.ResumeTiming();
        traffic.measure([&] { h.sync(); });
    });
}

// A run after N new sales (three lines each) at 1,000 sales: uploads, one batched mark, the
// downloads of what the run itself changed.
void BM_NewSalesRun(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Traffic traffic;
    try {
        History& h = history(false, 1000);
        for (auto _ : state) {
            state.PauseTiming();
            if (!h.passed) h.sync();
            {
                DB db(h.db_path);
                const auto product = db.product_by_code("B-1");
                const nimbra::Cart cart{
                    nimbra::CartItem{product->integer("id"), "B-1", "Produto 1", nimbra::dec("2"), nimbra::dec("9.9"), "unit", ""},
                    nimbra::CartItem{std::nullopt, "", "Serviço", nimbra::dec("1"), nimbra::dec("10"), "unit", ""},
                    nimbra::CartItem{std::nullopt, "", "Lona", nimbra::dec("1.5"), nimbra::dec("40"), "sqm", "1,00 m x 1,50 m"},
                };
                for (int i = 0; i < n; ++i) db.save_sale(cart, nimbra::dec("0"), "PIX");
            }
            state.ResumeTiming();
            traffic.measure([&] { h.sync(); });
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    traffic.report(state, n);
}

// Settling N sales the cloud holds pending (uploaded untimed with three lines each).
void settle(benchmark::State& state, bool batched) {
    const int n = static_cast<int>(state.range(0));
    Traffic traffic;
    try {
        History& h = history(false, 0);
        static int uploaded = 0;
        for (auto _ : state) {
            state.PauseTiming();
            SupabaseClient client(h.endpoint, "", h.token);
            client.refresh_session();
            h.token = client.refresh_token;
            json sales = json::array();
            json lines = json::array();
            std::vector<std::string> ids;
            for (int i = 0; i < n; ++i, ++uploaded) {
                ids.push_back(h.uuid(0xD, uploaded));
                sales.push_back(json{{"id", ids.back()}, {"user_id", client.user_id}, {"created_at", History::moment(i)},
                                     {"subtotal", 29.7}, {"total", 29.7}, {"payment_method", "PIX"}, {"status", "pending"}});
                for (int l = 0; l < 3; ++l) {
                    lines.push_back(json{{"id", h.uuid(0xE, uploaded * 3 + l)}, {"sale_id", ids.back()},
                                         {"product_id", h.uuid(0xA, l)}, {"product_name", "Produto"}, {"quantity", 1.0},
                                         {"unit_price", 9.9}, {"subtotal", 9.9}});
                }
            }
            client.rest("POST", "sales", &sales, "return=minimal");
            client.rest("POST", "sale_items", &lines, "return=minimal");
            state.ResumeTiming();
            traffic.measure([&] {
                if (batched) {
                    for (std::size_t first = 0; first < ids.size(); first += 500) {
                        const json chunk = std::vector<std::string>(
                            ids.begin() + static_cast<std::ptrdiff_t>(first),
                            ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), first + 500)));
                        client.rpc("mark_sales_paid", json{{"p_sale_ids", chunk}});
                    }
                } else {
                    for (const std::string& id : ids) {
                        client.rpc("mark_sale_paid", json{{"p_sale_id", id}, {"p_payment_method", "PIX"}});
                    }
                }
            });
        }
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    traffic.report(state, n);
}

void BM_SettleOneByOne(benchmark::State& state) { settle(state, false); }
void BM_SettleBatched(benchmark::State& state) { settle(state, true); }

BENCHMARK(BM_NewSalesRun)->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SettleOneByOne)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SettleBatched)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The first complete pass at 100,000 is measured before that history's quiet runs.
BENCHMARK(BM_FirstCompletePass)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_QuietRun)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_QuietRun)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_OneNewSale)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_QuietRunPreviousExchange)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_QuietRunPreviousExchange)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
