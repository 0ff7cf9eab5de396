#include "app/core/config.h"

#include "app/core/file_io.h"
#include "common/build_settings.h"

namespace nimbra {
namespace fs = std::filesystem;

const nlohmann::ordered_json& default_config() {
    static const nlohmann::ordered_json defaults = [] {
        nlohmann::ordered_json d = nlohmann::ordered_json::object();
        d["company_name"] = "NIMBRA GRÁFICA";
        d["cnpj"] = "";
        d["ie"] = "";
        d["address"] = "";
        d["city_uf"] = "";
        d["footer"] = "Obrigado pela preferência!";
        d["fiscal_mode"] = "local";
        d["nfce_provider_url"] = "";
        d["nfce_provider_token"] = "";
        d["environment"] = "homologacao";
        d["series"] = "1";
        d["printer_name"] = "";
        d["print_mode"] = "a4_compact";
        d["supabase_url"] = build::kSupabaseUrl;
        d["supabase_publishable_key"] = build::kSupabasePublishableKey;
        d["supabase_email"] = "";
        d["supabase_refresh_token"] = "";
        d["supabase_keep_connected"] = true;
        d["cloud_auto_sync"] = true;
        d["pix_key"] = "";
        d["pix_name"] = "NIMBRA GRAFICA";
        d["pix_city"] = build::kPixDefaultCity;
        d["pix_description"] = "Pagamento Nimbra Fiscal";
        // Later settings go after the first 23, so older files keep their order.
        d["nfce_cancel_url"] = "";
        d["manager_pin_hash"] = "";                 // salted PBKDF2 hash; empty: no PIN
        d["manager_pin_discount_percent"] = "10";   // discounts above this ask for the PIN
        d["blind_cash_count"] = false;
        d["counter_operator"] = "";
        // The shop's tax regime (CRT: "1" Simples Nacional, "2" excesso de sublimite, "3" Regime
        // Normal, "4" MEI) and the classification the product form proposes for a new product.
        d["crt"] = "1";
        d["default_ncm"] = "";
        d["default_cfop"] = "5102";
        d["default_csosn_cst"] = "102";
        d["default_origin"] = "0";
        d["nfce_buyer_threshold"] = "";             // money text; a requested NFC-e from it asks for the buyer
        d["phone"] = "";                           // the shop's phone, on quotes
        d["cash_sale_asks_register"] = true;      // a cash sale with the register closed offers to open it
        d["quote_validity_days"] = "7";           // "Válida até" of a quote's PDF
        d["window_size"] = "";                     // "1280x700" chosen by the user; empty: maximised
        d["file_dialog_folders"] = nlohmann::ordered_json::object();  // last folder per kind of file
        return d;
    }();
    return defaults;
}

const nlohmann::ordered_json& DEFAULT_CONFIG = default_config();

bool blind_cash_count_enabled(const nlohmann::ordered_json& cfg) {
    if (!cfg.is_object()) return false;
    auto it = cfg.find("blind_cash_count");
    return it != cfg.end() && it->is_boolean() && it->get<bool>();
}

fs::path config_temp_path(const fs::path& path) {
    fs::path temp = path;
    temp += ".tmp";  // config.json -> config.json.tmp
    return temp;
}

std::string encode_config(const nlohmann::ordered_json& cfg, const TokenProtector& protector) {
    if (!cfg.is_object()) throw ConfigSaveError("Configuração inválida: não é um objeto JSON.");
    nlohmann::ordered_json out = cfg;
    try {
        for (std::string_view key : PROTECTED_CONFIG_KEYS) {
            auto it = out.find(std::string(key));
            if (it == out.end() || !it->is_string()) continue;
            const std::string& plain = it->get_ref<const std::string&>();
            if (!plain.empty()) *it = protector.protect(plain);
        }
        return out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const ProtectionError& e) {
        throw ConfigSaveError(std::string("Não foi possível salvar as configurações. ") + e.what());
    } catch (const nlohmann::json::exception&) {
        throw ConfigSaveError("Não foi possível salvar as configurações: há texto que não é UTF-8 válido.");
    }
}

void save_config(const fs::path& path, const nlohmann::ordered_json& cfg, const TokenProtector& protector) {
    std::string text = encode_config(cfg, protector);
    try {
        write_file_atomically(path, config_temp_path(path), text);
    } catch (const FileWriteError& e) {
        throw ConfigSaveError(std::string("Não foi possível salvar as configurações. ") + e.what());
    }
}

void save_config(const fs::path& path, const nlohmann::ordered_json& cfg) {
    save_config(path, cfg, TokenProtector::for_current_user());
}

nlohmann::ordered_json load_config(const fs::path& path, const TokenProtector& protector) {
    nlohmann::ordered_json cfg = default_config();
    try {
        if (std::optional<std::string> bytes = read_file_bytes(path)) {
            // The parser would skip a byte-order mark; this file format has none.
            if (!bytes->starts_with("\xEF\xBB\xBF")) {
                nlohmann::ordered_json file = nlohmann::ordered_json::parse(*bytes, nullptr, false);
                if (file.is_object()) {
                    for (auto& [key, value] : file.items()) cfg[key] = value;
                }
            }
        }
    } catch (...) {
        cfg = default_config();
    }

    bool plain_token_seen = false;
    for (std::string_view key : PROTECTED_CONFIG_KEYS) {
        auto it = cfg.find(std::string(key));
        if (it == cfg.end() || !it->is_string()) continue;
        const std::string& stored = it->get_ref<const std::string&>();
        if (TokenProtector::is_protected(stored)) {
            *it = protector.unprotect(stored).value_or("");
        } else if (!stored.empty()) {
            plain_token_seen = true;
        }
    }

    cfg["supabase_url"] = build::kSupabaseUrl;
    cfg["supabase_publishable_key"] = build::kSupabasePublishableKey;

    if (plain_token_seen) {
        try {
            save_config(path, cfg, protector);
        } catch (...) {
            // The token stays usable in memory; the next save protects it.
        }
    }
    return cfg;
}

nlohmann::ordered_json load_config(const fs::path& path) { return load_config(path, TokenProtector::for_current_user()); }

}  // namespace nimbra
