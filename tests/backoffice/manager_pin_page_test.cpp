// The manager PIN on the pages, offscreen with scripted dialogs: every protected action
// asks for it when one is set, a wrong PIN and the pause after five wrong entries stop the
// action, and the settings page sets, changes and removes it, keeping only the hash.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "app/backoffice/cash_page.h"
#include "app/backoffice/history_page.h"
#include "app/catalogue/product_form.h"
#include "app/catalogue/products_page.h"
#include "app/core/manager_pin.h"
#include "app/payments/settings_page.h"
#include "app/store/db.h"
#include "tests/backoffice/store_at.h"
#include "tests/support/gui_fixture.h"

namespace nimbra::test {
namespace {

using backoffice::CashPage;
using backoffice::HistoryPage;
using catalogue::FormField;
using catalogue::ProductsPage;
using payments::SettingsPage;

// Each test starts a counter app with the history, cash, products and settings pages, plus one
// stocked mug product. The PIN gate's clock is clock_, so a pause can be run out by advancing it;
// each test sets the PIN itself.
class ManagerPinPages : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        // The history page gets a fixed clock and a spooler the test supplies, so it prints
        // nothing to a real printer.
        HistoryPageOptions history{[now = now_] { return now; }, [] { return std::make_unique<ListedSpooler>(); }};
        start_with_counter({{"history", page_of<HistoryPage>(history)},
                            {"cash", page_of<CashPage>()},
                            {"products", page_of<ProductsPage>()},
                            {"settings", page_of<SettingsPage>()}},
                           now_);
        // The gate starts with an empty hash, so nothing asks for a PIN until set_pin runs, and it
        // reads time from clock_.
        app().pin_gate = ManagerPinGate("", [this] { return clock_; });
        mug_ = add_product("M", "Caneca", "20.00", "unit", 10, true);
    }
    // A PIN set the way the settings page stores it (fewer rounds: the tests' time).
    void set_pin(const char* pin) { app().cfg["manager_pin_hash"] = hash_manager_pin(pin, 1000); }
    // Reads the whole diagnostics file, where the gate writes the outcome of each attempt.
    std::string diagnostics() const {
        std::ifstream in(paths_.DIAGNOSTICS_PATH);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Keeps only string dialogs titled as the PIN prompt, so other string dialogs, such as an
    // amount entry, are not counted.
    std::vector<ScriptedDialogs::Shown> pin_prompts() const {
        std::vector<ScriptedDialogs::Shown> out;
        for (const auto& s : dialogs_->script.of_kind("string"))
            if (s.title == "PIN do gerente") out.push_back(s);
        return out;
    }

    // Moved forward by hand in the tests to run down the pause that follows wrong entries.
    std::chrono::steady_clock::time_point clock_{std::chrono::hours(1)};
    std::int64_t mug_ = 0;
};

// Each case runs one protected action with no reply queued, so the PIN prompt is cancelled.
// Exactly one prompt must appear, worded with the action's label, and then the untouched check and
// the absence of any warning show that the action did nothing.
TEST_F(ManagerPinPages, EveryProtectedActionAsksAndStopsWhenThePinIsNotGiven) {
    // A cash sale to cancel or return and an open register to withdraw from and close, both
    // created before the PIN is set so that setting them up asks for nothing.
    const std::int64_t sale = db().save_sale({item(mug_, "Caneca", "1", "20")}, Decimal(0), "Dinheiro", "LOCAL", "",
                                             "", "", Decimal(20), Decimal(0));
    db().open_cash_session(Decimal(100));
    set_pin("4321");

    struct Case {
        const char* label;
        std::function<void()> act;
        std::function<bool()> untouched;
    };
    // Shows the products page with the mug selected, since the delete and price actions act on the
    // selection.
    const auto products = [&] {
        auto* page = show<ProductsPage>("products");
        refresh_products();
        EXPECT_TRUE(page->select_product(mug_));
        return page;
    };
    const auto history = [&] {
        auto* page = show<HistoryPage>("history");
        page->refresh();
        EXPECT_TRUE(page->select_sale(sale));
        return page;
    };
    // The settings import is prompted under the same 'alterar preço' label as the price edit, and
    // its untouched check is that no file dialog opened. The PIN change case counts one string
    // dialog, the PIN prompt itself, so no new-PIN prompt followed.
    const std::vector<Case> cases = {
        {"cancelar venda", [&] { history()->cancel_button()->click(); },
         [&] { return db().sale_by_id(sale)->is_null("cancelled_at"); }},
        {"devolução de itens", [&] { history()->return_button()->click(); },
         [&] { return db().sale_returns(sale).empty(); }},
        {"excluir produto",
         [&] {
             // The deletion confirmation is answered yes in advance, so only the PIN prompt can
             // stop the deletion.
             dialogs().reply_yes_no(true);
             products()->button(QStringLiteral("Excluir"))->click();
         },
         [&] { return db().product_by_id(mug_).has_value(); }},
        {"alterar preço",
         [&] {
             auto* page = products();
             page->button(QStringLiteral("Editar"))->click();
             page->field(FormField::Price)->setText(QStringLiteral("25,00"));
             page->button(QStringLiteral("Salvar alteração"))->click();
         },
         [&] { return db().product_by_id(mug_)->text("price") == "20.00"; }},
        {"alterar preço", [&] { show<SettingsPage>("settings")->import_button()->click(); },
         [&] { return dialogs().of_kind("open_file").empty(); }},
        {"sangria", [&] { show<CashPage>("cash")->expense_button()->click(); },
         [&] { return db().cash_movements(db().current_cash_session()->integer("id")).empty(); }},
        {"fechar caixa", [&] { show<CashPage>("cash")->close_button()->click(); },
         [&] { return db().current_cash_session().has_value(); }},
        {"restaurar backup", [&] { show<SettingsPage>("settings")->restore_button()->click(); },
         [&] { return dialogs().of_kind("item").empty(); }},
        {"alterar PIN do gerente", [&] { show<SettingsPage>("settings")->set_pin_button()->click(); },
         [&] { return dialogs().of_kind("string").size() == 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        dialogs().clear();
        c.act();  // no reply queued: the PIN prompt is cancelled
        const auto prompts = pin_prompts();
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_EQ(prompts[0].text, QStringLiteral("Digite o PIN do gerente para %1:").arg(QString::fromUtf8(c.label)));
        EXPECT_TRUE(c.untouched());
        EXPECT_TRUE(dialogs().of_kind("warning").empty());
    }

    // Without a PIN the same withdrawal asks for none.
    app().cfg["manager_pin_hash"] = "";
    // With the hash emptied, the first string dialog is the amount prompt itself.
    dialogs().clear();
    show<CashPage>("cash")->expense_button()->click();
    EXPECT_TRUE(pin_prompts().empty());
    EXPECT_EQ(dialogs().of_kind("string").at(0).text, "Valor em R$:");
}

TEST_F(ManagerPinPages, WrongEntriesRefuseThenPauseAndTheRightPinIsLogged) {
    db().open_cash_session(Decimal(100));
    set_pin("4321");
    auto* cash = show<CashPage>("cash");
    const auto withdraw = [&] { cash->expense_button()->click(); };

    // Each wrong entry is refused, and the last of MANAGER_PIN_MAX_WRONG also starts a 30-second
    // pause.
    for (int i = 1; i <= MANAGER_PIN_MAX_WRONG; ++i) {
        dialogs().clear();
        dialogs().reply_string(QStringLiteral("1111"));
        withdraw();
        EXPECT_EQ(last_box(), i < MANAGER_PIN_MAX_WRONG
                                  ? "warning|PIN do gerente|PIN incorreto."
                                  : "warning|PIN do gerente|PIN incorreto. Aguarde 30 segundo(s) para tentar de novo.")
            << i;
    }
    // Paused: not even asked, the right PIN included.
    clock_ += std::chrono::seconds(12);
    // 12 seconds into the 30-second pause, 18 remain; the queued right PIN stays unread because no
    // prompt is shown.
    dialogs().clear();
    dialogs().reply_string(QStringLiteral("4321"));
    withdraw();
    EXPECT_TRUE(pin_prompts().empty());
    EXPECT_EQ(last_box(), "warning|PIN do gerente|Muitas tentativas erradas. Aguarde 18 segundo(s) para tentar de novo.");

    // Reaching the end of the pause brings the prompt back. The queued replies are read in order:
    // the PIN, then the amount, then the text asked next.
    clock_ += std::chrono::seconds(18);
    dialogs().clear();
    // The PIN queued above was never read; it answers now.
    dialogs().reply_string(QStringLiteral("15"));
    dialogs().reply_string(QStringLiteral("Motoboy"));
    withdraw();
    // Exactly one withdrawal is recorded for the open register.
    const auto session = db().current_cash_session()->integer("id");
    ASSERT_EQ(db().cash_movements(session).size(), 1u);
    const std::string log = diagnostics();
    EXPECT_NE(log.find("PIN DO GERENTE sangria: autorizado"), std::string::npos) << log;
    EXPECT_NE(log.find("PIN DO GERENTE sangria: PIN incorreto"), std::string::npos) << log;
    // The log records outcomes only: neither the right PIN's digits nor a wrong one's may appear
    // in it.
    EXPECT_EQ(log.find("4321"), std::string::npos);
    EXPECT_EQ(log.find("1111"), std::string::npos);
}

TEST_F(ManagerPinPages, SettingsSetChangeAndRemoveKeepOnlyTheHash) {
    auto* page = show<SettingsPage>("settings");
    EXPECT_EQ(page->pin_state_label()->text(), "PIN do gerente: não definido");

    struct Refusal {
        const char* first;
        const char* second;  // nullptr: not asked
        const char* warning;
    };
    // A new PIN must be 4 to 8 digits before the repeat is asked for, and a mismatched repeat
    // changes nothing; in every refusal the hash stays empty.
    for (const Refusal& r : {Refusal{"12a4", nullptr, "O PIN deve ter de 4 a 8 dígitos."},
                             Refusal{"123", nullptr, "O PIN deve ter de 4 a 8 dígitos."},
                             Refusal{"2468", "2469", "Os dois PINs digitados são diferentes. Nada foi alterado."}}) {
        dialogs().clear();
        dialogs().reply_string(QString::fromUtf8(r.first));
        if (r.second) dialogs().reply_string(QString::fromUtf8(r.second));
        page->set_pin_button()->click();
        EXPECT_EQ(last_box(), std::string("warning|PIN do gerente|") + r.warning) << r.first;
        EXPECT_EQ(app().cfg["manager_pin_hash"], "");
    }

    dialogs().clear();
    dialogs().reply_string(QStringLiteral("2468"));
    dialogs().reply_string(QStringLiteral("2468"));
    page->set_pin_button()->click();
    EXPECT_EQ(last_box(), "information|PIN do gerente|PIN do gerente salvo.");
    const auto prompts = pin_prompts();
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[0].text, "Novo PIN (4 a 8 dígitos):");
    EXPECT_EQ(prompts[1].text, "Digite o novo PIN de novo:");
    // Read back from the config file on disk, showing the hash was saved and not only held in
    // app().cfg.
    const std::string stored = config_file()["manager_pin_hash"];
    EXPECT_TRUE(verify_manager_pin("2468", stored));
    EXPECT_EQ(config_file().dump().find("2468"), std::string::npos);
    EXPECT_EQ(page->pin_state_label()->text(), "PIN do gerente: definido");

    // Saving the company data later keeps the PIN.
    page->save_button()->click();
    EXPECT_EQ(config_file()["manager_pin_hash"], stored);

    // Changing asks for the current PIN first.
    dialogs().clear();
    // The current PIN first, then the new one twice.
    dialogs().reply_string(QStringLiteral("2468"));
    dialogs().reply_string(QStringLiteral("97531"));
    dialogs().reply_string(QStringLiteral("97531"));
    page->set_pin_button()->click();
    EXPECT_EQ(pin_prompts().at(0).text, "Digite o PIN do gerente para alterar PIN do gerente:");
    EXPECT_TRUE(verify_manager_pin("97531", config_file()["manager_pin_hash"].get<std::string>()));

    // Removing: the PIN, then a confirmation.
    dialogs().clear();
    // The current PIN, then yes to the removal confirmation; afterwards the hash is empty.
    dialogs().reply_string(QStringLiteral("97531"));
    dialogs().reply_yes_no(true);
    page->remove_pin_button()->click();
    EXPECT_EQ(last_box(), "information|PIN do gerente|PIN do gerente removido.");
    EXPECT_EQ(config_file()["manager_pin_hash"], "");
    EXPECT_EQ(page->pin_state_label()->text(), "PIN do gerente: não definido");
}

TEST_F(ManagerPinPages, ProtectedSettingsAskForThePinAndAreSavedAsTheirTypes) {
    auto* page = show<SettingsPage>("settings");
    set_pin("4321");
    // A wrong PIN leaves the switch and the limit as they were.
    dialogs().reply_string(QStringLiteral("0000"));
    // The box changes only once the PIN is accepted; after the wrong one it stays unchecked and
    // the setting stays false.
    page->blind_count_box()->click();
    EXPECT_FALSE(page->blind_count_box()->isChecked());
    EXPECT_EQ(app().cfg["blind_cash_count"], false);

    dialogs().reply_string(QStringLiteral("4321"));
    page->blind_count_box()->click();
    EXPECT_TRUE(page->blind_count_box()->isChecked());
    // Saved as a JSON boolean, not as text.
    EXPECT_EQ(config_file()["blind_cash_count"], true);

    // Text that is not a number ends in a warning.
    page->discount_limit_entry()->setText(QStringLiteral("muito"));
    page->discount_limit_button()->click();
    EXPECT_EQ(last_shown().kind, "warning");
    dialogs().reply_string(QStringLiteral("4321"));
    page->discount_limit_entry()->setText(QStringLiteral("12,5"));
    page->discount_limit_button()->click();
    EXPECT_EQ(last_box(), "information|Configurações|Limite de desconto salvo.");
    // The limit is kept as the typed text, decimal comma included, as a string in the config file.
    EXPECT_EQ(config_file()["manager_pin_discount_percent"], "12,5");
    // The company fields' save leaves both as they are.
    page->save_button()->click();
    EXPECT_EQ(config_file()["blind_cash_count"], true);
    EXPECT_EQ(config_file()["manager_pin_discount_percent"], "12,5");
}

}  // namespace
}  // namespace nimbra::test
