// The main window without the cloud: layout and texts, lazy pages, shortcuts, repaint
// debounce, brand assets, helpers, text window, callback errors and the result queue.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <stdexcept>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QTest>

#include "app/shell/app.h"
#include "app/shell/nimbra_application.h"
#include "app/store/db.h"
#include "app/ui/cards.h"
#include "app/ui/dialogs.h"
#include "app/ui/text_window.h"
#include "tests/ui/ui_test_support.h"

namespace nimbra {
namespace {

using test::has_label;
using test::pump;
using test::wait_for;

// Pages made for the tests: each counts its builds and what the window asked of it.
struct FakePages {
    // Keyed by page name, this counts how often the window's factory built that page, so a page
    // built on first visit and reused later stays at 1 however often it is shown.
    std::map<std::string, int> builds;
    // Counts calls to Fake::shown per page, except for "pdv". The counter's entry is raised only
    // by products_changed in pdv(), so visiting pages never moves it.
    std::map<std::string, int> refreshes;
    // Counts PageAction requests across every Fake page, because the shortcut tests only care that
    // an action reached some page and how many times.
    std::map<PageAction, int> actions;

    // Each construction raises builds for its key. shown() raises refreshes. run() records the
    // action and, for the two focus actions, moves keyboard focus to the matching line edit. It
    // always returns true.
    class Fake final : public Page {
    public:
        Fake(PageContext& context, QWidget* parent, FakePages& pages, std::string key)
            : Page(context, parent), pages_(pages), key_(std::move(key)) {
            ++pages_.builds[key_];
        }
        void shown() override {
            if (key_ != "pdv") ++pages_.refreshes[key_];
        }
        bool run(PageAction action) override {
            ++pages_.actions[action];
            // ShortcutFocusReason gives the edit real focus, so the shortcut tests can compare
            // QApplication::focusWidget() with quick or search. Only pages made by pdv() have
            // these edits set.
            if (action == PageAction::focus_code) quick->setFocus(Qt::ShortcutFocusReason);
            if (action == PageAction::focus_search) search->setFocus(Qt::ShortcutFocusReason);
            return true;
        }
        QLineEdit* quick = nullptr;
        QLineEdit* search = nullptr;

    private:
        // This refers to the fixture's FakePages. That object lives for the whole test, longer
        // than any App the test creates.
        FakePages& pages_;
        std::string key_;
    };

    // The lambda captures the key by value and FakePages by pointer. Every call of the factory
    // builds a new Fake, so builds[key] equals the number of times the window invoked it.
    PageFactory page(const std::string& key) {
        return [this, key](PageContext& context, QWidget* parent) -> Page* {
            return new Fake(context, parent, *this, key);
        };
    }

    // The counter: quick-code entry, search entry, the keys' actions, and the product list
    // it rereads when products change.
    PageFactory pdv() {
        // The counter page owns both line edits. It also connects products_changed with the page
        // as context, so the connection ends when the page is deleted, for example on sign-out.
        return [this](PageContext& context, QWidget* parent) -> Page* {
            auto* page = new Fake(context, parent, *this, "pdv");
            page->quick = new QLineEdit(page);
            page->search = new QLineEdit(page);
            page->search->move(0, 60);
            QObject::connect(&context.events, &ChangeEvents::products_changed, page, [this] { ++refreshes["pdv"]; });
            return page;
        };
    }

    // Returns nine factories: "pdv" plus the eight keys below. Any other key in the window's page
    // table has no builder, which the tests use to check that show_page ignores it.
    std::map<std::string, PageFactory> all() {
        std::map<std::string, PageFactory> pages{{"pdv", pdv()}};
        for (const char* key : {"home", "products", "stock", "history", "quotes", "orders", "printers", "pix"})
            pages[key] = page(key);
        return pages;
        // "cash" and "settings" have no page on purpose.
    }
};

class MainWindowTest : public ::testing::Test {
protected:
    // Ensures a UI application object exists before each test builds widgets.
    void SetUp() override { test::ensure_ui_application(); }

    // Passes the address of dialogs into test::app_options. Tests dereference dialogs only after
    // make or app_options has run. The window is shown so that visibility and focus checks mean
    // something.
    std::unique_ptr<App> make(std::map<std::string, PageFactory> pages) {
        auto app = std::make_unique<App>(test::app_options(dir, &dialogs, std::move(pages)));
        app->show();
        return app;
    }

    void TearDown() override {
        // Pumping events lets deferred deletions and queued timers finish before the next test.
        // The window icon is application-wide, so a test that set a logo would otherwise leak it
        // into later tests.
        pump(10);
        QApplication::setWindowIcon(QIcon());
    }

    test::TempDataDir dir;
    ScriptedDialogs* dialogs = nullptr;
    FakePages fake;
};

TEST_F(MainWindowTest, MainScreenLayoutTextsAndRail) {
    // The window starts on the sign-in screen, and show_main switches to the workspace.
    auto app = make(fake.all());
    EXPECT_TRUE(app->login_shown());
    EXPECT_EQ(app->windowTitle(), "Nimbra Fiscal 2.7.1");
    EXPECT_LE(app->minimumSize().width(), 1280);
    EXPECT_LE(app->minimumSize().height(), 680);
    app->show_main();
    ASSERT_TRUE(app->main_shown());
    EXPECT_FALSE(app->login_shown());

    QWidget* root = app->centralWidget();
    // These strings contain non-ASCII symbols and accents, so each is converted with fromUtf8
    // before comparing label texts.
    for (const char* text : {"NIMBRA", "F I S C A L   /   W O R K S P A C E", "PAINEL DE OPERAÇÕES", "MENU",
                             "NIMBRA  /  OPERAÇÕES", "LOCAL + NUVEM", "● Nuvem conectada", "│",
                             "▧ Aguardando impressora", "● online", "v2.7.1",
                             "F2 buscar    F3 CPF/CNPJ    F4 remover    F6 limpar    F7 orçamento    F8 cobrar    F9 imprimir", "✦"})
        EXPECT_TRUE(has_label(root, QString::fromUtf8(text))) << text;
    for (const char* text : {"↻", "＋  Nova venda", "Sair"}) {
        bool found = false;
        // The |= collects a match over every push button, so the order of children does not
        // matter.
        for (auto* b : root->findChildren<QPushButton*>()) found |= b->text() == QString::fromUtf8(text);
        EXPECT_TRUE(found) << text;
    }

    // Thirteen destinations in rail order, icon on the button and label below.
    ASSERT_EQ(app->nav_buttons.size(), 13u);
    // page_table() supplies the rail order and, for each key, the icon text on the button and the
    // caption label.
    for (const PageEntry& info : page_table()) {
        ASSERT_TRUE(app->nav_buttons.count(info.key)) << info.key;
        EXPECT_EQ(app->nav_buttons[info.key]->text(), QString::fromUtf8(info.icon));
        EXPECT_TRUE(has_label(root, QString::fromUtf8(info.label))) << info.label;
    }

    // The counter is built with the screen and shown first; the rest wait.
    EXPECT_EQ(fake.builds["pdv"], 1);
    // count() is used here because operator[] would insert a zero entry and hide whether the key
    // was ever built.
    EXPECT_EQ(fake.builds.count("history"), 0u);
    EXPECT_EQ(app->current_page(), "pdv");
    EXPECT_EQ(app->page_title->text(), "Frente de caixa");
    EXPECT_EQ(app->top_context->text(), "Workspace  /  Frente de caixa");
    // The clock must read as two-digit day/month, a bullet with two spaces on each side, then
    // hours:minutes, for example "05/03  •  14:07".
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d\d/\d\d  •  \d\d:\d\d$)")).match(app->clock_lbl->text()).hasMatch())
        << app->clock_lbl->text().toStdString();
}

// Cases: an empty email falls back to "A"; "maria@…" gives "M"; an accented first letter is
// upper-cased to "É"; a leading digit is kept as "7".
TEST_F(MainWindowTest, AvatarShowsUpperCasedInitialOrA) {
    const std::vector<std::pair<std::string, QString>> cases = {
        {"", "A"}, {"maria@loja.com", "M"}, {"élida@loja.com", "É"}, {"7vendas@loja.com", "7"}};
    auto app = make(fake.all());
    for (const auto& [email, initial] : cases) {
        app->current_user_email = email;
        // show_main is called again for each case, so the avatar is rebuilt from the current
        // current_user_email each time.
        app->show_main();
        auto* avatar = app->centralWidget()->findChild<QPushButton*>("avatarButton");
        ASSERT_NE(avatar, nullptr);
        EXPECT_EQ(avatar->text(), initial) << email;
    }
}

TEST_F(MainWindowTest, PagesBuildOnFirstVisitAndSwitchTitlesHighlightAndData) {
    auto app = make(fake.all());
    app->show_main();

    struct Case {
        std::string key;
        const char* title;
        const char* subtitle;
    };
    const std::vector<Case> cases = {
        {"history", "Histórico de vendas", "Consulte faturamento, pagamentos, troco e reimpressões."},
        {"home", "Visão geral", "Resumo do caixa, estoque, sincronização e atalhos principais."},
        {"quotes", "Orçamentos", "Salve propostas, consulte valores e recupere itens sem baixar estoque."},
        {"printers", "Impressoras", "Escolha, teste e salve a impressora preferida do caixa."},
        {"pix", "PIX / QR Code", "Gere cobranças PIX e salve o QR Code quando precisar."},
        {"orders", "Pedidos de produção", "Acompanhe sinal, prazo, produção, entrega e saldo dos pedidos dos clientes."},
        {"stock", "Estoque", "Acompanhe produtos controlados, itens baixos e reposições."},
    };
    // There are two passes over the same pages. On the second pass builds stays at 1 while
    // refreshes reaches 2, for example "history": builds 1, refreshes 2.
    for (int visit = 1; visit <= 2; ++visit) {
        for (const auto& c : cases) {
            app->show_page(c.key);
            EXPECT_EQ(fake.builds[c.key], 1) << c.key;  // built once, however often shown
            EXPECT_EQ(fake.refreshes[c.key], visit) << c.key;
            EXPECT_EQ(app->current_page(), c.key);
            EXPECT_EQ(app->page_title->text(), QString::fromUtf8(c.title));
            EXPECT_EQ(app->top_context->text(), "Workspace  /  " + QString::fromUtf8(c.title));
            EXPECT_EQ(app->page_subtitle->text(), QString::fromUtf8(c.subtitle));
            // Exactly one rail button, the current page's, carries the "active" property.
            for (const auto& [k, button] : app->nav_buttons)
                EXPECT_EQ(button->property("active").toBool(), k == c.key) << k;
            EXPECT_TRUE(app->pages[c.key]->isVisible());
        }
    }
    // Visiting pages rereads nothing of the counter; a change of products does.
    EXPECT_EQ(fake.refreshes["pdv"], 0);
    // One products_changed emission raises the counter's refresh count from 0 to 1 through the
    // connection made in pdv().
    app->events.products_changed(RowSet::all());
    EXPECT_EQ(fake.refreshes["pdv"], 1);

    // A key without a builder, or no page at all, changes nothing.
    for (const char* key : {"cash", "settings", "nope"}) {
        app->show_page(key);
        EXPECT_EQ(app->current_page(), "stock") << key;
        EXPECT_EQ(app->page_title->text(), "Estoque");
        EXPECT_FALSE(app->page_built(key));
    }
}

// With "pdv" removed, show_main lands on "home" and builds only that page. The size check shows no
// other page was built ahead of time.
TEST_F(MainWindowTest, WithoutCounterPageTheFirstExistingPageIsShownAndNothingElse) {
    auto builders = fake.all();
    builders.erase("pdv");
    auto app = make(builders);
    app->show_main();
    EXPECT_EQ(app->current_page(), "home");
    EXPECT_FALSE(app->page_built("pdv"));
    app->show_page("pdv");  // "＋  Nova venda" does nothing then
    EXPECT_EQ(app->current_page(), "home");
    EXPECT_EQ(app->pages.size(), 1u);
}

class ShortcutTest : public MainWindowTest {
protected:
    // Activates the window and sends the key to the focused widget, or to the window if nothing
    // has focus. Window-level shortcuts therefore fire whichever page is showing. pump(5) lets the
    // handlers run before the checks.
    void key(App& app, int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QApplication::setActiveWindow(&app);
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &app;
        QTest::keyClick(target, static_cast<Qt::Key>(k), mods);
        pump(5);
    }
};

TEST_F(ShortcutTest, KeysActOnlyWhileTheirPagesExist) {
    auto app = make(fake.all());
    app->show_main();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.get()));
    // static_cast is valid because the "pdv" factory always creates a FakePages::Fake.
    auto* counter = static_cast<FakePages::Fake*>(app->page("pdv"));
    ASSERT_NE(counter, nullptr);

    // F2 moves focus to the counter's quick-code edit and Ctrl+F to its search edit, both through
    // Fake::run.
    key(*app, Qt::Key_F2);
    EXPECT_EQ(QApplication::focusWidget(), counter->quick);
    key(*app, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), counter->search);

    struct Case {
        int key;
        PageAction action;
    };
    const std::vector<Case> cases = {{Qt::Key_F3, PageAction::set_buyer},
                                     {Qt::Key_F4, PageAction::remove_item},
                                     {Qt::Key_F6, PageAction::clear_cart},
                                     {Qt::Key_F8, PageAction::finalize},
                                     {Qt::Key_F9, PageAction::finalize_print}};
    // Each key is sent once, so each action count must be exactly 1. A second count would mean two
    // handlers are bound to the same key.
    for (const auto& c : cases) {
        key(*app, c.key);
        EXPECT_EQ(fake.actions[c.action], 1) << c.key;
    }
    // F7 saves the cart as a quote, the quotes page built or not.
    dialogs->clear();
    // With an empty cart, F7 only shows a message through the scripted dialogs and does not build
    // the quotes page.
    key(*app, Qt::Key_F7);
    ASSERT_NE(dialogs->last(), nullptr);
    EXPECT_EQ(dialogs->last()->text, QString::fromUtf8("Adicione itens ao carrinho primeiro."));
    EXPECT_FALSE(app->page_built("quotes"));

    // The keys work on every page, and only while the counter is there.
    app->show_page("history");
    // F8 reaches the counter while another page is current, raising finalize from 1 to 2.
    key(*app, Qt::Key_F8);
    EXPECT_EQ(fake.actions[PageAction::finalize], 2);
    // Deleting the counter directly nulls the guarded pointer in pages["pdv"]. After that, every
    // F-key must leave the counts unchanged and, F7 included, show no dialog.
    delete app->pages["pdv"].data();
    dialogs->clear();
    for (int k : {Qt::Key_F4, Qt::Key_F6, Qt::Key_F7, Qt::Key_F8, Qt::Key_F9}) key(*app, k);
    EXPECT_EQ(fake.actions[PageAction::remove_item], 1);
    EXPECT_EQ(fake.actions[PageAction::clear_cart], 1);
    EXPECT_EQ(fake.actions[PageAction::finalize], 2);
    EXPECT_EQ(fake.actions[PageAction::finalize_print], 1);
    EXPECT_TRUE(dialogs->shown.empty());
}

TEST_F(ShortcutTest, AfterSignOutAndNewSignInKeysReachTheNewPagesOnly) {
    auto app = make(fake.all());
    app->show_main();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.get()));
    // The QPointer observes the old counter, so the test can tell whether sign-out deleted it.
    QPointer<Page> old_counter = app->page("pdv");
    ASSERT_FALSE(old_counter.isNull());

    app->logout_action();
    // Twenty passes give deferred deletions time to run before isNull is checked.
    pump(20);
    EXPECT_TRUE(old_counter.isNull());
    EXPECT_EQ(app->page("pdv"), nullptr);
    // On the sign-in screen the F-keys do nothing, F8 and F9 included.
    dialogs->clear();
    // On the sign-in screen no page exists, so the action map must stay empty and no dialog may
    // appear.
    for (int k : {Qt::Key_F2, Qt::Key_F4, Qt::Key_F6, Qt::Key_F7, Qt::Key_F8, Qt::Key_F9}) key(*app, k);
    EXPECT_TRUE(fake.actions.empty());
    EXPECT_TRUE(dialogs->shown.empty());

    app->show_main();
    // A new sign-in calls the counter factory again, taking builds["pdv"] from 1 to 2.
    EXPECT_EQ(fake.builds["pdv"], 2);  // fresh pages after a new sign-in
    QApplication::setActiveWindow(app.get());
    key(*app, Qt::Key_F2);
    auto* counter = static_cast<FakePages::Fake*>(app->page("pdv"));
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(QApplication::focusWidget(), counter->quick);
    key(*app, Qt::Key_F8);
    // finalize is 1, not 2. A single F8 reached exactly one page, so no shortcut bound to the
    // deleted page survived.
    EXPECT_EQ(fake.actions[PageAction::finalize], 1);  // one handler: the old page's is gone
}

// pump(400) lets the repaint from the first layout settle before the baseline redraw count is
// taken.
TEST_F(MainWindowTest, ResizeRepaintsOnceAfterTheDragAndNeverWhileMinimised) {
    auto app = make(fake.all());
    app->show_main();
    pump(400);
    const int start = app->redraw_count();

    // Twenty resizes, each a different size, arrive 5 ms apart, like a drag. Only one redraw may
    // follow once the events stop.
    for (int i = 0; i < 20; ++i) {
        app->resize(1300 + i * 5, 800 + i * 3);
        pump(5);
    }
    pump(500);
    EXPECT_EQ(app->redraw_count(), start + 1);

    // The same size again schedules nothing.
    app->resize(app->size());
    pump(400);
    EXPECT_EQ(app->redraw_count(), start + 1);

    // While minimised, a resize leaves the count unchanged. Restoring the window then produces
    // exactly one redraw.
    app->setWindowState(Qt::WindowMinimized);
    app->resize(1400, 900);
    pump(400);
    EXPECT_EQ(app->redraw_count(), start + 1);

    app->setWindowState(Qt::WindowNoState);
    pump(400);
    EXPECT_EQ(app->redraw_count(), start + 2);
}

TEST_F(MainWindowTest, WithoutLogoTheBadgeShowsWithLogoTheImageAndIcon) {
    {
        auto app = make(fake.all());
        app->show_main();
        EXPECT_TRUE(app->brand_image.isNull());
        EXPECT_NE(app->centralWidget()->findChild<QLabel*>("brandBadge"), nullptr);
        EXPECT_TRUE(QApplication::windowIcon().isNull());
    }
    // A folder name with accents and a blank, as in C:\Users\João Silva.
    const auto logo = dir.root() / std::filesystem::path(u8"Usuários João") / "nimbra_logo.png";
    std::filesystem::create_directories(logo.parent_path());
    // A 120×120 image must come out as a 46×46 brand image and also set the window icon.
    QImage image(120, 120, QImage::Format_RGBA8888);
    image.fill(QColor("#6e58d8"));
    ASSERT_TRUE(image.save(QString::fromStdU16String(logo.u16string())));
    auto options = test::app_options(dir, &dialogs, fake.all());
    options.logo_path = logo;
    App app(std::move(options));
    EXPECT_EQ(app.brand_image.size(), QSize(46, 46));
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    app.show_main();
    // With a logo, the badge label is gone, but the "NIMBRA" text label remains.
    EXPECT_EQ(app.centralWidget()->findChild<QLabel*>("brandBadge"), nullptr);
    EXPECT_TRUE(has_label(app.centralWidget(), "NIMBRA"));

    // A file that is no image: no brand image, no icon, the start goes on.
    QApplication::setWindowIcon(QIcon());
    // Overwriting the same path with text makes the file fail to load as an image.
    test::write_file(logo, "not a png");
    auto broken = test::app_options(dir, &dialogs, fake.all());
    broken.logo_path = logo;
    App app2(std::move(broken));
    EXPECT_TRUE(app2.brand_image.isNull());
    EXPECT_TRUE(QApplication::windowIcon().isNull());
}

TEST_F(MainWindowTest, MetricCardAndCardHelpers) {
    auto app = make(fake.all());
    app->show_main();
    QWidget* page = app->pages["pdv"];
    // The title comes out upper-cased with a "●" marker. The value label's style carries the
    // colour passed in. Without value or colour, the card shows "—" in App::TEXT.
    auto metric = make_metric_card(page, "Vendas hoje", "R$ 10,00", "desde a abertura", App::SUCCESS);
    EXPECT_EQ(metric.value->text(), "R$ 10,00");
    EXPECT_TRUE(has_label(metric.card, "VENDAS HOJE"));
    EXPECT_TRUE(has_label(metric.card, "●"));
    EXPECT_TRUE(has_label(metric.card, "desde a abertura"));
    EXPECT_TRUE(metric.value->styleSheet().contains(App::SUCCESS));
    metric.value->setText("R$ 12,00");
    EXPECT_EQ(metric.value->text(), "R$ 12,00");
    auto plain = make_metric_card(page, "Ticket");
    EXPECT_EQ(plain.value->text(), "—");
    EXPECT_TRUE(plain.value->styleSheet().contains(App::TEXT));
    // make_card styles a frame with the card colour and a 19px corner radius.
    QFrame* card = make_card(page);
    EXPECT_TRUE(card->styleSheet().contains(App::CARD));
    EXPECT_TRUE(card->styleSheet().contains("border-radius: 19px"));
}

TEST_F(MainWindowTest, TextWindowIsReadOnlyFixedWidthUnwrappedAndNewEachCall) {
    auto app = make(fake.all());
    // 200 characters on the first line plus a second line check both line breaks and that long
    // lines do not wrap.
    const QString text = QString(200, 'x') + "\nlinha 2";
    QWidget* first = app->show_text_dialog("Venda #1", text);
    QWidget* second = app->show_text_dialog("Venda #1", text);
    // Each call opens a new window, even with the same title and text.
    ASSERT_NE(first, second);
    for (QWidget* w : {first, second}) {
        EXPECT_EQ(w->windowTitle(), "Venda #1");
        EXPECT_EQ(w->size(), QSize(780, 640));
        EXPECT_FALSE(w->isModal());
        EXPECT_EQ(w->parentWidget(), app.get());
        auto* box = w->findChild<QPlainTextEdit*>();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isReadOnly());
        EXPECT_EQ(box->lineWrapMode(), QPlainTextEdit::NoWrap);
        EXPECT_EQ(box->toPlainText(), text);
        EXPECT_TRUE(QFontInfo(box->font()).fixedPitch()) << QFontInfo(box->font()).family().toStdString();
        EXPECT_EQ(box->font().pointSizeF(), 11.0);
    }
    // Closing the first window deletes it, so its guarded pointer becomes null, while the second
    // stays open.
    QPointer<QWidget> gone = first;
    first->close();
    pump(20);
    EXPECT_TRUE(gone.isNull());
    EXPECT_TRUE(second->isVisible());
}

TEST_F(MainWindowTest, ErrorEscapingACallbackIsLoggedAndTheLoopGoesOn) {
    auto app = make(fake.all());
    auto* application = qobject_cast<NimbraApplication*>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    const int before = application->callback_errors();
    // The exception is thrown from a zero-delay timer callback. A second timer at 30 ms proves the
    // event loop kept running afterwards. The application object counts the error and writes it to
    // the diagnostics log.
    QTimer::singleShot(0, app.get(), [] { throw std::runtime_error("falha no botão"); });
    bool later = false;
    QTimer::singleShot(30, app.get(), [&] { later = true; });
    ASSERT_TRUE(wait_for([&] { return later; }, 3000));
    EXPECT_EQ(application->callback_errors(), before + 1);
    const std::string log = test::read_text(app->paths().DIAGNOSTICS_PATH);
    // The log is searched for this marker and for the exception's own message.
    EXPECT_NE(log.find("EXCEÇÃO TKINTER"), std::string::npos) << log;
    EXPECT_NE(log.find("falha no botão"), std::string::npos);
    EXPECT_TRUE(app->isVisible());
}

TEST_F(MainWindowTest, SyncIndicatorsFollowTheStatusText) {
    auto app = make(fake.all());
    app->show_main();
    struct Case {
        const char* text;
        const char* color;
        const char* footer;
        const char* rail;
    };
    // Per case: the status text, its colour, and the expected footer and rail texts. A connected
    // or "Tudo sincronizado" state shows "● Nuvem conectada" in the footer. The rail adds "● " to
    // a text that lacks it.
    const std::vector<Case> cases = {
        {"● conectado • auto", App::SUCCESS, "● Nuvem conectada", "● conectado • auto"},
        {"● offline", App::WARNING, "● offline", "● offline"},
        {"● login necessário", App::WARNING, "● login necessário", "● login necessário"},
        {"● sincronizando", App::PURPLE3, "● sincronizando", "● sincronizando"},
        {"Tudo sincronizado", App::SUCCESS, "● Nuvem conectada", "● Tudo sincronizado"},
    };
    for (const auto& c : cases) {
        app->set_sync_state(QString::fromUtf8(c.text), c.color);
        EXPECT_EQ(app->sync_badge->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(app->footer_cloud_lbl->text(), QString::fromUtf8(c.footer)) << c.text;
        EXPECT_EQ(app->sidebar_cloud_lbl->text(), QString::fromUtf8(c.rail)) << c.text;
        // The badge, the footer label and the rail label all take the same colour.
        for (QLabel* l : {app->sync_badge.data(), app->footer_cloud_lbl.data(), app->sidebar_cloud_lbl.data()})
            EXPECT_TRUE(l->styleSheet().contains(c.color)) << c.text;
    }
    // Colour defaults to MUTED; on the sign-in screen nothing is there to change.
    app->set_sync_state("x");
    EXPECT_TRUE(app->sync_badge->styleSheet().contains(App::MUTED));
    app->show_login();
    app->set_sync_state("● offline", App::WARNING);
}

TEST_F(MainWindowTest, AutomaticScheduleLivesWhileTheMainScreenIsShown) {
    // No schedule exists while only the sign-in screen is shown.
    auto app = make(fake.all());
    EXPECT_FALSE(app->auto_sync_scheduled());
    app->show_main();
    EXPECT_TRUE(app->auto_sync_scheduled());
    // A beat without a session still re-arms: the schedule ignores the outcome.
    app->auto_sync_tick();
    EXPECT_TRUE(app->auto_sync_scheduled());
    EXPECT_EQ(app->sync_badge->text(), "● login necessário");
    app->logout_action();
    EXPECT_FALSE(app->auto_sync_scheduled());
    app->auto_sync_tick();  // a beat on the sign-in screen does nothing
    EXPECT_FALSE(app->auto_sync_scheduled());
    app->show_main();
    ASSERT_TRUE(app->auto_sync_scheduled());
    // on_close stops the schedule, marks the window closed and closes the database. After that,
    // cloud_sync refuses to start.
    app->on_close();
    EXPECT_FALSE(app->auto_sync_scheduled());
    EXPECT_TRUE(app->closed());
    EXPECT_FALSE(app->db->is_open());
    EXPECT_FALSE(app->cloud_sync(false));
}

TEST_F(MainWindowTest, SyncWithoutAnyTokenAsksForLoginAndStartsNothing) {
    auto app = make(fake.all());
    app->show_main();
    // With no token, cloud_sync returns false, sets the login-needed state in the badge and rail,
    // and shows no dialog.
    EXPECT_FALSE(app->cloud_sync(false));
    EXPECT_FALSE(app->sync_busy());
    EXPECT_EQ(app->sync_badge->text(), "● login necessário");
    EXPECT_EQ(app->sidebar_cloud_lbl->text(), "● login necessário");
    EXPECT_TRUE(dialogs->shown.empty());
}

// Twenty events are queued. One drain call handles at most sixteen of them and leaves four. The
// window's own poll takes the remaining four later, bringing the handled count to 20.
TEST_F(MainWindowTest, TwentyWaitingEventsAreHandledSixteenThenFour) {
    auto app = make(fake.all());
    for (int i = 0; i < 20; ++i)
        app->post_background_event({{"kind", "sync"}, {"ok", false}, {"silent", true}, {"error", "x"}});
    EXPECT_EQ(app->drain_background_results(), 16u);
    EXPECT_EQ(app->pending_background_events(), 4u);
    EXPECT_EQ(app->sync_events_handled(), 16u);
    // The poll takes the rest on a later pass.
    ASSERT_TRUE(wait_for([&] { return app->pending_background_events() == 0; }, 3000));
    EXPECT_EQ(app->sync_events_handled(), 20u);
    EXPECT_TRUE(app->login_shown());
    EXPECT_TRUE(dialogs->shown.empty());
}

// A run's result announces what it merged, orders included, once; a quiet run or a merged
// field of the wrong kind announces nothing.
TEST_F(MainWindowTest, SyncResultAnnouncesTheProductsSalesAndOrdersItMerged) {
    auto app = make(fake.all());
    app->show_main();
    // Collects every sync_merged announcement made while each result is drained.
    std::vector<SyncMerged> heard;
    QObject::connect(&app->events, &ChangeEvents::sync_merged, app.get(),
                     [&](const SyncMerged& m) { heard.push_back(m); });
    struct Case {
        nlohmann::json merged;
        bool announced;
        std::vector<std::int64_t> products;
        bool sales;
        bool orders;
    };
    // Expected outcomes, in order. First, empty arrays with orders false announce nothing. Next,
    // orders true alone announces orders. Then ids 4 and 9 with a sale announce products {4, 9},
    // sales and orders. A sale without an orders key announces sales only. Finally, orders given
    // as a string announces nothing.
    const std::vector<Case> cases = {
        {{{"products", nlohmann::json::array()}, {"sales", nlohmann::json::array()}, {"orders", false}}, false, {}, false, false},
        {{{"products", nlohmann::json::array()}, {"sales", nlohmann::json::array()}, {"orders", true}}, true, {}, false, true},
        {{{"products", {4, 9}}, {"sales", {1}}, {"orders", true}}, true, {4, 9}, true, true},
        {{{"products", nlohmann::json::array()}, {"sales", {7}}}, true, {}, true, false},
        {{{"orders", "sim"}}, false, {}, false, false},
    };
    for (const Case& c : cases) {
        heard.clear();
        // Each result is a successful silent run that carries a token, so only the merged field
        // differs between cases.
        app->post_background_event({{"kind", "sync"}, {"ok", true}, {"silent", true}, {"refresh_token", "t"},
                                    {"merged", c.merged}});
        app->drain_background_results();
        ASSERT_EQ(heard.size(), c.announced ? 1u : 0u) << c.merged.dump();
        if (!c.announced) continue;
        EXPECT_EQ(heard[0].products.ids, c.products) << c.merged.dump();
        EXPECT_EQ(heard[0].sales, c.sales) << c.merged.dump();
        EXPECT_EQ(heard[0].orders, c.orders) << c.merged.dump();
    }
}

// After sign-out, one late success and one late failure are both counted as handled. Neither
// stores the token, writes the config, changes the sign-in status nor opens a dialog.
TEST_F(MainWindowTest, SyncResultAfterSignOutChangesNothing) {
    auto app = make(fake.all());
    app->show_main();
    app->logout_action();
    pump(10);
    ASSERT_TRUE(app->login_shown());
    const QString status = app->login_status->text();
    app->post_background_event({{"kind", "sync"}, {"ok", true}, {"silent", false}, {"refresh_token", "late-token"}});
    app->post_background_event({{"kind", "sync"}, {"ok", false}, {"silent", false}, {"error", "Supabase caiu"}});
    ASSERT_TRUE(wait_for([&] { return app->sync_events_handled() == 2; }, 3000));
    EXPECT_TRUE(app->login_shown());
    EXPECT_EQ(app->runtime_refresh_token(), "");
    EXPECT_EQ(app->cfg_text("supabase_refresh_token"), "");
    EXPECT_EQ(app->login_status->text(), status);
    EXPECT_TRUE(dialogs->shown.empty());
}

// Each page of a long download shows in the header and the footer, in Brazilian figures;
// the run's result then sets the usual state. Malformed progress changes nothing.
TEST_F(MainWindowTest, SyncProgressShowsHowManySalesHaveComeOfHowMany) {
    auto app = make(fake.all());
    app->show_main();
    struct Case {
        nlohmann::json event;
        const char* shown;
    };
    // Counts use a dot as the thousands separator, so 12000 shows as "12.000". An unknown table
    // ("pedidos") or a non-numeric "done" leaves the previous text, "…500 de 500", in place. The
    // table "orders" is shown as "pedidos".
    const std::vector<Case> cases = {
        {{{"table", "sales"}, {"done", 12000}, {"total", 100000}}, "Sincronizando vendas: 12.000 de 100.000"},
        {{{"table", "products"}, {"done", 1000}, {"total", 1500}}, "Sincronizando produtos: 1.000 de 1.500"},
        {{{"table", "sales"}, {"done", 500}, {"total", 500}}, "Sincronizando vendas: 500 de 500"},
        {{{"table", "pedidos"}, {"done", 1}, {"total", 2}}, "Sincronizando vendas: 500 de 500"},
        {{{"table", "sales"}, {"done", "x"}, {"total", 2}}, "Sincronizando vendas: 500 de 500"},
        {{{"table", "orders"}, {"done", 1200}, {"total", 3000}}, "Sincronizando pedidos: 1.200 de 3.000"},
    };
    // The case is taken by copy, so adding "kind" leaves the const table untouched.
    for (auto c : cases) {
        c.event["kind"] = "sync_progress";
        app->post_background_event(c.event);
        app->drain_background_results();
        EXPECT_EQ(app->sync_badge->text(), QString::fromUtf8(c.shown)) << c.event.dump();
        EXPECT_EQ(app->footer_cloud_lbl->text(), QString::fromUtf8(c.shown)) << c.event.dump();
        EXPECT_EQ(app->sidebar_cloud_lbl->text(), "● sincronizando");
        EXPECT_TRUE(app->sync_badge->styleSheet().contains(App::PURPLE3));
    }
    // Progress events never count as handled sync results.
    EXPECT_EQ(app->sync_events_handled(), 0u) << "progress ends no run";
    // A successful silent run with a token then restores "● conectado • auto" in the badge.
    app->post_background_event({{"kind", "sync"}, {"ok", true}, {"silent", true}, {"refresh_token", "t"}});
    app->drain_background_results();
    EXPECT_EQ(app->sync_badge->text(), "● conectado • auto");
    EXPECT_TRUE(dialogs->shown.empty());
}

TEST_F(MainWindowTest, FailedSignInShowsTheMessageWithServidorForSupabase) {
    auto app = make(fake.all());
    struct Case {
        const char* mode;
        const char* error;
        const char* shown;
    };
    // On sign-in, "Supabase" in the error is replaced by "servidor" wherever it appears. A sign-up
    // error is shown unchanged. A failed session restore shows the generic sign-in prompt. Every
    // case uses the WARNING colour.
    const std::vector<Case> cases = {
        {"login", "Supabase HTTP 400: Supabase recusou", "servidor HTTP 400: servidor recusou"},
        {"signup", "Falha sem nome", "Falha sem nome"},
        {"restore", "Supabase HTTP 401: token", "Faça login para continuar."},
    };
    for (const auto& c : cases) {
        app->post_background_event({{"kind", "auth"}, {"ok", false}, {"mode", c.mode}, {"error", c.error}});
        app->drain_background_results();
        EXPECT_EQ(app->login_status->text(), QString::fromUtf8(c.shown)) << c.mode;
        EXPECT_TRUE(app->login_status->styleSheet().contains(App::WARNING));
    }
}

TEST_F(MainWindowTest, SignInFormValidatesBeforeSendingAnything) {
    auto app = make(fake.all());
    struct Case {
        const char* email;
        const char* password;
        bool signup;
        const char* message;
    };
    // Sign-in requires an email that is not blank after trimming and a non-empty password. Sign-up
    // also requires at least 6 password characters, so "12345" fails and "123456" passes that
    // check but fails on the empty email.
    const std::vector<Case> cases = {
        {"", "segredo", false, "Informe e-mail e senha."},
        {"   ", "segredo", false, "Informe e-mail e senha."},
        {"a@b.com", "", false, "Informe e-mail e senha."},
        {"a@b.com", "12345", true, "Informe um e-mail e uma senha com pelo menos 6 caracteres."},
        {"", "123456", true, "Informe um e-mail e uma senha com pelo menos 6 caracteres."},
    };
    for (const auto& c : cases) {
        app->login_email->setText(QString::fromUtf8(c.email));
        app->login_password->setText(QString::fromUtf8(c.password));
        (c.signup ? app->signup_button : app->login_button)->click();
        EXPECT_EQ(app->login_status->text(), QString::fromUtf8(c.message)) << c.email << "/" << c.password;
        // auth_busy stays false, showing that validation stops the request before anything is
        // sent.
        EXPECT_FALSE(app->auth_busy());
    }
}

}  // namespace
}  // namespace nimbra
