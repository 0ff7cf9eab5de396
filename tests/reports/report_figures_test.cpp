#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/backoffice/history.h"
#include "app/backoffice/stored_values.h"
#include "app/reports/report_figures.h"
#include "tests/backoffice/store_at.h"

namespace nimbra::test {
namespace {

using namespace nimbra::reports;

const QDate kToday(2025, 3, 7);
const QDateTime kNow(kToday, QTime(14, 5, 9));

TEST(ReportPeriods, LocalDaysOfEveryChoice) {
    struct Case {
        PeriodKind kind;
        QDate today, first_in, last_in;
        Period expected;
    };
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
    for (const auto& c : cases)
        EXPECT_EQ(period_for(c.kind, c.today, c.first_in, c.last_in), c.expected)
            << c.today.toString(Qt::ISODate).toStdString() << " kind " << static_cast<int>(c.kind);
    EXPECT_EQ(period_text({kToday, kToday}), "07/03/2025");
    EXPECT_EQ(period_text({QDate(2025, 3, 1), kToday}), "01/03/2025 a 07/03/2025");
}

// Stored amounts read in SQL exactly as the history page reads them (stored_amount).
class ReportStore : public StoreAt {};

TEST_F(ReportStore, AmountsReadInSqlAsTheHistoryReadsThem) {
    register_report_functions(db().connection());
    const std::vector<Value> values = {Value(std::string("25.90")), Value(std::string("12.5")), Value(std::string("10")),
                                       Value(std::string("10.005")), Value(std::string("-3.5")),
                                       Value(std::string(" 7.25 ")), Value(std::string("1e2")),
                                       Value(std::string("0.004")), Value(std::string("abc")), Value(std::string("")),
                                       Value(), Value(2.675), Value(std::int64_t{42}),
                                       Value(std::string("123456789012.99"))};
    const std::vector<std::int64_t> expected = {2590, 1250, 1000, 1001, -350, 725, 10000, 0, 0, 0, 0, 268, 4200,
                                                12345678901299};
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

// A hand-computed month around "today" (2025-03-07 14:05:09).
class ReportFiguresTest : public StoreAt {
protected:
    void SetUp() override {
        StoreAt::SetUp();
        auto sale = [&](const QDateTime& when, const Cart& items, const char* discount, const char* payment) {
            at(when);
            db().save_sale(items, Decimal::parse(discount), payment);
        };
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

TEST_F(ReportFiguresTest, TotalsOfEveryPeriodToTheCent) {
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
        const ReportFigures r = report_figures(db(), c.period, kNow);
        const std::string where = period_text(c.period).toStdString();
        EXPECT_EQ(r.revenue_cents, c.revenue) << where;
        EXPECT_EQ(r.sales, c.sales) << where;
        EXPECT_EQ(r.discount_cents, c.discount) << where;
        EXPECT_EQ(r.average_ticket().to_string(), c.average) << where;
        std::int64_t day_sum = 0, hour_sum = 0, pay_sum = 0;
        for (const auto& d : r.days) day_sum += d.revenue_cents;
        for (const auto& h : r.hours) hour_sum += h.revenue_cents;
        for (const auto& p : r.payments) pay_sum += p.revenue_cents;
        EXPECT_EQ(day_sum, c.revenue) << where;
        EXPECT_EQ(hour_sum, c.revenue) << where;
        EXPECT_EQ(pay_sum, c.revenue) << where;
        EXPECT_EQ(r.days.size(), static_cast<std::size_t>(c.period.first.daysTo(c.period.last) + 1)) << where;
    }
}

TEST_F(ReportFiguresTest, DaysHoursAndPaymentsAcrossTheDayBoundary) {
    const ReportFigures r = report_figures(db(), {QDate(2025, 3, 6), QDate(2025, 3, 8)}, kNow);
    ASSERT_EQ(r.days.size(), 3u);
    EXPECT_EQ(r.days[0].day, QDate(2025, 3, 6));
    EXPECT_EQ(r.days[0].revenue_cents, 9000);  // 23:59:59 stays on the 6th
    EXPECT_EQ(r.days[1].revenue_cents, 12476); // 00:00:00 opens the 7th; 23:30+00:00 stays on it
    EXPECT_EQ(r.days[1].sales, 4);
    EXPECT_EQ(r.days[2].revenue_cents, 1000);  // 00:10-03:00 on the 8th as written

    // 00: 00:00 on the 7th and 00:10 on the 8th; 14: the unreadable stamp, placed now.
    const std::map<int, std::int64_t> hours = {{0, 2927 + 1000}, {13, 7999}, {14, 300}, {23, 9000 + 1250}};
    ASSERT_EQ(r.hours.size(), 24u);
    for (const auto& h : r.hours) {
        const auto it = hours.find(h.hour);
        EXPECT_EQ(h.revenue_cents, it == hours.end() ? 0 : it->second) << "hour " << h.hour;
    }

    ASSERT_EQ(r.payments.size(), 3u);
    EXPECT_EQ(r.payments[0].payment, "PIX");
    EXPECT_EQ(r.payments[0].revenue_cents, 9000 + 1250 + 1000 + 300);
    EXPECT_EQ(r.payments[0].sales, 4);
    EXPECT_EQ(r.payments[1].payment, "Crédito");
    EXPECT_EQ(r.payments[1].revenue_cents, 7999);
    EXPECT_EQ(r.payments[2].payment, "Dinheiro");
    EXPECT_EQ(r.payments[2].revenue_cents, 2927);
}

TEST_F(ReportFiguresTest, ProductsAndUnitKindsUseLineTotalsAndMeasuredQuantities) {
    const ReportFigures r = report_figures(db(), period_for(PeriodKind::ThisMonth, kToday), kNow);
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
    check(r.top_by_quantity,
          {{"Banner lona", "sqm", 313, 8107}, {"Cartão de visita", "unit", 300, 15000}, {"Adesivo", "meter", 250, 3000}},
          "quantity");
    ASSERT_EQ(r.unit_kinds.size(), 3u);
    EXPECT_EQ(r.unit_kinds[0].unit_type, "unit");
    EXPECT_EQ(r.unit_kinds[0].revenue_cents, 15000);
    EXPECT_EQ(r.unit_kinds[0].lines, 2);
    EXPECT_EQ(r.unit_kinds[1].unit_type, "meter");
    EXPECT_EQ(r.unit_kinds[1].quantity_hundredths, 250);
    EXPECT_EQ(r.unit_kinds[2].unit_type, "sqm");
    EXPECT_EQ(r.unit_kinds[2].quantity_hundredths, 313);
    EXPECT_EQ(r.unit_kinds[2].revenue_cents, 8107);
    EXPECT_EQ(quantity_text(313, "sqm"), "3,13 m²");
    EXPECT_EQ(quantity_text(250, "meter"), "2,5 m");
    EXPECT_EQ(quantity_text(300, "unit"), "3 un");
}

TEST_F(ReportFiguresTest, ReportTotalEqualsTheHistoryFigureForTheSamePeriod) {
    struct Case {
        Period period;
        const char* history_period;
    };
    // "Todas" keeps every sale: the report of a range covering every stored day.
    const std::vector<Case> cases = {{{kToday, kToday}, "Hoje"}, {{QDate(2025, 2, 28), QDate(2025, 3, 8)}, "Todas"}};
    for (const auto& c : cases) {
        const ReportFigures r = report_figures(db(), c.period, kNow);
        const auto history = backoffice::history_view(db().sales(), {"", "Todos", c.history_period}, kNow);
        EXPECT_EQ(cents_money(r.revenue_cents), history.figures.revenue) << c.history_period;
        EXPECT_EQ(std::to_string(r.sales), history.figures.count) << c.history_period;
        EXPECT_EQ(money(r.average_ticket()), history.figures.average) << c.history_period;
    }
}

TEST_F(ReportFiguresTest, DailyRevenueFillsEmptyDays) {
    const auto days = daily_revenue(db(), period_for(PeriodKind::Last7Days, kToday), kNow);
    ASSERT_EQ(days.size(), 7u);
    const std::vector<std::int64_t> expected = {5180, 0, 0, 0, 0, 9000, 12476};
    for (std::size_t i = 0; i < days.size(); ++i) {
        EXPECT_EQ(days[i].day, QDate(2025, 3, 1).addDays(static_cast<qint64>(i)));
        EXPECT_EQ(days[i].revenue_cents, expected[i]) << i;
    }
}

}  // namespace
}  // namespace nimbra::test
