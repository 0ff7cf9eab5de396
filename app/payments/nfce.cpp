/*
 * Builds NFC-e emission and cancellation requests for a REST integrator, posts them as JSON and
 * turns the answers into results. try_nfce checks the fiscal mode, the address and each item's
 * classification, then builds the body: discount_shares spreads the sale discount over lines, and
 * sent_tax normalises each line's tax fields. The body goes through post_to_integrator, and the
 * answer is read by emission_result. cancel_nfce follows the same post-and-read path with its own
 * body and checks. Refusals and transport failures come back as results carrying Portuguese
 * messages.
 */
#include "app/payments/nfce.h"

#include <algorithm>
#include <memory>

#include "common/http.h"
#include "common/url.h"

namespace nimbra {
namespace {

// Passed as the http body limit; a larger answer is reported through Failure::too_large.
constexpr std::size_t kMaxAnswerBytes = 4 * 1024 * 1024;

NfceResult error_result(std::string message) {
    NfceResult r;
    r.status = "ERRO";
    r.message = std::move(message);
    return r;
}

// Strips only ASCII whitespace; other Unicode spaces stay.
std::string trimmed(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// Rejects truncated sequences, overlong forms, surrogates and code points above U+10FFFF. Example:
// bytes C0 80 decode to 0, below the two-byte minimum 0x80, so false.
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
        // The last continuation byte must be at index i + extra, which has to be inside the text.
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
    // Non-string values come back as JSON text, e.g. 123 as "123" and an object in
    // json_response_text form.
    return v.is_string() ? v.get<std::string>() : json_response_text(v);
}

std::string failure_text(const http::Outcome& outcome, long timeout_ms) {
    if (outcome.failure == http::Failure::timed_out) {
        // Rounded up to whole seconds: 1500 ms reads as 2.
        const long seconds = (timeout_ms + 999) / 1000;
        return "O integrador NFC-e não respondeu em " + std::to_string(seconds) + " segundo(s).";
    }
    if (outcome.failure == http::Failure::too_large) return "A resposta do integrador NFC-e é grande demais.";
    return "Falha ao contatar o integrador NFC-e: " + outcome.error;
}

}  // namespace

// Like a compact dump, but with ", " and ": " separators and keys in the object's stored order.
// Invalid UTF-8 in strings is replaced. Example: {"a":[1,2]} becomes {"a": [1, 2]}.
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

std::vector<Decimal> discount_shares(const std::vector<Decimal>& line_totals, const Decimal& discount) {
    // 128-bit arithmetic keeps wanted * totals[i] from overflowing for large cent amounts.
    __extension__ typedef __int128 Int;
    auto cents = [](const Decimal& d) { return static_cast<Int>((dec(d) * Decimal(100)).to_integer().value_or(0)); };
    std::vector<Int> totals;
    Int sum = 0;
    for (const Decimal& t : line_totals) {
        totals.push_back(std::max<Int>(cents(t), 0));
        sum += totals.back();
    }
    // Negative line totals count as 0, and the discount is clamped to 0..sum, so shares never
    // total more than the lines.
    const Int wanted = std::clamp<Int>(cents(discount), 0, sum);
    std::vector<Int> shares(totals.size(), 0);
    std::vector<Int> fractions(totals.size(), 0);
    Int given = 0;
    for (std::size_t i = 0; i < totals.size() && sum > 0; ++i) {
        shares[i] = wanted * totals[i] / sum;
        fractions[i] = wanted * totals[i] % sum;
        given += shares[i];
    }
    std::vector<std::size_t> order(totals.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // stable_sort keeps line order among equal remainders, so ties favour earlier lines.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return fractions[a] > fractions[b]; });
    for (std::size_t k = 0; given < wanted && k < order.size(); ++k) {
        // A line already discounted to its full total gets no extra cent.
        if (shares[order[k]] < totals[order[k]]) {
            ++shares[order[k]];
            ++given;
        }
    }
    std::vector<Decimal> out;
    out.reserve(shares.size());
    for (Int c : shares) out.push_back(Decimal(static_cast<long long>(c)).divide(Decimal(100), 2));
    return out;
}

// Method names map to payment codes; any other method, including an empty one, gets "99".
std::string payment_code(std::string_view method) {
    if (method == "Dinheiro") return "01";
    if (method == "Crédito") return "03";
    if (method == "Débito") return "04";
    if (method == "PIX") return "17";
    return "99";
}

namespace {

// The classification as it goes out: the GTIN "SEM GTIN" when none, the unit upper-cased.
fiscal::TaxClassification sent_tax(fiscal::TaxClassification tax, const CartItem& line) {
    auto clean = [](std::string& s) { s = trimmed(s); };
    for (std::string* f : {&tax.ncm, &tax.cest, &tax.cfop, &tax.csosn_cst, &tax.origin, &tax.commercial_unit, &tax.gtin})
        clean(*f);
    // A blank unit takes the default for the line's unit; the unit is then upper-cased in ASCII
    // only.
    if (tax.commercial_unit.empty()) tax.commercial_unit = fiscal::commercial_unit_for(line.unit_or_default());
    for (char& c : tax.commercial_unit) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    tax.gtin = tax.gtin.empty() ? std::string("SEM GTIN") : fiscal::normalize_gtin(tax.gtin);
    return tax;
}

std::string item_label(const CartItem& line) {
    return line.code.empty() ? line.name : line.name + " (" + line.code + ")";
}

}  // namespace

// Checks run in order: the company's CRT first, then every item, collecting all of them. The
// buyer's document is checked only when every item passes. Each item's problems lose their
// trailing period and are joined with "; " into one bullet ending in a single period.
std::optional<std::string> nfce_request_problem(const NfceSettings& settings, const NfceRequest& request) {
    const std::optional<fiscal::Crt> crt = fiscal::parse_crt(settings.crt);
    if (!crt) return "Informe o regime tributário (CRT) da empresa em Ajustes antes de solicitar a NFC-e.";
    std::string lines;
    for (const NfceItem& item : request.items) {
        std::vector<std::string> problems;
        if (!item.tax)
            problems.emplace_back("sem cadastro de produto");
        else
            problems = fiscal::classification_problems(sent_tax(*item.tax, item.line), *crt);
        if (problems.empty()) continue;
        std::string joined;
        for (std::string p : problems) {
            if (!p.empty() && p.back() == '.') p.pop_back();
            joined += (joined.empty() ? "" : "; ") + p;
        }
        lines += "\n• " + item_label(item.line) + ": " + joined + ".";
    }
    if (!lines.empty())
        return "NFC-e não solicitada: complete a classificação fiscal destes produtos em Produtos." + lines;
    if (!trimmed(request.buyer_document).empty()) {
        std::string error;
        if (!fiscal::parse_document(request.buyer_document, &error)) return "Documento do comprador: " + error;
    }
    return std::nullopt;
}

nlohmann::ordered_json nfce_request_body(const NfceSettings& settings, const NfceRequest& request) {
    const std::optional<fiscal::Crt> crt = fiscal::parse_crt(settings.crt);
    // An unparsable CRT still sends "csosn", as does a CRT that uses CSOSN; only the other regimes
    // send "cst".
    const bool csosn = !crt || fiscal::crt_uses_csosn(*crt);
    nlohmann::ordered_json body;
    body["environment"] = settings.environment;
    body["series"] = settings.series;
    body["issuer"] = {{"cnpj", fiscal::strip_document(settings.cnpj)}, {"ie", settings.ie}, {"crt", trimmed(settings.crt)}};
    std::vector<Decimal> totals;
    for (const NfceItem& item : request.items) totals.push_back(dec(item.line.line_amount()));
    const std::vector<Decimal> shares = discount_shares(totals, request.discount);
    body["items"] = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < request.items.size(); ++i) {
        const NfceItem& item = request.items[i];
        nlohmann::ordered_json j = to_json(item.line);
        // An item without a classification is sent with a default-constructed one through the same
        // cleaning.
        const fiscal::TaxClassification tax = sent_tax(item.tax.value_or(fiscal::TaxClassification{}), item.line);
        j["ncm"] = tax.ncm;
        j["cfop"] = tax.cfop;
        j[csosn ? "csosn" : "cst"] = tax.csosn_cst;
        j["origin"] = tax.origin;
        if (!tax.cest.empty()) j["cest"] = tax.cest;
        j["commercial_unit"] = tax.commercial_unit;
        j["gtin"] = tax.gtin;
        j["total"] = totals[i].to_string();
        j["discount"] = shares[i].to_string();
        body["items"].push_back(std::move(j));
    }
    body["discount"] = dec(request.discount).to_string();
    // "payment" carries the first method, or an empty string when there are no payments;
    // "payments" lists them all.
    body["payment"] = request.payments.empty() ? std::string() : request.payments.front().method;
    body["payments"] = nlohmann::ordered_json::array();
    for (const NfcePayment& p : request.payments)
        body["payments"].push_back({{"method", p.method}, {"code", payment_code(p.method)}, {"amount", dec(p.amount).to_string()}});
    body["change"] = dec(request.change).to_string();
    if (!trimmed(request.buyer_document).empty()) {
        const std::optional<fiscal::Document> doc = fiscal::parse_document(request.buyer_document);
        const std::string digits = doc ? doc->digits : fiscal::strip_document(request.buyer_document);
        nlohmann::ordered_json dest;
        // A document that does not parse as a CNPJ goes under "cpf", with digits stripped from the
        // raw text when parsing fails.
        dest[doc && doc->kind == fiscal::DocumentKind::Cnpj ? "cnpj" : "cpf"] = digits;
        if (!trimmed(request.buyer_name).empty()) dest["name"] = trimmed(request.buyer_name);
        body["dest"] = std::move(dest);
    }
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
    // Parsing without exceptions; invalid JSON comes back as a discarded value checked below.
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
    // The HTTPS rule is checked first, so plain http is allowed only for a loopback host; the
    // address shape is checked after.
    if (url.scheme != "https" && !is_loopback_host(url.host)) return failed("O integrador NFC-e deve usar HTTPS.");
    if (!parsed || (url.scheme != "https" && url.scheme != "http")) return failed("O endereço do integrador NFC-e é inválido.");
    try {
        http::Request request;
        request.method = "POST";
        request.url = address;
        request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
        if (!token.empty()) request.headers.emplace_back("Authorization", "Bearer " + token);
        request.body = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        // The timeout is at least 1 ms, and the same value is used in the timeout message.
        const long timeout_ms = static_cast<long>(std::max<long long>(1, options.timeout.count()));
        request.timeout = std::chrono::milliseconds(timeout_ms);
        request.body_limit = kMaxAnswerBytes;
        // Plain http reaches only a loopback integrator (checked above); no redirects anywhere.
        const http::Outcome outcome = http::perform(request);
        // A request the http layer refuses, such as a redirect, is reported as an invalid address.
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
    // A missing key reads as JSON null, which truthy and as_text treat as empty.
    return data.contains(key) ? data.at(key) : nlohmann::ordered_json();
}

std::size_t utf8_chars(std::string_view s) {
    std::size_t n = 0;
    // Counts every byte that is not a continuation byte, i.e. code points of valid UTF-8: "ção"
    // counts 3.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n;
}

}  // namespace

namespace {

// An emission answer: authorised with its access key, or refused with its message.
NfceResult emission_result(nlohmann::ordered_json data) {
    NfceResult result;
    const auto authorized = field(data, "authorized");
    // Authorised only when "authorized" is boolean true and the access key is truthy; a string
    // "true" is a refusal. The raw answer is kept on both paths.
    if (authorized.is_boolean() && authorized.get<bool>() && truthy(field(data, "access_key"))) {
        result.status = "AUTORIZADA";
        result.access_key = as_text(field(data, "access_key"));
        result.protocol = as_text(field(data, "protocol"));
        result.qrcode = trimmed(as_text(field(data, "qrcode")));
        result.url_consulta = trimmed(as_text(field(data, "url_consulta")));
        result.authorized_at = trimmed(as_text(field(data, "authorized_at")));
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

// Reads an answer text already received, through the same parse and classification as try_nfce.
NfceResult read_nfce_answer(std::string_view answer) {
    IntegratorAnswer parsed = parse_integrator_answer(answer);
    if (!parsed.data) return error_result(parsed.error);
    return emission_result(std::move(*parsed.data));
}

NfceResult try_nfce(const NfceSettings& settings, const NfceRequest& request, const NfceOptions& options) {
    NfceResult result;
    // Any mode other than "integrador_rest" returns NAO_CONFIGURADA without checking the request
    // or contacting anything.
    if (settings.fiscal_mode != "integrador_rest") {
        result.status = "NAO_CONFIGURADA";
        result.message = "Modo fiscal está como local.";
        return result;
    }
    const std::string address = trimmed(settings.provider_url);
    if (address.empty()) return error_result("Configure o endpoint do integrador NFC-e.");
    if (auto problem = nfce_request_problem(settings, request)) return error_result(*problem);
    IntegratorAnswer answer;
    try {
        answer = post_to_integrator(address, trimmed(settings.provider_token), nfce_request_body(settings, request),
                                    options);
    } catch (const std::exception& e) {
        return error_result(std::string("Falha ao contatar o integrador NFC-e: ") + e.what());
    }
    if (!answer.data) return error_result(answer.error);
    return emission_result(std::move(*answer.data));
}

std::optional<std::string> nfce_cancel_reason_problem(std::string_view reason) {
    // Counts characters, not bytes, after trimming, so an accented letter counts once.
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
    // Captures the result by reference and returns a copy, so fields set before the call, such as
    // raw, travel with the message.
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
    // Counts as cancelled only when "cancelled" is boolean true and a non-blank protocol comes
    // back. Without a protocol the raw answer is kept but the request is reported refused.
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
