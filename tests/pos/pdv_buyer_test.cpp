// "CPF/CNPJ na nota" at the counter, offscreen over a real store: a typed document, a wrong
// one kept in the field with its message, a customer picked through F3, and the amount from
// which a requested NFC-e asks for the document before the integrator is called.
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

#include "app/pos/buyer_field.h"
#include "app/pos/payment_dialog.h"
#include "app/ui/customer_picker.h"
#include "app/ui/theme.h"
#include "tests/support/gui_fixture.h"

namespace nimbra {
namespace {

using test::CounterTest;
using test::q;

// An integrator that authorises every NFC-e and counts the calls.
struct CountingFiscal final : FiscalService {
    // Counts every try_nfce call so the threshold test can tell whether a sale reached the
    // integrator; each call answers with the same authorised status, key and protocol.
    int calls = 0;
    NfceResult try_nfce(const NfceRequest&) override {
        ++calls;
        NfceResult r;
        r.status = "AUTORIZADA";
        r.access_key = "35250312345678000199650010000000011000000019";
        r.protocol = "135250000000001";
        return r;
    }
};

class PdvBuyerTest : public CounterTest {
protected:
    // Each test starts with two products (A4 at 30.00 and CAN at 6.15) and PIX settings in cfg.
    // The page takes ownership of the counting integrator, while integrator_ keeps a non-owning
    // pointer to it that stays usable as long as the page holds the service.
    void SetUp() override {
        CounterTest::SetUp();
        add_product("A4", "Papel A4", "30.00");
        add_product("CAN", "Caneta", "6.15");
        refresh_products();
        app_->cfg["pix_key"] = "12345678900";
        app_->cfg["pix_name"] = "NIMBRA GRAFICA";
        app_->cfg["pix_city"] = "SAO PAULO";
        auto fiscal = std::make_unique<CountingFiscal>();
        integrator_ = fiscal.get();
        page().set_fiscal_service(std::move(fiscal));
    }

    pos::BuyerField& field() { return *page().buyer_field(); }

    // Commits a document the way a cashier would: focus, clear what was there, type, then press
    // Return. Return is what makes the field check and reformat the text, as the cases below show.
    void type_document(const char* text) {
        field().entry()->setFocus();
        field().entry()->clear();
        QTest::keyClicks(field().entry(), q(text));
        QTest::keyClick(field().entry(), Qt::Key_Return);
    }

    // Makes the main window active first so the key reaches the focused widget; with nothing
    // focused, the key goes to the main window itself.
    void press(int k) {
        QApplication::setActiveWindow(app_.get());
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : app_.get();
        QTest::keyClick(target, static_cast<Qt::Key>(k));
    }

    // Arms a click on the payment window's confirm button for when that window opens modally; it
    // must be armed before finalize, which blocks while the window is open.
    void confirm_payment() {
        when_modal<pos::PaymentDialog>([](pos::PaymentDialog* d) { d->confirm_button()->click(); });
    }

    // Treats front() as the newest sale; the threshold test relies on back() being the earliest
    // sale of that test.
    Row last_sale() { return db().sales().front(); }

    CountingFiscal* integrator_ = nullptr;
};

TEST_F(PdvBuyerTest, TypedDocumentGoesWithTheSaleAndIsClearedWithIt) {
    db().add_customer(CustomerFields{"Ana Souza", "529.982.247-25"});
    struct Case {
        const char* typed;
        const char* shown;       // the field after Enter
        const char* caption;     // under the field
        const char* stored;      // the sale's buyer_document
        const char* stored_name;
    };
    // A registered CPF is formatted and named from the customer list, a lowercase alphanumeric
    // CNPJ is shown uppercased, and an unregistered CNPJ gets no name. Storage keeps only the
    // letters and digits.
    const Case cases[] = {
        {"52998224725", "529.982.247-25", "CPF 529.982.247-25 • Ana Souza", "52998224725", "Ana Souza"},
        {"12.abc.345/01de-35", "12.ABC.345/01DE-35", "CNPJ 12.ABC.345/01DE-35", "12ABC34501DE35", ""},
        {"11222333000181", "11.222.333/0001-81", "CNPJ 11.222.333/0001-81", "11222333000181", ""},
    };
    for (const Case& c : cases) {
        scan("CAN");
        type_document(c.typed);
        EXPECT_EQ(field().entry()->text(), q(c.shown));
        EXPECT_EQ(field().message_label()->text(), q(c.caption));
        confirm_payment();
        // finalize runs the payment window armed above; ASSERT stops the loop so that one failed
        // sale does not spill into the next case.
        ASSERT_EQ(page().finalize(false).stage, FinalizeStage::Finished) << c.typed;
        ASSERT_TRUE(all_modals_seen());
        EXPECT_EQ(last_sale().text("buyer_document"), c.stored);
        EXPECT_EQ(last_sale().text("buyer_name"), c.stored_name);
        // The next customer starts without a buyer.
        EXPECT_TRUE(field().entry()->text().isEmpty());
        EXPECT_TRUE(field().buyer().empty());
        EXPECT_TRUE(page().fields().buyer.empty());
    }
    // Clearing the sale (F6) clears its buyer too.
    scan("CAN");
    type_document("529.982.247-25");
    // Answers yes in advance to the confirmation that clear_cart asks for before it empties the
    // cart.
    dialogs().reply_yes_no(true);
    page().clear_cart();
    EXPECT_TRUE(app_->cart.empty());
    EXPECT_TRUE(field().entry()->text().isEmpty());
    EXPECT_TRUE(field().buyer().empty());
}

TEST_F(PdvBuyerTest, WrongDocumentStaysInTheFieldWithItsMessageAndHoldsTheSale) {
    scan("A4");
    // The first three differ from valid documents only in the final check digit; "123" is too
    // short to be either kind.
    for (const char* wrong : {"529.982.247-24", "11.222.333/0001-82", "12.ABC.345/01DE-36", "123"}) {
        type_document(wrong);
        EXPECT_EQ(field().entry()->text(), q(wrong));
        EXPECT_FALSE(field().message_label()->text().isEmpty()) << wrong;
        EXPECT_NE(test::GuiFixture::label_color(field().message_label()).find(Palette::DANGER), std::string::npos);
        EXPECT_TRUE(field().buyer().empty());

        dialogs().clear();
        // With a refused document in the field, finalize stops at BuyerNotGiven and shows a single
        // warning that begins with the field's own message. It stores no sale and keeps both the
        // cart and the typed text.
        EXPECT_EQ(page().finalize(false).stage, FinalizeStage::BuyerNotGiven);
        ASSERT_EQ(dialogs().shown.size(), 1u);
        EXPECT_EQ(dialogs().last()->kind, "warning");
        EXPECT_EQ(dialogs().last()->title, q("CPF/CNPJ na nota"));
        EXPECT_TRUE(dialogs().last()->text.startsWith(field().message_label()->text()));
        EXPECT_EQ(field().entry()->text(), q(wrong));
        EXPECT_TRUE(db().sales().empty());
        EXPECT_EQ(app_->cart.size(), 1u);
    }
    // Fixed, the sale goes through with it.
    type_document("529.982.247-25");
    confirm_payment();
    EXPECT_EQ(page().finalize(false).stage, FinalizeStage::Finished);
    EXPECT_EQ(last_sale().text("buyer_document"), "52998224725");
}

TEST_F(PdvBuyerTest, F3PicksACustomerFromTheListFillingDocumentAndName) {
    db().add_customer(CustomerFields{"Ana Souza", "529.982.247-25", "(11) 98765-4321"});
    db().add_customer(CustomerFields{"Bruno Lima", "12.ABC.345/01DE-35", "21 3333-1234"});
    db().add_customer(CustomerFields{"Carla Sem Documento"});
    scan("A4");
    // F3 puts the keyboard in the field; F3 again there opens the list.
    press(Qt::Key_F3);
    EXPECT_EQ(QApplication::focusWidget(), field().entry());
    when_modal<CustomerPicker>([](CustomerPicker* picker) {
        EXPECT_EQ(picker->model()->rowCount(), 3);
        // Typing "3333" filters on the phone number, leaving only Bruno Lima, and Return picks the
        // highlighted row.
        QTest::keyClicks(picker->search_entry(), "3333");
        ASSERT_EQ(picker->model()->rowCount(), 1);
        QTest::keyClick(picker->search_entry(), Qt::Key_Return);
    });
    press(Qt::Key_F3);
    ASSERT_TRUE(all_modals_seen());
    EXPECT_EQ(field().entry()->text(), q("12.ABC.345/01DE-35"));
    EXPECT_EQ(field().message_label()->text(), q("CNPJ 12.ABC.345/01DE-35 • Bruno Lima"));

    // Arrows move through the list; a customer without a document is refused with a message.
    when_modal<CustomerPicker>([](CustomerPicker* picker) {
        // As the assertions below show, the two Down keys land on the customer without a document;
        // picking that row is refused and the previous buyer stays.
        QTest::keyClick(picker->search_entry(), Qt::Key_Down);
        QTest::keyClick(picker->search_entry(), Qt::Key_Down);
        QTest::keyClick(picker->search_entry(), Qt::Key_Return);
    });
    // pick_customer opens the picker directly, without going through the F3 key.
    field().pick_customer();
    ASSERT_TRUE(all_modals_seen());
    EXPECT_TRUE(field().message_label()->text().startsWith(q("Carla Sem Documento não tem CPF/CNPJ")));
    EXPECT_EQ(field().entry()->text(), q("12.ABC.345/01DE-35"));
    EXPECT_EQ(field().buyer().name, "Bruno Lima");

    // Esc leaves the list and the buyer as it was.
    when_modal<CustomerPicker>([](CustomerPicker* picker) { QTest::keyClick(picker, Qt::Key_Escape); });
    field().pick_customer();
    ASSERT_TRUE(all_modals_seen());
    // The stored document is the entry's text reduced to its letters and digits.
    EXPECT_EQ(field().buyer().document, "12ABC34501DE35");

    confirm_payment();
    EXPECT_EQ(page().finalize(false).stage, FinalizeStage::Finished);
    EXPECT_EQ(last_sale().text("buyer_document"), "12ABC34501DE35");
    EXPECT_EQ(last_sale().text("buyer_name"), "Bruno Lima");
}

TEST_F(PdvBuyerTest, ThresholdAsksForTheDocumentBeforeTheNfce) {
    db().add_customer(CustomerFields{"Ana Souza", "529.982.247-25"});
    // The threshold is written in comma form. A4 plus two pens is 30,00 + 12,30 = 42,30, above
    // 40,00; one pen at 6,15 is below it, so no window should ask.
    app_->cfg["nfce_buyer_threshold"] = "40,00";
    page().fiscal_switch()->setChecked(true);
    using Answer = std::function<void(pos::BuyerDialog*)>;
    struct Case {
        const char* name;
        bool above;            // A4 + 2 pens (R$ 42,30), else one pen (R$ 6,15)
        bool fiscal;           // NFC-e requested
        const char* preset;    // typed in the panel before finishing
        std::optional<Answer> answer;  // the window asks; nothing: it must not open
        FinalizeStage stage;
        const char* stored;
    };
    CountingFiscal* integrator = integrator_;
    const Answer typed = [integrator](pos::BuyerDialog* d) {
        // calls is still zero here only because this answer is used by the first case, before any
        // NFC-e has been sent.
        EXPECT_EQ(integrator->calls, 0);  // asked before the integrator
        QTest::keyClicks(d->field()->entry(), "529.982.247-24");
        d->confirm_button()->click();
        // A wrong CPF keeps the window open with its message; the corrected digits then confirm
        // with Return.
        EXPECT_TRUE(d->isVisible());  // a wrong document keeps the window with its message
        EXPECT_FALSE(d->field()->message_label()->text().isEmpty());
        EXPECT_EQ(d->field()->entry()->text(), q("529.982.247-24"));
        d->field()->entry()->clear();
        QTest::keyClicks(d->field()->entry(), "52998224725");
        QTest::keyClick(d->field()->entry(), Qt::Key_Return);
    };
    const Answer without = [](pos::BuyerDialog* d) { d->without_button()->click(); };
    // Esc closes the window without a buyer, so finalize returns BuyerNotGiven and the sale stays
    // unsaved, which the case marks with a null stored.
    const Answer back = [](pos::BuyerDialog* d) { QTest::keyClick(d, Qt::Key_Escape); };
    const Case cases[] = {
        {"typed in the window", true, true, "", typed, FinalizeStage::Finished, "52998224725"},
        {"going on without", true, true, "", without, FinalizeStage::Finished, ""},
        {"going back", true, true, "", back, FinalizeStage::BuyerNotGiven, nullptr},
        {"below the amount", false, true, "", std::nullopt, FinalizeStage::Finished, ""},
        {"buyer already named", true, true, "11.222.333/0001-81", std::nullopt, FinalizeStage::Finished,
         "11222333000181"},
        {"no NFC-e requested", true, false, "", std::nullopt, FinalizeStage::Finished, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cart is emptied at the start of each round because the going-back case leaves its
        // items behind.
        app_->cart.clear();
        page().refresh_cart();
        if (c.above) {
            scan("A4");
            scan("CAN", "2");
        } else {
            scan("CAN");
        }
        page().fiscal_switch()->setChecked(c.fiscal);
        // An empty preset means nothing is typed into the panel.
        if (*c.preset) type_document(c.preset);
        const int calls_before = integrator_->calls;
        const std::size_t sales_before = db().sales().size();
        // Only the cases in which the buyer window is expected to ask arm an answer for it.
        if (c.answer) when_modal<pos::BuyerDialog>(*c.answer);
        // The payment window opens only when the sale is going to finish, so it is armed only
        // then.
        if (c.stage == FinalizeStage::Finished) confirm_payment();
        EXPECT_EQ(page().finalize(false).stage, c.stage);
        ASSERT_TRUE(all_modals_seen());
        // A null stored marks the going-back case: no integrator call, no new sale, and the cart
        // still holds its items.
        if (!c.stored) {
            EXPECT_EQ(integrator_->calls, calls_before);
            EXPECT_EQ(db().sales().size(), sales_before);
            EXPECT_FALSE(app_->cart.empty());
            continue;
        }
        // The integrator is called once for a finished sale, and only when an NFC-e was requested.
        EXPECT_EQ(integrator_->calls, calls_before + (c.fiscal ? 1 : 0));
        ASSERT_EQ(db().sales().size(), sales_before + 1);
        EXPECT_EQ(last_sale().text("buyer_document"), c.stored);
    }
    // The window named the customer holding the document.
    EXPECT_EQ(db().sales().back().text("buyer_name"), "Ana Souza");
}

}  // namespace
}  // namespace nimbra
