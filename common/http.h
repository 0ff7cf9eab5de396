// The one HTTP client of the launcher and the application: libcurl on POSIX, WinHTTP on
// Windows (system proxies and the Windows certificate store apply there). Redirects are
// never followed; only https is spoken, except plain http to a loopback host, which is
// never reached through a proxy. Content codings the back end knows (gzip at least) are
// decoded before the body limit is counted.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbra::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Levels of a shared cancel switch (the application's CloudCancel uses the same values).
inline constexpr int kCancelNone = 0;
inline constexpr int kCancelRefuseNew = 1;   // nothing more is sent
inline constexpr int kCancelAbortTransfers = 2;  // a transfer in progress is broken off too

struct Request {
    std::string method = "GET";  // GET, POST, PATCH, PUT, DELETE, HEAD...
    std::string url;
    Headers headers;               // in sending order; an empty value is sent as "Name:"
    std::optional<std::string> body;  // sent as is (even empty) when present
    std::chrono::milliseconds timeout{30000};  // over the whole exchange
    std::size_t body_limit = 8u << 20;         // after content decoding
    const std::atomic<int>* cancel = nullptr;  // optional; see the levels above
    std::string user_agent;                    // empty: the back end's default
};

enum class Failure {
    none,
    not_allowed,   // the address was refused before anything was sent
    cancelled,     // refused by, or broken off through, the cancel switch
    timed_out,
    too_large,     // the body went over body_limit (nothing of it is kept)
    transport,     // could not connect, TLS, protocol...
};

struct Response {
    long status = 0;
    Headers headers;   // of the final answer, names as sent
    std::string body;
};

struct Outcome {
    Failure failure = Failure::none;
    std::string error;       // the back end's own text for transport failures
    bool request_sent = false;  // the request left (time-outs after it are the answer's)
    Response response;
    // As on the wire (headers and bodies), for the application's traffic counters.
    std::uint64_t bytes_sent = 0;
    std::uint64_t bytes_received = 0;

    bool ok() const { return failure == Failure::none; }
};

Outcome perform(const Request& request);

// Whether this machine's HTTP stack can speak https at all (the application's start-up probe);
// the reason when it cannot.
bool https_available(const char** why);

// The first value of a header, the name compared without regard to case.
std::optional<std::string> header_value(const Headers& headers, std::string_view name);

// Launcher texts for failures other than transport ones (which keep the back end's text).
inline constexpr std::string_view kTextNotAllowed = "endereço do serviço não permitido: ";
inline constexpr std::string_view kTextCancelled = "operação cancelada";
inline constexpr std::string_view kTextTimedOut = "tempo esgotado";
inline constexpr std::string_view kTextTooLarge = "resposta maior que o limite de ";

// One line for a failed outcome: "endereço do serviço não permitido: <url>", "tempo esgotado",
// "resposta maior que o limite de <n> bytes", or the back end's text.
std::string failure_text(const Outcome& outcome, const Request& request);

// Seconds since the epoch of an HTTP date (IMF-fixdate, RFC 850 or asctime form).
std::optional<long long> parse_http_date(std::string_view text);

}  // namespace nimbra::http
