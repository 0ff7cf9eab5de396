/*
 * Talks to a Supabase HTTP service. Every call goes through json_request, which adds the key and
 * bearer headers, checks them, honours a shared cancel level, performs the call through
 * common/http and turns each transport failure or non-2xx status into an exception, CloudBusyError
 * for 429 and 503. sign_in, sign_up, refresh_session, rpc, rest and read_page are thin wrappers
 * over it; the auth calls store the tokens and user id they receive on the client. read_page
 * relies on json_request saving the answer's Content-Range just before it returns. Process-wide
 * atomic counters total requests and bytes over all clients, and the free helpers parse headers,
 * repair text and decide which plain-http URLs count as loopback.
 */
#include "app/cloud/supabase_client.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <chrono>

#include "common/build_settings.h"
#include "common/http.h"

namespace nimbra {

namespace {

using nlohmann::json;

// Shared by every client on every thread; atomics let concurrent runs add without a lock, and the
// static accessors read them.
std::atomic<std::uint64_t> g_requests_sent{0};
std::atomic<std::uint64_t> g_bytes_sent{0};
std::atomic<std::uint64_t> g_bytes_received{0};

// The largest answer read: far above any page the synchronisation asks for, and refused
// as such rather than cut.
constexpr std::size_t kAnswerLimit = 64u << 20;

// All-blank input gives empty text; otherwise leading and trailing ASCII whitespace is cut, e.g. "
// abc\n" gives "abc".
std::string trimmed(std::string_view text) {
    const char* blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

// ASCII case-insensitive comparison, so an extra header replaces a default one whatever its
// capitalisation, e.g. "accept" matches "Accept".
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Empty text is rejected, so an empty port, total or address part fails without a separate check.
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_loopback_ipv4(std::string_view host) {
    int parts = 0;
    std::size_t start = 0;
    while (true) {
        const auto dot = host.find('.', start);
        const auto part = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!all_digits(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
        const int value = std::stoi(std::string(part));
        if (value > 255 || (parts == 0 && value != 127)) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 4;
}

// Bytes as UTF-8, each malformed sequence replaced by U+FFFD.
std::string utf8_replacing_invalid(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // lo and hi narrow only the second byte, which excludes overlong forms (after E0 and F0),
        // surrogates (after ED) and code points above U+10FFFF (after F4). Lead bytes C0, C1 and
        // F5–FF keep len 0 and are always replaced.
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        std::size_t good = 0;
        if (len > 0) {
            good = 1;
            // Stops at the first byte out of range or at the end of input; good counts the lead
            // byte plus the valid continuation bytes seen.
            for (std::size_t k = 1; k < len && i + k < n; ++k) {
                const unsigned char b = s[i + k];
                const unsigned char min = (k == 1) ? lo : 0x80;
                const unsigned char max = (k == 1) ? hi : 0xBF;
                if (b < min || b > max) break;
                ++good;
            }
        }
        if (len > 0 && good == len) {
            out.append(in.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            // A truncated sequence, meaning its lead plus its valid continuations, becomes a
            // single replacement, and decoding resumes at the offending byte: E2 82 41 gives one
            // U+FFFD followed by "A".
            i += std::max<std::size_t>(good, 1);
        }
    }
    return out;
}

// Also true for empty text, so an empty 2xx body becomes null json.
bool is_blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

// First `limit` characters (code points) of valid UTF-8 text.
std::string first_chars(const std::string& text, std::size_t limit) {
    // Only lead bytes (those not of the form 10xxxxxx) are counted, so the cut always falls on a
    // character boundary: limit 2 on "aéb" returns "aé".
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == limit) return text.substr(0, i);
            ++count;
        }
    }
    return text;
}

// A value that counts as given: not null, not false, not zero, not empty.
bool present(const json& value) {
    if (value.is_null()) return false;
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    if (value.is_boolean()) return value.get<bool>();
    // Any nonzero number counts, 0.5 included; arrays and objects count when they are not empty.
    if (value.is_number()) return value.get<double>() != 0.0;
    return !value.empty();
}

std::string text_of(const json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    // Values that are not strings come back as compact JSON, with invalid UTF-8 replaced rather
    // than thrown on.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string error_detail(const std::string& body) {
    // Parsed without exceptions: a body that is not JSON gives a discarded value rather than an
    // object, and the body is returned as it stands.
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_object()) {
        // Checked in this order, and the first given value (see present()) wins:
        // {"message":"x","error":"y"} gives "x".
        for (const char* name : {"msg", "message", "error_description", "error"}) {
            const auto it = parsed.find(name);
            if (it != parsed.end() && present(*it)) return text_of(*it);
        }
    }
    return body;
}

std::string member_text(const json& object, const char* name) {
    if (!object.is_object()) return {};
    const auto it = object.find(name);
    return it == object.end() ? std::string() : text_of(*it);
}

// Empty when the answer or its "user" is not an object, or when there is no id.
std::string user_id_of(const json& answer) {
    if (!answer.is_object()) return {};
    const auto it = answer.find("user");
    return it == answer.end() ? std::string() : member_text(*it, "id");
}

bool header_value_ok(std::string_view value) {
    // The length 3 is given explicitly so that the NUL is part of the searched set; with CR or LF,
    // a value could start a new header line.
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

CloudEndpoint CloudEndpoint::from_build() {
    return CloudEndpoint{build::kSupabaseUrl, build::kSupabasePublishableKey};
}

// After trimming, trailing slashes are removed so that paths beginning with "/" join without a
// doubled slash.
SupabaseClient::SupabaseClient(std::string_view base_url_in, std::string_view key_in, std::string_view access_token_in,
                               std::string_view refresh_token_in)
    : base_url(trimmed(base_url_in)),
      key(trimmed(key_in)),
      access_token(trimmed(access_token_in)),
      refresh_token(trimmed(refresh_token_in)) {
    while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
}

bool SupabaseClient::configured() const {
    if (key.empty()) return false;
    // Plain http is accepted only for loopback hosts; any other base leaves the client
    // unconfigured, and every request then throws kMsgNotConfigured.
    return base_url.starts_with("https://") || is_loopback_http_url(base_url);
}

std::uint64_t SupabaseClient::requests_sent() { return g_requests_sent.load(); }
std::uint64_t SupabaseClient::bytes_sent() { return g_bytes_sent.load(); }
std::uint64_t SupabaseClient::bytes_received() { return g_bytes_received.load(); }

// Takes the part after the last slash, so "0-49/1234" gives 1234; "*" or more than 18 digits give
// nullopt, and the length cap keeps stoll within long long.
std::optional<long long> content_range_total(std::string_view content_range) {
    const auto slash = content_range.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view total = content_range.substr(slash + 1);
    if (!all_digits(total) || total.size() > 18) return std::nullopt;
    return std::stoll(std::string(total));
}

std::optional<int> retry_after_seconds(std::string_view value) {
    const std::string text = trimmed(value);
    // A delay in seconds with more than six digits becomes 999999, which keeps stoi from
    // overflowing. An HTTP date becomes the seconds left from now, clamped to 0 for a date already
    // past.
    if (all_digits(text)) return text.size() > 6 ? 999999 : std::stoi(text);
    if (text.empty()) return std::nullopt;
    const auto when = http::parse_http_date(text);
    if (!when) return std::nullopt;
    const auto left = *when - static_cast<long long>(std::time(nullptr));
    return static_cast<int>(std::clamp<long long>(left, 0, 999999));
}

json SupabaseClient::json_request(std::string_view method, std::string_view path, const json* body, bool auth,
                                   const HttpHeaders& extra_headers, int timeout_seconds) {
    if (!configured()) throw CloudError(std::string(kMsgNotConfigured));

    std::string payload;
    if (body) payload = body->dump(-1, ' ', false, json::error_handler_t::replace);

    // With auth, the bearer is the session's access token, or the key itself when there is no
    // session.
    HttpHeaders headers{{"Accept", "application/json"}, {"apikey", key}};
    if (body) headers.emplace_back("Content-Type", "application/json");
    if (auth) headers.emplace_back("Authorization", "Bearer " + (access_token.empty() ? key : access_token));
    // Extra headers override defaults of the same name, matched case-insensitively, instead of
    // being sent twice; new names such as Prefer are appended.
    for (const auto& extra : extra_headers) {
        const auto same = std::find_if(headers.begin(), headers.end(),
                                       [&](const auto& h) { return iequals(h.first, extra.first); });
        if (same != headers.end()) {
            same->second = extra.second;
        } else {
            headers.push_back(extra);
        }
    }
    // The check runs after merging, so extra headers are covered too; a colon in a name, or CR, LF
    // or NUL anywhere, stops the request before anything is sent.
    for (const auto& [name, value] : headers) {
        if (!header_value_ok(name) || !header_value_ok(value) || name.find(':') != std::string::npos) {
            throw CloudError("Cabeçalho de requisição inválido.");
        }
    }

    // At kRefuseNew or above nothing new goes out, and the request counter is not incremented.
    if (cancel_ && cancel_->level.load() >= CloudCancel::kRefuseNew) {
        throw CloudError(std::string(kMsgNoConnection) + "operação cancelada.");
    }
    http::Request request;
    request.method = std::string(method);
    request.url = base_url + std::string(path);
    request.headers = headers;
    // A POST always carries a body, which is empty when none was given.
    if (body || method == "POST") request.body = std::move(payload);
    request.timeout = std::chrono::seconds(timeout_seconds);
    request.body_limit = kAnswerLimit;
    request.user_agent = std::string("NimbraFiscal/") + build::kAppVersion;
    // Passing the level to http lets a later kAbortTransfers break off this transfer part-way.
    if (cancel_) request.cancel = &cancel_->level;

    g_requests_sent.fetch_add(1);
    // Cleared before each call, so a failed request never leaves an earlier page's range for
    // read_page.
    last_content_range_.clear();
    const http::Outcome outcome = http::perform(request);
    g_bytes_sent.fetch_add(outcome.bytes_sent);
    g_bytes_received.fetch_add(outcome.bytes_received);
    switch (outcome.failure) {
        case http::Failure::none: break;
        case http::Failure::cancelled: throw CloudError(std::string(kMsgNoConnection) + "operação cancelada.");
        case http::Failure::not_allowed: throw CloudError(std::string(kMsgNotConfigured));
        case http::Failure::too_large:
            throw CloudError(std::string(kMsgNoConnection) + "resposta maior que o limite de " +
                             std::to_string(kAnswerLimit / (1u << 20)) + " MiB.");
        case http::Failure::timed_out:
            // The request went out and the answer did not come in time.
            if (outcome.request_sent) throw std::runtime_error("Tempo esgotado aguardando a resposta do servidor.");
            [[fallthrough]];
        case http::Failure::transport: throw CloudError(std::string(kMsgNoConnection) + outcome.error);
    }

    const long status = outcome.response.status;
    const std::string answer_content_range = http::header_value(outcome.response.headers, "Content-Range").value_or("");
    const std::string answer_retry_after = http::header_value(outcome.response.headers, "Retry-After").value_or("");
    // Invalid bytes are replaced before parsing, so neither the parse nor the error texts meet
    // malformed UTF-8; a 2xx body that is not JSON still makes json::parse throw.
    const std::string text = utf8_replacing_invalid(outcome.response.body);
    if (status >= 200 && status <= 299) {
        last_content_range_ = answer_content_range;
        if (is_blank(text)) return json();
        return json::parse(text);
    }
    if (status == 429 || status == 503) {
        // Without a usable Retry-After, CloudBusyError carries kDefaultRetryAfterSeconds as the
        // wait.
        const int wait = retry_after_seconds(answer_retry_after).value_or(kDefaultRetryAfterSeconds);
        throw CloudBusyError("Servidor HTTP " + std::to_string(status) + ": " + first_chars(error_detail(text), 500),
                             wait);
    }
    // The error detail is cut to 500 characters, on a character boundary.
    throw CloudError("Servidor HTTP " + std::to_string(status) + ": " + first_chars(error_detail(text), 500));
}

json SupabaseClient::sign_in(std::string_view email, std::string_view password) {
    const json body{{"email", email}, {"password", password}};
    json answer = json_request("POST", "/auth/v1/token?grant_type=password", &body, false);
    // A blank answer becomes an empty object, so the member lookups below return empty text.
    if (answer.is_null()) answer = json::object();
    access_token = member_text(answer, "access_token");
    refresh_token = member_text(answer, "refresh_token");
    user_id = user_id_of(answer);
    // The tokens and user id are overwritten before this check, so a failed sign-in leaves the
    // client with empty tokens.
    if (access_token.empty()) throw CloudError(std::string(kMsgNoSession));
    return answer;
}

json SupabaseClient::sign_up(std::string_view email, std::string_view password) {
    const json body{{"email", email}, {"password", password}};
    json answer = json_request("POST", "/auth/v1/signup", &body, false);
    // An accepted sign-up may return no token; the answer is handed back as it came, and nothing
    // is stored on the client.
    if (answer.is_null()) answer = json::object();
    return answer;
}

json SupabaseClient::refresh_session() {
    if (refresh_token.empty()) throw CloudError(std::string(kMsgLoginFirst));
    const json body{{"refresh_token", refresh_token}};
    json answer = json_request("POST", "/auth/v1/token?grant_type=refresh_token", &body, false);
    if (answer.is_null()) answer = json::object();
    access_token = member_text(answer, "access_token");
    // The refresh token and user id are replaced only when the answer gives new ones. The access
    // token is always replaced, with empty text when the answer has none, in which case the call
    // throws.
    if (auto renewed = member_text(answer, "refresh_token"); !renewed.empty()) refresh_token = std::move(renewed);
    if (auto id = user_id_of(answer); !id.empty()) user_id = std::move(id);
    if (access_token.empty()) throw CloudError(std::string(kMsgRenewFailed));
    return answer;
}

json SupabaseClient::rpc(std::string_view name, const json& body) {
    // A null or empty body is sent as {}.
    const json sent = (body.is_null() || body.empty()) ? json::object() : body;
    return json_request("POST", "/rest/v1/rpc/" + std::string(name), &sent);
}

json SupabaseClient::rest(std::string_view method, std::string_view resource, const json* body,
                          std::string_view prefer) {
    while (!resource.empty() && resource.front() == '/') resource.remove_prefix(1);
    HttpHeaders extra;
    if (!prefer.empty()) extra.emplace_back("Prefer", std::string(prefer));
    return json_request(method, "/rest/v1/" + std::string(resource), body, true, extra);
}

RestPage SupabaseClient::read_page(std::string_view resource, std::string_view prefer) {
    RestPage page;
    page.rows = rest("GET", resource, nullptr, prefer);
    if (page.rows.is_null()) page.rows = json::array();
    // nullopt when the answer had no Content-Range or its total is "*".
    page.total = content_range_total(last_content_range_);
    return page;
}

// Percent-encodes every byte except ASCII letters, digits and "-._~": "a b&c" becomes "a%20b%26c".
std::string query_value(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

std::string user_error_text(std::string_view error) {
    std::string out(error);
    constexpr std::string_view from = "Supabase";
    constexpr std::string_view to = "servidor";
    // The search resumes after the inserted text, so a replacement is never scanned again.
    for (auto pos = out.find(from); pos != std::string::npos; pos = out.find(from, pos + to.size())) {
        out.replace(pos, from.size(), to);
    }
    return out;
}

bool is_loopback_http_url(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    if (!url.starts_with(scheme)) return false;
    std::string_view authority = url.substr(scheme.size());
    // The authority ends at the first "/", "?" or "#"; user info (an "@") is refused outright.
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return false;

    std::string_view host;
    std::string_view rest;
    // A bracketed host must be exactly "::1"; any other host must be "localhost", in any case, or
    // a 127.x.x.x address.
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(1, close - 1);
        rest = authority.substr(close + 1);
        if (host != "::1") return false;
    } else {
        const auto colon = authority.find(':');
        host = authority.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
        if (!iequals(host, "localhost") && !is_loopback_ipv4(host)) return false;
    }
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    const auto port = rest.substr(1);
    // An optional port must have 1–5 digits and be at most 65535: ":54321" passes, while ":" alone
    // or ":99999" fails.
    return all_digits(port) && port.size() <= 5 && std::stoi(std::string(port)) <= 65535;
}

}  // namespace nimbra
