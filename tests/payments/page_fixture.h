// A main window on a fresh data folder (real SQLite file and config.json) with scripted
// dialogs, the pages a test names, and a stand-in counter page offering what the PIX and
// printers pages read from it: the discount field and the counter's printer caption.
#pragma once

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/app.h"
#include "app/core/dialogs.h"
#include "app/printing/spooler.h"
#include "tests/ui/ui_test_support.h"

namespace nimbra::test {

// A print service with the given queues; opening any of them fails.
class ListedSpooler final : public PrintSpooler {
public:
    ListedSpooler(std::vector<std::string> names, std::string default_name)
        : names_(std::move(names)), default_(std::move(default_name)) {}
    bool available() const override { return true; }
    std::vector<std::string> enumerate_printers() override { return names_; }
    std::string default_printer() override { return default_; }
    std::unique_ptr<PrintDevice> open_printer(const std::string&) override { return nullptr; }

private:
    std::vector<std::string> names_;
    std::string default_;
};

class PageFixture : public ::testing::Test {
protected:
    // The application object comes from page_main.cpp.
    void TearDown() override { stop(); }

    // The builders of the pages under test; "pdv" defaults to the stand-in counter.
    void start(std::map<std::string, PageBuilder> builders) {
        if (!builders.count("pdv")) builders["pdv"] = [this](App& a) { counter_page(a); };
        AppOptions options = app_options(dir_, &dialogs_, std::move(builders));
        // Loopback only: the window's timed synchronisation must never leave the machine.
        options.cloud_url = "http://127.0.0.1:9";
        options.cloud_key = "sb_publishable_test";
        app_ = std::make_unique<App>(std::move(options));
        app_->show_main();
        app_->show();
    }

    void stop() {
        if (app_) app_->on_close();
        app_.reset();
        pump(5);
    }

    void counter_page(App& a) {
        QWidget* page = a._page("pdv");
        discount_ = new QLineEdit(QStringLiteral("0,00"), page);
        counter_printer_ = new QLabel(QStringLiteral("▧ impressora"), page);
        a.set_widget("discount_entry", discount_);
        a.set_widget("pdv_printer_lbl", counter_printer_);
    }

    // config.json as written (the tokens are not involved).
    nlohmann::ordered_json config_file() const {
        std::ifstream in(paths().CONFIG_PATH, std::ios::binary);
        return nlohmann::ordered_json::parse(in);
    }
    void write_config(const nlohmann::ordered_json& cfg) const {
        std::ofstream(paths().CONFIG_PATH, std::ios::binary | std::ios::trunc) << cfg.dump(2);
    }

    AppPaths paths() const { return dir_.paths(); }
    App& app() { return *app_; }
    ScriptedDialogs& dialogs() { return *dialogs_; }
    ScriptedDialogs::Shown last_shown() const {
        const auto* l = dialogs_->last();
        return l ? *l : ScriptedDialogs::Shown{"none", {}, {}};
    }

    TempDataDir dir_;
    ScriptedDialogs* dialogs_ = nullptr;
    std::unique_ptr<App> app_;
    QLineEdit* discount_ = nullptr;
    QLabel* counter_printer_ = nullptr;
};

}  // namespace nimbra::test
