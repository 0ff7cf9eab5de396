/*
 * Checks the pure calculations behind the home page: reading stored timestamps, summing today's
 * sales, counting low stock, building the recent sales rows, wording the open orders line and
 * choosing which printer to name. No store or window is involved; each test feeds plain values and
 * compares the texts and counts returned.
 */
#include "app/catalogue/dashboard_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbra::catalogue {
namespace {

// The accepted forms are a "T" or a space between date and time, minutes without seconds, a bare
// date, a fraction of a second, and an offset written as ±hh:mm, ±hhmm, ±hh or Z. Impossible dates
// and times, an hour without minutes, an empty fraction, a sign with no offset, trailing text, a
// day-first date and empty text are all rejected.
TEST(IsoStamp, ReadsTheFormsTheStoreAndTheServiceWrite) {
    struct Case {
        std::string text;
        bool reads;
        QDate date;
        // Left empty when the stamp names no zone; Z and +00:00 both give 0.
        std::optional<int> offset;
    };
    const std::vector<Case> cases = {
        {"2025-03-07T14:05:09", true, {2025, 3, 7}, std::nullopt},
        {"2025-03-07 14:05", true, {2025, 3, 7}, std::nullopt},
        {"2025-03-07", true, {2025, 3, 7}, std::nullopt},
        {"2025-03-07T14:05:09.123456+00:00", true, {2025, 3, 7}, 0},
        {"2025-03-07T23:30:00-03:00", true, {2025, 3, 7}, -3 * 3600},
        {"2025-03-07T23:30:00+0530", true, {2025, 3, 7}, 5 * 3600 + 30 * 60},
        {"2025-03-07T23:30:00+05", true, {2025, 3, 7}, 5 * 3600},
        {"2025-03-07T23:30:00Z", true, {2025, 3, 7}, 0},
        {"2024-02-29T00:00:00", true, {2024, 2, 29}, std::nullopt},
        {"2025-02-29T10:00:00", false, {}, std::nullopt},
        {"2025-13-01T10:00:00", false, {}, std::nullopt},
        {"2025-03-07T24:00:00", false, {}, std::nullopt},
        {"2025-03-07T10:60", false, {}, std::nullopt},
        {"2025-03-07T10", false, {}, std::nullopt},
        {"2025-03-07T10:00:00.", false, {}, std::nullopt},
        {"2025-03-07T10:00:00+", false, {}, std::nullopt},
        {"2025-03-07T10:00:00 x", false, {}, std::nullopt},
        {"07/03/2025 10:00", false, {}, std::nullopt},
        {"", false, {}, std::nullopt},
        {"ontem", false, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto s = parse_iso_stamp(c.text);
        // The text is streamed into each failure so a failing case names itself; a rejected stamp
        // has no fields to compare.
        ASSERT_EQ(s.has_value(), c.reads) << c.text;
        if (!s) continue;
        EXPECT_EQ(s->date, c.date) << c.text;
        EXPECT_EQ(s->offset_seconds, c.offset) << c.text;
    }
}

// Only the date as written counts: 23:30-03:00 is already the 8th in UTC yet counts on the 7th,
// and 01:00+00:00 on the 8th does not, though at -03:00 it would be the 7th.
TEST(IsoStamp, TheWrittenDateDecidesEvenWithAnOffset) {
    const QDate day(2025, 3, 7);
    EXPECT_TRUE(is_stamp_on("2025-03-07T23:30:00-03:00", day));
    EXPECT_TRUE(is_stamp_on("2025-03-07T22:30:00+00:00", day));  // a local stamp sent up and back
    EXPECT_FALSE(is_stamp_on("2025-03-08T01:00:00+00:00", day));
    EXPECT_FALSE(is_stamp_on("2025-03-06T23:59:59", day));
}

// Builds a sale that counts, with both optional totals left empty.
DashboardSale sale(std::int64_t id, std::string when, std::string total, std::string payment = "PIX") {
    return {id, std::move(when), std::move(total), std::move(payment), true, std::nullopt, std::nullopt};
}

// Three sales fall on the 7th: 10.01 + 10 + 10.00 = 30.01, and 30.01 / 3 = 10.0033 is shown as R$
// 10,00; the unreadable stamp and the previous day's sale stay out.
TEST(TodayFigures, SumsTodaysSalesExactly) {
    const QDate today(2025, 3, 7);
    const std::vector<DashboardSale> sales = {
        sale(6, "2025-03-07T15:00:00", "10.01"),
        sale(5, "2025-03-07T12:00:00.5+00:00", "10"),
        sale(4, "2025-03-07T09:00:00", "10.00"),
        sale(3, "sem data", "999.00"),
        sale(2, "2025-03-06T23:59:59", "50.00"),
    };
    const TodayFigures f = today_figures(sales, today);
    EXPECT_EQ(f.count, 3);
    EXPECT_EQ(f.revenue_text, "R$ 30,01");
    EXPECT_EQ(f.count_text, "3");
    EXPECT_EQ(f.average_text, "R$ 10,00");

    // With no sales on the day, the average is R$ 0,00 rather than a division by zero.
    const TodayFigures none = today_figures(sales, QDate(2025, 3, 8));
    EXPECT_EQ(none.revenue_text, "R$ 0,00");
    EXPECT_EQ(none.count_text, "0");
    EXPECT_EQ(none.average_text, "R$ 0,00");

    EXPECT_EQ(today_figures({sale(1, "2025-03-07T10:00:00", "0.01"), sale(2, "2025-03-07T10:00:00", "0.00")}, today)
                  .average_text,
              "R$ 0,01");  // 0.005 rounds half up
    // A total that is not a number throws instead of being skipped.
    EXPECT_THROW(today_figures({sale(1, "2025-03-07T10:00:00", "dez")}, today), DecimalError);
}

// A sale marked as not counted leaves both count and revenue; a returned one counts with
// figure_total, so 10 + 20 = 30 over 2 sales gives R$ 15,00.
TEST(TodayFigures, CancelledSalesAndReturnedAmountsStayOut) {
    const QDate today(2025, 3, 7);
    DashboardSale cancelled = sale(3, "2025-03-07T10:00:00", "40.00");
    cancelled.counted = false;
    DashboardSale returned = sale(2, "2025-03-07T09:00:00", "50.00");
    returned.figure_total = "20.00";
    const TodayFigures f = today_figures({sale(4, "2025-03-07T11:00:00", "10.00"), cancelled, returned}, today);
    EXPECT_EQ(f.count_text, "2");
    EXPECT_EQ(f.revenue_text, "R$ 30,00");
    EXPECT_EQ(f.average_text, "R$ 15,00");
    // The recent sales list every sale: a cancelled one says so, a returned one shows what is
    // left with its mark.
    returned.shown_total = "R$ 20,00 ↩";
    // In the recent rows a sale that does not count shows "Cancelada", one with shown_total shows
    // that text unchanged, and the rest their total as money.
    const auto rows = recent_sale_rows({cancelled, returned, sale(4, "2025-03-07T11:00:00", "10.00")});
    EXPECT_EQ(rows.at(0).total, "Cancelada");
    EXPECT_EQ(rows.at(1).total, "R$ 20,00 ↩");
    EXPECT_EQ(rows.at(2).total, "R$ 10,00");
}

// Counted are the controlled products with 5, 0, -1 and no stock value at all: 4 of them.
// Uncontrolled ones never count, and 6 is above the limit.
TEST(StockAttention, CountsControlledProductsWithFiveOrLess) {
    const std::vector<StockAttentionInput> products = {
        {true, 5}, {true, 6}, {false, 0}, {true, 0}, {true, -1}, {true, std::nullopt}, {false, 2},
    };
    EXPECT_EQ(stock_attention_count(products), 4);
}

// Sales are given with ids 8 down to 1; the rows keep that order and stop after six, so the last
// row is id 3. The stamp is cut to date and minutes, and 12.5 becomes R$ 12,50.
TEST(RecentSales, ListsTheFirstSixWithShortStamps) {
    std::vector<DashboardSale> sales;
    for (int id = 8; id >= 1; --id) sales.push_back(sale(id, "2025-01-31T14:05:09", "12.5", "Dinheiro"));
    // The second sale, id 7, gets a stamp that cannot be read.
    sales[1].created_at = "nada";
    const auto rows = recent_sale_rows(sales);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].id, "8");
    EXPECT_EQ(rows[0].when, "2025-01-31 14:05");
    EXPECT_EQ(rows[0].total, "R$ 12,50");
    EXPECT_EQ(rows[0].payment, "Dinheiro");
    EXPECT_EQ(rows[1].when, "nada");  // unreadable stamps are still listed
    EXPECT_EQ(rows[5].id, "3");
}

// Zero open orders reads "Nenhum pedido em aberto" and one is singular; the late caption is
// singular only for exactly one; the two flags follow whether the counts are above zero.
TEST(OrdersLine, CountsAndTheBalanceInTheHomePagesWords) {
    struct Case {
        long long open, today, late;
        const char* receivable;
        const char* open_text;
        const char* late_caption;
    };
    for (const Case& c : std::vector<Case>{{0, 0, 0, "0", "Nenhum pedido em aberto", "atrasados"},
                                           {1, 1, 1, "0.5", "1 pedido em aberto", "atrasado"},
                                           {12, 3, 2, "1234.56", "12 pedidos em aberto", "atrasados"}}) {
        const OrdersLine line = orders_line(c.open, c.today, c.late, Decimal::parse(c.receivable));
        EXPECT_EQ(line.open, c.open_text);
        EXPECT_EQ(line.due_today, std::to_string(c.today));
        EXPECT_EQ(line.late, std::to_string(c.late));
        EXPECT_EQ(line.late_caption, c.late_caption);
        EXPECT_EQ(line.any_late, c.late > 0);
        EXPECT_EQ(line.any_today, c.today > 0);
        EXPECT_EQ(line.receivable, money(Decimal::parse(c.receivable)));
    }
    // Thousands are separated by a dot and cents by a comma: 1234.5 gives R$ 1.234,50.
    EXPECT_EQ(orders_line(2, 0, 0, Decimal::parse("1234.5")).receivable, "R$ 1.234,50");
}

// Each default lookup counts its calls in asked, so the test can see that a configured printer
// name is used without calling it at all.
TEST(SystemSummary, FallsBackFromConfiguredToDefaultPrinter) {
    int asked = 0;
    auto default_printer = [&](std::string name) {
        return [&asked, name] {
            ++asked;
            return name;
        };
    };
    EXPECT_EQ(dashboard_printer("Balcão", default_printer("Padrão")), "Balcão");
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(dashboard_printer("", default_printer("Padrão")), "Padrão");
    // An empty default, or no lookup given, falls back to the fixed text.
    EXPECT_EQ(dashboard_printer("", default_printer("")), "nenhuma selecionada");
    EXPECT_EQ(dashboard_printer("", {}), "nenhuma selecionada");
    // The summary joins four lines: the cloud status, the printer, the product count and the
    // version text.
    EXPECT_EQ(system_summary("nenhuma selecionada", 12, "2.7.1"),
              "● Nuvem: sincronização automática ativa\n▧ Impressora: nenhuma selecionada\n"
              "◈ Produtos cadastrados: 12\n✦ Nimbra Fiscal 2.7.1");
}

}  // namespace
}  // namespace nimbra::catalogue
