/*
 * Tests the back-office sale history. whole_days_since turns a stored creation stamp into elapsed
 * whole days. history_view filters a list of stored sales, or queries the store directly, by
 * search text, payment form and period, and sums the kept rows into display figures.
 * stored_sale_receipt rebuilds receipt data from a stored sale, its items and its returns. The
 * HistoryFilters fixture stores eight sales at chosen clock times through StoreAt::at, so each
 * case can state exactly which sale ids a filter keeps, and reprints are compared with the receipt
 * built at the moment of sale.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>

#include "app/backoffice/history.h"
#include "app/printing/receipt.h"
#include "tests/backoffice/store_at.h"

namespace nimbra::test {
namespace {

using backoffice::HistoryFilter;
using backoffice::history_view;
using backoffice::whole_days_since;

// The fixed moment that every day count and view in this file is measured against; the fixture
// places its sales relative to it.
const QDateTime kNow(QDate(2025, 3, 7), QTime(14, 5, 9));

// The floor is traced case by case: 7 days 23 hours before kNow gives 7, exactly 8 days gives 8,
// and one second later drops back to 7. A stamp one second after kNow gives -1, not 0. A date with
// no time reads as midnight and fractional seconds are accepted. An unreadable, empty or
// impossible calendar date gives no value at all.
TEST(WholeDaysSince, RoundsDownAndReadsTheWrittenWallClock) {
    struct Case {
        const char* created_at;
        std::optional<long long> days;
    };
    const std::vector<Case> cases = {
        {"2025-03-07T14:05:09", 0},
        {"2025-02-27T15:05:09", 7},        // 7 days and 23 hours
        {"2025-02-27T14:05:09", 8},
        {"2025-02-27T14:05:10", 7},
        {"2025-03-07T14:05:10", -1},       // a second ahead of now
        {"2025-03-06", 1},                 // midnight
        {"2025-02-27 15:05:09.250", 7},
        {"2025-03-07T23:30:00+00:00", -1}, // offset ignored: 23:30 on the written day
        {"ontem à tarde", std::nullopt},
        {"", std::nullopt},
        {"2025-02-30T10:00:00", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(whole_days_since(c.created_at, kNow), c.days) << c.created_at;
}

class HistoryFilters : public StoreAt {
protected:
    void SetUp() override {
        StoreAt::SetUp();
        // Stores one single-item sale with the fake clock set to when, so its created_at is that
        // moment; paid and change are stored only when given, as for the cash sales.
        auto sale = [&](const QDateTime& when, const char* payment, const char* price, const char* paid = nullptr,
                        const char* change = nullptr) {
            at(when);
            return db().save_sale({item(std::nullopt, "Item", "1", price)}, Decimal(0), payment, "LOCAL", "", "", "",
                                  paid ? std::optional<Decimal>(Decimal::parse(paid)) : std::nullopt,
                                  change ? std::optional<Decimal>(Decimal::parse(change)) : std::nullopt);
        };
        // Ids follow insertion order, 1 to 7, and the trailing notes and every expected id set
        // rely on that; the day counts are to kNow.
        sale(QDateTime(QDate(2025, 2, 4), QTime(10, 0)), "Outro", "1.00");                  // 1: 31 days
        sale(QDateTime(QDate(2025, 2, 27), QTime(14, 5, 9)), "Débito", "5.00");             // 2: 8 days
        sale(QDateTime(QDate(2025, 2, 27), QTime(15, 5, 9)), "Crédito", "12.00");           // 3: 7 days 23 h
        sale(QDateTime(QDate(2025, 3, 6), QTime(23, 59)), "Dinheiro", "40.00", "50", "10"); // 4: yesterday
        sale(QDateTime(QDate(2025, 3, 7), QTime(9, 0)), "Dinheiro", "25.90", "30", "4.10"); // 5
        sale(QDateTime(QDate(2025, 3, 7), QTime(10, 0)), "PIX", "10.00");                   // 6
        sale(QDateTime(QDate(2025, 3, 7), QTime(11, 0)), "Dinheiro", "7.01", "10", "2.99"); // 7
        // A sale arriving from the cloud whose stamp cannot be read; the expected sets show it is
        // kept under every period filter rather than dropped.
        db().upsert_cloud_sale(nlohmann::json{{"id", "nuvem-1"}, {"created_at", "ontem à tarde"}, {"total", "3.00"},
                                              {"payment_method", "PIX"}});                   // 8: unreadable date
    }

    // Runs the in-memory form of history_view over every stored sale and collects the kept ids, so
    // the cases compare sets and ignore row order.
    std::set<std::int64_t> ids(const HistoryFilter& filter) {
        std::set<std::int64_t> out;
        for (const auto& row : history_view(db().sales(), filter, kNow).rows) out.insert(row.id);
        return out;
    }
};

// 'Hoje' goes by calendar day: sale 4 is under a day old yet is left out. '7 dias' keeps whole-day
// counts up to 7, so sale 3 (7) stays and sale 2 (8) goes, and '30 dias' keeps 2 but not 1 (31).
// Search is trimmed and case-insensitive, accented letters included. It matches stored text, not
// displayed text: '25.90' finds sale 5 while '25,90' finds nothing, and a lowercase 't' matches
// the stamp's separator. Search, payment and period apply together.
TEST_F(HistoryFilters, PaymentPeriodAndSearchKeepTheRightSales) {
    struct Case {
        HistoryFilter filter;
        std::set<std::int64_t> kept;
    };
    const std::vector<Case> cases = {
        {{"", "Todos", "Todas"}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {{"", "Todos", "Hoje"}, {5, 6, 7, 8}},
        {{"", "Todos", "7 dias"}, {3, 4, 5, 6, 7, 8}},
        {{"", "Todos", "30 dias"}, {2, 3, 4, 5, 6, 7, 8}},
        {{"", "Dinheiro", "Hoje"}, {5, 7}},
        {{"", "Crédito", "Todas"}, {3}},
        {{"  PIX ", "Todos", "Todas"}, {6, 8}},
        {{"pix", "Todos", "Todas"}, {6, 8}},
        {{"25.90", "Todos", "Todas"}, {5}},
        {{"25,90", "Todos", "Todas"}, {}},
        {{"2025-02-27t15", "Todos", "Todas"}, {3}},
        {{"crédito", "Todos", "Todas"}, {3}},
        {{"local", "PIX", "Hoje"}, {6, 8}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ids(c.filter), c.kept) << c.filter.search << " / " << c.filter.payment << " / " << c.filter.period;
}

// The buyer's document filters in SQL and in the page's rule alike, punctuation ignored;
// the row's last cell names the buyer.
TEST_F(HistoryFilters, BuyerDocumentFiltersAndIsShown) {
    // At kNow this sale is the newest of all, so it heads the listed rows checked at the end.
    at(kNow);
    // The buyer document is stored without punctuation; the cases type it with punctuation, in
    // part and in lower case.
    const auto bought = db().save_sale({item(std::nullopt, "Banner", "1", "80")}, Decimal(0), "PIX", "LOCAL", "", "",
                                       "", std::nullopt, std::nullopt, "", {}, "12ABC34501DE35", "Bruno Lima");
    struct Case {
        const char* typed;
        std::set<std::int64_t> kept;
    };
    const std::vector<Case> cases = {
        {"12.ABC.345/01DE-35", {bought}}, {"12abc", {bought}}, {"01de-35", {bought}}, {"529", {}}};
    for (const auto& c : cases) {
        const HistoryFilter filter{"", "Todos", "Todas", c.typed};
        EXPECT_EQ(ids(filter), c.kept) << c.typed;
        std::set<std::int64_t> in_sql;
        // The overload taking the store filters in its query; for each typed document both paths
        // must keep the same ids.
        for (const auto& row : history_view(db(), filter, kNow).rows) in_sql.insert(row.id);
        EXPECT_EQ(in_sql, c.kept) << c.typed;
    }
    const auto rows = history_view(db(), HistoryFilter{}, kNow).rows;
    // The last cell formats the document with its punctuation and appends the buyer's name; a sale
    // with no buyer shows an empty cell.
    EXPECT_EQ(rows.front().cells.back(), "CNPJ 12.ABC.345/01DE-35 • Bruno Lima");
    EXPECT_EQ(rows.back().cells.back(), "");
}

TEST_F(HistoryFilters, SalePaidInPartsShowsUnderEachFormWithItsShare) {
    at(QDateTime(QDate(2025, 3, 7), QTime(12, 0)));
    // 80.00 paid as 50 by PIX and 50 in cash. The receipt check below shows that only 30.00 of the
    // cash counts, the part up to the total.
    const auto mixed = db().save_sale({item(std::nullopt, "Item", "1", "80.00")}, Decimal(0),
                                      std::vector<PaymentPart>{{"PIX", Decimal(50)}, {"Dinheiro", Decimal(50)}});
    struct Case {
        const char* payment;
        const char* revenue;
        bool kept;
    };
    // Today: cash sales 25.90 and 7.01, PIX 10.00 and 3.00 (its stamp does not read); the mixed
    // sale adds 30.00 cash and 50.00 PIX.
    const std::vector<Case> cases = {{"Dinheiro", "R$ 62,91", true}, {"PIX", "R$ 63,00", true},
                                     {"Crédito", "R$ 0,00", false}, {"Todos", "R$ 125,91", true}};
    for (const Case& c : cases) {
        const auto view = history_view(db(), {"", c.payment, "Hoje"}, kNow);
        EXPECT_EQ(view.figures.revenue, c.revenue) << c.payment;
        bool found = false;
        for (const auto& row : view.rows) found = found || row.id == mixed;
        EXPECT_EQ(found, c.kept) << c.payment;
    }
    const Row sale = *db().sale_by_id(mixed);
    const ReceiptData data = backoffice::stored_sale_receipt(sale, db().sale_items(mixed));
    // A sale paid in more than one form prints as 'Misto' and lists its parts, with the cash part
    // cut to what covered the total.
    EXPECT_EQ(data.payment, "Misto");
    EXPECT_EQ(data.payments, (std::vector<PaymentPart>{{"PIX", dec("50")}, {"Dinheiro", dec("30")}}));
}

TEST_F(HistoryFilters, FiguresSumWhatIsShown) {
    // Cash today keeps sales 5 and 7: 25.90 + 7.01 = 32.91 over two sales, and their change is
    // 4.10 + 2.99 = 7.09.
    const auto today_cash = history_view(db().sales(), {"", "Dinheiro", "Hoje"}, kNow);
    EXPECT_EQ(today_cash.figures.revenue, "R$ 32,91");
    EXPECT_EQ(today_cash.figures.count, "2");
    EXPECT_EQ(today_cash.figures.average, "R$ 16,46");  // 16.455 rounded half up
    EXPECT_EQ(today_cash.figures.change, "R$ 7,09");
    ASSERT_EQ(today_cash.rows.size(), 2u);
    EXPECT_EQ(today_cash.rows[0].id, 7);  // newest first, as stored
    // The cells in order are id, the stamp with a space for the 'T', total, paid, change, the
    // payment with the register note, and the fiscal status. Three empty cells follow, the last
    // one being the buyer cell.
    EXPECT_EQ(today_cash.rows[1].cells,
              (std::vector<std::string>{"5", "2025-03-07 09:00:00", "R$ 25,90", "R$ 30,00", "R$ 4,10",
                                        "Dinheiro • sem caixa", "LOCAL", "", "", ""}));  // sold with no register open

    // When nothing matches, every figure is zero, the average included, rather than a division by
    // a zero count.
    const auto none = history_view(db().sales(), {"nada disso", "Todos", "Todas"}, kNow);
    EXPECT_TRUE(none.rows.empty());
    EXPECT_EQ(none.figures.revenue, "R$ 0,00");
    EXPECT_EQ(none.figures.count, "0");
    EXPECT_EQ(none.figures.average, "R$ 0,00");
    EXPECT_EQ(none.figures.change, "R$ 0,00");
}

TEST_F(HistoryFilters, CancelledSalesStayListedButLeaveTheFiguresAndReturnsLowerThem) {
    // Sale 7 is cancelled and sale 5's only item is returned in full, both without moving cash.
    db().cancel_sale(7, {"Cliente desistiu da compra", "gerente", "", CashRefund::NoCashMovement});
    db().return_items(5, {{{db().sale_items(5).at(0).integer("id"), Decimal(1)}}, "Defeito", "", CashRefund::NoCashMovement});
    const auto today_cash = history_view(db().sales(), {"", "Dinheiro", "Hoje"}, kNow);
    ASSERT_EQ(today_cash.rows.size(), 2u);  // both still shown
    EXPECT_EQ(today_cash.rows[0].cells[6], "Cancelada");
    EXPECT_EQ(today_cash.rows[1].cells[6], "LOCAL");
    // The cancelled one keeps its amount beside "Cancelada"; the returned one shows what is left.
    EXPECT_EQ(today_cash.rows[0].cells[2], "R$ 7,01");
    EXPECT_EQ(today_cash.rows[1].cells[2], "R$ 0,00 ↩");
    EXPECT_EQ(today_cash.figures.revenue, "R$ 0,00");  // 7 cancelled, 5 wholly returned
    EXPECT_EQ(today_cash.figures.count, "1");          // the cancelled one does not count
    EXPECT_EQ(today_cash.figures.listed, "2");         // both rows listed ("registros exibidos")
    EXPECT_EQ(today_cash.figures.average, "R$ 0,00");  // over the one sale that counts
    // Change sums only sale 5's 4.10; the cancelled sale's 2.99 leaves the figures along with its
    // amount.
    EXPECT_EQ(today_cash.figures.change, "R$ 4,10");
    const auto today = history_view(db().sales(), {"", "Todos", "Hoje"}, kNow);
    EXPECT_EQ(today.figures.revenue, "R$ 13,00");  // PIX 10.00 and the cloud sale 3.00
    EXPECT_EQ(today.figures.listed, std::to_string(today.rows.size()));
    EXPECT_EQ(today.figures.average, "R$ 4,33");  // 13.00 over the three sales that count
}

TEST_F(HistoryFilters, StoredSaleGivesTheReceiptPrintedAtTheSale) {
    // 2.5 of the first item at 25.90 is 64.75 and two mugs at 30 are 60.00. That makes a subtotal
    // of 124.75, and the 4.75 discount leaves the 120.00 that at_sale states.
    const Cart cart = {item(1, "Lona fosca", "2.5", "25.90", "sqm", "2,50 m x 1,00 m"), item(2, "Caneca", "2", "30")};
    at(kNow);
    const auto id = db().save_sale(cart, Decimal::parse("4.75"), "Dinheiro", "LOCAL", "", "", "",
                                   Decimal::parse("130"), Decimal::parse("9"));
    // sales() lists newest first, so the sale just saved is at the front; the assertion guards
    // that.
    const Row sale = db().sales().front();
    ASSERT_EQ(sale.integer("id"), id);

    // The receipt data as the counter builds it at the moment of sale; the stored sale must
    // rebuild exactly the same printed text.
    ReceiptData at_sale;
    at_sale.sale_id = std::to_string(id);
    at_sale.created_at = "2025-03-07T14:05:09";
    at_sale.items = cart;
    at_sale.subtotal = Decimal::parse("124.75");
    at_sale.discount = Decimal::parse("4.75");
    at_sale.total = Decimal::parse("120.00");
    at_sale.payment = "Dinheiro";
    at_sale.fiscal_status = "LOCAL";
    at_sale.paid_amount = Decimal::parse("130");
    at_sale.change_amount = Decimal::parse("9");
    const ReceiptShop shop{"NIMBRA GRÁFICA", "00.000.000/0001-00", "", "Rua A, 1", "Cidade/UF", "Obrigado!"};

    // A stored sale never cancelled or returned prints no cancellation or return section, and it
    // keeps the item's dimension text.
    const std::string again = build_receipt(shop, backoffice::stored_sale_receipt(sale, db().sale_items(id)));
    EXPECT_EQ(again, build_receipt(shop, at_sale));
    EXPECT_NE(again.find("2,50 m x 1,00 m"), std::string::npos);
    EXPECT_EQ(again.find("CANCELADA"), std::string::npos);
    EXPECT_EQ(again.find("DEVOLU"), std::string::npos);

    // Details and reprint after a return and the cancellation.
    db().return_items(id, {{{db().sale_items(id).at(1).integer("id"), Decimal(1)}}, "Alça quebrada", "Bia",
                           CashRefund::NoCashMovement});
    db().cancel_sale(id, {"Cliente desistiu da compra", "gerente@loja.com", "", CashRefund::NoCashMovement});
    // Passing the returns adds the return section; the cancellation's time, user and reason are
    // read from the stored sale row itself.
    const Row cancelled = *db().sale_by_id(id);
    const std::string details = build_receipt(
        shop, backoffice::stored_sale_receipt(cancelled, db().sale_items(id), db().sale_returns(id)));
    // A returned mug refunds its share after the discount. The mugs' 60.00 of the 124.75 subtotal
    // bears 60 / 124.75 × 4.75 ≈ 2.28 of the discount, about 1.14 per mug, so 30.00 − 1.14 =
    // 28.86.
    EXPECT_NE(details.find("\nDEVOLUÇÕES\nCaneca  1 un  R$ 28,86\nTotal devolvido:"), std::string::npos) << details;
    EXPECT_NE(details.find("VENDA CANCELADA"), std::string::npos) << details;
    EXPECT_NE(details.find("\nEm: 2025-03-07 14:05:09 por gerente@loja.com\nMotivo: Cliente desistiu da compra\n"),
              std::string::npos)
        << details;
    // Without the returns argument the reprint still shows the cancellation, since that comes from
    // the sale row.
    const std::string reprint = build_receipt(shop, backoffice::stored_sale_receipt(cancelled, db().sale_items(id)));
    EXPECT_NE(reprint.find("VENDA CANCELADA"), std::string::npos);
    // history_row formats one stored sale on its own, with the same 'Cancelada' status cell the
    // view uses.
    EXPECT_EQ(backoffice::history_row(cancelled).cells[6], "Cancelada");
}

// An authorised sale of one mug, as the counter stores it.
std::int64_t save_authorised(DB& db, const std::string& key) {
    // Stores an authorised fiscal sale with the given key, a protocol and '{}' as its stored
    // document, paid exactly with no change.
    return db.save_sale({item(1, "Caneca", "1", "30")}, Decimal(0), "PIX", "AUTORIZADA", key, "135250000000001", "{}",
                        Decimal(30), Decimal(0));
}

const std::string kKey = "35250312345678000190650010000000421000000420";
const ReceiptShop kShop{"NIMBRA GRÁFICA", "00.000.000/0001-00", "", "", "", "Obrigado!"};

// A store without the consultation columns yields empty QR and buyer fields. The print job
// therefore has no QR code, prints the key in groups of four over two lines followed by the
// protocol, and names no consumer.
TEST_F(HistoryFilters, StoredAuthorisedSaleWithoutConsultationColumnsReprintsKeyAndProtocol) {
    at(kNow);
    const auto id = save_authorised(db(), kKey);
    const ReceiptData data = backoffice::stored_sale_receipt(*db().sale_by_id(id), db().sale_items(id));
    EXPECT_EQ(data.access_key, kKey);
    EXPECT_EQ(data.protocol, "135250000000001");
    EXPECT_EQ(data.nfce_qrcode, "");
    EXPECT_EQ(data.buyer_document, "");
    const PrintJob job = receipt_print_job(kShop, data);
    EXPECT_FALSE(job.qr.has_value());
    EXPECT_NE(job.text.find("Chave de acesso:\n3525 0312 3456 7800 0190 6500\n1000 0000 4210 0000 0420\n"
                            "Protocolo: 135250000000001\n"),
              std::string::npos)
        << job.text;
    EXPECT_NE(job.text.find("CONSUMIDOR NÃO IDENTIFICADO"), std::string::npos);
}

TEST_F(HistoryFilters, StoredAuthorisedSaleReprintsItsDanfe) {
    // The columns the sale store gains for the integrator's answer and the buyer (added here
    // before the first read, as an upgraded store has them when it opens).
    auto& c = db().connection();
    const auto present = db().table_columns("sales");
    // Only missing columns are added, since adding an existing one again would fail; each one
    // defaults to an empty string.
    for (const char* column : {"nfce_url", "nfce_qrcode", "nfce_authorized_at", "buyer_document", "buyer_name"})
        if (!present.count(column)) c.exec(std::string("ALTER TABLE sales ADD COLUMN ") + column + " TEXT NOT NULL DEFAULT ''");
    at(kNow);
    const auto id = save_authorised(db(), kKey);
    // Fills the added columns directly, as if the sale had stored the integrator's answer and the
    // buyer.
    c.exec("UPDATE sales SET nfce_url = 'https://nfce.fazenda.sp.gov.br/consulta', nfce_qrcode = "
           "'https://nfce.fazenda.sp.gov.br/qrcode?p=" + kKey + "|2|1|1|AB12', nfce_authorized_at = "
           "'2025-03-07T14:05:12', buyer_document = '12ABC34501DE35', buyer_name = 'Gráfica Nova' WHERE id = " +
           std::to_string(id));
    // The reprint takes the QR content verbatim and prints the consultation address. The
    // authorisation time gets a space for the 'T', and the buyer document is printed with
    // punctuation under the consumer heading.
    const ReceiptData data = backoffice::stored_sale_receipt(*db().sale_by_id(id), db().sale_items(id), db().sale_returns(id));
    const PrintJob job = receipt_print_job(kShop, data);
    ASSERT_TRUE(job.qr.has_value());
    EXPECT_EQ(job.qr->payload, "https://nfce.fazenda.sp.gov.br/qrcode?p=" + kKey + "|2|1|1|AB12");
    EXPECT_NE(job.text.find("Consulte pela chave de acesso em:\nhttps://nfce.fazenda.sp.gov.br/consulta\n"),
              std::string::npos)
        << job.text;
    EXPECT_NE(job.text.find("Data de autorização: 2025-03-07 14:05:12\n"), std::string::npos) << job.text;
    EXPECT_NE(job.text.find("CONSUMIDOR CNPJ: 12.ABC.345/01DE-35\nGráfica Nova\n"), std::string::npos) << job.text;
}

// The reprint of an authorised sale carries the integrator's QR content, consultation
// address and authorisation time as the sale stored them.
TEST_F(HistoryFilters, StoredSaleKeepsTheNfceAnswerForTheReprint) {
    at(kNow);
    // SaleNfceAnswer passes the QR content, the consultation address and the authorisation time
    // through save_sale; the reprint reads each back unchanged, the time's offset included.
    const auto id = db().save_sale({item(1, "Caneca", "1", "30")}, Decimal(0), "PIX", "AUTORIZADA",
                                   "35250312345678000190650010000000011000000010", "135", "{}", std::nullopt,
                                   std::nullopt, "", SaleNfceAnswer{"https://nfce.example/qr?p=1|2",
                                                                    "https://nfce.example/consulta", "2025-03-07T14:05:12-03:00"});
    const ReceiptData reprint = backoffice::stored_sale_receipt(*db().sale_by_id(id), db().sale_items(id));
    EXPECT_EQ(reprint.nfce_qrcode, "https://nfce.example/qr?p=1|2");
    EXPECT_EQ(reprint.nfce_url, "https://nfce.example/consulta");
    EXPECT_EQ(reprint.authorized_at, "2025-03-07T14:05:12-03:00");
    EXPECT_EQ(reprint.access_key, "35250312345678000190650010000000011000000010");
}

}  // namespace
}  // namespace nimbra::test
