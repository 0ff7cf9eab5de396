// Production orders at 20,000 orders: the Pedidos page's list (the open orders by due date,
// and a search by customer, phone or number) and the home page's figures (due today, late,
// the balance to receive), against the counter's aims of a screen in under 30 ms and figures
// in under 20 ms. Beside each, in the same run and file:
//   - figures: the earlier two-query path (counts in SQL, then every open order read and its
//     balance summed here) and the walk over every order with the order rules;
//   - list: every order read in due order and the open ones kept here.
// Three shops (first argument): 0, a shop's usual mix (about one order in seven still open,
// the rest delivered or cancelled); 1, a shop where all 20,000 are open (the worst case);
// 2, the usual mix with the indexes of the first stores with orders (the open orders' due
// dates alone, no amounts), so the index and the code are measured apart.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "app/core/order_rules.h"
#include "app/store/db.h"
#include "app/store/sqlite.h"
#include "bench/store/orders_shop.h"

namespace {

using namespace nimbra;
namespace fs = std::filesystem;

// 2026-03-10 14:00 local: the store's clock, so "today" is the same on every run.
std::chrono::system_clock::time_point bench_now() {
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 2;
    t.tm_mday = 10;
    t.tm_hour = 14;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

struct Shop {
    fs::path dir;
    std::unique_ptr<DB> db;

    Shop(bool all_open, bool earlier_indexes) {
        const char* base = std::getenv("NIMBRA_BENCH_DIR");
        dir = fs::path(base != nullptr ? base : fs::temp_directory_path().string()) /
              ("nimbra-orders-bench-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        const auto now = bench_now();
        db = std::make_unique<DB>(dir / "nimbra.db", [now] { return now; });
        bench::fill_orders(*db, now, all_open);
        if (earlier_indexes)
            db->connection().exec("DROP INDEX idx_orders_open_figures; CREATE INDEX idx_orders_open_due ON orders(due_at) "
                                  "WHERE status NOT IN ('entregue','cancelado'); ANALYZE");
    }
    ~Shop() {
        db.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

DB& shop(benchmark::State& state) {
    static Shop usual(false, false);
    static Shop all_open(true, false);
    static Shop earlier(false, true);
    return *(state.range(0) == 0 ? usual : state.range(0) == 1 ? all_open : earlier).db;
}

std::string shop_name(benchmark::State& state) {
    static const char* const kNames[] = {"usual shop", "all open", "usual shop, earlier indexes"};
    return kNames[state.range(0)];
}

void label(benchmark::State& state, const OrderFigures& f) {
    state.SetLabel(shop_name(state) + ": " + std::to_string(f.open) +
                   " open, " + std::to_string(f.due_today) + " today, " + std::to_string(f.late) + " late, " +
                   money(f.receivable));
}

// ---- the home page's figures ----

// Runs one way of computing the figures on the shop of the benchmark's argument.
template <class Compute>
void figures(benchmark::State& state, Compute compute) {
    DB& db = shop(state);
    OrderFigures f;
    for (auto _ : state) {
        f = compute(db);
        benchmark::DoNotOptimize(f);
    }
    label(state, f);
}

void BM_OrderFigures_Indexed(benchmark::State& state) {
    figures(state, [](DB& db) { return db.order_figures(); });
}

// The earlier code: the counts in SQL, then each open order read again and its balance summed
// here as decimals.
void BM_OrderFigures_OpenRowsSummedHere(benchmark::State& state) {
    figures(state, [](DB& db) {
        OrderFigures f;
        const std::string now = db.now_text();
        const std::string today = now.substr(0, 10);
        sql::Statement counts = db.connection().prepare(
            "SELECT count(*) AS n, coalesce(sum(CASE WHEN due_at < ? THEN 1 ELSE 0 END), 0) AS late, "
            "coalesce(sum(CASE WHEN due_at >= ? AND substr(due_at, 1, 10) = ? THEN 1 ELSE 0 END), 0) AS today "
            "FROM orders WHERE status NOT IN ('entregue','cancelado')");
        counts.bind_all(now, now, today);
        for (const Row& r : counts.all()) {
            f.open = r.integer("n");
            f.late = r.integer("late");
            f.due_today = r.integer("today");
        }
        sql::Statement rows =
            db.connection().prepare("SELECT total, paid FROM orders WHERE status NOT IN ('entregue','cancelado')");
        for (const Row& r : rows.all()) f.receivable += orders::balance(r.amount("total"), r.amount("paid"));
        return f;
    });
}

// Every order read and judged by the order rules, as a page without the store's figures would.
void BM_OrderFigures_WalkEveryOrder(benchmark::State& state) {
    figures(state, [](DB& db) {
        OrderFigures f;
        const std::string now = db.now_text();
        sql::Statement all = db.connection().prepare("SELECT * FROM orders");
        for (const Row& r : all.all()) {
            const auto status = orders::parse_status(r.text("status"));
            if (!status) continue;
            const orders::Due due = orders::due_state(*status, r.text("due_at"), now);
            if (due == orders::Due::Closed) continue;
            ++f.open;
            f.late += due == orders::Due::Late;
            f.due_today += due == orders::Due::Today;
            f.receivable += orders::balance(r.amount("total"), r.amount("paid"));
        }
        return f;
    });
}

BENCHMARK(BM_OrderFigures_Indexed)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderFigures_OpenRowsSummedHere)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderFigures_WalkEveryOrder)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// ---- the Pedidos page's list ----

// The page's searches: none (the open orders, its first screen), a customer's name, a piece of
// a phone, an order number as printed and as its digits.
const char* const kSearches[] = {"", "souza lima", "98765", "-1234", "19999"};

void BM_OrdersList_Store(benchmark::State& state) {
    DB& db = shop(state);
    OrderFilter filter;
    filter.open_only = true;
    filter.text = kSearches[state.range(1)];
    if (filter.text == "-1234") filter.text = db.terminal_tag() + "-1234";
    std::size_t found = 0;
    for (auto _ : state) {
        found = db.orders_list(filter).size();
        benchmark::DoNotOptimize(found);
    }
    state.SetLabel(shop_name(state) + ", \"" + filter.text + "\": " +
                   std::to_string(found) + " rows");
}

// Every order read in due order, the open ones kept here up to the page's 500 rows.
void BM_OrdersList_ReadAllKeepOpen(benchmark::State& state) {
    DB& db = shop(state);
    auto& c = db.connection();
    std::size_t found = 0;
    for (auto _ : state) {
        Rows kept;
        sql::Statement all = c.prepare("SELECT * FROM orders ORDER BY due_at, id");
        for (Row& r : all.all()) {
            const std::string status = r.text("status");
            if (status == "entregue" || status == "cancelado") continue;
            if (kept.size() < 500) kept.push_back(std::move(r));
        }
        found = kept.size();
        benchmark::DoNotOptimize(found);
    }
    state.SetLabel(shop_name(state) + ": " + std::to_string(found) + " rows");
}

BENCHMARK(BM_OrdersList_Store)->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3, 4}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrdersList_ReadAllKeepOpen)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
