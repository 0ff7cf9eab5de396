/*
 * Checks the report figures against hand-computed stores at a fixed "now". Period selection and
 * the SQL reading of stored amounts are tested on their own. Each fixture builds its sales in
 * SetUp through StoreAt, setting the clock before each write. Each TEST_P then reads the same
 * store through both FigureSource values, the per-day summary and the sale lines. Totals, day,
 * hour, payment, product and unit-kind figures must match to the cent, and must also match the
 * history page's figures for the same period.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/backoffice/history.h"
#include "app/backoffice/stored_values.h"
#include "app/reports/report_figures.h"
#include "tests/backoffice/store_at.h"

namespace nimbra::test {
namespace {

using namespace nimbra::reports;

// A fixed date and time make every period and every "placed now" stamp repeatable; 14:05:09 is why
// an unreadable stamp lands in hour 14.
const QDate kToday(2025, 3, 7);
const QDateTime kNow(kToday, QTime(14, 5, 9));

TEST(ReportPeriods, LocalDaysOfEveryChoice) {
    // first_in and last_in matter only for Range; the other kinds take their bounds from today
    // alone.
    struct Case {
        PeriodKind kind;
        QDate today, first_in, last_in;
        Period expected;
    };
    // Last7Days and Last30Days include today, so 03-07 less six days gives 03-01, and 02-06 to
    // 03-07 is 23 + 7 = 30 days. LastMonth crosses a year from January and ends on 02-29 in 2024.
    // A Range given backwards comes out ordered, and an empty Range falls back to today alone.
    const std::vector<Case> cases = {
        {PeriodKind::Today, kToday, {}, {}, {kToday, kToday}},
        {PeriodKind::Last7Days, kToday, {}, {}, {QDate(2025, 3, 1), kToday}},
        {PeriodKind::Last30Days, kToday, {}, {}, {QDate(2025, 2, 6), kToday}},
        {PeriodKind::ThisMonth, kToday, {}, {}, {QDate(2025, 3, 1), kToday}},
        {PeriodKind::LastMonth, kToday, {}, {}, {QDate(2025, 2, 1), QDate(2025, 2, 28)}},
        {PeriodKind::LastMonth, QDate(2024, 1, 31), {}, {}, {QDate(2023, 12, 1), QDate(2023, 12, 31)}},
        {PeriodKind::LastMonth, QDate(2024, 3, 1), {}, {}, {QDate(2024, 2, 1), QDate(2024, 2, 29)}},
        {PeriodKind::Range, kToday, QDate(2025, 3, 9), QDate(2025, 1, 2), {QDate(2025, 1, 2), QDate(2025, 3, 9)}},
        {PeriodKind::Range, kToday, {}, {}, {kToday, kToday}},
    };
    // The failure message names today's date and the kind as a number, so it shows which row
    // failed.
    for (const auto& c : cases)
        EXPECT_EQ(period_for(c.kind, c.today, c.first_in, c.last_in), c.expected)
            << c.today.toString(Qt::ISODate).toStdString() << " kind " << static_cast<int>(c.kind);
    // One day prints as a single dd/MM/yyyy date; a longer period joins two such dates with " a ".
    EXPECT_EQ(period_text({kToday, kToday}), "07/03/2025");
    EXPECT_EQ(period_text({QDate(2025, 3, 1), kToday}), "01/03/2025 a 07/03/2025");
}

// Stored amounts read in SQL exactly as the history page reads them (stored_amount).
class ReportStore : public StoreAt {};

// nimbra_hundredths must agree with the history page's stored_amount for every stored form, or
// report and history totals would drift apart.
TEST_F(ReportStore, AmountsReadInSqlAsTheHistoryReadsThem) {
    // The function is registered on this connection before the statement that calls it is
    // prepared.
    register_report_functions(db().connection());
    // The inputs cover these cases: text with one, two or three decimals, a negative, padding
    // spaces and an exponent. Also a value below half a cent, non-numeric and empty text, null, a
    // real and an integer, and an amount too large for 32 bits.
    const std::vector<Value> values = {Value(std::string("25.90")), Value(std::string("12.5")), Value(std::string("10")),
                                       Value(std::string("10.005")), Value(std::string("-3.5")),
                                       Value(std::string(" 7.25 ")), Value(std::string("1e2")),
                                       Value(std::string("0.004")), Value(std::string("abc")), Value(std::string("")),
                                       Value(), Value(2.675), Value(std::int64_t{42}),
                                       Value(std::string("123456789012.99"))};
    // Each expected value pairs with the input at the same position. "10.005" rounds half up to
    // 1001, and the real 2.675 gives 268. "abc", "", null and "0.004" all give 0, and the integer
    // 42 reads as 42.00.
    const std::vector<std::int64_t> expected = {2590, 1250, 1000, 1001, -350, 725, 10000, 0, 0, 0, 0, 268, 4200,
                                                12345678901299};
    // One statement is prepared once and reset before each value is bound.
    sql::Statement s = db().connection().prepare("SELECT nimbra_hundredths(?1) AS h");
    for (std::size_t i = 0; i < values.size(); ++i) {
        s.reset();
        s.bind(1, values[i]);
        ASSERT_TRUE(s.step());
        EXPECT_EQ(s.integer("h"), expected[i]) << values[i].text();
        // The same as the history page's reading of the column.
        Row row(std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"total"}), {values[i]});
        EXPECT_EQ(cents_amount(expected[i]), backoffice::stored_amount(row, "total")) << values[i].text();
    }
}

// Every figure test runs on both ways of reading: the per-day summary and the sale lines.
class SourcedStore : public StoreAt, public ::testing::WithParamInterface<FigureSource> {
protected:
    // Each call reads through the source this test instance was given, so every TEST_P runs once
    // per source.
    ReportFigures figures(const Period& period) { return report_figures(db(), period, kNow, GetParam()); }
    // The report of the period, checked against its revenue, sales, discount and ticket.
    ReportFigures totals(const Period& period, std::int64_t revenue, std::int64_t sales, std::int64_t discount,
                         const char* average) {
        const ReportFigures r = figures(period);
        const std::string where = period_text(period).toStdString();
        EXPECT_EQ(r.revenue_cents, revenue) << where;
        EXPECT_EQ(r.sales, sales) << where;
        EXPECT_EQ(r.discount_cents, discount) << where;
        EXPECT_EQ(r.average_ticket().to_string(), average) << where;
        return r;
    }
    // The report's revenue, sales and ticket are the history page's for the same period.
    void expect_history_figures(const Period& period, const char* history_period) {
        const ReportFigures r = figures(period);
        const auto history = backoffice::history_view(db().sales(), {"", "Todos", history_period}, kNow);
        EXPECT_EQ(cents_money(r.revenue_cents), history.figures.revenue) << history_period;
        EXPECT_EQ(std::to_string(r.sales), history.figures.count) << history_period;
        EXPECT_EQ(money(r.average_ticket()), history.figures.average) << history_period;
    }
};

// The suffix keeps the two instantiations of each test apart in the test names.
std::string source_name(const ::testing::TestParamInfo<FigureSource>& info) {
    return info.param == FigureSource::Summary ? "Summary" : "SaleLines";
}

// A hand-computed month around "today" (2025-03-07 14:05:09).
class ReportFiguresTest : public SourcedStore {
protected:
    // StoreAt::SetUp opens the store before any sale is written.
    void SetUp() override {
        StoreAt::SetUp();
        // The clock is set just before each save, so the sale is stamped at that moment.
        auto sale = [&](const QDateTime& when, const Cart& items, const char* discount, const char* payment) {
            at(when);
            db().save_sale(items, Decimal::parse(discount), payment);
        };
        // Cloud sales come with their own created_at text and no items. The three stamps below
        // test reading an offset as written and reading an unreadable stamp as now.
        auto cloud = [&](const char* id, const char* created_at, const char* total, const char* payment) {
            db().upsert_cloud_sale(nlohmann::json{{"id", id}, {"created_at", created_at}, {"total", total},
                                                  {"discount", "0"}, {"payment_method", payment}});
        };
        // 03-06 23:59:59: 2 x 50.00 less 10.00 = 90.00
        sale(QDateTime(QDate(2025, 3, 6), QTime(23, 59, 59)), {item(std::nullopt, "Cartão de visita", "2", "50.00")},
             "10", "PIX");
        // 03-07 00:00:00: 1.125 m² -> 1.13 x 25.90 = 29.27
        sale(QDateTime(kToday, QTime(0, 0)), {item(std::nullopt, "Banner lona", "1.125", "25.90", "sqm")}, "0",
             "Dinheiro");
        // 03-07 13:30: 2.5 m x 12.00 + 50.00 = 80.00, less 0.01 = 79.99
        sale(QDateTime(kToday, QTime(13, 30)),
             {item(std::nullopt, "Adesivo", "2.5", "12.00", "meter"), item(std::nullopt, "Cartão de visita", "1", "50.00")},
             "0.01", "Crédito");
        cloud("n1", "2025-03-07T23:30:00+00:00", "12.5", "PIX");    // written day and hour, not converted
        cloud("n2", "2025-03-08T00:10:00-03:00", "10", "PIX");      // the next day
        cloud("n3", "ontem à tarde", "3.00", "PIX");                // unreadable: counts as now
        // 03-01 09:00: 2 m² x 25.90 = 51.80
        sale(QDateTime(QDate(2025, 3, 1), QTime(9, 0)), {item(std::nullopt, "Banner lona", "2", "25.90", "sqm")}, "0",
             "Outro");
        // 02-28 18:00: 1 m x 12.00
        sale(QDateTime(QDate(2025, 2, 28), QTime(18, 0)), {item(std::nullopt, "Adesivo", "1", "12.00", "meter")}, "0",
             "Débito");
    }
};

// Hand checks: today holds 29.27 + 79.99 + 12.50 + 3.00 = 124.76 over 4 sales, so the average is
// 31.19. This month adds 90.00 and 51.80 for 266.56 over 6 sales, an average of 44.43. An empty
// January reports an average of 0.00 rather than failing on zero sales.
TEST_P(ReportFiguresTest, TotalsOfEveryPeriodToTheCent) {
    struct Case {
        Period period;
        std::int64_t revenue, sales, discount;
        const char* average;
    };
    const std::vector<Case> cases = {
        {{kToday, kToday}, 12476, 4, 1, "31.19"},
        {{QDate(2025, 3, 6), QDate(2025, 3, 6)}, 9000, 1, 1000, "90.00"},
        {{QDate(2025, 3, 6), kToday}, 21476, 5, 1001, "42.95"},
        {period_for(PeriodKind::ThisMonth, kToday), 26656, 6, 1001, "44.43"},
        {period_for(PeriodKind::Last7Days, kToday), 26656, 6, 1001, "44.43"},
        {period_for(PeriodKind::LastMonth, kToday), 1200, 1, 0, "12.00"},
        {{QDate(2025, 3, 8), QDate(2025, 3, 8)}, 1000, 1, 0, "10.00"},
        {{QDate(2025, 2, 28), QDate(2025, 3, 8)}, 28856, 8, 1001, "36.07"},
        {{QDate(2025, 1, 1), QDate(2025, 1, 31)}, 0, 0, 0, "0.00"},
    };
    for (const auto& c : cases) {
        const ReportFigures r = totals(c.period, c.revenue, c.sales, c.discount, c.average);
        const std::string where = period_text(c.period).toStdString();
        // Every sale falls in exactly one day, one hour and one payment method. Each of the three
        // breakdowns must therefore sum to the period's revenue.
        std::int64_t day_sum = 0, hour_sum = 0, pay_sum = 0;
        for (const auto& d : r.days) day_sum += d.revenue_cents;
        for (const auto& h : r.hours) hour_sum += h.revenue_cents;
        for (const auto& p : r.payments) pay_sum += p.revenue_cents;
        EXPECT_EQ(day_sum, c.revenue) << where;
        EXPECT_EQ(hour_sum, c.revenue) << where;
        EXPECT_EQ(pay_sum, c.revenue) << where;
        // Days with no sales still get an entry, one per calendar day from first to last
        // inclusive.
        EXPECT_EQ(r.days.size(), static_cast<std::size_t>(c.period.first.daysTo(c.period.last) + 1)) << where;
    }
}

// Sales sit on both sides of midnight, with offsets written in the stamp and one unreadable stamp.
// This shows where each of them is counted.
TEST_P(ReportFiguresTest, DaysHoursAndPaymentsAcrossTheDayBoundary) {
    const ReportFigures r = figures({QDate(2025, 3, 6), QDate(2025, 3, 8)});
    ASSERT_EQ(r.days.size(), 3u);
    EXPECT_EQ(r.days[0].day, QDate(2025, 3, 6));
    EXPECT_EQ(r.days[0].revenue_cents, 9000);  // 23:59:59 stays on the 6th
    EXPECT_EQ(r.days[1].revenue_cents, 12476); // 00:00:00 opens the 7th; 23:30+00:00 stays on it
    EXPECT_EQ(r.days[1].sales, 4);
    EXPECT_EQ(r.days[2].revenue_cents, 1000);  // 00:10-03:00 on the 8th as written

    // 00: 00:00 on the 7th and 00:10 on the 8th; 14: the unreadable stamp, placed now.
    const std::map<int, std::int64_t> hours = {{0, 2927 + 1000}, {13, 7999}, {14, 300}, {23, 9000 + 1250}};
    // Hours always come as 24 entries; an hour with no sale has zero revenue.
    ASSERT_EQ(r.hours.size(), 24u);
    for (const auto& h : r.hours) {
        const auto it = hours.find(h.hour);
        EXPECT_EQ(h.revenue_cents, it == hours.end() ? 0 : it->second) << "hour " << h.hour;
    }

    // Only methods with a sale in the period appear, ordered by revenue: PIX 115.50, then Crédito
    // 79.99, then Dinheiro 29.27. Outro and Débito fall outside the period.
    ASSERT_EQ(r.payments.size(), 3u);
    EXPECT_EQ(r.payments[0].payment, "PIX");
    EXPECT_EQ(r.payments[0].revenue_cents, 9000 + 1250 + 1000 + 300);
    EXPECT_EQ(r.payments[0].sales, 4);
    EXPECT_EQ(r.payments[1].payment, "Crédito");
    EXPECT_EQ(r.payments[1].revenue_cents, 7999);
    EXPECT_EQ(r.payments[2].payment, "Dinheiro");
    EXPECT_EQ(r.payments[2].revenue_cents, 2927);
}

// Product revenue is the sum of line totals before the sale discount. Cards show 150.00 although
// their sale took 10.00 off. Quantities are the measured ones, so 1.125 m² counts as 1.13, and
// with 2 m² the banner comes to 3.13 m².
TEST_P(ReportFiguresTest, ProductsAndUnitKindsUseLineTotalsAndMeasuredQuantities) {
    const ReportFigures r = figures(period_for(PeriodKind::ThisMonth, kToday));
    struct Expected {
        const char* name;
        const char* unit;
        std::int64_t qty, revenue;
    };
    auto check = [](const std::vector<ProductFigure>& got, const std::vector<Expected>& want, const char* what) {
        ASSERT_EQ(got.size(), want.size()) << what;
        for (std::size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].name, want[i].name) << what << " " << i;
            EXPECT_EQ(got[i].unit_type, want[i].unit) << what << " " << i;
            EXPECT_EQ(got[i].quantity_hundredths, want[i].qty) << what << " " << i;
            EXPECT_EQ(got[i].revenue_cents, want[i].revenue) << what << " " << i;
        }
    };
    check(r.top_by_revenue,
          {{"Cartão de visita", "unit", 300, 15000}, {"Banner lona", "sqm", 313, 8107}, {"Adesivo", "meter", 250, 3000}},
          "revenue");
    // Ranking by quantity compares hundredths across units: 313 > 300 > 250.
    check(r.top_by_quantity,
          {{"Banner lona", "sqm", 313, 8107}, {"Cartão de visita", "unit", 300, 15000}, {"Adesivo", "meter", 250, 3000}},
          "quantity");
    // Unit kinds come in the order unit, meter, sqm. The unit kind counts two card lines.
    ASSERT_EQ(r.unit_kinds.size(), 3u);
    EXPECT_EQ(r.unit_kinds[0].unit_type, "unit");
    EXPECT_EQ(r.unit_kinds[0].revenue_cents, 15000);
    EXPECT_EQ(r.unit_kinds[0].lines, 2);
    EXPECT_EQ(r.unit_kinds[1].unit_type, "meter");
    EXPECT_EQ(r.unit_kinds[1].quantity_hundredths, 250);
    EXPECT_EQ(r.unit_kinds[2].unit_type, "sqm");
    EXPECT_EQ(r.unit_kinds[2].quantity_hundredths, 313);
    EXPECT_EQ(r.unit_kinds[2].revenue_cents, 8107);
    // Quantities print with a decimal comma and a unit sign, and drop trailing zeros: 250 becomes
    // "2,5 m" and 300 becomes "3 un".
    EXPECT_EQ(quantity_text(313, "sqm"), "3,13 m²");
    EXPECT_EQ(quantity_text(250, "meter"), "2,5 m");
    EXPECT_EQ(quantity_text(300, "unit"), "3 un");
}

TEST_P(ReportFiguresTest, ReportTotalEqualsTheHistoryFigureForTheSamePeriod) {
    struct Case {
        Period period;
        const char* history_period;
    };
    // "Todas" keeps every sale: the report of a range covering every stored day.
    const std::vector<Case> cases = {{{kToday, kToday}, "Hoje"}, {{QDate(2025, 2, 28), QDate(2025, 3, 8)}, "Todas"}};
    for (const auto& c : cases) expect_history_figures(c.period, c.history_period);
}

TEST_P(ReportFiguresTest, DailyRevenueFillsEmptyDays) {
    // daily_revenue returns one entry per day of the last seven. The four days with no sales are
    // filled with zero between 03-01 and 03-06.
    const auto days = daily_revenue(db(), period_for(PeriodKind::Last7Days, kToday), kNow, GetParam());
    ASSERT_EQ(days.size(), 7u);
    const std::vector<std::int64_t> expected = {5180, 0, 0, 0, 0, 9000, 12476};
    for (std::size_t i = 0; i < days.size(); ++i) {
        EXPECT_EQ(days[i].day, QDate(2025, 3, 1).addDays(static_cast<qint64>(i)));
        EXPECT_EQ(days[i].revenue_cents, expected[i]) << i;
    }
}

// Returns and a cancellation, hand-computed (cards at 25.00, banner at 30.00 the m²,
// sticker at 12.00 the m):
//   A 03-05 10:00 PIX: 4 cards + 2 m² banner = 160.00 less 16.00 = 144.00; on 03-06 one card
//     comes back, 25.00 x 144/160 = 22.50 refunded: counts 121.50, on 03-05.
//   B 03-06 11:00 Dinheiro: 1.5 m sticker 18.00 + 2 cards 50.00 = 68.00; the sticker line
//     comes back whole, 18.00: counts 50.00.
//   C 03-07 09:00 Crédito: 1.25 m² banner 37.50 + 1 card 25.00 = 62.50 less 2.50 = 60.00;
//     everything comes back, 60.00: counts as a sale of 0.00.
//   D 03-07 10:00 PIX: 2 m sticker 24.00, cancelled: counts for nothing.
//   E 03-07 12:00 PIX: 3 cards 75.00 less 0.01 = 74.99; one card back, its share
//     25.00 x 74.99/75.00 = 25.00: counts 49.99.
class ReturnsTest : public SourcedStore {
protected:
    void SetUp() override {
        StoreAt::SetUp();
        const auto card = [](const char* qty) { return item(std::nullopt, "Cartão de visita", qty, "25.00"); };
        const auto banner = [](const char* qty) { return item(std::nullopt, "Banner lona", qty, "30.00", "sqm"); };
        const auto sticker = [](const char* qty) { return item(std::nullopt, "Adesivo", qty, "12.00", "meter"); };
        const auto sale = [&](const QDate& day, int hour, const Cart& items, const char* discount, const char* payment) {
            at(QDateTime(day, QTime(hour, 0)));
            return db().save_sale(items, Decimal::parse(discount), payment);
        };
        // Each pair is an index into the sale's items and the quantity to give back. Returns are
        // stamped at 16:00 of the given day, and the refund comes back as text for checking.
        const auto give_back = [&](const QDate& day, std::int64_t sale_id, std::vector<std::pair<int, const char*>> lines) {
            at(QDateTime(day, QTime(16, 0)));
            const Rows items = db().sale_items(sale_id);
            // The lines start empty and are filled below; the refund makes no cash movement.
            SaleReturn r{{}, "Cliente desistiu", "Ana", CashRefund::NoCashMovement};
            for (const auto& [index, qty] : lines)
                r.lines.push_back({items[static_cast<std::size_t>(index)].integer("id"), Decimal::parse(qty)});
            return db().return_items(sale_id, r).refund.to_string();
        };
        const QDate d5(2025, 3, 5), d6(2025, 3, 6);
        const auto a = sale(d5, 10, {card("4"), banner("2")}, "16.00", "PIX");
        const auto b = sale(d6, 11, {sticker("1.5"), card("2")}, "0", "Dinheiro");
        const auto c = sale(kToday, 9, {banner("1.25"), card("1")}, "2.50", "Crédito");
        const auto d = sale(kToday, 10, {sticker("2")}, "0", "PIX");
        const auto e = sale(kToday, 12, {card("3")}, "0.01", "PIX");
        // These refunds are the ones worked out in the comment above the class; if any differs,
        // the figures below would be checked against a wrong store.
        ASSERT_EQ(give_back(d6, a, {{0, "1"}}), "22.50");
        ASSERT_EQ(give_back(d6, b, {{0, "1.5"}}), "18.00");
        ASSERT_EQ(give_back(kToday, c, {{0, "1.25"}, {1, "1"}}), "60.00");
        ASSERT_EQ(give_back(kToday, e, {{0, "1"}}), "25.00");
        db().cancel_sale(d, {"Erro de digitação", "Ana", "", CashRefund::NoCashMovement});
    }
};

// Refunds are taken from the sale's own day and hour, not the return's. The sale discount is not
// reduced by a return: 16.00 + 2.50 + 0.01 = 18.51. Today has C at 0.00 and E at 49.99 over 2
// sales, 24.995 rounded to 25.00. The cancelled D counts for nothing.
TEST_P(ReturnsTest, RefundsComeOutOfEveryFigureOnTheSalesOwnDay) {
    struct Case {
        Period period;
        std::int64_t revenue, sales, discount;
        const char* average;
        std::vector<std::int64_t> days;
    };
    const QDate d5(2025, 3, 5), d6(2025, 3, 6);
    const std::vector<Case> cases = {
        {{d5, kToday}, 22149, 4, 1851, "55.37", {12150, 5000, 4999}},
        {{d5, d5}, 12150, 1, 1600, "121.50", {12150}},  // its return, made on the 6th, counts here
        {{d6, d6}, 5000, 1, 0, "50.00", {5000}},
        {{kToday, kToday}, 4999, 2, 251, "25.00", {4999}},  // C for 0.00, D out
    };
    for (const auto& c : cases) {
        const ReportFigures r = totals(c.period, c.revenue, c.sales, c.discount, c.average);
        const std::string where = period_text(c.period).toStdString();
        ASSERT_EQ(r.days.size(), c.days.size()) << where;
        for (std::size_t i = 0; i < c.days.size(); ++i) EXPECT_EQ(r.days[i].revenue_cents, c.days[i]) << where << " " << i;
    }

    const ReportFigures r = figures({d5, kToday});
    // Hour 10 holds only A; D at 10:00 is cancelled. No return shows at hour 16.
    const std::map<int, std::pair<std::int64_t, std::int64_t>> hours = {
        {9, {1, 0}}, {10, {1, 12150}}, {11, {1, 5000}}, {12, {1, 4999}}};
    for (const auto& h : r.hours) {
        const auto it = hours.find(h.hour);
        const auto want = it == hours.end() ? std::pair<std::int64_t, std::int64_t>{0, 0} : it->second;
        EXPECT_EQ(std::make_pair(h.sales, h.revenue_cents), want) << "hour " << h.hour;
    }
    ASSERT_EQ(r.payments.size(), 3u);
    // Crédito stays listed with C's sale and zero revenue. PIX holds A's 121.50 and E's 49.99.
    const std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> payments = {
        {"PIX", 2, 17149}, {"Dinheiro", 1, 5000}, {"Crédito", 1, 0}};
    for (std::size_t i = 0; i < payments.size(); ++i)
        EXPECT_EQ(std::make_tuple(r.payments[i].payment, r.payments[i].sales, r.payments[i].revenue_cents), payments[i]);
}

// Product figures take out the returned quantity at the line's own price, not the discounted
// refund. A's cards count 75.00, not 100.00 less 22.50. Lines returned whole no longer count as
// lines: three card lines remain.
TEST_P(ReturnsTest, ReturnedQuantitiesLeaveTheProductsAndUnitKinds) {
    const ReportFigures r = figures({QDate(2025, 3, 5), kToday});
    // Cards: A 3 left (100.00 - 25.00), B 2 (50.00), C's line back whole, E 2 (75.00 - 25.00).
    // Banner: A's 2 m²; C's 1.25 m² back whole. Sticker: B's back whole, D cancelled: gone.
    const std::vector<std::tuple<std::string, std::string, std::int64_t, std::int64_t, std::int64_t>> top = {
        {"Cartão de visita", "unit", 700, 17500, 3}, {"Banner lona", "sqm", 200, 6000, 1}};
    ASSERT_EQ(r.top_by_revenue.size(), top.size());
    ASSERT_EQ(r.top_by_quantity.size(), top.size());
    for (std::size_t i = 0; i < top.size(); ++i) {
        const ProductFigure& p = r.top_by_revenue[i];
        EXPECT_EQ(std::make_tuple(p.name, p.unit_type, p.quantity_hundredths, p.revenue_cents, p.lines), top[i]);
        EXPECT_EQ(r.top_by_quantity[i].name, std::get<0>(top[i]));
    }
    // The meter kind stays listed with zeros after its only lines were returned or cancelled.
    const std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t>> kinds = {
        {"unit", 3, 700, 17500}, {"meter", 0, 0, 0}, {"sqm", 1, 200, 6000}};
    ASSERT_EQ(r.unit_kinds.size(), kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const UnitKindFigure& k = r.unit_kinds[i];
        EXPECT_EQ(std::make_tuple(k.unit_type, k.lines, k.quantity_hundredths, k.revenue_cents), kinds[i]);
    }
}

TEST_P(ReturnsTest, ReportTotalEqualsTheHistoryFigureAfterReturns) {
    const std::vector<std::pair<Period, const char*>> cases = {{{kToday, kToday}, "Hoje"},
                                                               {{QDate(2025, 3, 1), kToday}, "Todas"}};
    for (const auto& [period, history_period] : cases) expect_history_figures(period, history_period);
}

// Both fixtures run every TEST_P once with the summary and once with the sale lines.
INSTANTIATE_TEST_SUITE_P(BothSources, ReturnsTest, ::testing::Values(FigureSource::Summary, FigureSource::SaleLines),
                         source_name);

INSTANTIATE_TEST_SUITE_P(BothSources, ReportFiguresTest,
                         ::testing::Values(FigureSource::Summary, FigureSource::SaleLines), source_name);

}  // namespace
}  // namespace nimbra::test
