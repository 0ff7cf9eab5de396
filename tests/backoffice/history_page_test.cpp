/*
 * Checks the sales history page: filtering by search, payment and period, its four figures, the
 * details window, the order caption, receipt lookup for old sales, and reprinting. The fixture
 * stores five local sales at chosen moments and one downloaded sale whose date cannot be read,
 * then opens the page. The tests drive the filter bar and the buttons and compare the ids the
 * model lists, the figure labels and the receipt text with what the store yields. A subclass swaps
 * the spooler so that reprinting writes a PDF.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <nlohmann/json.hpp>

#include "app/backoffice/history.h"
#include "app/backoffice/history_page.h"
#include "app/printing/printer_texts.h"
#include "app/printing/receipt.h"
#include "app/printing/spooler_qt.h"
#include "tests/backoffice/store_at.h"
#include "tests/support/gui_fixture.h"

namespace nimbra::test {
namespace {

using backoffice::HistoryPage;

class HistoryPageTest : public BackofficeTest {
protected:
    void SetUp() override {
        BackofficeTest::SetUp();
        // The lambda saves a one-item sale through store_at(when), so each sale carries the given
        // moment; the comments beside the calls give the resulting ids.
        auto sale = [&](const QDateTime& when, const char* payment, const char* price, const char* paid,
                        const char* change) {
            store_at(when)->save_sale({item(std::nullopt, "Item", "1", price)}, Decimal(0), payment, "LOCAL", "", "",
                                      "", Decimal::parse(paid), Decimal::parse(change));
        };
        sale(QDateTime(QDate(2025, 3, 6), QTime(18, 0)), "Dinheiro", "40.00", "50", "10");  // 1: yesterday
        sale(QDateTime(QDate(2025, 3, 7), QTime(9, 0)), "Dinheiro", "25.90", "30", "4.10");  // 2
        sale(QDateTime(QDate(2025, 3, 7), QTime(10, 0)), "PIX", "10.00", "10", "0");         // 3
        sale(QDateTime(QDate(2025, 3, 7), QTime(11, 0)), "Dinheiro", "7.01", "10", "2.99");  // 4
        sale(QDateTime(QDate(2025, 1, 2), QTime(8, 0)), "Crédito", "99.00", "99", "0");      // 5: two months ago
        // 6: a downloaded sale whose date does not read.
        db().upsert_cloud_sale(nlohmann::json{{"id", "nuvem-6"}, {"created_at", "sem data"}, {"total", "3.00"},
                                              {"payment_method", "PIX"}});
        page_ = show<HistoryPage>("history");
        ASSERT_NE(page_, nullptr);
    }

    // The figures in bar order: revenue, count, average and change given.
    std::vector<QString> figures() const {
        return {page_->revenue_label()->text(), page_->count_label()->text(), page_->average_label()->text(),
                page_->change_label()->text()};
    }
    // Sale ids in the order the model lists them.
    std::vector<std::int64_t> listed() const {
        std::vector<std::int64_t> ids;
        for (const auto& row : page_->model()->rows()) ids.push_back(row.id);
        return ids;
    }
    // Sets search, payment and period in that order; each setter updates the list.
    void filter(const QString& search, const QString& payment, const QString& period) {
        page_->search_entry()->setText(search);
        page_->payment_filter()->setCurrentText(payment);
        page_->period_filter()->setCurrentText(period);
    }

    HistoryPage* page_ = nullptr;
};

using HistoryEmpty = BackofficeTest;

// With no sales at all, every figure is zero and the table is empty.
TEST_F(HistoryEmpty, NoSalesShowZeroFigures) {
    auto* page = show<HistoryPage>("history");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->model()->rowCount(), 0);
    EXPECT_EQ((std::vector<QString>{page->revenue_label()->text(), page->count_label()->text(),
                                    page->average_label()->text(), page->change_label()->text()}),
              (std::vector<QString>{"R$ 0,00", "0", "R$ 0,00", "R$ 0,00"}));
}

TEST_F(HistoryPageTest, FiltersAndFiguresFollowTheBar) {
    // The list runs by descending id, so the downloaded sale 6 comes first.
    EXPECT_EQ(listed(), (std::vector<std::int64_t>{6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(row_cells(page_->model(), 3),
              (std::vector<std::string>{"3", "2025-03-07 10:00:00", "R$ 10,00", "R$ 10,00", "R$ 0,00", "PIX", "LOCAL",
                                        "", "", ""}));  // no operator recorded, no buyer

    filter("", "Dinheiro", "Hoje");
    EXPECT_EQ(listed(), (std::vector<std::int64_t>{4, 2}));
    // Today's cash sales are 2 and 4: revenue 25.90 + 7.01 = 32.91, average 16.455 shown as 16,46,
    // and change 4.10 + 2.99 = 7.09.
    EXPECT_EQ(figures(), (std::vector<QString>{"R$ 32,91", "2", "R$ 16,46", "R$ 7,09"}));

    // "pix" matches the payment regardless of case.
    filter("pix", "Todos", "Todas");
    EXPECT_EQ(listed(), (std::vector<std::int64_t>{6, 3}));
    // Search matches the stored total "25.90"; the comma form shown on screen matches nothing.
    filter("25.90", "Todos", "Todas");
    EXPECT_EQ(listed(), (std::vector<std::int64_t>{2}));
    filter("25,90", "Todos", "Todas");
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(figures(), (std::vector<QString>{"R$ 0,00", "0", "R$ 0,00", "R$ 0,00"}));

    // The sale without a readable date counts as made now.
    for (const char* period : {"Todas", "Hoje", "7 dias", "30 dias"}) {
        filter("sem data", "Todos", period);
        EXPECT_EQ(listed(), (std::vector<std::int64_t>{6})) << period;
    }
    // Over 30 days, only sale 5 from January drops out.
    filter("", "Todos", "30 dias");
    EXPECT_EQ(listed(), (std::vector<std::int64_t>{6, 4, 3, 2, 1}));
}

TEST_F(HistoryPageTest, DetailsShowTheStoredReceiptAndReprintWithoutPrinterWarns) {
    // Nothing selected: nothing happens.
    page_->details_button()->click();
    page_->reprint_button()->click();
    EXPECT_TRUE(dialogs().shown.empty());
    EXPECT_TRUE(text_window("Venda 2").isEmpty());

    ASSERT_TRUE(page_->select_sale(2));
    page_->details_button()->click();
    const QString text = text_window("Venda 2");
    // sales() lists the newest first, so index 4 of ids 6 to 2 is sale 2.
    const Row sale = db().sales().at(4);
    ASSERT_EQ(sale.integer("id"), 2);
    EXPECT_EQ(text.toStdString(), build_receipt(receipt_shop_from_config(app_->cfg),
                                                backoffice::stored_sale_receipt(sale, db().sale_items(2))));
    EXPECT_TRUE(text.contains("25,90"));

    // The default spooler finds no printer, so reprinting shows a warning.
    page_->reprint_button()->click();
    EXPECT_EQ(last_shown().kind, "warning");
    EXPECT_EQ(last_shown().title, "Impressão");
    EXPECT_EQ(last_shown().text, QString::fromStdString(no_printer_found_text()));
}

// The sale that delivered an order names the order in its details; any other sale does not.
TEST_F(HistoryPageTest, DetailsOfASaleFromAnOrderNameTheOrder) {
    const Cart banner = {item(std::nullopt, "Banner lona", "1", "90.00", "sqm")};
    const auto order = db().create_order(OrderToStore{banner, {}, Decimal(0), std::nullopt, "Ana Souza", "", "",
                                                      "2025-03-08T17:00", "", std::nullopt, "Bia"});
    // The order must pass through production and ready before it can be delivered, and delivery
    // creates the sale.
    db().move_order_status(order, orders::Status::InProduction, "Bia");
    db().move_order_status(order, orders::Status::Ready, "Bia");
    const auto sale = db().deliver_order(order, {{"PIX", dec("90")}}, "Bia");
    const std::string number = db().order(order)->text("number");
    EXPECT_EQ(backoffice::sale_order_caption(db(), *db().sale_by_id(sale)), "Pedido " + number);
    EXPECT_EQ(backoffice::sale_order_caption(db(), *db().sale_by_id(3)), "");

    page_->refresh();
    ASSERT_TRUE(page_->select_sale(sale));
    page_->details_button()->click();
    const QString title = QStringLiteral("Venda %1 • Pedido %2").arg(sale).arg(QString::fromStdString(number));
    const QString text = text_window(title);
    ASSERT_FALSE(text.isEmpty()) << title.toStdString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Pedido ") + QString::fromStdString(number) + "\n\n"))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromStdString(*page_->sale_receipt_text(sale))));
}

// The 500 inserted rows take ids 7 to 506. sale_receipt_text still finds sale 2, and an id that
// does not exist gives no text.
TEST_F(HistoryPageTest, DetailsOfASaleOlderThanTheNewest500) {
    // 500 newer sales: sale 2 is listed by a search but lies beyond the store's recent list.
    db().connection().exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
        "INSERT INTO sales (created_at, subtotal, discount, total, payment) "
        "SELECT '2025-03-07T12:00:00', '1.00', '0.00', '1.00', 'PIX' FROM n");
    const auto text = page_->sale_receipt_text(2);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("Venda: 2\n"), std::string::npos);
    EXPECT_FALSE(page_->sale_receipt_text(9999).has_value());
}

class HistoryReprintToPdf : public HistoryPageTest {
protected:
    // Reprints go to cupom.pdf under the name "Arquivo PDF", which the information box then
    // reports.
    std::unique_ptr<PrintSpooler> spooler() override { return make_qt_pdf_spooler(base_ / "cupom.pdf", "Arquivo PDF"); }
};

TEST_F(HistoryReprintToPdf, ReprintTellsWhereItWent) {
    ASSERT_TRUE(page_->select_sale(3));
    page_->reprint_button()->click();
    EXPECT_EQ(last_shown().kind, "information");
    EXPECT_EQ(last_shown().title, "Impressão");
    EXPECT_EQ(last_shown().text, "Enviado para: Arquivo PDF");
    // A non-empty file shows the receipt was actually written.
    EXPECT_GT(std::filesystem::file_size(base_ / "cupom.pdf"), 0u);
}

}  // namespace
}  // namespace nimbra::test
