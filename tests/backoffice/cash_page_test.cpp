/*
 * Drives the cash page through its buttons with queued dialog answers, checking every prompt and
 * message text, the three status cards and the movement table. Sales and sessions are written
 * straight to the store, and the page is refreshed before its cards are read. Each reply_string or
 * reply_yes_no queues an answer that the next prompt of that kind takes, so the order of replies
 * must match the order of prompts.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "app/backoffice/cash_page.h"
#include "app/backoffice/history_page.h"
#include "tests/backoffice/store_at.h"
#include "tests/support/gui_fixture.h"

namespace nimbra::test {
namespace {

using backoffice::CashPage;

class CashPageTest : public BackofficeTest {
protected:
    void SetUp() override {
        BackofficeTest::SetUp();
        page_ = show<CashPage>("cash");
        ASSERT_NE(page_, nullptr);
    }
    // Status, expected cash and count of cash sales, in that order.
    std::vector<QString> cards() const {
        return {page_->status_label()->text(), page_->expected_label()->text(), page_->cash_sales_label()->text()};
    }
    // The second cell of each movement row, its type; rows are listed newest first.
    std::vector<std::string> types() const {
        std::vector<std::string> out;
        for (int r = 0; r < page_->model()->rowCount(); ++r) out.push_back(row_cells(page_->model(), r)[1]);
        return out;
    }

    CashPage* page_ = nullptr;
};

// Cash that landed outside any register (the question declined or switched off) is never
// lost from view: the cash page names today's such sales and the history marks each one;
// sales in a register, of other days or cancelled are not among them.
TEST_F(CashPageTest, TodaysCashOutsideAnyRegisterIsShownAndMarked) {
    // With no such sales yet, the warning line stays hidden.
    EXPECT_FALSE(page_->outside_label()->isVisible());
    // Sale 1 of 2 × 20 = 40 in cash, made while no register is open: the only sale the warning
    // should count.
    const std::int64_t outside = db().save_sale({item(std::nullopt, "Caneca", "2", "20")}, Decimal(0), "Dinheiro",
                                                "LOCAL", "", "", "", Decimal(40), Decimal(0));
    // Sale 2, cash but cancelled below; sale 3 is PIX; sale 4 is cash from the day before, written
    // through a store whose clock stands a day earlier.
    db().save_sale({item(std::nullopt, "Banner", "1", "50")}, Decimal(0), "Dinheiro", "LOCAL", "", "", "",
                   Decimal(50), Decimal(0));
    db().save_sale({item(std::nullopt, "Caneca", "1", "20")}, Decimal(0), "PIX");
    store_at(now_.addDays(-1))->save_sale({item(std::nullopt, "Caneca", "1", "20")}, Decimal(0), "Dinheiro", "LOCAL",
                                          "", "", "", Decimal(20), Decimal(0));
    db().cancel_sale(2, SaleCancellation{"Lançada por engano", "caixa", "", CashRefund::NoCashMovement});
    db().open_cash_session(Decimal(100));
    // Sale 5 falls inside the register opened with 100, so expected cash is 100 + 20 = 120 and one
    // cash sale is counted.
    const std::int64_t inside = db().save_sale({item(std::nullopt, "Caneca", "1", "20")}, Decimal(0), "Dinheiro",
                                               "LOCAL", "", "", "", Decimal(20), Decimal(0));
    // The page is fetched again through show before it is refreshed.
    page_ = show<CashPage>("cash");
    page_->refresh();
    EXPECT_TRUE(page_->outside_label()->isVisible());
    EXPECT_EQ(page_->outside_label()->text().toStdString(),
              "⚠ Hoje: 1 venda(s) em dinheiro fora do caixa • R$ 40,00 (fora do saldo esperado)");
    EXPECT_EQ(cards(), (std::vector<QString>{"Aberto #1", "R$ 120,00", "1"}));

    auto* history = show<backoffice::HistoryPage>("history");
    history->refresh();
    const auto payment_of = [&](std::int64_t id) {
        // Cell 5 of a history row holds the payment text.
        for (const auto& row : history->model()->rows())
            if (row.id == id) return row.cells.at(5);
        return std::string();
    };
    EXPECT_EQ(payment_of(outside), "Dinheiro • sem caixa");
    EXPECT_EQ(payment_of(inside), "Dinheiro");
    // A non-cash sale gets no mark, whether or not a register was open.
    EXPECT_EQ(payment_of(3), "PIX");
}

TEST_F(CashPageTest, ActionsOnAClosedDrawerWarnWithoutAsking) {
    EXPECT_EQ(cards(), (std::vector<QString>{"Fechado", "R$ 0,00", "0"}));
    EXPECT_EQ(page_->model()->rowCount(), 0);
    struct Case {
        QPushButton* button;
        const char* warning;
    };
    // Each button on a closed drawer brings exactly one warning and no prompt; the log is cleared
    // before each so the count is per button.
    for (const Case& c : {Case{page_->income_button(), "Abra o caixa primeiro."},
                          Case{page_->expense_button(), "Abra o caixa primeiro."},
                          Case{page_->close_button(), "Não há caixa aberto."}}) {
        dialogs().clear();
        c.button->click();
        ASSERT_EQ(dialogs().shown.size(), 1u) << c.warning;
        EXPECT_EQ(dialogs().shown[0].kind, "warning");
        EXPECT_EQ(dialogs().shown[0].title, "Caixa");
        EXPECT_EQ(dialogs().shown[0].text, c.warning);
    }
}

TEST_F(CashPageTest, OpeningMovementsACashSaleAndClosingShort) {
    // Answers the opening prompt with 100; the second click finds the register open and is refused
    // without a prompt.
    dialogs().reply_string(QStringLiteral("100"));
    page_->open_button()->click();
    EXPECT_EQ(dialogs().shown.back().title, "Abrir caixa");
    EXPECT_EQ(dialogs().shown.back().text, "Quanto há em dinheiro físico no caixa agora? (R$)");
    page_->open_button()->click();
    EXPECT_EQ(last_shown().kind, "warning");
    EXPECT_EQ(last_shown().text, "Já existe caixa aberto.");

    dialogs().reply_string(QStringLiteral("20,00"));
    dialogs().reply_string(QStringLiteral("Troco do banco"));
    page_->income_button()->click();
    dialogs().reply_string(QStringLiteral("30"));
    dialogs().reply_string(QStringLiteral("Motoboy"));
    page_->expense_button()->click();
    const auto prompts = dialogs().of_kind("string");
    // Five text prompts so far: the opening amount, then value and reason for the income, then for
    // the expense.
    ASSERT_EQ(prompts.size(), 5u);
    EXPECT_EQ(prompts[1].title, "Reforço");
    EXPECT_EQ(prompts[1].text, "Valor em R$:");
    EXPECT_EQ(prompts[2].text, "Motivo da movimentação:");
    EXPECT_EQ(prompts[3].title, "Sangria");

    // An empty reason is refused by the store, under the movement's title.
    dialogs().reply_string(QStringLiteral("5"));
    dialogs().reply_string(QStringLiteral(""));
    page_->expense_button()->click();
    EXPECT_EQ(last_shown().kind, "error");
    EXPECT_EQ(last_shown().title, "Sangria");
    EXPECT_EQ(last_shown().text, "Informe tipo, valor positivo e motivo da movimentação.");

    db().save_sale({item(std::nullopt, "Cópia", "1", "50")}, Decimal(0), "Dinheiro");
    db().save_sale({item(std::nullopt, "Cópia", "1", "12")}, Decimal(0), "PIX");
    page_->refresh();
    // Expected cash is 100 + 20 − 30 + 50 = 140; the PIX sale of 12 changes neither the amount nor
    // the count.
    EXPECT_EQ(cards(), (std::vector<QString>{"Aberto #1", "R$ 140,00", "1"}));
    EXPECT_EQ(types(), (std::vector<std::string>{"Saida", "Entrada", "Abertura"}));
    EXPECT_EQ(row_cells(page_->model(), 2).back(), "Caixa nº 1");

    // "No" at the check leaves the drawer open.
    dialogs().clear();
    // Counted 134,50 against 140 gives a difference of −5,50; answering No at the check leaves the
    // session open.
    dialogs().reply_string(QStringLiteral("134,50"));
    dialogs().reply_yes_no(false);
    page_->close_button()->click();
    ASSERT_EQ(dialogs().shown.size(), 2u);
    EXPECT_EQ(dialogs().shown[0].title, "Fechar caixa");
    EXPECT_EQ(dialogs().shown[0].text, "Esperado: R$ 140,00\nDigite o valor em dinheiro conferido no caixa (R$):");
    EXPECT_EQ(dialogs().shown[1].title, "Conferência");
    EXPECT_EQ(dialogs().shown[1].text,
              "Esperado: R$ 140,00\nContado: R$ 134,50\nDiferença: R$ -5,50\n\nConfirmar fechamento?");
    EXPECT_TRUE(db().current_cash_session());

    dialogs().reply_string(QStringLiteral("134,50"));
    dialogs().reply_yes_no(true);
    page_->close_button()->click();
    EXPECT_EQ(last_shown().kind, "information");
    EXPECT_EQ(last_shown().title, "Caixa");
    EXPECT_EQ(last_shown().text, "Caixa fechado. Diferença: R$ -5,50");
    EXPECT_FALSE(db().current_cash_session());
    // Once closed, the cards go back to their closed values and the table holds only the closing
    // row.
    EXPECT_EQ(cards(), (std::vector<QString>{"Fechado", "R$ 0,00", "0"}));
    ASSERT_EQ(page_->model()->rowCount(), 1);
    EXPECT_EQ(row_cells(page_->model(), 0),
              (std::vector<std::string>{"2025-03-07 14:05:09", "Fechamento #1", "R$ 140,00",
                                        "Contado: R$ 134,50 | Diferença: R$ -5,50"}));
}

TEST_F(CashPageTest, UnreadableOrNegativeOpeningShowsTheMessage) {
    // Text that does not read as a number shows an error titled Caixa and opens nothing.
    dialogs().reply_string(QStringLiteral("cem"));
    page_->open_button()->click();
    EXPECT_EQ(last_shown().kind, "error");
    EXPECT_EQ(last_shown().title, "Caixa");
    dialogs().reply_string(QStringLiteral("-1"));
    page_->open_button()->click();
    EXPECT_EQ(last_shown().text, "O saldo inicial não pode ser negativo.");
    dialogs().reply_string(QStringLiteral(""));  // empty reads as 0
    page_->open_button()->click();
    EXPECT_EQ(cards(), (std::vector<QString>{"Aberto #1", "R$ 0,00", "0"}));
}

TEST_F(CashPageTest, BlindCloseAsksForTheCountBeforeShowingWhatWasExpected) {
    // Turns on the blind count, in which the expected amount stays hidden until the count is
    // entered.
    app().cfg["blind_cash_count"] = true;
    db().open_cash_session(Decimal(100));
    db().add_cash_movement("entrada", Decimal(20), "Troco do banco");
    db().save_sale({item(std::nullopt, "Cópia", "1", "50")}, Decimal(0), "Dinheiro");
    // Expected is 100 + 20 + 50 = 170, hidden on the card.
    page_->refresh();
    // The page keeps the expected cash hidden while the session is open.
    EXPECT_EQ(cards(), (std::vector<QString>{"Aberto #1", "Oculto", "1"}));

    dialogs().reply_string(QStringLiteral("165"));
    dialogs().reply_yes_no(true);
    page_->close_button()->click();
    // The count prompt, the check and the closing message.
    ASSERT_EQ(dialogs().shown.size(), 3u);
    EXPECT_EQ(dialogs().shown[0].title, "Fechar caixa");
    EXPECT_EQ(dialogs().shown[0].text, "Conte o dinheiro físico do caixa e digite o valor contado (R$):");
    // The count prompt must not reveal the expected 170.
    EXPECT_FALSE(dialogs().shown[0].text.contains(QStringLiteral("170")));
    EXPECT_EQ(dialogs().shown[1].title, "Conferência");
    // After the count, the check shows counted, expected and difference (165 − 170 = −5) with the
    // session's movements broken down.
    EXPECT_EQ(dialogs().shown[1].text,
              "Contado: R$ 165,00\nEsperado: R$ 170,00\nDiferença: R$ -5,00\n\nMovimentos deste caixa:\n"
              "• Abertura: R$ 100,00\n• Vendas em dinheiro (1): R$ 50,00\n• Reforços: R$ 20,00\n"
              "• Sangrias: R$ 0,00\n• Devoluções a clientes: R$ 0,00\n\nConfirmar fechamento?");
    EXPECT_EQ(last_shown().text, "Caixa fechado. Diferença: R$ -5,00");
    EXPECT_FALSE(db().current_cash_session());
    // Recorded as any closing: the expected amount and the difference shown once closed.
    EXPECT_EQ(cards(), (std::vector<QString>{"Fechado", "R$ 0,00", "0"}));
    EXPECT_EQ(row_cells(page_->model(), 0),
              (std::vector<std::string>{"2025-03-07 14:05:09", "Fechamento #1", "R$ 170,00",
                                        "Contado: R$ 165,00 | Diferença: R$ -5,00"}));
}

}  // namespace
}  // namespace nimbra::test
