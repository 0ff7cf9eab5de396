// What runs on every key press in the catalogue searches and on every dashboard refresh:
// reading all products from a real store, building the table rows and figures, filtering
// them, and today's figures over the 500 newest sales.
#include <benchmark/benchmark.h>

#include <QDate>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include "app/catalogue/catalogue_tables.h"
#include "app/catalogue/dashboard_model.h"
#include "app/ui/table_model.h"
#include "app/store/db.h"

namespace {

using namespace nimbra;
using namespace nimbra::catalogue;

// Members are constructed in declaration order and destroyed in reverse, so dir exists before db
// opens its file inside it, and db is closed before the temporary directory is removed.
struct Store {
    explicit Store(int products) {
        db = std::make_unique<DB>(std::filesystem::path(dir.filePath("nimbra.db").toStdString()));
        const char* units[] = {"unit", "meter", "sqm"};
        // Prices cycle through 1 to 500, so product 499 costs 500 and product 500 costs 1 again;
        // units cycle by i % 3, so product 4 is in "meter".
        for (int i = 0; i < products; ++i)
            db->add_product("COD-" + std::to_string(i), "Produto " + std::to_string(i), dec(i % 500 + 1), "", "", "",
                            i % 12, i % 3 == 0, units[i % 3]);
    }
    QTemporaryDir dir;
    std::unique_ptr<DB> db;
};

// Each iteration repeats the whole refresh: re-read every product, rebuild all rows, replace the
// model's rows, then re-filter through the proxy.
void BM_ProductsPageRefresh(benchmark::State& state) {
    Store store(static_cast<int>(state.range(0)));
    TableModel model(products_columns());
    SearchFilterProxy proxy;
    proxy.setSourceModel(&model);
    for (auto _ : state) {
        const auto all = products_from_rows(store.db->products());
        std::vector<TableRow> rows;
        rows.reserve(all.size());
        for (const auto& p : all) rows.push_back(products_table_row(p));
        model.set_rows(std::move(rows));
        // The key switches on the parity of the iteration count, so consecutive iterations never
        // filter with the same key.
        proxy.set_search_key(search_key(state.iterations() % 2 ? "metro" : "produto 12"));
        benchmark::DoNotOptimize(products_metrics(all));
        benchmark::DoNotOptimize(proxy.rowCount());
    }
    // Items are products per iteration, e.g. 5 iterations at 10000 products report 50000.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ProductsPageRefresh)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_StockPageRowsAndFigures(benchmark::State& state) {
    Store store(static_cast<int>(state.range(0)));
    // Loaded once, untimed, so only row building, matching and figures are measured.
    const auto all = products_from_rows(store.db->products());
    for (auto _ : state) {
        std::vector<CatalogueProduct> listed;
        for (const auto& p : all)
            if (row_matches(stock_table_row(p), "cod-1")) listed.push_back(p);
        benchmark::DoNotOptimize(stock_metrics(listed));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StockPageRowsAndFigures)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_DashboardFigures(benchmark::State& state) {
    // The first field runs 500 down to 1; odd i fall on 2025-03-07 and even i on the day before,
    // so 250 of the 500 sales are today's. For i = 3: 497, "2025-03-07T10:13:00", "3.99".
    std::vector<DashboardSale> sales;
    for (int i = 0; i < 500; ++i)
        sales.push_back({500 - i, (i % 2 ? "2025-03-07T10:" : "2025-03-06T10:") + std::to_string(10 + i % 50) + ":00",
                         std::to_string(i) + ".99", "PIX", true, std::nullopt});
    const QDate today(2025, 3, 7);
    for (auto _ : state) {
        benchmark::DoNotOptimize(today_figures(sales, today));
        benchmark::DoNotOptimize(recent_sale_rows(sales));
    }
}
BENCHMARK(BM_DashboardFigures)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
