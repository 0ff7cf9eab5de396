// Store operations on a shop-sized file: 100,000 products and 200,000 sales (400,000 lines).
// The file is built once per process in one transaction; NIMBRA_BENCH_DIR picks its folder
// (default: the system temporary folder), so disk and memory-backed folders can be compared.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

#include <QDateTime>

#include "app/backoffice/history.h"
#include "app/catalogue/dashboard_figures.h"
#include "app/core/text_case.h"
#include "app/store/db.h"
#include "app/store/sale_figures.h"
#include "app/store/sqlite.h"
#include "app/store/text.h"
#include "app/store/uuid.h"

namespace {

using namespace nimbra;
namespace fs = std::filesystem;

// The sizes that fill the fixture. The benchmarks below compare their row counts and random picks
// against these.
constexpr int kProducts = 100000;
constexpr int kSales = 200000;

// Gives a fixed-width code for each index, with six digits for every i below 900000. For example,
// i = 42 becomes "PRD-100042". The build and the lookups both use it, so lookups always hit
// existing products.
std::string code_of(int i) { return "PRD-" + std::to_string(100000 + i); }

// A single shop-sized store, shared by every benchmark. It is built on disk first, then opened as
// the long-lived connection.
struct Fixture {
    fs::path dir;
    fs::path path;
    std::unique_ptr<DB> db;

    Fixture() {
        const char* base = std::getenv("NIMBRA_BENCH_DIR");
        // A random suffix gives every process its own folder, so concurrent runs do not share or
        // delete each other's file.
        dir = fs::path(base != nullptr ? base : fs::temp_directory_path().string()) /
              ("nimbra-store-bench-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        path = dir / "nimbra.db";
        const auto started = std::chrono::steady_clock::now();
        build();
        std::fprintf(stderr, "fixture: %d products, %d sales built in %.1f s\n", kProducts, kSales,
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        // The connection is opened only after build has committed and checkpointed, so every
        // benchmark starts on the finished file.
        db = std::make_unique<DB>(path);
    }
    ~Fixture() {
        // The connection is closed before the folder is removed. The error_code overload keeps a
        // failed removal from throwing out of the destructor.
        db.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void build() {
        // Opening a fresh DB creates the schema. The connection stays open until build returns.
        DB fresh(path);  // schema
        auto& c = fresh.connection();
        // Bulk load without the secondary indexes; the next opening recreates them by sorting.
        std::vector<std::string> indexes;
        {
            // The index names are read to the end in their own scope, so the statement is finished
            // before any DROP INDEX runs.
            auto s = c.prepare("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'");
            while (s.step()) indexes.push_back(s.text("name"));
        }
        for (const auto& name : indexes) c.exec("DROP INDEX " + name);
        // Fixed seeds make every build produce the same names and the same sale lines.
        std::mt19937 rng(7);
        sql::Transaction tx(c);
        auto& product = c.cached(
            "INSERT INTO products (code, name, price, sale_unit, stock, track_stock, cloud_id) VALUES (?, ?, ?, ?, ?, ?, ?)");
        for (int i = 0; i < kProducts; ++i) {
            // Prices cycle through 1.90 to 500.90: i = 0 gives "1.90", i = 499 gives "500.90", and
            // i = 500 gives "1.90" again. Every third product is a tracked "unit"; the rest are
            // "meter" or "sqm".
            product.bind_all(code_of(i), "Produto " + std::to_string(rng() % 1000000), std::to_string(1 + i % 500) + ".90",
                             i % 3 == 0 ? "unit" : (i % 3 == 1 ? "meter" : "sqm"), 1000000000, i % 3 == 0 ? 1 : 0,
                             new_uuid4());
            product.run();
            product.reset();
        }
        auto& sale = c.cached(
            "INSERT INTO sales (created_at, subtotal, discount, total, payment, paid_amount, change_amount, cloud_id) "
            "VALUES (?, '51.80', '0.00', '51.80', 'PIX', '51.80', '0.00', ?)");
        auto& item = c.cached(
            "INSERT INTO sale_items (sale_id, product_id, code, name, qty, unit_price, total, unit_type, cloud_id) "
            "VALUES (?, ?, ?, 'Produto', '2.00', '12.95', '25.90', 'unit', ?)");
        // Sales are one minute apart from a fixed instant, so the 200,000 sales span about 139
        // days, and the newest is the last one inserted.
        const auto start = std::chrono::system_clock::from_time_t(1700000000);
        for (int s = 0; s < kSales; ++s) {
            sale.bind_all(local_iso_text(start + std::chrono::minutes(s)), new_uuid4());
            sale.run();
            sale.reset();
            // The rowid of the sale just inserted becomes the sale_id for its two lines.
            const std::int64_t sale_id = c.last_insert_rowid();
            for (int l = 0; l < 2; ++l) {
                const int p = static_cast<int>(rng() % kProducts);
                // product_id p + 1 matches product p because the products went into a fresh table
                // in order.
                item.bind_all(sale_id, std::int64_t{p + 1}, code_of(p), new_uuid4());
                item.run();
                item.reset();
            }
        }
        tx.commit();
        // Moves the whole load from the WAL into the main file and empties the WAL, so later
        // openings start with no log to replay.
        c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
};

Fixture& fixture() {
    // A function-local static builds the fixture on the first benchmark that runs, and tears it
    // down at exit.
    static Fixture f;
    return f;
}

void BM_ProductByCode(benchmark::State& state) {
    DB& db = *fixture().db;
    std::mt19937 rng(11);
    for (auto _ : state) {
        std::string code = code_of(static_cast<int>(rng() % kProducts));
        code[1] = 'r';  // "PrD-...": found ignoring case
        auto row = db.product_by_code(code);
        // A miss marks the run as an error, so a broken lookup cannot pass as a fast one.
        if (!row) state.SkipWithError("not found");
        benchmark::DoNotOptimize(row);
    }
}
BENCHMARK(BM_ProductByCode)->Unit(benchmark::kMicrosecond);

void BM_Products(benchmark::State& state) {
    DB& db = *fixture().db;
    for (auto _ : state) {
        Rows rows = db.products();
        // Guards that the full product list came back. A short list would make the timing
        // meaningless.
        if (rows.size() != static_cast<std::size_t>(kProducts)) state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_Products)->Unit(benchmark::kMillisecond);

// Each iteration writes a real sale into the shared file, so the sales table grows while this
// benchmark runs.
void BM_SaveSale10Lines(benchmark::State& state) {
    DB& db = *fixture().db;
    std::mt19937 rng(13);
    for (auto _ : state) {
        Cart cart;
        for (int l = 0; l < 10; ++l) {
            CartItem item;
            const int p = static_cast<int>(rng() % kProducts);
            // Carries the same id and code pairing as the fixture, product p at id p + 1.
            item.id = p + 1;
            item.code = code_of(p);
            item.name = "Produto";
            // Tracked products (every third) take whole quantities; the others a measure.
            item.qty = p % 3 == 0 ? Decimal(2) : Decimal::parse("1.125");
            item.price = Decimal::parse("25.90");
            item.unit_type = p % 3 == 0 ? "unit" : (p % 3 == 1 ? "meter" : "sqm");
            cart.push_back(item);
        }
        benchmark::DoNotOptimize(db.save_sale(cart, Decimal(0), "PIX"));
    }
}
BENCHMARK(BM_SaveSale10Lines)->Unit(benchmark::kMillisecond);

void BM_Sales(benchmark::State& state) {
    DB& db = *fixture().db;
    for (auto _ : state) {
        Rows rows = db.sales();
        // Expects exactly 500 rows, which matches the newest-500 list the old dashboard refresh
        // walks.
        if (rows.size() != 500) state.SkipWithError("wrong count");
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_Sales)->Unit(benchmark::kMicrosecond);

// Every synchronisation run opens the file: the opening steps on a current schema.
void BM_OpenCurrentFile(benchmark::State& state) {
    const fs::path path = fixture().path;
    for (auto _ : state) {
        // Opens and closes a second connection on the same file each iteration while the fixture's
        // connection stays open.
        DB db(path);
        benchmark::DoNotOptimize(db.is_open());
    }
}
BENCHMARK(BM_OpenCurrentFile)->Unit(benchmark::kMillisecond);

// ---- partial reads against the full reload they replace, on the same file ----

// Keys a cashier types: none, one that nearly every name holds, a rare one, short ones,
// ones that find nothing.
const char* const kListingKeys[] = {"", "produto", "123456", "12", "zz", "xyzw"};

void BM_ProductListingFirstScreen(benchmark::State& state) {
    DB& db = *fixture().db;
    // The benchmark argument, 0 to 5, picks the key from kListingKeys, and the label shows it in
    // the report.
    const std::string key = kListingKeys[state.range(0)];
    state.SetLabel("key '" + key + "'");
    for (auto _ : state) benchmark::DoNotOptimize(db.product_listing(key, std::nullopt, 100));
}
BENCHMARK(BM_ProductListingFirstScreen)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// The old way to the same screen: every product, filtered in memory.
void BM_ProductListingFullReload(benchmark::State& state) {
    DB& db = *fixture().db;
    const std::string key = kListingKeys[state.range(0)];
    state.SetLabel("key '" + key + "'");
    for (auto _ : state) {
        std::size_t shown = 0;
        for (const Row& p : db.products())
            shown += lower_text(p.text("code") + " " + p.text("name")).find(key) != std::string::npos ? 1 : 0;
        benchmark::DoNotOptimize(shown);
    }
}
// Only the empty key and "123456" run, at three iterations each, because every iteration reloads
// all 100,000 products.
BENCHMARK(BM_ProductListingFullReload)->Arg(0)->Arg(2)->Iterations(3)->Unit(benchmark::kMillisecond);

const char* const kNames[] = {"produto 123456", "123456", "12", "zzz", "zq"};

// The benchmark argument, 0 to 4, picks the text from kNames.
void BM_ProductsWithName(benchmark::State& state) {
    DB& db = *fixture().db;
    const std::string needle = kNames[state.range(0)];
    state.SetLabel("'" + needle + "'");
    for (auto _ : state) benchmark::DoNotOptimize(db.products_with_name(needle, 2));
}
BENCHMARK(BM_ProductsWithName)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// After a sale of two products: their rows, against the full reload.
void BM_ProductsByIdsAfterSale(benchmark::State& state) {
    DB& db = *fixture().db;
    std::mt19937 rng(17);
    for (auto _ : state) {
        // Two ids drawn from 1 to kProducts, the range the fixture filled.
        const std::vector<std::int64_t> ids = {std::int64_t(rng() % kProducts + 1), std::int64_t(rng() % kProducts + 1)};
        benchmark::DoNotOptimize(db.products_by_ids(ids));
    }
}
BENCHMARK(BM_ProductsByIdsAfterSale)->Unit(benchmark::kMicrosecond);

// Uses the newest sale's time as "now", so period filters like "Hoje" land on days that hold
// sales. front() needs at least one sale, which the fixture always provides.
QDateTime newest_sale_moment(DB& db) {
    return QDateTime::fromString(QString::fromStdString(db.newest_sales(1).front().text("created_at")), Qt::ISODate);
}

const backoffice::HistoryFilter kHistoryFilters[] = {
    {"", "Todos", "Todas"}, {"", "PIX", "Hoje"}, {"51.8", "Todos", "7 dias"}, {"dinheiro", "Dinheiro", "30 dias"}};

// Filters in the store. BM_HistoryFilterWalk runs the same filters over the sales list held in
// memory, for comparison.
void BM_HistoryFilterSql(benchmark::State& state) {
    DB& db = *fixture().db;
    const QDateTime now = newest_sale_moment(db);
    const auto& filter = kHistoryFilters[state.range(0)];
    state.SetLabel(filter.payment + " / " + filter.period + " / '" + filter.search + "'");
    for (auto _ : state) benchmark::DoNotOptimize(backoffice::history_view(db, filter, now));
}
BENCHMARK(BM_HistoryFilterSql)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_HistoryFilterWalk(benchmark::State& state) {
    DB& db = *fixture().db;
    const QDateTime now = newest_sale_moment(db);
    const auto& filter = kHistoryFilters[state.range(0)];
    state.SetLabel(filter.payment + " / " + filter.period + " / '" + filter.search + "'");
    for (auto _ : state) benchmark::DoNotOptimize(backoffice::history_view(db.sales(), filter, now));
}
BENCHMARK(BM_HistoryFilterWalk)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The same dashboard day as BM_DashboardFromRows, which makes the two timings comparable.
void BM_DashboardFromAggregates(benchmark::State& state) {
    DB& db = *fixture().db;
    const QDate today = newest_sale_moment(db).date();
    for (auto _ : state) benchmark::DoNotOptimize(catalogue::dashboard_figures(db, today));
}
BENCHMARK(BM_DashboardFromAggregates)->Unit(benchmark::kMillisecond);

// The old refresh: the 500 newest sales and every product, walked.
void BM_DashboardFromRows(benchmark::State& state) {
    DB& db = *fixture().db;
    const QDate today = newest_sale_moment(db).date();
    for (auto _ : state) {
        std::vector<catalogue::DashboardSale> sales;
        // Rebuilds each sale row into the dashboard's input shape the way the old refresh did.
        // That conversion is part of the time measured.
        for (const Row& r : db.sales())
            sales.push_back({r.integer("id"), r.text("created_at"), r.text("total"), r.text("payment"),
                           sale_counts_in_figures(r), sale_figure_total(r).to_string(), std::nullopt});
        benchmark::DoNotOptimize(catalogue::today_figures(sales, today));
        std::vector<catalogue::StockAttentionInput> stock;
        for (const Row& p : db.products()) stock.push_back({p.flag("track_stock"), p.integer("stock")});
        benchmark::DoNotOptimize(catalogue::stock_attention_count(stock));
        benchmark::DoNotOptimize(catalogue::recent_sale_rows(sales));
    }
}
BENCHMARK(BM_DashboardFromRows)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs every registered benchmark. The fixture is built only when the first
// selected benchmark calls fixture().
BENCHMARK_MAIN();
