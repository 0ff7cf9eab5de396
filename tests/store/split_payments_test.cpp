// Sales paid in parts in the store: change, the cash register's share, refunds by the refund
// rule, the sales file, older sales read as one payment, and the delivery of an order.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/store/db.h"
#include "app/store/sale_figures.h"
#include "tests/store/store_fixture.h"
#include "tests/support/old_store_tables.h"

namespace nimbra {
namespace {

using testing::expect_store_error;
using testing::expect_store_error_with;
using testing::line;
using testing::StoreTest;
using orders::Status;

using Parts = std::vector<PaymentPart>;

// Renders each stored payment as "method kept/handed". A positive refunded amount is added as "
// -amount", and parts flagged prepaid get " sinal", which in the delivery tests marks the order's
// deposit parts. Parts are joined with " | " in stored order, so the expected strings also pin
// that order.
std::string parts_text(const std::vector<SalePayment>& parts) {
    std::string out;
    for (const SalePayment& p : parts) {
        out += (out.empty() ? "" : " | ") + p.method + " " + p.amount.to_string() + "/" + p.handed.to_string();
        if (p.refunded.signum() > 0) out += " -" + p.refunded.to_string();
        if (p.prepaid) out += " sinal";
    }
    return out;
}

// Renders refunded parts as "method amount" in the order the refund produced them, so a test can
// assert the order in which methods were refunded as well as the amounts.
std::string refund_text(const Parts& parts) {
    std::string out;
    for (const PaymentPart& p : parts) out += (out.empty() ? "" : " | ") + p.method + " " + dec(p.amount).to_string();
    return out;
}

// two_lines totals 1 x 40 + 2 x 20 = 80.00, the figure most cases below are traced against.
class SplitPaymentsTest : public StoreTest {
protected:
    // Two lines of 40.00: 80.00.
    Cart two_lines() { return {line(std::nullopt, "Adesivo", "1", "40"), line(std::nullopt, "Caneca", "2", "20")}; }
};

// Each case saves a fresh sale of 80.00 and checks how the handed parts were stored. Change always
// comes out of the cash part only: for PIX 50 plus cash 50, 100 is paid, 20 is change, and cash is
// stored as 30 kept of 50 handed while PIX stays 50/50. Two cash parts are stored as one part,
// Dinheiro 80/90, and the payment is labelled with the single method. Mixed methods are labelled
// "Misto". Three methods that add up exactly (10 + 20.50 + 49.50) leave no change.
TEST_F(SplitPaymentsTest, StoresEachPartWithChangeFromCashOnly) {
    struct Case {
        const char* name;
        Parts handed;
        const char* payment;
        const char* paid;
        const char* change;
        const char* stored;
    };
    const std::vector<Case> cases = {
        {"pix and cash with change", {{"PIX", dec("50")}, {"Dinheiro", dec("50")}}, "Misto", "100.00", "20.00",
         "PIX 50.00/50.00 | Dinheiro 30.00/50.00"},
        {"cash only", {{"Dinheiro", dec("100")}}, "Dinheiro", "100.00", "20.00", "Dinheiro 80.00/100.00"},
        {"card exact", {{"Crédito", dec("80")}}, "Crédito", "80.00", "0.00", "Crédito 80.00/80.00"},
        {"cash in two notes", {{"Dinheiro", dec("30")}, {"Dinheiro", dec("60")}}, "Dinheiro", "90.00", "10.00",
         "Dinheiro 80.00/90.00"},
        {"three methods", {{"Débito", dec("10")}, {"PIX", dec("20.5")}, {"Dinheiro", dec("49.50")}}, "Misto", "80.00",
         "0.00", "Débito 10.00/10.00 | PIX 20.50/20.50 | Dinheiro 49.50/49.50"},
    };
    for (const Case& c : cases) {
        // All cases run on one store, so each sale gets its own id; the trace names the failing
        // case.
        SCOPED_TRACE(c.name);
        const auto id = db().save_sale(two_lines(), dec(0), c.handed);
        const Row sale = *db().sale_by_id(id);
        EXPECT_EQ(sale.text("total"), "80.00");
        EXPECT_EQ(sale.text("payment"), c.payment);
        EXPECT_EQ(sale.text("paid_amount"), c.paid);
        EXPECT_EQ(sale.text("change_amount"), c.change);
        EXPECT_EQ(parts_text(db().sale_payments(id)), c.stored);
    }
}

// Each refusal is traced against the 80.00 total. An empty list is refused. PIX 30 leaves 50
// unpaid. After PIX 50 only 30 remains, so credit 40 would need change, and change only comes from
// cash. A zero part is refused even when the other parts cover the total.
TEST_F(SplitPaymentsTest, RefusesPartsThatDoNotPayAndStoresNothing) {
    struct Case {
        Parts handed;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{}, "Informe a forma de pagamento."},
        {{{"PIX", dec("30")}}, "Falta receber R$ 50,00."},
        {{{"PIX", dec("50")}, {"Crédito", dec("40")}}, "Crédito não pode passar do valor que falta: R$ 30,00. Troco só em dinheiro."},
        {{{"PIX", dec("0")}, {"Dinheiro", dec("80")}}, "Informe um valor maior que zero para PIX."},
    };
    for (const Case& c : cases) expect_store_error([&] { db().save_sale(two_lines(), dec(0), c.handed); }, c.message);
    // Checking that no sale exists after all four refusals proves a refused save writes nothing,
    // not only that it throws.
    EXPECT_TRUE(db().sales().empty());
}

// The register opens with 100. The mixed sale keeps 30 in cash (50 handed minus 20 change). The
// single-method cash sale counts its whole 25.50. The PIX plus debit sale adds nothing. So cash
// sales are 30 + 25.50 = 55.50 over 2 sales, and the expected drawer is 100 + 55.50 = 155.50.
TEST_F(SplitPaymentsTest, CashSessionTakesOnlyTheCashPart) {
    const auto session = db().open_cash_session(dec("100"));
    const auto mixed = db().save_sale(two_lines(), dec(0), {{"PIX", dec("50")}, {"Dinheiro", dec("50")}});  // 30 kept
    // Passing a method name instead of parts saves the sale as one payment of that method for the
    // whole total.
    db().save_sale({line(std::nullopt, "Cópia", "1", "25.50")}, dec(0), "Dinheiro");                        // older form
    const auto no_cash = db().save_sale(two_lines(), dec(0), {{"PIX", dec("30")}, {"Débito", dec("50")}});
    const CashSummary s = db().cash_summary(session);
    EXPECT_EQ(s.cash_sales, dec("55.50"));
    EXPECT_EQ(s.cash_sale_count, 2);
    EXPECT_EQ(s.expected, dec("155.50"));
    EXPECT_EQ(db().sale_by_id(mixed)->integer("cash_session_id"), session);
    // A sale with no cash part is not tied to the open register at all.
    EXPECT_TRUE(db().sale_by_id(no_cash)->is_null("cash_session_id"));
}

TEST_F(SplitPaymentsTest, RefundsFollowTheRuleCashFirstThenLastPaid) {
    const auto session = db().open_cash_session(dec("0"));
    // Card first, then cash: 50 + 30.
    const auto returned = db().save_sale(two_lines(), dec(0), {{"Crédito", dec("50")}, {"Dinheiro", dec("30")}});
    const Rows lines = db().sale_items(returned);
    // A return lists item ids with quantities, then the reason, the operator and where any cash
    // refund is taken from.
    RefundOutcome first = db().return_items(returned, SaleReturn{{{lines[0].integer("id"), dec(1)}}, "defeito", "Bia", CashRefund::InOpenSession});
    EXPECT_EQ(first.refund, dec("40"));
    EXPECT_EQ(refund_text(first.parts), "Dinheiro 30.00 | Crédito 10.00");
    ASSERT_TRUE(first.cash_movement.has_value());
    RefundOutcome second = db().return_items(returned, SaleReturn{{{lines[1].integer("id"), dec(2)}}, "defeito", "Bia", CashRefund::InOpenSession});
    EXPECT_EQ(refund_text(second.parts), "Crédito 40.00");
    EXPECT_FALSE(second.cash_movement.has_value());
    // After both returns each stored part shows it was refunded in full.
    EXPECT_EQ(parts_text(db().sale_payments(returned)), "Crédito 50.00/50.00 -50.00 | Dinheiro 30.00/30.00 -30.00");

    // A cancellation hands every part back by its own method; only cash leaves the drawer.
    const auto cancelled = db().save_sale(two_lines(), dec(0), {{"PIX", dec("50")}, {"Dinheiro", dec("50")}});
    // The drawer reads 0 opening + 30 kept by the first sale - 30 refunded + 30 kept by this sale
    // (50 handed minus 20 change) = 30.
    EXPECT_EQ(db().cash_summary(session).expected, dec("30"));  // 30 in, 30 out, 30 in
    RefundOutcome c = db().cancel_sale(cancelled, SaleCancellation{"desistiu", "Bia", "", CashRefund::InOpenSession});
    EXPECT_EQ(refund_text(c.parts), "Dinheiro 30.00 | PIX 50.00");
    // The cancellation takes the 30 cash back out, so the drawer returns to its opening 0.
    EXPECT_EQ(db().cash_summary(session).expected, dec("0"));

    // Cash handed back outside the register: the parts say so, no movement.
    const auto outside = db().save_sale(two_lines(), dec(0), {{"PIX", dec("70")}, {"Dinheiro", dec("10")}});
    // With NoCashMovement the refund still lists the cash part, but nothing is recorded against
    // the register.
    RefundOutcome o = db().cancel_sale(outside, SaleCancellation{"desistiu", "Bia", "", CashRefund::NoCashMovement});
    EXPECT_EQ(refund_text(o.parts), "Dinheiro 10.00 | PIX 70.00");
    EXPECT_FALSE(o.cash_movement.has_value());

    // An older single-payment sale behaves as before: a PIX sale moves no cash.
    const auto pix = db().save_sale(two_lines(), dec(0), "PIX");
    // A sale saved with the method name alone is refunded as one part for its whole total.
    RefundOutcome p = db().cancel_sale(pix, SaleCancellation{"desistiu", "Bia", "", CashRefund::InOpenSession});
    EXPECT_EQ(refund_text(p.parts), "PIX 80.00");
    EXPECT_FALSE(p.cash_movement.has_value());
}

// The mixed sale has two item lines and the debit sale one, and the export returns 3, one per item
// line. The file is read as bytes and split on CRLF, so 4 records are expected: the header plus
// the 3 item lines.
TEST_F(SplitPaymentsTest, SalesFileListsThePartsLast) {
    db().save_sale(two_lines(), dec(0), {{"PIX", dec("50")}, {"Dinheiro", dec("50")}});
    db().save_sale({line(std::nullopt, "Cópia", "1", "2")}, dec(0), "Débito");
    const auto path = dir_ / "vendas.csv";
    EXPECT_EQ(db().export_sales_csv(path), 3);
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> records;
    std::string rest = text.str();
    for (std::size_t at = 0; at < rest.size();) {
        const std::size_t end = rest.find("\r\n", at);
        records.push_back(rest.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(records.size(), 4u);
    EXPECT_TRUE(records[0].ends_with(";CPF/CNPJ do comprador;Pagamentos"));
    // Every item line of the mixed sale repeats the sale's parts, with cash at the 30 kept, not
    // the 50 handed.
    EXPECT_TRUE(records[1].ends_with(";PIX 50.00 + Dinheiro 30.00"));
    EXPECT_TRUE(records[2].ends_with(";PIX 50.00 + Dinheiro 30.00"));
    EXPECT_TRUE(records[3].ends_with(";Débito 2.00"));  // a sale of one payment: the method and total
}

// Filtering by either method of the mixed sale finds only that sale, and the credit sale saved by
// name matches neither filter.
TEST_F(SplitPaymentsTest, HistoryFilterAndReceiptListingSeeTheParts) {
    const auto mixed = db().save_sale(two_lines(), dec(0), {{"PIX", dec("50")}, {"Dinheiro", dec("50")}});
    const auto card = db().save_sale(two_lines(), dec(0), "Crédito");
    for (const char* method : {"PIX", "Dinheiro"}) {
        SalesFilter f;
        f.payment = method;
        const Rows kept = db().recent_sales_matching(f);
        ASSERT_EQ(kept.size(), 1u) << method;
        EXPECT_EQ(kept[0].integer("id"), mixed);
        EXPECT_TRUE(sale_paid_with(kept[0], method));
    }
    const Row sale = *db().sale_by_id(mixed);
    // Listed parts carry the kept amounts, so cash shows 30. A sale saved with a single method
    // name lists no parts, and sale_paid_with does not match it with another method.
    EXPECT_EQ(listed_payment_parts(sale), (Parts{{"PIX", dec("50")}, {"Dinheiro", dec("30")}}));
    EXPECT_TRUE(listed_payment_parts(*db().sale_by_id(card)).empty());
    EXPECT_FALSE(sale_paid_with(*db().sale_by_id(card), "PIX"));
}

// Builds an old-layout database through a raw connection, with two sales that have only the
// payment column and one item each. It then opens it with DB, which must read each old sale as a
// single part of its method and total.
TEST(SplitPaymentsUpgrade, OlderSalesReadAsOnePayment) {
    const auto dir = testing::make_temp_dir();
    const auto path = dir / "nimbra.db";
    {
        // The raw connection closes at the end of this block, before DB opens the same file.
        sql::Connection old(path);
        old.exec(testing::kOldSalesTables);
        old.exec("INSERT INTO sales (created_at, subtotal, discount, total, payment) VALUES "
                 "('2024-01-02T10:00:00', '15.00', '0.00', '15.00', 'Dinheiro'), "
                 "('2024-01-02T11:00:00', '30.00', '0.00', '30.00', 'PIX')");
        old.exec("INSERT INTO sale_items (sale_id, product_id, code, name, qty, unit_price, total) VALUES "
                 "(1, NULL, '', 'Banner', '1', '15.00', '15.00'), (2, NULL, '', 'Arte', '1', '30.00', '30.00')");
    }
    {
        DB db(path);
        EXPECT_EQ(parts_text(db.sale_payments(1)), "Dinheiro 15.00/15.00");
        EXPECT_EQ(parts_text(db.sale_payments(2)), "PIX 30.00/30.00");
        // Sale 3 does not exist, so it has no parts rather than raising an error.
        EXPECT_TRUE(db.sale_payments(3).empty());
        // Opening the old file with DB adds the order_id column to sales.
        EXPECT_TRUE(db.table_columns("sales").count("order_id"));
        // Refunds of an older cash sale still leave the drawer in full.
        const auto session = db.open_cash_session(dec("50"));
        const RefundOutcome r = db.cancel_sale(1, SaleCancellation{"erro", "Bia", "", CashRefund::InOpenSession});
        EXPECT_EQ(refund_text(r.parts), "Dinheiro 15.00");
        // The register opens with 50 and the old cash sale refunds its full 15, so 50 - 15 = 35.
        EXPECT_EQ(db.cash_summary(session).expected, dec("35"));
        // Each old sale has one item, so the export writes 2 records after the header.
        EXPECT_EQ(db.export_sales_csv(dir / "v.csv"), 2);
    }
    std::filesystem::remove_all(dir);
}

// A reports' summary from before the parts counted sales per method is built again.
TEST_F(SplitPaymentsTest, AnOlderReportSummaryIsBuiltAgain) {
    auto& c = db().connection();
    // Dropping payment_sales recreates the older summary layout. A day is marked fresh with one
    // slot row, so the rebuild must be seen to clear them.
    c.exec("ALTER TABLE report_slot_sums DROP COLUMN payment_sales");
    c.exec("INSERT INTO report_fresh_days (day) VALUES (20250307)");
    c.exec("INSERT INTO report_slot_sums (day, hour, payment, sales, revenue_cents, discount_cents) "
           "VALUES (20250307, 14, 'Misto', 1, 8000, 0)");
    // After the reopen the column is back, and the stale fresh-day mark and slot sums are gone, so
    // the summary is computed again.
    reopen();
    auto& after = db().connection();
    EXPECT_EQ(after.prepare("SELECT count(*) AS n FROM pragma_table_info('report_slot_sums') WHERE name = 'payment_sales'")
                  .first()->integer("n"), 1);
    EXPECT_EQ(after.prepare("SELECT count(*) AS n FROM report_fresh_days").first()->integer("n"), 0);
    EXPECT_EQ(after.prepare("SELECT count(*) AS n FROM report_slot_sums").first()->integer("n"), 0);
}

// The fixture adds ready_order, which later tests deliver, refuse or pay off.
class DeliveryTest : public SplitPaymentsTest {
protected:
    // 2 x 50 tracked mugs + a 150 banner: 250.00, 100 of deposit (PIX 60, cash 40), ready.
    std::int64_t ready_order() {
        // The mug is tracked with a stock of 5. Later tests see it still at 5 before delivery and
        // at 3 after it.
        mug_ = db().add_product("CAN", "Caneca", dec("50"), "", "", "", 5, true);
        // The mugs come to 2 x 50 = 100 and the banner to 3 sqm x 50 = 150, so the order totals
        // 250 and owes 250 - 100 = 150 after the deposit.
        Cart items = {line(mug_, "Caneca", "2", "50"), line(std::nullopt, "Banner", "3", "50", "sqm")};
        const auto id = db().create_order(OrderToStore{items, {"", "ilhós"}, dec(0), std::nullopt, "Ana Souza", "",
                                                       "529.982.247-25", "2025-03-08T17:00", "", std::nullopt, "Bia"});
        db().add_order_deposit(id, {{"PIX", dec("60")}, {"Dinheiro", dec("40")}}, "Bia");
        // The order goes through production to Ready, because only a Ready order can be delivered.
        db().move_order_status(id, Status::InProduction, "Bia");
        db().move_order_status(id, Status::Ready, "Bia");
        return id;
    }
    std::int64_t mug_ = 0;
};

// The register opens with 10, and the deposit's 40 in cash brings it to 50. The 150 balance is
// paid with debit 100 plus cash 100 = 200, so 50 is change and cash keeps 50. The sale records
// paid 300 and change 50. Its parts list the deposit parts, marked sinal, ahead of the parts
// handed at delivery.
TEST_F(DeliveryTest, DeliversWithTheExactBalanceAndLinksSaleAndOrder) {
    const auto session = db().open_cash_session(dec("10"));
    const auto order_id = ready_order();
    EXPECT_EQ(db().cash_summary(session).expected, dec("50"));  // the deposit's cash came in on its day
    const auto sale_id = db().deliver_order(order_id, {{"Débito", dec("100")}, {"Dinheiro", dec("100")}}, "Caio");

    const Row sale = *db().sale_by_id(sale_id);
    EXPECT_EQ(sale.text("total"), "250.00");
    EXPECT_EQ(sale.text("payment"), "Misto");
    EXPECT_EQ(sale.text("paid_amount"), "300.00");  // 100 deposit + 200 handed now
    EXPECT_EQ(sale.text("change_amount"), "50.00");
    EXPECT_EQ(sale.integer("order_id"), order_id);
    EXPECT_EQ(sale.text("operator_name"), "Caio");
    // The buyer document is stored as digits only.
    EXPECT_EQ(sale.text("buyer_document"), "52998224725");  // typed punctuated on the order
    EXPECT_EQ(sale.text("buyer_name"), "Ana Souza");
    EXPECT_EQ(parts_text(db().sale_payments(sale_id)),
              "PIX 60.00/60.00 sinal | Dinheiro 40.00/40.00 sinal | Débito 100.00/100.00 | Dinheiro 50.00/100.00");
    EXPECT_EQ(db().sale_items(sale_id).size(), 2u);
    // The mugs leave stock only now, so 5 - 2 = 3.
    EXPECT_EQ(db().product_by_id(mug_)->integer("stock"), 3);  // stock leaves at delivery

    const Row order = *db().order(order_id);
    EXPECT_EQ(order.text("status"), "entregue");
    EXPECT_EQ(order.integer("sale_id"), sale_id);
    EXPECT_EQ(order.text("paid"), "250.00");
    const Rows events = db().order_events(order_id);
    EXPECT_EQ(events.back().text("to_status"), "entregue");
    EXPECT_EQ(events.back().text("operator_name"), "Caio");
    EXPECT_EQ(events.back().text("note"), "Venda nº " + std::to_string(sale_id));

    // The register counts the cash of the delivery (50 kept), not the deposit again.
    const CashSummary cash = db().cash_summary(session);
    EXPECT_EQ(cash.cash_sales, dec("50"));
    // The drawer holds 10 + 40 deposit + 50 kept at delivery = 100, and cash sales count only the
    // delivery's 50.
    EXPECT_EQ(cash.expected, dec("100"));

    // Cancelling the delivered sale hands the cash back first, then the last paid.
    const RefundOutcome r = db().cancel_sale(sale_id, SaleCancellation{"devolvido", "Caio", "", CashRefund::InOpenSession});
    // Cash comes back first: the 40 deposit plus the 50 kept = 90. Then comes the last paid, debit
    // 100, and finally PIX 60. The drawer goes from 100 - 90 to 10.
    EXPECT_EQ(refund_text(r.parts), "Dinheiro 90.00 | Débito 100.00 | PIX 60.00");
    EXPECT_EQ(db().cash_summary(session).expected, dec("10"));
}

// Every case is traced against the 150 balance. An empty payment is refused. PIX 100 leaves 50
// unpaid. PIX 150.01 exceeds the balance, and only cash may give change. A negative cash part is
// refused. None of these may create a sale, move the order on or take stock.
TEST_F(DeliveryTest, RefusesWhatDoesNotDeliverAndChangesNothing) {
    db().open_cash_session(dec("0"));
    const auto order_id = ready_order();
    struct Case {
        Parts balance;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{}, "Receba o saldo de R$ 150,00 para entregar o pedido."},
        {{{"PIX", dec("100")}}, "Falta receber R$ 50,00 do saldo do pedido."},
        {{{"PIX", dec("150.01")}}, "PIX não pode passar do valor que falta: R$ 150,00. Troco só em dinheiro."},
        {{{"Dinheiro", dec("-1")}}, "Informe um valor maior que zero para Dinheiro."},
    };
    for (const Case& c : cases) expect_store_error([&] { db().deliver_order(order_id, c.balance, "Caio"); }, c.message);
    EXPECT_TRUE(db().sales().empty());
    EXPECT_EQ(db().order(order_id)->text("status"), "pronto");
    EXPECT_EQ(db().product_by_id(mug_)->integer("stock"), 5);

    // Only a ready order delivers; a delivered or cancelled one never again.
    const auto waiting = db().create_order(OrderToStore{two_lines(), {}, dec(0), std::nullopt, "Caio", "", "",
                                                        "2025-03-08T17:00", "", std::nullopt, "Bia"});
    expect_store_error([&] { db().deliver_order(waiting, {{"PIX", dec("80")}}, "Caio"); },
                       "Só um pedido \"Pronto para retirada\" pode ser entregue.");
    db().cancel_order(waiting, "Bia", "desistiu", CashRefund::InOpenSession);
    expect_store_error([&] { db().deliver_order(waiting, {{"PIX", dec("80")}}, "Caio"); }, "O pedido já está cancelado.");
    db().deliver_order(order_id, {{"PIX", dec("150")}}, "Caio");
    expect_store_error([&] { db().deliver_order(order_id, {{"PIX", dec("150")}}, "Caio"); }, "O pedido já está entregue.");
    // For an unknown id only part of the message is checked.
    expect_store_error_with([&] { db().deliver_order(999, {}, "Caio"); }, "não encontrado");
}

// Cash taken while no register was open is shown apart ("fora do caixa"): for a sale paid in
// parts only its cash part, and for a delivery only the balance's cash; the deposit's cash
// was counted by the register of its own day.
TEST_F(DeliveryTest, CashOutsideTheRegisterIsOnlyTheCashTakenThen) {
    // Today's date is the first 10 characters of the store's clock text.
    const std::string today = db().now_text().substr(0, 10);
    db().open_cash_session(dec("0"));
    const auto order_id = ready_order();
    // The deposit's 40 was counted by the session opened here, which is then closed, so the
    // delivery below happens with no register open.
    db().close_cash_session(dec("40"));
    // A balance of 150 is paid with 160, so 10 is change and the 50 kept is the only cash outside
    // a register: 5000 cents, 1 entry.
    db().deliver_order(order_id, {{"PIX", dec("100")}, {"Dinheiro", dec("60")}}, "Caio");  // 50 kept, 10 of change
    CashOutsideSessions outside = db().cash_outside_sessions(today);
    EXPECT_EQ(outside.count, 1);
    EXPECT_EQ(outside.total_cents, 5000);

    const auto mixed = db().save_sale(two_lines(), dec(0), {{"PIX", dec("70")}, {"Dinheiro", dec("10")}});
    db().save_sale({line(std::nullopt, "Cópia", "1", "25.50")}, dec(0), "Dinheiro");  // the older form: its total
    outside = db().cash_outside_sessions(today);
    EXPECT_EQ(outside.count, 3);
    // The mixed sale adds its 10 in cash and the sale saved by method name adds its whole 25.50,
    // for 3 entries.
    EXPECT_EQ(outside.total_cents, 5000 + 1000 + 2550);
    // The cash handed back outside the register leaves the figure.
    db().cancel_sale(mixed, SaleCancellation{"desistiu", "Bia", "", CashRefund::NoCashMovement});
    EXPECT_EQ(db().cash_outside_sessions(today).total_cents, 5000 + 2550);
}

// A further 150 on credit brings the deposits to 250, so no balance is left. Any payment offered
// is refused, and an empty list delivers with change 0. The sale is labelled Misto because the
// deposits used several methods, and it is not tied to the open register since no cash was taken.
TEST_F(DeliveryTest, AnOrderPaidInFullDeliversWithoutBalance) {
    db().open_cash_session(dec("0"));
    const auto order_id = ready_order();
    db().add_order_deposit(order_id, {{"Crédito", dec("150")}}, "Bia");
    expect_store_error([&] { db().deliver_order(order_id, {{"Dinheiro", dec("1")}}, "Caio"); },
                       "O pedido já está pago; não há saldo a receber.");
    const auto sale_id = db().deliver_order(order_id, {}, "Caio");
    EXPECT_EQ(db().sale_by_id(sale_id)->text("payment"), "Misto");
    EXPECT_EQ(db().sale_by_id(sale_id)->text("change_amount"), "0.00");
    EXPECT_TRUE(db().sale_by_id(sale_id)->is_null("cash_session_id"));
}

}  // namespace
}  // namespace nimbra
