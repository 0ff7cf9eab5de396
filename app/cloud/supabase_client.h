// The application's only way to the cloud service: sign-in, session renewal, table and
// function calls with JSON over HTTPS (the shared client of common/http.h). A client lives for one sign-in attempt or
// one synchronisation run and belongs to the thread that created it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/http.h"

namespace nimbra {

// A failure whose text is already the Portuguese message for the user.
class CloudError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The service asked to slow down (429) or is unavailable (503): the caller waits
// `retry_after_seconds` (from Retry-After, or a default back-off) before asking again.
class CloudBusyError : public CloudError {
public:
    CloudBusyError(const std::string& message, int retry_after_seconds)
        : CloudError(message), retry_after_seconds_(retry_after_seconds) {}
    int retry_after_seconds() const { return retry_after_seconds_; }

private:
    int retry_after_seconds_;
};

// One answer of a paged read: its rows and, when the service counted them (Prefer
// count=exact), the number of rows the whole query matches.
struct RestPage {
    nlohmann::json rows;                // a JSON array (empty for an empty answer)
    std::optional<long long> total;     // from Content-Range ".../<total>"
};

// Shared by the workers of one window so that closing it can stop their traffic:
// kRefuseNew makes every later request fail before anything is sent, kAbortTransfers also
// breaks off a transfer in progress.
struct CloudCancel {
    static constexpr int kNone = http::kCancelNone;
    static constexpr int kRefuseNew = http::kCancelRefuseNew;
    static constexpr int kAbortTransfers = http::kCancelAbortTransfers;
    std::atomic<int> level{kNone};
};

// The service's base address and publishable key. Production code always takes them from
// the build-time settings; the tests point them at the local stand-in service.
struct CloudEndpoint {
    std::string base_url;
    std::string key;
    static CloudEndpoint from_build();
};

// Header list in sending order; names compare without regard to case.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Messages of the client, as the user reads them.
inline constexpr std::string_view kMsgNotConfigured = "Configuração de conexão indisponível.";
inline constexpr std::string_view kMsgNoConnection = "Não foi possível conectar ao servidor: ";
inline constexpr std::string_view kMsgNoSession = "O servidor não retornou uma sessão válida.";
inline constexpr std::string_view kMsgLoginFirst = "Faça login primeiro.";
inline constexpr std::string_view kMsgRenewFailed = "Não foi possível renovar a sessão.";

class SupabaseClient {
public:
    SupabaseClient(std::string_view base_url, std::string_view key, std::string_view access_token = {},
                   std::string_view refresh_token = {});
    explicit SupabaseClient(const CloudEndpoint& endpoint, std::string_view access_token = {},
                            std::string_view refresh_token = {})
        : SupabaseClient(endpoint.base_url, endpoint.key, access_token, refresh_token) {}

    std::string base_url;  // trimmed, without trailing "/"
    std::string key;
    std::string access_token;
    std::string refresh_token;
    std::string user_id;

    // An https address with a key; plain http only for a loopback host (the local
    // stand-in service). Nothing is ever sent when this is false.
    bool configured() const;

    // The parsed answer; JSON null for an empty or blank answer. Throws CloudError with the
    // user's message for a refused or unreachable request; an answer that is no valid JSON
    // or a time-out while reading the answer throws the underlying error.
    nlohmann::json json_request(std::string_view method, std::string_view path, const nlohmann::json* body,
                                 bool auth = true, const HttpHeaders& extra_headers = {}, int timeout_seconds = 30);

    nlohmann::json sign_in(std::string_view email, std::string_view password);
    nlohmann::json sign_up(std::string_view email, std::string_view password);
    nlohmann::json refresh_session();
    nlohmann::json rpc(std::string_view name, const nlohmann::json& body = nlohmann::json());
    // resource: table name with its whole query, already encoded (see query_value).
    nlohmann::json rest(std::string_view method, std::string_view resource, const nlohmann::json* body = nullptr,
                        std::string_view prefer = {});

    // A GET of one page: the rows and the total from Content-Range (prefer "count=exact").
    RestPage read_page(std::string_view resource, std::string_view prefer = {});

    void set_cancel(std::shared_ptr<const CloudCancel> cancel) { cancel_ = std::move(cancel); }

    // Requests handed to the network by every client of this process since it started,
    // and the bytes they sent and received (headers and bodies, as on the wire).
    static std::uint64_t requests_sent();
    static std::uint64_t bytes_sent();
    static std::uint64_t bytes_received();

    // Default wait after a 429 or 503 without a usable Retry-After.
    static constexpr int kDefaultRetryAfterSeconds = 30;

private:
    std::shared_ptr<const CloudCancel> cancel_;
    std::string last_content_range_;  // of the last answer, empty when it had none
};

// "0-999/1500" -> 1500; nothing for "*" or anything else.
std::optional<long long> content_range_total(std::string_view content_range);
// Seconds from a Retry-After value (seconds or an HTTP date); nothing when unusable.
std::optional<int> retry_after_seconds(std::string_view value);

// Percent-encodes a value for a PostgREST query string, so that a value that came from
// the cloud can never add a filter or a parameter: everything except A-Z a-z 0-9 - . _ ~.
std::string query_value(std::string_view value);

// The text a screen shows for a cloud failure: every "Supabase" becomes "servidor".
std::string user_error_text(std::string_view error);

// True for http://host[:port][/...] whose host is 127.0.0.0/8, [::1] or localhost.
bool is_loopback_http_url(std::string_view url);

}  // namespace nimbra
