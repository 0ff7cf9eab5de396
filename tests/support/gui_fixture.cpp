#include "tests/support/gui_fixture.h"

#include <fstream>

#include "app/backoffice/cash_page.h"
#include "app/backoffice/history_page.h"
#include "app/backoffice/quotes_page.h"
#include "app/catalogue/dashboard_page.h"
#include "app/catalogue/products_page.h"
#include "app/catalogue/stock_page.h"
#include "app/printing/printer_texts.h"

namespace nimbra::test {

namespace {

// Every call succeeds. Each character is 41 units wide, so layout is deterministic: "Total"
// measures 205. The page is 4960 by 7016, and any other capability reads 600.
class RecordingDevice final : public PrintDevice {
public:
    explicit RecordingDevice(std::shared_ptr<RecordingSpooler::Log> log) : log_(std::move(log)) {}
    int device_caps(int index) override {
        if (index == PRINT_CAP_HORZRES) return 4960;
        if (index == PRINT_CAP_VERTRES) return 7016;
        return 600;
    }
    // Returns the running document count, so the first job gets 1 and the second gets 2.
    int start_doc(const std::u16string&) override { return ++log_->documents; }
    bool create_font(int, int, int, int, const std::u16string&) override { return true; }
    void release_font() override {}
    int start_page() override { return 1; }
    int end_page() override { return 1; }
    int end_doc() override { return 1; }
    int abort_doc() override { return 1; }
    void text_out(int, int, const std::u16string& text) override { log_->lines.push_back(text); }
    int text_width(const std::u16string& text) override { return 41 * static_cast<int>(text.size()); }
    void fill_rect(int, int, int, int) override { ++log_->filled_rects; }

private:
    std::shared_ptr<RecordingSpooler::Log> log_;
};

// Produces "kind|title|text", the form that last_box() and boxes() compare against.
std::string box_text(const ScriptedDialogs::Shown& s) {
    return s.kind + "|" + s.title.toStdString() + "|" + s.text.toStdString();
}

}  // namespace

// The printer name is logged even when opens_ is false. In that case nullptr simulates a printer
// that cannot be opened.
std::unique_ptr<PrintDevice> RecordingSpooler::open_printer(const std::string& name) {
    log_->printers_opened.push_back(name);
    if (!opens_) return nullptr;
    return std::make_unique<RecordingDevice>(log_);
}

std::optional<QString> RecordingDialogs::ask_string(const QString& t, const QString& p, const QString& i) {
    string_initials.push_back(i);
    return script.ask_string(t, p, i);
}

// Range and initial value are always recorded. Queued unchecked_integers are answered first, in
// order, without passing through the script's range handling. Each one is still appended to shown
// as an "integer" entry, so boxes() lists it.
std::optional<int> RecordingDialogs::ask_integer(const QString& t, const QString& p, std::optional<int> initial,
                                                 int minimum, int maximum) {
    integer_ranges.emplace_back(minimum, maximum);
    integer_initials.push_back(initial);
    if (!unchecked_integers.empty()) {
        script.shown.push_back({"integer", t, p});
        const int answer = unchecked_integers.front();
        unchecked_integers.pop_front();
        return answer;
    }
    return script.ask_integer(t, p, initial, minimum, maximum);
}

QString RecordingDialogs::save_file(const QString& t, const QString& e, const std::vector<FileType>& types,
                                    const QString& initial) {
    file_initials.push_back(initial);
    return script.save_file(t, e, types, initial);
}

// The discount box writes into ctx_.discount_text on every edit. When quote_loaded fires, the text
// is copied back and quotes_loaded is counted. printer_refreshed rewrites the caption from the
// selected printer.
CounterStandIn::CounterStandIn(PageContext& context, QWidget* parent) : Page(context, parent) {
    discount = new QLineEdit(QStringLiteral("0,00"), this);
    printer_caption = new QLabel(QStringLiteral("▧ impressora"), this);
    connect(discount, &QLineEdit::textChanged, this, [this](const QString& text) { ctx_.discount_text = text.toStdString(); });
    connect(&ctx_.events, &ChangeEvents::quote_loaded, this, [this] {
        discount->setText(QString::fromStdString(ctx_.discount_text));
        ++quotes_loaded;
    });
    connect(&ctx_.events, &ChangeEvents::printer_refreshed, this, [this](const QString& selected) {
        printer_caption->setText(QString::fromStdString(counter_printer_caption(selected.toStdString())));
    });
}

// Only data/ is created. The old folder is merely named for AppPaths.
void GuiFixture::SetUp() {
    ASSERT_TRUE(dir_.isValid());
    base_ = std::filesystem::path(dir_.path().toStdString());
    std::filesystem::create_directories(base_ / "data");
    paths_ = AppPaths::under(base_ / "data", base_ / "old");
}

// The App takes ownership of the dialogs, so dialogs_ is valid only while app_ lives. Port 9 on
// loopback keeps timed sync attempts on the machine.
void GuiFixture::start(std::map<std::string, PageFactory> pages, std::optional<QDateTime> store_now) {
    AppOptions options;
    options.paths = paths_;
    auto dialogs = std::make_unique<RecordingDialogs>();
    dialogs_ = dialogs.get();
    options.dialogs = std::move(dialogs);
    options.logo_path = base_ / "no-logo.png";
    // Loopback only: the window's timed synchronisation must never leave the machine.
    options.cloud_url = "http://127.0.0.1:9";
    options.cloud_key = "sb_publishable_test";
    options.pages = std::move(pages);
    options.only_listed_pages = true;
    app_ = std::make_unique<App>(std::move(options));
    // app_->db is replaced with a store on the same file whose clock always returns the given
    // moment.
    if (store_now) {
        const auto moment = local_moment(*store_now);
        app_->db = std::make_unique<DB>(paths_.DB_PATH, [moment] { return moment; });
    }
    app_->show_main();
    app_->show();
    // Widget pointers are cached only when the "pdv" page is a CounterStandIn.
    if (CounterStandIn* counter = counter_stand_in()) {
        discount_ = counter->discount;
        counter_printer_ = counter->printer_caption;
    }
}

void GuiFixture::start_with_counter(std::map<std::string, PageFactory> pages, std::optional<QDateTime> store_now) {
    if (!pages.count("pdv")) pages["pdv"] = page_of<CounterStandIn>();
    start(std::move(pages), store_now);
}

// The printers factory sets printer_choice before its page is built. The pix key is emptied and
// the counter clock frozen only after the window is active and the counter exists.
void GuiFixture::start_counter() {
    start({{"pdv", page_of<pos::PdvPage>()},
           {"pix", page_of<StandInPage>()},
           {"printers", [](PageContext& context, QWidget* parent) -> Page* {
                context.printer_choice = "Escritório";
                return new StandInPage(context, parent);
            }}});
    app_->cfg["pix_key"] = "";
    ASSERT_TRUE(QTest::qWaitForWindowActive(app_.get()));
    ASSERT_NE(counter(), nullptr);
    counter()->set_clock([] { return std::string("2025-03-07T14:05:09"); });
}

// today_ is copied into the dashboard source now, so later changes to it do not reach the page.
void GuiFixture::start_catalogue(std::map<std::string, PageFactory> more) {
    more["products"] = page_of<catalogue::ProductsPage>();
    more["stock"] = page_of<catalogue::StockPage>();
    more["home"] = page_of<catalogue::DashboardPage>(
        catalogue::DashboardPage::Sources{[today = today_] { return today; }, [] { return std::string(); }});
    start(std::move(more), QDateTime(today_, QTime(14, 0)));
}

// The history page's spooler source captures this, so it resolves spooler() at print time.
void GuiFixture::start_backoffice() {
    HistoryPageOptions history{[now = now_] { return now; }, [this] { return spooler(); }};
    start({{"pdv", counter_factory()},
           {"history", page_of<backoffice::HistoryPage>(history)},
           {"quotes", page_of<backoffice::QuotesPage>()},
           {"cash", page_of<backoffice::CashPage>()}},
          now_);
}

// Cached widget pointers are cleared first because the App's widgets own them. Other visible
// windows are closed before on_close, and the short wait lets queued events run after the App is
// destroyed.
void GuiFixture::stop() {
    discount_ = nullptr;
    counter_printer_ = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (app_ && w != app_.get() && w->isVisible()) w->close();
    if (app_) app_->on_close();
    app_.reset();
    QTest::qWait(5);
}

// Gives "none" when no box has been shown.
std::string GuiFixture::last_box() const {
    const auto* l = dialogs_->script.last();
    return l ? box_text(*l) : std::string("none");
}

std::vector<std::string> GuiFixture::boxes() const {
    std::vector<std::string> out;
    for (const auto& s : dialogs_->script.shown) out.push_back(box_text(s));
    return out;
}

// A static "none" entry keeps the returned reference valid when nothing was shown.
const ScriptedDialogs::Shown& GuiFixture::last_shown() const {
    static const ScriptedDialogs::Shown none{"none", {}, {}};
    const auto* l = dialogs_->script.last();
    return l ? *l : none;
}

// True when nothing was registered in modal_seen_.
bool GuiFixture::all_modals_seen() const {
    for (const auto& d : modal_seen_)
        if (!*d) return false;
    return true;
}

// Returns the first button whose text equals q(text), in findChildren order, or nullptr if none
// matches.
QAbstractButton* GuiFixture::button(QWidget* root, const char* text) {
    for (auto* b : root->findChildren<QAbstractButton*>())
        if (b->text() == q(text)) return b;
    return nullptr;
}

bool GuiFixture::has_label(QWidget* root, const QString& text) {
    for (auto* l : root->findChildren<QLabel*>())
        if (l->text() == text) return true;
    return false;
}

// If several visible windows share the title, the last one scanned wins. The result is an empty
// string when none matches or none has a QPlainTextEdit.
QString GuiFixture::text_window(const QString& title) {
    QString text;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->windowTitle() != title || !w->isVisible()) continue;
        if (auto* box = w->findChild<QPlainTextEdit*>()) text = box->toPlainText();
    }
    return text;
}

// Opens a second store on the same file with a frozen clock, independent of the App's own DB.
std::unique_ptr<DB> GuiFixture::store_at(const QDateTime& when) const {
    const auto moment = local_moment(when);
    return std::make_unique<DB>(paths_.DB_PATH, [moment] { return moment; });
}

// parse throws when the file is missing or not valid JSON.
nlohmann::ordered_json GuiFixture::config_file() const {
    std::ifstream in(paths_.CONFIG_PATH, std::ios::binary);
    return nlohmann::ordered_json::parse(in);
}

// Truncates and rewrites the config with two-space indentation, keeping key order.
void GuiFixture::write_config(const nlohmann::ordered_json& cfg) const {
    std::ofstream(paths_.CONFIG_PATH, std::ios::binary | std::ios::trunc) << cfg.dump(2);
}

}  // namespace nimbra::test
