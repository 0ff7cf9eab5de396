// A main window on a fresh data folder with the back-office pages, scripted dialogs, a
// store whose clock stands at a fixed moment, and a stand-in counter page that offers
// what the quotes page uses: the cart table, the discount field and refresh_cart.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDate>
#include <QDateTime>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QTime>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/backoffice/cash_page.h"
#include "app/backoffice/history_page.h"
#include "app/backoffice/quotes_page.h"
#include "app/catalogue/table_model.h"
#include "app/core/app.h"
#include "app/core/dialogs.h"
#include "app/printing/spooler.h"
#include "app/store/db.h"

namespace nimbra::test {

// A system with a print service and no printer installed.
class NoPrinterSpooler final : public PrintSpooler {
public:
    bool available() const override { return true; }
    std::vector<std::string> enumerate_printers() override { return {}; }
    std::string default_printer() override { return {}; }
    std::unique_ptr<PrintDevice> open_printer(const std::string&) override { return nullptr; }
};

inline std::chrono::system_clock::time_point local_moment(const QDateTime& when) {
    return std::chrono::system_clock::from_time_t(static_cast<std::time_t>(when.toSecsSinceEpoch()));
}

class BackofficeGui : public ::testing::Test {
protected:
    // The window's "now": 7 March 2025, 14:05:09 local time.
    const QDateTime now_{QDate(2025, 3, 7), QTime(14, 5, 9)};

    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        base_ = std::filesystem::path(dir_.path().toStdString());
        std::filesystem::create_directories(base_ / "data");
        paths_ = AppPaths::under(base_ / "data", base_ / "old");
        start_app();
    }

    void TearDown() override { stop_app(); }

    void start_app() {
        AppOptions options;
        options.paths = paths_;
        auto dialogs = std::make_unique<ScriptedDialogs>();
        dialogs_ = dialogs.get();
        options.dialogs = std::move(dialogs);
        options.logo_path = base_ / "no-logo.png";
        options.cloud_url = "http://127.0.0.1:9";
        options.cloud_key = "sb_publishable_test";
        std::map<std::string, PageBuilder> builders;
        builders["pdv"] = [this](App& a) { counter_page(a); };
        builders["history"] = [this](App& a) {
            build_history_page(a, {[this] { return now_; }, [this] { return spooler(); }});
        };
        builders["quotes"] = [](App& a) { page_quotes(a); };
        builders["cash"] = [](App& a) { page_cash(a); };
        options.page_builders = std::move(builders);
        app_ = std::make_unique<App>(std::move(options));
        // The window's store, its clock on the test's moment.
        const auto moment = local_moment(now_);
        app_->db = std::make_unique<DB>(paths_.DB_PATH, [moment] { return moment; });
        app_->show_main();
        app_->show();
    }

    void stop_app() {
        if (app_) app_->on_close();
        app_.reset();
    }

    virtual std::unique_ptr<PrintSpooler> spooler() { return std::make_unique<NoPrinterSpooler>(); }

    // What the counter page offers the back office.
    virtual void counter_page(App& a) {
        QWidget* page = a._page("pdv");
        auto* table = new QTableView(page);
        discount_ = new QLineEdit(QStringLiteral("0,00"), page);
        a.set_widget("cart_table", table);
        a.set_widget(COUNTER_DISCOUNT_WIDGET, discount_);
        a.on(Hook::refresh_cart, page, [this] { ++cart_refreshes_; });
    }

    // A store on the same file whose clock stands at `when`: sales and sessions made then.
    std::unique_ptr<DB> store_at(const QDateTime& when) {
        const auto moment = local_moment(when);
        return std::make_unique<DB>(paths_.DB_PATH, [moment] { return moment; });
    }

    template <class Page>
    Page* show(const std::string& key) {
        app_->show_page(key);
        auto it = app_->pages.find(key);
        if (it == app_->pages.end() || !it->second) return nullptr;
        return it->second->template findChild<Page*>();
    }

    // The text of the newest read-only text window with that title, or "" when none.
    static QString text_window(const QString& title) {
        QString text;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->windowTitle() != title || !w->isVisible()) continue;
            if (auto* box = w->findChild<QPlainTextEdit*>()) text = box->toPlainText();
        }
        return text;
    }

    static std::vector<std::string> row_cells(const catalogue::CatalogueTableModel* model, int row) {
        return model->rows().at(static_cast<std::size_t>(row)).cells;
    }

    DB& db() { return *app_->db; }
    ScriptedDialogs& dialogs() { return *dialogs_; }
    const ScriptedDialogs::Shown& last_shown() const {
        static const ScriptedDialogs::Shown none{"none", {}, {}};
        const auto* l = dialogs_->last();
        return l ? *l : none;
    }

    QTemporaryDir dir_;
    std::filesystem::path base_;
    AppPaths paths_;
    ScriptedDialogs* dialogs_ = nullptr;
    QLineEdit* discount_ = nullptr;
    int cart_refreshes_ = 0;
    std::unique_ptr<App> app_;
};

}  // namespace nimbra::test
