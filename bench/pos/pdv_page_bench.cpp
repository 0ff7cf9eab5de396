// The counter page's own widgets, offscreen, over a store of 50,000 products: Enter in the
// code field up to the refreshed and repainted cart, one key in the catalogue filter up to
// the repainted list, and the store re-read behind refresh_products. The store file is
// built once per process in NIMBRA_BENCH_DIR (default: the system temporary folder).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

#include "app/pos/pdv_page.h"
#include "app/shell/app.h"
#include "app/store/db.h"
#include "app/store/sqlite.h"
#include "app/store/uuid.h"
#include "app/ui/dialogs.h"

namespace {

using namespace nimbra;
namespace fs = std::filesystem;

constexpr int kProducts = 50000;

std::string code_of(int i) { return "789" + std::to_string(1000000000 + i); }

struct Counter {
    fs::path dir;
    std::unique_ptr<App> app;
    pos::PdvPage* page = nullptr;

    Counter() {
        const char* base = std::getenv("NIMBRA_BENCH_DIR");
        dir = fs::path(base != nullptr ? base : fs::temp_directory_path().string()) /
              ("nimbra-pdv-bench-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir / "data");
        const AppPaths paths = AppPaths::under(dir / "data", dir / "old");
        {
            DB db(paths.DB_PATH);
            auto& c = db.connection();
            std::mt19937 rng(7);
            const char* words[] = {"Lona", "Banner", "Adesivo", "Caneta", "Papel",
                                   "Cartão", "Faixa", "Placa", "Envelope", "Etiqueta"};
            sql::Transaction tx(c);
            auto& insert = c.cached(
                "INSERT INTO products (code, name, price, sale_unit, stock, track_stock, cloud_id) "
                "VALUES (?, ?, ?, ?, ?, ?, ?)");
            for (int i = 0; i < kProducts; ++i) {
                const std::string name =
                    std::string(words[rng() % 10]) + " " + words[rng() % 10] + " " + std::to_string(i);
                insert.bind_all(code_of(i), name, std::to_string(1 + i % 500) + ".90", i % 5 == 0 ? "sqm" : "unit",
                                100000000, i % 2, new_uuid4());
                insert.run();
                insert.reset();
            }
            tx.commit();
        }
        AppOptions options;
        options.paths = paths;
        options.dialogs = std::make_unique<ScriptedDialogs>();
        options.logo_path = dir / "no-logo.png";
        options.cloud_url = "http://127.0.0.1:9";
        options.cloud_key = "sb_publishable_bench";
        options.pages = {{"pdv", [](PageContext& context, QWidget* parent) -> Page* {
                              return new pos::PdvPage(context, parent);
                          }}};
        options.only_listed_pages = true;
        app = std::make_unique<App>(std::move(options));
        app->show_main();
        app->show();
        page = app->page<pos::PdvPage>("pdv");
        QApplication::processEvents();
    }
    ~Counter() {
        app->on_close();
        app.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Counter& counter() {
    static Counter c;
    return c;
}

void BM_PdvEnterInCodeFieldToCartRefreshed(benchmark::State& state) {
    Counter& c = counter();
    QLineEdit* code = c.page->quick_code_entry();
    c.app->cart.clear();
    c.page->refresh_cart();
    std::mt19937 rng(11);
    for (auto _ : state) {
        // Ten unit products that merge, so the cart stays at a counter's size.
        const int product = static_cast<int>(rng() % 10) * 10 + 1;
        state.PauseTiming();
        code->setText(QString::fromStdString(code_of(product)));
        state.ResumeTiming();
        QTest::keyClick(code, Qt::Key_Return);
        QApplication::processEvents();  // layout and repaint of the cart and the totals
        if (!code->text().isEmpty()) state.SkipWithError("not added");
    }
    state.counters["cart_rows"] = static_cast<double>(c.app->cart.size());
}
BENCHMARK(BM_PdvEnterInCodeFieldToCartRefreshed)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PdvCatalogueFilterKeyRelease(benchmark::State& state) {
    Counter& c = counter();
    QLineEdit* search = c.page->search_entry();
    QTableView* list = c.page->product_tree();
    // What an operator types, one key at a time; the key timed is the last of each text.
    const char* typed[] = {"l", "lo", "lon", "lona", "lona ", "lona b", "lona ba", "lona ban", "a", "7", "78", "789"};
    std::size_t k = 0;
    std::int64_t shown = 0;
    for (auto _ : state) {
        const std::string text = typed[k++ % std::size(typed)];
        state.PauseTiming();
        search->setText(QString::fromStdString(text.substr(0, text.size() - 1)));
        QApplication::processEvents();
        state.ResumeTiming();
        QTest::keyClick(search, text.back());
        QApplication::processEvents();  // the list's repaint
        shown += list->model()->rowCount();
    }
    state.counters["rows_shown"] = benchmark::Counter(static_cast<double>(shown), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PdvCatalogueFilterKeyRelease)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PdvRefreshProductsFromStore(benchmark::State& state) {
    Counter& c = counter();
    for (auto _ : state) {
        c.app->events.products_changed(RowSet::all());
        QApplication::processEvents();
    }
}
BENCHMARK(BM_PdvRefreshProductsFromStore)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
