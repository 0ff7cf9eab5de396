// The sign-in screen against the local stand-in service on a free loopback port: sign-in,
// refusals, sign-up, keep-connected, restore at start, sign-out during a run, double click.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <random>

#include "app/cloud/supabase_client.h"
#include "app/core/config.h"
#include "app/shell/app.h"
#include "app/ui/dialogs.h"
#include "tests/support/cloud_dev_server.h"
#include "tests/ui/ui_test_support.h"

namespace nimbra {
namespace {

using test::pump;
using test::wait_for;

// Each test builds its own App over a fresh data folder while sharing one cloud server, and
// creates its own user so tests do not depend on each other.
class SignInTest : public ::testing::Test {
protected:
    // One server is started for the whole suite and shared by every test.
    static void SetUpTestSuite() { server = new test::CloudDevServer(); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    void SetUp() override { test::ensure_ui_application(); }

    void TearDown() override {
        // The app is destroyed first, then queued events get a short pump before the next test
        // starts.
        app.reset();
        pump(10);
    }

    // The app is pointed at the server's URL and key; app_options receives &dialogs, and the tests
    // read dialogs->shown afterwards.
    std::unique_ptr<App> make() {
        auto options = test::app_options(dir, &dialogs);
        options.cloud_url = server->base_url();
        options.cloud_key = server->publishable_key();
        auto a = std::make_unique<App>(std::move(options));
        a->show();
        return a;
    }

    // keep sets the keep-connected box, which is checked unless a test says otherwise.
    void fill(const std::string& email, const std::string& password, bool keep = true) {
        app->login_email->setText(QString::fromStdString(email));
        app->login_password->setText(QString::fromStdString(password));
        app->login_keep->setChecked(keep);
    }

    // Reads the raw file text, so tests can check what is actually on disk rather than decoded
    // values.
    std::string config_file() const { return test::read_text(app->paths().CONFIG_PATH); }

    static test::CloudDevServer* server;
    // dir is declared before app, so members are destroyed in reverse order and app is destroyed
    // before its data folder.
    test::TempDataDir dir;
    ScriptedDialogs* dialogs = nullptr;
    std::unique_ptr<App> app;
};

test::CloudDevServer* SignInTest::server = nullptr;

TEST_F(SignInTest, SignInOpensTheMainScreenAndKeepsTheTokenProtected) {
    const auto user = server->create_user();
    app = make();
    fill(user.email, user.password, true);
    app->login_button->click();
    // The status text changes right away on the click, before any answer from the server.
    EXPECT_EQ(app->login_status->text(), "Entrando…");
    ASSERT_TRUE(wait_for([&] { return app->main_shown(); })) << app->login_status->text().toStdString();

    EXPECT_EQ(app->current_user_email, user.email);
    EXPECT_EQ(app->cfg_text("supabase_email"), user.email);
    EXPECT_TRUE(app->cfg_flag("cloud_auto_sync", false));
    EXPECT_TRUE(app->cfg_flag("supabase_keep_connected", false));
    const std::string token = app->cfg_text("supabase_refresh_token");
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(app->runtime_refresh_token(), token);

    // Stored protected: the file never holds the token itself, and reads back to it.
    const std::string file = config_file();
    // The raw file must not contain the token, and the marker below shows the value is stored in
    // protected form.
    EXPECT_EQ(file.find(token), std::string::npos);
    EXPECT_NE(file.find("nimbra-protected:"), std::string::npos);
    // load_config reads the protected value back to the same token.
    EXPECT_EQ(load_config(app->paths().CONFIG_PATH).value("supabase_refresh_token", ""), token);

    // The first silent run renews the session and reports it.
    ASSERT_TRUE(wait_for([&] { return app->sync_events_handled() >= 1; }));
    EXPECT_EQ(app->sync_badge->text(), "● conectado • auto");
    EXPECT_EQ(app->footer_cloud_lbl->text(), "● Nuvem conectada");
    // The first silent run renews the session, so the token in memory differs from the one stored
    // at sign-in, and the stored one follows it.
    EXPECT_NE(app->runtime_refresh_token(), token);
    EXPECT_EQ(app->cfg_text("supabase_refresh_token"), app->runtime_refresh_token());
    EXPECT_TRUE(dialogs->shown.empty());  // silent
    // Written off the window's thread, still protected.
    app->config_writer().flush();
    EXPECT_EQ(config_file().find(app->runtime_refresh_token()), std::string::npos);
    EXPECT_EQ(load_config(app->paths().CONFIG_PATH).value("supabase_refresh_token", ""), app->runtime_refresh_token());

    // The schedule starts the next silent run by itself, 8 s after the screen was shown.
    ASSERT_TRUE(app->auto_sync_scheduled());
    // The wait is 20 s, because the next scheduled run starts 8 s after the screen was shown.
    ASSERT_TRUE(wait_for([&] { return app->sync_events_handled() >= 2; }, 20000));
    EXPECT_TRUE(app->auto_sync_scheduled());
    EXPECT_TRUE(dialogs->shown.empty());
    const std::size_t runs = app->sync_events_handled();

    // "↻" reports its result.
    ASSERT_TRUE(app->cloud_sync(false));
    EXPECT_EQ(app->sync_badge->text(), "● sincronizando");
    // A second manual run while one is busy is refused.
    EXPECT_FALSE(app->cloud_sync(false));  // one run at a time
    ASSERT_TRUE(wait_for([&] { return app->sync_events_handled() >= runs + 1; }));
    // Only the manual run shows a dialog; both silent runs left dialogs->shown empty.
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].kind, "information");
    EXPECT_EQ(dialogs->shown[0].title, "Nimbra Fiscal");
    EXPECT_EQ(dialogs->shown[0].text, "Dados sincronizados com sua conta.");
}

TEST_F(SignInTest, KeepConnectedOffStoresAnEmptyTokenAndTheNextStartDoesNotRestore) {
    const auto user = server->create_user();
    app = make();
    fill(user.email, user.password, false);
    app->login_button->click();
    ASSERT_TRUE(wait_for([&] { return app->main_shown(); })) << app->login_status->text().toStdString();
    EXPECT_FALSE(app->cfg_flag("supabase_keep_connected", true));
    EXPECT_EQ(app->cfg_text("supabase_refresh_token"), "");
    // The default "x" shows the key is present with an empty value, not missing.
    EXPECT_EQ(load_config(app->paths().CONFIG_PATH).value("supabase_refresh_token", "x"), "");
    // The running session still synchronises with the token in memory.
    ASSERT_FALSE(app->runtime_refresh_token().empty());
    ASSERT_TRUE(wait_for([&] { return app->sync_events_handled() >= 1; }));
    EXPECT_EQ(app->sync_badge->text(), "● conectado • auto");
    EXPECT_EQ(app->cfg_text("supabase_refresh_token"), "");

    // The second App reuses the same data folder, so it sees what the first one stored.
    app.reset();
    app = make();
    // The pause gives any restore the time to start; the empty status then shows none was tried,
    // while the e-mail is still pre-filled.
    pump(500);
    EXPECT_TRUE(app->login_shown());
    EXPECT_EQ(app->login_status->text(), "");
    EXPECT_EQ(app->login_email->text().toStdString(), user.email);
    EXPECT_FALSE(app->login_keep->isChecked());
}

TEST_F(SignInTest, StoredTokenRestoresTheSessionAtStartAndAFailedRestoreKeepsIt) {
    const auto user = server->create_user();
    app = make();
    fill(user.email, user.password, true);
    app->login_button->click();
    ASSERT_TRUE(wait_for([&] { return app->main_shown(); }));
    ASSERT_TRUE(wait_for([&] { return app->sync_events_handled() >= 1; }));
    // The app is reset but dir is kept, so the next App finds the stored token.
    app.reset();

    app = make();
    EXPECT_TRUE(app->login_shown());
    ASSERT_TRUE(wait_for([&] { return app->login_status && app->login_status->text() == "Restaurando sua sessão…"; },
                         3000));
    ASSERT_TRUE(wait_for([&] { return app->main_shown(); }));
    EXPECT_EQ(app->current_user_email, user.email);
    EXPECT_FALSE(app->runtime_refresh_token().empty());
    app.reset();

    // A token the service refuses: sign-in screen, the message, and the token kept.
    auto cfg = load_config(dir.paths().CONFIG_PATH);
    cfg["supabase_refresh_token"] = "revogado-pela-nuvem";
    save_config(dir.paths().CONFIG_PATH, cfg);
    app = make();
    ASSERT_TRUE(wait_for([&] { return app->login_status && app->login_status->text() == "Faça login para continuar."; }));
    EXPECT_TRUE(app->login_shown());
    // A refused restore leaves the token in memory and on disk unchanged.
    EXPECT_EQ(app->cfg_text("supabase_refresh_token"), "revogado-pela-nuvem");
    EXPECT_EQ(load_config(app->paths().CONFIG_PATH).value("supabase_refresh_token", ""), "revogado-pela-nuvem");
}

TEST_F(SignInTest, WrongPasswordShowsTheServiceMessage) {
    const auto user = server->create_user();
    app = make();
    fill(user.email, "senha-errada");
    app->login_button->click();
    // auth_events_handled() == 1 waits for the one sign-in result.
    ASSERT_TRUE(wait_for([&] { return app->auth_events_handled() == 1; }));
    EXPECT_TRUE(app->login_shown());
    const QString shown = app->login_status->text();
    // The server's own message is shown, without the word "Supabase" in it.
    EXPECT_TRUE(shown.contains("Invalid login credentials")) << shown.toStdString();
    EXPECT_FALSE(shown.contains("Supabase"));
    EXPECT_TRUE(app->login_status->styleSheet().contains(App::WARNING));
    // A failed sign-in stores neither the e-mail nor a token.
    EXPECT_EQ(app->cfg_text("supabase_email"), "");
    EXPECT_EQ(app->cfg_text("supabase_refresh_token"), "");
}

TEST_F(SignInTest, SignUpShowsTheConfirmationAndStoresNoEmail) {
    app = make();
    // Not the process id: under wine it repeats from run to run against one stand-in.
    const std::string email = "nova.conta." + std::to_string(std::random_device{}()) + "@exemplo.com.br";
    fill(email, "segredo-123");
    app->signup_button->click();
    EXPECT_EQ(app->login_status->text(), "Criando sua conta…");
    ASSERT_TRUE(wait_for([&] { return app->auth_events_handled() == 1; }));
    EXPECT_TRUE(app->login_shown());
    EXPECT_EQ(app->login_status->text(), "Conta criada. Confirme o e-mail recebido e depois entre.");
    EXPECT_TRUE(app->login_status->styleSheet().contains(App::SUCCESS));
    EXPECT_EQ(app->cfg_text("supabase_email"), "");
    EXPECT_EQ(app->current_user_email, "");
    // The raw config file does not contain the new e-mail anywhere.
    EXPECT_EQ(test::read_text(app->paths().CONFIG_PATH).find(email), std::string::npos);

    // The new account then signs in.
    app->login_button->click();
    ASSERT_TRUE(wait_for([&] { return app->main_shown(); })) << app->login_status->text().toStdString();
    EXPECT_EQ(app->current_user_email, email);
}

TEST_F(SignInTest, SignUpPasswordLengthCountsCharacters) {
    app = make();
    // Three emoji are six UTF-16 units but three characters: too short.
    fill("emoji@exemplo.com.br", QString::fromUtf8("😀😀😀").toStdString());
    app->signup_button->click();
    // The refusal happens before any request is sent, so no auth event is handled.
    EXPECT_EQ(app->login_status->text(), "Informe um e-mail e uma senha com pelo menos 6 caracteres.");
    EXPECT_EQ(app->auth_events_handled(), 0);
    // Six accented letters are six characters (twelve bytes): enough.
    fill("acentos." + std::to_string(std::random_device{}()) + "@exemplo.com.br", "áéíóúç");
    app->signup_button->click();
    EXPECT_EQ(app->login_status->text(), "Criando sua conta…");
    ASSERT_TRUE(wait_for([&] { return app->auth_events_handled() == 1; }));
}

TEST_F(SignInTest, DoubleClickOnEntrarStartsOneSignIn) {
    const auto user = server->create_user();
    app = make();
    fill(user.email, user.password);
    app->login_button->click();
    app->login_button->click();
    // begin_auth returns false while a sign-in is already running, so clicks that land during one
    // start nothing.
    EXPECT_FALSE(app->begin_auth("login", user.email, user.password, "", true));
    ASSERT_TRUE(wait_for([&] { return app->main_shown(); }));
    // The pause leaves time for any second result to arrive before the count is checked.
    pump(300);
    // Every sign-in thread ends with exactly one event.
    EXPECT_EQ(app->auth_events_handled(), 1u);
}

TEST_F(SignInTest, SignOutDuringARunLeavesTheLateResultWithoutEffect) {
    const auto user = server->create_user();
    app = make();
    fill(user.email, user.password);
    app->login_button->click();
    ASSERT_TRUE(wait_for([&] { return app->main_shown(); }));
    // Waits for the first silent run to finish so the manual cloud_sync below can start.
    ASSERT_TRUE(wait_for([&] { return !app->sync_busy(); }));
    const std::size_t runs = app->sync_events_handled();

    // A run that reports to the user, then "Sair" before its result arrives.
    ASSERT_TRUE(app->cloud_sync(false));
    auto* logout = app->centralWidget()->findChild<QPushButton*>("logoutButton");
    ASSERT_NE(logout, nullptr);
    logout->click();
    // The run's result still arrives, which the count shows, but the checks below find it changed
    // nothing: no dialog, and no token in memory, in config or on disk.
    ASSERT_TRUE(wait_for([&] { return app->sync_events_handled() == runs + 1; }));
    pump(50);
    EXPECT_TRUE(app->login_shown());
    EXPECT_EQ(app->runtime_refresh_token(), "");
    EXPECT_EQ(app->cfg_text("supabase_refresh_token"), "");
    EXPECT_EQ(load_config(app->paths().CONFIG_PATH).value("supabase_refresh_token", "x"), "");
    EXPECT_EQ(app->login_status->text(), "");
    EXPECT_TRUE(dialogs->shown.empty());
    // The e-mail stays and pre-fills the form.
    EXPECT_EQ(app->login_email->text().toStdString(), user.email);
    EXPECT_FALSE(app->sync_busy());
}

}  // namespace
}  // namespace nimbra
