// Cancelling a sale and returning lines from the history page, offscreen with scripted
// dialogs: what the dialogs name, the reason, the closed register's question, the
// integrator for an authorised NFC-e, the refusals, and the figures, stock and cash that
// follow.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include <optional>

#include "app/backoffice/cash_page.h"
#include "app/backoffice/history_page.h"
#include "app/catalogue/dashboard_page.h"
#include "app/ui/table_model.h"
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
    const std::string prompt = "string|Cancelar venda|Venda nº 1  •  total R$ 110,00  •  Dinheiro\n"
                               "A devolver ao cliente: R$ 110,00\n\nMotivo do cancelamento:";
    EXPECT_EQ(boxes(), (std::vector<std::string>{prompt, "warning|Cancelar venda|Informe o motivo do cancelamento.",
                                                 prompt}));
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
    EXPECT_EQ(page->count_label()->text(), "0");  // counted for nothing...
    EXPECT_EQ(page->listed_label()->text(), "1 registros exibidos");  // ...but listed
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

// With no register open the refund says so and offers to open it: opened on the spot the
// refund leaves it; "Devolver sem caixa" hands it back outside; "Cancelar" changes nothing.
// A shop that switched the question off is only asked whether to go on.
TEST_F(SaleChangesPage, WithoutAnOpenSessionTheRegisterIsOfferedBeforeTheRefund) {
    struct Case {
        const char* name;
        bool asks_for_register;
        std::optional<int> button;  // the closed register's question
        std::optional<bool> yes;    // the question of a shop without the register
        bool cancelled;
        const char* expected_cash;  // the cash page's expected balance afterwards
    };
    const std::vector<Case> cases = {
        {"cancelar", true, 2, std::nullopt, false, "R$ 0,00"},
        {"sem caixa", true, 1, std::nullopt, true, "R$ 0,00"},
        {"abrir caixa", true, 0, std::nullopt, true, "R$ 90,00"},  // opened with 200, 110 handed back
        {"sem pergunta, não", false, std::nullopt, false, false, "R$ 0,00"},
        {"sem pergunta, sim", false, std::nullopt, true, true, "R$ 0,00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (auto open = db().current_cash_session()) db().close_cash_session(Decimal(0));
        app().cfg["cash_sale_asks_register"] = c.asks_for_register;
        const std::int64_t sale = cash_sale();
        HistoryPage* page = history();
        ASSERT_TRUE(page->select_sale(sale));
        dialogs().clear();
        dialogs().reply_string(QStringLiteral("Lançada por engano"));
        if (c.button) dialogs().reply_button(*c.button);
        if (c.yes) dialogs().reply_yes_no(*c.yes);
        if (c.button == 0) dialogs().reply_string(QStringLiteral("200"));
        page->cancel_button()->click();
        if (c.asks_for_register) {
            const auto asked = dialogs().of_kind("buttons");
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0].text.toStdString(),
                      "Não há caixa aberto para registrar a devolução de R$ 110,00 em dinheiro.\n"
                      "Sem caixa, o dinheiro é devolvido fora dele e nenhuma movimentação é registrada.\n\n"
                      "Abrir o caixa agora?");
            EXPECT_EQ(asked[0].choices, (QStringList{"Abrir caixa", "Devolver sem caixa", "Cancelar"}));
            EXPECT_TRUE(dialogs().of_kind("yes_no").empty());
        } else {
            const auto asked = dialogs().of_kind("yes_no");
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_TRUE(asked[0].text.startsWith(
                QStringLiteral("Não há caixa aberto para registrar a devolução de R$ 110,00 em dinheiro.")));
            EXPECT_TRUE(dialogs().of_kind("buttons").empty());
        }
        EXPECT_EQ(active(sale), !c.cancelled);
        if (c.button == 0) {
            EXPECT_EQ(last_box(), "information|Cancelar venda|Venda nº " + std::to_string(sale) +
                                      " cancelada.\nDevolução em dinheiro registrada no caixa: R$ 110,00.");
        } else if (c.cancelled) {
            EXPECT_EQ(last_box(), "information|Cancelar venda|Venda nº " + std::to_string(sale) +
                                      " cancelada.\nValor a devolver ao cliente: R$ 110,00.");
        }
        EXPECT_EQ(expected_cash(), c.expected_cash);
    }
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

    // Two of the three mugs after one too many; the banner stays sold.
    dialogs().reply_quantities(QStringList{"4", "0"});
    dialogs().reply_quantities(QStringList{"2", "0"});
    dialogs().reply_string(QStringLiteral("Canecas com defeito"));
    page->return_button()->click();
    const auto forms = dialogs().of_kind("quantities");
    ASSERT_EQ(forms.size(), 2u);
    EXPECT_EQ(forms[0].text.toStdString(), "Venda nº 1  •  total R$ 110,00  •  Dinheiro\n"
                                           "Quanto volta de cada item? Deixe 0 nos que ficam com o cliente.\n"
                                           "Caneca  •  vendido 3 un, restam 3 un\n"
                                           "Banner  •  vendido 1 un, restam 1 un");
    EXPECT_EQ(forms[0].choices, (QStringList{"Concluir devolução", "Cancelar"}));
    EXPECT_TRUE(dialogs().of_kind("item").empty()) << "no drop-down list to finish the return";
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

    // Nothing filled in, text that is no number, then the rest of the sale.
    dialogs().clear();
    dialogs().reply_quantities(QStringList{"0", "0"});
    dialogs().reply_quantities(QStringList{"um", "1"});
    dialogs().reply_quantities(QStringList{"1", "1"});
    dialogs().reply_string(QStringLiteral("Cliente devolveu tudo"));
    page->return_button()->click();
    EXPECT_EQ(last_box(), "information|Devolução|Devolução registrada na venda nº 1.\n"
                          "Devolução em dinheiro registrada no caixa: R$ 70,00.");
    EXPECT_EQ(stock(), 10);
    EXPECT_EQ(dialogs().of_kind("warning").size(), 2u);
    EXPECT_EQ(dialogs().of_kind("warning").at(0).text, "Informe a quantidade de pelo menos um item.");
    EXPECT_EQ(dialogs().of_kind("warning").at(1).text, "Quantidade inválida. Use números, como 2 ou 1,5.");
    EXPECT_TRUE(dialogs().of_kind("quantities").at(0).text.contains("Caneca  •  vendido 3 un, restam 1 un"));
    EXPECT_EQ(page->revenue_label()->text(), "R$ 0,00");
    ASSERT_TRUE(page->select_sale(sale));
    dialogs().clear();
    page->return_button()->click();
    EXPECT_EQ(boxes(), (std::vector<std::string>{"information|Devolução|Todos os itens desta venda já foram devolvidos."}));
    EXPECT_EQ(expected_cash(), "R$ 100,00");
}

// The figures never go stale: the moment a sale is cancelled or partly returned, the home
// page's recent sales and the history's row and counts say so, while both pages are built
// (one of them hidden), without being raised again.
class StaleFigures : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        HistoryPageOptions history{[now = now_] { return now; }, [this] { return spooler(); }};
        catalogue::DashboardPage::Sources sources{[now = now_] { return now.date(); }, [] { return std::string(); }};
        start({{"pdv", counter_factory()},
               {"home", page_of<catalogue::DashboardPage>(sources)},
               {"history", page_of<HistoryPage>(history)},
               {"cash", page_of<backoffice::CashPage>()}},
              now_);
        mug_ = add_product("M", "Caneca", "20.00");
    }
    // The cells of the home page's recent sales and of the history, by sale id.
    static std::vector<std::string> cells(const TableModel* model, std::int64_t sale, bool home) {
        for (const auto& row : model->rows())
            if ((home ? std::stoll(row.cells.at(0)) : row.id) == sale) return row.cells;
        return {};
    }
    std::int64_t mug_ = 0;
};

TEST_F(StaleFigures, CancellationsAndReturnsShowAtOnceOnHomeAndHistory) {
    db().open_cash_session(Decimal(100));
    const std::int64_t kept = db().save_sale({item(mug_, "Caneca", "1", "20")}, Decimal(0), "PIX");
    const std::int64_t cancelled = db().save_sale({item(mug_, "Caneca", "2", "20")}, Decimal(0), "PIX");
    const std::int64_t returned = db().save_sale({item(mug_, "Caneca", "5", "20")}, Decimal(0), "Dinheiro", "LOCAL", "",
                                                 "", "", Decimal(100), Decimal(0));
    auto* home = show<catalogue::DashboardPage>("home");
    home->refresh();
    auto* history = show<HistoryPage>("history");
    history->refresh();
    EXPECT_EQ(history->count_label()->text(), "3");
    EXPECT_EQ(history->listed_label()->text(), "3 registros exibidos");
    EXPECT_EQ(cells(home->recent_model(), cancelled, true).at(2), "R$ 40,00");

    // Cancelled from the history while the home page waits hidden.
    ASSERT_TRUE(history->select_sale(cancelled));
    dialogs().reply_string(QStringLiteral("Cliente desistiu"));
    history->cancel_button()->click();
    ASSERT_TRUE(db().sale_by_id(cancelled)->has("cancelled_at") && !db().sale_by_id(cancelled)->is_null("cancelled_at"));
    // Two of the five mugs back.
    ASSERT_TRUE(history->select_sale(returned));
    dialogs().reply_quantities(QStringList{"2"});
    dialogs().reply_string(QStringLiteral("Defeito"));
    history->return_button()->click();

    // History: the cancelled row says so and keeps its amount, the returned one shows what is
    // left with the mark; every listed row is counted in "registros exibidos", the sales that
    // count in "Vendas".
    EXPECT_EQ(cells(history->model(), cancelled, false).at(6), "Cancelada");
    EXPECT_EQ(cells(history->model(), returned, false).at(2), "R$ 60,00 ↩");
    EXPECT_EQ(cells(history->model(), kept, false).at(2), "R$ 20,00");
    EXPECT_EQ(history->count_label()->text(), "2");
    EXPECT_EQ(history->listed_label()->text(), "3 registros exibidos");
    EXPECT_EQ(static_cast<int>(history->model()->rows().size()), 3);
    EXPECT_EQ(history->revenue_label()->text(), "R$ 80,00");
    EXPECT_EQ(history->average_label()->text(), "R$ 40,00");  // over the two sales that count

    // Home, raised only now: the same at once, and the day's figures agree.
    home = show<catalogue::DashboardPage>("home");
    EXPECT_EQ(cells(home->recent_model(), cancelled, true).at(2), "Cancelada");
    EXPECT_EQ(cells(home->recent_model(), returned, true).at(2), "R$ 60,00 ↩");
    EXPECT_EQ(cells(home->recent_model(), kept, true).at(2), "R$ 20,00");
}

}  // namespace
}  // namespace nimbra::test
