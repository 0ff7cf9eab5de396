/*
 * GUI tests of the reports page: each fixture test stores sales or orders at chosen times with
 * store_at, builds the main window whose reports page reads the shop name and the clock kNow from
 * fixed lambdas, and then checks its figures, charts, tables and exports. Sales stored before
 * build() are read on the first load. Anything stored later shows only after an event such as
 * sale_finished, orders_changed or a sync_merged that flags merged rows. PDF checks read the file
 * back through the external pdftotext tool, and CSV checks parse it with parse_csv. RoundScale and
 * the sparkline are also checked on their own.
 */
#include <gtest/gtest.h>

#include <QtCharts/QAbstractBarSeries>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QPieSeries>
#include <QtCharts/QPieSlice>

#include <algorithm>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsTextItem>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include "app/ui/dialogs.h"
#include "app/reports/report_charts.h"
#include "app/reports/reports_page.h"
#include "app/reports/revenue_sparkline.h"
#include "app/store/csv.h"
#include "tests/backoffice/store_at.h"
#include "tests/support/gui_fixture.h"

namespace nimbra::test {
namespace {

using namespace nimbra::reports;

const QDateTime kNow(QDate(2025, 3, 7), QTime(14, 5, 9));
// The accented name checks that non-ASCII text survives into the PDF and the CSV.
const std::string kShop = "Gráfica Exemplo Ltda";

// What a chart draws, as text: series names and values, categories, slice labels.
QString drawn(QChart* chart) {
    // The title leads, so a change of title alone already makes two drawings differ.
    QString out = chart->title() + "|";
    for (auto* series : chart->series()) {
        // Bar series contribute each set's label and values. Pie series contribute label=value per
        // slice. Category axes add their categories, so any change of data or labels shows in the
        // string.
        if (auto* bars = qobject_cast<QAbstractBarSeries*>(series))
            for (QBarSet* set : bars->barSets()) {
                out += set->label() + ":";
                for (int i = 0; i < set->count(); ++i) out += QString::number(set->at(i)) + ",";
            }
        if (auto* pie = qobject_cast<QPieSeries*>(series))
            for (QPieSlice* slice : pie->slices()) out += slice->label() + "=" + QString::number(slice->value()) + ";";
    }
    for (auto* axis : chart->axes())
        if (auto* categories = qobject_cast<QBarCategoryAxis*>(axis)) out += categories->categories().join(",");
    return out;
}

// The reports page in the main window, its clock at kNow, printing the shop's name.
class ReportsPageTest : public GuiFixture {
protected:
    void build() {
        // The page is registered under the key "reports". Its Sources give the shop name and the
        // time, both fixed, so periods and headers are computed from 2025-03-07.
        start({{"reports", page_of<ReportsPage>(ReportsPage::Sources{[] { return kShop; }, [] { return kNow; }})}},
              kNow);
        // The window is sized before the page is shown, so the first layout happens at a desktop
        // size.
        app().resize(1400, 1000);
        page_ = show<ReportsPage>("reports");
        ASSERT_NE(page_, nullptr);
        // Handles the queued events so the page is laid out before any assertion reads it.
        QApplication::processEvents();
    }
    // Today: a PIX banner at 10:00. Last month: a cash mug at 16:00 and a 1.5 m sticker.
    void add_sales() {
        // Today's sale: 1.5 sqm x 40.00 = R$ 60,00, with no discount.
        store_at(QDateTime(QDate(2025, 3, 7), QTime(10, 0)))
            ->save_sale({item(std::nullopt, "Banner lona", "1.5", "40.00", "sqm")}, Decimal(0), "PIX");
        // February sale: 3 x 411.52 = 1234.56, plus 1.5 x 10 = 15, minus the 0.02 discount, gives
        // 1249.54. It is paid in cash ("Dinheiro").
        store_at(QDateTime(QDate(2025, 2, 10), QTime(16, 0)))
            ->save_sale({item(std::nullopt, "Caneca", "3", "411.52"), item(std::nullopt, "Adesivo", "1.5", "10", "meter")},
                        Decimal::parse("0.02"), "Dinheiro");
    }

    ReportsPage* page_ = nullptr;
};

TEST_F(ReportsPageTest, BuildsWithoutSalesShowingZeroFigures) {
    build();
    // With no choice made, the page opens on the last seven days ending on kNow's date.
    EXPECT_EQ(page_->period(), period_for(PeriodKind::Last7Days, kNow.date()));
    EXPECT_EQ(page_->revenue_label()->text(), "R$ 0,00");
    EXPECT_EQ(page_->sales_label()->text(), "0");
    EXPECT_EQ(page_->average_label()->text(), "R$ 0,00");
    EXPECT_FALSE(page_->status_label()->isVisible());
    for (const ChartInfo& info : CHARTS) {
        ASSERT_NE(page_->chart_view(info.kind)->chart(), nullptr) << info.key;
        EXPECT_GT(page_->table(info.kind)->columnCount(), 0) << info.key;
    }
    EXPECT_EQ(page_->table(ChartKind::Days)->rowCount(), 8);  // seven days and the total
    // The hour table keeps all 24 rows even with no sales.
    EXPECT_EQ(page_->table(ChartKind::Hours)->rowCount(), 24);
    // Product rankings have no rows when nothing was sold.
    EXPECT_EQ(page_->table(ChartKind::TopRevenue)->rowCount(), 0);
}

TEST_F(ReportsPageTest, PeriodChangeRedrawsEveryChartAndFigure) {
    add_sales();
    build();
    // Today holds only the 10:00 banner sale.
    page_->choose(PeriodKind::Today);
    EXPECT_EQ(page_->revenue_label()->text(), "R$ 60,00");
    std::map<ChartKind, QString> before;
    // Snapshots of every chart under Today, compared after the period changes.
    for (const ChartInfo& info : CHARTS) before[info.kind] = drawn(page_->chart_view(info.kind)->chart());

    // Picks the combo entry by its visible text, so the redraw goes through the combo's own signal
    // rather than choose().
    page_->period_combo()->setCurrentIndex(page_->period_combo()->findText("Mês passado"));
    // February 2025 has 28 days, so the period ends on the 28th.
    EXPECT_EQ(page_->period(), (Period{QDate(2025, 2, 1), QDate(2025, 2, 28)}));
    // 3 x 411.52 + 1.5 x 10.00 - 0.02 = 1249.54
    EXPECT_EQ(page_->revenue_label()->text(), "R$ 1.249,54");
    EXPECT_EQ(page_->sales_label()->text(), "1");
    for (const ChartInfo& info : CHARTS)
        EXPECT_NE(drawn(page_->chart_view(info.kind)->chart()), before[info.kind]) << info.key;
    // 28 days plus the total row.
    EXPECT_EQ(page_->table(ChartKind::Days)->rowCount(), 29);
    // Column 1 holds the product name. Caneca leads at R$ 1.234,56.
    EXPECT_EQ(page_->table(ChartKind::TopRevenue)->item(0, 1)->text(), "Caneca");
    // Row 1 of the quantity ranking is the 1.5 "meter" sticker, shown with a decimal comma and the
    // unit "m". The 3 mugs rank above it.
    EXPECT_EQ(page_->table(ChartKind::TopQuantity)->item(1, 2)->text(), "1,5 m");

    // The dates are given end first; the page orders them so the period runs from the earlier
    // date.
    page_->choose(PeriodKind::Range, QDate(2025, 3, 7), QDate(2025, 2, 1));
    EXPECT_EQ(page_->period(), (Period{QDate(2025, 2, 1), QDate(2025, 3, 7)}));
    // Both stored sales fall in the range: 1249.54 + 60.00 = 1309.54.
    EXPECT_EQ(page_->revenue_label()->text(), "R$ 1.309,54");
}

// The texts a chart view draws (titles, axis labels, legend), as the scene holds them.
QStringList drawn_texts(QChartView* view) {
    QStringList out;
    for (QGraphicsItem* item : view->scene()->items()) {
        // Hidden items are skipped because only visible text counts as drawn.
        if (!item->isVisible()) continue;
        // Qt Charts uses both text item types for its labels, so both are collected.
        if (auto* text = dynamic_cast<QGraphicsTextItem*>(item)) out << text->toPlainText();
        if (auto* simple = dynamic_cast<QGraphicsSimpleTextItem*>(item)) out << simple->text();
    }
    return out;
}

TEST(RoundScale, StepsOfOneTwoFiveTimesAPowerOfTen) {
    struct Case {
        double largest;
        bool whole;
        double top;
        int ticks;
    };
    // In each case top/(ticks-1) is 1, 2 or 5 times a power of ten. For example, 1249.54 gives
    // 1250 over 6 ticks, a step of 250. A largest value of 0 still gets top 1 and two ticks.
    for (const Case& c : {Case{0, true, 1, 2}, Case{1, true, 1, 2}, Case{1.1, true, 2, 3}, Case{3, true, 3, 4},
                          Case{7, true, 8, 5}, Case{2967, false, 3000, 4}, Case{1483, false, 1500, 4},
                          Case{0.4, false, 0.4, 5}, Case{1249.54, false, 1250, 6}, Case{23, true, 25, 6}}) {
        const AxisScale scale = round_scale(c.largest, c.whole);
        EXPECT_DOUBLE_EQ(scale.top, c.top) << c.largest;
        EXPECT_EQ(scale.ticks, c.ticks) << c.largest;
        // The scale never cuts off the largest value.
        EXPECT_GE(scale.top, c.largest);
        if (c.whole) {
            // Counts need whole steps: 1.1 goes to 2 over 3 ticks, a step of 1, not halves.
            EXPECT_DOUBLE_EQ(scale.step(), std::floor(scale.step())) << c.largest;
        }
    }
}

// At a laptop's window the axes read whole: round money ticks in R$, whole counts, every
// hour from 00 to 23, nothing elided; the payment ring names its shares in the legend.
TEST_F(ReportsPageTest, ChartsReadAtALaptopWindow) {
    add_sales();
    // Five R$ 45,00 sales on 11 February at 09:00 to 13:00, alternating between Crédito and PIX.
    // That makes five sales on one day, so the sales axis tops at 5.
    for (int n = 0; n < 5; ++n)
        store_at(QDateTime(QDate(2025, 2, 11), QTime(9 + n, 0)))
            ->save_sale({item(std::nullopt, "Panfleto", "1", "45.00")}, Decimal(0), n % 2 ? "PIX" : "Crédito");
    build();
    // The window shrinks after build to a laptop height, so the charts must fit at 1366x700.
    app().resize(1366, 700);
    page_->period_combo()->setCurrentIndex(page_->period_combo()->findText("Mês passado"));
    QApplication::processEvents();
    for (const ChartInfo& info : CHARTS) {
        QChartView* view = page_->chart_view(info.kind);
        view->grab();  // lays the scene out at its size
        for (const QString& text : drawn_texts(view))
            EXPECT_FALSE(text.contains(QChar(0x2026))) << info.key << ": " << text.toStdString();
    }
    const QStringList days = drawn_texts(page_->chart_view(ChartKind::Days));
    // Revenue of R$ 1.249,54 on one day: R$ 0 to R$ 1.250 by 250; at most 5 sales a day: 0 to 5.
    for (const char* label : {"R$ 0", "R$ 250", "R$ 500", "R$ 1.000", "R$ 1.250", "5"})
        EXPECT_TRUE(days.contains(QString::fromUtf8(label))) << label << " in " << days.join(" | ").toStdString();
    // Counts are whole: the sales axis has no halves.
    for (const char* half : {"0,5", "1,5", "2,5", "0.5", "2.5"}) EXPECT_FALSE(days.contains(QString::fromUtf8(half))) << half;
    const QStringList hours = drawn_texts(page_->chart_view(ChartKind::Hours));
    // Every hour label appears as two zero-padded digits, 00 through 23.
    for (int h = 0; h < 24; ++h)
        EXPECT_TRUE(hours.contains(QStringLiteral("%1").arg(h, 2, 10, QLatin1Char('0')))) << h << ": " << hours.join(" | ").toStdString();
    const QStringList payments = drawn_texts(page_->chart_view(ChartKind::Payments));
    // The cash share is named exactly once among the payment chart's texts.
    EXPECT_TRUE(payments.filter(QStringLiteral("Dinheiro")).size() == 1) << payments.join(" | ").toStdString();
}

TEST_F(ReportsPageTest, SaleFinishedOrMergedWhileInViewRedraws) {
    build();
    page_->choose(PeriodKind::Today);
    EXPECT_EQ(page_->revenue_label()->text(), "R$ 0,00");
    // Stored after the page loaded, so it is not shown until an event arrives.
    const auto id = store_at(kNow)->save_sale({item(std::nullopt, "Banner lona", "1", "25.00")}, Decimal(0), "PIX");
    // The finished-sale event makes the page read the store again.
    context().events.sale_finished(id, RowSet{});
    EXPECT_EQ(page_->revenue_label()->text(), "R$ 25,00");
    store_at(kNow)->save_sale({item(std::nullopt, "Caneca", "1", "5.00")}, Decimal(0), "PIX");
    context().events.sync_merged(SyncMerged{RowSet{}, false});  // no sales merged: nothing read
    EXPECT_EQ(page_->revenue_label()->text(), "R$ 25,00");
    // The flag says merged rows include sales, so the page reloads: 25 + 5 = 30.
    context().events.sync_merged(SyncMerged{RowSet{}, true});
    EXPECT_EQ(page_->revenue_label()->text(), "R$ 30,00");
}

// Open orders and their balances stand as they are whatever the period; a deposit is no
// revenue, the sale counts on the day of the delivery, and a change of orders while in view
// (made here or merged) redraws.
TEST_F(ReportsPageTest, OpenOrdersAndTheirBalanceShowAndTheSaleCountsAtDelivery) {
    // Order total 2 x 100.00 = 200.
    const Cart banner = {item(std::nullopt, "Banner lona", "2", "100.00", "sqm")};
    // Order total 500 x 0.30 = 150.
    const Cart cards = {item(std::nullopt, "Cartão de visita", "500", "0.30")};
    std::int64_t first = 0;
    {
        // Both orders are created the day before kNow. The handle lives only inside this block.
        auto yesterday = store_at(kNow.addDays(-1));
        first = yesterday->create_order(OrderToStore{banner, {}, Decimal(0), std::nullopt, "Ana Souza", "", "",
                                                     "2025-03-07T17:00", "", std::nullopt, "Bia"});
        yesterday->create_order(OrderToStore{cards, {}, Decimal(0), std::nullopt, "Bruno Lima", "", "",
                                             "2025-03-10T17:00", "", std::nullopt, "Bia"});
        // An 80 deposit leaves 120 due on the banner order.
        yesterday->add_order_deposit(first, {{"PIX", dec("80")}}, "Bia");
    }
    build();
    // The open-order count and the receivable stay the same under every period, since they do not
    // depend on it.
    for (PeriodKind kind : {PeriodKind::Today, PeriodKind::LastMonth, PeriodKind::Last7Days}) {
        page_->choose(kind);
        EXPECT_EQ(page_->open_orders_label()->text(), "2");
        EXPECT_EQ(page_->receivable_label()->text(), "A receber: R$ 270,00");  // 120 + 150
        EXPECT_EQ(page_->revenue_label()->text(), "R$ 0,00") << "a deposit is not revenue";
    }
    {
        auto now = store_at(kNow);
        // The order goes through production and ready before it is delivered.
        now->move_order_status(first, orders::Status::InProduction, "Bia");
        now->move_order_status(first, orders::Status::Ready, "Bia");
        // The final 120 payment settles the order, leaving only the cards order open.
        now->deliver_order(first, {{"PIX", dec("120")}}, "Bia");
    }
    // Without this event the page keeps its earlier figures.
    context().events.orders_changed(first);
    EXPECT_EQ(page_->open_orders_label()->text(), "1");
    EXPECT_EQ(page_->receivable_label()->text(), "A receber: R$ 150,00");
    // The last period chosen was the last seven days, which include kNow.
    EXPECT_EQ(page_->revenue_label()->text(), "R$ 200,00") << "the order's total, on the day of delivery";
    EXPECT_EQ(page_->sales_label()->text(), "1");

    // Takes the cards order's id to be the one after the banner order's. 150 - 50 leaves 100 due.
    store_at(kNow)->add_order_deposit(first + 1, {{"PIX", dec("50")}}, "Bia");
    context().events.sync_merged(SyncMerged{RowSet{}, false, false});  // nothing merged: nothing read
    EXPECT_EQ(page_->receivable_label()->text(), "A receber: R$ 150,00");
    // The third flag marks merged order rows, which triggers the reload.
    context().events.sync_merged(SyncMerged{RowSet{}, false, true});
    EXPECT_EQ(page_->receivable_label()->text(), "A receber: R$ 100,00");

    QTemporaryDir out;
    QString error;
    ASSERT_TRUE(page_->save_pdf(out.filePath("relatorio.pdf"), &error)) << error.toStdString();
    QProcess text;
    // -layout keeps the columns, and "-" sends the text to standard output.
    text.start("pdftotext", {"-layout", out.filePath("relatorio.pdf"), "-"});
    ASSERT_TRUE(text.waitForFinished(60000));
    const QString read = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(read.contains(QStringLiteral("Pedidos em aberto: 1"))) << read.toStdString();
    EXPECT_TRUE(read.contains(QStringLiteral("A receber: R$ 100,00"))) << read.toStdString();
}

TEST_F(ReportsPageTest, EveryChartSavesAsPngOfItsSize) {
    add_sales();
    build();
    QTemporaryDir out;
    for (const ChartInfo& info : CHARTS) {
        const QString path = out.filePath(QString::fromLatin1(info.file));
        // Queues the path the next file dialog returns, so the click saves without asking.
        dialogs().reply_file(path);
        // Each chart's button is found by the object name png_<key>.
        page_->findChild<QPushButton*>(QStringLiteral("png_%1").arg(QString::fromLatin1(info.key)))->click();
        const QImage image(path);
        ASSERT_FALSE(image.isNull()) << info.key;
        QChartView* view = page_->chart_view(info.kind);
        // The PNG holds the view's pixels at the screen's device pixel ratio.
        EXPECT_EQ(image.size(), view->size() * view->devicePixelRatio()) << info.key;
        ASSERT_NE(dialogs().last(), nullptr);
        // A successful save is announced with an information dialog.
        EXPECT_EQ(dialogs().last()->kind, "information") << info.key;
    }
    // A folder that does not exist: a warning, nothing claimed.
    dialogs().reply_file(out.filePath("falta/grafico.png"));
    page_->findChild<QPushButton*>("png_days")->click();
    EXPECT_EQ(dialogs().last()->kind, "warning");
    // The warning names the path that failed.
    EXPECT_TRUE(dialogs().last()->text.contains("falta/grafico.png"));
}

TEST_F(ReportsPageTest, PdfReadsBackWithShopPeriodAndTotals) {
    add_sales();
    build();
    page_->choose(PeriodKind::LastMonth);
    QTemporaryDir out;
    const QString path = out.filePath("relatorio.pdf");
    QString error;
    ASSERT_TRUE(page_->save_pdf(path, &error)) << error.toStdString();
    QProcess text;
    text.start("pdftotext", {"-layout", path, "-"});
    ASSERT_TRUE(text.waitForFinished(60000));
    ASSERT_EQ(text.exitCode(), 0);
    const QString read = QString::fromUtf8(text.readAllStandardOutput());
    // R$ 0,02 is the discount, and R$ 1.234,56 is the mugs' revenue (3 x 411.52).
    for (const char* expected : {"Gráfica Exemplo Ltda", "01/02/2025 a 28/02/2025", "R$ 1.249,54", "R$ 0,02",
                                 "Faturamento e vendas por dia", "Caneca", "R$ 1.234,56", "1,5 m", "Dinheiro"})
        EXPECT_TRUE(read.contains(QString::fromUtf8(expected))) << expected << "\n" << read.toStdString();

    // A missing folder makes save_pdf return false and fill the error.
    EXPECT_FALSE(page_->save_pdf(out.filePath("falta/relatorio.pdf"), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(ReportsPageTest, CsvHoldsEveryTableInTheFileDialect) {
    add_sales();
    build();
    page_->choose(PeriodKind::LastMonth);
    QTemporaryDir out;
    const QString path = out.filePath("tabelas.csv");
    dialogs().reply_file(path);
    // Clicks every button labelled "Exportar CSV".
    for (auto* button : page_->findChildren<QPushButton*>())
        if (button->text() == "Exportar CSV") button->click();
    ASSERT_NE(dialogs().last(), nullptr);
    EXPECT_EQ(dialogs().last()->kind, "information");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file starts with the UTF-8 byte order mark.
    ASSERT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    // Records end with CRLF.
    EXPECT_TRUE(bytes.contains("\r\n"));
    // The 3-byte mark is skipped, and fields are split on ';'.
    const auto records = parse_csv(std::string_view(bytes.constData() + 3, static_cast<std::size_t>(bytes.size() - 3)), ';');
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0], (std::vector<std::string>{"Relatório de vendas", kShop, "01/02/2025 a 28/02/2025"}));
    // The total row holds the sale count and the revenue figure twice.
    const std::vector<std::string> total = {"Total", "1", "R$ 1.249,54", "R$ 1.249,54"};
    EXPECT_NE(std::find(records.begin(), records.end(), total), records.end());
    for (const char* title : {"Faturamento por dia", "Faturamento por forma de pagamento", "Vendas por hora do dia",
                              "10 produtos de maior faturamento", "10 produtos de maior quantidade",
                              "Itens por unidade e medidos"})
        EXPECT_NE(std::find(records.begin(), records.end(), std::vector<std::string>{title}), records.end()) << title;
}

TEST_F(ReportsPageTest, SparklineSumsSevenDaysAndSignalsAClick) {
    add_sales();
    build();
    // Given the store and the same clock, it reads seven days ending on kNow.
    RevenueSparkline line(db(), [] { return kNow; });
    line.resize(220, 56);
    line.show();
    line.reload();
    ASSERT_EQ(line.days().size(), 7u);
    // Only today's R$ 60,00 falls in the seven days; the February sale is outside them.
    EXPECT_EQ(line.days().back().revenue_cents, 6000);
    EXPECT_EQ(line.total_cents(), 6000);
    EXPECT_TRUE(line.toolTip().contains("R$ 60,00"));
    QSignalSpy clicked(&line, &RevenueSparkline::clicked);
    // A click inside the 220x56 widget emits clicked once.
    QTest::mouseClick(&line, Qt::LeftButton, {}, QPoint(100, 20));
    EXPECT_EQ(clicked.count(), 1);
}

}  // namespace
}  // namespace nimbra::test
