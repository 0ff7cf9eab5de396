/*
 * Drives the real home page over a real store inside the GUI fixtures: its revenue, sales, average
 * and low-stock labels, the recent sales table, the seven-day revenue line, the open orders line
 * and the system summary. Sales are written through the store, backdated with a second store on
 * the same file whose clock reads yesterday, or upserted as cloud rows. The tests then check that
 * the page re-reads when it is shown and when events report a finished or changed sale, changed
 * orders or a merge, and that clicks move to the reports, history or orders page.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "app/catalogue/dashboard_page.h"
#include "app/ui/table_model.h"
#include "app/reports/reports_page.h"
#include "app/reports/revenue_sparkline.h"
#include "app/ui/theme.h"
#include "tests/support/gui_fixture.h"

namespace nimbra::test {
namespace {

using catalogue::DashboardPage;

class DashboardPageTest : public CatalogueTest {
protected:
    // Saves a one-line sale of quantity 1 at the given price, with no discount, and returns its
    // id.
    std::int64_t sell(DB& store, const char* amount, const char* payment = "PIX") {
        CartItem item;
        item.name = "Serviço";
        item.qty = Decimal(1);
        item.price = dec(amount);
        return store.save_sale({item}, Decimal(0), payment);
    }
    // A second store on the same database file, with its clock fixed at 18:30 of the day before
    // today_, writes a sale stamped yesterday while the fixture's store keeps its own clock.
    void sell_yesterday(const char* amount) {
        const auto then = local_moment(QDateTime(today_.addDays(-1), QTime(18, 30)));
        DB other(paths_.DB_PATH, [then] { return then; });
        sell(other, amount, "Dinheiro");
    }
    // Stores a sale as a cloud row, with created_at kept as given so unusual stamps reach the
    // page.
    void download_sale(const std::string& id, const std::string& created_at, double total) {
        db().upsert_cloud_sale(nlohmann::json{{"id", id}, {"created_at", created_at}, {"subtotal", total},
                                              {"discount", 0}, {"total", total}, {"paid_amount", total},
                                              {"change_amount", 0}, {"payment_method", "PIX"},
                                              {"fiscal_status", "LOCAL"}});
    }
    // Reads the text shown in one cell of the recent sales table.
    QString recent(int row, int column) {
        auto* model = page_->recent_model();
        return model->data(model->index(row, column)).toString();
    }

    DashboardPage* page_ = nullptr;
};

// Yesterday's 50.00 stays out of today's figures: 30.01 from three sales, average R$ 10,00. Low
// stock is 2, the products at 5 and 0; the one at 6 and the untracked one stay out. A nonzero
// count is drawn in the danger colour.
TEST_F(DashboardPageTest, TodaysFiguresNewestSalesAndLowStock) {
    sell_yesterday("50.00");
    sell(db(), "10.00");
    sell(db(), "10.00");
    const auto newest = sell(db(), "10.01", "Crédito");
    db().add_product("A", "Cinco", dec("1"), "", "", "", 5, true);
    db().add_product("B", "Seis", dec("1"), "", "", "", 6, true);
    db().add_product("C", "Livre", dec("1"), "", "", "", 0, false);
    db().add_product("D", "Zero", dec("1"), "", "", "", 0, true);

    page_ = show<DashboardPage>("home");
    ASSERT_NE(page_, nullptr);
    EXPECT_EQ(page_->revenue_label()->text(), "R$ 30,01");
    EXPECT_EQ(page_->sales_label()->text(), "3");
    EXPECT_EQ(page_->average_label()->text(), "R$ 10,00");
    EXPECT_EQ(page_->stock_label()->text(), "2");
    EXPECT_NE(label_color(page_->stock_label()).find(Palette::DANGER), std::string::npos);

    // All four sales are listed, newest first, and the last row is yesterday's sale at 18:30.
    ASSERT_EQ(page_->recent_model()->rowCount(), 4);
    EXPECT_EQ(recent(0, 0), QString::number(newest));
    EXPECT_EQ(recent(0, 1), "2025-03-07 14:00");
    EXPECT_EQ(recent(0, 2), "R$ 10,01");
    EXPECT_EQ(recent(0, 3), "Crédito");
    EXPECT_EQ(recent(3, 1), "2025-03-06 18:30");
    EXPECT_EQ(page_->system_label()->text(),
              "● Nuvem: sincronização automática ativa\n▧ Impressora: nenhuma selecionada\n"
              "◈ Produtos cadastrados: 4\n✦ Nimbra Fiscal 2.7.1");
}

// The catalogue is restarted with a reports page registered, so that clicking the revenue line has
// somewhere to go.
TEST_F(DashboardPageTest, SevenDayLineFollowsSalesAndOpensTheReports) {
    stop();  // again, with the reports page
    start_catalogue({{"reports", page_of<reports::ReportsPage>()}});
    sell_yesterday("50.00");
    sell(db(), "10.00");
    page_ = show<DashboardPage>("home");
    ASSERT_NE(page_, nullptr);
    ASSERT_NE(page_->sparkline(), nullptr);
    ASSERT_EQ(page_->sparkline()->days().size(), 7u);
    // Day 5 of the seven is yesterday, holding its 50.00 as 5000 cents; the total adds today's
    // 10.00 for 6000.
    EXPECT_EQ(page_->sparkline()->days()[5].revenue_cents, 5000);
    EXPECT_EQ(page_->sparkline()->total_cents(), 6000);
    // The finished-sale event alone updates the line: 6000 + 250 = 6250 cents, without showing the
    // page again.
    context().events.sale_finished(sell(db(), "2.50"), RowSet{});
    EXPECT_EQ(page_->sparkline()->total_cents(), 6250);

    QTest::mouseClick(page_->sparkline(), Qt::LeftButton, {}, page_->sparkline()->rect().center());
    EXPECT_EQ(app_->current_page(), "reports");
    auto* reports = page<reports::ReportsPage>("reports");
    ASSERT_NE(reports, nullptr);
    EXPECT_TRUE(reports->isVisible());
}

// An empty store shows zeros, and no low stock is drawn in the success colour.
TEST_F(DashboardPageTest, FollowsProductRefreshesAndShowsTheConfiguredPrinter) {
    page_ = show<DashboardPage>("home");
    ASSERT_NE(page_, nullptr);
    EXPECT_EQ(page_->revenue_label()->text(), "R$ 0,00");
    EXPECT_EQ(page_->average_label()->text(), "R$ 0,00");
    EXPECT_EQ(page_->stock_label()->text(), "0");
    EXPECT_NE(label_color(page_->stock_label()).find(Palette::SUCCESS), std::string::npos);

    db().add_product("A", "Pouco", dec("1"), "", "", "", 1, true);
    app_->cfg["printer_name"] = "Balcão";
    // Reloading the products updates both the low-stock count and the summary, which now names the
    // configured printer.
    refresh_products();
    EXPECT_EQ(page_->stock_label()->text(), "1");
    EXPECT_NE(page_->system_label()->text().indexOf("▧ Impressora: Balcão\n◈ Produtos cadastrados: 1"), -1);

    sell(db(), "7.5");
    // Showing the page again re-reads the sales, so the 7.50 sold after the first read appears.
    app_->show_page("home");
    EXPECT_EQ(page_->revenue_label()->text(), "R$ 7,50");
}

// The +00:00 stamp is dated the 7th and counts, at 12.50; the one written as the 8th does not; the
// unreadable one is not counted but still listed, which makes 4 rows with yesterday's sale.
TEST_F(DashboardPageTest, DownloadedStampsCountByTheDateWrittenInThem) {
    sell_yesterday("3.00");
    // A local 23:30 stamp that went up without a zone and came back marked +00:00.
    download_sale("6f1d9b0e-8a4c-4d2f-9a51-0c3b7e2d4f10", "2025-03-07T23:30:00+00:00", 12.5);
    download_sale("0b7c2f4e-1d3a-4e5b-8c6d-7e8f9a0b1c2d", "2025-03-08T00:30:00-03:00", 99);
    download_sale("9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b", "não é data", 40);
    page_ = show<DashboardPage>("home");
    ASSERT_NE(page_, nullptr);
    EXPECT_EQ(page_->revenue_label()->text(), "R$ 12,50");
    EXPECT_EQ(page_->sales_label()->text(), "1");
    EXPECT_EQ(page_->recent_model()->rowCount(), 4);  // unreadable stamps are still listed
}

TEST_F(DashboardPageTest, ACancelledOrReturnedSaleLeavesTodaysFiguresAtOnce) {
    const auto kept = sell(db(), "30.00");
    const auto cancelled = sell(db(), "10.00");
    page_ = show<DashboardPage>("home");
    ASSERT_NE(page_, nullptr);
    EXPECT_EQ(page_->revenue_label()->text(), "R$ 40,00");

    // Cancelling in the store changes nothing shown until the sale-changed event arrives.
    db().cancel_sale(cancelled, SaleCancellation{"Lançada por engano", "ana", "", CashRefund::NoCashMovement});
    app().events.sale_changed(cancelled);
    EXPECT_EQ(page_->revenue_label()->text(), "R$ 30,00");
    EXPECT_EQ(page_->sales_label()->text(), "1");

    // The id of the kept sale's first line, which the return needs.
    const std::int64_t line = db().sale_items(kept).at(0).integer("id");
    // Returning half of the 30.00 line leaves 15.00 in today's revenue.
    db().return_items(kept, SaleReturn{{{line, Decimal::parse("0.5")}}, "Defeito", "ana", CashRefund::NoCashMovement});
    app().events.sale_changed(kept);
    EXPECT_EQ(page_->revenue_label()->text(), "R$ 15,00");
}

// The home page with a stand-in history to open.
class DashboardOpensHistory : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        start_catalogue({{"history", page_of<StandInPage>()}});
    }
};

TEST_F(DashboardOpensHistory, ADoubleClickAnywhereInTheRecentSalesOpensTheHistory) {
    struct Case {
        const char* what;
        bool with_sale;
    };
    // The fixture is not reset between the two cases, so the second one starts with the history
    // already shown once; hence 2 shows after it against 1 after the first.
    for (const Case& c : {Case{"empty table", false}, Case{"on a row", true}}) {
        SCOPED_TRACE(c.what);
        if (c.with_sale) {
            CartItem line;
            line.name = "Serviço";
            line.qty = Decimal(1);
            line.price = dec("10.00");
            db().save_sale({line}, Decimal(0), "PIX");
        }
        auto* page = show<DashboardPage>("home");
        ASSERT_NE(page, nullptr);
        page->refresh();
        ASSERT_EQ(page->recent_model()->rowCount(), c.with_sale ? 1 : 0);
        ASSERT_EQ(app().current_page(), "home");
        QTableView* table = page->recent_table();
        // On a row the click lands in the middle of its second cell; with no rows it lands on
        // empty viewport space.
        const QPoint at = c.with_sale ? table->visualRect(page->recent_model()->index(0, 1)).center() : QPoint(30, 30);
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, at);
        EXPECT_EQ(app().current_page(), "history");
        EXPECT_EQ(stand_in("history")->shown_count, c.with_sale ? 2 : 1);
    }
}

// The home page with a stand-in orders page: the orders' line shows what is due today, what
// is late and the balance to receive, and follows every change of orders, here or merged.
class DashboardOrders : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        start_catalogue({{"orders", page_of<StandInPage>()}});
    }
    // Creates an order with one Banner line at the given price, due at the given time, and returns
    // its id.
    std::int64_t order(const char* due, const char* price) {
        Cart cart;
        CartItem line;
        line.name = "Banner";
        line.qty = Decimal(1);
        line.price = dec(price);
        cart.push_back(line);
        return db().create_order(OrderToStore{cart, {}, Decimal(0), std::nullopt, "Ana Souza", "", "", due, "",
                                              std::nullopt, "Bia"});
    }
    // Bundles the four order labels so one comparison checks them all.
    struct Shown {
        std::string open, today, late, receivable;
        bool operator==(const Shown&) const = default;
    };
    Shown shown(DashboardPage* page) {
        return {page->orders_open_label()->text().toStdString(), page->orders_today_label()->text().toStdString(),
                page->orders_late_label()->text().toStdString(),
                page->orders_receivable_label()->text().toStdString()};
    }
};

TEST_F(DashboardOrders, ShowsDueTodayLateAndReceivableAndFollowsChanges) {
    // The store's clock reads 2025-03-07 14:00.
    const auto late = order("2025-03-06T10:00", "100.00");
    const auto today = order("2025-03-07T18:00", "250.00");
    order("2025-03-12T09:00", "80.00");
    db().add_order_deposit(today, {{"PIX", dec("125")}}, "Bia");
    auto* page = show<DashboardPage>("home");
    ASSERT_NE(page, nullptr);
    // Three orders are open; the one due on the 6th is late and the one due at 18:00 is due today.
    // Receivable is 100 + (250 - 125 deposit) + 80 = 305.
    EXPECT_EQ(shown(page), (Shown{"3 pedidos em aberto", "1", "1", "R$ 305,00"}));
    EXPECT_NE(label_color(page->orders_late_label()).find(Palette::DANGER), std::string::npos);

    // Cancelled here: the page reads again when told.
    db().cancel_order(late, "Bia", "desistiu", CashRefund::NoCashMovement);
    EXPECT_EQ(shown(page).late, "1") << "nothing said yet";
    context().events.orders_changed(late);
    // With the late order gone: 125 + 80 = 205, and no late orders turns the label to the success
    // colour.
    EXPECT_EQ(shown(page), (Shown{"2 pedidos em aberto", "1", "0", "R$ 205,00"}));
    EXPECT_NE(label_color(page->orders_late_label()).find(Palette::SUCCESS), std::string::npos);

    // Delivered on the other computer and merged: a run that merged orders redraws, one that
    // merged nothing of them does not.
    db().move_order_status(today, orders::Status::InProduction, "Caio");
    db().move_order_status(today, orders::Status::Ready, "Caio");
    db().deliver_order(today, {{"Dinheiro", dec("125")}}, "Caio");
    // The merge reports no orders, so the page keeps its old figures.
    context().events.sync_merged(SyncMerged{RowSet::of({}), false, false});
    EXPECT_EQ(shown(page).today, "1");
    context().events.sync_merged(SyncMerged{RowSet::of({}), false, true});
    // Once redrawn, only the order due on the 12th remains, with 80.00 to receive.
    EXPECT_EQ(shown(page), (Shown{"1 pedido em aberto", "0", "0", "R$ 80,00"}));
    EXPECT_EQ(page->revenue_label()->text(), "R$ 250,00") << "the order's sale counts at delivery";

    // The page's orders button is found by its object name and opens the orders page.
    page->findChild<QPushButton*>("dashGo_orders")->click();
    EXPECT_EQ(app().current_page(), "orders");
}

}  // namespace
}  // namespace nimbra::test
