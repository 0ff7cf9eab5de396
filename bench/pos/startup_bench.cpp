// Start-up over a shop-sized store (100,000 products, 200,000 sales), offscreen: the
// window from construction to the painted sign-in screen, and from sign-in to the painted
// counter. The first start of a day also takes the daily backup, measured on its own.
// The store file is built once per process in NIMBRA_BENCH_DIR (default: the system
// temporary folder).
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

#include "app/shell/app.h"
#include "app/ui/dialogs.h"
#include "app/store/db.h"
#include "app/store/sqlite.h"
#include "app/store/text.h"
#include "app/store/uuid.h"

namespace {

using namespace nimbra;
namespace fs = std::filesystem;

constexpr int kProducts = 100000;
constexpr int kSales = 200000;

struct Shop {
    fs::path dir;
    AppPaths paths;

    Shop() {
        const char* base = std::getenv("NIMBRA_BENCH_DIR");
        dir = fs::path(base != nullptr ? base : fs::temp_directory_path().string()) /
              ("nimbra-startup-bench-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir / "data");
        paths = AppPaths::under(dir / "data", dir / "old");
        DB db(paths.DB_PATH);
        auto& c = db.connection();
        std::mt19937 rng(7);
        const char* words[] = {"Lona", "Banner", "Adesivo", "Caneta", "Papel", "Cartão", "Faixa", "Placa", "Envelope", "Etiqueta"};
        sql::Transaction tx(c);
        auto& product = c.cached(
            "INSERT INTO products (code, name, price, sale_unit, stock, track_stock, cloud_id) VALUES (?, ?, ?, ?, ?, ?, ?)");
        for (int i = 0; i < kProducts; ++i) {
            product.bind_all("789" + std::to_string(1000000000 + i),
                             std::string(words[rng() % 10]) + " " + words[rng() % 10] + " " + std::to_string(i),
                             std::to_string(1 + i % 500) + ".90", i % 5 == 0 ? "sqm" : "unit", 100000000, i % 2,
                             new_uuid4());
            product.run();
            product.reset();
        }
        auto& sale = c.cached(
            "INSERT INTO sales (created_at, subtotal, discount, total, payment, paid_amount, change_amount, cloud_id) "
            "VALUES (?, '51.80', '0.00', '51.80', 'PIX', '51.80', '0.00', ?)");
        const auto start = std::chrono::system_clock::now() - std::chrono::minutes(kSales);
        for (int s = 0; s < kSales; ++s) {
            sale.bind_all(local_iso_text(start + std::chrono::minutes(s)), new_uuid4());
            sale.run();
            sale.reset();
        }
        tx.commit();
        c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    ~Shop() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    std::unique_ptr<App> start() {
        AppOptions options;
        options.paths = paths;
        options.dialogs = std::make_unique<ScriptedDialogs>();
        options.logo_path = dir / "no-logo.png";
        options.cloud_url = "http://127.0.0.1:9";
        options.cloud_key = "sb_publishable_bench";
        auto app = std::make_unique<App>(std::move(options));
        app->show();
        QApplication::processEvents();
        return app;
    }
    void forget_todays_backup() {
        std::error_code ec;
        fs::remove(paths.BASE_DIR / ".last_backup", ec);
        fs::remove_all(paths.BASE_DIR / "backups", ec);
    }
};

Shop& shop() {
    static Shop s;
    return s;
}

// Arg 0: a later start of the day; arg 1: the day's first start, with its backup.
void BM_StartToSignInScreen(benchmark::State& state) {
    Shop& s = shop();
    s.start()->on_close();  // today's backup exists from here on
    state.SetLabel(state.range(0) == 0 ? "backup done" : "first start of the day");
    for (auto _ : state) {
        if (state.range(0) == 1) {
            state.PauseTiming();
            s.forget_todays_backup();
            state.ResumeTiming();
        }
        auto app = s.start();
        state.PauseTiming();
        app->on_close();
        app.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartToSignInScreen)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SignInToCounter(benchmark::State& state) {
    Shop& s = shop();
    for (auto _ : state) {
        state.PauseTiming();
        auto app = s.start();
        state.ResumeTiming();
        app->show_main();
        QApplication::processEvents();
        state.PauseTiming();
        app->on_close();
        app.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SignInToCounter)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
