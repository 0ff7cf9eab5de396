// The one fixture of the offscreen page tests: a main window on a fresh data folder with
// a real SQLite file and config.json, scripted dialogs, the pages a test names (built
// from their page-table factories or the test's own), optionally a store whose clock
// stands at a fixed moment, and helpers for what the pages show. Modal windows
// (measurement and payment) are driven by a timer that finds them once they are open.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/ui/table_model.h"
#include "app/pos/pdv_page.h"
#include "app/printing/spooler.h"
#include "app/shell/app.h"
#include "app/store/db.h"
#include "app/ui/dialogs.h"

namespace nimbra::test {

inline QString q(const char* text) { return QString::fromUtf8(text); }

inline std::chrono::system_clock::time_point local_moment(const QDateTime& when) {
    return std::chrono::system_clock::from_time_t(static_cast<std::time_t>(when.toSecsSinceEpoch()));
}

// A print service with one printer that records what was drawn, or refuses to open it.
class RecordingSpooler final : public PrintSpooler {
public:
    struct Log {
        std::vector<std::string> printers_opened;
        std::vector<std::u16string> lines;
        int filled_rects = 0;  // the modules of a QR code, a run of a row each
        int documents = 0;
    };
    explicit RecordingSpooler(std::shared_ptr<Log> log, bool opens = true) : log_(std::move(log)), opens_(opens) {}

    bool available() const override { return true; }
    std::vector<std::string> enumerate_printers() override { return {"Balcão"}; }
    std::string default_printer() override { return "Balcão"; }
    std::unique_ptr<PrintDevice> open_printer(const std::string& name) override;

private:
    std::shared_ptr<Log> log_;
    bool opens_;
};

// A print service with the given queues; opening any of them fails. No queues: a system
// with a print service and no printer installed.
class ListedSpooler final : public PrintSpooler {
public:
    ListedSpooler(std::vector<std::string> names = {}, std::string default_name = {})
        : names_(std::move(names)), default_(std::move(default_name)) {}
    bool available() const override { return true; }
    std::vector<std::string> enumerate_printers() override { return names_; }
    std::string default_printer() override { return default_; }
    std::unique_ptr<PrintDevice> open_printer(const std::string&) override { return nullptr; }

private:
    std::vector<std::string> names_;
    std::string default_;
};

// Scripted dialogs that also remember the prompts' initial texts and the integer prompts'
// ranges, and can hand back an integer outside the range, as a prompt that let one slip
// through would.
class RecordingDialogs final : public Dialogs {
public:
    ScriptedDialogs script;
    std::vector<std::pair<int, int>> integer_ranges;
    std::vector<std::optional<int>> integer_initials;
    std::deque<int> unchecked_integers;
    std::vector<QString> string_initials;
    std::vector<QString> file_initials;

    void information(const QString& t, const QString& x) override { script.information(t, x); }
    void warning(const QString& t, const QString& x) override { script.warning(t, x); }
    void error(const QString& t, const QString& x) override { script.error(t, x); }
    bool ask_yes_no(const QString& t, const QString& x) override { return script.ask_yes_no(t, x); }
    std::optional<QString> ask_string(const QString& t, const QString& p, const QString& i) override;
    std::optional<int> ask_integer(const QString& t, const QString& p, std::optional<int> initial, int minimum,
                                   int maximum) override;
    std::optional<QString> ask_secret(const QString& t, const QString& p) override { return script.ask_secret(t, p); }
    std::optional<int> choose_item(const QString& t, const QString& p, const QStringList& items) override {
        return script.choose_item(t, p, items);
    }
    std::optional<int> ask_buttons(const QString& t, const QString& x, const QStringList& buttons) override {
        return script.ask_buttons(t, x, buttons);
    }
    std::optional<QStringList> ask_quantities(const QString& t, const QString& p, const std::vector<QuantityLine>& lines,
                                              const QString& accept) override {
        return script.ask_quantities(t, p, lines, accept);
    }
    QString save_file(const QString& t, const QString& e, const std::vector<FileType>& types,
                      const QString& initial) override;
    QString open_file(const QString& t, const std::vector<FileType>& types) override {
        return script.open_file(t, types);
    }
};

// What the counter page offers the other pages, without its catalogue and cart: the
// discount field (mirrored into the sale in progress and rewritten when a quote is
// loaded), the printer caption, F4/F6/F7's need of a counter, and the quotes it heard
// being loaded.
class CounterStandIn final : public Page {
    Q_OBJECT
public:
    CounterStandIn(PageContext& context, QWidget* parent);

    QLineEdit* discount = nullptr;
    QLabel* printer_caption = nullptr;
    int quotes_loaded = 0;
};

// A page that is only there: it counts how often the window raised it.
class StandInPage final : public Page {
    Q_OBJECT
public:
    using Page::Page;
    void shown() override { ++shown_count; }
    int shown_count = 0;
};

class GuiFixture : public ::testing::Test {
protected:
    // The moment a store clock stands at, for fixtures that pin it.
    const QDateTime now_{QDate(2025, 3, 7), QTime(14, 5, 9)};

    void SetUp() override;
    void TearDown() override { stop(); }

    // The main window on its main screen with only these pages; `store_now`: the window's
    // store gets a clock standing at that moment.
    void start(std::map<std::string, PageFactory> pages, std::optional<QDateTime> store_now = std::nullopt);
    void stop();
    // The pages under test with the stand-in counter, unless they bring their own.
    void start_with_counter(std::map<std::string, PageFactory> pages,
                            std::optional<QDateTime> store_now = std::nullopt);
    // The real counter with stand-ins for the PIX page (counting its raises) and the
    // printers page (which picked "Escritório"), raised and active; its clock at now_.
    void start_counter();
    // The products, stock and home pages, and `more`; the store and the home page at
    // today_ 14:00.
    void start_catalogue(std::map<std::string, PageFactory> more = {});
    // The history (its clock at now_, printing on spooler()), quotes and cash pages with
    // counter_factory(); the store at now_.
    void start_backoffice();
    virtual std::unique_ptr<PrintSpooler> spooler() { return std::make_unique<ListedSpooler>(); }
    virtual PageFactory counter_factory() { return page_of<CounterStandIn>(); }

    // A page factory for the page table's own page of that type.
    template <class P, class... Args>
    static PageFactory page_of(Args... args) {
        return [=](PageContext& context, QWidget* parent) -> Page* { return new P(context, parent, args...); };
    }

    template <class P>
    P* show(const std::string& key) {
        app_->show_page(key);
        return app_->page<P>(key);
    }
    template <class P>
    P* page(const std::string& key) const {
        return app_->page<P>(key);
    }

    App& app() { return *app_; }
    PageContext& context() { return app_->context(); }
    DB& db() { return *app_->db; }
    ScriptedDialogs& dialogs() { return dialogs_->script; }
    ScriptedDialogs& shown() { return dialogs_->script; }
    AppPaths paths() const { return paths_; }
    // Every product counts as changed (what an import says).
    void refresh_products() { app_->events.products_changed(RowSet::all()); }

    // The last message box, as "kind|title|text", and all of them.
    std::string last_box() const;
    std::vector<std::string> boxes() const;
    const ScriptedDialogs::Shown& last_shown() const;

    // Runs `act` on the first modal window of type T once it is open; `act` must close it.
    // A window still open 10 s later is rejected so that a failing test cannot hang.
    template <class T>
    void when_modal(std::function<void(T*)> act) {
        auto* timer = new QTimer(app_.get());
        auto done = std::make_shared<bool>(false);
        auto started = std::make_shared<int>(0);
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, act, done, started] {
            *started += 5;
            if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget()); w && !*done) {
                *done = true;
                act(w);
                if (w->isVisible()) QTimer::singleShot(10000, w, [w] { w->reject(); });
                timer->deleteLater();
            } else if (*started > 10000) {
                timer->deleteLater();
            }
        });
        timer->start();
        modal_seen_.push_back(done);
    }
    bool all_modals_seen() const;

    static QAbstractButton* button(QWidget* root, const char* text);
    static bool has_label(QWidget* root, const QString& text);
    static std::string label_color(QLabel* label) { return label->styleSheet().toStdString(); }
    // The text of the newest read-only text window with that title, or "" when none.
    static QString text_window(const QString& title);
    static std::vector<std::string> row_cells(const TableModel* model, int row) {
        return model->rows().at(static_cast<std::size_t>(row)).cells;
    }

    std::int64_t add_product(const char* code, const char* name, const char* price, const char* unit = "unit",
                             std::int64_t stock = 0, bool track = false) {
        return db().add_product(code, name, Decimal::parse(price), "", "", "", stock, track, unit);
    }
    // A store on the same file whose clock stands at `when`: sales and sessions made then.
    std::unique_ptr<DB> store_at(const QDateTime& when) const;

    // config.json as written (the tokens are not involved).
    nlohmann::ordered_json config_file() const;
    void write_config(const nlohmann::ordered_json& cfg) const;

    // The real counter, or the stand-in's parts, once started.
    pos::PdvPage* counter() const { return page<pos::PdvPage>("pdv"); }
    CounterStandIn* counter_stand_in() const { return page<CounterStandIn>("pdv"); }
    StandInPage* stand_in(const std::string& key) const { return page<StandInPage>(key); }

    const QDate today_{2025, 3, 7};
    QTemporaryDir dir_;
    std::filesystem::path base_;
    AppPaths paths_;
    RecordingDialogs* dialogs_ = nullptr;
    std::unique_ptr<App> app_;
    QLineEdit* discount_ = nullptr;          // the stand-in counter's
    QLabel* counter_printer_ = nullptr;      // the stand-in counter's
    std::vector<std::shared_ptr<bool>> modal_seen_;
};

// The shared fixture started on the real counter (start_counter()).
class CounterTest : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        start_counter();
        page_ = counter();
    }
    pos::PdvPage& page() { return *page_; }
    using GuiFixture::page;

    // Types into the code field and presses Enter, as a scanner does.
    void scan(const char* text, const char* qty = nullptr) {
        if (qty) page_->add_qty_entry()->setText(q(qty));
        QLineEdit* code = page_->quick_code_entry();
        code->setFocus();
        code->setText(q(text));
        QTest::keyClick(code, Qt::Key_Return);
    }

    pos::PdvPage* page_ = nullptr;
};

// The shared fixture started on the catalogue pages (start_catalogue()).
class CatalogueTest : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        start_catalogue();
    }
};

// The shared fixture started on the back-office pages (start_backoffice()).
class BackofficeTest : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        start_backoffice();
    }
};

}  // namespace nimbra::test
