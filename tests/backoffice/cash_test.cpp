/*
 * Checks the cash drawer view, the closing texts and the cash summary against a store whose clock
 * is set minute by minute. Each test moves the clock with step and records openings, movements,
 * sales, returns and order deposits through db(). It then reads the result back through
 * load_cash_view, cash_summary or the text builders. The expected amount counts only money paid in
 * cash, so a PIX sale changes neither the expected total nor the cash sales count.
 */
#include <gtest/gtest.h>

#include "app/backoffice/cash.h"
#include "tests/backoffice/store_at.h"

namespace nimbra::test {
namespace {

using namespace backoffice;

// step(minute) passes a fixed moment, 2025-03-07 at 09:minute, to at(), so the stored times can be
// checked exactly: step(2) shows up as "2025-03-07 09:02:00" in the view's rows.
class CashView : public StoreAt {
protected:
    void step(int minute) { at(QDateTime(QDate(2025, 3, 7), QTime(9, minute))); }
};

// With no session ever opened, the view reports the drawer closed, zero expected, zero cash sales
// and an empty table.
TEST_F(CashView, ClosedDrawerWithNoHistory) {
    const auto view = load_cash_view(db());
    EXPECT_FALSE(view.open_session);
    EXPECT_EQ(view.status, "Fechado");
    EXPECT_EQ(view.expected, "R$ 0,00");
    EXPECT_EQ(view.cash_sales, "0");
    EXPECT_TRUE(view.rows.empty());
}

// Sales change the totals but are not listed as rows; only the opening and the manual movements
// appear, newest first.
TEST_F(CashView, OpenSessionFiguresMovementsNewestFirstThenClosings) {
    step(0);
    db().open_cash_session(Decimal(100));
    step(1);
    db().add_cash_movement("entrada", Decimal(20), "Troco do banco");
    step(2);
    db().add_cash_movement("saida", Decimal(30), "Pagamento do motoboy");
    step(3);
    db().save_sale({item(std::nullopt, "Cópia", "1", "50")}, Decimal(0), "Dinheiro");
    db().save_sale({item(std::nullopt, "Cópia", "1", "12")}, Decimal(0), "PIX");

    auto view = load_cash_view(db());
    EXPECT_EQ(view.open_session, 1);
    EXPECT_EQ(view.status, "Aberto #1");
    // 100 opening + 20 entrada − 30 saida + 50 cash sale = 140; the 12 PIX sale is left out, which
    // is also why cash_sales is "1".
    EXPECT_EQ(view.expected, "R$ 140,00");
    EXPECT_EQ(view.cash_sales, "1");
    EXPECT_EQ(view.rows, (std::vector<std::vector<std::string>>{
                             {"2025-03-07 09:02:00", "Saida", "R$ 30,00", "Pagamento do motoboy"},
                             {"2025-03-07 09:01:00", "Entrada", "R$ 20,00", "Troco do banco"},
                             {"2025-03-07 09:00:00", "Abertura", "R$ 100,00", "Caixa nº 1"}}));

    // Counting 134.50 against an expected 140 gives a difference of −5.50. After session 2 opens,
    // the rows show its opening and then session 1's closing, but no longer session 1's movements.
    step(4);
    db().close_cash_session(Decimal::parse("134.50"));
    step(5);
    db().open_cash_session(Decimal(0));
    view = load_cash_view(db());
    EXPECT_EQ(view.status, "Aberto #2");
    EXPECT_EQ(view.expected, "R$ 0,00");
    EXPECT_EQ(view.rows, (std::vector<std::vector<std::string>>{
                             {"2025-03-07 09:05:00", "Abertura", "R$ 0,00", "Caixa nº 2"},
                             {"2025-03-07 09:04:00", "Fechamento #1", "R$ 140,00",
                              "Contado: R$ 134,50 | Diferença: R$ -5,50"}}));
}

// The difference is counted minus expected, so a count of 160 against 165.50 reads −5,50. Amounts
// are formatted with a comma and two decimals.
TEST(CashTexts, PromptsAndMessages) {
    EXPECT_EQ(cash_kind_label("entrada"), "Entrada");
    EXPECT_EQ(cash_kind_label("saida"), "Saida");
    EXPECT_EQ(cash_movement_title("entrada"), "Reforço");
    EXPECT_EQ(cash_movement_title("saida"), "Sangria");
    EXPECT_EQ(cash_close_prompt(Decimal::parse("165.50")),
              "Esperado: R$ 165,50\nDigite o valor em dinheiro conferido no caixa (R$):");
    EXPECT_EQ(cash_close_question(Decimal::parse("165.50"), Decimal::parse("160")),
              "Esperado: R$ 165,50\nContado: R$ 160,00\nDiferença: R$ -5,50\n\nConfirmar fechamento?");
    EXPECT_EQ(cash_closed_message(Decimal::parse("-5.5")), "Caixa fechado. Diferença: R$ -5,50");
}

TEST_F(CashView, BlindCloseShowsExpectedDifferenceAndMovementsAfterTheCount) {
    // The blind prompt must not reveal the expected amount before the count is typed.
    EXPECT_EQ(std::string(CASH_BLIND_PROMPT).find("Esperado"), std::string::npos);

    step(0);
    const auto id = db().open_cash_session(Decimal(100));
    db().add_cash_movement("entrada", Decimal(20), "Troco do banco");
    db().add_cash_movement("saida", Decimal(30), "Pagamento do motoboy");
    const auto sale = db().save_sale({item(std::nullopt, "Cópia", "2", "25")}, Decimal(0), "Dinheiro");
    // One of the two units, at 25 each, is returned with the refund taken from the open drawer.
    // Expected becomes 100 + 50 + 20 − 30 − 25 = 115, so a count of 110 differs by −5.
    db().return_items(sale, {{{db().sale_items(sale).at(0).integer("id"), Decimal(1)}}, "Defeito", "",
                             CashRefund::InOpenSession});
    // Without order deposits or refunds, the blind question omits their lines, while the
    // withdrawals line stays in even when it is zero.
    EXPECT_EQ(cash_blind_close_question(db().cash_summary(id), Decimal::parse("110")),
              "Contado: R$ 110,00\nEsperado: R$ 115,00\nDiferença: R$ -5,00\n\nMovimentos deste caixa:\n"
              "• Abertura: R$ 100,00\n• Vendas em dinheiro (1): R$ 50,00\n• Reforços: R$ 20,00\n"
              "• Sangrias: R$ 30,00\n• Devoluções a clientes: R$ 25,00\n\nConfirmar fechamento?");
}

// An order's deposit in cash came in on its day: the blind count names it apart from the
// reinforcements, and the cash handed back for a cancelled order apart from the withdrawals.
TEST_F(CashView, BlindCloseNamesTheOrdersDepositsAndTheirRefunds) {
    step(0);
    const auto id = db().open_cash_session(Decimal(100));
    db().add_cash_movement("entrada", Decimal(20), "Troco do banco");
    const Cart banner = {item(std::nullopt, "Banner", "1", "200")};
    auto order = [&] {
        return db().create_order(OrderToStore{banner, {}, Decimal(0), std::nullopt, "Ana Souza", "", "",
                                              "2025-03-09T17:00", "", std::nullopt, "Bia"});
    };
    // Both orders come from the same lambda, so each is an identical 200 banner for the same
    // customer.
    const auto kept = order(), cancelled = order();
    // Only the 40 paid in cash reaches the drawer; together with the other order's 30,
    // order_deposits is 70.
    db().add_order_deposit(kept, {{"PIX", Decimal(60)}, {"Dinheiro", Decimal(40)}}, "Bia");
    db().add_order_deposit(cancelled, {{"Dinheiro", Decimal(30)}}, "Bia");
    // Cancelling with CashRefund::InOpenSession hands the 30 cash deposit back from this drawer,
    // which shows up as order_refunds.
    db().cancel_order(cancelled, "Bia", "desistiu", CashRefund::InOpenSession);
    const CashSummary summary = db().cash_summary(id);
    EXPECT_EQ(summary.order_deposits, Decimal(70));
    EXPECT_EQ(summary.order_refunds, Decimal(30));
    EXPECT_EQ(summary.expected, Decimal(160));  // 100 + 20 + 40 + 30 - 30
    // Here the deposit and refund lines sit beside the reinforcements and withdrawals instead of
    // being merged into them.
    EXPECT_EQ(cash_blind_close_question(summary, Decimal::parse("160")),
              "Contado: R$ 160,00\nEsperado: R$ 160,00\nDiferença: R$ 0,00\n\nMovimentos deste caixa:\n"
              "• Abertura: R$ 100,00\n• Vendas em dinheiro (0): R$ 0,00\n• Sinais de pedidos: R$ 70,00\n"
              "• Reforços: R$ 20,00\n• Sangrias: R$ 0,00\n• Estornos de sinais: R$ 30,00\n"
              "• Devoluções a clientes: R$ 0,00\n\nConfirmar fechamento?");
}

}  // namespace
}  // namespace nimbra::test
