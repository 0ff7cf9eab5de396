// Time the window's thread spends on one synchronisation event with 100,000 products in
// the store and the products page shown: a quiet run's event (nothing merged: no page is
// touched) next to one whose run merged a product (the lists are read again, which is what
// every successful run's event used to cost).
#include <benchmark/benchmark.h>

#include <QApplication>

#include <memory>
#include <string>

#include "app/shell/app.h"
#include "app/store/db.h"
#include "tests/ui/ui_test_support.h"

namespace {

using namespace nimbra;
using nlohmann::json;

struct Window {
    test::TempDataDir dir;
    ScriptedDialogs* dialogs = nullptr;
    std::unique_ptr<App> app;

    explicit Window(int products) {
        test::ensure_ui_application();
        {
            DB db(dir.paths().DB_PATH);
            auto& conn = db.connection();
            sql::Transaction tx(conn);
            auto insert = conn.prepare(
                "INSERT INTO products (code, name, price, sale_unit, stock, track_stock) VALUES (?, ?, '9.90', 'unit', ?, 1)");
            for (int i = 0; i < products; ++i) {
                insert.reset();
                insert.bind_all("COD-" + std::to_string(i), "Produto " + std::to_string(i), static_cast<std::int64_t>(i % 50))
                    .run();
            }
            tx.commit();
            db.ensure_cloud_ids();
        }
        app = std::make_unique<App>(test::app_options(dir, &dialogs, {}, false));
        app->show();
        app->show_main();
        app->show_page("products");
        test::pump(50);
    }
};

// keep_token: "stay connected" on, so every successful event writes the rotated refresh token
// to the configuration file (as the window does); off leaves only the event's own work.
void sync_event(benchmark::State& state, const json& merged, bool keep_token = true) {
    static Window window(100000);
    window.app->cfg["supabase_keep_connected"] = keep_token;
    json event{{"kind", "sync"}, {"ok", true}, {"silent", true}, {"refresh_token", "token"}, {"merged", merged},
               {"failed", 0}, {"failures", json::array()}};
    for (auto _ : state) {
        state.PauseTiming();
        window.app->post_background_event(event);
        state.ResumeTiming();
        window.app->drain_background_results();
    }
    state.counters["products"] = 100000;
}

void BM_QuietRunEvent(benchmark::State& state) {
    sync_event(state, json{{"products", json::array()}, {"sales", json::array()}});
}
void BM_OneProductMergedEvent(benchmark::State& state) {
    sync_event(state, json{{"products", json::array({1})}, {"sales", json::array()}});
}

void BM_QuietRunEventTokenNotKept(benchmark::State& state) {
    sync_event(state, json{{"products", json::array()}, {"sales", json::array()}}, false);
}

BENCHMARK(BM_QuietRunEvent)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_QuietRunEventTokenNotKept)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_OneProductMergedEvent)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
