// The per-day summary against the sale lines: the same figures to the cent on randomised
// sales with cancellations, returns and stamps in every form, after later writes by this
// store and by another connection, and on a store upgraded from a file without a summary.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>
#include <sstream>

#include "app/reports/report_figures.h"
#include "app/store/sqlite.h"
#include "app/store/statements.h"
#include "tests/backoffice/store_at.h"
#include "tests/support/old_store_tables.h"

namespace nimbra::test {
namespace {

using namespace nimbra::reports;

const QDate kToday(2025, 3, 7);
const QDateTime kNow(kToday, QTime(14, 5, 9));

// Every figure of a report, one per line, so a difference shows where it is.
std::string dump(const ReportFigures& r) {
    std::ostringstream o;
    o << "revenue " << r.revenue_cents << " discount " << r.discount_cents << " sales " << r.sales << "\n";
    for (const auto& d : r.days)
        o << "day " << d.day.toString(Qt::ISODate).toStdString() << " " << d.sales << " " << d.revenue_cents << "\n";
    for (const auto& h : r.hours) o << "hour " << h.hour << " " << h.sales << " " << h.revenue_cents << "\n";
    for (const auto& p : r.payments) o << "payment " << p.payment << " " << p.sales << " " << p.revenue_cents << "\n";
    for (const auto* list : {&r.top_by_revenue, &r.top_by_quantity})
        for (const auto& p : *list)
            o << "product " << p.name << " " << p.unit_type << " " << p.lines << " " << p.quantity_hundredths << " "
              << p.revenue_cents << "\n";
    for (const auto& k : r.unit_kinds)
        o << "kind " << k.unit_type << " " << k.lines << " " << k.quantity_hundredths << " " << k.revenue_cents << "\n";
    return o.str();
}

std::string dump(const std::vector<DayFigure>& days) {
    std::ostringstream o;
    for (const auto& d : days)
        o << d.day.toString(Qt::ISODate).toStdString() << " " << d.sales << " " << d.revenue_cents << "\n";
    return o.str();
}

std::vector<Period> periods() {
    std::vector<Period> out;
    for (PeriodKind kind : {PeriodKind::Today, PeriodKind::Last7Days, PeriodKind::Last30Days, PeriodKind::ThisMonth,
                            PeriodKind::LastMonth})
        out.push_back(period_for(kind, kToday));
    out.push_back({QDate(2025, 1, 1), QDate(2025, 3, 31)});   // two partial months around a whole one
    out.push_back({QDate(2025, 1, 25), QDate(2025, 2, 10)});
    out.push_back({QDate(2025, 2, 1), QDate(2025, 3, 31)});   // a whole month and the current one
    out.push_back({QDate(2024, 12, 1), QDate(2025, 12, 31)}); // whole months only, most of them empty
    return out;
}

// Both ways of reading agree on every period, for the report and the sparkline.
void expect_sources_agree(DB& db, const char* when) {
    for (const Period& p : periods()) {
        const std::string where = std::string(when) + " " + period_text(p).toStdString();
        const std::string lines = dump(report_figures(db, p, kNow, FigureSource::SaleLines));
        EXPECT_EQ(dump(report_figures(db, p, kNow, FigureSource::Summary)), lines) << where;
        EXPECT_EQ(dump(daily_revenue(db, p, kNow, FigureSource::Summary)),
                  dump(daily_revenue(db, p, kNow, FigureSource::SaleLines)))
            << where;
    }
}

class SummaryTest : public StoreAt {
protected:
    struct Product {
        const char* name;
        const char* unit;
        const char* price;
    };
    static constexpr Product kProducts[] = {{"Cartão de visita", "unit", "0.35"},
                                            {"Banner lona", "sqm", "45.90"},
                                            {"Adesivo", "meter", "12.00"},
                                            {"Arte", "unit", "80.00"},
                                            {"Lona fosca", "meter", "33.33"}};
    static constexpr const char* kPayments[] = {"PIX", "Dinheiro", "Crédito", "Débito"};

    std::mt19937 rng{2025};
    int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

    std::int64_t random_sale(const QDate& day) {
        at(QDateTime(day, QTime(pick(24), pick(60), pick(60))));
        Cart cart;
        for (int l = 0, n = 1 + pick(3); l < n; ++l) {
            const Product& p = kProducts[pick(5)];
            const std::string qty = std::string(p.unit) == "unit"
                                        ? std::to_string(1 + pick(20))
                                        : std::to_string(pick(4)) + "." + std::to_string(10 + pick(90));
            cart.push_back(item(std::nullopt, p.name, qty.c_str(), p.price, p.unit));
        }
        const std::string discount = pick(3) == 0 ? "0." + std::to_string(10 + pick(90)) : "0";
        // One sale in four paid in parts: half in another method, the rest in cash with change.
        const Decimal total = store_detail::cart_sale_total(cart, Decimal::parse(discount));
        if (pick(4) == 0 && total >= Decimal::parse("0.02")) {
            const Decimal half = total.divide(Decimal(2), 2);
            const std::vector<PaymentPart> parts = {{kPayments[2 + pick(2)], half},
                                                    {"Dinheiro", dec(total - half + Decimal(pick(3)))}};
            return db().save_sale(cart, Decimal::parse(discount), parts);
        }
        return db().save_sale(cart, Decimal::parse(discount), kPayments[pick(4)]);
    }

    // Some of a sale's lines back, whole or in part, on a day at or after the sale.
    void random_return(std::int64_t sale_id, const QDate& day) {
        at(QDateTime(day.addDays(pick(3)), QTime(17, 0)));
        SaleReturn r{{}, "Defeito", "Ana", CashRefund::NoCashMovement};
        for (const Row& line : db().sale_items(sale_id)) {
            if (pick(2) == 0) continue;
            const Decimal qty = line.amount("qty");
            Decimal back = qty;
            if (pick(2) == 0) back = qty.is_integer() && qty > Decimal(1) ? Decimal(1) : dec(qty.divide(Decimal(2), 2));
            if (back.signum() > 0) r.lines.push_back({line.integer("id"), back});
        }
        if (r.lines.empty()) return;
        try {
            db().return_items(sale_id, r);
        } catch (const StoreError&) {
            // More than is left after an earlier return of the same line: refused, as it should be.
        }
    }

    void random_store(int sales) {
        const QDate first(2025, 1, 20);
        for (int i = 0; i < sales; ++i) {
            const QDate day = first.addDays(pick(static_cast<int>(first.daysTo(kToday)) + 1));
            const std::int64_t id = random_sale(day);
            const int fate = pick(10);
            if (fate == 0) {
                db().cancel_sale(id, {"Erro", "Ana", "", CashRefund::NoCashMovement});
            } else if (fate <= 3) {
                random_return(id, day);
                if (fate == 1) random_return(id, day);
            }
        }
        // Stamps as other computers and older versions wrote them.
        const char* stamps[] = {"2025-03-07T23:30:00+00:00", "2025-03-01T00:10:00-03:00", "2025-02-28T23:59:59.5",
                                "2025-02-14 08:00",          "2025-02-14",                "ontem à tarde",
                                "2025-02-30T10:00:00"};
        int n = 0;
        for (const char* stamp : stamps) {
            db().upsert_cloud_sale(nlohmann::json{{"id", "cloud-" + std::to_string(++n)},
                                                  {"created_at", stamp},
                                                  {"total", std::to_string(n) + ".5"},
                                                  {"discount", "0"},
                                                  {"payment_method", "PIX"}});
        }
    }
};

TEST_F(SummaryTest, SummaryEqualsTheSaleLinesBeforeAndAfterLaterWrites) {
    random_store(160);
    expect_sources_agree(db(), "first");

    // The summary is what the pages read: a changed summary row shows in the report.
    auto& c = db().connection();
    const Period year{QDate(2025, 1, 1), QDate(2025, 12, 31)};
    const std::int64_t summarised = report_figures(db(), year, kNow).revenue_cents;
    c.exec("UPDATE report_slot_sums SET revenue_cents = revenue_cents + 1 WHERE day = 20250214");
    const std::int64_t changed = c.changes();
    ASSERT_GT(changed, 0);
    EXPECT_EQ(report_figures(db(), year, kNow).revenue_cents, summarised + changed);
    c.exec("UPDATE report_slot_sums SET revenue_cents = revenue_cents - 1 WHERE day = 20250214");

    // Another connection, with none of the report functions, changes sales under the summary.
    {
        sql::Connection other(std::filesystem::path(dir_.filePath("nimbra.db").toStdString()));
        const auto first_id = [&](const std::string& where) {
            auto s = other.prepare("SELECT id FROM sales WHERE " + where + " ORDER BY id LIMIT 1");
            EXPECT_TRUE(s.step()) << where;
            return s.integer("id");
        };
        const std::int64_t moved = first_id("cancelled_at IS NULL AND created_at LIKE '2025-02-2%'");
        other.prepare("UPDATE sales SET created_at = '2025-01-31T22:00:00-03:00' WHERE id = ?1").bind(1, moved).run();
        const std::int64_t unread = first_id("cancelled_at IS NULL AND created_at LIKE '2025-03-0%'");
        other.prepare("UPDATE sales SET created_at = 'sem data' WHERE id = ?1").bind(1, unread).run();
        const std::int64_t gone = first_id("id NOT IN (SELECT sale_id FROM sale_returns) AND created_at LIKE '2025-02-1%'");
        other.prepare("DELETE FROM sale_items WHERE sale_id = ?1").bind(1, gone).run();
        other.prepare("DELETE FROM sales WHERE id = ?1").bind(1, gone).run();
        other.exec("UPDATE sale_items SET qty = '7.00', total = '2.45' WHERE id = (SELECT min(id) FROM sale_items "
                   "WHERE name = 'Cartão de visita' AND id NOT IN (SELECT sale_item_id FROM sale_returns))");
        other.exec("UPDATE sale_items SET name = 'Banner vinil' WHERE name = 'Banner lona' AND sale_id % 3 = 0");
        other.exec("INSERT INTO sales (created_at, subtotal, discount, total, payment) "
                   "VALUES ('2025-02-20T23:30:00-03:00', '91.80', '1.80', '90.00', 'Débito')");
        other.prepare("INSERT INTO sale_items (sale_id, name, qty, unit_price, total, unit_type) "
                      "VALUES (?1, 'Banner lona', '2.00', '45.90', '91.80', 'sqm')")
            .bind(1, other.last_insert_rowid())
            .run();
        other.exec("UPDATE sales SET refunded_amount = '5.00' WHERE id = (SELECT max(id) FROM sales WHERE "
                   "created_at LIKE '2025-02-0%' AND cancelled_at IS NULL)");
    }
    // And this store goes on selling, cancelling and taking things back.
    for (int i = 0; i < 5; ++i) random_return(random_sale(kToday.addDays(-pick(40))), kToday.addDays(-3));
    const std::int64_t late = random_sale(QDate(2025, 2, 11));
    db().cancel_sale(late, {"Erro", "Ana", "", CashRefund::NoCashMovement});
    expect_sources_agree(db(), "after later writes");
}

// A sale paid in parts counts once in the sales and per method in the figures by payment
// form, each method with what it kept after refunds; both sources agree.
TEST_F(SummaryTest, PaymentFormsSplitSalesPaidInParts) {
    at(QDateTime(kToday, QTime(10, 0)));
    const Cart two = {item(std::nullopt, "Adesivo", "1", "40"), item(std::nullopt, "Caneca", "2", "20")};
    db().save_sale(two, Decimal(0), std::vector<PaymentPart>{{"PIX", dec("50")}, {"Dinheiro", dec("50")}});
    const std::int64_t returned =
        db().save_sale(two, Decimal(0), std::vector<PaymentPart>{{"Crédito", dec("50")}, {"Dinheiro", dec("30")}});
    db().save_sale(two, Decimal(5), "Crédito");
    db().return_items(returned, SaleReturn{{{db().sale_items(returned)[0].integer("id"), Decimal(1)}}, "Defeito", "Ana",
                                           CashRefund::NoCashMovement});
    const Period today = period_for(PeriodKind::Today, kToday);
    for (FigureSource source : {FigureSource::Summary, FigureSource::SaleLines}) {
        const ReportFigures f = report_figures(db(), today, kNow, source);
        EXPECT_EQ(f.sales, 3);
        EXPECT_EQ(f.revenue_cents, 8000 + 4000 + 7500);
        EXPECT_EQ(f.discount_cents, 500);
        std::ostringstream forms;
        for (const PaymentFigure& p : f.payments) forms << p.payment << " " << p.sales << " " << p.revenue_cents << "\n";
        // Crédito 75 + 40 left of 50; PIX 50; cash 30 kept, and 30 handed back by the return.
        EXPECT_EQ(forms.str(), "Crédito 2 11500\nPIX 1 5000\nDinheiro 2 3000\n");
    }
    expect_sources_agree(db(), "parts");
}

// An order's deposit is money of the day it came in, not revenue: its cash is in that day's
// register and the order stays receivable. The sale is made at delivery, for the order's
// total, on the day of the delivery; the register of that day counts only the balance's cash.
TEST_F(SummaryTest, ADepositIsCashOfItsDayAndTheOrdersSaleIsRevenueAtDelivery) {
    const QDate ordered = kToday.addDays(-2);
    at(QDateTime(ordered, QTime(9, 0)));
    const auto first_register = db().open_cash_session(dec("50"));
    at(QDateTime(ordered, QTime(10, 0)));
    const Cart banner = {item(std::nullopt, "Banner lona", "4", "45.90", "sqm"), item(std::nullopt, "Arte", "1", "36.40")};
    const auto order = db().create_order(OrderToStore{banner, {"arte aprovada", ""}, Decimal(0), std::nullopt,
                                                      "Ana Souza", "", "", "2025-03-07T17:00", "", std::nullopt, "Bia"});
    db().add_order_deposit(order, {{"PIX", dec("60")}, {"Dinheiro", dec("50")}}, "Bia");

    const Period that_day{ordered, ordered};
    for (FigureSource source : {FigureSource::Summary, FigureSource::SaleLines}) {
        const ReportFigures f = report_figures(db(), that_day, kNow, source);
        EXPECT_EQ(f.sales, 0);
        EXPECT_EQ(f.revenue_cents, 0) << "a deposit is not revenue";
        EXPECT_EQ(f.open_orders, 1);
        EXPECT_EQ(f.receivable, dec("110"));  // 220.00 less 110.00 of deposit
    }
    const CashSummary first = db().cash_summary(first_register);
    EXPECT_EQ(first.income, dec("50")) << "the deposit's cash, on its day";
    EXPECT_EQ(first.cash_sales, dec("0"));
    EXPECT_EQ(first.expected, dec("100"));
    at(QDateTime(ordered, QTime(18, 0)));
    EXPECT_EQ(db().close_cash_session(dec("100")).difference, dec("0"));

    at(QDateTime(kToday, QTime(9, 0)));
    const auto second_register = db().open_cash_session(dec("20"));
    db().move_order_status(order, orders::Status::InProduction, "Caio");
    db().move_order_status(order, orders::Status::Ready, "Caio");
    at(QDateTime(kToday, QTime(11, 0)));
    const auto sale = db().deliver_order(order, {{"Dinheiro", dec("120")}}, "Caio");  // 10.00 of change

    for (FigureSource source : {FigureSource::Summary, FigureSource::SaleLines}) {
        const ReportFigures today = report_figures(db(), period_for(PeriodKind::Today, kToday), kNow, source);
        EXPECT_EQ(today.sales, 1);
        EXPECT_EQ(today.revenue_cents, 22000) << "the order's total, on the day of the delivery";
        EXPECT_EQ(today.hours[11].revenue_cents, 22000);
        EXPECT_EQ(today.open_orders, 0);
        EXPECT_EQ(today.receivable, dec("0"));
        const ReportFigures both = report_figures(db(), Period{ordered, kToday}, kNow, source);
        EXPECT_EQ(both.revenue_cents, 22000) << "counted once";
        EXPECT_EQ(both.days.front().revenue_cents, 0);
    }
    EXPECT_EQ(db().sale_by_id(sale)->text("total"), "220.00");
    const CashSummary second = db().cash_summary(second_register);
    EXPECT_EQ(second.cash_sales, dec("110")) << "the balance's cash, not the deposit again";
    EXPECT_EQ(second.income, dec("0"));
    EXPECT_EQ(second.expected, dec("130"));
    EXPECT_EQ(db().cash_summary(first_register).expected, dec("100")) << "a closed register never changes";
    expect_sources_agree(db(), "orders");
}

// Another writer holds the store: the report does not wait for it and reads the lines.
TEST_F(SummaryTest, StoreLockedByAnotherWriterGivesTheSameFigures) {
    random_store(30);
    auto& c = db().connection();
    const auto pragma = [&](const char* name) {
        auto s = c.prepare(std::string("PRAGMA ") + name);
        EXPECT_TRUE(s.step());
        return s.column(0).integer();
    };
    sql::Connection other(std::filesystem::path(dir_.filePath("nimbra.db").toStdString()));
    other.exec("BEGIN IMMEDIATE");
    for (const Period& p : {period_for(PeriodKind::Last30Days, kToday), period_for(PeriodKind::LastMonth, kToday)}) {
        EXPECT_EQ(dump(report_figures(db(), p, kNow)), dump(report_figures(db(), p, kNow, FigureSource::SaleLines)))
            << period_text(p).toStdString();
    }
    other.exec("ROLLBACK");
    // Nothing was summarised, and the connection's own settings are back.
    EXPECT_EQ(pragma("busy_timeout"), 8000);
    EXPECT_EQ(pragma("synchronous"), 2);
    auto fresh = c.prepare("SELECT count(*) FROM report_fresh_days");
    ASSERT_TRUE(fresh.step());
    EXPECT_EQ(fresh.column(0).integer(), 0);
}

// A file from before the summary: its sales are summarised on the first report.
TEST(SummaryUpgrade, OlderStoreIsSummarisedWithEveryOldSale) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path path = dir.filePath("nimbra.db").toStdString();
    {
        sql::Connection old(path);
        old.exec(testing::kOldSalesTables);
        old.exec(R"sql(
INSERT INTO sales (created_at, subtotal, discount, total, payment) VALUES
    ('2025-02-03T10:00:00', '30.00', '0.00', '30.00', 'Dinheiro'),
    ('2025-02-03T23:59:59+00:00', '12.5', '0', '12.5', 'PIX'),
    ('2025-02-04T00:10:00-03:00', '20.00', '2.00', '18.00', 'PIX'),
    ('2025-02-04 09:15', '7.25', '0', '7.25', 'Crédito'),
    ('ontem', '3.00', '0', '3.00', 'PIX');
INSERT INTO sale_items (sale_id, name, qty, unit_price, total) VALUES
    (1, 'Banner', '1', '30.00', '30.00'), (2, 'Arte', '1', '12.50', '12.50'), (3, 'Arte', '2', '10.00', '20.00'),
    (4, 'Adesivo', '1', '7.25', '7.25'), (5, 'Arte', '1', '3.00', '3.00');
)sql");
    }
    DB db(path, [] { return std::chrono::system_clock::from_time_t(kNow.toSecsSinceEpoch()); });
    const Period feb{QDate(2025, 2, 1), QDate(2025, 2, 28)};
    const ReportFigures r = report_figures(db, feb, kNow);
    EXPECT_EQ(r.revenue_cents, 3000 + 1250 + 1800 + 725);
    EXPECT_EQ(r.sales, 4);
    EXPECT_EQ(r.days[2].revenue_cents, 4250);  // 02-03, the +00:00 stamp on the day written
    EXPECT_EQ(r.days[3].revenue_cents, 2525);  // 02-04, the -03:00 stamp on the day written
    EXPECT_EQ(dump(r), dump(report_figures(db, feb, kNow, FigureSource::SaleLines)));
    // Written after the upgrade: a return on an old sale.
    const Rows lines = db.sale_items(3);
    ASSERT_EQ(lines.size(), 1u);
    db.return_items(3, {{{lines[0].integer("id"), Decimal(1)}}, "Defeito", "", CashRefund::NoCashMovement});
    EXPECT_EQ(report_figures(db, feb, kNow).revenue_cents, 3000 + 1250 + 900 + 725);
    expect_sources_agree(db, "upgraded");
}

}  // namespace
}  // namespace nimbra::test
