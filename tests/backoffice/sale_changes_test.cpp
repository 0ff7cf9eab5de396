// Cancelling a sale from the history: the integrator first for an authorised NFC-e.
#include <gtest/gtest.h>

#include "app/backoffice/sale_changes.h"
#include "tests/backoffice/store_at.h"
#include "tests/payments/fake_integrator.h"

namespace nimbra::test {
namespace {

using namespace backoffice;

// The fixture's shared stock arithmetic: the mug starts at 10 tracked units, the local sale takes
// 2 and the authorised sale takes 1, so every test begins at 7.
class CancelEverywhere : public StoreAt {
protected:
    void SetUp() override {
        StoreAt::SetUp();
        // The clock is set once and never moves, so the sales and any cancellation are all stamped
        // 2025-03-07T14:05:09, which is the moment the repeat-cancel message quotes.
        at(QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9)));
        mug_ = db().add_product("M", "Caneca", Decimal(20), "", "", "", 10, true);
        local_ = db().save_sale({item(mug_, "Caneca", "2", "20")}, Decimal(0), "PIX");
        // Only this sale carries the AUTORIZADA status with an access key and a protocol, and
        // those two texts are what the cancellation request body must echo.
        authorised_ = db().save_sale({item(mug_, "Caneca", "1", "20")}, Decimal(0), "PIX", "AUTORIZADA",
                                     "35250312345678000190650010000000011000000010", "135250000000001");
    }
    // The integrator fields are always filled, and only the cancel address varies, so an empty one
    // isolates the "not configured" refusal for authorised sales.
    NfceSettings settings(const std::string& cancel_url) const {
        NfceSettings s;
        s.fiscal_mode = "integrador_rest";
        s.provider_url = "https://integrador.example/emitir";
        s.provider_token = "tok";
        s.cancel_url = cancel_url;
        return s;
    }
    // The default reason has 28 characters, inside the 15 to 255 range the integrator path
    // demands, while "Erro" (4) falls short of it.
    CancelRequest request(std::int64_t sale, std::string reason = "Venda lançada em duplicidade") const {
        return {sale, std::move(reason), "gerente@loja.com", CashRefund::InOpenSession};
    }
    // A sale counts as active while its cancelled_at column is still null.
    bool active(std::int64_t sale) { return db().sale_by_id(sale)->is_null("cancelled_at"); }
    std::int64_t stock() { return db().product_by_id(mug_)->integer("stock"); }

    FakeIntegrator integrator_;
    std::int64_t mug_ = 0, local_ = 0, authorised_ = 0;
};

TEST_F(CancelEverywhere, AnAuthorisedNfceIsCancelledAtTheIntegratorFirst) {
    struct Refusal {
        std::string what;
        std::string url;
        std::string reason;
        std::string answer;  // empty: nothing should be sent
        std::string message_part;
    };
    const std::vector<Refusal> refusals = {
        {"no cancellation address", "", "Venda lançada em duplicidade", "", "não está configurado"},
        {"reason too short", integrator_.url(), "Erro", "", "de 15 a 255 caracteres"},
        {"the integrator refuses", integrator_.url(), "Venda lançada em duplicidade",
         R"({"cancelled": false, "message": "Rejeição 501: prazo de cancelamento expirado"})", "Rejeição 501"},
    };
    // This counts only the cases expected to reach the integrator, so the request count shows the
    // earlier refusals happened before anything was sent.
    std::size_t sent = 0;
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        // An answer is queued only for a case that should reach the integrator, so a stray request
        // would find nothing scripted.
        if (!r.answer.empty()) integrator_.answer(200, r.answer);
        const CancelResult result = cancel_sale_everywhere(db(), settings(r.url), request(authorised_, r.reason));
        EXPECT_FALSE(result.cancelled);
        EXPECT_NE(result.message.find("A NFC-e não foi cancelada, e a venda continua ativa."), std::string::npos);
        EXPECT_NE(result.message.find(r.message_part), std::string::npos) << result.message;
        EXPECT_TRUE(active(authorised_));
        sent += r.answer.empty() ? 0 : 1;
        EXPECT_EQ(integrator_.requests().size(), sent);
    }
    // None of the refusals touched stock, so it is still 10 − 2 − 1.
    EXPECT_EQ(stock(), 7);

    integrator_.answer(200, R"({"cancelled": true, "protocol": "135250000000777"})");
    const CancelResult done = cancel_sale_everywhere(db(), settings(integrator_.url()), request(authorised_));
    EXPECT_TRUE(done.cancelled) << done.message;
    // Sale nº 2 is the authorised one (saved second), and one mug at R$ 20,00 gives the refund
    // shown.
    EXPECT_EQ(done.message, "Venda nº 2 cancelada.\nValor a devolver ao cliente: R$ 20,00.");
    const Row sale = *db().sale_by_id(authorised_);
    EXPECT_EQ(sale.text("cancel_protocol"), "135250000000777");
    EXPECT_EQ(sale.text("cancelled_by"), "gerente@loja.com");
    // The cancelled mug goes back to stock: 7 + 1.
    EXPECT_EQ(stock(), 8);
    const auto body = nlohmann::json::parse(integrator_.requests().back().body);
    EXPECT_EQ(body["access_key"], "35250312345678000190650010000000011000000010");
    EXPECT_EQ(body["protocol"], "135250000000001");

    // A second attempt is refused from the stored cancellation alone, quoting its stamp, without
    // contacting the integrator.
    const CancelResult again = cancel_sale_everywhere(db(), settings(integrator_.url()), request(authorised_));
    EXPECT_FALSE(again.cancelled);
    EXPECT_EQ(again.message, "A venda nº 2 já foi cancelada em 2025-03-07T14:05:09.");
    EXPECT_EQ(integrator_.requests().size(), sent + 1) << "no second request to the integrator";
}

TEST_F(CancelEverywhere, ALocalReceiptIsCancelledWithoutTheIntegrator) {
    // A reason of only blanks is refused even for a local receipt, while "Erro" is accepted below,
    // so the 15-character minimum applies only to the integrator path.
    const CancelResult blank = cancel_sale_everywhere(db(), settings(""), request(local_, " "));
    EXPECT_FALSE(blank.cancelled);
    EXPECT_EQ(blank.message, "Informe o motivo do cancelamento.");
    const CancelResult done = cancel_sale_everywhere(db(), settings(""), request(local_, "Erro"));
    EXPECT_TRUE(done.cancelled) << done.message;
    EXPECT_TRUE(integrator_.requests().empty());
    // Both mugs of the local sale return: 7 + 2.
    EXPECT_EQ(stock(), 9);

    // Cash: with no open session the page asks; the store refuses to guess.
    const auto cash = db().save_sale({item(mug_, "Caneca", "1", "20")}, Decimal(0), "Dinheiro");
    EXPECT_TRUE(refunds_cash(*db().sale_by_id(cash)));
    // With InOpenSession requested and no session open, the cancellation is refused rather than
    // moving cash outside a session.
    EXPECT_EQ(cancel_sale_everywhere(db(), settings(""), request(cash, "Erro")).message,
              "Não há caixa aberto para registrar a devolução do dinheiro.");
    EXPECT_EQ(no_open_session_question(Decimal(20)),
              "Não há caixa aberto para registrar a devolução de R$ 20,00 em dinheiro.\n\nContinuar assim mesmo? O "
              "dinheiro será devolvido fora do caixa e nenhuma movimentação será registrada.");
    // Once a session is open the same request succeeds and the R$ 20,00 is recorded as a movement
    // in it.
    db().open_cash_session(Decimal(50));
    EXPECT_EQ(cancel_sale_everywhere(db(), settings(""), request(cash, "Erro")).message,
              "Venda nº 3 cancelada.\nDevolução em dinheiro registrada no caixa: R$ 20,00.");
}

TEST_F(CancelEverywhere, TheReturnDialogOffersWhatIsLeftOfEachLine) {
    // The second line has no product id and a square-metre unit, so the prompt must render a
    // fractional quantity with its unit label.
    const auto sale = db().save_sale({item(mug_, "Caneca", "3", "20"), item(std::nullopt, "Lona", "1.5", "40", "sqm")},
                                     Decimal(0), "PIX");
    auto lines = returnable_lines(db(), sale);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(return_quantity_prompt(lines[0]), "Quantidade a devolver de Caneca (restam 3 un):");
    EXPECT_EQ(return_quantity_prompt(lines[1]), "Quantidade a devolver de Lona (restam 1,5 m²):");
    // Empty input reads as zero, a comma works as the decimal mark, and any other text throws
    // instead of being taken as zero.
    EXPECT_EQ(return_quantity(""), Decimal(0));
    EXPECT_EQ(return_quantity("0,5"), Decimal::parse("0.5"));
    EXPECT_THROW(return_quantity("meia"), DecimalError);

    // All three mugs and 0.5 of the 1.5 m² are returned, so only the canvas line keeps a
    // remainder.
    db().return_items(sale, {{{lines[0].sale_item_id, Decimal(3)}, {lines[1].sale_item_id, Decimal::parse("0.5")}},
                             "Defeito", "", CashRefund::NoCashMovement});
    lines = returnable_lines(db(), sale);
    ASSERT_EQ(lines.size(), 1u) << "a wholly returned line is no longer offered";
    EXPECT_EQ(lines[0].left, Decimal(1));
    EXPECT_EQ(lines[0].returned, Decimal::parse("0.5"));
}

TEST_F(CancelEverywhere, TheRefundShownBeforeAReturnIsTheOneTheStoreRecords) {
    // Three mugs at R$ 10,00 less R$ 10,00 of discount: a third of R$ 20,00 is no whole cent.
    const auto sale = db().save_sale({item(mug_, "Caneca", "3", "10")}, Decimal(10), "PIX");
    const std::int64_t line = returnable_lines(db(), sale).at(0).sale_item_id;
    // The last mug takes exactly what is left.
    for (const char* refund : {"6.67", "6.67", "6.66"}) {
        const std::vector<ReturnLine> one{{line, Decimal(1)}};
        // The preview is taken before the return is written, so it has to reproduce the same
        // rounding and last-unit rule the store applies.
        const Decimal preview = return_refund_preview(db(), sale, one);
        const RefundOutcome done = db().return_items(sale, {one, "Defeito", "", CashRefund::NoCashMovement});
        EXPECT_EQ(done.refund, Decimal::parse(refund));
        EXPECT_EQ(preview, done.refund) << refund;
    }
    // The running refunded amount is stored as money text, and the three refunds add back to the
    // full net total.
    EXPECT_EQ(db().sale_by_id(sale)->text("refunded_amount"), "20.00");
}

}  // namespace
}  // namespace nimbra::test
