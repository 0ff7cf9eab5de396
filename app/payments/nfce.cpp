#include "app/payments/nfce.h"

#include <algorithm>
#include <memory>

#include "common/http.h"
#include "common/url.h"

namespace nimbra {
namespace {

constexpr std::size_t kMaxAnswerBytes = 4 * 1024 * 1024;

NfceResult error_result(std::string message) {
    NfceResult r;
    r.status = "ERRO";
    r.message = std::move(message);
    return r;
}

std::string trimmed(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return std::string(s);
}

bool valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = p[i];
        std::size_t extra;
        unsigned min;
        unsigned cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, min = 0x80, cp = c & 0x1Fu;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, min = 0x800, cp = c & 0x0Fu;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000, cp = c & 0x07u;
        } else {
            return false;
        }
        if (i + extra >= n) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3Fu);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// Python-like truth of a JSON value: null, false, 0, "" and empty containers are false.
bool truthy(const nlohmann::ordered_json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return v.get<long long>() != 0;
    if (v.is_number_unsigned()) return v.get<unsigned long long>() != 0;
    if (v.is_number_float()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get<std::string>().empty();
    return !v.empty();
}

std::string as_text(const nlohmann::ordered_json& v) {
    if (v.is_null()) return {};
    return v.is_string() ? v.get<std::string>() : json_response_text(v);
}

std::string failure_text(const http::Outcome& outcome, long timeout_ms) {
    if (outcome.failure == http::Failure::timed_out) {
        const long seconds = (timeout_ms + 999) / 1000;
        return "O integrador NFC-e não respondeu em " + std::to_string(seconds) + " segundo(s).";
    }
    if (outcome.failure == http::Failure::too_large) return "A resposta do integrador NFC-e é grande demais.";
    return "Falha ao contatar o integrador NFC-e: " + outcome.error;
}

}  // namespace

std::string json_response_text(const nlohmann::ordered_json& value) {
    using J = nlohmann::ordered_json;
    switch (value.type()) {
        case J::value_t::object: {
            std::string out = "{";
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += ", ";
                first = false;
                out += J(it.key()).dump(-1, ' ', false) + ": " + json_response_text(it.value());
            }
            return out + "}";
        }
        case J::value_t::array: {
            std::string out = "[";
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ", ";
                first = false;
                out += json_response_text(item);
            }
            return out + "]";
        }
        default: return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

nlohmann::ordered_json nfce_request_body(const NfceSettings& settings, const Cart& items, const Decimal& discount,
                                         const std::string& payment) {
    nlohmann::ordered_json body;
    body["environment"] = settings.environment;
    body["series"] = settings.series;
    body["issuer"] = {{"cnpj", settings.cnpj}, {"ie", settings.ie}};
    body["items"] = nlohmann::ordered_json::array();
    for (const CartItem& item : items) body["items"].push_back(to_json(item));
    body["discount"] = dec(discount).to_string();
    body["payment"] = payment;
    return body;
}

namespace {

// One JSON POST to an integrator address: the answer object, or the reason there is none.
struct IntegratorAnswer {
    std::optional<nlohmann::ordered_json> data;
    std::string error;
};

// The integrator's answer text as a JSON object, or the reason it is not one.
IntegratorAnswer parse_integrator_answer(std::string_view answer) {
    auto failed = [](std::string message) { return IntegratorAnswer{std::nullopt, std::move(message)}; };
    if (!valid_utf8(answer)) return failed("A resposta do integrador NFC-e não está em UTF-8.");
    nlohmann::ordered_json data = nlohmann::ordered_json::parse(answer, nullptr, false);
    if (data.is_discarded()) return failed("A resposta do integrador NFC-e não é um JSON válido.");
    if (!data.is_object()) return failed("A resposta do integrador NFC-e não é um objeto JSON.");
    return {std::move(data), {}};
}

IntegratorAnswer post_to_integrator(const std::string& address, const std::string& token,
                                    const nlohmann::ordered_json& payload, const NfceOptions& options) {
    auto failed = [](std::string message) { return IntegratorAnswer{std::nullopt, std::move(message)}; };
    UrlParts url;
    const bool parsed = split_url(address, url) && !url.host.empty();
    if (url.scheme != "https" && !is_loopback_host(url.host)) return failed("O integrador NFC-e deve usar HTTPS.");
    if (!parsed || (url.scheme != "https" && url.scheme != "http")) return failed("O endereço do integrador NFC-e é inválido.");
    try {
        http::Request request;
        request.method = "POST";
        request.url = address;
        request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
        if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
        request.body = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        const long timeout_ms = static_cast<long>(std::max<long long>(1, options.timeout.count()));
        request.timeout = std::chrono::milliseconds(timeout_ms);
        request.body_limit = kMaxAnswerBytes;
        // Plain http reaches only a loopback integrator (checked above); no redirects anywhere.
        const http::Outcome outcome = http::perform(request);
        if (outcome.failure == http::Failure::not_allowed) return failed("O endereço do integrador NFC-e é inválido.");
        if (!outcome.ok()) return failed(failure_text(outcome, timeout_ms));
        const long status = outcome.response.status;
        if (status < 200 || status >= 300) return failed("O integrador NFC-e respondeu com o status HTTP " + std::to_string(status) + ".");

        return parse_integrator_answer(outcome.response.body);
    } catch (const std::exception& e) {
        return failed(std::string("Falha ao contatar o integrador NFC-e: ") + e.what());
    }
}

nlohmann::ordered_json field(const nlohmann::ordered_json& data, const char* key) {
    return data.contains(key) ? data.at(key) : nlohmann::ordered_json();
}

std::size_t utf8_chars(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

}  // namespace

namespace {

// An emission answer: authorised with its access key, or refused with its message.
NfceResult emission_result(nlohmann::ordered_json data) {
    NfceResult result;
    const auto authorized = field(data, "authorized");
    if (authorized.is_boolean() && authorized.get<bool>() && truthy(field(data, "access_key"))) {
        result.status = "AUTORIZADA";
        result.access_key = as_text(field(data, "access_key"));
        result.protocol = as_text(field(data, "protocol"));
        result.raw = std::move(data);
        return result;
    }
    result.status = "REJEITADA";
    const auto message = field(data, "message");
    result.message = truthy(message) ? as_text(message) : std::string("Emissão não autorizada.");
    result.raw = std::move(data);
    return result;
}

}  // namespace

NfceResult read_nfce_answer(std::string_view answer) {
    IntegratorAnswer parsed = parse_integrator_answer(answer);
    if (!parsed.data) return error_result(parsed.error);
    return emission_result(std::move(*parsed.data));
}

NfceResult try_nfce(const NfceSettings& settings, const Cart& items, const Decimal& discount, const std::string& payment,
                    const NfceOptions& options) {
    NfceResult result;
    if (settings.fiscal_mode != "integrador_rest") {
        result.status = "NAO_CONFIGURADA";
        result.message = "Modo fiscal está como local.";
        return result;
    }
    const std::string address = trimmed(settings.provider_url);
    if (address.empty()) return error_result("Configure o endpoint do integrador NFC-e.");
    IntegratorAnswer answer;
    try {
        answer = post_to_integrator(address, trimmed(settings.provider_token),
                                    nfce_request_body(settings, items, discount, payment), options);
    } catch (const std::exception& e) {
        return error_result(std::string("Falha ao contatar o integrador NFC-e: ") + e.what());
    }
    if (!answer.data) return error_result(answer.error);
    return emission_result(std::move(*answer.data));
}

std::optional<std::string> nfce_cancel_reason_problem(std::string_view reason) {
    const std::size_t n = utf8_chars(trimmed(reason));
    if (n >= NFCE_CANCEL_REASON_MIN && n <= NFCE_CANCEL_REASON_MAX) return std::nullopt;
    return "O motivo do cancelamento da NFC-e deve ter de 15 a 255 caracteres (tem " + std::to_string(n) + ").";
}

nlohmann::ordered_json nfce_cancel_body(const NfceCancelRequest& request) {
    nlohmann::ordered_json body;
    body["access_key"] = request.access_key;
    body["protocol"] = request.protocol;
    body["reason"] = trimmed(request.reason);
    return body;
}

NfceCancelResult cancel_nfce(const NfceSettings& settings, const NfceCancelRequest& request,
                             const NfceOptions& options) {
    NfceCancelResult result;
    auto refused = [&](std::string message) {
        result.message = std::move(message);
        return result;
    };
    const std::string address = trimmed(settings.cancel_url);
    if (address.empty()) {
        return refused("O cancelamento da NFC-e não está configurado: informe o endereço de cancelamento do "
                       "integrador (nfce_cancel_url).");
    }
    if (trimmed(request.access_key).empty()) return refused("Esta venda não tem a chave de acesso da NFC-e.");
    if (auto problem = nfce_cancel_reason_problem(request.reason)) return refused(*problem);
    IntegratorAnswer answer;
    try {
        answer = post_to_integrator(address, trimmed(settings.provider_token), nfce_cancel_body(request), options);
    } catch (const std::exception& e) {
        return refused(std::string("Falha ao contatar o integrador NFC-e: ") + e.what());
    }
    if (!answer.data) return refused(answer.error);
    nlohmann::ordered_json& data = *answer.data;
    const auto cancelled = field(data, "cancelled");
    if (cancelled.is_boolean() && cancelled.get<bool>()) {
        result.protocol = trimmed(as_text(field(data, "protocol")));
        if (result.protocol.empty()) {
            result.raw = std::move(data);
            return refused("O integrador NFC-e não informou o protocolo do cancelamento.");
        }
        result.cancelled = true;
        result.raw = std::move(data);
        return result;
    }
    const auto message = field(data, "message");
    result.raw = std::move(data);
    return refused(truthy(message) ? as_text(message) : std::string("Cancelamento da NFC-e não autorizado."));
}

}  // namespace nimbra
