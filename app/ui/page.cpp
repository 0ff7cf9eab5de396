/*
 * Implements PageContext's helpers over the shared configuration, the sale in progress, the
 * diagnostics log and the host window.
 */
#include "app/core/blanks.h"
#include "app/core/config.h"
#include "app/core/diagnostics.h"
#include "app/pos/totals.h"
#include "app/ui/page.h"
#include "app/ui/text_window.h"

namespace nimbra {

std::string PageContext::sale_total_text() const { return amount_field_text(cart_total(cart, discount_text)); }

std::string PageContext::cfg_text(const std::string& key) const {
    auto it = cfg.find(key);
    // A missing or null key gives "". A string comes back without its quotes, and any other value
    // as its JSON text: a number 3 becomes "3", true becomes "true".
    if (it == cfg.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

std::string PageContext::operator_name() const {
    // The fallback order is `counter_operator`, then the signed-in e-mail, then `supabase_email`,
    // each trimmed; when all are blank the result is "".
    const std::string chosen(trim_blanks(cfg_text("counter_operator")));
    if (!chosen.empty()) return chosen;
    const std::string email(trim_blanks(user_email));
    return email.empty() ? std::string(trim_blanks(cfg_text("supabase_email"))) : email;
}

void PageContext::save_config() const { config_writer.save_now(cfg); }

void PageContext::save_setting(const std::string& key, nlohmann::ordered_json value) const {
    const bool had = cfg.contains(key);
    // The previous value is copied before the assignment, so a failed write can bring it back. A
    // key that did not exist is erased again rather than left null.
    nlohmann::ordered_json before = had ? cfg[key] : nlohmann::ordered_json();
    cfg[key] = std::move(value);
    try {
        save_config();
    } catch (...) {
        if (had) cfg[key] = std::move(before);
        else cfg.erase(key);
        throw;
    }
}

void PageContext::log_diagnostic(std::string_view where) const { diagnostics.log_diagnostic(where); }

QWidget* PageContext::show_text(const QString& title, const QString& text) const {
    return show_text_window(host.window_widget(), title, text);
}

}  // namespace nimbra
