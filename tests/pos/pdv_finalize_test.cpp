// Finishing sales from the counter page offscreen over a real store: F8/F9 through the
// payment window of each method, the stored sale and its lines, PIX without a key, the
// NFC-e question, the store's refusal and printing through a recording spooler and a PDF.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QLabel>
#include <QLineEdit>

#include <fstream>
#include <sstream>

#include "app/core/manager_pin.h"
#include "app/pos/catalogue_widget.h"
#include "app/pos/payment_dialog.h"
#include "app/pos/split_payment_dialog.h"
#include "app/printing/spooler_qt.h"
#include "tests/support/gui_fixture.h"

namespace nimbra {
namespace {

using test::CounterTest;
using test::q;
using test::RecordingSpooler;

// Fixture for finishing sales, built on the counter test base. Its helpers must run in a set
// order: each confirm_payment or when_modal call has to come before the key press or finalize call
// that opens the window, because the payment window runs its own event loop and blocks the caller.
class PdvFinalizeTest : public CounterTest {
protected:
    // Papel A4 has 10 in stock and its stock is tracked, so a sale lowers it. Caneta uses the
    // defaults: no stock and no tracking. With a PIX key, name and city set, a PIX sale does not
    // stop at the missing-key warning.
    void SetUp() override {
        CounterTest::SetUp();
        paper_ = add_product("A4", "Papel A4", "30.00", "unit", 10, true);
        pen_ = add_product("CAN", "Caneta", "6.15");
        // The products are added straight into the store, so the counter's catalogue must be read
        // again before scanning can find them.
        refresh_products();
        app_->cfg["pix_key"] = "12345678900";
        app_->cfg["pix_name"] = "NIMBRA GRAFICA";
        app_->cfg["pix_city"] = "SAO PAULO";
        // The closed register's question has a test of its own.
        app_->cfg["cash_sale_asks_register"] = false;
    }

    // Papel A4 x1 and Caneta x2: R$ 42,30.
    void ring_up() {
        // The total is 30,00 + 2 × 6,15 = 42,30. If the cart is not empty when this is called, the
        // assertion fails and returns only from this helper.
        scan("A4");
        scan("CAN", "2");
        ASSERT_EQ(page().total_label()->text(), q("R$ 42,30"));
    }

    // The F-key shortcuts reach the counter only when the main window is active. The key goes to
    // the focused widget, or to the main window when nothing has focus.
    void press(int k) {
        QApplication::setActiveWindow(app_.get());
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : app_.get();
        QTest::keyClick(target, static_cast<Qt::Key>(k));
    }

    // This only registers the click; the window it clicks appears later, when the sale is
    // finished.
    void confirm_payment() {
        when_modal<pos::PaymentDialog>([](pos::PaymentDialog* d) { d->confirm_button()->click(); });
    }

    // Reads the stock from the store, not from the cart or the catalogue list.
    std::int64_t stock_of(std::int64_t pid) { return db().product_by_id(pid)->integer("stock"); }

    // Product ids returned by add_product. Tests compare them with stored sale lines and stock.
    std::int64_t paper_ = 0;
    std::int64_t pen_ = 0;
};

// A cash sale with no register open says so before the payment and offers to open it:
// "Cancelar" keeps the sale at the counter; "Abrir caixa" asks the opening amount and the
// sale lands in that register; "Vender sem caixa" stores it marked as outside any register.
TEST_F(PdvFinalizeTest, ACashSaleWithTheRegisterClosedOffersToOpenIt) {
    // SetUp turns this question off; this test turns it back on.
    app_->cfg["cash_sale_asks_register"] = true;
    // `button`: the answer to the closed register's question, when it is asked.
    const auto cash_sale_at_counter = [&](std::optional<int> button, const char* opening) {
        // The helper starts from an empty cart each time: ring_up asserts R$ 42,30, so a leftover
        // cart would show R$ 84,60 and fail.
        ring_up();
        page().select_payment_method("Dinheiro");
        page().received_entry()->setText("50,00");
        // Cleared so that each round's boxes are counted from zero.
        dialogs().clear();
        // Answers are indices into the choices checked below: 0 "Abrir caixa", 1 "Vender sem
        // caixa", 2 "Cancelar".
        if (button) dialogs().reply_button(*button);
        if (opening) dialogs().reply_string(q(opening));
        // "Cancelar" stops before the payment window opens, so a registered click would never find
        // its window and all_modals_seen would stay false.
        if (button != 2) confirm_payment();
        // Returns only the stage, so each call can be checked in one line.
        return page().finalize(false).stage;
    };

    // Cancelling leaves the sale unstored and the cart full, which the next lines confirm.
    EXPECT_EQ(cash_sale_at_counter(2, nullptr), FinalizeStage::RegisterClosed);
    const auto asked = dialogs().of_kind("buttons");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, q("Caixa fechado"));
    EXPECT_EQ(asked[0].text, q("Não há caixa aberto neste computador.\nO dinheiro desta venda (R$ 42,30) ficaria fora "
                               "do controle de caixa.\n\nAbrir o caixa agora?"));
    EXPECT_EQ(asked[0].choices, (QStringList{"Abrir caixa", "Vender sem caixa", "Cancelar"}));
    EXPECT_TRUE(db().sales().empty());
    EXPECT_EQ(app_->cart.size(), 2u);
    // Empties the cart by hand so the next round's ring_up starts at zero.
    app_->cart.clear();
    page().refresh_cart();

    // Opened on the spot with R$ 100,00: the sale is counted in it.
    EXPECT_EQ(cash_sale_at_counter(0, "100"), FinalizeStage::Finished);
    // The payment window did open, so the sale went through the normal confirmation after the
    // register was opened.
    ASSERT_TRUE(all_modals_seen());
    ASSERT_EQ(dialogs().of_kind("string").size(), 1u);
    EXPECT_EQ(dialogs().of_kind("string")[0].text, q("Quanto há em dinheiro físico no caixa agora? (R$)"));
    // The register opened by the "Abrir caixa" answer is now the current cash session.
    const std::optional<Row> session = db().current_cash_session();
    ASSERT_TRUE(session.has_value());
    const Row sold_in_register = db().sales().front();
    EXPECT_EQ(sold_in_register.integer("cash_session_id"), session->integer("id"));
    EXPECT_EQ(sold_in_register.integer("cash_outside_session"), 0);
    const CashSummary summary = db().cash_summary(session->integer("id"));
    EXPECT_EQ(summary.cash_sale_count, 1);
    // The expected amount is the opening 100,00 plus this sale's 42,30.
    EXPECT_EQ(money(summary.expected), "R$ 142,30");

    // With the register open nothing is asked.
    EXPECT_EQ(cash_sale_at_counter(std::nullopt, nullptr), FinalizeStage::Finished);
    // dialogs() was cleared inside the helper, so an empty list means the question was not shown
    // this time.
    EXPECT_TRUE(dialogs().of_kind("buttons").empty());
    EXPECT_EQ(db().cash_summary(session->integer("id")).cash_sale_count, 2);

    // Closed again, sold outside: stored and marked, and the day's figure shows it.
    db().close_cash_session(Decimal::parse("184.60"));
    EXPECT_EQ(cash_sale_at_counter(1, nullptr), FinalizeStage::Finished);
    // sales() lists the newest sale first: here the third sale, made outside the register.
    const Row outside = db().sales().front();
    EXPECT_TRUE(outside.is_null("cash_session_id"));
    EXPECT_EQ(outside.integer("cash_outside_session"), 1);
    // The first ten characters of created_at are the day part of the stored timestamp, which
    // selects that day's outside-register figure.
    const CashOutsideSessions day = db().cash_outside_sessions(outside.text("created_at").substr(0, 10));
    EXPECT_EQ(day.count, 1);
    // In cents, 4230 is this sale's R$ 42,30.
    EXPECT_EQ(day.total_cents, 4230);
}

// A whole sale from the keyboard: F2 and the code with Enter, F8, Enter in the payment
// window; the code field has the focus again for the next customer.
TEST_F(PdvFinalizeTest, AWholeSaleFromTheKeyboard) {
    // The window must be active for F2 to reach the counter's shortcut.
    QApplication::setActiveWindow(app_.get());
    press(Qt::Key_F2);
    ASSERT_EQ(QApplication::focusWidget(), page().quick_code_entry());
    QTest::keyClicks(page().quick_code_entry(), "CAN");
    QTest::keyClick(page().quick_code_entry(), Qt::Key_Return);
    ASSERT_EQ(app_->cart.size(), 1u);
    // After a line is added, the focus stays in the code field so the next code can be scanned at
    // once.
    EXPECT_EQ(QApplication::focusWidget(), page().quick_code_entry());
    // PIX has no field to fill: F8, then Enter where the window put the focus.
    when_modal<pos::PaymentDialog>([](pos::PaymentDialog* d) {
        // The window's own focus (the offscreen platform may not activate it).
        QWidget* focused = d->focusWidget();
        // The payment window must give its confirm button the focus itself, so a bare Enter
        // confirms a PIX sale.
        ASSERT_EQ(focused, d->confirm_button());
        QTest::keyClick(focused, Qt::Key_Return);
    });
    // Registered above, the window handler runs inside this key press, while the payment window is
    // open.
    press(Qt::Key_F8);
    ASSERT_TRUE(all_modals_seen());
    ASSERT_EQ(db().sales().size(), 1u);
    EXPECT_TRUE(app_->cart.empty());
    // Once the window closes, the counter puts the focus back in the code field.
    EXPECT_EQ(app_->focusWidget(), page().quick_code_entry());
}

// The discount is 5,00 on a 42,30 sale. It goes above the limit, so finishing needs the manager's
// PIN. Two refusals come first, then the right PIN, then a discount inside the limit.
TEST_F(PdvFinalizeTest, ADiscountAboveTheLimitNeedsTheManagerPin) {
    app_->cfg["manager_pin_hash"] = hash_manager_pin("4321", 1000);
    ring_up();  // R$ 42,30; the limit is 10%
    page().select_payment_method("Dinheiro");
    page().received_entry()->setText("50,00");
    page().discount_entry()->setText("5,00");
    struct Refused {
        // With no scripted reply, the PIN prompt counts as cancelled.
        std::optional<const char*> typed;  // nothing: the prompt is cancelled
        std::vector<std::string> after_prompt;  // what follows the PIN prompt
    };
    // The two refusals: a cancelled prompt shows nothing further, and a wrong PIN adds a warning.
    // In both cases the sale is not stored and the cart is kept.
    for (const Refused& r : {Refused{std::nullopt, {}}, Refused{"1111", {"warning|PIN do gerente|PIN incorreto."}}}) {
        dialogs().clear();
        if (r.typed) dialogs().reply_string(q(*r.typed));
        // The refusal happens before the payment window, so no confirm_payment is registered here.
        EXPECT_EQ(page().finalize(false).stage, FinalizeStage::NotAuthorised);
        ASSERT_EQ(dialogs().of_kind("string").size(), 1u);
        EXPECT_EQ(dialogs().of_kind("string")[0].text, q("Digite o PIN do gerente para desconto acima do limite:"));
        std::vector<std::string> expected{"string|PIN do gerente|Digite o PIN do gerente para desconto acima do limite:"};
        expected.insert(expected.end(), r.after_prompt.begin(), r.after_prompt.end());
        EXPECT_EQ(boxes(), expected);
        EXPECT_TRUE(db().sales().empty());
        EXPECT_EQ(app_->cart.size(), 2u);
    }

    // With the right PIN the sale reaches the payment window, so its click is registered this
    // time.
    dialogs().clear();
    dialogs().reply_string(q("4321"));
    confirm_payment();
    EXPECT_EQ(page().finalize(false).stage, FinalizeStage::Finished);
    ASSERT_TRUE(all_modals_seen());
    ASSERT_EQ(db().sales().size(), 1u);
    // The store keeps the discount as a decimal with a point, not the typed "5,00".
    EXPECT_EQ(db().sales().front().text("discount"), "5.00");

    // Within the limit (10% of R$ 42,30 is R$ 4,23) nothing is asked.
    ring_up();
    // A finished sale resets the received field to 0,00, so it is set again. The method stays
    // Dinheiro.
    page().received_entry()->setText("50,00");
    // 4,23 is exactly the limit, and the limit itself needs no PIN.
    page().discount_entry()->setText("4,23");
    dialogs().clear();
    confirm_payment();
    EXPECT_EQ(page().finalize(false).stage, FinalizeStage::Finished);
    EXPECT_TRUE(dialogs().of_kind("string").empty());
    EXPECT_EQ(db().sales().size(), 2u);
}

// A cash sale confirmed with the keyboard inside the payment window. The test checks the stored
// sale, its lines, the stock, the success box and how the counter is reset.
TEST_F(PdvFinalizeTest, CashSaleStoredWithItsLines) {
    ring_up();
    page().discount_entry()->setText("0,00");
    page().received_entry()->setText("50,00");
    page().select_payment_method("Dinheiro");

    // The window starts from the counter's received amount: 50,00 − 42,30 gives 7,70 change.
    when_modal<pos::PaymentDialog>([](pos::PaymentDialog* d) {
        EXPECT_EQ(d->plan().method, "Dinheiro");
        EXPECT_EQ(d->cash_entry()->text(), "50,00");
        EXPECT_EQ(d->cash_line()->text(), q("Pago: R$ 50,00    •    Troco: R$ 7,70"));
        // Under the total the button is off and Enter does nothing.
        d->cash_entry()->selectAll();
        // 40,00 is below 42,30, so confirming is refused both through the button and through
        // Enter.
        QTest::keyClicks(d->cash_entry(), "40");
        EXPECT_FALSE(d->confirm_button()->isEnabled());
        QTest::keyClick(d->cash_entry(), Qt::Key_Return);
        EXPECT_TRUE(d->isVisible());
        d->cash_entry()->selectAll();
        QTest::keyClicks(d->cash_entry(), "50");
        // Enter with 50,00 confirms and closes the window.
        QTest::keyClick(d->cash_entry(), Qt::Key_Return);
    });
    press(Qt::Key_F8);
    ASSERT_TRUE(all_modals_seen());

    // Amounts are stored as decimals with a point.
    const Rows sales = db().sales();
    ASSERT_EQ(sales.size(), 1u);
    const Row& sale = sales.front();
    EXPECT_EQ(sale.text("payment"), "Dinheiro");
    EXPECT_EQ(sale.text("subtotal"), "42.30");
    EXPECT_EQ(sale.text("total"), "42.30");
    EXPECT_EQ(sale.text("paid_amount"), "50.00");
    EXPECT_EQ(sale.text("change_amount"), "7.70");
    // No fiscal document was asked for, so the sale stays local.
    EXPECT_EQ(sale.text("fiscal_status"), "LOCAL");
    const Rows lines = db().sale_items(sale.integer("id"));
    // Lines keep the order of scanning: Papel A4, then Caneta.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text("name"), "Papel A4");
    EXPECT_EQ(lines[0].integer("product_id"), paper_);
    EXPECT_EQ(lines[1].text("name"), "Caneta");
    // 2 × 6,15 = 12,30.
    EXPECT_EQ(lines[1].text("total"), "12.30");
    // Only the tracked product loses stock: 10 − 1 = 9.
    EXPECT_EQ(stock_of(paper_), 9);

    // The box reports the sale's stored id, the amount paid and the change.
    EXPECT_EQ(boxes(), (std::vector<std::string>{"information|Venda|Venda " + std::to_string(sale.integer("id")) +
                                                 " finalizada com sucesso.\n\nPago: R$ 50,00\nTroco: R$ 7,70"}));
    // Ready for the next customer; the method stays.
    EXPECT_TRUE(app_->cart.empty());
    EXPECT_EQ(page().cart_table()->model()->rowCount(), 0);
    EXPECT_EQ(page().received_entry()->text(), "0,00");
    EXPECT_EQ(page().discount_entry()->text(), "0,00");
    EXPECT_EQ(page().total_label()->text(), q("R$ 0,00"));
    EXPECT_EQ(page().count_badge()->text(), q("0 item(ns)"));
    EXPECT_EQ(page().payment_combo()->currentText(), "Dinheiro");
    // The catalogue was read again: the stock column shows 9.
    auto* list = page().product_tree()->model();
    // found is set on each row whose code is A4, so the last such row decides.
    bool found = false;
    for (int r = 0; r < list->rowCount(); ++r)
        if (list->index(r, pos::CatalogueListModel::Code).data().toString() == "A4")
            found = list->index(r, pos::CatalogueListModel::Stock).data().toString() == "9";
    EXPECT_TRUE(found);
}

// Each non-cash method opens the payment window with its own size and the total. Only PIX shows a
// QR code. Each sale is stored as paid exactly, with no change.
TEST_F(PdvFinalizeTest, PaymentWindowOfEachMethod) {
    struct Case {
        const char* method;
        QSize size;
        const char* confirm;
    };
    const std::vector<Case> cases = {{"PIX", {560, 700}, "PAGAMENTO CONFIRMADO"},
                                     {"Crédito", {520, 470}, "CONFIRMAR PAGAMENTO"},
                                     {"Débito", {520, 470}, "CONFIRMAR PAGAMENTO"},
                                     {"Outro", {520, 470}, "CONFIRMAR PAGAMENTO"}};
    for (const Case& c : cases) {
        ring_up();
        // The method is set through the combo itself, not through select_payment_method.
        page().payment_combo()->setCurrentText(q(c.method));
        when_modal<pos::PaymentDialog>([c](pos::PaymentDialog* d) {
            EXPECT_EQ(d->size(), c.size) << c.method;
            EXPECT_TRUE(has_label(d, q("Forma: ") + q(c.method)));
            EXPECT_TRUE(has_label(d, q("R$ 42,30")));
            EXPECT_EQ((d->qr_label() != nullptr), std::string(c.method) == "PIX");
            d->confirm_button()->click();
        });
        dialogs().clear();
        // The button click starts the same finishing path as F8.
        page().finalize_button()->click();
        EXPECT_TRUE(all_modals_seen()) << c.method;
        EXPECT_EQ(dialogs().last()->kind, "information") << c.method;
        // sales() lists the newest first, so front() is the sale of this round.
        const Row sale = db().sales().front();
        EXPECT_EQ(sale.text("payment"), c.method);
        EXPECT_EQ(sale.text("paid_amount"), "42.30");
        EXPECT_EQ(sale.text("change_amount"), "0.00");
        EXPECT_TRUE(app_->cart.empty());
    }
    // One stored sale per method.
    EXPECT_EQ(db().sales().size(), cases.size());
}

// "Misto": the window for parts shows what is missing, charges a PIX part exactly by its
// QR code, refuses a card beyond the rest and gives change from cash only; the sale keeps
// each part and the register counts only the cash part.
TEST_F(PdvFinalizeTest, APaymentInPartsAtTheCounter) {
    // A register holding 100,00 is opened first, so the cash part can be counted in it.
    db().open_cash_session(Decimal(100));
    ring_up();
    page().payment_combo()->setCurrentText(q("Misto"));
    when_modal<pos::SplitPaymentDialog>([](pos::SplitPaymentDialog* d) {
        // Before any part, the whole total is missing, and the amount field offers it.
        EXPECT_EQ(d->missing_line()->text(), q("Falta: R$ 42,30"));
        EXPECT_EQ(d->amount_entry()->text(), q("42,30"));
        EXPECT_FALSE(d->confirm_button()->isEnabled());

        // The QR code charges the part being added, not the sale.
        d->method_combo()->setCurrentText(q("PIX"));
        d->amount_entry()->setText(q("20,00"));
        EXPECT_TRUE(d->qr_label()->isVisible());
        // The QR payload must carry 20.00, the part being added, and not the sale's 42.30.
        EXPECT_NE(d->pix_payload().indexOf(q("540520.00")), -1) << d->pix_payload().toStdString();
        EXPECT_TRUE(d->add_part(q("PIX"), q("20,00")));
        // 42,30 − 20,00 leaves 22,30, which becomes the next suggested amount.
        EXPECT_EQ(d->missing_line()->text(), q("Falta: R$ 22,30"));
        EXPECT_EQ(d->amount_entry()->text(), q("22,30"));

        // Only cash may go beyond the rest; a part of nothing is no part.
        for (const char* refused : {"Crédito|30,00", "Débito|0", "Dinheiro|abc"}) {
            const QStringList c = q(refused).split('|');
            EXPECT_FALSE(d->add_part(c[0], c[1])) << refused;
            EXPECT_FALSE(d->error_line()->text().isEmpty()) << refused;
        }
        EXPECT_EQ(d->parts().size(), 1u);
        EXPECT_TRUE(d->add_part(q("Dinheiro"), q("30,00")));
        // Cash of 30,00 against 22,30 left gives 7,70 change. Once nothing is missing, the QR code
        // is hidden.
        EXPECT_EQ(d->missing_line()->text(), q("Troco: R$ 7,70"));
        EXPECT_FALSE(d->qr_label()->isVisible());
        EXPECT_EQ(d->parts_table()->rowCount(), 2);
        EXPECT_TRUE(d->confirm_button()->isEnabled());
        // Taken back, and given again.
        d->remove_part(1);
        EXPECT_EQ(d->missing_line()->text(), q("Falta: R$ 22,30"));
        EXPECT_TRUE(d->add_part(q("Dinheiro"), q("30,00")));
        d->confirm_button()->click();
    });
    press(Qt::Key_F8);
    ASSERT_TRUE(all_modals_seen());

    const Rows sales = db().sales();
    ASSERT_EQ(sales.size(), 1u);
    const Row& sale = sales.front();
    EXPECT_EQ(sale.text("payment"), "Misto");
    // Paid is the sum handed over: 20,00 + 30,00 = 50,00.
    EXPECT_EQ(sale.text("paid_amount"), "50.00");
    EXPECT_EQ(sale.text("change_amount"), "7.70");
    const std::vector<SalePayment> parts = db().sale_payments(sale.integer("id"));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].method, "PIX");
    EXPECT_EQ(parts[0].amount, Decimal::parse("20"));
    EXPECT_EQ(parts[1].method, "Dinheiro");
    // The cash part is stored at the 22,30 it settles. The 30,00 handed is kept apart.
    EXPECT_EQ(parts[1].amount, Decimal::parse("22.30"));
    EXPECT_EQ(parts[1].handed, Decimal::parse("30"));
    const CashSummary cash = db().cash_summary(db().current_cash_session()->integer("id"));
    EXPECT_EQ(cash.cash_sales, Decimal::parse("22.30"));
    // The register counts only the cash part: 100,00 + 22,30 = 122,30.
    EXPECT_EQ(cash.expected, Decimal::parse("122.30"));
    EXPECT_EQ(boxes(), (std::vector<std::string>{"information|Venda|Venda " + std::to_string(sale.integer("id")) +
                                                 " finalizada com sucesso.\n\nPago: R$ 50,00\nTroco: R$ 7,70"}));
    EXPECT_TRUE(app_->cart.empty());

    // Closed without confirming: nothing sold, the cart kept.
    ring_up();
    when_modal<pos::SplitPaymentDialog>([](pos::SplitPaymentDialog* d) {
        EXPECT_TRUE(d->add_part(q("PIX"), q("10,00")));
        // A part added before cancelling is dropped with the window.
        d->cancel_button()->click();
    });
    press(Qt::Key_F8);
    ASSERT_TRUE(all_modals_seen());
    EXPECT_EQ(db().sales().size(), 1u);
    EXPECT_EQ(app_->cart.size(), 2u);
}

// A cancelled payment window shows no box. A PIX sale with a blank key is stopped before any
// window opens. In both cases the cart and the discount are kept.
TEST_F(PdvFinalizeTest, CancelledPaymentAndPixWithoutKeyKeepTheCart) {
    ring_up();
    page().discount_entry()->setText("2,30");
    when_modal<pos::PaymentDialog>([](pos::PaymentDialog* d) {
        // 42,30 − 2,30 = 40,00 is the total the window shows.
        EXPECT_TRUE(has_label(d, q("R$ 40,00")));
        d->cancel_button()->click();
    });
    press(Qt::Key_F8);
    EXPECT_TRUE(all_modals_seen());
    // The cancel is silent: no message box of any kind.
    EXPECT_TRUE(dialogs().shown.empty());

    // A key of spaces counts as no key.
    app_->cfg["pix_key"] = "   ";
    // No payment window is registered here: the missing key stops the sale before one would open.
    press(Qt::Key_F9);
    EXPECT_EQ(boxes(), (std::vector<std::string>{
                           "warning|PIX|Cadastre sua chave PIX em PIX / QR Code antes de finalizar a venda."}));
    // The counter switches to the PIX page so the key can be entered.
    EXPECT_EQ(app_->current_page(), "pix");
    EXPECT_EQ(db().sales().size(), 0u);
    EXPECT_EQ(app_->cart.size(), 2u);
    EXPECT_EQ(page().discount_entry()->text(), "2,30");
}

TEST_F(PdvFinalizeTest, StoreRefusingTheSaleKeepsTheCart) {
    // Three sheets are added while 10 are in stock.
    scan("A4", "3");
    page().discount_entry()->setText("1,00");
    page().select_payment_method(q("Débito"));
    // A synchronisation lowered the stock after the items were added.
    db().set_product_stock_mode(paper_, 2, true);
    confirm_payment();
    press(Qt::Key_F8);
    ASSERT_TRUE(all_modals_seen());
    // The only box is the store's error; no success box follows.
    ASSERT_EQ(dialogs().shown.size(), 1u);
    EXPECT_EQ(dialogs().last()->kind, "error");
    EXPECT_EQ(dialogs().last()->title, "Venda");
    EXPECT_TRUE(dialogs().last()->text.contains(q("Estoque insuficiente"))) << dialogs().last()->text.toStdString();
    EXPECT_EQ(db().sales().size(), 0u);
    ASSERT_EQ(app_->cart.size(), 1u);
    EXPECT_EQ(app_->cart[0].qty, Decimal(3));
    EXPECT_EQ(page().cart_table()->model()->rowCount(), 1);
    EXPECT_EQ(page().discount_entry()->text(), "1,00");
    // The refused sale takes nothing from stock.
    EXPECT_EQ(stock_of(paper_), 2);
}

// An integrator that authorises every NFC-e.
struct AuthorisingFiscal final : FiscalService {
    int calls = 0;
    NfceResult try_nfce(const NfceRequest&) override {
        ++calls;
        NfceResult r;
        r.status = "AUTORIZADA";
        r.access_key = "35250312345678000199650010000000011000000019";
        r.protocol = "135250000000001";
        r.qrcode = "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?p=" + r.access_key + "|2|2|1|5D2C";
        r.url_consulta = "https://www.homologacao.nfce.fazenda.sp.gov.br/consulta";
        r.authorized_at = "2025-03-07T14:05:11";
        r.raw = {{"status", "autorizado"}, {"chave", r.access_key}};
        return r;
    }
};

// F9 prints through the recording spooler. An authorised NFC-e prints its access key, the
// unidentified consumer, the QR code note and the code itself as filled rectangles. A local sale
// prints only the "no fiscal value" line and no rectangles.
TEST_F(PdvFinalizeTest, F9PrintsTheDanfeWithItsQrCodeAndALocalSaleWithout) {
    auto log = std::make_shared<RecordingSpooler::Log>();
    // The spooler opens its printer, and the shared log keeps what was drawn after the device is
    // gone.
    page().set_print_spooler(std::make_unique<RecordingSpooler>(log, true));
    const auto printed = [&] {
        std::u16string text;
        for (const auto& line : log->lines) text += line + u"\n";
        return QString::fromStdU16String(text).toStdString();
    };
    // The log and the boxes are reset for each round, so each round sees only its own print.
    for (const bool fiscal : {true, false}) {
        SCOPED_TRACE(fiscal ? "authorised" : "local");
        log->lines.clear();
        log->filled_rects = 0;
        dialogs().clear();
        page().select_payment_method(q("Crédito"));
        page().fiscal_switch()->setChecked(fiscal);
        // A fresh fiscal service for each round.
        page().set_fiscal_service(std::make_unique<AuthorisingFiscal>());
        ring_up();
        confirm_payment();
        press(Qt::Key_F9);
        ASSERT_TRUE(all_modals_seen());
        const std::string text = printed();
        // The access key is printed in groups of four digits over two lines.
        EXPECT_EQ(text.find("3525 0312 3456 7800 0199 6500\n1000 0000 0110 0000 0019\n") != std::string::npos, fiscal) << text;
        EXPECT_EQ(text.find("CONSUMIDOR NÃO IDENTIFICADO") != std::string::npos, fiscal) << text;
        EXPECT_EQ(text.find("Consulta via leitura do QR Code") != std::string::npos, fiscal) << text;
        EXPECT_EQ(text.find("COMPROVANTE LOCAL - SEM VALOR FISCAL") != std::string::npos, !fiscal) << text;
        if (fiscal) {
            // The QR code is drawn as many filled rectangles, so more than 100 shows it was drawn
            // as an image.
            EXPECT_GT(log->filled_rects, 100) << "the code drawn as an image, module runs a row";
        } else {
            EXPECT_EQ(log->filled_rects, 0);
        }
    }
}

// The fiscal service authorises the NFC-e, and then the store refuses the sale for lack of stock.
// The error box and the diagnostics file both keep the key and the protocol, and nothing is
// stored.
TEST_F(PdvFinalizeTest, FiscalDocumentAuthorisedButNotStoredLeavesATrace) {
    scan("A4", "3");
    page().select_payment_method(q("Crédito"));
    page().fiscal_switch()->setChecked(true);
    auto fiscal = std::make_unique<AuthorisingFiscal>();
    // A raw pointer is kept before ownership moves to the page, so the calls can be counted
    // afterwards.
    AuthorisingFiscal* integrator = fiscal.get();
    page().set_fiscal_service(std::move(fiscal));
    // One in stock against three in the cart makes storing fail after authorisation.
    db().set_product_stock_mode(paper_, 1, true);
    confirm_payment();
    press(Qt::Key_F8);
    ASSERT_TRUE(all_modals_seen());
    // The NFC-e was requested exactly once, before the refusal.
    EXPECT_EQ(integrator->calls, 1);
    ASSERT_EQ(dialogs().shown.size(), 1u);
    const QString text = dialogs().last()->text;
    EXPECT_EQ(dialogs().last()->title, "Venda");
    EXPECT_TRUE(text.contains("35250312345678000199650010000000011000000019")) << text.toStdString();
    EXPECT_TRUE(text.contains("135250000000001"));
    EXPECT_EQ(db().sales().size(), 0u);
    EXPECT_EQ(app_->cart.size(), 1u);

    // The diagnostics file under the fixture's data folder must hold the key and the protocol.
    std::ifstream log(paths_.DIAGNOSTICS_PATH);
    std::stringstream content;
    content << log.rdbuf();
    EXPECT_NE(content.str().find("35250312345678000199650010000000011000000019"), std::string::npos) << content.str();
    EXPECT_NE(content.str().find("135250000000001"), std::string::npos);
}

// An NFC-e asked for while no fiscal service is set up asks whether to keep a local receipt.
TEST_F(PdvFinalizeTest, FiscalRequestWhileNotConfigured) {
    ring_up();
    page().select_payment_method(q("Débito"));
    page().fiscal_switch()->setChecked(true);
    // No: nothing stored, the cart stays. Yes: a local receipt with the integrator's status.
    for (bool keep : {false, true}) {
        dialogs().clear();
        dialogs().reply_yes_no(keep);
        // The payment window opens in both rounds, so the question comes after payment is
        // confirmed.
        confirm_payment();
        press(Qt::Key_F8);
        ASSERT_TRUE(all_modals_seen());
        ASSERT_FALSE(dialogs().shown.empty());
        // The question is the first box shown in each round.
        const auto& question = dialogs().shown.front();
        EXPECT_EQ(question.kind, "yes_no");
        EXPECT_EQ(question.title, "NFC-e");
        EXPECT_TRUE(question.text.endsWith(q("\n\nSalvar como comprovante local?"))) << question.text.toStdString();
        EXPECT_EQ(db().sales().size(), keep ? 1u : 0u);
        EXPECT_EQ(app_->cart.empty(), keep);
    }
    // The stored sale keeps the fiscal status from the failed request.
    EXPECT_EQ(db().sales().front().text("fiscal_status"), "NAO_CONFIGURADA");
    // The NFC-e switch is left as the user set it.
    EXPECT_TRUE(page().fiscal_switch()->isChecked());
}

// A printer that fails to open does not undo the sale: a warning comes first, then the success
// box. Then the test checks which printer is opened when one is configured, when none is, and when
// the printers page has not been visited.
TEST_F(PdvFinalizeTest, PrintingFailsThenSucceeds) {
    auto log = std::make_shared<RecordingSpooler::Log>();
    // This spooler records the printer's name and then refuses to open it.
    page().set_print_spooler(std::make_unique<RecordingSpooler>(log, false));
    page().select_payment_method(q("Crédito"));
    ring_up();
    confirm_payment();
    press(Qt::Key_F9);
    ASSERT_TRUE(all_modals_seen());
    ASSERT_EQ(dialogs().shown.size(), 2u);
    EXPECT_EQ(dialogs().shown[0].kind, "warning");
    EXPECT_EQ(dialogs().shown[0].title, q("Impressão"));
    // The printer named in the warning is "Balcão", the recording spooler's default and only
    // printer.
    EXPECT_EQ(dialogs().shown[0].text, q("Não foi possível abrir a impressora: Balcão"));
    EXPECT_EQ(dialogs().shown[1].kind, "information");
    EXPECT_EQ(db().sales().size(), 1u);
    EXPECT_TRUE(app_->cart.empty());

    // The configured printer first; without one, the printers page's choice.
    page().set_print_spooler(std::make_unique<RecordingSpooler>(log, true));
    struct Case {
        const char* configured;
        bool printers_page;
        const char* opened;
    };
    // A configured "Balcão" is used as it stands. With none configured, a visited printers page
    // gives its combo's choice, "Escritório". On a new main screen without that page, the counter
    // opens "Balcão".
    for (const Case& c : std::vector<Case>{{"Balcão", true, "Balcão"}, {"", true, "Escritório"}, {"", false, "Balcão"}}) {
        if (c.printers_page) {
            app_->show_page("printers");
        } else {
            // A new main screen, whose printers page has not been visited.
            app_->show_main();
            // The old counter page belongs to the replaced main screen, so the page, its spooler
            // and its clock are set again.
            page_ = counter();
            page().set_print_spooler(std::make_unique<RecordingSpooler>(log, true));
            page().set_clock([] { return std::string("2025-03-07T14:05:09"); });
            // The counter takes the keyboard focus into its code field shortly after it is shown
            // (offscreen, the window is not made active again when a modal window closes).
            QApplication::setActiveWindow(app_.get());
            // Waits until the counter has put the focus in its code field, so F9 reaches it.
            EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == page().quick_code_entry(); }));
        }
        page().select_payment_method(q("Crédito"));
        // An empty name means no printer is configured.
        app_->cfg["printer_name"] = c.configured;
        dialogs().clear();
        log->lines.clear();
        ring_up();
        confirm_payment();
        press(Qt::Key_F9);
        ASSERT_TRUE(all_modals_seen()) << c.opened << " " << boxes().size() << " " << app_->cart.size();
        // The last printer opened, which is the one this sale printed on.
        EXPECT_EQ(log->printers_opened.back(), c.opened);
        ASSERT_EQ(dialogs().shown.size(), 1u) << c.opened;
        EXPECT_EQ(dialogs().last()->kind, "information");
        std::u16string printed;
        for (const auto& line : log->lines) printed += line + u"\n";
        const QString text = QString::fromStdU16String(printed);
        EXPECT_TRUE(text.contains(q("Papel A4"))) << text.toStdString();
        // The receipt prints the clock's time with a space in place of the "T".
        EXPECT_TRUE(text.contains(q("2025-03-07 14:05:09"))) << text.toStdString();
    }
}

// A receipt printed through the PDF spooler into a file in the test folder. The test checks the
// file for the PDF header.
TEST_F(PdvFinalizeTest, ReceiptPrintedIntoAPdfFile) {
    // The file is named in the test's temporary folder, so it goes when the folder is removed.
    const std::filesystem::path pdf = std::filesystem::path(dir_.path().toStdString()) / "cupom.pdf";
    page().set_print_spooler(make_qt_pdf_spooler(pdf, "Arquivo PDF"));
    // The configured printer is named the same as the PDF spooler's printer, so the counter opens
    // it.
    app_->cfg["printer_name"] = "Arquivo PDF";
    page().select_payment_method(q("Outro"));
    ring_up();
    confirm_payment();
    // This button finishes the sale and prints it.
    page().finalize_print_button()->click();
    ASSERT_TRUE(all_modals_seen());
    EXPECT_EQ(dialogs().shown.size(), 1u);
    EXPECT_EQ(dialogs().last()->kind, "information");
    QFile file(QString::fromStdString(pdf.string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Every PDF file starts with "%PDF".
    EXPECT_TRUE(file.read(5).startsWith("%PDF"));
}

}  // namespace
}  // namespace nimbra
