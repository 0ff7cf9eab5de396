// Cancelling a sale and returning lines from the history page, offscreen with scripted
// dialogs: the reason, the cash question, the integrator for an authorised NFC-e, the
// refusals, and the figures, stock and cash that follow.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "app/backoffice/cash_page.h"
#include "app/backoffice/history_page.h"
#include "app/store/db.h"
#include "tests/backoffice/store_at.h"
#include "tests/payments/fake_integrator.h"
#include "tests/support/gui_fixture.h"

namespace nimbra::test {
namespace {

using backoffice::HistoryPage;

class SaleChangesPage : public BackofficeTest {
protected:
    void SetUp() override {
        BackofficeTest::SetUp();
        mug_ = add_product("M", "Caneca", "20.00", "unit", 10, true);
        banner_ = add_product("B", "Banner", "50.00");
    }
    HistoryPage* history() {
        auto* page = show<HistoryPage>("history");
        page->refresh();
        return page;
    }
    std::int64_t cash_sale() {
        return db().save_sale({item(mug_, "Caneca", "3", "20"), item(banner_, "Banner", "1", "50")}, Decimal(0),
                              "Dinheiro", "LOCAL", "", "", "", Decimal(110), Decimal(0));
    }
    std::int64_t stock() { return db().product_by_id(mug_)->integer("stock"); }
    bool active(std::int64_t sale) { return db().sale_by_id(sale)->is_null("cancelled_at"); }
    QString status_cell(HistoryPage* page, std::int64_t sale) {
        for (const auto& row : page->model()->rows())
            if (row.id == sale) return QString::fromStdString(row.cells.at(6));
        return {};
    }
    // "Detalhes" of the sale (selected first; the selection stays).
    QString details_of(HistoryPage* page, std::int64_t sale) {
        EXPECT_TRUE(page->select_sale(sale));
        page->details_button()->click();
        return text_window(QStringLiteral("Venda %1").arg(sale));
    }
    QString expected_cash() {
        auto* cash = show<backoffice::CashPage>("cash");
        cash->refresh();
        return cash->expected_label()->text();
    }

    std::int64_t mug_ = 0, banner_ = 0;
};

TEST_F(SaleChangesPage, CancellingACashSaleRefundsTheDrawerOnceAndDropsItFromTheFigures) {
    db().open_cash_session(Decimal(100));
    const std::int64_t sale = cash_sale();
    EXPECT_EQ(stock(), 7);
    HistoryPage* page = history();
    EXPECT_EQ(page->revenue_label()->text(), "R$ 110,00");
    EXPECT_EQ(expected_cash(), "R$ 210,00");

    // Nothing selected: a warning, nothing asked.
    page = history();
    page->cancel_button()->click();
    EXPECT_EQ(last_box(), "warning|Cancelar venda|Selecione uma venda na lista para cancelar.");

    // A blank reason is asked again; giving up leaves the sale as it is.
    ASSERT_TRUE(page->select_sale(sale));
    dialogs().clear();
    dialogs().reply_string(QStringLiteral("   "));
    page->cancel_button()->click();
    EXPECT_EQ(boxes(), (std::vector<std::string>{"string|Cancelar venda|Motivo do cancelamento:",
                                                 "warning|Cancelar venda|Informe o motivo do cancelamento.",
                                                 "string|Cancelar venda|Motivo do cancelamento:"}));
    EXPECT_TRUE(active(sale));

    dialogs().clear();
    dialogs().reply_string(QStringLiteral("Cliente desistiu da compra"));
    page->cancel_button()->click();
    EXPECT_EQ(last_box(), "information|Cancelar venda|Venda nº 1 cancelada.\n"
                          "Devolução em dinheiro registrada no caixa: R$ 110,00.");
    EXPECT_TRUE(dialogs().of_kind("yes_no").empty()) << "an open session takes the refund without asking";
    EXPECT_FALSE(active(sale));
    EXPECT_EQ(stock(), 10);
    EXPECT_EQ(page->revenue_label()->text(), "R$ 0,00");
    EXPECT_EQ(page->count_label()->text(), "0");  // listed, counted for nothing
    EXPECT_EQ(status_cell(page, sale), "Cancelada");
    EXPECT_EQ(expected_cash(), "R$ 100,00");

    // The details say who, when and why; a second attempt is refused with the store's words.
    page = history();
    const QString details = details_of(page, sale);
    EXPECT_TRUE(details.contains(QStringLiteral("VENDA CANCELADA"))) << details.toStdString();
    EXPECT_TRUE(details.contains(QStringLiteral("Em: 2025-03-07 14:05:09"))) << details.toStdString();
    EXPECT_TRUE(details.contains(QStringLiteral("Motivo: Cliente desistiu da compra")));
    dialogs().clear();
    dialogs().reply_string(QStringLiteral("De novo"));
    page->cancel_button()->click();
    EXPECT_EQ(boxes(), (std::vector<std::string>{
                           "warning|Cancelar venda|A venda nº 1 já foi cancelada em 2025-03-07T14:05:09."}));
    EXPECT_TRUE(dialogs().of_kind("string").empty());
    EXPECT_EQ(stock(), 10);
    EXPECT_EQ(expected_cash(), "R$ 100,00");

    // Nothing is left to return from a cancelled sale.
    page = history();
    ASSERT_TRUE(page->select_sale(sale));
    page->return_button()->click();
    EXPECT_EQ(last_box(), "warning|Devolução|Esta venda foi cancelada; não há o que devolver.");
}

TEST_F(SaleChangesPage, WithoutAnOpenSessionTheCashQuestionDecides) {
    const std::int64_t sale = cash_sale();
    HistoryPage* page = history();
    ASSERT_TRUE(page->select_sale(sale));
    for (const bool go_on : {false, true}) {
        dialogs().clear();
        dialogs().reply_string(QStringLiteral("Lançada por engano"));
        dialogs().reply_yes_no(go_on);
        page->cancel_button()->click();
        const auto asked = dialogs().of_kind("yes_no");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_TRUE(asked[0].text.startsWith(
            QStringLiteral("Não há caixa aberto para registrar a devolução de R$ 110,00 em dinheiro.")));
        EXPECT_EQ(active(sale), !go_on);
        ASSERT_TRUE(page->select_sale(sale));
    }
    EXPECT_EQ(last_box(), "information|Cancelar venda|Venda nº 1 cancelada.\nValor a devolver ao cliente: R$ 110,00.");
    EXPECT_EQ(stock(), 10);
}

TEST_F(SaleChangesPage, AnAuthorisedNfceIsCancelledAtTheIntegratorFirst) {
    FakeIntegrator integrator;
    const std::int64_t sale =
        db().save_sale({item(mug_, "Caneca", "1", "20")}, Decimal(0), "PIX", "AUTORIZADA",
                       "35250312345678000190650010000000011000000010", "135250000000001");
    HistoryPage* page = history();
    ASSERT_TRUE(page->select_sale(sale));

    // No cancellation address: said at once, nothing asked, nothing sent.
    page->cancel_button()->click();
    EXPECT_EQ(dialogs().shown.size(), 1u);
    EXPECT_EQ(last_shown().kind, "warning");
    EXPECT_TRUE(last_shown().text.startsWith(QStringLiteral("A NFC-e não foi cancelada, e a venda continua ativa.")));
    EXPECT_TRUE(last_shown().text.contains(QStringLiteral("nfce_cancel_url")));

    app().cfg["nfce_cancel_url"] = integrator.url();
    app().cfg["nfce_provider_token"] = "tok";
    // A short reason is refused before anything is sent; then the integrator refuses.
    integrator.answer(200, R"({"cancelled": false, "message": "Rejeição 501: prazo de cancelamento expirado"})");
    dialogs().clear();
    dialogs().reply_string(QStringLiteral("Erro"));
    dialogs().reply_string(QStringLiteral("Venda lançada em duplicidade"));
    page->cancel_button()->click();
    ASSERT_EQ(dialogs().of_kind("warning").size(), 2u);
    EXPECT_EQ(dialogs().of_kind("warning")[0].text,
              "O motivo do cancelamento da NFC-e deve ter de 15 a 255 caracteres (tem 4).");
    EXPECT_TRUE(last_shown().text.contains(QStringLiteral("Rejeição 501")));
    EXPECT_EQ(integrator.requests().size(), 1u);
    EXPECT_TRUE(active(sale));
    EXPECT_EQ(stock(), 9);

    integrator.answer(200, R"({"cancelled": true, "protocol": "135250000000777"})");
    ASSERT_TRUE(page->select_sale(sale));
    dialogs().reply_string(QStringLiteral("Venda lançada em duplicidade"));
    page->cancel_button()->click();
    EXPECT_EQ(last_box(), "information|Cancelar venda|Venda nº 1 cancelada.\nValor a devolver ao cliente: R$ 20,00.");
    EXPECT_EQ(db().sale_by_id(sale)->text("cancel_protocol"), "135250000000777");
    EXPECT_EQ(stock(), 10);
    const auto body = nlohmann::json::parse(integrator.requests().back().body);
    EXPECT_EQ(body["reason"], "Venda lançada em duplicidade");
}

TEST_F(SaleChangesPage, AReturnTakesChosenLinesAndPartQuantitiesOnce) {
    db().open_cash_session(Decimal(100));
    const std::int64_t sale = cash_sale();
    HistoryPage* page = history();
    ASSERT_TRUE(page->select_sale(sale));

    // Two of the three mugs, typed over the offered quantity after one too many.
    dialogs().reply_item(0);
    dialogs().reply_string(QStringLiteral("4"));
    dialogs().reply_string(QStringLiteral("2"));
    dialogs().reply_item(1);  // "Concluir": the banner stays sold
    dialogs().reply_string(QStringLiteral("Canecas com defeito"));
    page->return_button()->click();
    const auto lists = dialogs().of_kind("item");
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0].text, "Escolha o item a devolver:\n"
                             "Caneca  •  vendido 3 un, restam 3 un\n"
                             "Banner  •  vendido 1 un, restam 1 un");
    EXPECT_EQ(lists[1].text, "Escolha outro item ou conclua a devolução:\n"
                             "Banner  •  vendido 1 un, restam 1 un\n"
                             "✓ Concluir a devolução");
    EXPECT_EQ(dialogs().of_kind("string")[0].text, "Quantidade a devolver de Caneca (restam 3 un):");
    EXPECT_EQ(dialogs().of_kind("warning").at(0).text,
              "Quantidade maior que a disponível para devolução: Caneca (restam 3).");
    EXPECT_EQ(last_box(), "information|Devolução|Devolução registrada na venda nº 1.\n"
                          "Devolução em dinheiro registrada no caixa: R$ 40,00.");
    EXPECT_EQ(stock(), 9);
    EXPECT_EQ(page->revenue_label()->text(), "R$ 70,00");
    EXPECT_EQ(expected_cash(), "R$ 170,00");

    page = history();
    const QString details = details_of(page, sale);
    EXPECT_TRUE(details.contains(QStringLiteral("DEVOLUÇÕES"))) << details.toStdString();
    EXPECT_TRUE(details.contains(QStringLiteral("Caneca  2 un  R$ 40,00"))) << details.toStdString();

    // The rest of the sale, then nothing more.
    dialogs().clear();
    dialogs().reply_item(0);
    dialogs().reply_string(QStringLiteral("1"));
    dialogs().reply_item(0);
    dialogs().reply_string(QStringLiteral("1"));
    dialogs().reply_string(QStringLiteral("Cliente devolveu tudo"));
    page->return_button()->click();
    EXPECT_EQ(last_box(), "information|Devolução|Devolução registrada na venda nº 1.\n"
                          "Devolução em dinheiro registrada no caixa: R$ 70,00.");
    EXPECT_EQ(stock(), 10);
    EXPECT_EQ(page->revenue_label()->text(), "R$ 0,00");
    ASSERT_TRUE(page->select_sale(sale));
    dialogs().clear();
    page->return_button()->click();
    EXPECT_EQ(boxes(), (std::vector<std::string>{"information|Devolução|Todos os itens desta venda já foram devolvidos."}));
    EXPECT_EQ(expected_cash(), "R$ 100,00");
}

}  // namespace
}  // namespace nimbra::test
