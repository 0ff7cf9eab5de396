// App: the application's one main window, the shell above the pages. It shows either the
// sign-in screen or the main screen (header, rail of pages, content strip, page host,
// footer) and is the only place that knows every page.
//
//  * Pages: one row each in the page table (page_table.cpp), in rail order: key, icon,
//    labels and the function that builds the page (a Page, app/ui/page.h) with the
//    PageContext. The counter ("pdv") is built with the main screen, every other page on
//    its first visit; every sign-in builds fresh pages. Raising a page calls its shown().
//  * Shortcuts: shortcut_table() (page_table.cpp) binds each key of the main screen to
//    the page that owns it; a key acts only while the counter page is built.
//  * Changes: pages and the shell announce and hear them through `events`
//    (app/core/change_events.h); a synchronisation run that merged rows says so there.
//  * Status: the synchronisation badge, the footer's cloud and printer captions and the
//    rail's cloud caption; the automatic synchronisation every 8 s.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "app/core/app_paths.h"
#include "app/core/cart_item.h"
#include "app/core/change_events.h"
#include "app/core/config_writer.h"
#include "app/ui/dialogs.h"
#include "app/ui/page.h"
#include "app/ui/theme.h"

class QFrame;
class QLabel;
class QPushButton;
class QCheckBox;
class QLineEdit;
class QVBoxLayout;

namespace nimbra {

class DB;
class Diagnostics;
class UiWatchdog;
class CloudWorkers;
class BackgroundQueue;

// Builds a page into `parent` (the page's frame in the page host).
using PageFactory = std::function<Page*(PageContext& context, QWidget* parent)>;

// One row of the page table.
struct PageEntry {
    const char* key;
    const char* icon;
    const char* label;     // rail label
    const char* title;     // page_title
    const char* subtitle;  // page_subtitle
    PageFactory build;
};

// Every page of the program in rail order (page_table.cpp).
const std::vector<PageEntry>& page_table();
const PageEntry* page_entry(const std::string& key);

class App;

// One key of the main screen and what it runs; it acts only while the page it needs is
// built (the counter, for every key today).
struct ShortcutBinding {
    int key;            // a Qt key combination, e.g. Qt::Key_F4
    const char* needs;  // the page that must be built
    std::function<bool(App&)> run;
};
// The keys of the main screen (page_table.cpp).
const std::vector<ShortcutBinding>& shortcut_table();

struct AppOptions {
    // Data folder and files; default: app_paths() of this run.
    std::optional<AppPaths> paths;
    // Null: modal Qt dialogs.
    std::unique_ptr<Dialogs> dialogs;
    // The logo; default "nimbra_logo.png" beside the running executable.
    std::optional<std::filesystem::path> logo_path;
    // Cloud service used by sign-in and synchronisation; empty: the build-time settings.
    std::string cloud_url;
    std::string cloud_key;
    // Pages built differently from the page table (tests), by key; a null factory leaves
    // the page out.
    std::map<std::string, PageFactory> pages;
    // Only the pages named in `pages` are part of the program.
    bool only_listed_pages = false;
};

class App : public QMainWindow, public Palette, private PageHost {
    Q_OBJECT

public:
    explicit App(AppOptions options = {});
    ~App() override;

    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // ---- state shared with the pages (through context())
    std::unique_ptr<DB> db;
    nlohmann::ordered_json cfg;
    Cart cart;
    std::string sale_discount = "0,00";  // the counter's discount as typed
    std::string current_user_email;
    std::optional<std::string> printer_choice;  // the printers page's, while it exists
    ChangeEvents events;
    // The manager PIN's gate (its hash follows `manager_pin_hash` at each check).
    ManagerPinGate pin_gate;
    QPixmap brand_image;  // 46 x 46, null when there is no logo
    // Writes cfg to config.json; throws ConfigSaveError with the user's message.
    void save_config();
    bool cfg_flag(const std::string& key, bool fallback) const;
    std::string cfg_text(const std::string& key) const;
    Dialogs& dialogs();
    const AppPaths& paths() const { return paths_; }
    PageContext& context() { return context_; }
    // Saves of config.json; flush() waits for those made off the window's thread.
    ConfigWriter& config_writer() { return *config_writer_; }
    // Diagnostics log: a caught error (call inside the catch block) and a page build time.
    void log_diagnostic(std::string_view where) const;
    void log_performance(std::string_view title, double seconds) const;

    // ---- screens and pages
    void show_main();
    void show_login();
    void show_page(const std::string& key) override;
    void clear_screen();
    QWidget* show_text_dialog(const QString& title, const QString& text);
    bool main_shown() const { return main_root_ != nullptr; }
    bool login_shown() const { return login_root_ != nullptr; }
    const std::string& current_page() const { return current_page_; }
    bool page_built(const std::string& key) const;
    // The built page with that key, or null.
    Page* page(const std::string& key) const;
    template <class T>
    T* page(const std::string& key) const {
        return qobject_cast<T*>(page(key));
    }
    // Runs a key of the main screen as if pressed; false when it did nothing.
    bool run_shortcut(int key) override;

    // ---- cloud
    void request_sync(int delay_ms) override;
    bool cloud_sync(bool silent);
    void schedule_auto_sync();
    void auto_sync_tick();
    void set_sync_state(const QString& text, const char* color = Palette::MUTED) override;
    bool sync_busy() const { return sync_busy_; }
    bool auto_sync_scheduled() const { return sync_job_.isActive(); }
    bool auth_busy() const { return auth_busy_; }
    const std::string& runtime_refresh_token() const { return runtime_refresh_token_; }

    // ---- sign-in (signin_screen.cpp)
    void login_action();
    void signup_action();
    void try_auto_login();
    void logout_action();
    bool begin_auth(const std::string& mode, const std::string& email, const std::string& password,
                    const std::string& token, bool keep);

    // ---- background results (signin_session.cpp)
    // Thread-safe: background workers post here; the window handles them every 110 ms.
    void post_background_event(nlohmann::json event);
    std::size_t pending_background_events() const;
    // Handles up to 16 waiting events; returns how many.
    std::size_t drain_background_results();
    std::size_t auth_events_handled() const { return auth_events_handled_; }
    std::size_t sync_events_handled() const { return sync_events_handled_; }

    // ---- window
    // The first showing: maximised on the screen's free area, or at the size the user chose
    // last time (`window_size`), which closing then remembers.
    void show_initial();
    void on_close();
    // Until the start's daily backup is over (closing waits for it too).
    void wait_for_backup();
    bool closed() const { return closed_; }
    int redraw_count() const { return redraw_count_; }

    // Widgets of the main screen; null while the sign-in screen is shown.
    QPointer<QLabel> top_context, page_title, page_subtitle, clock_lbl, sync_badge;
    QPointer<QLabel> footer_cloud_lbl, footer_printer_lbl, sidebar_cloud_lbl;
    QPointer<QWidget> page_host;
    std::map<std::string, QPointer<QPushButton>> nav_buttons;
    // The frame of each built page in the page host.
    std::map<std::string, QPointer<QWidget>> pages;
    // Widgets of the sign-in screen.
    QPointer<QLineEdit> login_email, login_password;
    QPointer<QCheckBox> login_keep;
    QPointer<QLabel> login_status;
    QPointer<QPushButton> login_button, signup_button;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // PageHost
    bool sync_now() override { return cloud_sync(false); }
    QWidget* window_widget() override { return this; }
    bool sync_running() const override { return sync_busy_; }
    void reload_pages(const std::string& key) override;

    const PageFactory* factory(const std::string& key) const;
    Page* build_page(const std::string& key);
    void load_brand_assets();
    void remember_window_size();
    void style_nav_entry(const std::string& key, bool active);
    void apply_density();
    // Starts the daily backup on its own thread and connection; the window never waits for it.
    void run_daily_backup();
    void start_ui_watchdog();
    void bind_shortcuts();
    void show_printer_caption(const QString& selected);
    void refresh_clock();
    void on_window_resize(int width, int height);
    void on_window_restored();
    void schedule_window_redraw();
    void force_window_redraw();
    void process_background_results();
    void handle_auth_event(const nlohmann::json& event);
    void handle_sync_event(const nlohmann::json& event);
    void handle_sync_progress(const nlohmann::json& event);
    void set_login_status(const QString& text, const char* color);

    AppOptions options_;
    AppPaths paths_;
    std::shared_ptr<Diagnostics> diagnostics_;
    std::unique_ptr<UiWatchdog> watchdog_;
    std::unique_ptr<Dialogs> dialogs_;
    std::unique_ptr<ConfigWriter> config_writer_;
    PageContext context_;
    std::map<std::string, QPointer<Page>> built_pages_;
    // Screens taken down and waiting for their deferred deletion: they no longer belong to
    // the window, so the window deletes any still here when it goes (their pages hold it).
    std::vector<QPointer<QWidget>> retired_screens_;
    std::thread backup_thread_;

    std::string runtime_refresh_token_;
    bool sync_busy_ = false;
    bool auth_busy_ = false;
    bool closed_ = false;
    bool remembers_size_ = false;
    std::pair<int, int> last_client_size_{-1, -1};
    std::string current_page_;
    QPointer<QWidget> main_root_;
    QPointer<QWidget> login_root_;
    QPointer<QWidget> header_;
    QPointer<QVBoxLayout> content_layout_;

    QTimer clock_job_;
    QTimer resize_redraw_job_;
    QTimer sync_job_;
    QTimer bg_poll_;
    QTimer ui_pulse_;
    int redraw_count_ = 0;

    // Sign-in and synchronisation threads; their results arrive through its queue.
    std::unique_ptr<CloudWorkers> workers_;
    // Events posted by other producers, drained in the same pass and within the same limit.
    std::shared_ptr<BackgroundQueue> bg_queue_;
    std::size_t auth_events_handled_ = 0;
    std::size_t sync_events_handled_ = 0;
};

}  // namespace nimbra
