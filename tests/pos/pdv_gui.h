// The counter page on a main window over a fresh data folder and a real SQLite file, with
// scripted message boxes, for the offscreen page tests. Modal windows (measurement and
// payment) are driven by a timer that finds them once they are open.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/app.h"
#include "app/core/dialogs.h"
#include "app/pos/pdv_page.h"
#include "app/printing/spooler.h"
#include "app/store/db.h"

namespace nimbra::test {

// Builds a QString from UTF-8 bytes, so literals such as "Balcão" and "Crédito" compare correctly
// with widget text.
inline QString q(const char* text) { return QString::fromUtf8(text); }

// A print service with one printer that records what was drawn, or refuses to open it.
class RecordingSpooler final : public PrintSpooler {
public:
    // Shared between the spooler and each device it opens, so tests can read it after the device
    // is destroyed.
    struct Log {
        std::vector<std::string> printers_opened;
        std::vector<std::u16string> lines;
        int documents = 0;
    };
    // When opens is false, open_printer still records the name but returns no device.
    explicit RecordingSpooler(std::shared_ptr<Log> log, bool opens = true) : log_(std::move(log)), opens_(opens) {}

    bool available() const override { return true; }
    std::vector<std::string> enumerate_printers() override { return {"Balcão"}; }
    std::string default_printer() override { return "Balcão"; }
    // The name is recorded before any refusal, so tests can see which printer was tried even when
    // opening fails.
    std::unique_ptr<PrintDevice> open_printer(const std::string& name) override {
        log_->printers_opened.push_back(name);
        if (!opens_) return nullptr;
        return std::make_unique<Device>(log_);
    }

private:
    class Device final : public PrintDevice {
    public:
        explicit Device(std::shared_ptr<Log> log) : log_(std::move(log)) {}
        // Fixed page sizes in device units. Any other capability asked for gets 600.
        int device_caps(int index) override {
            if (index == PRINT_CAP_HORZRES) return 4960;
            if (index == PRINT_CAP_VERTRES) return 7016;
            return 600;
        }
        // Returns the running count of documents started, so the first one gets 1.
        int start_doc(const std::u16string&) override { return ++log_->documents; }
        bool create_font(int, int, int, int, const std::u16string&) override { return true; }
        void release_font() override {}
        int start_page() override { return 1; }
        int end_page() override { return 1; }
        int end_doc() override { return 1; }
        int abort_doc() override { return 1; }
        // Only the text is recorded. The position arguments are ignored.
        void text_out(int, int, const std::u16string& text) override { log_->lines.push_back(text); }

    private:
        std::shared_ptr<Log> log_;
    };
    std::shared_ptr<Log> log_;
    bool opens_;
};

// Builds a main window over a fresh temporary data folder, with scripted message boxes. It
// includes a real counter page and simple pages standing in for PIX and printers.
class PdvGui : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const std::filesystem::path base(dir_.path().toStdString());
        std::filesystem::create_directories(base / "data");
        paths_ = AppPaths::under(base / "data", base / "old");
        AppOptions options;
        options.paths = paths_;
        // A raw pointer is kept before the App takes ownership of the scripted dialogs.
        auto dialogs = std::make_unique<ScriptedDialogs>();
        dialogs_ = dialogs.get();
        options.dialogs = std::move(dialogs);
        options.logo_path = base / "no-logo.png";
        options.cloud_url = "http://127.0.0.1:9";
        options.cloud_key = "sb_publishable_test";
        std::map<std::string, PageBuilder> builders;
        builders["pdv"] = [](App& a) { page_pdv(a); };
        // Stand-ins for the PIX and printers pages: what the counter asks of them.
        builders["pix"] = [this](App& a) {
            QWidget* page = a._page("pix");
            a.on(Hook::update_pix_amount_from_cart, page, [this] { ++pix_amount_updates_; });
        };
        builders["printers"] = [](App& a) {
            QWidget* page = a._page("printers");
            auto* combo = new QComboBox(page);
            combo->addItems({q("Balcão"), q("Escritório")});
            // Index 1 makes "Escritório" the choice the counter finds once this page has been
            // built.
            combo->setCurrentIndex(1);
            a.set_widget("printer_var", combo);
        };
        options.page_builders = std::move(builders);
        app_ = std::make_unique<App>(std::move(options));
        // There is no PIX key by default, so PIX sales stop at the warning unless a test sets one.
        app_->cfg["pix_key"] = "";
        app_->show_main();
        app_->show();
        // The shortcuts and focus checks need the window to be active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(app_.get()));
        page_ = pos::pdv_page(*app_);
        ASSERT_NE(page_, nullptr);
        // A fixed clock keeps the times on receipts predictable.
        page_->set_clock([] { return std::string("2025-03-07T14:05:09"); });
    }

    void TearDown() override {
        // Closes any window a test left open, so it does not carry over into later tests.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != app_.get() && w->isVisible()) w->close();
        if (app_) app_->on_close();
        app_.reset();
        // Lets events still pending after the App is destroyed run.
        QTest::qWait(1);
    }

    DB& db() { return *app_->db; }
    ScriptedDialogs& dialogs() { return *dialogs_; }
    pos::PdvPage& page() { return *page_; }

    // The last message box, as "kind|title|text".
    std::string last_box() const {
        // Gives "none" when no box was shown.
        const auto* l = dialogs_->last();
        return l ? l->kind + "|" + l->title.toStdString() + "|" + l->text.toStdString() : std::string("none");
    }
    std::vector<std::string> boxes() const {
        std::vector<std::string> out;
        for (const auto& s : dialogs_->shown) out.push_back(s.kind + "|" + s.title.toStdString() + "|" + s.text.toStdString());
        return out;
    }

    // Types into the code field and presses Enter, as a scanner does.
    void scan(const char* text, const char* qty = nullptr) {
        // The quantity field is set before the code, because Enter adds the line with the quantity
        // shown at that moment.
        if (qty) page_->add_qty_entry()->setText(q(qty));
        QLineEdit* code = page_->quick_code_entry();
        code->setFocus();
        code->setText(q(text));
        QTest::keyClick(code, Qt::Key_Return);
    }

    // Runs `act` on the first modal window of type T once it is open; `act` must close it.
    // A window still open 10 s later is rejected so that a failing test cannot hang.
    template <class T>
    void when_modal(std::function<void(T*)> act) {
        // Polls every 5 ms for the active modal window, so it must be started before the call that
        // opens it. Only the first match is handled. If act leaves the window open, it is rejected
        // after 10 s. After about 10 s with no window, the timer deletes itself. The shared done
        // flag outlives the timer, and all_modals_seen reads it.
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
    bool all_modals_seen() const {
        // True only if every window registered since SetUp was found. It is also true when none
        // was registered.
        for (const auto& d : modal_seen_)
            if (!*d) return false;
        return true;
    }

    static QAbstractButton* button(QWidget* root, const char* text) {
        // The first button whose text matches exactly, or nullptr.
        for (auto* b : root->findChildren<QAbstractButton*>())
            if (b->text() == q(text)) return b;
        return nullptr;
    }
    static bool has_label(QWidget* root, const QString& text) {
        for (auto* l : root->findChildren<QLabel*>())
            if (l->text() == text) return true;
        return false;
    }

    std::int64_t add_product(const char* code, const char* name, const char* price, const char* unit = "unit",
                             std::int64_t stock = 0, bool track = false) {
        // The three empty strings fill store fields that these tests do not use. Stock counts only
        // when track is true.
        return db().add_product(code, name, Decimal::parse(price), "", "", "", stock, track, unit);
    }

    QTemporaryDir dir_;
    AppPaths paths_;
    // Owned by the App; this pointer only points at it.
    ScriptedDialogs* dialogs_ = nullptr;
    std::unique_ptr<App> app_;
    // Owned by the main window.
    pos::PdvPage* page_ = nullptr;
    int pix_amount_updates_ = 0;
    // One flag per when_modal call. They are shared with the timers, so they survive after the
    // timers delete themselves.
    std::vector<std::shared_ptr<bool>> modal_seen_;
};

}  // namespace nimbra::test
