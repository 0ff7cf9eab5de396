// A synchronisation run that finds nothing changed, against the local stand-in service,
// for a store whose whole history is already in the cloud: wall time and requests per run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "app/cloud/cloud_sync.h"
#include "app/cloud/supabase_client.h"
#include "app/store/db.h"
#include "tests/support/cloud_dev_server.h"

namespace {

using nimbra::CloudEndpoint;
using nimbra::DB;
using nimbra::SupabaseClient;
namespace fs = std::filesystem;

nimbra::test::CloudDevServer& server() {
    static nimbra::test::CloudDevServer instance;
    return instance;
}

// One account and one store holding `sales` sales of three lines each, all uploaded.
struct History {
    fs::path dir;
    fs::path db_path;
    std::string token;
    CloudEndpoint endpoint;

    explicit History(int sales) {
        std::random_device rd;
        dir = fs::temp_directory_path() / ("nimbra-bench-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir);
        db_path = dir / "nimbra.db";
        const auto user = server().create_user();
        token = user.refresh_token;
        endpoint = CloudEndpoint{server().base_url(), server().publishable_key()};

        DB db(db_path);
        for (int p = 0; p < 10; ++p) {
            db.add_product("B-" + std::to_string(p), "Produto " + std::to_string(p), nimbra::dec("9.9"), "", "", "",
                           1000000, true);
        }
        auto& conn = db.connection();
        nimbra::sql::Transaction tx(conn);
        auto sale = conn.prepare(
            "INSERT INTO sales (created_at, subtotal, discount, total, payment, fiscal_status, paid_amount, "
            "change_amount) VALUES (?, '29.70', '0.00', '29.70', 'Dinheiro', 'LOCAL', '30.00', '0.30')");
        auto line = conn.prepare(
            "INSERT INTO sale_items (sale_id, product_id, code, name, qty, unit_price, total, unit_type) "
            "VALUES (?, ?, ?, ?, '1.00', '9.90', '9.90', 'unit')");
        for (int s = 0; s < sales; ++s) {
            char moment[32];
            std::snprintf(moment, sizeof moment, "2024-%02d-%02dT%02d:%02d:%02d", 1 + s % 12, 1 + s % 28, s % 24,
                          s % 60, (s / 60) % 60);
            sale.reset();
            sale.bind_all(std::string(moment)).run();
            const auto sale_id = conn.last_insert_rowid();
            for (int l = 0; l < 3; ++l) {
                const int p = (s + l) % 10;
                line.reset();
                line.bind_all(sale_id, static_cast<std::int64_t>(p + 1), "B-" + std::to_string(p),
                              "Produto " + std::to_string(p))
                    .run();
            }
        }
        tx.commit();
        db.close();

        // The first run uploads everything and marks every sale paid; the second settles.
        for (int run = 0; run < 2; ++run) sync();
    }
    ~History() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    void sync() {
        const auto event = nimbra::run_cloud_sync(endpoint, db_path, token, true);
        if (!event["ok"].get<bool>()) throw std::runtime_error(event.dump());
        token = event["refresh_token"].get<std::string>();
    }
};

History& history(int sales) {
    static std::map<int, std::unique_ptr<History>> all;
    auto& slot = all[sales];
    if (!slot) slot = std::make_unique<History>(sales);
    return *slot;
}

void BM_NoChangeRun(benchmark::State& state) {
    const int sales = static_cast<int>(state.range(0));
    History* h = nullptr;
    try {
        h = &history(sales);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    std::uint64_t requests = 0;
    for (auto _ : state) {
        const auto before = SupabaseClient::requests_sent();
        try {
            h->sync();
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            return;
        }
        requests = SupabaseClient::requests_sent() - before;
    }
    state.counters["requests_per_run"] = static_cast<double>(requests);
    state.counters["sales"] = sales;
    state.counters["lines"] = sales * 3;
}

BENCHMARK(BM_NoChangeRun)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
