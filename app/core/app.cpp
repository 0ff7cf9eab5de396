/*
 * Runs the application's main window. It owns the database, the configuration, the cloud workers,
 * the background queue, the UI watchdog and the window's timers. The window switches between the
 * sign-in screen and the main screen by replacing the central widget. On the main screen, pages
 * are built on first visit by builder functions that register a frame through _page and share
 * widgets and actions through set_widget and the hook table. Every timer callback checks _closed.
 * on_close stops the timers, the workers, the watchdog and the database, in that order, and sets
 * _closed exactly once.
 */
#include "app/core/app.h"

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
#include <QScrollArea>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include <exception>

#ifdef _WIN32
#include <windows.h>
#include <shobjidl.h>
#endif

#include "app/cloud/background_queue.h"
#include "app/cloud/cloud_workers.h"
#include "app/core/config.h"
#include "app/core/diagnostics.h"
#include "app/core/nimbra_application.h"
#include "app/core/dialogs.h"
#include "app/core/text_window.h"
#include "app/store/backup.h"
#include "app/store/db.h"

namespace nimbra {

// Order of the rail buttons and of the search for a first page when "pdv" has no builder. Each
// entry holds a key, an icon, a rail label, a page title and a subtitle.
const std::array<PageInfo, 11> PAGES = {{
    {"home", "⌂", "Resumo", "Visão geral", "Resumo do caixa, estoque, sincronização e atalhos principais."},
    {"pdv", "⊞", "Vender", "Frente de caixa", "Leitura rápida de produtos, itens registrados e fechamento à vista."},
    {"products", "▦", "Produtos", "Produtos", "Cadastre preços, códigos e formas de venda sem confundir os campos."},
    {"stock", "▥", "Estoque", "Estoque", "Acompanhe produtos controlados, itens baixos e reposições."},
    {"history", "◷", "Vendas", "Histórico de vendas", "Consulte faturamento, pagamentos, troco e reimpressões."},
    {"reports", "◔", "Relatórios", "Relatórios", "Faturamento por dia, pagamentos, horários e produtos em gráficos."},
    {"quotes", "▤", "Orçar", "Orçamentos", "Salve propostas, consulte valores e recupere itens sem baixar estoque."},
    {"cash", "▣", "Caixa", "Controle de caixa",
     "Abertura, reforço, sangria, conferência e fechamento do dinheiro físico."},
    {"printers", "▧", "Imprimir", "Impressoras", "Escolha, teste e salve a impressora preferida do caixa."},
    {"pix", "◇", "PIX", "PIX / QR Code", "Gere cobranças PIX e salve o QR Code quando precisar."},
    {"settings", "⚙", "Ajustes", "Configurações", "Dados da empresa, backups, importação e estado das atualizações."},
}};

// Linear search over the eleven entries. For an unknown key it returns nullptr, and show_page then
// leaves the titles as they were.
const PageInfo* page_info(const std::string& key) {
    for (const auto& p : PAGES)
        if (key == p.key) return &p;
    return nullptr;
}

namespace {

// One poll of background results 110 ms after it is armed.
constexpr int kBackgroundPollMs = 110;
// Resize and restore events closer together than this give a single redraw.
constexpr int kRedrawDebounceMs = 220;
// The clock shows minutes only, so two refreshes a minute are enough.
constexpr int kClockMs = 30000;

QString qs(const std::string& s) { return QString::fromStdString(s); }
// Built from pointer and size, because a string_view need not end in a null byte.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// Each option left empty falls back to its production default (paths, dialogs, page builders, main
// screen setups, cloud address and key, logo path). This lets a caller replace any of them.
App::App(AppOptions options)
    : options_(std::move(options)), paths_(options_.paths ? *options_.paths : app_paths()) {
    // Created first, because the performance log, the watchdog and the callback error log all
    // write into it.
    diagnostics_ = std::make_shared<Diagnostics>(paths_.DIAGNOSTICS_PATH);
    // 1. Window.
    setWindowTitle(QStringLiteral("%1 %2").arg(qs(APP_NAME), qs(APP_VERSION)));
    resize(1480, 920);
    setMinimumSize(1190, 760);
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("QMainWindow { background: %1; }").arg(BG));
    // Moves the dialogs out of options_, so options_.dialogs is empty from here on.
    dialogs_ = options_.dialogs ? std::move(options_.dialogs) : std::make_unique<QtDialogs>();
    dialogs_->set_parent(this);
    PAGE_BUILDERS = options_.page_builders ? *options_.page_builders : default_page_builders();
    main_screen_setups_ = options_.main_screen_setups ? *options_.main_screen_setups : default_main_screen_setups();

    // 2. Database; a failure leaves the constructor and ends the start.
    db = std::make_unique<DB>(paths_.DB_PATH);

    // 3. Configuration.
    cfg = load_config(paths_.CONFIG_PATH);

    // 4. Sign-in state.
    _cloud_runtime_refresh_token.clear();
    // Read before show_main, which uses it for the avatar letter.
    current_user_email = cfg_text("supabase_email");
    cart.clear();

    // 5. Background results and their poll.
    CloudEndpoint endpoint = CloudEndpoint::from_build();
    // An option overrides the build-time address or key only when it is non-empty.
    if (!options_.cloud_url.empty()) endpoint.base_url = options_.cloud_url;
    if (!options_.cloud_key.empty()) endpoint.key = options_.cloud_key;
    // The workers get the database file's path, not the open DB object.
    workers_ = std::make_unique<CloudWorkers>(db->path(), endpoint);
    _bg_queue = std::make_shared<BackgroundQueue>();
    // Single-shot: this start arms one poll after 110 ms. Any further poll needs another start.
    _bg_poll.setSingleShot(true);
    connect(&_bg_poll, &QTimer::timeout, this, [this] { _process_background_results(); });
    _bg_poll.start(kBackgroundPollMs);

    // 6. Size and restore events reach resizeEvent, changeEvent and showEvent.
    _clock_job.setSingleShot(true);
    connect(&_clock_job, &QTimer::timeout, this, [this] { _refresh_clock(); });
    _resize_redraw_job.setSingleShot(true);
    connect(&_resize_redraw_job, &QTimer::timeout, this, [this] { _force_window_redraw(); });
    _sync_job.setSingleShot(true);
    connect(&_sync_job, &QTimer::timeout, this, [this] { _auto_sync_tick(); });

    // 7. Logo and icon.
    _load_brand_assets();

    // 8. Styles.
    pages.clear();
    nav_buttons.clear();
    _ttk_style();

    // 9. The close button reaches closeEvent -> on_close.
    // 10. Daily backup.
    _daily_backup();

    // 11. Watchdog; errors escaping callbacks are caught by the application object.
    _start_ui_watchdog();

    // 12. Sign-in screen, 13. automatic restore.
    show_login();
    // An automatic sign-in is attempted only when a refresh token was saved.
    if (!cfg_text("supabase_refresh_token").empty()) {
        // Delayed so the sign-in screen exists first. The `this` context drops the call if the
        // window is destroyed, and _closed skips it if the window was closed in the meantime.
        QTimer::singleShot(180, this, [this] {
            if (!_closed) try_auto_login();
        });
    }
}

// Repeats on_close's shutdown only when on_close never ran; unlike on_close, it does not close the
// database or hide the window. It always detaches the diagnostics from the application object, so
// callback errors are no longer logged through this window.
App::~App() {
    if (!_closed) {
        _closed = true;
        _bg_poll.stop();
        _clock_job.stop();
        _resize_redraw_job.stop();
        _sync_job.stop();
        _ui_pulse.stop();
        if (workers_) workers_->close(std::chrono::milliseconds(300));
        if (watchdog_) watchdog_->stop();
    }
    if (auto* application = qobject_cast<NimbraApplication*>(QCoreApplication::instance()))
        application->set_callback_error_log(nullptr);
}

// Writes the whole cfg object, not just the changed keys.
void App::save_config() { nimbra::save_config(paths_.CONFIG_PATH, cfg); }

// Loose truth test. A missing key or null gives the fallback. A number is true unless zero. A
// string is true unless empty, so the string "false" gives true. Arrays and objects give the
// fallback.
bool App::cfg_flag(const std::string& key, bool fallback) const {
    auto it = cfg.find(key);
    if (it == cfg.end() || it->is_null()) return fallback;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    if (it->is_string()) return !it->get<std::string>().empty();
    return fallback;
}

// Missing or null gives an empty string. A string is returned as is. Anything else comes back as
// its JSON text, for example 5 gives "5" and true gives "true".
std::string App::cfg_text(const std::string& key) const {
    auto it = cfg.find(key);
    if (it == cfg.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

Dialogs& App::dialogs() { return *dialogs_; }

void App::_log_diagnostic(std::string_view where) const { diagnostics_->_log_diagnostic(where); }

void App::_log_performance(std::string_view title, double seconds) const {
    diagnostics_->_log_performance(title, seconds);
}

// ---------------------------------------------------------------- brand, styles, start-up

void App::_load_brand_assets() {
    // Reset first, so a missing or unreadable logo leaves the header with its "✦" badge.
    _brand_img = QPixmap();
    // Without an option, the logo is looked for next to the executable.
    const std::filesystem::path logo =
        options_.logo_path ? *options_.logo_path
                           : std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) /
                                 "nimbra_logo.png";
    std::error_code ec;
    // The error_code form keeps exists from throwing. An inaccessible path counts as missing.
    if (logo.empty() || !std::filesystem::exists(logo, ec)) return;
    QImage image(QString::fromStdString(logo.string()));
    if (image.isNull()) return;
    image = image.convertToFormat(QImage::Format_RGBA8888);
    // The header gets a 46×46 copy, while the icon is made from the full image.
    const QPixmap brand = QPixmap::fromImage(
        image.scaled(46, 46, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    const QIcon icon(QPixmap::fromImage(image));
    if (brand.isNull() || icon.isNull()) return;
    _brand_img = brand;
    setWindowIcon(icon);
    QApplication::setWindowIcon(icon);  // every later window too
#ifdef _WIN32
    // Gives the process an explicit taskbar identity, so Windows groups its windows under this
    // icon.
    SetCurrentProcessExplicitAppUserModelID(L"Nimbra.Fiscal.2.1");
#endif
}

void App::_ttk_style() { apply_application_theme(); }

void App::_daily_backup() {
    // Any exception is swallowed, so a failed backup leaves the start running.
    try {
        daily_backup(*db, paths_.BASE_DIR, paths_.CONFIG_PATH, std::chrono::system_clock::now());
    } catch (...) {
        // The backup never stops the start.
    }
}

void App::_start_ui_watchdog() {
    watchdog_ = std::make_unique<UiWatchdog>(*diagnostics_);
    watchdog_->start();
    // The pulse comes from a timer on the UI thread's event loop, so pulses stop whenever that
    // thread is blocked.
    _ui_pulse.setInterval(static_cast<int>(UiWatchdog::kHeartbeatInterval.count()));
    connect(&_ui_pulse, &QTimer::timeout, this, [this] {
        // The timer stops itself once the window is closed.
        if (_closed) {
            _ui_pulse.stop();
            return;
        }
        watchdog_->pulse();
    });
    _ui_pulse.start();
    // Registered only when the running application is a NimbraApplication. The destructor clears
    // it again.
    if (auto* application = qobject_cast<NimbraApplication*>(QCoreApplication::instance()))
        application->set_callback_error_log(diagnostics_);
}

// ---------------------------------------------------------------- screens

void App::_clear() {
    // The clock label is about to go away.
    _clock_job.stop();
    // Deleted later: the button whose click led here may still be on the call stack.
    if (QWidget* central = takeCentralWidget()) {
        // Focus is cleared first, so it does not stay on a hidden widget that is waiting for
        // deletion.
        if (QWidget* focus = QApplication::focusWidget(); focus && central->isAncestorOf(focus)) focus->clearFocus();
        central->hide();
        central->deleteLater();
    }
    // Pointers into the old screen are dropped at once, because deleteLater destroys the widgets
    // only on a later pass of the event loop. Clearing pages, widgets_ and hooks_ makes the next
    // screen build its pages and register its handlers afresh.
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
    widgets_.clear();
    hooks_.clear();
    current_page_.clear();
}

// Replaces whatever screen is shown with header, rail, content and footer, then builds the counter
// page, binds the shortcuts and starts the clock and sync.
void App::show_main() {
    // 1.
    _clear();
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("mainRoot"));
    root->setAttribute(Qt::WA_StyledBackground, true);
    root->setStyleSheet(QStringLiteral("QWidget#mainRoot { background: %1; }").arg(BG));
    main_root_ = root;

    // 2. Header, body, footer; rail and content.
    auto* grid = new QGridLayout(root);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // Only row 1 and column 1 grow, so header, footer and rail keep their fixed sizes.
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(1, 1);

    // 3. Header.
    auto* header = new QFrame(root);
    header->setObjectName(QStringLiteral("header"));
    style_frame(header, HEADER, 0);
    header->setFixedHeight(76);
    grid->addWidget(header, 0, 0, 1, 2);
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(22, 10, 22, 10);
    hl->setSpacing(12);

    QLabel* badge = nullptr;
    // The logo from _load_brand_assets is used when it loaded. Otherwise a round purple "✦" badge
    // of the same 46-pixel size is drawn.
    if (!_brand_img.isNull()) {
        badge = new QLabel(header);
        badge->setPixmap(_brand_img);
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
    // The manual button and the delayed start below call cloud_sync with opposite arguments.
    connect(sync_btn, &QPushButton::clicked, this, [this] { cloud_sync(false); });
    hl->addWidget(sync_btn);
    auto* new_sale = new QPushButton(QStringLiteral("＋  Nova venda"), header);
    new_sale->setObjectName(QStringLiteral("newSaleButton"));
    new_sale->setFont(ui_font(11, true));
    style_button(new_sale, PURPLE, PURPLE2, "#ffffff", 12, 40);
    connect(new_sale, &QPushButton::clicked, this, [this] { show_page("pdv"); });
    hl->addWidget(new_sale);

    // 4. Navigation rail.
    auto* rail = new QFrame(root);
    rail->setObjectName(QStringLiteral("rail"));
    style_frame(rail, SIDEBAR, 0);
    rail->setFixedWidth(96);
    grid->addWidget(rail, 1, 0);
    auto* rl = new QVBoxLayout(rail);
    rl->setContentsMargins(0, 16, 0, 14);
    rl->setSpacing(6);
    auto* menu = make_label(rail, QStringLiteral("MENU"), ui_font(9, true), MUTED);
    menu->setAlignment(Qt::AlignCenter);
    rl->addWidget(menu);
    auto* scroll = new QScrollArea(rail);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; border: none; }"
                                         "QScrollBar:vertical { width: 4px; background: transparent; }"
                                         "QScrollBar::handle:vertical { background: %1; border-radius: 2px; }")
                              .arg(BORDER));
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("railList"));
    list->setStyleSheet(QStringLiteral("QWidget#railList { background: transparent; }"));
    auto* ll = new QVBoxLayout(list);
    ll->setContentsMargins(0, 4, 0, 4);
    ll->setSpacing(4);
    // One button per PAGES entry, including pages without a builder. Clicking those does nothing,
    // because show_page returns when it finds no builder.
    for (const auto& info : PAGES) {
        auto* button = new QPushButton(QString::fromUtf8(info.icon), list);
        button->setObjectName(QStringLiteral("nav_%1").arg(info.key));
        button->setFont(symbol_font(22));
        button->setFixedSize(57, 47);
        style_button(button, "transparent", HOVER, MUTED, 14);
        // Copied into a std::string so the lambda owns its key.
        const std::string key = info.key;
        connect(button, &QPushButton::clicked, this, [this, key] { show_page(key); });
        ll->addWidget(button, 0, Qt::AlignHCenter);
        auto* caption = make_label(list, QString::fromUtf8(info.label), ui_font(9, true), MUTED);
        caption->setAlignment(Qt::AlignCenter);
        ll->addWidget(caption);
        ll->addSpacing(4);
        nav_buttons[key] = button;
    }
    ll->addStretch();
    scroll->setWidget(list);
    rl->addWidget(scroll, 1);
    const QString email = qs(current_user_email).trimmed();
    // First character of the email, upper-cased, for example "x@y" gives "X". An empty or blank
    // email gives "A".
    auto* avatar = new QPushButton(email.isEmpty() ? QStringLiteral("A") : email.left(1).toUpper(), rail);
    avatar->setObjectName(QStringLiteral("avatarButton"));
    avatar->setFont(ui_font(13, true));
    avatar->setFixedSize(42, 42);
    style_button(avatar, PURPLE, PURPLE2, "#ffffff", 21);
    // Appended after style_button's sheet, so this padding rule wins and the letter fits the
    // 42-pixel round button.
    avatar->setStyleSheet(avatar->styleSheet() + QStringLiteral("QPushButton { padding: 0; }"));
    connect(avatar, &QPushButton::clicked, this, [this] { show_page("settings"); });
    rl->addWidget(avatar, 0, Qt::AlignHCenter);
    sidebar_cloud_lbl = make_label(rail, QStringLiteral("● online"), ui_font(9), SUCCESS);
    sidebar_cloud_lbl->setAlignment(Qt::AlignCenter);
    sidebar_cloud_lbl->setWordWrap(true);  // "● login necessário" is wider than the rail
    rl->addWidget(sidebar_cloud_lbl);
    auto* logout = new QPushButton(QStringLiteral("Sair"), rail);
    logout->setObjectName(QStringLiteral("logoutButton"));
    logout->setFont(ui_font(9));
    style_button(logout, "transparent", HOVER, MUTED, 8, 26);
    connect(logout, &QPushButton::clicked, this, [this] { logout_action(); });
    rl->addWidget(logout, 0, Qt::AlignHCenter);

    // 5. Content column.
    auto* content = new QWidget(root);
    content->setObjectName(QStringLiteral("content"));
    content->setStyleSheet(QStringLiteral("QWidget#content { background: %1; }").arg(BG));
    content->setAttribute(Qt::WA_StyledBackground, true);
    grid->addWidget(content, 1, 1);
    auto* cl = new QVBoxLayout(content);
    cl->setContentsMargins(26, 18, 26, 14);
    cl->setSpacing(12);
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
    // StackOne: only the current page is visible. Page frames join this stack in show_page.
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
                             QStringLiteral("F2 buscar    F4 remover    F6 limpar    F7 orçamento    F8 cobrar    "
                                            "F9 imprimir"),
                             ui_font(10), MUTED));
    fl->addSpacing(14);
    fl->addWidget(make_label(footer, QStringLiteral("v%1").arg(qs(APP_VERSION)), ui_font(10, true), PURPLE3));

    // The window takes ownership of root. _clear later takes it back with takeCentralWidget.
    setCentralWidget(root);
    // Shown at once rather than on the next pass of the event loop, so focus and raising work
    // right away.
    if (isVisible()) root->show();

    // 7. Actions that need no page, then the counter page now, the others on their first visit.
    for (const PageBuilder& setup : main_screen_setups_) setup(*this);
    // Only the counter page is built now. The others wait for their first show_page.
    _build_pages();
    // 8.
    _bind_shortcuts();
    // 9.
    refresh_products();
    // 10. The counter; until it is part of the program, the first page that is.
    if (pages.count("pdv")) {
        show_page("pdv");
    } else {
        for (const auto& info : PAGES) {
            if (PAGE_BUILDERS.count(info.key)) {
                show_page(info.key);
                break;
            }
        }
    }
    // 11.
    _refresh_clock();
    // 12.
    QTimer::singleShot(250, main_root_.data(), [this] {
        if (!_closed && main_shown()) cloud_sync(true);
    });
    _schedule_auto_sync();
}

// Builds "pdv" only when it has a builder and is not built yet. The builder's time goes to the
// performance log.
void App::_build_pages() {
    auto it = PAGE_BUILDERS.find("pdv");
    if (it == PAGE_BUILDERS.end() || pages.count("pdv")) return;
    const auto started = std::chrono::steady_clock::now();
    it->second(*this);
    _log_performance("página pdv", std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

// Called by page builders. It returns nullptr when there is no main screen. Registering the frame
// under key is what makes page_built true for it.
QWidget* App::_page(const std::string& key) {
    if (!page_host) return nullptr;
    auto* frame = new QFrame(page_host);
    frame->setObjectName(QStringLiteral("page_%1").arg(qs(key)));
    frame->setStyleSheet(QStringLiteral("QFrame#page_%1 { background: transparent; border: none; }").arg(qs(key)));
    // Joins the page host's stack once its builder is done, so that every widget the builder
    // made shows with it.
    frame->hide();
    pages[key] = frame;
    return frame;
}

bool App::page_built(const std::string& key) const {
    auto it = pages.find(key);
    // False for a key never registered and for a frame already destroyed, whose pointer has become
    // null.
    return it != pages.end() && it->second;
}

// An empty builder removes the key, so its rail button stops doing anything.
void App::set_page_builder(const std::string& key, PageBuilder builder) {
    if (builder)
        PAGE_BUILDERS[key] = std::move(builder);
    else
        PAGE_BUILDERS.erase(key);
}

// Returns without effect in three cases: when the main screen is not up, when the key has no
// builder, and when the builder ran without registering a frame for the key.
void App::show_page(const std::string& key) {
    if (!main_shown() || !page_host) return;
    // 1. Build on first use.
    if (!page_built(key)) {
        auto it = PAGE_BUILDERS.find(key);
        if (it == PAGE_BUILDERS.end()) return;
        const auto started = std::chrono::steady_clock::now();
        it->second(*this);
        _log_performance("página " + key,
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        if (!page_built(key)) return;
    }
    // 2. Raise.
    if (auto* stack = qobject_cast<QStackedLayout*>(page_host->layout())) {
        QWidget* frame = pages[key];
        // A page joins the stack on its first show. Later shows only raise it.
        if (stack->indexOf(frame) < 0) stack->addWidget(frame);
        stack->setCurrentWidget(frame);
        frame->show();
    }
    current_page_ = key;
    // 3. Titles.
    if (const PageInfo* info = page_info(key)) {
        if (page_title) page_title->setText(QString::fromUtf8(info->title));
        if (top_context) top_context->setText(QStringLiteral("Workspace  /  ") + QString::fromUtf8(info->title));
        if (page_subtitle) page_subtitle->setText(QString::fromUtf8(info->subtitle));
    }
    // 4. Rail highlight.
    for (auto& [k, button] : nav_buttons) {
        if (!button) continue;
        const bool active = k == key;
        style_button(button, active ? PURPLE : "transparent", active ? PURPLE : HOVER, active ? "#ffffff" : MUTED,
                     14);
        button->setProperty("active", active);
    }
    // 5. Data.
    if (key == "products" || key == "stock") {
        refresh_products();
    } else if (key == "history") {
        refresh_history();
    } else if (key == "quotes") {
        refresh_quotes();
    } else if (key == "cash") {
        refresh_cash();
    } else if (key == "printers") {
        refresh_printers();
    } else if (key == "pix") {
        update_pix_amount_from_cart();
    } else if (key == "home") {
        refresh_dashboard();
    } else if (key == "pdv") {
        // Delayed and tied to the page frame, so the focus lands after the page is raised. The
        // call is dropped if the frame is gone by then.
        QTimer::singleShot(80, pages[key].data(), [this] {
            if (auto* entry = widget("quick_code_entry")) entry->setFocus(Qt::OtherFocusReason);
        });
    }
}

QFrame* App::_card(QWidget* parent) {
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("card"));
    style_frame(card, CARD, 19, BORDER);
    return card;
}

// Returns the value label along with the card, so the caller can change the number later. Without
// an accent, the dot is PURPLE3 and the value is TEXT.
App::MetricCard App::_metric_card(QWidget* parent, const QString& title, const QString& value, const QString& caption,
                                  const char* accent) {
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("metricCard"));
    style_frame(card, CARD, 20, BORDER);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(18, 14, 18, 14);
    layout->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->addWidget(make_label(card, title.toUpper(), ui_font(9, true), MUTED), 1);
    top->addWidget(make_label(card, QStringLiteral("●"), ui_font(9), accent ? accent : PURPLE3));
    layout->addLayout(top);
    auto* value_lbl = make_label(card, value, ui_font(24, true), accent ? accent : TEXT);
    layout->addWidget(value_lbl);
    layout->addWidget(make_label(card, caption, ui_font(9), "#887997"));
    return {card, value_lbl};
}

QWidget* App::_show_text_dialog(const QString& title, const QString& text) {
    return show_text_window(this, title, text);
}

// ---------------------------------------------------------------- named widgets and hooks

void App::set_widget(const std::string& name, QWidget* w) { widgets_[name] = w; }

// Ignores a null owner or an empty function. The handler lives only as long as its owner.
void App::on(Hook hook, QObject* owner, std::function<void()> fn) {
    if (!owner || !fn) return;
    hooks_[hook].push_back({owner, std::move(fn)});
}

// Returns true when at least one handler ran. It returns false for an unknown hook or when every
// owner is gone. Handlers whose owner has died are pruned first.
bool App::call(Hook hook) {
    auto it = hooks_.find(hook);
    if (it == hooks_.end()) return false;
    auto& entries = it->second;
    std::erase_if(entries, [](const HookEntry& e) { return e.owner.isNull(); });
    // A handler may add handlers or change screens; run a copy.
    const auto snapshot = entries;
    bool ran = false;
    for (const auto& e : snapshot) {
        // Skips an owner destroyed by an earlier handler in this same call.
        if (e.owner.isNull()) continue;
        e.fn();
        ran = true;
    }
    return ran;
}

// ---------------------------------------------------------------- shortcuts

void App::_shortcut(Hook hook, const char* needs_widget) {
    if (!main_shown()) return;
    if (needs_widget && !widget(needs_widget)) return;
    call(hook);
}

void App::_bind_shortcuts() {
    // The shortcuts belong to the main screen and are destroyed with it, so a new sign-in binds
    // fresh ones and the sign-in screen has none (F8/F9 act only on the main screen).
    auto bind = [this](const QKeySequence& keys, std::function<void()> action) {
        // Parented to main_root_, so _clear destroys the shortcuts together with the screen.
        auto* sc = new QShortcut(keys, main_root_.data());
        // Fires whenever this window is active, whatever widget has focus.
        sc->setContext(Qt::WindowShortcut);
        connect(sc, &QShortcut::activated, this, std::move(action));
    };
    bind(QKeySequence(Qt::Key_F2), [this] {
        if (auto* e = widget("quick_code_entry")) e->setFocus(Qt::ShortcutFocusReason);
    });
    bind(QKeySequence(Qt::Key_F4), [this] { _shortcut(Hook::remove_item, "cart_table"); });
    bind(QKeySequence(Qt::Key_F6), [this] { _shortcut(Hook::clear_cart, "cart_table"); });
    bind(QKeySequence(Qt::Key_F7), [this] { _shortcut(Hook::save_quote_from_cart, "cart_table"); });
    bind(QKeySequence(Qt::Key_F8), [this] { _shortcut(Hook::finalize, nullptr); });
    bind(QKeySequence(Qt::Key_F9), [this] { _shortcut(Hook::finalize_print, nullptr); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
        if (auto* e = widget("search_entry")) e->setFocus(Qt::ShortcutFocusReason);
    });
}

// ---------------------------------------------------------------- clock and repaint

void App::_refresh_clock() {
    // Stopped first, so a call from show_main and one from the timer never leave two schedules
    // running.
    _clock_job.stop();
    if (_closed) return;
    try {
        // Without a clock label (sign-in screen) it returns before re-arming, so the clock rests
        // until show_main calls again.
        if (!clock_lbl) return;
        clock_lbl->setText(QDateTime::currentDateTime().toString(QStringLiteral("dd/MM  •  HH:mm")));
        _clock_job.start(kClockMs);
    } catch (...) {
        // Any exception is logged and the clock is not re-armed.
        _log_diagnostic("clock");
    }
}

void App::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The client size goes to _on_window_resize, which schedules a redraw only when it changed.
    _on_window_resize(event->size().width(), event->size().height());
}

void App::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        auto* change = static_cast<QWindowStateChangeEvent*>(event);
        // Only the step out of the minimized state counts as a restore.
        if ((change->oldState() & Qt::WindowMinimized) && !(windowState() & Qt::WindowMinimized))
            _on_window_restored();
    }
}

void App::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    _on_window_restored();
}

void App::_on_window_resize(int width, int height) {
    if (_closed) return;
    // A resize event with the size already seen schedules nothing.
    if (_last_client_size == std::make_pair(width, height)) return;
    _last_client_size = {width, height};
    _schedule_window_redraw();
}

void App::_on_window_restored() {
    if (_closed) return;
    _schedule_window_redraw();
}

// Restarting a running single-shot timer pushes it back. A drag that gives many resizes ends in
// one redraw 220 ms after the last.
void App::_schedule_window_redraw() { _resize_redraw_job.start(kRedrawDebounceMs); }

void App::_force_window_redraw() {
    _resize_redraw_job.stop();
    // Nothing is drawn while minimized. The next restore schedules a redraw again.
    if (_closed || (windowState() & Qt::WindowMinimized)) return;
    try {
        ++redraw_count_;
#ifdef _WIN32
        // Invalidates the whole native window without erasing its background. A failure is turned
        // into an exception so it reaches the diagnostics log below.
        if (!InvalidateRect(reinterpret_cast<HWND>(winId()), nullptr, FALSE))
            throw std::runtime_error("InvalidateRect falhou");
#else
        update();
#endif
    } catch (...) {
        _log_diagnostic("repaint");
    }
}

// ---------------------------------------------------------------- close

void App::closeEvent(QCloseEvent* event) {
    // The close is always accepted after the shutdown.
    on_close();
    event->accept();
}

// Runs at most once, because _closed is set before anything else. Every timer callback and the
// destructor check it and do nothing afterwards.
void App::on_close() {
    if (_closed) return;
    _closed = true;
    _clock_job.stop();
    _resize_redraw_job.stop();
    _sync_job.stop();
    _bg_poll.stop();
    _ui_pulse.stop();
    // Threads are not waited for beyond a moment; their late results are never read.
    if (workers_) workers_->close(std::chrono::milliseconds(300));
    if (watchdog_) watchdog_->stop();
    try {
        // Errors while closing the database are swallowed, so the window still hides.
        if (db) db->close();
    } catch (...) {
    }
    hide();
}

}  // namespace nimbra
