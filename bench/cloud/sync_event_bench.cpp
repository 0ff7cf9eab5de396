// Time the window's thread spends on one synchronisation event with 100,000 products in
// the store and the products page shown: a quiet run's event (nothing merged: no page is
// touched; the renewed token written off the window's thread, beside the earlier write on
// it) next to one whose run merged a product (the lists are read again, which is what every
// successful run's event used to cost).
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

enum class TokenSave { OffThread, OnThisThread, NotKept };

// keep_token: "stay connected" on, so every successful event keeps the rotated refresh token
// in the configuration file: written off the window's thread as the window does, or on it as
// the window did before (the old path, measured beside the new); NotKept leaves only the
// event's own work. The background write is waited for outside the timed part.
void sync_event(benchmark::State& state, const json& merged, TokenSave save = TokenSave::OffThread) {
    static Window window(100000);
    window.app->cfg["supabase_keep_connected"] = save != TokenSave::NotKept;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new token each run, as the service rotates it.
        json event{{"kind", "sync"}, {"ok", true}, {"silent", true}, {"refresh_token", "token-" + std::to_string(++n)},
                   {"merged", merged}, {"failed", 0}, {"failures", json::array()}};
        window.app->config_writer().flush();
        window.app->post_background_event(event);
        state.ResumeTiming();
        window.app->drain_background_results();
        if (save == TokenSave::OnThisThread) window.app->save_config();
    }
    window.app->config_writer().flush();
    state.counters["products"] = 100000;
}

void BM_QuietRunEvent(benchmark::State& state) {
    sync_event(state, json{{"products", json::array()}, {"sales", json::array()}});
}
void BM_OneProductMergedEvent(benchmark::State& state) {
    sync_event(state, json{{"products", json::array({1})}, {"sales", json::array()}});
}

void BM_QuietRunEventTokenNotKept(benchmark::State& state) {
    sync_event(state, json{{"products", json::array()}, {"sales", json::array()}}, TokenSave::NotKept);
}
void BM_QuietRunEventTokenSavedOnWindowThread(benchmark::State& state) {
    sync_event(state, json{{"products", json::array()}, {"sales", json::array()}}, TokenSave::OnThisThread);
}

BENCHMARK(BM_QuietRunEvent)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_QuietRunEventTokenSavedOnWindowThread)->Unit(benchmark::kMillisecond)->Iterations(20);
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
