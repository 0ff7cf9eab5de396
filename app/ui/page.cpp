#include "app/core/config.h"
#include "app/core/diagnostics.h"
#include "app/ui/page.h"
#include "app/ui/text_window.h"

namespace nimbra {

std::string PageContext::cfg_text(const std::string& key) const {
    auto it = cfg.find(key);
    if (it == cfg.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

void PageContext::save_config() const { config_writer.save_now(cfg); }

void PageContext::log_diagnostic(std::string_view where) const { diagnostics.log_diagnostic(where); }

QWidget* PageContext::show_text(const QString& title, const QString& text) const {
    return show_text_window(host.window_widget(), title, text);
}

}  // namespace nimbra
