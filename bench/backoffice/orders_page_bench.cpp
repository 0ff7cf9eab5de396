// The Pedidos page and the home page in the window, offscreen, over 20,000 production orders
// (bench/store/orders_shop.h, the usual mix): the Pedidos page's refresh up to the repainted
// list (figures, the open orders' first screen, the detail), one search typed in its field up
// to the repainted list, and the home page's refresh (its order line and the day's figures).
// The counter's aims: a screen in under 30 ms, figures in under 20 ms. The store's queries
// alone, beside the earlier code and the walks over every order, are in orders_bench.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>

#include <chrono>
#include <memory>

#include "app/backoffice/orders_page.h"
#include "app/catalogue/dashboard_page.h"
#include "bench/pos/bench_shop.h"
#include "bench/store/orders_shop.h"

namespace {

using namespace nimbra;

struct Window {
    // The shop's file, with no products or sales to speak of, and the orders around now.
    std::unique_ptr<bench::Shop> shop;
    std::unique_ptr<App> app;
    backoffice::OrdersPage* orders = nullptr;
    catalogue::DashboardPage* home = nullptr;

    Window() {
        shop = std::make_unique<bench::Shop>("nimbra-orders-page-bench", 0, 0);
        {
            DB db(shop->paths.DB_PATH);
            bench::fill_orders(db, std::chrono::system_clock::now(), false);
        }
        app = shop->start({{"orders",
                            [](PageContext& context, QWidget* parent) -> Page* {
                                return new backoffice::OrdersPage(context, parent);
                            }},
                           {"home", [](PageContext& context, QWidget* parent) -> Page* {
                                return new catalogue::DashboardPage(context, parent);
                            }}});
        app->show_main();
        app->show_page("orders");
        orders = app->page<backoffice::OrdersPage>("orders");
        app->show_page("home");
        home = app->page<catalogue::DashboardPage>("home");
        QApplication::processEvents();
    }
    ~Window() { app->on_close(); }
};

Window& window() {
    static Window w;
    return w;
}

void BM_OrdersPageRefresh(benchmark::State& state) {
    Window& w = window();
    w.app->show_page("orders");
    w.orders->search_entry()->clear();
    QApplication::processEvents();
    for (auto _ : state) {
        w.orders->refresh();
        QApplication::processEvents();  // layout and repaint of the list and the figures
    }
    state.SetLabel(std::to_string(w.orders->model()->rowCount()) + " rows, " +
                   w.orders->open_label()->text().toStdString() + " open");
}

// One search typed (the field's change reads the list again), then cleared between runs.
void BM_OrdersPageSearch(benchmark::State& state) {
    static const char* const kKeys[] = {"souza lima", "98765", "19999"};
    Window& w = window();
    w.app->show_page("orders");
    const QString key = QString::fromUtf8(kKeys[state.range(0)]);
    int rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        w.orders->search_entry()->blockSignals(true);
        w.orders->search_entry()->clear();
        w.orders->search_entry()->blockSignals(false);
        state.ResumeTiming();
        w.orders->search_entry()->setText(key);
        QApplication::processEvents();
        rows = w.orders->model()->rowCount();
    }
    state.SetLabel(key.toStdString() + ": " + std::to_string(rows) + " rows");
}

void BM_HomePageRefresh(benchmark::State& state) {
    Window& w = window();
    w.app->show_page("home");
    QApplication::processEvents();
    for (auto _ : state) {
        w.home->refresh();
        QApplication::processEvents();
    }
    state.SetLabel(w.home->orders_open_label()->text().toStdString() + ", " +
                   w.home->orders_late_label()->text().toStdString() + " late, " +
                   w.home->orders_receivable_label()->text().toStdString());
}

BENCHMARK(BM_OrdersPageRefresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrdersPageSearch)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HomePageRefresh)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qt(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
