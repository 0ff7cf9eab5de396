// App: the application's one main window. It shows either the sign-in screen or the
// main screen (header, rail of eleven pages, content strip, page host, footer).
//
// Page API (what a page engineer needs):
//
//  * A page lives in app/<area>/<name>_page.h/.cpp, listed in that area's ui.cmake, and
//    declares `void page_<name>(App& app);` in namespace nimbra. The window picks up
//    every page whose header and source are present (see page_builders.cpp):
//        home     app/core/ or app/catalogue/dashboard_page.h  page_dashboard
//        pdv      app/pos/pdv_page.h               page_pdv
//        products app/catalogue/products_page.h    page_products
//        stock    app/catalogue/stock_page.h       page_stock
//        history  app/backoffice/history_page.h    page_history
//        reports  app/reports/reports_page.h       page_reports
//        quotes   app/backoffice/quotes_page.h     page_quotes
//        cash     app/backoffice/cash_page.h       page_cash
//        printers app/printing/printers_page.h     page_printers
//        pix      app/payments/pix_page.h          page_pix
//        settings app/payments/settings_page.h     page_settings
//    A builder starts with `QWidget* page = app._page("<key>");` and fills it (any layout;
//    the frame is transparent and stays hidden until the builder returns, so every widget
//    made in it shows with it). It is called once per main screen: on its first visit, or
//    with the main screen for pdv. Every sign-in builds fresh pages. Actions that must work
//    before their page was ever visited go into default_main_screen_setups(), run by every
//    show_main before the counter page is built.
//  * Look: App inherits Palette (app.PURPLE, App::CARD ...); theme.h has the fonts
//    (ui_font, symbol_font, mono_font), apply_table_style (every table), apply_combo_style,
//    style_frame, style_button, style_entry, make_label; app._card(parent) and
//    app._metric_card(parent, title, value, caption, accent).
//  * State: app.db (the window's DB), app.cfg (configuration map) + app.save_config(),
//    app.cart (the sale in progress, shared by pdv, quotes and pix), app.current_user_email,
//    app.dialogs() (every message box, prompt and file dialog), app._show_text_dialog,
//    app._brand_img (46 x 46 logo, null when there is none), app.footer_printer_lbl.
//  * Named widgets: app.set_widget("quick_code_entry", edit) registers a widget under its
//    attribute name; app.widget<QLineEdit>("quick_code_entry") gives it back or null once it
//    is destroyed (every screen change destroys all widgets). Names the window itself uses:
//    "quick_code_entry" (F2), "search_entry" (Ctrl+F), "cart_table" (F4/F6/F7 act only
//    while it exists).
//  * Hooks: app.on(Hook::refresh_products, owner, fn) adds a handler that lives as long as
//    `owner` (normally the page frame or a widget of it). app.refresh_products() etc. run
//    every live handler; app.call(hook) does the same and says whether one ran. The window
//    runs refresh hooks on page switches and after synchronisation; F4/F6/F7/F8/F9 run
//    remove_item, clear_cart, save_quote_from_cart, finalize, finalize_print.
//  * Cloud: app.request_sync(delay_ms) asks for a silent synchronisation after the delay
//    (80..120 ms after a local change); pages never talk to the cloud themselves.
//  * Diagnostics: app._log_diagnostic("add_product") inside a catch block; app.paths() for
//    BASE_DIR and the files in it.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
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
#include "app/core/dialogs.h"
#include "app/core/theme.h"

class QFrame;
class QLabel;
class QPushButton;
class QCheckBox;
class QLineEdit;
class QStackedLayout;

namespace nimbra {

class DB;
class Diagnostics;
class UiWatchdog;
class App;
class CloudWorkers;
class BackgroundQueue;

using PageBuilder = std::function<void(App&)>;

struct PageInfo {
    const char* key;
    const char* icon;
    const char* label;     // rail label
    const char* title;     // page_title
    const char* subtitle;  // page_subtitle
};

// Rail order.
extern const std::array<PageInfo, 11> PAGES;
const PageInfo* page_info(const std::string& key);

// Builders of the pages compiled into this program (page_builders.cpp).
std::map<std::string, PageBuilder> default_page_builders();
// Run by every show_main before the counter page is built, for actions that must work
// before their page's first visit (F7 saves a quote while the quotes page was never
// opened). They register hooks owned by app.page_host.
std::vector<PageBuilder> default_main_screen_setups();

enum class Hook {
    refresh_products,             // catalogue lists (pdv, products, stock; dashboard listens too)
    refresh_history,              // sales history page
    refresh_quotes,               // quotes page
    refresh_cash,                 // cash page
    refresh_printers,             // printers page
    update_pix_amount_from_cart,  // pix page
    refresh_dashboard,            // dashboard page
    remove_item,                  // F4
    clear_cart,                   // F6
    save_quote_from_cart,         // F7
    finalize,                     // F8
    finalize_print,               // F9
    refresh_cart,                 // counter: redraw the cart and recompute the totals (a quote was loaded)
};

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
    // Builders of the pages; null: default_page_builders().
    std::optional<std::map<std::string, PageBuilder>> page_builders;
    // Run by every show_main before the counter page; null: default_main_screen_setups().
    std::optional<std::vector<PageBuilder>> main_screen_setups;
};

class App : public QMainWindow, public Palette {
    Q_OBJECT

public:
    explicit App(AppOptions options = {});
    ~App() override;

    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // ---- state shared with the pages
    std::unique_ptr<DB> db;
    nlohmann::ordered_json cfg;
    Cart cart;
    std::string current_user_email;
    QPixmap _brand_img;  // 46 x 46, null when there is no logo
    // Writes cfg to config.json; throws ConfigSaveError with the user's message.
    void save_config();
    bool cfg_flag(const std::string& key, bool fallback) const;
    std::string cfg_text(const std::string& key) const;
    Dialogs& dialogs();
    const AppPaths& paths() const { return paths_; }
    // Diagnostics log: a caught error (call inside the catch block) and a page build time.
    void _log_diagnostic(std::string_view where) const;
    void _log_performance(std::string_view title, double seconds) const;

    // ---- screens and pages
    void show_main();
    void show_login();
    void show_page(const std::string& key);
    QWidget* _page(const std::string& key);
    QFrame* _card(QWidget* parent);
    struct MetricCard {
        QFrame* card;
        QLabel* value;
    };
    MetricCard _metric_card(QWidget* parent, const QString& title, const QString& value = QStringLiteral("—"),
                            const QString& caption = QString(), const char* accent = nullptr);
    void _clear();
    QWidget* _show_text_dialog(const QString& title, const QString& text);
    bool main_shown() const { return main_root_ != nullptr; }
    bool login_shown() const { return login_root_ != nullptr; }
    const std::string& current_page() const { return current_page_; }
    bool page_built(const std::string& key) const;
    void set_page_builder(const std::string& key, PageBuilder builder);

    // ---- named widgets and hooks
    void set_widget(const std::string& name, QWidget* widget);
    template <class T = QWidget>
    T* widget(const std::string& name) const {
        auto it = widgets_.find(name);
        return it == widgets_.end() ? nullptr : qobject_cast<T*>(it->second.data());
    }
    void on(Hook hook, QObject* owner, std::function<void()> fn);
    bool call(Hook hook);
    void refresh_products() { call(Hook::refresh_products); }
    void refresh_history() { call(Hook::refresh_history); }
    void refresh_quotes() { call(Hook::refresh_quotes); }
    void refresh_cash() { call(Hook::refresh_cash); }
    void refresh_printers() { call(Hook::refresh_printers); }
    void update_pix_amount_from_cart() { call(Hook::update_pix_amount_from_cart); }
    void refresh_dashboard() { call(Hook::refresh_dashboard); }

    // ---- cloud
    void request_sync(int delay_ms);
    bool cloud_sync(bool silent);
    void _schedule_auto_sync();
    void _auto_sync_tick();
    void _set_sync_state(const QString& text, const char* color = Palette::MUTED);
    bool sync_busy() const { return _sync_busy; }
    bool auto_sync_scheduled() const { return _sync_job.isActive(); }
    bool auth_busy() const { return _auth_busy; }
    const std::string& runtime_refresh_token() const { return _cloud_runtime_refresh_token; }

    // ---- sign-in (app/cloud/signin_screen.cpp)
    void login_action();
    void signup_action();
    void try_auto_login();
    void logout_action();
    bool _begin_auth(const std::string& mode, const std::string& email, const std::string& password,
                     const std::string& token, bool keep);

    // ---- background results (app/cloud/signin_session.cpp)
    // Thread-safe: background workers post here; the window handles them every 110 ms.
    void post_background_event(nlohmann::json event);
    std::size_t pending_background_events() const;
    // Handles up to 16 waiting events; returns how many.
    std::size_t _drain_background_results();
    std::size_t auth_events_handled() const { return auth_events_handled_; }
    std::size_t sync_events_handled() const { return sync_events_handled_; }

    // ---- window
    void on_close();
    bool closed() const { return _closed; }
    int redraw_count() const { return redraw_count_; }

    // Widgets of the main screen; null while the sign-in screen is shown.
    QPointer<QLabel> top_context, page_title, page_subtitle, clock_lbl, sync_badge;
    QPointer<QLabel> footer_cloud_lbl, footer_printer_lbl, sidebar_cloud_lbl;
    QPointer<QWidget> page_host;
    std::map<std::string, QPointer<QPushButton>> nav_buttons;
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

private:
    void _load_brand_assets();
    void _ttk_style();
    void _daily_backup();
    void _start_ui_watchdog();
    void _build_pages();
    void _bind_shortcuts();
    void _shortcut(Hook hook, const char* needs_widget);
    void _refresh_clock();
    void _on_window_resize(int width, int height);
    void _on_window_restored();
    void _schedule_window_redraw();
    void _force_window_redraw();
    void _process_background_results();
    void _handle_auth_event(const nlohmann::json& event);
    void _handle_sync_event(const nlohmann::json& event);
    void _set_login_status(const QString& text, const char* color);

    AppOptions options_;
    AppPaths paths_;
    std::shared_ptr<Diagnostics> diagnostics_;
    std::unique_ptr<UiWatchdog> watchdog_;
    std::unique_ptr<Dialogs> dialogs_;
    std::map<std::string, PageBuilder> PAGE_BUILDERS;
    std::vector<PageBuilder> main_screen_setups_;
    std::map<std::string, QPointer<QWidget>> widgets_;
    struct HookEntry {
        QPointer<QObject> owner;
        std::function<void()> fn;
    };
    std::map<Hook, std::vector<HookEntry>> hooks_;

    std::string _cloud_runtime_refresh_token;
    bool _sync_busy = false;
    bool _auth_busy = false;
    bool _closed = false;
    std::pair<int, int> _last_client_size{-1, -1};
    std::string current_page_;
    QPointer<QWidget> main_root_;
    QPointer<QWidget> login_root_;

    QTimer _clock_job;
    QTimer _resize_redraw_job;
    QTimer _sync_job;
    QTimer _bg_poll;
    QTimer _ui_pulse;
    int redraw_count_ = 0;

    // Sign-in and synchronisation threads; their results arrive through its queue.
    std::unique_ptr<CloudWorkers> workers_;
    // Events posted by other producers, drained in the same pass and within the same limit.
    std::shared_ptr<BackgroundQueue> _bg_queue;
    std::size_t auth_events_handled_ = 0;
    std::size_t sync_events_handled_ = 0;
};

}  // namespace nimbra
