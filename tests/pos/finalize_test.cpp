// Finishing a sale through the controller, with scripted window, integrator and printer,
// and once against the real store.
#include "app/pos/finalize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "app/payments/pix.h"
#include "app/pos/store_bridge.h"
#include "app/store/db.h"

namespace nimbra {
namespace {

// Fake sale store that copies each sale it is handed into `saved`, so a test can check exactly
// what reached storage. If `refuse` is set, it throws that text instead of saving.
struct RecordingStore final : SaleStore {
    struct Saved {
        Cart items;
        Decimal discount;
        std::string payment, fiscal_status, access_key, protocol, raw_response;
        Decimal paid, change;
        std::vector<PaymentPart> payments;
    };
    // Holds one entry per stored sale. A refused or abandoned finish adds nothing, which is why
    // tests compare its size with 0 or 1.
    std::vector<Saved> saved;
    // When set, `save_sale` throws `std::runtime_error` with this message before recording
    // anything. This mimics a stock or database refusal, whose text the controller must show as
    // given.
    std::optional<std::string> refuse;
    bool register_open = true;
    bool cash_register_open() override { return register_open; }
    // Ids are pre-incremented, so the first sale stored by a fixture gets 42. That is the number
    // expected in "Venda 42" and "Venda: 42" in the cash test.
    std::int64_t next_id = 41;
    std::int64_t save_sale(const SaleToStore& s) override {
        if (refuse) throw std::runtime_error(*refuse);
        saved.push_back({s.items, s.discount, s.payment, s.fiscal_status, s.access_key, s.protocol, s.raw_response, s.paid_amount,
                         s.change_amount, s.payments});
        return ++next_id;
    }
};

// Fake integrator that returns the scripted `result` unchanged and remembers the last request and
// its discount. `calls` shows whether the controller reached it at all.
struct ScriptedFiscal final : FiscalService {
    NfceResult result;
    int calls = 0;
    Decimal discount_seen;
    NfceRequest request_seen;
    NfceResult try_nfce(const NfceRequest& request) override {
        ++calls;
        discount_seen = request.discount;
        request_seen = request;
        return result;
    }
};

// Fake printer that records each job's text and target printer, plus its optional QR. It answers
// with `result`, which by default reports success.
struct RecordingPrinter final : ReceiptPrinter {
    std::vector<std::pair<std::string, std::string>> printed;  // text, printer
    std::vector<std::optional<PrintQr>> qr_codes;
    PrintResult result{true, "Enviado para: EPSON L3250"};
    PrintResult print(const PrintJob& job, const std::string& printer) override {
        printed.emplace_back(job.text, printer);
        qr_codes.push_back(job.qr);
        return result;
    }
};

// Scripted counter window that logs every interaction as a short string in `events`. The tests
// then compare the exact order of questions, windows, reset and final notice.
struct ScriptedUi final : CounterUi {
    std::vector<std::string> events;  // in order: "warning PIX: ...", "payment", "ask ...", ...
    std::vector<Notice> notices;
    std::optional<PaymentWindowPlan> plan;
    // By default the payment window accepts the exact total. Tests replace it to cancel, to
    // simulate the cash dialog, or to hand over a chosen amount and change.
    std::function<std::optional<PaymentResult>(const PaymentWindowPlan&)> pay = [](const PaymentWindowPlan& p) {
        return std::optional<PaymentResult>(full_payment(p.total));
    };
    // Reply given to every yes/no question, such as whether to keep a sale as a local receipt.
    bool answer_yes = false;
    // Reply given when the controller warns that cash is taken with no register open. False makes
    // the finish stop at `RegisterClosed`.
    bool goes_on_without_register = true;
    // Printer reported as chosen on the printers page. It is used only when the settings name no
    // printer.
    std::string page_printer;
    int resets = 0;
    int received_updates = 0;

    void show(const Notice& n) override {
        notices.push_back(n);
        const char* level = n.level == NoticeLevel::Information ? "info" : n.level == NoticeLevel::Warning ? "warning" : "error";
        events.push_back(std::string(level) + " " + n.title);
    }
    bool ask_yes_no(const std::string& title, const std::string& text) override {
        events.push_back("ask " + title + ": " + text);
        return answer_yes;
    }
    std::optional<PaymentResult> open_payment_window(const PaymentWindowPlan& p) override {
        events.push_back("payment");
        plan = p;
        return pay(p);
    }
    // `std::nullopt` stands for the cashier closing the parts window; a vector is returned as the
    // parts handed over.
    std::optional<std::vector<PaymentPart>> parts;  // what the window for parts answers
    std::optional<PartsRequest> parts_asked;
    std::optional<std::vector<PaymentPart>> open_parts_window(const PartsRequest& r) override {
        events.push_back("parts " + money(r.total));
        parts_asked = r;
        return parts;
    }
    void show_pix_page() override { events.push_back("pix page"); }
    bool cash_register_closed(const Decimal& total) override {
        events.push_back("closed register " + money(total));
        return goes_on_without_register;
    }
    void received_text_changed() override { ++received_updates; }
    std::string printers_page_selection() override { return page_printer; }
    void sale_reset(std::int64_t) override {
        ++resets;
        events.push_back("reset");
    }
};

// Builds a cart line from decimal strings with a dot separator. For example, `item(1, "2",
// "21.15")` gives a line worth 42.30.
CartItem item(std::optional<std::int64_t> id, const char* qty, const char* price, std::string name = "Item") {
    CartItem i;
    i.id = id;
    i.name = std::move(name);
    i.qty = Decimal::parse(qty);
    i.price = Decimal::parse(price);
    return i;
}

// Every test here starts from one line of 2 × 21.15 = 42.30 and default counter fields. The PIX
// settings already have a key, so an unconfigured finish goes the PIX way.
class Finalize : public ::testing::Test {
protected:
    Finalize() {
        settings.shop = ReceiptShop{"NIMBRA GRÁFICA", "1", "", "", "", "Obrigado pela preferência!"};
        settings.pix = PixSettings{"123e4567-e89b-12d3-a456-426614174000", "Papelaria", "Cidade", "Venda"};
        cart = {item(1, "2", "21.15", "Banner")};  // 42.30
    }
    // Runs the finalizer on the fixture's own cart and fields, so tests can inspect how it cleared
    // or kept them afterwards. `print` asks for a receipt as well.
    FinalizeOutcome run(bool print = false) { return finalizer.finalize(cart, fields, settings, print); }

    RecordingStore store;
    ScriptedFiscal fiscal;
    RecordingPrinter printer;
    ScriptedUi ui;
    std::vector<std::pair<std::string, std::string>> logged;
    // The logger collects (where, what) pairs for traces the controller must keep. The clock is
    // fixed, so receipts show a known date and time.
    SaleFinalizer finalizer{store, fiscal, printer, ui, [this](const std::string& w, const std::string& e) { logged.emplace_back(w, e); },
                            [] { return std::string("2025-03-07T14:05:09"); }};
    FinalizeSettings settings;
    Cart cart;
    CounterFields fields;
};

// Cash with no register open is said before the payment window; the cashier's answer
// decides. Other methods, an open register or a shop that switched the question off go
// straight to the payment.
TEST_F(Finalize, CashWithTheRegisterClosedIsSaidBeforeThePayment) {
    // One case gives the method, whether a register is open, whether the shop asks about it, the
    // cashier's answer, and the exact event sequence and stage expected.
    struct Case {
        const char* method;
        bool register_open;
        bool asks;
        bool goes_on;
        std::vector<std::string> events;
        FinalizeStage stage;
    };
    // Only the first two cases reach the register question: cash, register closed, question on.
    // Declining stops before the payment window with nothing stored; accepting continues the
    // normal flow.
    const std::vector<Case> cases = {
        {"Dinheiro", false, true, false, {"closed register R$ 42,30"}, FinalizeStage::RegisterClosed},
        {"Dinheiro", false, true, true, {"closed register R$ 42,30", "payment", "reset", "info Venda"},
         FinalizeStage::Finished},
        {"Dinheiro", true, true, false, {"payment", "reset", "info Venda"}, FinalizeStage::Finished},
        {"Dinheiro", false, false, false, {"payment", "reset", "info Venda"}, FinalizeStage::Finished},
        {"Crédito", false, true, false, {"payment", "reset", "info Venda"}, FinalizeStage::Finished},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + (c.register_open ? " aberto" : " fechado") + (c.asks ? " pergunta" : ""));
        // State from the previous case is rebuilt, because a finished sale empties the cart and
        // the recorders keep growing otherwise.
        cart = {item(1, "2", "21.15", "Banner")};
        fields = CounterFields{};
        fields.payment_method = c.method;
        store.saved.clear();
        store.register_open = c.register_open;
        settings.asks_for_register = c.asks;
        ui.goes_on_without_register = c.goes_on;
        ui.events.clear();
        EXPECT_EQ(run().stage, c.stage);
        EXPECT_EQ(ui.events, c.events);
        // A sale is stored only when the flow finishes, and only then is the cart emptied; an
        // early stop leaves both untouched.
        EXPECT_EQ(store.saved.size(), c.stage == FinalizeStage::Finished ? 1u : 0u);
        EXPECT_EQ(cart.empty(), c.stage == FinalizeStage::Finished);
    }
    // A configuration without the key keeps the register question on; only an explicit false
    // switches it off.
    nlohmann::ordered_json cfg = nlohmann::ordered_json::object();
    EXPECT_TRUE(finalize_settings_from_config(cfg).asks_for_register);
    cfg["cash_sale_asks_register"] = false;
    EXPECT_FALSE(finalize_settings_from_config(cfg).asks_for_register);
    EXPECT_EQ(closed_register_text(Decimal::parse("42.3")),
              "Não há caixa aberto neste computador.\nO dinheiro desta venda (R$ 42,30) ficaria fora do controle de "
              "caixa.");
}

// "Misto": the parts as handed go to the NFC-e, the store and the receipt; cash is asked
// for a register only once the parts show cash; a window closed or parts not covering the
// sale leave nothing done.
TEST_F(Finalize, MixedPaymentGoesByItsParts) {
    // Each case lists the parts the window hands back, the register state, the cashier's answer to
    // the register warning, and the expected events and stage.
    struct Case {
        const char* name;
        std::optional<std::vector<PaymentPart>> parts;
        bool register_open;
        bool goes_on;
        std::vector<std::string> events;
        FinalizeStage stage;
    };
    // PIX 20 + cash 30 = 50 against 42.30. The register warning names 22.30, which is the total
    // left once the 20 in PIX is taken off.
    const std::vector<PaymentPart> pix_and_cash{{"PIX", Decimal::parse("20")}, {"Dinheiro", Decimal::parse("30")}};
    const std::vector<PaymentPart> two_cards{{"Crédito", Decimal::parse("22.30")}, {"Débito", Decimal::parse("20")}};
    // Two cards contain no cash, so even with the register closed no warning appears. A closed
    // window or parts of 10 against 42.30 end at `NotPaid`.
    const std::vector<Case> cases = {
        {"PIX e dinheiro", pix_and_cash, true, true, {"parts R$ 42,30", "reset", "info Venda"}, FinalizeStage::Finished},
        {"sem caixa, segue", pix_and_cash, false, true,
         {"parts R$ 42,30", "closed register R$ 22,30", "reset", "info Venda"}, FinalizeStage::Finished},
        {"sem caixa, para", pix_and_cash, false, false, {"parts R$ 42,30", "closed register R$ 22,30"},
         FinalizeStage::RegisterClosed},
        {"cartões sem caixa", two_cards, false, false, {"parts R$ 42,30", "reset", "info Venda"},
         FinalizeStage::Finished},
        {"janela fechada", std::nullopt, true, true, {"parts R$ 42,30"}, FinalizeStage::NotPaid},
        {"não cobre", std::vector<PaymentPart>{{"PIX", Decimal::parse("10")}}, true, true, {"parts R$ 42,30"},
         FinalizeStage::NotPaid},
    };
    // Each case runs with an NFC-e requested and authorised and with printing on, so a finished
    // case can be checked at the integrator, the store and the receipt.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cart = {item(1, "2", "21.15", "Banner")};
        fields = CounterFields{};
        fields.payment_method = "Misto";
        fields.fiscal_requested = true;
        fiscal.result.status = "AUTORIZADA";
        store.saved.clear();
        store.register_open = c.register_open;
        ui.goes_on_without_register = c.goes_on;
        ui.parts = c.parts;
        ui.events.clear();
        printer.printed.clear();
        EXPECT_EQ(run(true).stage, c.stage);
        EXPECT_EQ(ui.events, c.events);
        ASSERT_EQ(store.saved.size(), c.stage == FinalizeStage::Finished ? 1u : 0u);
        // Unfinished cases have nothing stored or printed, so only finished ones are inspected
        // further.
        if (c.stage != FinalizeStage::Finished) continue;
        EXPECT_EQ(store.saved[0].payment, "Misto");
        EXPECT_EQ(store.saved[0].payments, *c.parts);
        ASSERT_EQ(fiscal.request_seen.payments.size(), 2u);
        ASSERT_EQ(printer.printed.size(), 1u);
        EXPECT_NE(printer.printed[0].first.find("Pagamento: Misto"), std::string::npos) << printer.printed[0].first;
    }
    // `parts_asked` keeps the last request: the window receives the sale total and the shop's PIX
    // key so it can charge a PIX part.
    EXPECT_EQ(ui.parts_asked->total, Decimal::parse("42.30"));
    EXPECT_EQ(ui.parts_asked->pix.key, settings.pix.key);

    // Cash beyond the rest gives change, which only cash may give.
    cart = {item(1, "2", "21.15", "Banner")};
    // Fresh fields also drop the NFC-e request, so this sale stays local.
    fields = CounterFields{};
    fields.payment_method = "Misto";
    store.saved.clear();
    store.register_open = true;
    // 12.30 in PIX + 50 in cash = 62.30 handed over for 42.30, so change is 20.00, and it comes
    // out of the cash part.
    ui.parts = std::vector<PaymentPart>{{"PIX", Decimal::parse("12.30")}, {"Dinheiro", Decimal::parse("50")}};
    ASSERT_EQ(run(true).stage, FinalizeStage::Finished);
    EXPECT_EQ(store.saved[0].paid, Decimal::parse("62.30"));
    EXPECT_EQ(store.saved[0].change, Decimal::parse("20.00"));
    EXPECT_NE(printer.printed.back().first.find("Troco"), std::string::npos);
}

// The check comes before any payment: one warning notice, and nothing stored.
TEST_F(Finalize, EmptyCart) {
    cart.clear();
    EXPECT_EQ(run().stage, FinalizeStage::EmptyCart);
    ASSERT_EQ(ui.notices.size(), 1u);
    EXPECT_EQ(ui.notices[0], (Notice{NoticeLevel::Warning, "Venda", "Adicione pelo menos um produto."}));
    EXPECT_TRUE(store.saved.empty());
}

TEST_F(Finalize, PixWithoutKey) {
    // A key of only spaces counts as missing. The cashier is warned and sent to the PIX page, and
    // the cart stays for a later try.
    settings.pix.key = "   ";
    EXPECT_EQ(run().stage, FinalizeStage::NotPaid);
    EXPECT_EQ(ui.events, (std::vector<std::string>{"warning PIX", "pix page"}));
    EXPECT_EQ(ui.notices[0].text, "Cadastre sua chave PIX em PIX / QR Code antes de finalizar a venda.");
    EXPECT_TRUE(store.saved.empty());
    EXPECT_EQ(cart.size(), 1u);
}

// When the PIX code cannot be built, an error is shown and no payment window opens, unlike the
// missing-key case, which opens the PIX page.
TEST_F(Finalize, PixCodeThatCannotBeBuilt) {
    settings.pix.key = std::string(90, 'k');  // too long for the code
    EXPECT_EQ(run().stage, FinalizeStage::NotPaid);
    EXPECT_EQ(ui.events, std::vector<std::string>{"error PIX"});
    EXPECT_TRUE(store.saved.empty());
}

TEST_F(Finalize, PixChargesTheTotal) {
    const FinalizeOutcome out = run();
    ASSERT_EQ(out.stage, FinalizeStage::Finished);
    ASSERT_TRUE(ui.plan);
    EXPECT_EQ(ui.plan->kind, PaymentWindowKind::Pix);
    EXPECT_EQ(ui.plan->width, 560);
    EXPECT_EQ(ui.plan->height, 700);
    EXPECT_EQ(ui.plan->total_text, "R$ 42,30");
    // The payload carries the total with a dot as the decimal separator, while the window text
    // uses the comma form.
    EXPECT_NE(ui.plan->pix_payload.find("540542.30"), std::string::npos);
    EXPECT_FALSE(ui.plan->pix_image.isNull());
    ASSERT_EQ(store.saved.size(), 1u);
    EXPECT_EQ(store.saved[0].paid, Decimal::parse("42.30"));
    // PIX takes exactly the total, so no change is ever recorded for it.
    EXPECT_EQ(store.saved[0].change, Decimal(0));
    EXPECT_EQ(store.saved[0].fiscal_status, "LOCAL");
    // With no NFC-e requested, the integrator is never called and the sale is stored as LOCAL.
    EXPECT_EQ(fiscal.calls, 0);
    EXPECT_TRUE(printer.printed.empty()) << "F8 does not print";
    EXPECT_TRUE(cart.empty());
    EXPECT_EQ(fields.payment_method, "PIX") << "the method stays for the next sale";
}

TEST_F(Finalize, ZeroTotalPixHasNoAmount) {
    // A discount equal to the 42.30 subtotal brings the total to zero. The sale is still stored,
    // with paid 0 and the discount kept as typed.
    fields.discount_text = "42,30";
    ASSERT_EQ(run().stage, FinalizeStage::Finished);
    EXPECT_NE(ui.plan->pix_payload.find("53039865802BR"), std::string::npos) << "no amount field between 53 and 58";
    EXPECT_EQ(store.saved[0].paid, Decimal(0));
    EXPECT_EQ(store.saved[0].discount, Decimal::parse("42.30"));
}

TEST_F(Finalize, CashWithChange) {
    fields.payment_method = "Dinheiro";
    fields.received_text = "50,00";
    // An unreadable discount counts as none, since the change below is 50 − 42.30 = 7.70.
    fields.discount_text = "abc";
    // Stands in for the cash dialog: it reads the window's initial text against the total and
    // accepts only when the amount is enough.
    ui.pay = [](const PaymentWindowPlan& p) -> std::optional<PaymentResult> {
        const CashState state = cash_payment_state(p.cash_initial_text, p.total);
        EXPECT_EQ(state.line, "Pago: R$ 50,00    •    Troco: R$ 7,70");
        if (!state.enough) return std::nullopt;
        return state.result();
    };
    const FinalizeOutcome out = run(true);
    ASSERT_EQ(out.stage, FinalizeStage::Finished);
    EXPECT_EQ(ui.plan->kind, PaymentWindowKind::Cash);
    EXPECT_EQ(ui.plan->width, 520);
    EXPECT_EQ(ui.plan->height, 470);
    EXPECT_EQ(ui.plan->cash_initial_text, "50,00");
    EXPECT_EQ(store.saved[0].paid.to_string(), "50.00");
    EXPECT_EQ(store.saved[0].change.to_string(), "7.70");
    // The received field is rewritten once, after the payment is accepted.
    EXPECT_EQ(ui.received_updates, 1);
    EXPECT_EQ(ui.notices.back(), (Notice{NoticeLevel::Information, "Venda", "Venda 42 finalizada com sucesso.\n\nPago: R$ 50,00\nTroco: R$ 7,70"}));
    // Reset for the next sale.
    EXPECT_TRUE(cart.empty());
    // The discount and received fields go back to zero after a finished sale, but the payment
    // method is kept.
    EXPECT_EQ(fields.discount_text, "0,00");
    EXPECT_EQ(fields.received_text, "0,00");
    EXPECT_EQ(fields.payment_method, "Dinheiro");
    EXPECT_EQ(ui.resets, 1);
    // The printed receipt carries the sale.
    ASSERT_EQ(printer.printed.size(), 1u);
    const std::string& receipt = printer.printed[0].first;
    // The fixed clock's ISO time is printed with a space in place of the `T`.
    EXPECT_NE(receipt.find("Venda: 42\nData: 2025-03-07 14:05:09\n"), std::string::npos);
    EXPECT_NE(receipt.find("Valor pago: R$ 50,00\nTroco: R$ 7,70\n"), std::string::npos);
    EXPECT_FALSE(printer.qr_codes[0].has_value()) << "a local receipt prints no fiscal QR";
}

TEST_F(Finalize, CashDialogStates) {
    // The dialog opens with the total when the received field is zero or unreadable; a readable
    // amount is kept exactly as typed, without reformatting.
    EXPECT_EQ(cash_initial_text("0,00", Decimal::parse("42.3")), "42,30");
    EXPECT_EQ(cash_initial_text("abc", Decimal::parse("42.3")), "42,30");
    EXPECT_EQ(cash_initial_text("50", Decimal::parse("42.3")), "50");
    // 40 against 42.30 leaves 2.30 missing, so the payment is not enough and the line says what is
    // still due.
    const CashState short_of = cash_payment_state("40", Decimal::parse("42.30"));
    EXPECT_FALSE(short_of.enough);
    EXPECT_EQ(short_of.line, "Pago: R$ 40,00    •    Faltam: R$ 2,30");
    const CashState exact = cash_payment_state("42,30", Decimal::parse("42.30"));
    EXPECT_TRUE(exact.enough);
    EXPECT_EQ(exact.result(), (PaymentResult{Decimal::parse("42.30"), Decimal(0)}));
    // Unreadable text counts as 0 paid, which is never enough for a positive total.
    const CashState unreadable = cash_payment_state("x", Decimal::parse("1"));
    EXPECT_EQ(unreadable.paid, Decimal(0));
    EXPECT_FALSE(unreadable.enough);
}

// Credit, debit and "Outro" share the card window; only the caption for "Outro" differs. Each run
// stores a new sale, so the last one is checked.
TEST_F(Finalize, CardAndOtherWindows) {
    for (const char* method : {"Crédito", "Débito", "Outro"}) {
        fields.payment_method = method;
        cart = {item(1, "1", "10")};
        ASSERT_EQ(run().stage, FinalizeStage::Finished);
        EXPECT_EQ(ui.plan->kind, PaymentWindowKind::Card);
        EXPECT_EQ(ui.plan->card_caption, std::string(method) == "Outro" ? "VALOR PAGO" : "PAGO NO CARTÃO");
        EXPECT_EQ(ui.plan->method_line, std::string("Forma: ") + method);
        EXPECT_EQ(store.saved.back().payment, method);
        EXPECT_EQ(store.saved.back().paid, Decimal(10));
    }
}

// Closing the payment window leaves the cart, the fields, the store, the printer and the notices
// untouched. Contrast this with the fiscal test, where an accepted payment rewrites the received
// field even though the sale is not stored.
TEST_F(Finalize, CancelledPaymentChangesNothing) {
    fields.payment_method = "Dinheiro";
    fields.received_text = "70";
    ui.pay = [](const PaymentWindowPlan&) { return std::optional<PaymentResult>(); };
    EXPECT_EQ(run(true).stage, FinalizeStage::NotPaid);
    EXPECT_EQ(cart.size(), 1u);
    EXPECT_EQ(fields.received_text, "70");
    EXPECT_TRUE(store.saved.empty());
    EXPECT_TRUE(printer.printed.empty());
    EXPECT_TRUE(ui.notices.empty());
}

// The integrator answers with a status other than authorised, so the controller asks whether to
// keep a local receipt. The question carries the integrator's message.
TEST_F(Finalize, FiscalNotAuthorised) {
    fields.fiscal_requested = true;
    fields.payment_method = "Dinheiro";
    fields.received_text = "45";
    fiscal.result.status = "NAO_CONFIGURADA";
    fiscal.result.message = "Modo fiscal está como local.";
    // Cash received 45 against 42.30 gives 45 paid and 2.70 change.
    ui.pay = [](const PaymentWindowPlan& p) { return std::optional<PaymentResult>(cash_payment_state(p.cash_initial_text, p.total).result()); };

    ui.answer_yes = false;
    // Declining stops the sale after the payment, storing nothing and keeping the cart.
    EXPECT_EQ(run().stage, FinalizeStage::FiscalDeclined);
    EXPECT_EQ(ui.events.back(), "ask NFC-e: Modo fiscal está como local.\n\nSalvar como comprovante local?");
    EXPECT_TRUE(store.saved.empty());
    EXPECT_EQ(cart.size(), 1u);
    // The field shows the paid amount reformatted, even though the sale stopped.
    EXPECT_EQ(fields.received_text, "45,00") << "the received field shows the paid amount";

    // Accepting stores the sale with the integrator's status, but without a key or raw answer to
    // keep.
    ui.answer_yes = true;
    fiscal.result.message.clear();
    fiscal.result.status = "ERRO";
    EXPECT_EQ(run().stage, FinalizeStage::Finished);
    // With no message, the question falls back to a fixed text. The question is followed only by
    // the reset and the final notice, hence the third entry from the end.
    EXPECT_EQ(ui.events[ui.events.size() - 3], "ask NFC-e: Não autorizada\n\nSalvar como comprovante local?");
    EXPECT_EQ(store.saved[0].fiscal_status, "ERRO");
    EXPECT_EQ(store.saved[0].access_key, "");
    EXPECT_EQ(store.saved[0].raw_response, "");
}

// An extra 7.70 line makes the subtotal 50, so a typed discount of 100 is cut to 50 before the
// request is built.
TEST_F(Finalize, FiscalAuthorised) {
    fields.fiscal_requested = true;
    fields.discount_text = "100";  // bounded to the subtotal before the integrator sees it
    cart.push_back(item(2, "1", "7.70"));
    fiscal.result.status = "AUTORIZADA";
    fiscal.result.access_key = "3525KEY";
    fiscal.result.protocol = "135";
    fiscal.result.qrcode = "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?p=3525KEY|2|2|1|ABC";
    fiscal.result.url_consulta = "https://www.nfce.fazenda.sp.gov.br/consulta";
    fiscal.result.authorized_at = "2025-03-07T14:05:12";
    fiscal.result.raw = nlohmann::ordered_json::parse(R"({"authorized": true, "access_key": "3525KEY", "obs": "ação"})");
    ASSERT_EQ(run(true).stage, FinalizeStage::Finished);
    EXPECT_EQ(fiscal.discount_seen, Decimal(50));
    EXPECT_EQ(store.saved[0].fiscal_status, "AUTORIZADA");
    EXPECT_EQ(store.saved[0].access_key, "3525KEY");
    EXPECT_EQ(store.saved[0].protocol, "135");
    // The raw answer must be stored exactly in this text form, with its non-ASCII character
    // intact.
    EXPECT_EQ(store.saved[0].raw_response, R"({"authorized": true, "access_key": "3525KEY", "obs": "ação"})");
    EXPECT_NE(printer.printed[0].first.find("DANFE NFC-e"), std::string::npos);
    // The integrator's consultation address, authorisation time and QR content reach the paper.
    EXPECT_NE(printer.printed[0].first.find("Consulte pela chave de acesso em:\n"
                                            "https://www.nfce.fazenda.sp.gov.br/consulta\n"
                                            "Chave de acesso:\n3525KEY\nProtocolo: 135\n"
                                            "Data de autorização: 2025-03-07 14:05:12\n"),
              std::string::npos)
        << printer.printed[0].first;
    ASSERT_TRUE(printer.qr_codes[0].has_value());
    EXPECT_EQ(printer.qr_codes[0]->payload, "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?p=3525KEY|2|2|1|ABC");
    // The QR's `after_line` indexes the split receipt lines and must point at the centred caption,
    // so the code prints right below it.
    EXPECT_EQ(split_print_lines(printer.printed[0].first).at(printer.qr_codes[0]->after_line),
              "        Consulta via leitura do QR Code         ");
}

// The store's refusal comes after the payment was accepted. The cart, the typed fields and the
// printer stay as they were, and the message is shown exactly as the store raised it.
TEST_F(Finalize, StoreRefusalKeepsCartAndFields) {
    fields.payment_method = "Dinheiro";
    fields.received_text = "50,00";
    fields.discount_text = "1,00";
    store.refuse = "Estoque insuficiente para Banner. Disponível: 1.";
    ui.pay = [](const PaymentWindowPlan& p) { return std::optional<PaymentResult>(cash_payment_state(p.cash_initial_text, p.total).result()); };
    EXPECT_EQ(run(true).stage, FinalizeStage::StoreRefused);
    EXPECT_EQ(ui.notices.back(), (Notice{NoticeLevel::Error, "Venda", "Estoque insuficiente para Banner. Disponível: 1."}));
    EXPECT_EQ(cart.size(), 1u);
    EXPECT_EQ(fields.discount_text, "1,00");
    EXPECT_EQ(fields.received_text, "50,00");
    EXPECT_TRUE(printer.printed.empty());
    EXPECT_EQ(ui.resets, 0);
    // Without an authorised NFC-e there is nothing fiscal to keep, so nothing is logged.
    EXPECT_TRUE(logged.empty()) << "nothing fiscal to keep";
    // The operator corrects and finishes again: the payment window opens again.
    store.refuse.reset();
    // The earlier payment is not remembered: finishing again reopens the payment window, giving
    // two "payment" events in all.
    EXPECT_EQ(run().stage, FinalizeStage::Finished);
    EXPECT_EQ(std::count(ui.events.begin(), ui.events.end(), "payment"), 2);
}

// With the default method, PIX, and an authorised NFC-e, a store failure would lose an issued
// fiscal note. The controller therefore logs its key, protocol and the error under "finalize".
TEST_F(Finalize, StoreRefusalAfterAuthorisationLeavesATrace) {
    fields.fiscal_requested = true;
    fiscal.result.status = "AUTORIZADA";
    fiscal.result.access_key = "35250312345678000190650010000000421000000420";
    fiscal.result.protocol = "135250000000001";
    store.refuse = "database is locked";
    EXPECT_EQ(run().stage, FinalizeStage::StoreRefused);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].first, "finalize");
    EXPECT_NE(logged[0].second.find("35250312345678000190650010000000421000000420"), std::string::npos);
    EXPECT_NE(logged[0].second.find("135250000000001"), std::string::npos);
    EXPECT_NE(logged[0].second.find("database is locked"), std::string::npos);
    const Notice& shown = ui.notices.back();
    EXPECT_EQ(shown.title, "Venda");
    EXPECT_EQ(shown.level, NoticeLevel::Error);
    // The error notice must start with the store's message followed by a blank line; the key and
    // protocol come after it.
    EXPECT_EQ(shown.text.rfind("database is locked\n\n", 0), 0u);
    EXPECT_NE(shown.text.find("Chave de acesso: 35250312345678000190650010000000421000000420"), std::string::npos);
    EXPECT_NE(shown.text.find("Protocolo: 135250000000001"), std::string::npos);
    EXPECT_EQ(cart.size(), 1u);
}

// A failed print does not undo the sale: a printing warning comes before the usual sale notice,
// and the cart is still emptied.
TEST_F(Finalize, PrintingFailureWarnsThenSucceeds) {
    printer.result = PrintResult{false, "Nenhuma impressora instalada foi encontrada no Windows."};
    ui.page_printer = "Brother DCP-T430W";
    ASSERT_EQ(run(true).stage, FinalizeStage::Finished);
    // With no printer in the settings, the printers page's selection is used.
    EXPECT_EQ(printer.printed[0].second, "Brother DCP-T430W") << "the printers page's choice when none is configured";
    ASSERT_EQ(ui.notices.size(), 2u);
    EXPECT_EQ(ui.notices[0], (Notice{NoticeLevel::Warning, "Impressão", "Nenhuma impressora instalada foi encontrada no Windows."}));
    EXPECT_EQ(ui.notices[1].title, "Venda");
    EXPECT_TRUE(cart.empty());

    settings.printer_name = "EPSON L3250";
    cart = {item(1, "1", "1")};
    // Once the settings name a printer, it takes over from the page's choice.
    ASSERT_EQ(run(true).stage, FinalizeStage::Finished);
    EXPECT_EQ(printer.printed[1].second, "EPSON L3250");
}

// Each case gives the method and the received text, and the paid and change amounts the preview
// must print for a 42.30 cart.
TEST_F(Finalize, ReceiptPreview) {
    struct Case {
        const char* method;
        const char* received;
        std::string paid;
        std::string change;
    };
    // For cash, an amount read from the field is shown as paid, with change only above the total:
    // 50 gives 7.70, and 10 gives 0 change rather than a negative. Zero or unreadable text shows
    // 0. PIX and card show the total whatever was typed.
    for (const Case& c : {Case{"Dinheiro", "0,00", "R$ 0,00", "R$ 0,00"}, Case{"Dinheiro", "50", "R$ 50,00", "R$ 7,70"},
                          Case{"Dinheiro", "x", "R$ 0,00", "R$ 0,00"}, Case{"Dinheiro", "10", "R$ 10,00", "R$ 0,00"},
                          Case{"PIX", "50", "R$ 42,30", "R$ 0,00"}, Case{"Crédito", "0", "R$ 42,30", "R$ 0,00"}}) {
        fields.payment_method = c.method;
        fields.received_text = c.received;
        const std::string text = current_receipt_text(cart, fields, settings.shop, "2025-03-07T14:05:09");
        EXPECT_NE(text.find("Venda: PRÉVIA\n"), std::string::npos);
        EXPECT_NE(text.find("COMPROVANTE LOCAL"), std::string::npos);
        EXPECT_NE(text.find("Valor pago: " + c.paid + "\nTroco: " + c.change + "\n"), std::string::npos) << c.method << " " << c.received;
        // A non-empty preview raises no notice; only an empty one, from an empty cart, does.
        EXPECT_FALSE(preview_notice_for(text));
    }
    EXPECT_EQ(current_receipt_text(Cart{}, fields, settings.shop, "x"), "");
    EXPECT_EQ(preview_notice_for(""), (Notice{NoticeLevel::Warning, "Cupom", "Adicione pelo menos um produto."}));
}

// Configuration keys map onto the shop, PIX and printer settings; a missing operator gives an
// empty name.
TEST_F(Finalize, SettingsFromConfiguration) {
    const nlohmann::ordered_json cfg = {{"company_name", "Loja"}, {"pix_key", "k"}, {"pix_city", "Recife"}, {"printer_name", "P"}};
    const FinalizeSettings s = finalize_settings_from_config(cfg);
    EXPECT_EQ(s.shop.company_name, "Loja");
    EXPECT_EQ(s.pix.key, "k");
    EXPECT_EQ(s.pix.city, "Recife");
    EXPECT_EQ(s.printer_name, "P");
    EXPECT_EQ(s.operator_name, "");
    // The operator chosen at the counter, else the signed-in e-mail.
    struct Case {
        const char* chosen;
        const char* email;
        const char* expected;
    };
    // The chosen operator wins. A blank one falls back to the signed-in e-mail with its spaces
    // trimmed, and both blank give an empty name.
    for (const Case& c : {Case{"Bia", "ana@example.com", "Bia"}, Case{"  ", " ana@example.com ", "ana@example.com"},
                          Case{"", "", ""}}) {
        const nlohmann::ordered_json with = {{"counter_operator", c.chosen}, {"supabase_email", c.email}};
        EXPECT_EQ(finalize_settings_from_config(with).operator_name, c.expected) << c.chosen << "/" << c.email;
    }
}

// A sale paid in parts asks for one payment per method (tPag), with what was handed in it.
TEST(NfceRequestParts, EveryMethodWithItsCodeAndTheChange) {
    RecordingStore store;
    Cart cart(1);
    cart[0].name = "Banner";
    cart[0].qty = Decimal(1);
    cart[0].price = Decimal(250);
    // Parts with the same method are merged in first-seen order: cash 40 + 100 = 140. The 50
    // change is passed through as given.
    const NfceRequest r = nfce_request_for(
        cart, store, Decimal(0),
        {{"PIX", Decimal(60)}, {"Dinheiro", Decimal(40)}, {"Débito", Decimal(100)}, {"Dinheiro", Decimal(100)}},
        Decimal(50), "", "");
    std::string listed;
    for (const NfcePayment& p : r.payments) listed += p.method + " " + payment_code(p.method) + " " + dec(p.amount).to_string() + "; ";
    // Each method is listed with the code `payment_code` gives it.
    EXPECT_EQ(listed, "PIX 17 60.00; Dinheiro 01 140.00; Débito 04 100.00; ");
    EXPECT_EQ(r.change, Decimal(50));
    // One method: the request the counter always sent.
    const NfceRequest one = nfce_request_for(cart, store, Decimal(0), "Crédito", Decimal(250), Decimal(0), "", "");
    ASSERT_EQ(one.payments.size(), 1u);
    EXPECT_EQ(one.payments[0].method, "Crédito");
    EXPECT_EQ(one.payments[0].amount, Decimal(250));
}

// The real store: a sale stored with its lines, and a stock refusal that keeps the cart.
class FinalizeWithStore : public ::testing::Test {
protected:
    // Each test gets a fresh database in a randomly named temporary directory, so runs do not
    // share state.
    void SetUp() override {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("nimbra-finalize-" + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
        db_ = std::make_unique<DB>(dir_ / "nimbra.db");
    }
    void TearDown() override {
        // The database object is destroyed before its directory is removed, so no open handle
        // remains on the file being deleted.
        db_.reset();
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
    std::unique_ptr<DB> db_;
};

// A sale handed to the store with its parts is stored paid in parts, its details kept.
TEST_F(FinalizeWithStore, PartsGoToTheStoreAsParts) {
    // The fields are passed in declaration order. The last group is the parts, which the store
    // keeps as separate payment rows.
    DbSaleStore store(*db_);
    Cart cart(1);
    cart[0].name = "Banner";
    cart[0].qty = Decimal(1);
    cart[0].price = Decimal(80);
    SaleToStore sale{cart, Decimal(0), "Misto", "LOCAL", "", "", "", Decimal(100), Decimal(20), "Bia", "", "", "",
                     "52998224725", "Ana", {{"PIX", Decimal(50)}, {"Dinheiro", Decimal(50)}}};
    const std::int64_t id = store.save_sale(sale);
    const Row row = *db_->sale_by_id(id);
    EXPECT_EQ(row.text("payment"), "Misto");
    // The store saves 100 paid for an 80 sale, with 20.00 change kept as written.
    EXPECT_EQ(row.text("change_amount"), "20.00");
    EXPECT_EQ(row.text("operator_name"), "Bia");
    EXPECT_EQ(row.text("buyer_document"), "52998224725");
    EXPECT_EQ(db_->sale_payments(id).size(), 2u);
}

TEST_F(FinalizeWithStore, SaleStoredWithItsLinesAndStock) {
    const std::int64_t cola = db_->add_product("COLA", "Cola", Decimal(5), "", "", "", 3, true);
    const std::int64_t lona = db_->add_product("LONA", "Lona 440g", Decimal::parse("25.90"), "", "", "", 0, false, "sqm");
    DbSaleStore store(*db_);
    ScriptedFiscal fiscal;
    RecordingPrinter printer;
    ScriptedUi ui;
    SaleFinalizer finalizer(store, fiscal, printer, ui, {}, [] { return std::string("2025-03-07T14:05:09"); });

    Cart cart;
    const ProductSource source = db_product_source(*db_);
    // A lookup by lower-case text finds the COLA product, and a successful add asks for the inputs
    // to be cleared.
    EXPECT_TRUE(add_by_lookup(cart, "cola", "2", source, {}).reset_inputs);
    // The measured product is sold by area. 150 × 80 cm in 2 pieces is 1.5 × 0.8 × 2 = 2.4 m²,
    // which at 25.90 gives 62.16.
    const MeasureDialog measure = [](const SaleProduct& p) {
        MeasurementInput in;
        in.centimetres = true;
        in.width = "150";
        in.height = "80";
        in.pieces = "2";
        const MeasurementResult r = calculate_measurement(in, p.price);
        return std::optional<MeasuredQuantity>(MeasuredQuantity{r.quantity, r.note});
    };
    EXPECT_TRUE(add_by_lookup(cart, "LONA", "1", source, measure).cart_changed);
    ASSERT_EQ(cart.size(), 2u);

    CounterFields fields;
    fields.payment_method = "Crédito";
    // A discount of 0.16 brings 72.16 down to exactly 72.00.
    fields.discount_text = "0,16";
    FinalizeSettings settings;
    settings.operator_name = "Bia";
    const FinalizeOutcome out = finalizer.finalize(cart, fields, settings, false);
    ASSERT_EQ(out.stage, FinalizeStage::Finished);

    const Rows sales = db_->sales();
    ASSERT_EQ(sales.size(), 1u);
    EXPECT_EQ(sales[0].integer("id"), *out.sale_id);
    EXPECT_EQ(sales[0].text("operator_name"), "Bia");
    EXPECT_EQ(sales[0].text("subtotal"), "72.16");  // 10.00 + 62.16
    EXPECT_EQ(sales[0].text("total"), "72.00");
    EXPECT_EQ(sales[0].text("payment"), "Crédito");
    const Rows lines = db_->sale_items(*out.sale_id);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].integer("product_id"), cola);
    EXPECT_EQ(lines[1].integer("product_id"), lona);
    EXPECT_EQ(lines[1].text("measurement_note"), "1,5 x 0,8 m x 2 peça(s) = 2,4 m²");
    // Storing the sale lowers the tracked stock: 3 − 2 = 1. The stock of the area product, created
    // untracked, is not checked.
    EXPECT_EQ(db_->product_by_id(cola)->integer("stock"), 1);
    EXPECT_TRUE(cart.empty());
}

TEST_F(FinalizeWithStore, StockLoweredMeanwhileKeepsTheCart) {
    const std::int64_t cola = db_->add_product("COLA", "Cola", Decimal(5), "", "", "", 3, true);
    DbSaleStore store(*db_);
    ScriptedFiscal fiscal;
    RecordingPrinter printer;
    ScriptedUi ui;
    SaleFinalizer finalizer(store, fiscal, printer, ui, {}, [] { return std::string("2025-03-07T14:05:09"); });
    Cart cart;
    ASSERT_EQ(add_product_row(cart, db_product_lookup(*db_)(cola), Decimal(2), {}), AddOutcome::Added);
    // The cart still holds 2 while the stock is now 1, so saving must fail at the store and not at
    // the counter.
    db_->set_remote_stock(cola, 1, true);  // a synchronisation lowered the stock

    CounterFields fields;
    fields.payment_method = "Débito";
    // The refusal leaves no sale row and does not touch the stock, so the store's work is not
    // partly applied.
    EXPECT_EQ(finalizer.finalize(cart, fields, FinalizeSettings{}, true).stage, FinalizeStage::StoreRefused);
    EXPECT_EQ(ui.notices.back(), (Notice{NoticeLevel::Error, "Venda", "Estoque insuficiente para Cola. Disponível: 1."}));
    EXPECT_EQ(cart.size(), 1u);
    EXPECT_TRUE(db_->sales().empty());
    EXPECT_EQ(db_->product_by_id(cola)->integer("stock"), 1);
}

}  // namespace
}  // namespace nimbra

namespace nimbra {
namespace {

// The NFC-e request carries each product's classification from the store, the payment with
// what was handed over and the change, and the buyer; the answer's QR content and address
// are stored with the sale.
TEST_F(FinalizeWithStore, TheNfceRequestCarriesTheStoredClassificationAndTheAnswerIsKept) {
    ProductTaxFields banner_tax;
    banner_tax.ncm = "49111090";
    banner_tax.cfop = "5102";
    banner_tax.csosn_cst = "102";
    banner_tax.origin = "0";
    ProductTaxFields mug_tax = banner_tax;
    mug_tax.gtin = "4006381333931";
    mug_tax.commercial_unit = "CX";
    // The mug copies the banner's classification but adds a GTIN and its own commercial unit. The
    // banner has none, so the unit is derived from its area sale unit.
    const std::int64_t lona = db_->add_product("LONA", "Lona 440g", dec("20"), banner_tax, 0, false, "sqm");
    const std::int64_t mug = db_->add_product("CANECA", "Caneca", dec("10"), mug_tax, 5, true);
    DbSaleStore store(*db_);
    ScriptedFiscal fiscal;
    fiscal.result.status = "AUTORIZADA";
    fiscal.result.access_key = "35250312345678000190650010000000011000000010";
    fiscal.result.protocol = "135250000000001";
    fiscal.result.qrcode = "https://nfce.example/qrcode?p=3525|2|2|1|AB";
    fiscal.result.url_consulta = "https://nfce.example/consulta";
    fiscal.result.authorized_at = "2025-03-07T14:05:12-03:00";
    RecordingPrinter printer;
    ScriptedUi ui;
    // The payment window hands over 50 with 5.50 change. Lona 1.5 × 20 + mug 2 × 10 = 50, less the
    // 5.50 discount, is 44.50, and 50 − 44.50 = 5.50.
    ui.pay = [](const PaymentWindowPlan&) { return std::optional<PaymentResult>(PaymentResult{dec("50"), dec("5.50")}); };
    SaleFinalizer finalizer(store, fiscal, printer, ui, {}, [] { return std::string("2025-03-07T14:05:09"); });

    // The lona line is set to the same area unit as its product, so the request can derive its
    // commercial unit.
    Cart cart{item(lona, "1.5", "20", "Lona 440g"), item(mug, "2", "10", "Caneca")};
    cart[0].unit_type = "sqm";
    CounterFields fields;
    fields.payment_method = "Dinheiro";
    fields.discount_text = "5,50";
    fields.fiscal_requested = true;
    fields.buyer = SaleBuyer{"52998224725", "Maria da Silva"};
    ASSERT_EQ(finalizer.finalize(cart, fields, FinalizeSettings{}, true).stage, FinalizeStage::Finished);

    const NfceRequest& sent = fiscal.request_seen;
    ASSERT_EQ(sent.items.size(), 2u);
    ASSERT_TRUE(sent.items[0].tax && sent.items[1].tax);
    EXPECT_EQ(sent.items[0].tax->ncm, "49111090");
    EXPECT_EQ(sent.items[0].tax->commercial_unit, "M2") << "from the sale unit when none was typed";
    EXPECT_EQ(sent.items[1].tax->commercial_unit, "CX");
    EXPECT_EQ(sent.items[1].tax->gtin, "4006381333931");
    // The discount reaches the integrator unchanged, since it is below the 50 subtotal.
    EXPECT_EQ(sent.discount, dec("5.50"));
    ASSERT_EQ(sent.payments.size(), 1u);
    EXPECT_EQ(sent.payments[0].method, "Dinheiro");
    EXPECT_EQ(sent.payments[0].amount, dec("50"));
    // The request carries the amount handed over and the change apart, not a net payment.
    EXPECT_EQ(sent.change, dec("5.50"));
    EXPECT_EQ(sent.buyer_document, "52998224725");
    EXPECT_EQ(sent.buyer_name, "Maria da Silva");

    const Row sale = db_->sales().front();
    EXPECT_EQ(sale.text("fiscal_status"), "AUTORIZADA");
    EXPECT_EQ(sale.text("nfce_qrcode"), "https://nfce.example/qrcode?p=3525|2|2|1|AB");
    EXPECT_EQ(sale.text("nfce_url"), "https://nfce.example/consulta");
    EXPECT_EQ(sale.text("nfce_authorized_at"), "2025-03-07T14:05:12-03:00");
}

// A product without its classification: the counter names it and asks whether to keep a
// local receipt, without reaching the integrator.
TEST_F(FinalizeWithStore, AProductWithoutClassificationIsNamedAndTheSaleMayStayLocal) {
    // The product is stored with a malformed NCM and no CFOP, CSOSN or origin, so validation must
    // stop the request.
    const std::int64_t cola = db_->add_product("COLA", "Cola", dec("5"), "4911.10", "", "", 3, true);
    DbSaleStore store(*db_);
    NfceSettings settings;
    settings.fiscal_mode = "integrador_rest";
    settings.provider_url = "http://127.0.0.1:9/nfce";  // never reached
    // The real fiscal service, with a settings supplier that always returns this copy.
    NfceFiscalService fiscal([settings] { return settings; });
    RecordingPrinter printer;
    ScriptedUi ui;
    ui.answer_yes = true;
    SaleFinalizer finalizer(store, fiscal, printer, ui, {}, [] { return std::string("2025-03-07T14:05:09"); });
    Cart cart{item(cola, "1", "5", "Cola")};
    cart[0].code = "COLA";
    CounterFields fields;
    fields.payment_method = "PIX";
    fields.fiscal_requested = true;
    FinalizeSettings finalize_settings;
    finalize_settings.pix = PixSettings{"123e4567-e89b-12d3-a456-426614174000", "Papelaria", "Cidade", "Venda"};
    // The cashier answers yes to the local-receipt question, so the PIX sale finishes even without
    // an NFC-e.
    ASSERT_EQ(finalizer.finalize(cart, fields, finalize_settings, false).stage, FinalizeStage::Finished);
    // Other events precede the question, so it is found by its prefix rather than by position.
    const auto asked = std::find_if(ui.events.begin(), ui.events.end(), [](const std::string& e) { return e.rfind("ask NFC-e", 0) == 0; });
    ASSERT_NE(asked, ui.events.end());
    EXPECT_EQ(*asked,
              "ask NFC-e: NFC-e não solicitada: complete a classificação fiscal destes produtos em Produtos.\n"
              "• Cola (COLA): O NCM tem 8 dígitos; sem CFOP; sem CSOSN; sem origem da mercadoria."
              "\n\nSalvar como comprovante local?");
    // Accepting a local receipt still records that the NFC-e attempt failed.
    EXPECT_EQ(db_->sales().front().text("fiscal_status"), "ERRO");
}

}  // namespace
}  // namespace nimbra
