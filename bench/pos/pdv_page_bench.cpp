// The counter page's own widgets, offscreen, over a shop-sized store (bench_shop.h):
// Enter in the code field up to the refreshed and repainted cart, one key in the
// catalogue filter up to the repainted list (a screen read from the store), and the
// explicit full reload (refresh_products: the first screen again).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include <memory>
#include <random>

#include "app/pos/pdv_page.h"
#include "bench/pos/bench_shop.h"

namespace {

using namespace nimbra;

std::string code_of(int i) { return bench::Shop::code_of(i); }

struct Counter {
    bench::Shop shop{"nimbra-pdv-bench"};
    std::unique_ptr<App> app;
    pos::PdvPage* page = nullptr;

    Counter() {
        app = shop.start({{"pdv", [](PageContext& context, QWidget* parent) -> Page* {
                               return new pos::PdvPage(context, parent);
                           }}});
        app->show_main();
        page = app->page<pos::PdvPage>("pdv");
        QApplication::processEvents();
    }
    ~Counter() { app->on_close(); }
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
