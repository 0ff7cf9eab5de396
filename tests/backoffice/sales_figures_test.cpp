// History and home-page figures read through SQL against the old walk over the listed
// rows, on sales written in every form a file may hold.
#include <gtest/gtest.h>

#include "app/backoffice/history.h"
#include "app/catalogue/catalogue_tables.h"
#include "app/catalogue/dashboard_figures.h"
#include "app/store/sale_figures.h"
#include "tests/backoffice/store_at.h"

namespace nimbra::test {
namespace {

using backoffice::HistoryFilter;
using backoffice::history_view;

// The one "now" handed to both the SQL and the walked computations, so their period edges agree.
const QDateTime kNow(QDate(2025, 3, 7), QTime(14, 5, 9));

// A sales row as raw column text, written straight into the table so malformed values reach the
// readers unchanged.
struct StoredSale {
    const char* created_at;
    const char* total;  // nullptr: a real number (as some cloud rows arrive)
    const char* payment;
    const char* fiscal_status;
    const char* change;
};

// Stamps: the stored form, other readable forms, unreadable ones, around every period
// edge. Totals: money text and the other forms `dec` reads.
const StoredSale kTricky[] = {
    {"2025-03-07T14:05:09", "10.00", "PIX", "LOCAL", "0.00"},
    {"2025-03-07T09:00:00", "10.01", "Dinheiro", "LOCAL", "4.99"},
    {"2025-03-07T08:00:00", "12.5", "Crédito", "AUTORIZADA", "0"},
    {"2025-03-07T07:00:00", "10", "Débito", "LOCAL", "0.00"},
    {"2025-03-07T06:00:00", "007.50", "Outro", "REJEITADA", "0.00"},
    {"2025-03-07T05:00:00", nullptr, "PIX", "LOCAL", "0.00"},
    {"2025-03-07T23:30:00+00:00", "3.00", "PIX", "LOCAL", "0.00"},
    {"2025-03-07 10:00:00", "4.00", "Dinheiro", "LOCAL", "1.00"},
    {"2025-03-07T10:00:00.250", "5.00", "PIX", "LOCAL", "0.00"},
    {"2025-03-07", "6.00", "PIX", "LOCAL", "0.00"},
    {"2025-03-07T25:00:00", "7.00", "PIX", "LOCAL", "0.00"},
    {"2025-02-30T10:00:00", "8.00", "Dinheiro", "LOCAL", "0.00"},
    {"0000-01-01T10:00:00", "8.50", "Dinheiro", "LOCAL", "0.00"},
    {"2025-03-07T10:00", "8.75", "PIX", "LOCAL", "0.00"},
    {"ontem à tarde", "9.00", "PIX", "LOCAL", "0.00"},
    {"2025-03-06T23:59:59", "11.00", "PIX", "LOCAL", "0.00"},
    {"2025-02-27T15:05:09", "12.00", "Dinheiro", "LOCAL", "2.00"},
    {"2025-02-27T14:05:09", "13.00", "PIX", "LOCAL", "0.00"},
    {"2025-02-26T23:00:00", "14.00", "PIX", "LOCAL", "0.00"},
    {"2025-02-05T15:00:00", "15.00", "Crédito", "LOCAL", "0.00"},
    {"2025-02-04T15:00:00", "16.00", "Crédito", "LOCAL", "0.00"},
    {"2025-03-08T09:00:00", "17.00", "PIX", "LOCAL", "0.00"},
    {"2025-03-07T11:00:00", "18.00", "\xE2\x84\xAA" "artão", "LOCAL", "0.00"},  // KELVIN SIGN
    {"2025-03-07T12:00:00", "19.00", "pix", "AUTORIZADA", "0.00"},
    {"2025-03-07T13:00:00", "0.10", "Crédito", "LOCAL", "0.00"},
};

// Rows are inserted with plain SQL instead of through the store, so stamps, totals and payments
// keep exactly the odd forms listed in kTricky.
class SalesFigures : public StoreAt {
protected:
    void SetUp() override {
        StoreAt::SetUp();
        auto& c = db().connection();
        auto insert = c.prepare(
            "INSERT INTO sales (created_at, subtotal, discount, total, payment, fiscal_status, paid_amount, change_amount) "
            "VALUES (?, '0.00', '0.00', ?, ?, ?, '0.00', ?)");
        // Older sales of today first: 25 of them fall out of the newest 500.
        for (int i = 0; i < 500; ++i) {
            insert.bind_all("2025-03-07T01:00:00", "1.00", "PIX", "LOCAL", "0.00");
            insert.run();
            // Resetting lets the same prepared statement run again with new bindings.
            insert.reset();
        }
        for (const StoredSale& s : kTricky) {
            // A missing total is first bound as empty text just to keep the placeholder order.
            insert.bind_all(s.created_at, s.total ? s.total : "", s.payment, s.fiscal_status, s.change);
            // The empty text is then replaced in the second placeholder (total) with a real
            // number, so this one row stores 12.25 as a number; the history text "12.25" probes
            // it.
            if (!s.total) insert.bind(2, 12.25);
            insert.run();
            insert.reset();
        }
        // Six products mixing units, tracking and stock levels, so every branch of the product and
        // attention counts is exercised.
        const struct {
            const char* unit;
            int stock;
            bool track;
        } products[] = {{"unit", 5, true}, {"unit", 6, true}, {"unit", 0, true}, {"unit", 0, false},
                        {"meter", 0, false}, {"sqm", 2, false}};
        // Names run Produto 1 to Produto 6, so Produto 3 is the third entry: tracked, in units,
        // stock 0.
        int n = 0;
        for (const auto& p : products)
            db().add_product("", "Produto " + std::to_string(++n), Decimal(1), "", "", "", p.stock, p.track, p.unit);
        // The stock is forced below zero directly, since the product was created with 0, so the
        // counts also see a negative value.
        db().connection().exec("UPDATE products SET stock = -2 WHERE name = 'Produto 3'");
    }
};

TEST_F(SalesFigures, HistoryFilteredInSqlEqualsTheWalk) {
    // Search texts cover case, accents, padding, the Kelvin-sign payment ("k", "kart"), fiscal
    // status, stamp fragments, amounts in both the text and real forms, and words that match
    // nothing.
    const char* texts[] = {"", "pix", "PIX", " dinheiro ", "crédito", "CRÉDITO", "k", "kart", "autorizada",
                           "2025-03-07t1", "10.0", "12.25", "1 2025", "ontem", "nada"};
    int checked = 0;
    // Every payment filter, period and text is combined, and the SQL result must equal the walk
    // over all rows for each combination.
    for (const char* payment : backoffice::HISTORY_PAYMENTS)
        for (const char* period : backoffice::HISTORY_PERIODS)
            for (const char* text : texts) {
                const HistoryFilter filter{text, payment, period};
                SCOPED_TRACE(std::string(payment) + " / " + period + " / " + text);
                // The same function name is given the database for the SQL path and the listed
                // rows for the walk.
                const auto sql = history_view(db(), filter, kNow);
                const auto walked = history_view(db().sales(), filter, kNow);
                // A size mismatch ends the whole test, not just this combination.
                ASSERT_EQ(sql.rows.size(), walked.rows.size());
                // Cells are compared in order, so the two paths must also sort the rows alike.
                for (std::size_t i = 0; i < sql.rows.size(); ++i) EXPECT_EQ(sql.rows[i].cells, walked.rows[i].cells);
                EXPECT_EQ(sql.figures.revenue, walked.figures.revenue);
                EXPECT_EQ(sql.figures.count, walked.figures.count);
                EXPECT_EQ(sql.figures.average, walked.figures.average);
                EXPECT_EQ(sql.figures.change, walked.figures.change);
                // This counts combinations that produced rows, so the guard below fails if the
                // filters match almost nothing.
                checked += sql.rows.empty() ? 0 : 1;
            }
    EXPECT_GT(checked, 100);  // the table is not a run of empty results
}

TEST_F(SalesFigures, DashboardAggregatesEqualTheWalk) {
    std::vector<catalogue::DashboardSale> sales;
    // The walk's input is built from every row, with a refund-adjusted total only where the sale
    // has a refund.
    for (const Row& r : db().sales())
        sales.push_back({r.integer("id"), r.text("created_at"), r.text("total"), r.text("payment"),
                           sale_counts_in_figures(r),
                           sale_has_refund(r) ? std::optional(sale_figure_total(r).to_string()) : std::nullopt,
                           std::nullopt});
    std::vector<catalogue::StockAttentionInput> stock;
    for (const Row& p : db().products()) stock.push_back({p.flag("track_stock"), p.integer("stock")});
    // Today, the day before, the day after (which has a 09:00 sale) and 2025-02-27 (which has two
    // sales) are compared.
    for (const QDate& day : {kNow.date(), kNow.date().addDays(-1), kNow.date().addDays(1), QDate(2025, 2, 27)}) {
        SCOPED_TRACE(day.toString(Qt::ISODate).toStdString());
        const auto walked = catalogue::today_figures(sales, day);
        const auto sql = catalogue::dashboard_figures(db(), day);
        EXPECT_EQ(sql.today.revenue_text, walked.revenue_text);
        EXPECT_EQ(sql.today.count_text, walked.count_text);
        EXPECT_EQ(sql.today.average_text, walked.average_text);
        EXPECT_EQ(sql.today.revenue, walked.revenue);
        EXPECT_EQ(sql.attention, catalogue::stock_attention_count(stock));
        EXPECT_EQ(sql.product_count, static_cast<long long>(stock.size()));
        // The recent list does not depend on the day, but it is still compared on each pass.
        const auto recent = catalogue::recent_sale_rows(sales);
        ASSERT_EQ(sql.recent.size(), recent.size());
        for (std::size_t i = 0; i < recent.size(); ++i) {
            EXPECT_EQ(sql.recent[i].id, recent[i].id);
            EXPECT_EQ(sql.recent[i].when, recent[i].when);
            EXPECT_EQ(sql.recent[i].total, recent[i].total);
        }
    }
    // The products page's figures counted in SQL.
    const ProductFigures counted = db().product_figures();
    const auto walked = catalogue::products_metrics(catalogue::products_from_rows(db().products()));
    EXPECT_EQ(counted.total, walked.total);
    EXPECT_EQ(counted.measured, walked.measured);
    EXPECT_EQ(counted.tracked, walked.tracked);
    EXPECT_EQ(counted.attention, walked.attention);
    // 475 fillers of 1.00 in the window, and 126.11 over the 14 readable tricky sales of the day.
    const auto today = catalogue::dashboard_figures(db(), kNow.date()).today;
    // 475 + 126.11 = 601.11 in revenue, and 475 + 14 = 489 in count.
    EXPECT_EQ(today.revenue_text, "R$ 601,11");
    EXPECT_EQ(today.count_text, "489");
}

TEST_F(SalesFigures, ATotalThatIsNoNumberFailsBothWays) {
    // The space-separated stamp is one of today's readable sales, so its unreadable total is
    // actually reached by both computations.
    db().connection().exec("UPDATE sales SET total = 'dez reais' WHERE created_at = '2025-03-07 10:00:00'");
    std::vector<catalogue::DashboardSale> sales;
    for (const Row& r : db().sales())
        sales.push_back({r.integer("id"), r.text("created_at"), r.text("total"), r.text("payment"),
                           sale_counts_in_figures(r),
                           sale_has_refund(r) ? std::optional(sale_figure_total(r).to_string()) : std::nullopt,
                           std::nullopt});
    // Both paths throw on the bad total rather than skipping the row.
    EXPECT_THROW(catalogue::today_figures(sales, kNow.date()), DecimalError);
    EXPECT_THROW(catalogue::dashboard_figures(db(), kNow.date()), DecimalError);
}

}  // namespace
}  // namespace nimbra::test
