// Report figures on a shop-sized file: 200,000 sales over one year (about 550 a day, two
// or three lines each, a tenth of them measured; one in a hundred cancelled, one in fifty
// with a line returned). The figures read from the per-day summary run side by side with
// the same figures read from every sale line, and with the fold the history page makes
// (rows read into the program and summed with exact decimals), for the 30-day and the
// whole-year reports and the home page's 7-day sparkline. The summary's upkeep is measured
// too: after one new sale, and built again from nothing. One sale in five is paid in parts
// (half in PIX, the rest in cash): the grouping by payment form that splits those into their
// parts runs beside the grouping by the sale's one payment that it replaced.
// NIMBRA_BENCH_DIR picks the folder of the file (default: the system temporary folder).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>

#include "app/backoffice/stored_values.h"
#include "app/catalogue/dashboard_model.h"
#include "app/reports/report_figures.h"
#include "app/reports/report_summary.h"
#include "app/store/db.h"
#include "app/store/sqlite.h"

namespace {

using namespace nimbra;
using namespace nimbra::reports;
namespace fs = std::filesystem;

constexpr int kSales = 200000;
const QDate kLastDay(2025, 12, 31);
const QDateTime kNow(kLastDay, QTime(20, 0));

struct Fixture {
    fs::path dir;
    std::unique_ptr<DB> db;

    Fixture() {
        const char* base = std::getenv("NIMBRA_BENCH_DIR");
        dir = fs::path(base != nullptr ? base : fs::temp_directory_path().string()) /
              ("nimbra-report-bench-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        db = std::make_unique<DB>(dir / "nimbra.db");
        build();
    }
    ~Fixture() {
        db.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void build() {
        static const char* payments[] = {"PIX", "Dinheiro", "Crédito", "Débito", "Outro"};
        std::mt19937 rng(7);
        auto& c = db->connection();
        sql::Transaction tx(c);
        sql::Statement sale = c.prepare(
            "INSERT INTO sales (created_at, subtotal, discount, total, payment) VALUES (?1, ?2, ?3, ?4, ?5)");
        sql::Statement line = c.prepare(
            "INSERT INTO sale_items (sale_id, name, qty, unit_price, total, unit_type) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        sql::Statement cancel = c.prepare("UPDATE sales SET cancelled_at = created_at WHERE id = ?1");
        sql::Statement give_back = c.prepare(
            "INSERT INTO sale_returns (sale_id, sale_item_id, created_at, qty, amount) "
            "SELECT sale_id, id, '2025-12-31T10:00:00', qty, total FROM sale_items WHERE sale_id = ?1 ORDER BY id LIMIT 1");
        sql::Statement part = c.prepare(
            "INSERT INTO sale_payments (sale_id, position, method, amount, handed) VALUES (?1, ?2, ?3, ?4, ?4)");
        sql::Statement refunded = c.prepare(
            "UPDATE sales SET refunded_amount = (SELECT amount FROM sale_returns WHERE sale_id = ?1) WHERE id = ?1");
        const QDate first = kLastDay.addDays(-364);
        char stamp[32];
        char amount[32];
        for (int i = 0; i < kSales; ++i) {
            const QDate day = first.addDays(static_cast<qint64>(i) * 365 / kSales);
            std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d", day.year(), day.month(), day.day(),
                          8 + static_cast<int>(rng() % 12), static_cast<int>(rng() % 60), static_cast<int>(rng() % 60));
            const int lines = 2 + static_cast<int>(rng() % 2);
            long long subtotal = 0;
            std::vector<std::tuple<int, long long, long long, const char*>> items;
            for (int l = 0; l < lines; ++l) {
                const int product = static_cast<int>(rng() % 400);
                const bool measured = product % 10 == 0;
                const long long qty = measured ? 50 + static_cast<long long>(rng() % 400) : 100 * (1 + rng() % 5);
                const long long price = 150 + static_cast<long long>(product) * 37 % 9000;
                const long long total = (qty * price + 50) / 100;
                subtotal += total;
                items.emplace_back(product, qty, total, measured ? (product % 20 == 0 ? "sqm" : "meter") : "unit");
            }
            const long long discount = i % 9 == 0 ? subtotal / 20 : 0;
            auto text = [&](long long cents) {
                std::snprintf(amount, sizeof amount, "%lld.%02lld", cents / 100, cents % 100);
                return std::string(amount);
            };
            const bool in_parts = i % 5 == 1;
            sale.reset();
            sale.bind_all(std::string(stamp), text(subtotal), text(discount), text(subtotal - discount),
                          std::string(in_parts ? "Misto" : payments[rng() % 5]));
            sale.run();
            const std::int64_t id = c.last_insert_rowid();
            if (in_parts) {
                const long long pix = (subtotal - discount) / 2;
                const std::pair<const char*, long long> parts[] = {{"PIX", pix}, {"Dinheiro", subtotal - discount - pix}};
                for (int n = 0; n < 2; ++n) {
                    part.reset();
                    part.bind_all(id, n, std::string(parts[n].first), text(parts[n].second));
                    part.run();
                }
            }
            for (const auto& [product, qty, total, unit] : items) {
                line.reset();
                line.bind_all(id, "Produto " + std::to_string(product), text(qty), text(150 + product * 37 % 9000),
                              text(total), std::string(unit));
                line.run();
            }
            if (i % 100 == 7) {
                cancel.reset();
                cancel.bind(1, id);
                cancel.run();
            } else if (i % 50 == 3) {
                for (sql::Statement* st : {&give_back, &refunded}) {
                    st->reset();
                    st->bind(1, id);
                    st->run();
                }
            }
        }
        tx.commit();
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

Period period_of(int days) { return {kLastDay.addDays(-(days - 1)), kLastDay}; }

// Arg 0: days of the period; arg 1: 0 = the sale lines, 1 = the per-day summary.
FigureSource source_of(const benchmark::State& state) {
    return state.range(1) == 0 ? FigureSource::SaleLines : FigureSource::Summary;
}

void BM_Report(benchmark::State& state) {
    DB& db = *fixture().db;
    const Period period = period_of(static_cast<int>(state.range(0)));
    const FigureSource source = source_of(state);
    report_figures(db, period, kNow, source);  // the summary's first build is measured below
    std::int64_t sales = 0;
    for (auto _ : state) {
        const ReportFigures r = report_figures(db, period, kNow, source);
        sales = r.sales;
        benchmark::DoNotOptimize(r.revenue_cents);
    }
    state.counters["sales"] = static_cast<double>(sales);
}
BENCHMARK(BM_Report)->ArgsProduct({{30, 365}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_Sparkline(benchmark::State& state) {
    DB& db = *fixture().db;
    const FigureSource source = source_of(state);
    daily_revenue(db, period_of(7), kNow, source);
    for (auto _ : state) benchmark::DoNotOptimize(daily_revenue(db, period_of(7), kNow, source));
}
BENCHMARK(BM_Sparkline)->Args({7, 0})->Args({7, 1})->Unit(benchmark::kMillisecond);

// A sale on the last day, then the report: the summary folds it in and rebuilds that day
// (and, for the year, its month).
void BM_ReportAfterNewSale(benchmark::State& state) {
    DB& db = *fixture().db;
    const Period period = period_of(static_cast<int>(state.range(0)));
    const FigureSource source = source_of(state);
    report_figures(db, period, kNow, source);
    auto& c = db.connection();
    for (auto _ : state) {
        state.PauseTiming();
        c.exec("INSERT INTO sales (created_at, subtotal, discount, total, payment) "
               "VALUES ('2025-12-31T19:00:00', '10.00', '0.00', '10.00', 'PIX')");
        c.prepare("INSERT INTO sale_items (sale_id, name, qty, unit_price, total) VALUES (?1, 'Produto 1', '1', '10.00', '10.00')")
            .bind(1, c.last_insert_rowid())
            .run();
        state.ResumeTiming();
        benchmark::DoNotOptimize(report_figures(db, period, kNow, source).revenue_cents);
    }
}
BENCHMARK(BM_ReportAfterNewSale)->ArgsProduct({{30, 365}, {0, 1}})->Unit(benchmark::kMillisecond);

// The sales of the period grouped by hour and payment form, from the sales themselves: arg 1
// = 0, by the sale's one payment (the grouping before payments in parts); 1, each sale paid in
// parts split into its parts (the grouping the reports run now).
void BM_PaymentGroups(benchmark::State& state) {
    DB& db = *fixture().db;
    const Period period = period_of(static_cast<int>(state.range(0)));
    report_figures(db, period, kNow, FigureSource::SaleLines);  // registers the report's SQL functions
    const std::string by_sale_payment =
        "WITH in_period AS (SELECT * FROM (SELECT s.id AS id, s.total AS total, s.discount AS discount, "
        "s.refunded_amount AS refunded, s.payment AS payment, nimbra_sale_slot(s.created_at, ?1) AS slot "
        "FROM sales s WHERE " + counted_sales_condition() + ") WHERE slot BETWEEN ?2 AND ?3) "
        "SELECT slot, payment, COUNT(*) AS sales, SUM(max(0, nimbra_hundredths(total) - nimbra_hundredths(refunded))) "
        "AS revenue, SUM(nimbra_hundredths(discount)) AS discount FROM in_period GROUP BY slot, payment";
    const std::string q = state.range(1) == 0 ? by_sale_payment : detail::sales_groups_sql(detail::SaleSet::All);
    const std::int64_t now_slot = detail::day_key(kNow.date()) * 100 + kNow.time().hour();
    std::int64_t groups = 0;
    for (auto _ : state) {
        sql::Statement s = db.connection().prepare(q);
        s.bind_all(now_slot, detail::day_key(period.first) * 100, detail::day_key(period.last) * 100 + 23);
        groups = 0;
        while (s.step()) ++groups;
        benchmark::DoNotOptimize(groups);
    }
    state.counters["groups"] = static_cast<double>(groups);
}
BENCHMARK(BM_PaymentGroups)->ArgsProduct({{30, 365}, {0, 1}})->Unit(benchmark::kMillisecond);

// The whole summary built again, as on the first report after the store's upgrade.
void BM_SummaryFirstBuildYear(benchmark::State& state) {
    DB& db = *fixture().db;
    auto& c = db.connection();
    for (auto _ : state) {
        state.PauseTiming();
        c.exec("INSERT OR IGNORE INTO report_stale_sales (sale_id) SELECT id FROM sales; DELETE FROM report_fresh_days");
        state.ResumeTiming();
        benchmark::DoNotOptimize(report_figures(db, period_of(365), kNow).revenue_cents);
    }
}
BENCHMARK(BM_SummaryFirstBuildYear)->Unit(benchmark::kMillisecond)->Iterations(2);

// The history page's way, for comparison: every sale row read into the program, its stamp
// parsed and its total summed as an exact decimal, per day and payment (no lines).
void BM_SalesFoldInProgram(benchmark::State& state) {
    DB& db = *fixture().db;
    const Period period = period_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::map<QDate, Decimal> by_day;
        std::map<std::string, Decimal> by_payment;
        sql::Statement s = db.connection().prepare("SELECT created_at, total, payment FROM sales");
        while (s.step()) {
            const auto stamp = catalogue::parse_iso_stamp(s.text("created_at"));
            if (!stamp || stamp->date < period.first || stamp->date > period.last) continue;
            const Row row = s.row();
            const Decimal total = backoffice::stored_amount(row, "total");
            by_day[stamp->date] += total;
            by_payment[row.text("payment")] += total;
        }
        benchmark::DoNotOptimize(by_day.size());
    }
}
BENCHMARK(BM_SalesFoldInProgram)->Arg(30)->Arg(365)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
