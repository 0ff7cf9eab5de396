// The window's thread over a shop-sized store (100,000 products, 200,000 sales),
// offscreen, with the counter, products, stock, home and history pages built: what a
// sale, a synchronisation run that merged a few products, a key in a search field and
// the first screen of a catalogue page cost, each next to the whole-list path it
// replaced (every product read and every row built for the counter, products and stock
// lists; the history and home figures walked over the rows), in the same run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/backoffice/history.h"
#include "app/backoffice/history_page.h"
#include "app/catalogue/dashboard_model.h"
#include "app/catalogue/catalogue_ui.h"
#include "app/catalogue/dashboard_page.h"
#include "app/catalogue/products_page.h"
#include "app/catalogue/stock_page.h"
#include "app/pos/pdv_page.h"
#include "app/store/sale_figures.h"
#include "bench/pos/bench_shop.h"

namespace {

using namespace nimbra;
using bench::OldList;
using bench::Shop;

struct Window {
    Shop shop{"nimbra-page-events-bench"};
    std::unique_ptr<App> app;
    std::unique_ptr<OldList> old_counter, old_products, old_stock;

    Window() {
        app = shop.start();
        app->show_main();
        for (const char* key : {"products", "stock", "home", "history", "pdv"}) app->show_page(key);
        QApplication::processEvents();
        old_counter = std::make_unique<OldList>(OldList::Counter, app.get());
        old_products = std::make_unique<OldList>(OldList::Products, app.get());
        old_stock = std::make_unique<OldList>(OldList::Stock, app.get());
    }
    ~Window() {
        old_counter.reset();
        old_products.reset();
        old_stock.reset();
        app->on_close();
    }
    DB& db() { return *app->db; }
    ChangeEvents& events() { return app->events; }

    // The three lists as each event rebuilt them before.
    void old_reload_lists() {
        old_counter->reload(db());
        old_products->reload(db());
        old_stock->reload(db());
    }
};

// Built on first use, closed before the application object goes.
std::unique_ptr<Window> the_window;

Window& window() {
    if (!the_window) the_window = std::make_unique<Window>();
    return *the_window;
}

std::int64_t product_id(std::mt19937& rng) { return 1 + static_cast<std::int64_t>(rng() % bench::kShopProducts); }

// Lets the window finish what an earlier step left (a page raised and painted, a timer),
// so that a timed step pays only for its own work.
void settle() { QTest::qWait(catalogue::kFiguresPauseMs + 100); }

// The stock page's figures as they were summed before the store kept per-stock counts:
// every tracked product read at each change.
void old_stock_figures(DB& db) {
    std::vector<std::pair<long long, long long>> stocks;
    for (const Row& r : db.connection().prepare("SELECT stock, count(*) AS n FROM products WHERE track_stock <> 0 GROUP BY stock").all())
        stocks.emplace_back(r.integer("stock"), r.integer("n"));
    benchmark::DoNotOptimize(catalogue::stock_metrics(stocks));
}

// A sale of two products (stored untimed), then what the window does with its event.
// Args: the page in view (0 counter, 1 products, 2 stock), then 0 for the sold rows
// (and the figures of the page in view), 1 for the lists rebuilt whole (before), or 2
// for the sold rows with the stock figures summed over every tracked product (before).
const char* const kViews[] = {"pdv", "products", "stock"};

void BM_AfterASale(benchmark::State& state) {
    Window& w = window();
    std::mt19937 rng(5);
    const bool old = state.range(1) == 1;
    const bool old_figures = state.range(1) == 2;
    w.app->show_page(kViews[state.range(0)]);
    settle();
    state.SetLabel(std::string(kViews[state.range(0)]) + " in view, " +
                   (old ? "whole lists (old)" : old_figures ? "sold rows, figures over every product (old)" : "sold rows"));
    for (auto _ : state) {
        state.PauseTiming();
        Cart cart;
        std::vector<std::int64_t> ids;
        for (int i = 0; i < 2; ++i) {
            const Row p = *w.db().product_by_id(product_id(rng));
            CartItem item;
            item.id = p.integer("id");
            item.name = p.text("name");
            item.qty = Decimal(1);
            item.price = p.amount("price");
            item.unit_type = p.text("sale_unit");
            cart.push_back(item);
            ids.push_back(p.integer("id"));
        }
        const std::int64_t sale = w.db().save_sale(cart, Decimal(0), "PIX");
        state.ResumeTiming();
        if (!old)
            w.events().sale_finished(sale, RowSet::of(ids));
        else
            w.old_reload_lists();
        if (old_figures) old_stock_figures(w.db());
        QApplication::processEvents();
    }
    w.app->show_page("pdv");
    settle();
}
BENCHMARK(BM_AfterASale)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({2, 2})
    ->Args({0, 1})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// A synchronisation run that merged `n` products (renamed and restocked, stored untimed).
// Args: n, then 0 for the merged rows or 1 for the whole lists (before: after every
// successful run, whatever it merged).
void BM_AfterASyncMerge(benchmark::State& state) {
    Window& w = window();
    settle();
    std::mt19937 rng(9);
    const int merged = static_cast<int>(state.range(0));
    const bool old = state.range(1) == 1;
    state.SetLabel(std::to_string(merged) + " merged, " + (old ? "whole lists (old)" : "merged rows"));
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::int64_t> ids;
        for (int i = 0; i < merged; ++i) {
            const std::int64_t id = product_id(rng);
            w.db().connection().exec("UPDATE products SET name = 'Lona nuvem " + std::to_string(++round) +
                                     "', stock = stock + 1 WHERE id = " + std::to_string(id));
            ids.push_back(id);
        }
        state.ResumeTiming();
        if (!old)
            w.events().sync_merged(SyncMerged{RowSet::of(ids), false});
        else
            w.old_reload_lists();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_AfterASyncMerge)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({3, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// One key in a page's search field, up to the repainted list. Arg 0: the page, the
// list filtered in the store; arg 1: the same page's old path (products and stock read
// every product again at each key; the counter filtered the whole list in memory).
const char* const kTyped[] = {"l", "lo", "lon", "lona", "lona ", "lona b", "lona ba", "lona ban", "a", "7", "78", "789"};

void keystrokes(benchmark::State& state, QLineEdit* search, OldList* old, bool reread, bool pause = false) {
    std::size_t k = 0;
    for (auto _ : state) {
        const std::string text = kTyped[k++ % std::size(kTyped)];
        state.PauseTiming();
        search->setText(QString::fromStdString(text.substr(0, text.size() - 1)));
        if (old) old->reload(window().db(), text.substr(0, text.size() - 1));
        QTest::qWait(catalogue::kFiguresPauseMs + 50);  // nothing left over from the last key
        state.ResumeTiming();
        if (!old) {
            QTest::keyClick(search, text.back());
            // Then the figures that follow a pause in the typing (count CPU time here).
            if (pause) QTest::qWait(catalogue::kFiguresPauseMs + 50);
        } else if (reread)
            old->reload(window().db(), text);
        else
            old->filter(text);
        QApplication::processEvents();
    }
}

// Second arg: 0 the list, 1 the old path, 2 the list and the figures after the pause
// (compare CPU times: the pause itself sleeps).
void BM_SearchKeystroke(benchmark::State& state) {
    Window& w = window();
    const bool old = state.range(1) == 1;
    const bool pause = state.range(1) == 2;
    const char* pages[] = {"products", "stock", "pdv"};
    const std::string page = pages[state.range(0)];
    state.SetLabel(page + (old ? ", old" : pause ? ", list and figures after the pause" : ", list"));
    w.app->show_page(page);
    if (page == "products")
        keystrokes(state, w.app->page<catalogue::ProductsPage>(page)->search_entry(), old ? w.old_products.get() : nullptr,
                   true, pause);
    else if (page == "stock")
        keystrokes(state, w.app->page<catalogue::StockPage>(page)->search_entry(), old ? w.old_stock.get() : nullptr,
                   true, pause);
    else
        keystrokes(state, w.app->page<pos::PdvPage>(page)->search_entry(), old ? w.old_counter.get() : nullptr, false);
}
BENCHMARK(BM_SearchKeystroke)
    ->Args({0, 0})
    ->Args({0, 2})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 2})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Iterations(12)
    ->Unit(benchmark::kMillisecond);

// A catalogue page's first screen with its figures. Arg 0: products, 1: stock; then 0
// for the page reading one screen, 1 for every row built (before).
void BM_FirstScreen(benchmark::State& state) {
    Window& w = window();
    const bool products = state.range(0) == 0;
    const bool old = state.range(1) == 1;
    state.SetLabel(std::string(products ? "products" : "stock") + (old ? ", whole list (old)" : ", first screen"));
    OldList* old_list = products ? w.old_products.get() : w.old_stock.get();
    for (auto _ : state) {
        if (old) {
            old_list->reload(w.db());
        } else if (products) {
            catalogue::ProductsPage page(w.app->context(), nullptr);
            page.resize(1100, 800);
            page.show();
            page.refresh();
            QApplication::processEvents();
        } else {
            catalogue::StockPage page(w.app->context(), nullptr);
            page.resize(1100, 800);
            page.show();
            page.refresh();
            QApplication::processEvents();
        }
        QApplication::processEvents();
    }
}
BENCHMARK(BM_FirstScreen)->ArgsProduct({{0, 1}, {0, 1}})->Iterations(5)->Unit(benchmark::kMillisecond);

// A change of the history's period filter. Arg 0: the page (filtered in SQL); arg 1: its
// old path, the 500 newest sales walked.
void BM_HistoryFilterChange(benchmark::State& state) {
    Window& w = window();
    auto* history = w.app->page<backoffice::HistoryPage>("history");
    const bool old = state.range(0) == 1;
    state.SetLabel(old ? "walk (old)" : "page");
    const char* periods[] = {"Hoje", "7 dias", "30 dias", "Todas"};
    std::size_t k = 0;
    for (auto _ : state) {
        const QString period = QString::fromUtf8(periods[k++ % 4]);
        if (!old) {
            history->period_filter()->setCurrentText(period);
        } else {
            backoffice::HistoryFilter filter;
            filter.period = period.toStdString();
            benchmark::DoNotOptimize(backoffice::history_view(w.db().sales(), filter, QDateTime::currentDateTime()));
        }
        QApplication::processEvents();
    }
}
BENCHMARK(BM_HistoryFilterChange)->Arg(0)->Arg(1)->Iterations(8)->Unit(benchmark::kMillisecond);

// The home page's figures. Arg 0: the page (SQL sums and counts); arg 1: the old walk
// over the sales and every product.
void BM_HomeRefresh(benchmark::State& state) {
    Window& w = window();
    auto* home = w.app->page<catalogue::DashboardPage>("home");
    const bool old = state.range(0) == 1;
    state.SetLabel(old ? "walk (old)" : "page");
    for (auto _ : state) {
        if (!old) {
            home->refresh();
        } else {
            std::vector<catalogue::DashboardSale> sales;
            for (const Row& r : w.db().sales())
                sales.push_back({r.integer("id"), r.text("created_at"), r.text("total"), r.text("payment"),
                                 sale_counts_in_figures(r), std::nullopt});
            benchmark::DoNotOptimize(catalogue::today_figures(sales, QDate::currentDate()));
            std::vector<catalogue::StockAttentionInput> stock;
            for (const Row& p : w.db().products()) stock.push_back({p.flag("track_stock"), p.integer("stock")});
            benchmark::DoNotOptimize(catalogue::stock_attention_count(stock));
        }
        QApplication::processEvents();
    }
}
BENCHMARK(BM_HomeRefresh)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    the_window.reset();
    return 0;
}
