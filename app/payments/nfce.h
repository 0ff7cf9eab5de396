// Electronic fiscal receipt (NFC-e) through the shop's integrator: one JSON POST per
// sale, turned into a fiscal status. Never throws.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <vector>

#include "app/core/cart_item.h"
#include "app/core/fiscal_ids.h"
#include "app/core/money.h"

namespace nimbra {

struct NfceSettings {
    std::string fiscal_mode = "local";  // only "integrador_rest" calls the integrator
    std::string provider_url;
    std::string provider_token;  // sent as a bearer token, never logged
    std::string cancel_url;      // where cancellations go; same rules as provider_url
    std::string environment = "homologacao";
    std::string series = "1";
    std::string cnpj;
    std::string ie;
    std::string crt = "1";  // the shop's tax regime (Código de Regime Tributário)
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
    s.cancel_url = text("nfce_cancel_url", "");
    s.environment = text("environment", s.environment);
    s.series = text("series", s.series);
    s.cnpj = text("cnpj", "");
    s.ie = text("ie", "");
    s.crt = text("crt", s.crt);
    return s;
}

struct NfceResult {
    std::string status;  // "AUTORIZADA", "REJEITADA", "NAO_CONFIGURADA" or "ERRO"
    std::string message;
    std::string access_key;
    std::string protocol;
    std::string qrcode;         // the consultation QR content, when the answer carries it
    std::string url_consulta;   // the consultation address, when the answer carries it
    std::string authorized_at;  // when the protocol was given, when the answer says
    nlohmann::ordered_json raw;  // the integrator's answer, when there was one
};

// One item of the NFC-e: the line as sold and its product's tax classification.
struct NfceItem {
    CartItem line;
    // Nothing for a line without a product (or whose product is gone): it cannot be sent.
    std::optional<fiscal::TaxClassification> tax;
};

// One payment form (detPag): its name as the counter shows it and the amount handed over.
struct NfcePayment {
    std::string method;  // "Dinheiro", "PIX", "Crédito", "Débito" or "Outro"
    Decimal amount;
};

// What the counter asks the integrator to issue.
struct NfceRequest {
    std::vector<NfceItem> items;
    Decimal discount;  // the sale's, already within the subtotal
    std::vector<NfcePayment> payments;
    Decimal change;               // handed back (vTroco)
    std::string buyer_document;   // stored form (CPF or CNPJ, no punctuation); empty: no buyer
    std::string buyer_name;       // when known
};

// The discount spread over the line totals in proportion, in whole cents, the remaining
// cents to the largest fractions (earlier lines first): the shares add up to the discount
// exactly and none exceeds its line. A discount above the sum is taken as the sum.
std::vector<Decimal> discount_shares(const std::vector<Decimal>& line_totals, const Decimal& discount);

// The NF-e code of a payment form (tPag): "01" cash, "03" credit, "04" debit, "17" PIX, else "99".
std::string payment_code(std::string_view method);

// Why the request cannot go to the integrator (a product's missing or wrong classification,
// an unknown tax regime, a buyer document that does not check), or nothing.
std::optional<std::string> nfce_request_problem(const NfceSettings& settings, const NfceRequest& request);

struct NfceOptions {
    std::chrono::milliseconds timeout{30000};
};

// The request body (the integrator contract in the README): environment, series, issuer
// (cnpj, ie, crt), items with their tax fields, total and share of the discount, discount,
// payment, payments, change and, with a buyer, dest.
nlohmann::ordered_json nfce_request_body(const NfceSettings& settings, const NfceRequest& request);

// The integrator's answer body of a 2xx status: AUTORIZADA with key and protocol (and the
// QR content, consultation address and authorisation time when given), REJEITADA with its
// message, or ERRO for text that is no UTF-8 JSON object. Never throws.
NfceResult read_nfce_answer(std::string_view answer);

// A request with a problem (nfce_request_problem) comes back as ERRO with it, unsent.
NfceResult try_nfce(const NfceSettings& settings, const NfceRequest& request, const NfceOptions& options = {});

// Cancelling an authorised NFC-e: one JSON POST to the cancellation address with the access
// key, the authorisation protocol and the reason. Never throws.
struct NfceCancelRequest {
    std::string access_key;
    std::string protocol;  // of the authorisation
    std::string reason;    // 15 to 255 characters, as the fiscal authority requires
};

struct NfceCancelResult {
    bool cancelled = false;
    std::string message;   // why not, when not cancelled
    std::string protocol;  // of the cancellation
    nlohmann::ordered_json raw;
};

inline constexpr std::size_t NFCE_CANCEL_REASON_MIN = 15;
inline constexpr std::size_t NFCE_CANCEL_REASON_MAX = 255;

// The refusal text for a reason outside 15..255 characters (trimmed, counted in characters),
// or nothing when it fits.
std::optional<std::string> nfce_cancel_reason_problem(std::string_view reason);

nlohmann::ordered_json nfce_cancel_body(const NfceCancelRequest& request);

// Not configured, refused, unreachable or an unreadable answer: not cancelled, with the reason.
NfceCancelResult cancel_nfce(const NfceSettings& settings, const NfceCancelRequest& request,
                             const NfceOptions& options = {});

// JSON text with ", " and ": " between items and non-ASCII characters kept: the form in
// which an integrator's answer is stored with the sale.
std::string json_response_text(const nlohmann::ordered_json& value);

}  // namespace nimbra
