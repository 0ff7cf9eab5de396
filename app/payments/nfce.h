// Electronic fiscal receipt (NFC-e) through the shop's integrator: one JSON POST per
// sale, turned into a fiscal status. Never throws.
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "app/core/cart_item.h"
#include "app/core/money.h"

namespace nimbra {

struct NfceSettings {
    std::string fiscal_mode = "local";  // only "integrador_rest" calls the integrator
    std::string provider_url;
    std::string provider_token;  // sent as a bearer token, never logged
    std::string environment = "homologacao";
    std::string series = "1";
    std::string cnpj;
    std::string ie;
};

// Reads fiscal_mode, nfce_provider_url, nfce_provider_token, environment, series, cnpj, ie.
template <typename Json>
NfceSettings nfce_settings_from_config(const Json& cfg) {
    NfceSettings s;
    auto text = [&](const char* key, const std::string& fallback) {
        if (!cfg.is_object() || !cfg.contains(key)) return fallback;
        const auto& v = cfg.at(key);
        if (v.is_null()) return std::string();
        return v.is_string() ? v.template get<std::string>() : v.dump();
    };
    s.fiscal_mode = text("fiscal_mode", s.fiscal_mode);
    s.provider_url = text("nfce_provider_url", "");
    s.provider_token = text("nfce_provider_token", "");
    s.environment = text("environment", s.environment);
    s.series = text("series", s.series);
    s.cnpj = text("cnpj", "");
    s.ie = text("ie", "");
    return s;
}

struct NfceResult {
    std::string status;  // "AUTORIZADA", "REJEITADA", "NAO_CONFIGURADA" or "ERRO"
    std::string message;
    std::string access_key;
    std::string protocol;
    nlohmann::ordered_json raw;  // the integrator's answer, when there was one
};

struct NfceOptions {
    std::chrono::milliseconds timeout{30000};
};

// The request body: environment, series, issuer, items, discount ("5.00"), payment.
nlohmann::ordered_json nfce_request_body(const NfceSettings& settings, const Cart& items, const Decimal& discount,
                                         const std::string& payment);

// The integrator's answer body of a 2xx status: AUTORIZADA with key and protocol, REJEITADA
// with its message, or ERRO for text that is no UTF-8 JSON object. Never throws.
NfceResult read_nfce_answer(std::string_view answer);

NfceResult try_nfce(const NfceSettings& settings, const Cart& items, const Decimal& discount, const std::string& payment,
                    const NfceOptions& options = {});

// JSON text with ", " and ": " between items and non-ASCII characters kept: the form in
// which an integrator's answer is stored with the sale.
std::string json_response_text(const nlohmann::ordered_json& value);

}  // namespace nimbra
