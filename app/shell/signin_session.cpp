// Background results (sign-in and synchronisation events), the synchronisation requests
// and the cloud status indicators of the main screen.
#include <QLabel>

#include <map>

#include "app/cloud/background_queue.h"
#include "app/cloud/cloud_workers.h"
#include "app/cloud/supabase_client.h"
#include "app/core/diagnostics.h"
#include "app/core/count_text.h"
#include "app/shell/app.h"
#include "app/ui/dialogs.h"

namespace nimbra {

namespace {

constexpr int kBackgroundPollMs = 110;
constexpr int kAutoSyncMs = 8000;

QString app_name() { return QString::fromUtf8(APP_NAME.data(), static_cast<qsizetype>(APP_NAME.size())); }

QString user_text(const std::string& error) { return QString::fromStdString(user_error_text(error)); }

std::string text_of(const nlohmann::json& event, const char* key) {
    auto it = event.find(key);
    return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag_of(const nlohmann::json& event, const char* key, bool fallback) {
    auto it = event.find(key);
    return it != event.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

}  // namespace

// ---------------------------------------------------------------- the queue

void App::post_background_event(nlohmann::json event) { bg_queue_->push(std::move(event)); }

std::size_t App::pending_background_events() const { return bg_queue_->size(); }

void App::process_background_results() {
    if (closed_) return;
    try {
        drain_background_results();
    } catch (...) {
        log_diagnostic("background_result");
    }
    if (!closed_) bg_poll_.start(kBackgroundPollMs);
}

std::size_t App::drain_background_results() {
    if (closed_) return 0;
    auto events = workers_->drain(BackgroundQueue::kDrainLimit);
    if (events.size() < BackgroundQueue::kDrainLimit) {
        auto more = bg_queue_->drain(BackgroundQueue::kDrainLimit - events.size());
        for (auto& e : more) events.push_back(std::move(e));
    }
    std::size_t handled = 0;
    for (const auto& event : events) {
        ++handled;
        if (closed_) break;
        const std::string kind = text_of(event, "kind");
        try {
            if (kind == "auth")
                handle_auth_event(event);
            else if (kind == "sync")
                handle_sync_event(event);
            else if (kind == "sync_progress")
                handle_sync_progress(event);
        } catch (...) {
            // One bad event does not hold up the ones behind it.
            log_diagnostic("background_result");
        }
    }
    return handled;
}

void App::handle_auth_event(const nlohmann::json& event) {
    ++auth_events_handled_;
    // 1.
    auth_busy_ = false;
    const std::string mode = text_of(event, "mode");
    if (flag_of(event, "ok", false)) {
        const nlohmann::json client = event.value("client", nlohmann::json::object());
        const std::string access = text_of(client, "access_token");
        const std::string refresh = text_of(client, "refresh_token");
        // 2. A sign-up never signs in.
        if (access.empty()) {
            if (login_shown())
                set_login_status(QStringLiteral("Conta criada. Confirme o e-mail recebido e depois entre."), SUCCESS);
            return;
        }
        // 3.
        runtime_refresh_token_ = refresh;
        if (mode == "login" || mode == "signup") {
            current_user_email = text_of(event, "email");
            cfg["supabase_email"] = current_user_email;
            cfg["supabase_keep_connected"] = flag_of(event, "keep", true);
        }
        cfg["cloud_auto_sync"] = true;
        cfg["supabase_refresh_token"] = cfg_flag("supabase_keep_connected", true) ? refresh : std::string();
        try {
            save_config();
        } catch (...) {
            // The session stands in memory; the file is written again at the next change.
            log_diagnostic("save_config");
        }
        show_main();
        return;
    }
    // 4. The stored token stays, so the next start tries to restore again.
    if (login_shown()) {
        set_login_status(mode == "restore" ? QStringLiteral("Faça login para continuar.")
                                            : user_text(text_of(event, "error")),
                          WARNING);
    }
}

void App::handle_sync_event(const nlohmann::json& event) {
    ++sync_events_handled_;
    // 1.
    sync_busy_ = false;
    // 2. Signed out meanwhile: nothing more.
    if (!main_shown()) return;
    const bool silent = flag_of(event, "silent", true);
    // Items the run skipped (a refused request, a cloud row left out) are named for support.
    for (const auto& failure : event.value("failures", nlohmann::json::array())) {
        if (failure.is_string()) diagnostics_->log_diagnostic("sync", failure.get<std::string>(), "");
    }
    // A background save of config.json that failed is named for support.
    if (const std::string failed = config_writer_->take_error(); !failed.empty())
        diagnostics_->log_diagnostic("save_config", failed, "");
    // The renewed refresh token replaces the spent one, in memory and (when asked) on disk.
    // The file is written off this thread: the window never waits for the disk here.
    auto keep_token = [this](const std::string& token) {
        runtime_refresh_token_ = token;
        if (cfg_flag("supabase_keep_connected", true)) {
            cfg["supabase_refresh_token"] = token;
            config_writer_->save_later(cfg);
        }
    };
    if (flag_of(event, "ok", false)) {
        // 3.
        keep_token(text_of(event, "refresh_token"));
        // Only what the run merged is announced: a quiet run touches no page.
        const nlohmann::json merged = event.value("merged", nlohmann::json::object());
        std::vector<std::int64_t> product_ids;
        for (const auto& id : merged.value("products", nlohmann::json::array()))
            if (id.is_number_integer()) product_ids.push_back(id.get<std::int64_t>());
        const bool sales_merged = !merged.value("sales", nlohmann::json::array()).empty();
        const auto orders = merged.find("orders");
        const bool orders_merged = orders != merged.end() && orders->is_boolean() && orders->get<bool>();
        if (!product_ids.empty() || sales_merged || orders_merged)
            events.sync_merged(SyncMerged{RowSet::of(std::move(product_ids)), sales_merged, orders_merged});
        set_sync_state(QStringLiteral("● conectado • auto"), SUCCESS);
        if (!silent) dialogs().information(app_name(), QStringLiteral("Dados sincronizados com sua conta."));
        return;
    }
    // 4. A run that failed after renewing the session carries the new token: the old one
    // is spent, so it is kept exactly as after a successful run.
    if (const std::string token = text_of(event, "refresh_token"); !token.empty()) keep_token(token);
    set_sync_state(QStringLiteral("● offline"), WARNING);
    if (!silent) dialogs().error(app_name(), user_text(text_of(event, "error")));
}

// A long download under way: "Sincronizando vendas: 12.000 de 100.000" in the header and the
// footer; the rail, too narrow for it, keeps "● sincronizando".
void App::handle_sync_progress(const nlohmann::json& event) {
    // Signed out meanwhile: nothing to show. (The run's result always comes after its progress.)
    if (!main_shown()) return;
    static const std::map<std::string, QString, std::less<>> kWhat = {
        {"sales", QStringLiteral("vendas")},
        {"products", QStringLiteral("produtos")},
        {"customers", QStringLiteral("clientes")},
        {"orders", QStringLiteral("pedidos")},
    };
    const auto what = kWhat.find(text_of(event, "table"));
    const auto done = event.find("done");
    const auto total = event.find("total");
    if (what == kWhat.end() || done == event.end() || !done->is_number_integer() || total == event.end() ||
        !total->is_number_integer())
        return;
    set_sync_state(QStringLiteral("● sincronizando"), PURPLE3);
    const QString text = QStringLiteral("Sincronizando %1: %2 de %3")
                             .arg(what->second, QString::fromStdString(count_text(done->get<std::int64_t>())),
                                  QString::fromStdString(count_text(total->get<std::int64_t>())));
    if (sync_badge) sync_badge->setText(text);
    if (footer_cloud_lbl) footer_cloud_lbl->setText(text);
}

// ---------------------------------------------------------------- synchronisation

void App::request_sync(int delay_ms) {
    QTimer::singleShot(delay_ms, this, [this] {
        if (!closed_ && main_shown()) cloud_sync(true);
    });
}

bool App::cloud_sync(bool silent) {
    // 1.
    if (closed_ || sync_busy_ || workers_->sync_busy()) return false;
    // 2.
    std::string token = runtime_refresh_token_;
    if (token.empty()) token = cfg_text("supabase_refresh_token");
    if (token.empty()) {
        set_sync_state(QStringLiteral("● login necessário"), WARNING);
        return false;
    }
    // 3.
    if (!workers_->start_sync(token, silent)) return false;
    sync_busy_ = true;
    set_sync_state(QStringLiteral("● sincronizando"), PURPLE3);
    return true;
}

void App::schedule_auto_sync() {
    sync_job_.stop();
    if (!closed_) sync_job_.start(kAutoSyncMs);
}

void App::auto_sync_tick() {
    sync_job_.stop();
    if (closed_ || !main_shown()) return;
    try {
        cloud_sync(true);
    } catch (...) {
        log_diagnostic("auto_sync");
    }
    if (!closed_ && main_shown()) schedule_auto_sync();
}

void App::set_sync_state(const QString& text, const char* color) {
    const QString c = color ? QString(color) : QString(MUTED);
    if (sync_badge) {
        sync_badge->setText(text);
        // The same state again (every quiet run) restyles nothing.
        const QString sheet = QStringLiteral("QLabel { color: %1; background: %2; border-radius: 13px; }").arg(c, BADGE_BG);
        if (sync_badge->styleSheet() != sheet) sync_badge->setStyleSheet(sheet);
    }
    if (footer_cloud_lbl) {
        const QString lower = text.toLower();
        const bool connected = lower.contains(QStringLiteral("conect")) || lower.contains(QStringLiteral("sincronizado"));
        footer_cloud_lbl->setText(connected ? QStringLiteral("● Nuvem conectada") : text);
        set_label_color(footer_cloud_lbl, c);
    }
    if (sidebar_cloud_lbl) {
        QString bare = text;
        bare.remove(QStringLiteral("●"));
        sidebar_cloud_lbl->setText(QStringLiteral("● ") + bare.trimmed());
        set_label_color(sidebar_cloud_lbl, c);
    }
}

}  // namespace nimbra
