// What every page is built with, and the base class of the pages.
//
// A page is a widget class of its area (app/<area>/<name>_page.h) derived from Page and
// built by the shell from its row in the page table (app/shell/page_table.cpp) with a
// PageContext: the store, the configuration, the sale in progress, the dialogs, the change
// events, the way to ask for synchronisation or another page, and the diagnostics log.
// Pages never include the shell or another page's header; what one page changes, it says
// through ChangeEvents, and the pages that show it listen.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QString>
#include <QWidget>

#include <nlohmann/json.hpp>

#include "app/core/app_paths.h"
#include "app/core/config_writer.h"
#include "app/core/cart_item.h"
#include "app/core/change_events.h"
#include "app/core/manager_pin.h"

namespace nimbra {

class DB;
class Dialogs;
class Diagnostics;

// What the main screen's keys ask of the page that owns them (the shell's shortcut table).
enum class PageAction { focus_code, focus_search, remove_item, clear_cart, finalize, finalize_print };

// What pages may ask of the window around them.
class PageHost {
public:
    virtual ~PageHost() = default;
    // Shows the page with that key (built on its first visit).
    virtual void show_page(const std::string& key) = 0;
    // A silent synchronisation after the delay (80..120 ms after a local change).
    virtual void request_sync(int delay_ms) = 0;
    // A synchronisation now, with its messages ("↻" buttons); false when none started.
    virtual bool sync_now() = 0;
    // The synchronisation indicators of the header, footer and rail.
    virtual void set_sync_state(const QString& text, const char* color) = 0;
    // The owner of the windows a page opens.
    virtual QWidget* window_widget() = 0;
    // Runs a key of the main screen as if pressed (the counter's hotkey bar).
    virtual bool run_shortcut(int key) = 0;
    // Whether a synchronisation run is under way (it has its own connection to the store).
    virtual bool sync_running() const = 0;
    // The store file was replaced (a restored backup): every page is built afresh on the
    // reopened store, and `key` is raised. Safe to call from a page's own handler.
    virtual void reload_pages(const std::string& key) = 0;
};

struct PageContext {
    // The window's store (a test may replace it before the pages are built).
    std::unique_ptr<DB>& store;
    // The configuration (config.json) and its file.
    nlohmann::ordered_json& cfg;
    // The sale in progress: its lines and the counter's discount as typed.
    Cart& cart;
    std::string& discount_text;
    // The printer picked on the printers page (trimmed), while that page exists: the
    // counter prints on it and the settings page saves it.
    std::optional<std::string>& printer_choice;
    // The e-mail of the signed-in account ("" before the first sign-in).
    const std::string& user_email;
    Dialogs& dialogs;
    ChangeEvents& events;
    PageHost& host;
    const Diagnostics& diagnostics;
    const AppPaths& paths;
    // Every save of cfg goes through it, so no older copy ever replaces a newer one.
    ConfigWriter& config_writer;
    // The manager PIN's check and its count of wrong entries, one per window.
    ManagerPinGate& pin_gate;

    DB& db() const { return *store; }
    // The sale in progress's total as an amount field shows it ("42,30"): its lines less
    // the counter's discount as typed (0 when unreadable, kept within 0 and the subtotal),
    // what a PIX charge for the sale asks.
    std::string sale_total_text() const;
    // Who is working: the short name chosen at the counter (`counter_operator`), else the
    // signed-in e-mail.
    std::string operator_name() const;
    // The text form of a configured value ("" when missing).
    std::string cfg_text(const std::string& key) const;
    // Writes cfg to config.json; throws ConfigSaveError with the user's message.
    void save_config() const;
    // Sets one key and writes the file; when the write fails the key is put back as it
    // was and the error rethrown.
    void save_setting(const std::string& key, nlohmann::ordered_json value) const;
    // A caught error (call inside the catch block) into the diagnostics log.
    void log_diagnostic(std::string_view where) const;
    // A read-only text window above the main window.
    QWidget* show_text(const QString& title, const QString& text) const;
};

class Page : public QWidget {
    Q_OBJECT
public:
    Page(PageContext& context, QWidget* parent) : QWidget(parent), ctx_(context) {}
    // The shell raised the page: bring what it shows up to date.
    virtual void shown() {}
    // A key of the main screen this page owns; false when it did nothing.
    virtual bool run(PageAction) { return false; }

protected:
    PageContext& ctx_;
};

}  // namespace nimbra
