// The orders page's logic over a real store: the list's filters and rows (due marks and
// balances), the next production step, the detail text and the order form's checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/backoffice/orders.h"
#include "tests/backoffice/store_at.h"

namespace nimbra::test {
namespace {

using namespace backoffice;

class OrderTexts : public StoreAt {
protected:
    void SetUp() override {
        StoreAt::SetUp();
        // The store's clock is fixed at 2025-03-07 14:05:09, so due marks and history times
        // compare with a known now.
        at(QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9)));
    }
    std::int64_t order(const char* due, const char* name = "Ana Souza", const char* phone = "(11) 98888-7777") {
        // 500 × 0,10 + 60 makes a 110,00 order. The lines have no product link, and each gets its
        // own note.
        const Cart cart = {item(std::nullopt, "Cartão de visita", "500", "0.10"), item(std::nullopt, "Banner", "1", "60")};
        return db().create_order(OrderToStore{cart, {"Arte do cliente", "Ilhós nos cantos"}, Decimal(0), std::nullopt,
                                              name, phone, "", due, "Entregar embalado", std::nullopt, "Ana"});
    }
    std::string number(std::int64_t id) { return db().order(id)->text("number"); }
};

TEST_F(OrderTexts, ListRowsMarkLateAndTodayAndShowWhatIsStillOwed) {
    // The due dates are yesterday, later today, three days ahead, and a past one that gets
    // cancelled.
    const auto late = order("2025-03-06T17:00");
    const auto today = order("2025-03-07T18:00");
    const auto later = order("2025-03-10T17:00");
    const auto done = order("2025-03-01T17:00");
    db().open_cash_session(Decimal(0));
    // 40 by PIX on the order due today leaves 110 − 40 = 70 owed.
    db().add_order_deposit(today, {{"PIX", Decimal(40)}}, "Ana");
    db().cancel_order(done, "Ana", "Desistiu", CashRefund::InOpenSession);
    struct Case {
        std::int64_t id;
        const char* mark;
        orders::Due due;
        const char* status;
        const char* balance;
    };
    const std::vector<Case> cases = {
        {late, "ATRASADO", orders::Due::Late, "Aguardando arte", "R$ 110,00"},
        {today, "HOJE", orders::Due::Today, "Aguardando arte", "R$ 70,00"},
        {later, "", orders::Due::Later, "Aguardando arte", "R$ 110,00"},
        {done, "", orders::Due::Closed, "Cancelado", "R$ 0,00"},  // a closed order is never late nor owed
    };
    const std::string now = db().now_text();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // now is passed as text, in the form db().now_text() returns.
        const OrderListRow row = order_list_row(*db().order(c.id), now);
        EXPECT_EQ(row.id, c.id);
        EXPECT_EQ(row.due, c.due);
        // Checked cells: number, due date, mark, customer, status label, total and balance. Cell 4
        // is not checked.
        ASSERT_EQ(row.cells.size(), 8u);
        EXPECT_EQ(row.cells[0], number(c.id));
        EXPECT_EQ(row.cells[2], c.mark);
        EXPECT_EQ(row.cells[3], "Ana Souza");
        EXPECT_EQ(row.cells[5], c.status);
        EXPECT_EQ(row.cells[6], "R$ 110,00");
        EXPECT_EQ(row.cells[7], c.balance);
    }
    // Due dates are shown as day/month/year with hours and minutes.
    EXPECT_EQ(order_list_row(*db().order(late), now).cells[1], "06/03/2025 17:00");
}

TEST_F(OrderTexts, FilterEntriesAndTheProductionSteps) {
    struct Case {
        const char* entry;
        bool open_only;
        std::optional<orders::Status> status;
    };
    const std::vector<Case> cases = {
        {"Em aberto", true, std::nullopt},
        {"Aguardando arte", false, orders::Status::AwaitingArt},
        {"Em produção", false, orders::Status::InProduction},
        {"Pronto para retirada", false, orders::Status::Ready},
        {"Entregue", false, orders::Status::Delivered},
        {"Cancelado", false, orders::Status::Cancelled},
        {"Todos", false, std::nullopt},
        {"qualquer outra", true, std::nullopt},
    };
    for (const Case& c : cases) {
        // The search text is trimmed of surrounding spaces and its case is kept.
        const OrderFilter f = order_filter(c.entry, "  ana ");
        EXPECT_EQ(f.open_only, c.open_only) << c.entry;
        EXPECT_EQ(f.status, c.status) << c.entry;
        EXPECT_EQ(f.text, "ana") << c.entry;
    }
    // The steps run awaiting art, then in production, then ready. Ready and both closed states
    // have no next step.
    EXPECT_EQ(next_status(orders::Status::AwaitingArt), orders::Status::InProduction);
    EXPECT_EQ(next_status(orders::Status::InProduction), orders::Status::Ready);
    for (orders::Status s : {orders::Status::Ready, orders::Status::Delivered, orders::Status::Cancelled})
        EXPECT_EQ(next_status(s), std::nullopt);
    EXPECT_EQ(next_status_label(orders::Status::Ready), "Mover para Pronto para retirada");
}

TEST_F(OrderTexts, FormChecksInTheOrderTheFieldsAreRead) {
    const std::string now = "2025-03-07T14:05:09";
    struct Case {
        const char* name;
        const char* due;
        const char* deposit;
        const char* problem;
    };
    // Each case breaks at most one field and expects that field's message. An empty problem means
    // the form passes, and a blank deposit counts as none.
    const std::vector<Case> cases = {
        {"  ", "2025-03-08T17:00", "", "Informe o cliente do pedido: escolha um cadastrado ou digite o nome."},
        {"Ana", "", "", "Informe a data e a hora de entrega."},
        {"Ana", "2025-03-07T14:04", "", "A data de entrega já passou. Escolha uma data e hora a partir de agora."},
        {"Ana", "2025-03-07T14:05", "", ""},  // this very minute still counts
        {"Ana", "2025-03-08T17:00", "abc", "Sinal inválido. Use números, como 50,00."},
        {"Ana", "2025-03-08T17:00", "110,01", "O sinal (R$ 110,01) passa do total do pedido (R$ 110,00)."},
        {"Ana", "2025-03-08T17:00", "-1", "O sinal não pode ser negativo."},
        {"Ana", "2025-03-08T17:00", "110,00", ""},
        {"Ana", "2025-03-08T17:00", " ", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(order_form_problem({c.name, c.due, now, c.deposit, Decimal(110)}), c.problem) << c.name << c.due << c.deposit;
}

TEST_F(OrderTexts, DetailShowsLinesWithNotesPaymentsHistoryAndTheSale) {
    const auto pid = db().add_product("B", "Banner", Decimal(60), "", "", "", 5, true, "unit");
    const Cart cart = {item(pid, "Banner", "1", "60")};
    const auto id = db().create_order(OrderToStore{cart, {"Arte enviada por e-mail"}, Decimal(0), std::nullopt, "Bia",
                                                   "", "", "2025-03-08T17:00", "Cor azul", std::nullopt, "Ana"});
    db().open_cash_session(Decimal(0));
    db().add_order_deposit(id, {{"PIX", Decimal(20)}}, "Ana");
    // The clock is moved between steps so that each event carries its own time.
    at(QDateTime(QDate(2025, 3, 7), QTime(15, 0)));
    db().move_order_status(id, orders::Status::InProduction, "Caio");
    db().move_order_status(id, orders::Status::Ready, "Caio");
    at(QDateTime(QDate(2025, 3, 8), QTime(10, 30)));
    // 50 in cash against the 40 balance brings paid up to the 60 total, so the detail shows Sinal
    // pago 60,00 and Saldo 0,00.
    const auto sale = db().deliver_order(id, {{"Dinheiro", Decimal(50)}}, "Ana");
    const std::string text = order_detail_text(*db().order(id), db().order_payments(id), db().order_events(id));
    const std::string n = number(id);
    // Each fragment only has to appear somewhere in the detail. The history lines must sit
    // together in time order, with the sale number on the delivery line.
    for (const std::string& expected :
         {"Pedido nº " + n + " — Entregue", std::string("Telefone: não informado"), std::string("Entrega: 08/03/2025 17:00"),
          std::string("• 1 × Banner — R$ 60,00\n   Obs.: Arte enviada por e-mail"), std::string("Observações: Cor azul"),
          std::string("Total: R$ 60,00"), std::string("Sinal pago: R$ 60,00"), std::string("Saldo: R$ 0,00"),
          std::string("• 07/03/2025 14:05  Sinal PIX R$ 20,00 (Ana)"),
          std::string("• 07/03/2025 14:05  Aguardando arte — Ana\n• 07/03/2025 15:00  Em produção — Caio\n"
                      "• 07/03/2025 15:00  Pronto para retirada — Caio\n• 08/03/2025 10:30  Entregue — Ana (Venda nº ") +
              std::to_string(sale) + ")",
          "Venda nº " + std::to_string(sale)})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n---\n" << text;
}

TEST_F(OrderTexts, CancellationMessagesSayWhatGoesBack) {
    const auto unpaid = order("2025-03-08T17:00");
    const auto paid = order("2025-03-08T17:00");
    db().open_cash_session(Decimal(0));
    db().add_order_deposit(paid, {{"PIX", Decimal(30)}, {"Dinheiro", Decimal(25)}}, "Ana");
    // The prompt names the 30 + 25 = 55 deposit that will be refunded.
    EXPECT_EQ(cancel_order_prompt(*db().order(paid)),
              "Cancelar o pedido nº " + number(paid) +
                  " de Ana Souza (R$ 110,00)?\nO sinal de R$ 55,00 será devolvido.\n\nMotivo do cancelamento:");
    // The row is read before cancelling so the message can use the order as it was, deposit
    // included.
    const Row before = *db().order(paid);
    const OrderCancelOutcome outcome = db().cancel_order(paid, "Ana", "Desistiu", CashRefund::InOpenSession);
    // The refund list puts cash first, unlike the order in which the deposit parts were taken.
    EXPECT_EQ(order_cancelled_message(before, outcome),
              "Pedido nº " + number(paid) +
                  " cancelado.\nDevolver ao cliente:\n• Dinheiro: R$ 25,00\n• PIX: R$ 30,00\nO dinheiro saiu do caixa aberto.");
    const Row unpaid_row = *db().order(unpaid);
    // An order never paid gets a single notice instead of a refund list.
    EXPECT_EQ(order_cancelled_message(unpaid_row, db().cancel_order(unpaid, "Ana", "Desistiu", CashRefund::InOpenSession)),
              "Pedido nº " + number(unpaid) + " cancelado.\nNenhum sinal havia sido pago.");
}

}  // namespace
}  // namespace nimbra::test
