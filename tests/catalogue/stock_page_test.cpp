/*
 * Widget tests for the stock page, built on the CatalogueTest fixture: each test adds products to
 * the test store, calls refresh_products to reload the page, then reads the page's model cells and
 * its four figure labels. Dialog answers are queued before a click through shown().reply_integer
 * and dialogs_, so one click runs the whole restock prompt at once. The test then checks what was
 * shown, the stored stock and the pending restock queue. The last test repeats the restock from
 * the products page.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "app/catalogue/products_page.h"
#include "app/catalogue/stock_page.h"
#include "app/catalogue/stock_rules.h"
#include "tests/support/gui_fixture.h"

namespace nimbra::test {
namespace {

using catalogue::StockPage;

class StockPageTest : public CatalogueTest {
protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        // Every test needs the page; the assert stops SetUp before any test body can use a null
        // page_.
        page_ = show<StockPage>("stock");
        ASSERT_NE(page_, nullptr);
    }
    // Reads the display text of one cell through the model, so it sees what the view would show
    // after any filtering.
    QString cell(int row, int column) { return page_->model()->data(page_->model()->index(row, column)).toString(); }
    // Order of the four labels: total units, tracked products, low products, empty products. The
    // tests compare against vectors in this order.
    std::vector<QString> figures() {
        return {page_->units_label()->text(), page_->tracked_label()->text(), page_->low_label()->text(),
                page_->empty_label()->text()};
    }

    StockPage* page_ = nullptr;
};

TEST_F(StockPageTest, StatusesAndFiguresFollowTheSearch) {
    db().add_product("EST-0", "A zero", dec("1"), "", "", "", 0, true);
    db().add_product("EST-1", "B um", dec("1"), "", "", "", 1, true);
    db().add_product("EST-5", "C cinco", dec("1"), "", "", "", 5, true);
    db().add_product("EST-6", "D seis", dec("1"), "", "", "", 6, true);
    db().add_product("LIVRE", "E livre", dec("1"), "", "", "", 0, false);
    db().add_product("LONA", "F lona", dec("25.9"), "", "", "", 0, false, "sqm");
    refresh_products();

    // Rows come sorted by name ("A zero" to "F lona"), so row r in the expected list is the r-th
    // product added above.
    ASSERT_EQ(page_->model()->rowCount(), 6);
    const std::vector<std::pair<QString, QString>> expected = {
        {"0", "Sem estoque"}, {"1", "Baixo"}, {"5", "Baixo"}, {"6", "Disponível"}, {"—", "Livre"}, {"—", "Livre"}};
    for (int r = 0; r < 6; ++r) {
        EXPECT_EQ(cell(r, 4), expected[static_cast<std::size_t>(r)].first) << r;
        EXPECT_EQ(cell(r, 5), expected[static_cast<std::size_t>(r)].second) << r;
    }
    EXPECT_EQ(cell(5, 2), "R$ 25,90/m²");
    // Only tracked products count. Units 0+1+5+6 = 12; tracked 4; low 2, for stocks 1 and 5; empty
    // 1, for stock 0. The low count leaves out the zero, which counts as empty.
    EXPECT_EQ(figures(), (std::vector<QString>{"12", "4", "2", "1"}));

    // The list follows each key, the figures a pause in the typing.
    page_->search_entry()->setText("est-5");
    // The filter is applied on the same call, and it matches the code without regard to case:
    // "est-5" finds "EST-5".
    ASSERT_EQ(page_->model()->rowCount(), 1);
    // The figures update later than the rows, so qWaitFor polls until they reach the filtered
    // values 5, 1, 1, 0.
    EXPECT_TRUE(QTest::qWaitFor([&] { return figures() == std::vector<QString>{"5", "1", "1", "0"}; })) << figures()[0].toStdString();
    page_->search_entry()->setText("metro");  // the unit label is not searched here
    EXPECT_EQ(page_->model()->rowCount(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return figures() == std::vector<QString>{"0", "0", "0", "0"}; })) << figures()[0].toStdString();
}

TEST_F(StockPageTest, RestockOfTenOnThreeQueuesTheDeltaAndShowsThirteen) {
    const auto pid = db().add_product("CAN", "Caneca", dec("30"), "", "", "", 3, true);
    const std::string cloud_id = db().product_by_id(pid)->text("cloud_id");
    refresh_products();
    ASSERT_TRUE(page_->select_product(pid));
    // The answer is queued before the click because the prompt opens and is answered inside the
    // click handler.
    shown().reply_integer(10);
    page_->restock_button()->click();

    const auto prompts = shown().of_kind("integer");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].title, "Repor estoque");
    EXPECT_EQ(prompts[0].text, "Caneca\n\nEstoque atual: 3\nQuantas unidades deseja adicionar?");
    // The prompt's lower bound is 1, so zero and negative quantities are outside its range.
    EXPECT_EQ(dialogs_->integer_ranges.back().first, 1);
    // The prompt starts empty: Enter alone restocks nothing.
    EXPECT_EQ(dialogs_->integer_initials.back(), std::nullopt);
    EXPECT_EQ(last_shown().kind, "information");
    EXPECT_EQ(last_shown().title, "Estoque");
    EXPECT_EQ(last_shown().text, "Saldo local: 13 unidade(s).\nA alteração está na fila para sincronizar com a nuvem.");
    // 3 in stock plus 10 restocked gives 13 in the local store.
    EXPECT_EQ(db().product_by_id(pid)->integer("stock"), 13);

    // The queue holds the delta (10), not the new balance, along with the product's cloud id.
    const Rows pending = db().pending_restocks();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].integer("product_id"), pid);
    EXPECT_EQ(pending[0].text("cloud_product_id"), cloud_id);
    EXPECT_EQ(pending[0].integer("quantity"), 10);
    EXPECT_EQ(pending[0].text("note"), "Reposição Nimbra Fiscal");
    EXPECT_EQ(cell(0, 4), "13");  // the table was refreshed
}

TEST_F(StockPageTest, AnAnswerBelowOneIsAskedAgainAndCancelChangesNothing) {
    const auto pid = db().add_product("CAN", "Caneca", dec("30"), "", "", "", 3, true);
    refresh_products();
    ASSERT_TRUE(page_->select_product(pid));
    // These two answers get past the range check, are refused by the page, and bring the prompt
    // back. Then the queued 4 is accepted, so there are three prompts and 3+4 = 7.
    dialogs_->unchecked_integers = {0, -2};
    shown().reply_integer(4);
    page_->restock_button()->click();
    EXPECT_EQ(shown().of_kind("integer").size(), 3u);
    EXPECT_EQ(db().product_by_id(pid)->integer("stock"), 7);

    ASSERT_TRUE(page_->select_product(pid));
    // No answer is queued for this second prompt, so it counts as a cancel.
    page_->restock_button()->click();  // nothing queued: cancelled
    EXPECT_EQ(last_shown().kind, "integer");
    EXPECT_EQ(db().product_by_id(pid)->integer("stock"), 7);
    // Only the restock of 4 from the first click is in the queue.
    EXPECT_EQ(db().pending_restocks().size(), 1u);
}

TEST_F(StockPageTest, UncontrolledProductShowsLivreAndBecomesControlled) {
    const auto pid = db().add_product("ADES", "Adesivo", dec("2"), "", "", "", 4, false);
    refresh_products();
    ASSERT_TRUE(page_->select_product(pid));
    shown().reply_integer(6);
    // A double click on the row opens the same prompt.
    const QRect cell_rect = page_->table()->visualRect(page_->model()->index(0, 1));
    // The single click selects the row before the double click opens the prompt.
    QTest::mouseClick(page_->table()->viewport(), Qt::LeftButton, {}, cell_rect.center());
    QTest::mouseDClick(page_->table()->viewport(), Qt::LeftButton, {}, cell_rect.center());
    const auto prompts = shown().of_kind("integer");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text, "Adesivo\n\nEstoque atual: Livre\nQuantas unidades deseja adicionar?");
    EXPECT_TRUE(db().product_by_id(pid)->flag("track_stock"));
    // The stored stock of 4 plus 6 gives 10. Restocking also turns tracking on, and 10 is above 5,
    // so the status is Disponível.
    EXPECT_EQ(db().product_by_id(pid)->integer("stock"), 10);
    EXPECT_EQ(cell(0, 5), "Disponível");
}

TEST_F(StockPageTest, ProductsSoldByMeasureAreNotRestocked) {
    const auto pid = db().add_product("LONA", "Lona", dec("40"), "", "", "", 0, false, "sqm");
    refresh_products();
    ASSERT_TRUE(page_->select_product(pid));
    shown().reply_integer(5);
    page_->restock_button()->click();
    // A reply is queued, but a product sold by square metre gets a warning and never an integer
    // prompt.
    EXPECT_TRUE(shown().of_kind("integer").empty());
    EXPECT_EQ(last_shown().kind, "warning");
    EXPECT_EQ(last_shown().title, "Repor estoque");
    EXPECT_FALSE(db().product_by_id(pid)->flag("track_stock"));
    EXPECT_TRUE(db().pending_restocks().empty());
}

TEST_F(StockPageTest, NoSelectionWarnsAndProductsPageRestocksTheSelectedRow) {
    db().add_product("CAN", "Caneca", dec("30"), "", "", "", 3, true);
    refresh_products();
    // Nothing is selected on the stock page, so the click only warns.
    page_->restock_button()->click();
    EXPECT_EQ(last_shown().kind, "warning");
    EXPECT_EQ(last_shown().title, "Re-stock");
    EXPECT_EQ(last_shown().text, "Selecione um produto no estoque.");

    auto* products = show<catalogue::ProductsPage>("products");
    ASSERT_NE(products, nullptr);
    const auto pid = db().products().front().integer("id");
    ASSERT_TRUE(products->select_product(pid));
    shown().reply_integer(2);
    products->button("Re-stock")->click();
    EXPECT_EQ(last_shown().text, "Saldo local: 5 unidade(s).\nA alteração está na fila para sincronizar com a nuvem.");
    // Column 4 of the products page shows the new balance, 3+2 = 5.
    EXPECT_EQ(products->model()->data(products->model()->index(0, 4)).toString(), "5");
}

}  // namespace
}  // namespace nimbra::test
