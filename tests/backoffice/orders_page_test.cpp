// The "Pedidos" page and "Gerar pedido", offscreen with scripted dialogs and the payment
// window driven as a cashier would: an order from the counter's cart with a deposit in two
// methods, the production steps with their history, delivery as a sale (NFC-e, stock,
// receipt), cancellation behind the manager PIN, the WhatsApp notice, an order from a
// quote and the search.
#include <gtest/gtest.h>

#include <QColor>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>

#include <memory>
#include <string>
#include <vector>

#include "app/backoffice/order_dialog.h"
#include "app/backoffice/orders_page.h"
#include "app/backoffice/quotes_page.h"
#include "app/core/manager_pin.h"
#include "app/pos/finalize.h"
#include "app/pos/split_payment_dialog.h"
#include "tests/backoffice/store_at.h"
#include "tests/support/gui_fixture.h"

#include <fstream>
#include <sstream>

namespace nimbra::test {
namespace {

using backoffice::OrderDialog;
using backoffice::OrdersPage;

// The integrator's answers, and the requests it saw.
class FakeFiscal final : public FiscalService {
public:
    FakeFiscal(std::shared_ptr<std::vector<NfceRequest>> seen, std::shared_ptr<std::string> status)
        : seen_(std::move(seen)), status_(std::move(status)) {}
    NfceResult try_nfce(const NfceRequest& request) override {
        seen_->push_back(request);
        NfceResult r;
        r.status = *status_;
        if (r.status == "AUTORIZADA") {
            r.access_key = "35250300000000000000650010000000011000000017";
            r.protocol = "135250000000001";
        } else {
            r.message = "Rejeição: NCM inválido";
        }
        return r;
    }

private:
    std::shared_ptr<std::vector<NfceRequest>> seen_;
    std::shared_ptr<std::string> status_;
};

class OrdersPageTest : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        OrdersPageOptions options;
        options.spooler = [log = printed_] { return std::make_unique<RecordingSpooler>(log); };
        options.fiscal = [seen = nfce_, status = nfce_status_] { return std::make_unique<FakeFiscal>(seen, status); };
        options.open_url = [urls = urls_](const QUrl& url) {
            urls->push_back(url.toString(QUrl::FullyEncoded).toStdString());
            return true;
        };
        start({{"pdv", page_of<pos::PdvPage>()},
               {"orders", page_of<OrdersPage>(options)},
               {"quotes", page_of<backoffice::QuotesPage>()}},
              now_);
        app_->cfg["counter_operator"] = "Ana";
        app_->cfg["company_name"] = "Gráfica Nimbra";
        app_->cfg["pix_key"] = "12345678900";
        app_->cfg["pix_name"] = "NIMBRA GRAFICA";
        app_->cfg["pix_city"] = "SAO PAULO";
        banner_ = add_product("B", "Banner", "60.00", "unit", 10, true);
        cards_ = add_product("C", "Cartão de visita", "0.10", "unit", 1000, true);
    }
    OrdersPage* orders() {
        auto* page = show<OrdersPage>("orders");
        page->refresh();
        return page;
    }
    // An order of R$ 110,00 made straight in the store, with a deposit when given.
    std::int64_t stored_order(const char* name, const char* phone, std::vector<PaymentPart> deposit = {},
                              const char* document = "") {
        const Cart cart = {item(banner_, "Banner", "1", "60"), item(cards_, "Cartão de visita", "500", "0.10")};
        const auto id = db().create_order(OrderToStore{cart, {"Ilhós", "Arte pronta"}, Decimal(0), std::nullopt, name,
                                                       phone, document, "2025-03-10T17:00", "", std::nullopt, "Ana"});
        if (!deposit.empty()) db().add_order_deposit(id, deposit, "Ana");
        return id;
    }
    std::string number(std::int64_t id) { return db().order(id)->text("number"); }
    std::string status(std::int64_t id) { return db().order(id)->text("status"); }
    std::int64_t stock(std::int64_t product) { return db().product_by_id(product)->integer("stock"); }
    void set_pin(const char* pin) { app().cfg["manager_pin_hash"] = hash_manager_pin(pin, 1000); }

    std::shared_ptr<RecordingSpooler::Log> printed_ = std::make_shared<RecordingSpooler::Log>();
    std::shared_ptr<std::vector<NfceRequest>> nfce_ = std::make_shared<std::vector<NfceRequest>>();
    std::shared_ptr<std::string> nfce_status_ = std::make_shared<std::string>("AUTORIZADA");
    std::shared_ptr<std::vector<std::string>> urls_ = std::make_shared<std::vector<std::string>>();
    std::int64_t banner_ = 0, cards_ = 0;
};

// The session opened with 100 is where the cash part of the deposit lands as a movement. That
// entry is checked further down.
TEST_F(OrdersPageTest, FromTheCartWithADepositInTwoMethods) {
    const std::int64_t session = db().open_cash_session(Decimal(100));
    // One banner at 60 plus 500 cards at 0,10 makes 60 + 50 = 110,00, the total the order window
    // must show.
    app_->cart = {item(banner_, "Banner", "1", "60"), item(cards_, "Cartão de visita", "500", "0.10")};
    counter()->refresh_cart();
    auto* order_button = counter()->findChild<QPushButton*>(QStringLiteral("order_button"));
    ASSERT_NE(order_button, nullptr);

    std::vector<std::string> refusals;
    // The handler is registered before the click that opens the window. all_modals_seen afterwards
    // confirms that both queued windows really appeared.
    when_modal<OrderDialog>([&](OrderDialog* d) {
        EXPECT_EQ(d->total_line()->text(), "Total: R$ 110,00");
        EXPECT_EQ(d->lines_table()->rowCount(), 2);
        // Each refusal keeps the window open with its reason.
        d->confirm();  // no customer
        refusals.push_back(d->error_line()->text().toStdString());
        d->customer_entry()->setText(QStringLiteral("Maria Lima"));
        d->phone_entry()->setText(QStringLiteral("(11) 98888-7777"));
        // 09:00 on the fixture's day is already past, which gives the second refusal. The next
        // line restores a valid future date.
        d->due_edit()->setDateTime(QDateTime(QDate(2025, 3, 7), QTime(9, 0)));
        d->confirm();  // due this morning
        refusals.push_back(d->error_line()->text().toStdString());
        d->due_edit()->setDateTime(QDateTime(QDate(2025, 3, 10), QTime(17, 0)));
        // 120,00 exceeds the 110,00 total, so the third refusal spells out both amounts.
        d->deposit_entry()->setText(QStringLiteral("120,00"));
        d->confirm();  // deposit above the total
        refusals.push_back(d->error_line()->text().toStdString());
        // Half of 110,00 is 55,00, written back into the entry in the comma format.
        d->half_button()->click();
        EXPECT_EQ(d->deposit_entry()->text(), "55,00");
        d->set_line_note(0, QStringLiteral("Ilhós nos cantos"));
        d->set_line_note(1, QStringLiteral("Arte do cliente, verniz"));
        d->notes_edit()->setPlainText(QStringLiteral("Cliente retira na quinta"));
        // Only this confirm is expected to return true. The calls above failed and each left its
        // reason in error_line.
        EXPECT_TRUE(d->confirm());
    });
    when_modal<pos::SplitPaymentDialog>([](pos::SplitPaymentDialog* d) {
        // The window charges the deposit, not the order's total.
        EXPECT_NE(d->pix_payload().indexOf(QStringLiteral("540555.00")), -1) << d->pix_payload().toStdString();
        // 30 by PIX plus 30 in cash is 60 against the 55 due, so 5 comes back as change out of the
        // cash part.
        EXPECT_TRUE(d->add_part(QStringLiteral("PIX"), QStringLiteral("30,00")));
        EXPECT_TRUE(d->add_part(QStringLiteral("Dinheiro"), QStringLiteral("30,00")));  // R$ 5,00 of change
        d->confirm();
    });
    order_button->click();
    // This fails if either queued window never opened, for example if a refusal had closed the
    // order dialog.
    ASSERT_TRUE(all_modals_seen());
    EXPECT_EQ(refusals, (std::vector<std::string>{
                            "Informe o cliente do pedido: escolha um cadastrado ou digite o nome.",
                            "A data de entrega já passou. Escolha uma data e hora a partir de agora.",
                            "O sinal (R$ 120,00) passa do total do pedido (R$ 110,00)."}));

    // A default filter finds exactly one order, so none of the refused confirmations stored
    // anything.
    const Rows listed = db().orders_list(OrderFilter{});
    ASSERT_EQ(listed.size(), 1u);
    const Row order = listed[0];
    const std::int64_t id = order.integer("id");
    EXPECT_EQ(order.text("customer_name"), "Maria Lima");
    EXPECT_EQ(order.text("customer_phone"), "(11) 98888-7777");
    EXPECT_EQ(order.text("due_at"), "2025-03-10T17:00");
    EXPECT_EQ(order.text("notes"), "Cliente retira na quinta");
    EXPECT_EQ(order.text("total"), "110.00");
    // paid holds the deposit, 55.00, not the 60 handed over at the payment window.
    EXPECT_EQ(order.text("paid"), "55.00");
    EXPECT_EQ(order.text("operator_name"), "Ana");
    EXPECT_NE(order.text("items_json").find("\"note\":\"Arte do cliente, verniz\""), std::string::npos);
    // The quick add: the typed customer is registered and linked.
    ASSERT_EQ(db().customers().size(), 1u);
    EXPECT_EQ(order.integer("customer_id"), db().customers()[0].integer("id"));

    // Parts are kept in the order they were added. The cash part is stored net of the 5,00 change:
    // 30 − 5 = 25.
    const Rows payments = db().order_payments(id);
    ASSERT_EQ(payments.size(), 2u);
    EXPECT_EQ(payments[0].text("method"), "PIX");
    EXPECT_EQ(payments[0].text("amount"), "30.00");
    EXPECT_EQ(payments[1].text("method"), "Dinheiro");
    EXPECT_EQ(payments[1].text("amount"), "25.00");  // net of the change
    // Only cash reaches the register, as a single entry of 25.00. The PIX part makes no movement.
    const Rows movements = db().cash_movements(session);
    ASSERT_EQ(movements.size(), 1u);
    EXPECT_EQ(movements[0].text("kind"), "entrada");
    EXPECT_EQ(movements[0].text("amount"), "25.00");

    // The balance line is 110 − 55 = 55. The message quotes the stored order number, not the row
    // id.
    EXPECT_EQ(last_box(), "information|Gerar pedido|Pedido nº " + number(id) +
                              " gerado.\nEntrega: 10/03/2025 17:00\nTotal: R$ 110,00\nSinal recebido: R$ 55,00\n"
                              "Saldo na retirada: R$ 55,00\n\nInforme o número ao cliente para a retirada.");
    // The cart is emptied; the stock waits for the delivery.
    EXPECT_TRUE(app_->cart.empty());
    EXPECT_EQ(counter()->cart_table()->model()->rowCount(), 0);
    // No sale exists yet and the banner stock is still its starting 10.
    EXPECT_EQ(stock(banner_), 10);
    EXPECT_TRUE(db().sales().empty());

    // Giving up the deposit's payment stores nothing.
    app_->cart = {item(banner_, "Banner", "1", "60")};
    // The counter must show the new one-banner cart before its order button is used again.
    counter()->refresh_cart();
    // A deposit of 10 on a 60 order passes the checks, and the due date is left at the dialog's
    // default. The payment window therefore opens.
    when_modal<OrderDialog>([](OrderDialog* d) {
        d->customer_entry()->setText(QStringLiteral("João"));
        d->deposit_entry()->setText(QStringLiteral("10"));
        d->confirm();
    });
    // Rejecting the payment window abandons the whole order: still one order stored, and the cart
    // keeps its banner.
    when_modal<pos::SplitPaymentDialog>([](pos::SplitPaymentDialog* d) { d->reject(); });
    order_button->click();
    ASSERT_TRUE(all_modals_seen());
    EXPECT_EQ(db().orders_list(OrderFilter{}).size(), 1u);
    EXPECT_EQ(app_->cart.size(), 1u);
}

TEST_F(OrdersPageTest, ADiscountAboveTheLimitAsksThePinBeforeTheOrderWindow) {
    // A discount of 50,00 on 110,00 is above the counter's limit here, so the order button asks
    // for this PIN first.
    set_pin("4321");
    app_->cart = {item(banner_, "Banner", "1", "60"), item(cards_, "Cartão de visita", "500", "0.10")};
    counter()->discount_entry()->setText(QStringLiteral("50,00"));
    counter()->refresh_cart();
    auto* order_button = counter()->findChild<QPushButton*>(QStringLiteral("order_button"));
    ASSERT_NE(order_button, nullptr);

    // The wrong PIN is queued before the click. No when_modal is registered, because the refusal
    // stops things before the order window opens.
    dialogs().reply_string(QStringLiteral("0000"));
    order_button->click();  // refused: no order window
    EXPECT_EQ(dialogs().of_kind("string").at(0).text, "Digite o PIN do gerente para desconto acima do limite:");
    EXPECT_EQ(last_box(), "warning|PIN do gerente|PIN incorreto.");
    EXPECT_TRUE(db().orders_list(OrderFilter{}).empty());

    // With the right PIN the order window opens showing 110 − 50 = 60,00.
    dialogs().reply_string(QStringLiteral("4321"));
    when_modal<OrderDialog>([](OrderDialog* d) {
        EXPECT_EQ(d->total_line()->text(), "Total: R$ 60,00");
        d->customer_entry()->setText(QStringLiteral("Bia"));
        d->confirm();
    });
    order_button->click();
    ASSERT_TRUE(all_modals_seen());
    const Rows listed = db().orders_list(OrderFilter{});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].text("discount"), "50.00");
    EXPECT_EQ(listed[0].text("total"), "60.00");
    // The counter's discount entry is reset once the discount has moved into the stored order.
    EXPECT_EQ(counter()->discount_entry()->text(), "0,00");
}

TEST_F(OrdersPageTest, ThroughTheStatusesToDeliveryAsASaleWithItsNfceStockAndReceipt) {
    db().open_cash_session(Decimal(100));
    // The PIX deposit of 50 leaves a balance of 60. The punctuated buyer document is expected to
    // reach the NFC-e as digits only.
    const auto id = stored_order("Maria Lima", "11988887777", {{"PIX", Decimal(50)}}, "529.982.247-25");
    // In this mode delivery asks the FakeFiscal for an NFC-e, as the next test's cases show.
    app_->cfg["fiscal_mode"] = "integrador_rest";
    OrdersPage* page = orders();
    ASSERT_TRUE(page->select_order(id));
    // Delivery stays disabled while the order is still awaiting art.
    EXPECT_FALSE(page->deliver_button()->isEnabled());

    const std::vector<std::pair<const char*, const char*>> steps = {{"Mover para Em produção", "em_producao"},
                                                                    {"Mover para Pronto para retirada", "pronto"}};
    // Each click moves one step forward and relabels the button with the following step. The page
    // keeps the same order selected.
    for (const auto& [label, code] : steps) {
        EXPECT_EQ(page->advance_button()->text(), QString::fromUtf8(label));
        page->advance_button()->click();
        EXPECT_EQ(status(id), code);
        EXPECT_EQ(page->selected_id(), id);  // the selection follows the order
    }
    // Ready has no next step, so the advance button is disabled.
    EXPECT_FALSE(page->advance_button()->isEnabled());
    const Rows events = db().order_events(id);
    // Three events are expected: the creation plus the two moves. events[2] is the move into
    // ready.
    ASSERT_EQ(events.size(), 3u);
    for (const Row& e : events) EXPECT_EQ(e.text("operator_name"), "Ana");
    EXPECT_EQ(events[2].text("from_status"), "em_producao");
    EXPECT_EQ(events[2].text("to_status"), "pronto");

    // "Entregar": the balance of R$ 60,00 in cash, with change.
    ASSERT_TRUE(page->deliver_button()->isEnabled());
    // 70 in cash against the 60 balance leaves 10 of change.
    when_modal<pos::SplitPaymentDialog>([](pos::SplitPaymentDialog* d) {
        EXPECT_TRUE(d->add_part(QStringLiteral("Dinheiro"), QStringLiteral("70,00")));
        d->confirm();
    });
    page->deliver_button()->click();
    ASSERT_TRUE(all_modals_seen());
    const Row order = *db().order(id);
    ASSERT_FALSE(order.is_null("sale_id"));
    const std::int64_t sale_id = order.integer("sale_id");
    EXPECT_EQ(order.text("status"), "entregue");
    const Row sale = *db().sale_by_id(sale_id);
    EXPECT_EQ(sale.integer("order_id"), id);
    // The sale covers the whole 110.00, deposit included, and points back to the order.
    EXPECT_EQ(sale.text("total"), "110.00");
    EXPECT_EQ(sale.text("fiscal_status"), "AUTORIZADA");
    EXPECT_EQ(sale.text("operator_name"), "Ana");
    // Stock drops only at delivery: 10 − 1 banners and 1000 − 500 cards.
    EXPECT_EQ(stock(banner_), 9);
    EXPECT_EQ(stock(cards_), 500);
    // The NFC-e lists the deposit and the balance, and names the order's customer.
    ASSERT_EQ(nfce_->size(), 1u);
    const NfceRequest& request = nfce_->front();
    // The NFC-e carries the earlier PIX 50 and the cash 70, with the 10 of change given
    // separately.
    ASSERT_EQ(request.payments.size(), 2u);
    EXPECT_EQ(request.payments[0].method, "PIX");
    EXPECT_EQ(request.payments[0].amount, Decimal(50));
    EXPECT_EQ(request.payments[1].method, "Dinheiro");
    EXPECT_EQ(request.payments[1].amount, Decimal(70));
    EXPECT_EQ(request.change, Decimal(10));
    EXPECT_EQ(request.buyer_document, "52998224725");
    EXPECT_EQ(db().sale_payments(sale_id).size(), 2u);
    // The receipt was printed; the detail shows the sale.
    EXPECT_EQ(printed_->documents, 1);
    EXPECT_EQ(last_box(), "information|Entregar pedido|Pedido nº " + number(id) + " entregue.\nVenda nº " +
                              std::to_string(sale_id) + " registrada.\nSaldo recebido: R$ 60,00\nTroco: R$ 10,00");
    page->status_filter()->setCurrentText(QStringLiteral("Todos"));
    ASSERT_TRUE(page->select_order(id));
    EXPECT_TRUE(page->detail()->toPlainText().contains(QStringLiteral("Venda nº %1").arg(sale_id)));

    // An order paid in full is delivered without the payment window.
    const auto paid = stored_order("Bia", "", {{"PIX", Decimal(110)}});
    // The order reaches ready straight through the store, so the page is refreshed before
    // selecting it.
    db().move_order_status(paid, orders::Status::InProduction, "Ana");
    db().move_order_status(paid, orders::Status::Ready, "Ana");
    page->refresh();
    ASSERT_TRUE(page->select_order(paid));
    // Nothing is owed, so the click delivers at once. No payment handler is queued, yet the sale
    // still totals 110.00.
    page->deliver_button()->click();
    EXPECT_EQ(status(paid), "entregue");
    EXPECT_EQ(db().sale_by_id(db().order(paid)->integer("sale_id"))->text("total"), "110.00");
}

TEST_F(OrdersPageTest, DeliveryAsksTheNfceOnlyWhenTheFiscalModeCallsTheIntegrator) {
    struct Case {
        const char* mode;
        const char* answer;    // the integrator's
        bool keep_local;       // "Salvar como comprovante local?"
        std::size_t requests;  // seen by the integrator
        const char* fiscal;    // the sale's status; nullptr: no sale, the order stays ready
    };
    // Local mode never calls the integrator and records LOCAL. A refusal answered "no" leaves no
    // sale and the order ready. A refusal answered "yes" keeps a sale with the REJEITADA status.
    const std::vector<Case> cases = {
        {"local", "AUTORIZADA", false, 0, "LOCAL"},
        {"integrador_rest", "REJEITADA", false, 1, nullptr},
        {"integrador_rest", "REJEITADA", true, 1, "REJEITADA"},
    };
    // A single page serves all cases. Each case stores a fresh paid-in-full order, so only the
    // fiscal step differs.
    OrdersPage* page = orders();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.answer);
        app_->cfg["fiscal_mode"] = c.mode;
        *nfce_status_ = c.answer;
        nfce_->clear();
        const auto id = stored_order("Bia", "", {{"PIX", Decimal(110)}});
        db().move_order_status(id, orders::Status::InProduction, "Ana");
        db().move_order_status(id, orders::Status::Ready, "Ana");
        page->refresh();
        ASSERT_TRUE(page->select_order(id));
        // Clearing the dialog log makes of_kind("yes_no").at(0) refer to this case's question
        // alone.
        dialogs().clear();
        if (c.requests) dialogs().reply_yes_no(c.keep_local);  // asked only after a refusal
        page->deliver_button()->click();
        EXPECT_EQ(nfce_->size(), c.requests);
        const Row order = *db().order(id);
        if (!c.fiscal) {
            EXPECT_EQ(order.text("status"), "pronto");
            EXPECT_TRUE(order.is_null("sale_id"));
            // The question quotes the integrator's rejection message ahead of the prompt.
            EXPECT_EQ(dialogs().of_kind("yes_no").at(0).text, "Rejeição: NCM inválido\n\nSalvar como comprovante local?");
            continue;
        }
        ASSERT_EQ(order.text("status"), "entregue");
        EXPECT_EQ(db().sale_by_id(order.integer("sale_id"))->text("fiscal_status"), c.fiscal);
    }
    // Only the local case and the kept-local case deliver, so 10 − 2 = 8 banners remain.
    EXPECT_EQ(stock(banner_), 8);  // two deliveries
}

// An NFC-e authorised for a delivery the store then refuses (the stock went down meanwhile):
// the operator and the diagnostics log get the access key, and the order stays ready.
TEST_F(OrdersPageTest, ADeliveryRefusedAfterItsNfceLeavesTheKeyInTheLog) {
    app_->cfg["fiscal_mode"] = "integrador_rest";
    const auto id = stored_order("Bia", "", {{"PIX", Decimal(110)}});
    db().move_order_status(id, orders::Status::InProduction, "Ana");
    db().move_order_status(id, orders::Status::Ready, "Ana");
    // The banner's stock goes to 0 before delivery, so the store refuses the sale only after the
    // integrator has authorised its NFC-e.
    db().set_product_stock_mode(banner_, 0, true);
    OrdersPage* page = orders();
    ASSERT_TRUE(page->select_order(id));
    dialogs().clear();
    page->deliver_button()->click();
    ASSERT_EQ(nfce_->size(), 1u);
    ASSERT_EQ(dialogs().of_kind("error").size(), 1u);
    // This is the key FakeFiscal returns for AUTORIZADA. It must appear both in the error box and
    // in the diagnostics file.
    const std::string key = "35250300000000000000650010000000011000000017";
    EXPECT_NE(dialogs().of_kind("error")[0].text.toStdString().find(key), std::string::npos);
    EXPECT_EQ(status(id), "pronto");
    EXPECT_TRUE(db().order(id)->is_null("sale_id"));
    // The whole diagnostics file is read into a string and searched for the key.
    std::ifstream log(paths().DIAGNOSTICS_PATH);
    std::stringstream content;
    content << log.rdbuf();
    EXPECT_NE(content.str().find(key), std::string::npos) << content.str();
}

TEST_F(OrdersPageTest, CancellingAsksThePinAndRefundsTheDeposit) {
    const std::int64_t session = db().open_cash_session(Decimal(100));
    // 30 by PIX and 25 in cash make a 55 deposit. Only the 25 in cash becomes a register movement.
    const auto id = stored_order("Maria Lima", "11988887777", {{"PIX", Decimal(30)}, {"Dinheiro", Decimal(25)}});
    set_pin("4321");
    OrdersPage* page = orders();
    ASSERT_TRUE(page->select_order(id));

    // replies are the queued string answers in prompt order, PIN first and then reason.
    // std::nullopt acts as a dismissed prompt.
    struct Case {
        std::vector<std::optional<QString>> replies;
        const char* last;
        const char* status;
    };
    const std::vector<Case> cases = {
        {{std::nullopt}, nullptr, "aguardando_arte"},  // the PIN prompt given up: nothing done
        {{QStringLiteral("0000")}, "warning|PIN do gerente|PIN incorreto.", "aguardando_arte"},
        {{QStringLiteral("4321"), std::nullopt}, nullptr, "aguardando_arte"},  // no reason: nothing done
        {{QStringLiteral("4321"), QStringLiteral("  "), QStringLiteral("Cliente desistiu")}, nullptr, "cancelado"},
    };
    // Every case acts on the same order, so each starts from whatever status the previous one
    // left. Only the last case changes it.
    for (const Case& c : cases) {
        dialogs().clear();
        // All replies for a case are queued before the click that consumes them.
        for (const auto& r : c.replies) dialogs().reply_string(r);
        page->cancel_button()->click();
        EXPECT_EQ(status(id), c.status);
        if (c.last) {
            EXPECT_EQ(last_box(), c.last);
        }
        // Every case begins with the PIN prompt, including the one that is dismissed.
        EXPECT_EQ(dialogs().of_kind("string").front().text, "Digite o PIN do gerente para cancelar pedido:");
    }
    // The blank "  " reason in the last case produced this warning before the reason was asked for
    // again.
    EXPECT_EQ(dialogs().of_kind("warning").front().text, "Informe o motivo do cancelamento.");
    EXPECT_EQ(last_box(), "information|Cancelar pedido|Pedido nº " + number(id) +
                              " cancelado.\nDevolver ao cliente:\n• Dinheiro: R$ 25,00\n• PIX: R$ 30,00\n"
                              "O dinheiro saiu do caixa aberto.");
    // movements[0] is the deposit's 25 coming in and movements[1] is the refund's 25 going out.
    // The PIX part is only listed for the operator to return.
    const Rows movements = db().cash_movements(session);
    ASSERT_EQ(movements.size(), 2u);
    EXPECT_EQ(movements[1].text("kind"), "saida");
    EXPECT_EQ(movements[1].text("amount"), "25.00");
    const Rows events = db().order_events(id);
    EXPECT_EQ(events.back().text("note"), "Cliente desistiu");
    EXPECT_EQ(events.back().text("operator_name"), "Ana");
    // paid falls back to 0.00 once the deposit has been refunded.
    EXPECT_EQ(db().order(id)->text("paid"), "0.00");
    // A cancelled order leaves the open list.
    EXPECT_EQ(page->model()->rowCount(), 0);
}

TEST_F(OrdersPageTest, CashWithNoRegisterOpenIsAskedAboutBeforeItMoves) {
    // The register is open only while the 25 cash deposit is taken, then closed. Both later cash
    // steps therefore find no session.
    db().open_cash_session(Decimal(0));
    const auto cancelled = stored_order("Maria Lima", "11988887777", {{"Dinheiro", Decimal(25)}});
    const auto delivered = stored_order("Bia", "");
    db().move_order_status(delivered, orders::Status::InProduction, "Ana");
    db().move_order_status(delivered, orders::Status::Ready, "Ana");
    db().close_cash_session(Decimal(25));
    OrdersPage* page = orders();

    // Cancelled: the deposit's cash handed back outside the register ("Devolver sem caixa").
    ASSERT_TRUE(page->select_order(cancelled));
    dialogs().clear();
    dialogs().reply_string(QStringLiteral("Desistiu"));
    dialogs().reply_button(std::nullopt);  // the question closed: nothing happens
    page->cancel_button()->click();
    EXPECT_EQ(status(cancelled), "aguardando_arte");
    // Exactly one three-choice question was asked, with giving up as the last choice.
    const auto asked = dialogs().of_kind("buttons");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].choices, (QStringList{"Abrir caixa", "Devolver sem caixa", "Cancelar"}));
    // Replies are queued again because the first attempt consumed them. Button index 1 picks the
    // second choice.
    dialogs().reply_string(QStringLiteral("Desistiu"));
    dialogs().reply_button(1);
    page->cancel_button()->click();
    EXPECT_EQ(status(cancelled), "cancelado");
    EXPECT_NE(last_box().find("O dinheiro foi devolvido fora do caixa."), std::string::npos) << last_box();

    // Delivered: the balance's cash taken outside the register ("Entregar sem caixa").
    ASSERT_TRUE(page->select_order(delivered));
    dialogs().clear();
    // Index 1 is queued before the click and picks "Entregar sem caixa". With no deposit paid, the
    // payment window then takes the full 110,00.
    dialogs().reply_button(1);
    when_modal<pos::SplitPaymentDialog>([](pos::SplitPaymentDialog* d) {
        EXPECT_TRUE(d->add_part(QStringLiteral("Dinheiro"), QStringLiteral("110,00")));
        d->confirm();
    });
    page->deliver_button()->click();
    ASSERT_TRUE(all_modals_seen());
    EXPECT_EQ(dialogs().of_kind("buttons").at(0).choices, (QStringList{"Abrir caixa", "Entregar sem caixa", "Cancelar"}));
    EXPECT_EQ(status(delivered), "entregue");
    // Delivering outside the register does not open a session.
    EXPECT_FALSE(db().current_cash_session().has_value());
}

TEST_F(OrdersPageTest, TellingTheCustomerOpensWhatsAppOnlyForAReadyOrderWithAPhone) {
    const auto with_phone = stored_order("Maria Lima", "(11) 98888-7777", {{"PIX", Decimal(50)}});
    const auto without = stored_order("Bia", "");
    // Both of these orders reach ready, while the third order stays awaiting art.
    for (auto id : {with_phone, without}) {
        db().move_order_status(id, orders::Status::InProduction, "Ana");
        db().move_order_status(id, orders::Status::Ready, "Ana");
    }
    const auto waiting = stored_order("Caio", "11977776666");
    OrdersPage* page = orders();

    ASSERT_TRUE(page->select_order(waiting));
    EXPECT_FALSE(page->notify_button()->isEnabled());
    // With the button disabled, calling notify_selected directly still refuses with a warning.
    page->notify_selected();
    EXPECT_EQ(last_box(), "warning|Avisar cliente|Só um pedido \"Pronto para retirada\" é avisado ao cliente.");

    ASSERT_TRUE(page->select_order(without));
    page->notify_button()->click();
    EXPECT_EQ(last_box(), "warning|Avisar cliente|O cliente não tem telefone cadastrado.\n"
                          "Cadastre o celular do cliente para avisá-lo pelo WhatsApp.");
    // No link is opened for an order whose customer has no phone.
    EXPECT_TRUE(urls_->empty());

    ASSERT_TRUE(page->select_order(with_phone));
    page->notify_button()->click();
    ASSERT_EQ(urls_->size(), 1u);
    // The expected link comes from the same helpers. It is built from the balance 110 − 50 = 60
    // and the configured company name.
    const auto expected = orders::whatsapp_link(
        "(11) 98888-7777", orders::ready_message("Maria Lima", number(with_phone), Decimal(60), "Gráfica Nimbra"));
    ASSERT_TRUE(expected);
    EXPECT_EQ(urls_->front(), *expected);
    // The link starts with wa.me, then the phone's digits prefixed with 55, then the text
    // parameter.
    EXPECT_EQ(urls_->front().rfind("https://wa.me/5511988887777?text=", 0), 0u);
}

TEST_F(OrdersPageTest, FromAQuoteLinkedToItAndToTheCustomerAlreadyRegistered) {
    // The customer is registered with unpunctuated digits, while the quote carries "(21)
    // 97777-1234".
    const auto rosa = db().add_customer(CustomerFields("Dona Rosa", "", "21977771234"));
    // Two banners at 60 less a 10 discount give the 110,00 the order window shows.
    const auto quote = db().create_quote("Dona Rosa", "(21) 97777-1234", {item(banner_, "Banner", "2", "60")}, Decimal(10));
    auto* quotes = show<backoffice::QuotesPage>("quotes");
    quotes->refresh();
    ASSERT_TRUE(quotes->select_quote(quote));
    when_modal<OrderDialog>([](OrderDialog* d) {
        EXPECT_EQ(d->customer_entry()->text(), "Dona Rosa");
        EXPECT_EQ(d->phone_entry()->text(), "(21) 97777-1234");
        EXPECT_EQ(d->total_line()->text(), "Total: R$ 110,00");
        d->confirm();  // tomorrow at 17:00, no deposit: no payment window
    });
    quotes->order_button()->click();
    ASSERT_TRUE(all_modals_seen());
    const Rows listed = db().orders_list(OrderFilter{});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].integer("quote_id"), quote);
    // With the due date untouched, the order is due the day after the fixture's date at 17:00.
    EXPECT_EQ(listed[0].text("due_at"), "2025-03-08T17:00");
    EXPECT_EQ(listed[0].text("discount"), "10.00");
    EXPECT_EQ(listed[0].text("paid"), "0.00");
    // The same name and phone, punctuated otherwise: the registered customer, not a new one.
    EXPECT_EQ(listed[0].integer("customer_id"), rosa);
    EXPECT_EQ(db().customers().size(), 1u);
}

TEST_F(OrdersPageTest, PrintingGivesTheCustomersAndTheProductionCopies) {
    const auto id = stored_order("Maria Lima", "(11) 98888-7777", {{"PIX", Decimal(50)}});
    OrdersPage* page = orders();
    ASSERT_TRUE(page->select_order(id));
    // One click sends two documents, the customer's copy and the production copy, to the recording
    // spooler.
    page->print_button()->click();
    EXPECT_EQ(printed_->documents, 2);
    std::u16string all;
    // All printed lines are joined so each expected piece can be searched for across both copies.
    for (const auto& line : printed_->lines) all += line + u"\n";
    const QString text = QString::fromStdU16String(all);
    for (const QString& expected :
         {QStringLiteral("PEDIDO Nº ") + QString::fromStdString(number(id)), QStringLiteral("VIA DO CLIENTE"),
          QStringLiteral("VIA DA PRODUÇÃO"), QStringLiteral("Obs.: Ilhós"), QStringLiteral("Telefone: (11) 98888-7777")})
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n" << text.toStdString();
    EXPECT_EQ(last_box(), "information|Impressão|Via do cliente e via da produção do pedido nº " + number(id) +
                              " enviadas para impressão.");
}

TEST_F(OrdersPageTest, SearchFiltersAndDueMarks) {
    const auto maria = stored_order("Maria Lima", "(11) 98888-7777", {}, "529.982.247-25");
    const auto joao = stored_order("João Souza", "21 97777-1234");
    const Cart cart = {item(banner_, "Banner", "1", "60")};
    // Due the day before the fixture's date, this order is the late one. The next one is due at
    // 18:00 on the same day.
    const auto late = db().create_order(OrderToStore{cart, {}, Decimal(0), std::nullopt, "Caio", "", "", "2025-03-06T09:00",
                                                     "", std::nullopt, "Ana"});
    const auto today = db().create_order(OrderToStore{cart, {}, Decimal(0), std::nullopt, "Dora", "", "",
                                                      "2025-03-07T18:00", "", std::nullopt, "Ana"});
    OrdersPage* page = orders();
    // Four orders are open and none has a deposit, so the amount receivable is 110 + 110 + 60 + 60
    // = 340.
    EXPECT_EQ(page->open_label()->text(), "4");
    EXPECT_EQ(page->late_label()->text(), "1");
    EXPECT_EQ(page->today_label()->text(), "1");
    EXPECT_EQ(page->receivable_label()->text(), "R$ 340,00");
    // Late first (by due date), in the danger colour; today's in the warning colour.
    ASSERT_EQ(page->model()->rowCount(), 4);
    // cells[2] holds the due mark. Rows that are neither late nor due today get no foreground
    // colour.
    EXPECT_EQ(row_cells(page->model(), 0)[2], "ATRASADO");
    EXPECT_EQ(page->model()->data(page->model()->index(0, 0), Qt::ForegroundRole).value<QColor>(), QColor("#fa8394"));
    EXPECT_EQ(row_cells(page->model(), 1)[2], "HOJE");
    EXPECT_EQ(page->model()->data(page->model()->index(1, 0), Qt::ForegroundRole).value<QColor>(), QColor("#f0c978"));
    EXPECT_FALSE(page->model()->data(page->model()->index(2, 0), Qt::ForegroundRole).isValid());

    const std::string maria_number = number(maria);
    struct Case {
        std::string text;
        std::vector<std::int64_t> ids;
    };
    // The last case shows an empty search lists all four by due date. maria and joao share a due
    // time and keep their creation order.
    const std::vector<Case> cases = {
        {maria_number, {maria}},
        {std::to_string(joao), {joao}},  // the digits of the number alone
        {"souza", {joao}},
        {"98888", {}},          // fewer than seven digits read as a number
        {"98888-7777", {maria}},  // a phone, punctuated as typed or not
        {"2197777", {joao}},
        {"52998224725", {maria}},
        {"", {late, today, maria, joao}},
    };
    for (const Case& c : cases) {
        // Setting the text alone reloads the model; no explicit refresh is called.
        page->search_entry()->setText(QString::fromStdString(c.text));
        std::vector<std::int64_t> ids;
        for (const auto& row : page->model()->rows()) ids.push_back(row.id);
        EXPECT_EQ(ids, c.ids) << c.text;
    }
    // A synchronisation that merged orders made elsewhere is shown at once.
    page->search_entry()->clear();
    const auto merged = db().create_order(OrderToStore{cart, {}, Decimal(0), std::nullopt, "Eva", "", "",
                                                       "2025-03-11T09:00", "", std::nullopt, "Bia"});
    // The sync event alone reloads the page. The new order, due last, ends the list and the open
    // count rises to 5.
    app_->events.sync_merged(SyncMerged{});
    EXPECT_EQ(page->model()->rows().back().id, merged);
    EXPECT_EQ(page->open_label()->text(), "5");

    // The status filter: those in production only.
    db().move_order_status(joao, orders::Status::InProduction, "Ana");
    page->status_filter()->setCurrentText(QStringLiteral("Em produção"));
    ASSERT_EQ(page->model()->rowCount(), 1);
    EXPECT_EQ(page->model()->rows()[0].id, joao);
}

}  // namespace
}  // namespace nimbra::test
