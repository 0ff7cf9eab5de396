/*
 * Builds and runs the main window. The constructor opens the store, loads the configuration,
 * starts the background poll, the backup thread and the UI watchdog, then shows the sign-in screen
 * and, when a refresh token is saved, tries to sign in again. show_main replaces the current
 * screen with header, navigation rail, page stack and footer; show_page builds each page through
 * its factory on first visit and raises it in a QStackedLayout. clear_screen detaches the old
 * screen from the change events and retires it for deferred deletion. Resizes and restores
 * collapse into one debounced repaint, and on_close or the destructor stops timers and threads
 * once, guarded by closed_.
 */
#include "app/shell/app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include <exception>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#include <shobjidl.h>
#endif

#include "app/cloud/background_queue.h"
#include "app/cloud/cloud_workers.h"
#include "app/core/config.h"
#include "app/core/diagnostics.h"
#include "app/core/threads.h"
#include "app/printing/printer_texts.h"
#include "app/shell/nimbra_application.h"
#include "app/store/backup.h"
#include "app/store/db.h"
#include "app/ui/dialogs.h"
#include "app/ui/text_window.h"

namespace nimbra {

namespace {

// The first background-result poll starts this many milliseconds after construction; the timer is
// single-shot.
constexpr int kBackgroundPollMs = 110;
// Each resize or restore restarts this single-shot delay, so a burst of resize events ends in one
// repaint 220 ms after the last of them.
constexpr int kRedrawDebounceMs = 220;
// The clock shows only minutes; refresh_clock rearms its single-shot timer with this interval
// after each update.
constexpr int kClockMs = 30000;
// Also the lower bound for a remembered window size: remembered_window_size rejects anything
// smaller.
constexpr int kMinimumWidth = 1180;
constexpr int kMinimumHeight = 640;

QString qs(const std::string& s) { return QString::fromStdString(s); }
// A string_view need not end in a null character, so its size is passed explicitly instead of
// reading up to a terminator.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// Paths and dialogs supplied in options_ replace app_paths() and QtDialogs, which lets a caller
// run the window against other folders and scripted dialogs.
App::App(AppOptions options)
    : options_(std::move(options)),
      paths_(options_.paths ? *options_.paths : app_paths()),
      diagnostics_(std::make_shared<Diagnostics>(paths_.DIAGNOSTICS_PATH)),
      dialogs_(options_.dialogs ? std::move(options_.dialogs) : std::make_unique<QtDialogs>()),
      config_writer_(std::make_unique<ConfigWriter>(paths_.CONFIG_PATH)),
      context_{db,     cfg,   cart,          sale_discount, printer_choice, current_user_email, *dialogs_,
               events, *this, *diagnostics_, paths_,        *config_writer_, pin_gate} {
    // 1. Window.
    setWindowTitle(QStringLiteral("%1 %2").arg(qs(APP_NAME), qs(APP_VERSION)));
    // Opened maximised on the screen's free area (show_initial); the minimum fits a
    // 1366x768 screen with a taskbar, and smaller ones.
    resize(1280, 680);
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("QMainWindow { background: %1; }").arg(BG));
    // Dialogs opened later take this window as their parent.
    dialogs_->set_parent(this);

    // 2. Database; a failure leaves the constructor and ends the start.
    db = std::make_unique<DB>(paths_.DB_PATH);

    // 3. Configuration.
    cfg = load_config(paths_.CONFIG_PATH);
    // File dialogs start where this kind of file went last time, never in the program's own
    // folders.
    dialogs_->set_folder_memory(FolderMemory{
        [this](const QString& kind) {
            // Reader: returns the folder stored for a kind. It returns an empty string when the
            // map is missing or not an object, or when the kind holds anything but a string.
            const auto folders = cfg.find("file_dialog_folders");
            if (folders == cfg.end() || !folders->is_object()) return QString();
            const auto folder = folders->find(kind.toStdString());
            return folder != folders->end() && folder->is_string() ? qs(folder->get<std::string>()) : QString();
        },
        [this](const QString& kind, const QString& folder) {
            // Writer: ignores an empty kind or folder and replaces a non-object map with an empty
            // object. It saves only when the folder changed, so repeated picks in the same folder
            // schedule no config write.
            if (kind.isEmpty() || folder.isEmpty()) return;
            nlohmann::ordered_json& folders = cfg["file_dialog_folders"];
            if (!folders.is_object()) folders = nlohmann::ordered_json::object();
            const std::string text = folder.toStdString();
            nlohmann::ordered_json& kept = folders[kind.toStdString()];
            if (kept.is_string() && kept.get<std::string>() == text) return;
            kept = text;
            config_writer_->save_later(cfg);
        },
        {QString::fromStdU16String(paths_.BASE_DIR.u16string()), QCoreApplication::applicationDirPath()}});

    // 4. Sign-in state.
    runtime_refresh_token_.clear();
    // cfg_text gives an empty string for a missing or null key, so a fresh configuration starts
    // with no user email.
    current_user_email = cfg_text("supabase_email");
    cart.clear();

    // 5. Background results and their poll.
    CloudEndpoint endpoint = CloudEndpoint::from_build();
    // The endpoint comes from the build; a non-empty URL or key in options_ overrides that part
    // alone and leaves the other as built.
    if (!options_.cloud_url.empty()) endpoint.base_url = options_.cloud_url;
    if (!options_.cloud_key.empty()) endpoint.key = options_.cloud_key;
    // The workers receive the store's file path, not the open DB object.
    workers_ = std::make_unique<CloudWorkers>(db->path(), endpoint);
    bg_queue_ = std::make_shared<BackgroundQueue>();
    bg_poll_.setSingleShot(true);
    connect(&bg_poll_, &QTimer::timeout, this, [this] { process_background_results(); });
    bg_poll_.start(kBackgroundPollMs);

    // 6. Size and restore events reach resizeEvent, changeEvent and showEvent.
    clock_job_.setSingleShot(true);
    connect(&clock_job_, &QTimer::timeout, this, [this] { refresh_clock(); });
    resize_redraw_job_.setSingleShot(true);
    connect(&resize_redraw_job_, &QTimer::timeout, this, [this] { force_window_redraw(); });
    sync_job_.setSingleShot(true);
    connect(&sync_job_, &QTimer::timeout, this, [this] { auto_sync_tick(); });

    // 7. Logo and icon.
    load_brand_assets();

    // 8. Styles.
    pages.clear();
    // No screen exists yet, so the page and rail maps start empty before the theme is applied.
    nav_buttons.clear();
    apply_application_theme();

    // 9. The close button reaches closeEvent -> on_close.
    // 10. Daily backup.
    run_daily_backup();

    // 11. Watchdog; errors escaping callbacks are caught by the application object.
    start_ui_watchdog();

    // 12. Sign-in screen, 13. automatic restore.
    show_login();
    // Automatic sign-in is tried only when a refresh token is saved. The 180 ms delay runs it from
    // the event loop after the sign-in screen is up, and closed_ cancels it if the window was
    // closed first.
    if (!cfg_text("supabase_refresh_token").empty()) {
        QTimer::singleShot(180, this, [this] {
            if (!closed_) try_auto_login();
        });
    }
}

// When on_close never ran, the destructor performs the same stops. The backup thread is joined in
// either case, and wait_for_backup skips a thread that is already joined.
App::~App() {
    if (!closed_) {
        closed_ = true;
        bg_poll_.stop();
        clock_job_.stop();
        resize_redraw_job_.stop();
        sync_job_.stop();
        ui_pulse_.stop();
        if (workers_) workers_->close(std::chrono::milliseconds(300));
        if (watchdog_) watchdog_->stop();
    }
    wait_for_backup();
    // Screens still waiting for deleteLater are deleted here. A QPointer whose widget is already
    // gone gives nullptr, and deleting nullptr does nothing.
    for (const QPointer<QWidget>& screen : retired_screens_) delete screen.data();
    // The application's callback error log holds diagnostics_, which goes away with this window,
    // so the log is detached first.
    if (auto* application = qobject_cast<NimbraApplication*>(QCoreApplication::instance()))
        application->set_callback_error_log(nullptr);
}

void App::save_config() { config_writer_->save_now(cfg); }

// Booleans are read as they are and numbers are true when non-zero. Strings are true when
// non-empty, so "0" and "false" both give true. Missing, null, array and object values give the
// fallback.
bool App::cfg_flag(const std::string& key, bool fallback) const {
    auto it = cfg.find(key);
    if (it == cfg.end() || it->is_null()) return fallback;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    if (it->is_string()) return !it->get<std::string>().empty();
    return fallback;
}

// Strings come back without quotes; other values come back as their JSON text, e.g. 42 gives "42"
// and true gives "true". Missing or null gives an empty string.
std::string App::cfg_text(const std::string& key) const {
    auto it = cfg.find(key);
    if (it == cfg.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

Dialogs& App::dialogs() { return *dialogs_; }

void App::log_diagnostic(std::string_view where) const { diagnostics_->log_diagnostic(where); }

void App::log_performance(std::string_view title, double seconds) const {
    diagnostics_->log_performance(title, seconds);
}

// ---------------------------------------------------------------- brand, styles, start-up

void App::load_brand_assets() {
    // Cleared first, so a missing or unreadable logo leaves show_main with its text badge.
    brand_image = QPixmap();
    const std::filesystem::path logo =
        options_.logo_path ? *options_.logo_path
                           : std::filesystem::path(QCoreApplication::applicationDirPath().toStdU16String()) /
                                 "nimbra_logo.png";
    std::error_code ec;
    // A missing file, or a failed existence check reported through ec, leaves the window with no
    // brand image and no icon.
    if (logo.empty() || !std::filesystem::exists(logo, ec)) return;
    // UTF-16 both ways: a narrow path on Windows goes through the ANSI code page.
    QImage image(QString::fromStdU16String(logo.u16string()));
    if (image.isNull()) return;
    // Converted to RGBA8888 before scaling so the transparency is kept.
    image = image.convertToFormat(QImage::Format_RGBA8888);
    const QPixmap brand = QPixmap::fromImage(
        image.scaled(46, 46, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    const QIcon icon(QPixmap::fromImage(image));
    // Image and icon are applied together or not at all.
    if (brand.isNull() || icon.isNull()) return;
    brand_image = brand;
    setWindowIcon(icon);
    QApplication::setWindowIcon(icon);  // every later window too
#ifdef _WIN32
    // Windows groups the taskbar button and its icon under this explicit application ID.
    SetCurrentProcessExplicitAppUserModelID(L"Nimbra.Fiscal.2.1");
#endif
}

void App::run_daily_backup() {
    // Copying a large store takes seconds: it runs beside the sign-in screen on its own
    // connection (SQLite's online backup reads one snapshot while the window writes).
    try {
        // The lambda captures copies of the paths and the start time, never this, so the thread
        // never touches the window. Its own catch keeps any exception inside the noexcept body,
        // which would otherwise end the program.
        backup_thread_ = std::thread([db_path = paths_.DB_PATH, base = paths_.BASE_DIR,
                                      config = paths_.CONFIG_PATH, now = std::chrono::system_clock::now()]() noexcept {
            set_current_thread_name("nimbra-backup");
            try {
                DB own(db_path);
                daily_backup(own, base, config, now);
            } catch (...) {
                // The backup never stops the start; without its marker the next start tries again.
            }
        });
    } catch (...) {
    }
}

void App::wait_for_backup() {
    // The joinable check lets on_close and the destructor both call this; the second call does
    // nothing.
    if (backup_thread_.joinable()) backup_thread_.join();
}

void App::start_ui_watchdog() {
    watchdog_ = std::make_unique<UiWatchdog>(*diagnostics_);
    watchdog_->start();
    // The pulse timer beats at the watchdog's heartbeat interval and stops itself once closed_ is
    // set.
    ui_pulse_.setInterval(static_cast<int>(UiWatchdog::kHeartbeatInterval.count()));
    connect(&ui_pulse_, &QTimer::timeout, this, [this] {
        if (closed_) {
            ui_pulse_.stop();
            return;
        }
        watchdog_->pulse();
    });
    ui_pulse_.start();
    // Errors escaping callbacks reach diagnostics_ only when the application object is a
    // NimbraApplication.
    if (auto* application = qobject_cast<NimbraApplication*>(QCoreApplication::instance()))
        application->set_callback_error_log(diagnostics_);
}

// ---------------------------------------------------------------- screens

void App::clear_screen() {
    // The clock label belongs to the screen being removed, so its update cycle stops here;
    // show_main starts it again.
    clock_job_.stop();
    // The old screen hears no more changes, though it is deleted only later.
    for (const auto& [key, built] : built_pages_)
        if (built) QObject::disconnect(&events, nullptr, built.data(), nullptr);
    if (main_root_) QObject::disconnect(&events, nullptr, main_root_.data(), nullptr);
    // Deleted later: the button whose click led here may still be on the call stack.
    if (QWidget* central = takeCentralWidget()) {
        // Focus is cleared before hiding, so it does not stay on a widget that is waiting to be
        // deleted.
        if (QWidget* focus = QApplication::focusWidget(); focus && central->isAncestorOf(focus)) focus->clearFocus();
        central->hide();
        central->deleteLater();
        // Entries whose widgets are already deleted are pruned, so the list does not grow with
        // every screen swap.
        std::erase_if(retired_screens_, [](const QPointer<QWidget>& screen) { return screen.isNull(); });
        retired_screens_.emplace_back(central);
    }
    // All handles to the old screen are cleared, so code guarded by a null check treats those
    // widgets as gone.
    main_root_.clear();
    login_root_.clear();
    top_context.clear();
    page_title.clear();
    page_subtitle.clear();
    clock_lbl.clear();
    sync_badge.clear();
    footer_cloud_lbl.clear();
    footer_printer_lbl.clear();
    sidebar_cloud_lbl.clear();
    page_host.clear();
    nav_buttons.clear();
    pages.clear();
    login_email.clear();
    login_password.clear();
    login_keep.clear();
    login_status.clear();
    login_button.clear();
    signup_button.clear();
    built_pages_.clear();
    printer_choice.reset();
    current_page_.clear();
}

void App::show_main() {
    // 1.
    clear_screen();
    // The whole main screen is one widget tree under root, so clear_screen can retire it as a
    // single central widget.
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("mainRoot"));
    root->setAttribute(Qt::WA_StyledBackground, true);
    root->setStyleSheet(QStringLiteral("QWidget#mainRoot { background: %1; }").arg(BG));
    main_root_ = root;

    // 2. Header, body, footer; rail and content.
    auto* grid = new QGridLayout(root);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // Row 1 and column 1, the body and the content, take all spare room. The header and footer
    // span both columns.
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(1, 1);

    // 3. Header.
    auto* header = new QFrame(root);
    header->setObjectName(QStringLiteral("header"));
    style_frame(header, HEADER, 0);
    header->setFixedHeight(76);
    // Kept so apply_density can shorten the header on low windows.
    header_ = header;
    grid->addWidget(header, 0, 0, 1, 2);
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(22, 10, 22, 10);
    hl->setSpacing(12);

    QLabel* badge = nullptr;
    // The logo from load_brand_assets when one loaded; otherwise a text badge with the same 46x46
    // footprint.
    if (!brand_image.isNull()) {
        badge = new QLabel(header);
        badge->setPixmap(brand_image);
        badge->setFixedSize(46, 46);
        badge->setStyleSheet(QStringLiteral("background: transparent;"));
    } else {
        badge = new QLabel(QStringLiteral("✦"), header);
        badge->setObjectName(QStringLiteral("brandBadge"));
        badge->setFont(ui_font(24));
        badge->setAlignment(Qt::AlignCenter);
        badge->setFixedSize(46, 46);
        badge->setStyleSheet(
            QStringLiteral("QLabel { color: white; background: %1; border-radius: 14px; }").arg(PURPLE));
    }
    hl->addWidget(badge);
    auto* brand_text = new QVBoxLayout;
    brand_text->setSpacing(0);
    brand_text->addStretch();
    brand_text->addWidget(make_label(header, QStringLiteral("NIMBRA"), ui_font(16, true), TEXT));
    brand_text->addWidget(make_label(header, QStringLiteral("F I S C A L   /   W O R K S P A C E"), ui_font(8), MUTED));
    brand_text->addStretch();
    hl->addLayout(brand_text);
    hl->addSpacing(34);

    auto* centre = new QVBoxLayout;
    centre->setSpacing(0);
    centre->addStretch();
    centre->addWidget(make_label(header, QStringLiteral("PAINEL DE OPERAÇÕES"), ui_font(9, true), MUTED));
    top_context = make_label(header, QStringLiteral("Caixa / Atendimento"), ui_font(17, true), TEXT);
    centre->addWidget(top_context);
    centre->addStretch();
    hl->addLayout(centre, 1);

    clock_lbl = make_label(header, QString(), ui_font(11, true), MUTED);
    // 90 pixels with Segoe UI; wider fallback fonts get the room they need.
    clock_lbl->setMinimumWidth(90);
    clock_lbl->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    hl->addWidget(clock_lbl);
    sync_badge = new QLabel(QStringLiteral("● sincronizando"), header);
    sync_badge->setObjectName(QStringLiteral("syncBadge"));
    sync_badge->setFont(ui_font(10, true));
    sync_badge->setContentsMargins(12, 6, 12, 6);
    sync_badge->setProperty("badge_bg", BADGE_BG);
    sync_badge->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; border-radius: 13px; }").arg(SUCCESS, BADGE_BG));
    hl->addWidget(sync_badge);
    auto* sync_btn = new QPushButton(QStringLiteral("↻"), header);
    sync_btn->setObjectName(QStringLiteral("syncButton"));
    sync_btn->setFont(symbol_font(16));
    style_button(sync_btn, CARD2, HOVER, TEXT, 12, 40);
    sync_btn->setFixedWidth(44);
    connect(sync_btn, &QPushButton::clicked, this, [this] { cloud_sync(false); });
    hl->addWidget(sync_btn);
    auto* new_sale = new QPushButton(QStringLiteral("＋  Nova venda"), header);
    new_sale->setObjectName(QStringLiteral("newSaleButton"));
    new_sale->setFont(ui_font(11, true));
    style_button(new_sale, PURPLE, PURPLE2, "#ffffff", 12, 40);
    connect(new_sale, &QPushButton::clicked, this, [this] { show_page("pdv"); });
    hl->addWidget(new_sale);

    // 4. Navigation rail: every entry in view without scrolling, each label right under its
    // own icon; the entries share the rail's height, so a taller screen spaces them out.
    auto* rail = new QFrame(root);
    rail->setObjectName(QStringLiteral("rail"));
    style_frame(rail, SIDEBAR, 0);
    rail->setFixedWidth(96);
    grid->addWidget(rail, 1, 0);
    auto* rl = new QVBoxLayout(rail);
    rl->setContentsMargins(0, 10, 0, 8);
    rl->setSpacing(0);
    auto* menu = make_label(rail, QStringLiteral("MENU"), ui_font(8, true), MUTED);
    menu->setAlignment(Qt::AlignCenter);
    rl->addWidget(menu);
    rl->addSpacing(4);
    // Each page_table entry gets an icon button and a caption inside one frame. The event filters
    // on the frame and caption send clicks outside the button to eventFilter.
    for (const PageEntry& info : page_table()) {
        // Icon and label are one block, highlighted together, so a label never reads as the
        // next icon's; a click anywhere on the block goes to the page.
        auto* entry = new QFrame(rail);
        entry->setObjectName(QStringLiteral("nav_entry_%1").arg(info.key));
        entry->setFixedWidth(84);
        entry->setCursor(Qt::PointingHandCursor);
        auto* el = new QVBoxLayout(entry);
        el->setContentsMargins(0, 1, 0, 1);
        el->setSpacing(0);
        auto* button = new QPushButton(QString::fromUtf8(info.icon), entry);
        button->setObjectName(QStringLiteral("nav_%1").arg(info.key));
        button->setFont(symbol_font(15));
        button->setFixedSize(60, 22);
        button->setToolTip(QString::fromUtf8(info.title));
        // The key is copied into a std::string, so the click handler owns its own copy of the
        // text.
        const std::string key = info.key;
        connect(button, &QPushButton::clicked, this, [this, key] { show_page(key); });
        el->addWidget(button, 0, Qt::AlignHCenter);
        auto* caption = make_label(entry, QString::fromUtf8(info.label), ui_font(8, true), MUTED);
        caption->setObjectName(QStringLiteral("nav_caption_%1").arg(info.key));
        caption->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        el->addWidget(caption);
        entry->installEventFilter(this);
        caption->installEventFilter(this);
        rl->addWidget(entry, 0, Qt::AlignHCenter);
        // A stretch after every entry shares the rail's spare height among the entries.
        rl->addStretch(1);
        nav_buttons[key] = button;
        // Every entry starts unhighlighted; show_page highlights the current one.
        style_nav_entry(key, false);
    }
    const QString email = qs(current_user_email).trimmed();
    auto* foot = new QHBoxLayout;
    foot->setContentsMargins(8, 2, 8, 0);
    foot->setSpacing(4);
    // Shows the first letter of the email in upper case, or "A" when no one is signed in.
    auto* avatar = new QPushButton(email.isEmpty() ? QStringLiteral("A") : email.left(1).toUpper(), rail);
    avatar->setObjectName(QStringLiteral("avatarButton"));
    avatar->setFont(ui_font(11, true));
    avatar->setFixedSize(30, 30);
    avatar->setToolTip(email);
    style_button(avatar, PURPLE, PURPLE2, "#ffffff", 15);
    avatar->setStyleSheet(avatar->styleSheet() + QStringLiteral("QPushButton { padding: 0; }"));
    connect(avatar, &QPushButton::clicked, this, [this] { show_page("settings"); });
    foot->addWidget(avatar);
    auto* logout = new QPushButton(QStringLiteral("Sair"), rail);
    logout->setObjectName(QStringLiteral("logoutButton"));
    logout->setFont(ui_font(9));
    style_button(logout, "transparent", HOVER, MUTED, 8, 26);
    connect(logout, &QPushButton::clicked, this, [this] { logout_action(); });
    foot->addWidget(logout, 1);
    rl->addLayout(foot);
    sidebar_cloud_lbl = make_label(rail, QStringLiteral("● online"), ui_font(8), SUCCESS);
    sidebar_cloud_lbl->setAlignment(Qt::AlignCenter);
    sidebar_cloud_lbl->setWordWrap(true);  // "● login necessário" is wider than the rail
    rl->addWidget(sidebar_cloud_lbl);

    // 5. Content column.
    auto* content = new QWidget(root);
    content->setObjectName(QStringLiteral("content"));
    content->setStyleSheet(QStringLiteral("QWidget#content { background: %1; }").arg(BG));
    content->setAttribute(Qt::WA_StyledBackground, true);
    grid->addWidget(content, 1, 1);
    auto* cl = new QVBoxLayout(content);
    cl->setContentsMargins(26, 18, 26, 14);
    cl->setSpacing(12);
    // Kept so apply_density can tighten the content margins and spacing.
    content_layout_ = cl;
    auto* strip = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(make_label(content, QStringLiteral("NIMBRA  /  OPERAÇÕES"), ui_font(9, true), PURPLE3));
    page_title = make_label(content, QStringLiteral("Caixa"), ui_font(27, true), TEXT);
    titles->addWidget(page_title);
    page_subtitle = make_label(content, QString(), ui_font(10), MUTED);
    titles->addWidget(page_subtitle);
    strip->addLayout(titles, 1);
    auto* lbadge = new QLabel(QStringLiteral("LOCAL + NUVEM"), content);
    lbadge->setObjectName(QStringLiteral("localCloudBadge"));
    lbadge->setFont(ui_font(9, true));
    lbadge->setContentsMargins(12, 6, 12, 6);
    lbadge->setStyleSheet(
        QStringLiteral("QLabel { color: %1; background: %2; border-radius: 12px; }").arg(CYAN, BADGE_BG));
    strip->addWidget(lbadge, 0, Qt::AlignTop | Qt::AlignRight);
    cl->addLayout(strip);
    auto* host = new QWidget(content);
    host->setObjectName(QStringLiteral("pageHost"));
    auto* stack = new QStackedLayout(host);
    stack->setContentsMargins(0, 0, 0, 0);
    // StackOne shows only the current page frame and hides the others.
    stack->setStackingMode(QStackedLayout::StackOne);
    page_host = host;
    cl->addWidget(host, 1);

    // 6. Footer.
    auto* footer = new QFrame(root);
    footer->setObjectName(QStringLiteral("footer"));
    style_frame(footer, HEADER, 0);
    footer->setFixedHeight(35);
    grid->addWidget(footer, 2, 0, 1, 2);
    auto* fl = new QHBoxLayout(footer);
    fl->setContentsMargins(18, 0, 18, 0);
    fl->setSpacing(10);
    footer_cloud_lbl = make_label(footer, QStringLiteral("● Nuvem conectada"), ui_font(10), SUCCESS);
    fl->addWidget(footer_cloud_lbl);
    fl->addWidget(make_label(footer, QStringLiteral("│"), ui_font(10), BORDER));
    footer_printer_lbl = make_label(footer, QStringLiteral("▧ Aguardando impressora"), ui_font(10), MUTED);
    fl->addWidget(footer_printer_lbl);
    fl->addStretch(1);
    fl->addWidget(make_label(footer,
                             QStringLiteral("F2 buscar    F3 CPF/CNPJ    F4 remover    F6 limpar    F7 orçamento    F8 cobrar    "
                                            "F9 imprimir"),
                             ui_font(10), MUTED));
    fl->addSpacing(14);
    fl->addWidget(make_label(footer, QStringLiteral("v%1").arg(qs(APP_VERSION)), ui_font(10, true), PURPLE3));

    setCentralWidget(root);
    // Applied at once, so the new header and title match the window's current height.
    apply_density();
    // Shown at once rather than on the next pass of the event loop, so focus and raising work
    // right away.
    if (isVisible()) root->show();

    // 7. The footer's printer caption follows the printers page; the counter page now, the
    // others on their first visit.
    connect(&events, &ChangeEvents::printer_refreshed, root, [this](const QString& selected) {
        show_printer_caption(selected);
    });
    // The counter page is built at once and its build time logged. Other pages wait for their
    // first visit.
    if (factory("pdv")) {
        const auto started = std::chrono::steady_clock::now();
        build_page("pdv");
        log_performance("página pdv",
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    // 8.
    bind_shortcuts();
    // 9. The counter; until it is part of the program, the first page that is.
    if (pages.count("pdv")) {
        show_page("pdv");
    } else {
        for (const PageEntry& info : page_table()) {
            if (factory(info.key)) {
                show_page(info.key);
                break;
            }
        }
    }
    // 11.
    refresh_clock();
    // 12.
    // Tied to the window, not to this screen: a screen replaced later is deleted only
    // later, and may outlive the window itself.
    QTimer::singleShot(250, this, [this, screen = QPointer<QWidget>(root)] {
        // The sync runs only if this same screen is still current and shown, so a sign-out or
        // reload within the 250 ms cancels it.
        if (!closed_ && screen && screen == main_root_ && main_shown()) cloud_sync(true);
    });
    schedule_auto_sync();
}

// Lookup order: options_.pages wins, and an empty function there disables the page.
// only_listed_pages then shuts out the built-in table; otherwise the page_table entry's build is
// used.
const PageFactory* App::factory(const std::string& key) const {
    if (auto it = options_.pages.find(key); it != options_.pages.end()) return it->second ? &it->second : nullptr;
    if (options_.only_listed_pages) return nullptr;
    const PageEntry* entry = page_entry(key);
    return entry && entry->build ? &entry->build : nullptr;
}

// An already-built page is returned as it is. A factory returning null deletes its frame and
// records nothing, so a later visit tries again.
Page* App::build_page(const std::string& key) {
    if (!page_host) return nullptr;
    if (Page* built = page(key)) return built;
    const PageFactory* make = factory(key);
    if (!make) return nullptr;
    auto* frame = new QFrame(page_host);
    frame->setObjectName(QStringLiteral("page_%1").arg(qs(key)));
    frame->setStyleSheet(QStringLiteral("QFrame#page_%1 { background: transparent; border: none; }").arg(qs(key)));
    // Joins the page host's stack when first shown, so that every widget of the page shows
    // with it.
    frame->hide();
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    Page* built = (*make)(context_, frame);
    if (!built) {
        frame->deleteLater();
        return nullptr;
    }
    layout->addWidget(built);
    // pages keeps the hosting frame that goes into the stack; built_pages_ keeps the Page whose
    // shown() is called.
    pages[key] = frame;
    built_pages_[key] = built;
    return built;
}

bool App::page_built(const std::string& key) const {
    auto it = pages.find(key);
    return it != pages.end() && it->second;
}

Page* App::page(const std::string& key) const {
    auto it = built_pages_.find(key);
    return it == built_pages_.end() ? nullptr : it->second.data();
}

// Rebuilds the whole main screen, then returns to the page that was asked for.
void App::reload_pages(const std::string& key) {
    if (!main_shown()) return;
    // The old pages are deleted later (show_main clears the screen), so the handler that
    // asked may finish.
    show_main();
    show_page(key);
}

void App::show_page(const std::string& key) {
    if (!main_shown() || !page_host) return;
    // 1. Build on first use.
    if (!page_built(key)) {
        // A key with no factory is ignored, and a failed build also leaves the current page in
        // place.
        if (!factory(key)) return;
        const auto started = std::chrono::steady_clock::now();
        build_page(key);
        log_performance("página " + key,
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        if (!page_built(key)) return;
    }
    // 2. Raise.
    if (auto* stack = qobject_cast<QStackedLayout*>(page_host->layout())) {
        QWidget* frame = pages[key];
        // A frame joins the stack on its first showing; later showings only raise it.
        if (stack->indexOf(frame) < 0) stack->addWidget(frame);
        stack->setCurrentWidget(frame);
        frame->show();
    }
    // current_page_ changes only after the frame is raised.
    current_page_ = key;
    // 3. Titles.
    if (const PageEntry* info = page_entry(key)) {
        if (page_title) page_title->setText(QString::fromUtf8(info->title));
        if (top_context) top_context->setText(QStringLiteral("Workspace  /  ") + QString::fromUtf8(info->title));
        if (page_subtitle) page_subtitle->setText(QString::fromUtf8(info->subtitle));
    }
    // 4. Rail highlight.
    for (auto& [k, button] : nav_buttons) {
        if (!button) continue;
        style_nav_entry(k, k == key);
    }
    // 5. Data.
    if (Page* shown = page(key)) shown->shown();
}

QWidget* App::show_text_dialog(const QString& title, const QString& text) {
    return show_text_window(this, title, text);
}

// The frame is styled only when the button's parent is the frame named nav_entry_<key>. The button
// and caption turn white when active and muted otherwise.
void App::style_nav_entry(const std::string& key, bool active) {
    QPushButton* button = nav_buttons[key];
    if (!button) return;
    auto* entry = qobject_cast<QFrame*>(button->parentWidget());
    const QString name = QStringLiteral("nav_entry_%1").arg(qs(key));
    if (entry && entry->objectName() == name) {
        entry->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border-radius: 10px; }"
                                            "QFrame#%1:hover { background: %3; }")
                                 .arg(name, active ? PURPLE : "transparent", active ? PURPLE : HOVER));
        if (auto* caption = entry->findChild<QLabel*>()) set_label_color(caption, active ? "#ffffff" : MUTED);
    }
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: none; padding: 0; }")
                              .arg(active ? "#ffffff" : MUTED));
    button->setProperty("active", active);
}

bool App::eventFilter(QObject* watched, QEvent* event) {
    // A click on a rail entry's label or margin goes where its icon goes.
    if (event->type() == QEvent::MouseButtonRelease) {
        for (auto& [key, button] : nav_buttons) {
            if (!button) continue;
            QWidget* entry = button->parentWidget();
            if (watched == entry || (entry && watched->parent() == entry && watched != button)) {
                const std::string target = key;
                QTimer::singleShot(0, this, [this, target] { show_page(target); });
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------- shortcuts

bool App::run_shortcut(int key) {
    // The first binding with a matching key decides. If it needs a page that is not built, the
    // result is false and later bindings with that key are not tried.
    if (!main_shown()) return false;
    for (const ShortcutBinding& binding : shortcut_table()) {
        if (binding.key != key) continue;
        if (binding.needs && !page(binding.needs)) return false;
        return binding.run(*this);
    }
    return false;
}

void App::bind_shortcuts() {
    // The shortcuts belong to the main screen and are destroyed with it, so a new sign-in binds
    // fresh ones and the sign-in screen has none (F8/F9 act only on the main screen).
    for (const ShortcutBinding& binding : shortcut_table()) {
        // Parented to main_root_, so the shortcuts are destroyed with the main screen.
        // WindowShortcut makes them fire anywhere in the window.
        auto* sc = new QShortcut(QKeySequence(binding.key), main_root_.data());
        sc->setContext(Qt::WindowShortcut);
        const int key = binding.key;
        connect(sc, &QShortcut::activated, this, [this, key] { run_shortcut(key); });
    }
}

void App::show_printer_caption(const QString& selected) {
    if (!footer_printer_lbl) return;
    footer_printer_lbl->setText(QString::fromStdString(footer_printer_caption(selected.toStdString())));
    // The caption turns to the warning colour when no printer is selected and to the success
    // colour otherwise.
    set_label_color(footer_printer_lbl, selected.isEmpty() ? WARNING : SUCCESS);
}

// ---------------------------------------------------------------- clock and repaint

void App::refresh_clock() {
    // Stopping first means that a closed window or a missing label ends the 30-second cycle
    // instead of rearming it.
    clock_job_.stop();
    if (closed_) return;
    try {
        if (!clock_lbl) return;
        clock_lbl->setText(QDateTime::currentDateTime().toString(QStringLiteral("dd/MM  •  HH:mm")));
        clock_job_.start(kClockMs);
    } catch (...) {
        log_diagnostic("clock");
    }
}

void App::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The base class handles the event first, then the density and debounced repaint follow the
    // new client size.
    on_window_resize(event->size().width(), event->size().height());
}

void App::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        auto* change = static_cast<QWindowStateChangeEvent*>(event);
        // Only leaving the minimised state counts as a restore; other state changes are ignored.
        if ((change->oldState() & Qt::WindowMinimized) && !(windowState() & Qt::WindowMinimized))
            on_window_restored();
    }
}

void App::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A first showing or a reshowing also schedules a repaint.
    on_window_restored();
}

void App::apply_density() {
    // A short window (a laptop's 768 rows less the taskbar) gives the pages the height the
    // header and the titles would take.
    const bool compact = height() < 820;
    // The header drops from 76 to 60 pixels and the title from 27 to 20 points. Margins and
    // spacing shrink by the same rule, and both directions are applied, so growing the window
    // restores the full layout.
    if (header_) header_->setFixedHeight(compact ? 60 : 76);
    if (page_title) page_title->setFont(ui_font(compact ? 20 : 27, true));
    if (content_layout_) {
        if (compact) content_layout_->setContentsMargins(22, 10, 22, 8);
        else content_layout_->setContentsMargins(26, 18, 26, 14);
        content_layout_->setSpacing(compact ? 8 : 12);
    }
}

void App::on_window_resize(int width, int height) {
    if (closed_) return;
    apply_density();
    // The density follows every resize event, but a repaint is scheduled only when the size
    // actually changed.
    if (last_client_size_ == std::make_pair(width, height)) return;
    last_client_size_ = {width, height};
    schedule_window_redraw();
}

void App::on_window_restored() {
    if (closed_) return;
    schedule_window_redraw();
}

void App::schedule_window_redraw() { resize_redraw_job_.start(kRedrawDebounceMs); }

void App::force_window_redraw() {
    resize_redraw_job_.stop();
    // A minimised window is not repainted; leaving that state schedules a repaint through
    // changeEvent.
    if (closed_ || (windowState() & Qt::WindowMinimized)) return;
    try {
        ++redraw_count_;
#ifdef _WIN32
        // On Windows this marks the whole client area for repainting without erasing the
        // background. A failure is thrown and logged as "repaint".
        if (!InvalidateRect(reinterpret_cast<HWND>(winId()), nullptr, FALSE))
            throw std::runtime_error("InvalidateRect falhou");
#else
        update();
#endif
    } catch (...) {
        log_diagnostic("repaint");
    }
}

// ---------------------------------------------------------------- first showing and its size

namespace {

// Parses "WxH", e.g. "1366x700" gives 1366x700, while "1024x768" is rejected because its width is
// below 1180. An empty string, which remember_window_size stores for a maximised window, splits
// into one part and also gives nullopt.
std::optional<QSize> remembered_window_size(const std::string& text) {
    const QStringList parts = QString::fromStdString(text).split(QChar('x'));
    if (parts.size() != 2) return std::nullopt;
    bool ok_w = false;
    bool ok_h = false;
    const int w = parts[0].trimmed().toInt(&ok_w);
    const int h = parts[1].trimmed().toInt(&ok_h);
    if (!ok_w || !ok_h || w < kMinimumWidth || h < kMinimumHeight || w > 20000 || h > 20000) return std::nullopt;
    return QSize(w, h);
}

}  // namespace

void App::show_initial() {
    remembers_size_ = true;
    // Without any screen, an assumed 1366x700 free area is used.
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect free = screen ? screen->availableGeometry() : QRect(0, 0, 1366, 700);
    // Setting this flag is the only way remember_window_size will ever write, so a window that
    // never went through its first showing saves no size.
    if (const std::optional<QSize> chosen = remembered_window_size(cfg_text("window_size"))) {
        // A size from a larger screen is brought inside this one.
        resize(chosen->boundedTo(free.size()).expandedTo(minimumSize()));
        // The window is centred in the free area; std::max keeps it from starting left of or above
        // that area.
        move(free.topLeft() + QPoint(std::max(0, (free.width() - width()) / 2), std::max(0, (free.height() - height()) / 2)));
        show();
        return;
    }
    // With no usable remembered size, the window fills the free area and opens maximised.
    setGeometry(free);
    showMaximized();
}

void App::remember_window_size() {
    if (!remembers_size_ || isMinimized()) return;
    const std::string chosen =
        isMaximized() || isFullScreen() ? std::string() : QStringLiteral("%1x%2").arg(width()).arg(height()).toStdString();
    // The configuration is written only when the stored size actually changed; a failed save is
    // logged, not thrown.
    if (cfg_text("window_size") == chosen) return;
    cfg["window_size"] = chosen;
    try {
        save_config();
    } catch (const std::exception&) {
        log_diagnostic("window_size");
    }
}

// ---------------------------------------------------------------- close

void App::closeEvent(QCloseEvent* event) {
    on_close();
    event->accept();
}

void App::on_close() {
    if (closed_) return;
    // The size is remembered before closed_ is set and before the window is hidden, while its
    // state still matches what was on screen.
    remember_window_size();
    closed_ = true;
    clock_job_.stop();
    resize_redraw_job_.stop();
    sync_job_.stop();
    bg_poll_.stop();
    ui_pulse_.stop();
    // Threads are not waited for beyond a moment; their late results are never read.
    if (workers_) workers_->close(std::chrono::milliseconds(300));
    if (watchdog_) watchdog_->stop();
    // A renewed token still on its way to config.json is written before the window goes.
    config_writer_->flush();
    // The backup thread is joined before the store is closed.
    wait_for_backup();
    try {
        // Errors from closing the store are swallowed, so the window always hides.
        if (db) db->close();
    } catch (...) {
    }
    hide();
}

}  // namespace nimbra
