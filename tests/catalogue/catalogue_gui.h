// A main window on a fresh data folder with the catalogue pages, scripted dialogs and a
// store whose clock stands at a fixed moment, for the offscreen page tests.
#pragma once

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QLabel>
#include <QTemporaryDir>

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/catalogue/dashboard_page.h"
#include "app/catalogue/products_page.h"
#include "app/catalogue/stock_page.h"
#include "app/core/app.h"
#include "app/core/dialogs.h"
#include "app/store/db.h"

namespace nimbra::test {

// Scripted dialogs that also remember the integer prompts' ranges and can hand back an
// answer outside the range, as a prompt that let one slip through would.
class CatalogueDialogs final : public Dialogs {
public:
    // Holds the queued answers and records every dialog shown.
    ScriptedDialogs script;
    // One (minimum, maximum) pair is appended per integer prompt, whether or not the answer came
    // from the unchecked queue.
    std::vector<std::pair<int, int>> integer_ranges;
    // Answers handed back front first with no range check, so a page must reject values outside
    // what it asked for.
    std::deque<int> unchecked_integers;

    void information(const QString& t, const QString& x) override { script.information(t, x); }
    void warning(const QString& t, const QString& x) override { script.warning(t, x); }
    void error(const QString& t, const QString& x) override { script.error(t, x); }
    bool ask_yes_no(const QString& t, const QString& x) override { return script.ask_yes_no(t, x); }
    std::optional<QString> ask_string(const QString& t, const QString& p, const QString& i) override {
        // The initial text of each string prompt is recorded before the scripted answer is given.
        string_initials.push_back(i);
        return script.ask_string(t, p, i);
    }
    std::optional<int> ask_integer(const QString& t, const QString& p, int initial, int minimum, int maximum) override {
        integer_ranges.emplace_back(minimum, maximum);
        // A queued unchecked answer skips the script, so the prompt is logged as shown here by
        // hand under the kind "integer".
        if (!unchecked_integers.empty()) {
            script.shown.push_back({"integer", t, p});
            const int answer = unchecked_integers.front();
            unchecked_integers.pop_front();
            return answer;
        }
        return script.ask_integer(t, p, initial, minimum, maximum);
    }
    QString save_file(const QString& t, const QString& e, const std::vector<FileType>& types,
                      const QString& initial) override {
        // The suggested file path is recorded before the script answers.
        file_initials.push_back(initial);
        return script.save_file(t, e, types, initial);
    }
    QString open_file(const QString& t, const std::vector<FileType>& types) override {
        return script.open_file(t, types);
    }

    std::vector<QString> string_initials;
    std::vector<QString> file_initials;
};

class CatalogueGui : public ::testing::Test {
protected:
    // The fixed test day, 2025-03-07, which seeds today_ below.
    static constexpr int kYear = 2025, kMonth = 3, kDay = 7;

    // The date and time are read as local time and turned into whole seconds since the epoch.
    static std::chrono::system_clock::time_point local_moment(QDate day, QTime time) {
        return std::chrono::system_clock::from_time_t(static_cast<std::time_t>(QDateTime(day, time).toSecsSinceEpoch()));
    }

    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const std::filesystem::path base(dir_.path().toStdString());
        std::filesystem::create_directories(base / "data");
        // Only the data folder is created; the old folder is just a path.
        paths_ = AppPaths::under(base / "data", base / "old");
        AppOptions options;
        options.paths = paths_;
        auto dialogs = std::make_unique<CatalogueDialogs>();
        // The App takes ownership of the dialogs, and this raw pointer stays valid only while app_
        // lives.
        dialogs_ = dialogs.get();
        options.dialogs = std::move(dialogs);
        options.logo_path = base / "no-logo.png";
        options.cloud_url = "http://127.0.0.1:9";
        options.cloud_key = "sb_publishable_test";
        std::map<std::string, PageBuilder> builders;
        builders["products"] = [](App& a) { page_products(a); };
        builders["stock"] = [](App& a) { page_stock(a); };
        // The dashboard reads today_ each time it asks, so a test that changes today_ moves the
        // dashboard's day but not the store clock.
        builders["home"] = [this](App& a) {
            catalogue::build_dashboard_page(a, {[this] { return today_; }, [] { return std::string(); }});
        };
        options.page_builders = std::move(builders);
        app_ = std::make_unique<App>(std::move(options));
        // The window's store, with its clock on the test's day.
        const auto now = local_moment(today_, QTime(14, 0));
        // The App's store is replaced before the window is built, so every page reads and stamps
        // with 14:00 on today_, captured by value.
        app_->db = std::make_unique<DB>(paths_.DB_PATH, [now] { return now; });
        app_->show_main();
        app_->show();
    }

    void TearDown() override {
        // on_close runs before the App is destroyed, so its closing steps still have a live window
        // and store.
        if (app_) app_->on_close();
        app_.reset();
    }

    template <class Page>
    Page* show(const std::string& key) {
        app_->show_page(key);
        auto it = app_->pages.find(key);
        // Returns null when the key has no built page; otherwise it returns the first child of the
        // requested type.
        if (it == app_->pages.end() || !it->second) return nullptr;
        return it->second->template findChild<Page*>();
    }

    DB& db() { return *app_->db; }
    ScriptedDialogs& shown() { return dialogs_->script; }
    const ScriptedDialogs::Shown& last_shown() {
        // A static entry of kind "none" stands in when nothing was shown, so tests can compare
        // without checking for null.
        static const ScriptedDialogs::Shown none{"none", {}, {}};
        const auto* l = dialogs_->script.last();
        return l ? *l : none;
    }
    static std::string label_color(QLabel* label) { return label->styleSheet().toStdString(); }

    QTemporaryDir dir_;
    AppPaths paths_;
    QDate today_{kYear, kMonth, kDay};
    CatalogueDialogs* dialogs_ = nullptr;
    std::unique_ptr<App> app_;
};

}  // namespace nimbra::test
