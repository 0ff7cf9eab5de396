// WinHTTP back end of the HTTP client (Windows). The Windows certificate store and the
// user's proxy settings apply, after the standard proxy variables the launcher always read.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/gzip.h"
#include "common/http.h"
#include "common/url.h"
#include "common/win_text.h"

namespace nimbra::http {
namespace {

using Clock = std::chrono::steady_clock;

using win::narrow;
using win::widen;

// Timeouts get the shared timeout wording. Other codes are looked up with winhttp.dll's module
// handle passed along, because many WinHTTP codes come from that module.
std::string errorText(DWORD code) {
    if (code == ERROR_WINHTTP_TIMEOUT) return std::string(kTextTimedOut);
    return win::errorText(code, GetModuleHandleW(L"winhttp.dll"));
}

// Closes a session or connection handle at scope end. The request handle belongs to AsyncRequest
// instead.
struct Handle {
    HINTERNET h = nullptr;
    ~Handle() {
        if (h) WinHttpCloseHandle(h);
    }
};

// The upper-case name comes first. An empty value counts as unset, so an empty HTTPS_PROXY falls
// through to https_proxy.
std::string environmentValue(const wchar_t* upper, const wchar_t* lowerName) {
    if (const wchar_t* v = _wgetenv(upper); v && *v) return narrow(v);
    if (const wchar_t* v = _wgetenv(lowerName); v && *v) return narrow(v);
    return {};
}

// NO_PROXY entries: "*", a host, or a domain suffix (".example.com" or "example.com").
bool bypassed(const std::string& host, const std::string& noProxy) {
    // Entries are split on commas and spaces, and start ends one past the last entry, which stops
    // the loop. The host is compared as given, so it must already be lower case, as split_url
    // makes it.
    std::size_t start = 0;
    while (start <= noProxy.size()) {
        std::size_t end = noProxy.find_first_of(", ", start);
        if (end == std::string::npos) end = noProxy.size();
        std::string entry = noProxy.substr(start, end - start);
        start = end + 1;
        if (entry.empty()) continue;
        if (entry == "*") return true;
        // A port is dropped unless the entry holds ']', which keeps the colons of a bracketed IPv6
        // entry.
        if (const std::size_t colon = entry.rfind(':'); colon != std::string::npos && entry.find(']') == std::string::npos)
            entry.resize(colon);
        std::transform(entry.begin(), entry.end(), entry.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
        if (host == entry) return true;
        // Suffixes match only on a label boundary. ".corp.example:8080" becomes "corp.example" and
        // matches "build.corp.example", but "badcorp.example" fails because the character before
        // the suffix is 'd', not '.'.
        if (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

// "http://user@host:port/" or "host:port" reduced to what WinHTTP takes: "host:port".
std::string proxyServer(std::string proxy) {
    if (const std::size_t s = proxy.find("://"); s != std::string::npos) proxy.erase(0, s + 3);
    if (const std::size_t at = proxy.rfind('@'); at != std::string::npos) proxy.erase(0, at + 1);
    if (const std::size_t slash = proxy.find('/'); slash != std::string::npos) proxy.resize(slash);
    return proxy;
}

// The user's Windows proxy settings (Internet Options), read once per exchange.
struct UserProxy {
    // Filled by the constructor. WinHTTP allocates the returned strings, and the destructor
    // releases them with GlobalFree.
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    bool read = false;
    UserProxy() { read = WinHttpGetIEProxyConfigForCurrentUser(&config) != FALSE; }
    ~UserProxy() {
        if (config.lpszAutoConfigUrl) GlobalFree(config.lpszAutoConfigUrl);
        if (config.lpszProxy) GlobalFree(config.lpszProxy);
        if (config.lpszProxyBypass) GlobalFree(config.lpszProxyBypass);
    }
    // Auto-detection or a script URL counts as automatic. A failed read makes both this and
    // named() false.
    bool automatic() const { return read && (config.fAutoDetect || config.lpszAutoConfigUrl); }
    bool named() const { return read && config.lpszProxy && *config.lpszProxy; }
};

// A proxy script or WPAD answer for one address, set on the request.
void applyAutomaticProxy(HINTERNET request, const std::wstring& url, const UserProxy& user) {
    // The lookup runs on a synchronous session of its own.
    Handle session;
    session.h = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session.h) return;
    WINHTTP_AUTOPROXY_OPTIONS options{};
    // A configured script URL wins over auto-detection through DHCP and DNS.
    if (user.config.lpszAutoConfigUrl) {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = user.config.lpszAutoConfigUrl;
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    // Lets the script download answer an authentication challenge with the user's logon
    // credentials.
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    // Any lookup failure leaves the request with the session's proxy setting. The strings WinHTTP
    // returns are freed once the option is set.
    if (WinHttpGetProxyForUrl(session.h, url.c_str(), &options, &info)) {
        if (info.lpszProxy) WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info);
        if (info.lpszProxy) GlobalFree(info.lpszProxy);
        if (info.lpszProxyBypass) GlobalFree(info.lpszProxyBypass);
    }
}

// At least 1 even after the deadline, and at most 0x7fffffff so the int cast in setTimeouts stays
// positive. With 2500 ms left this gives 2500; 40 ms past the deadline gives 1.
DWORD remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 1 : static_cast<DWORD>(std::min<long long>(left, 0x7fffffff));
}

// Resolve, connect, send and receive all get what is left. The call is repeated before each phase,
// so the whole exchange is held to one deadline.
void setTimeouts(HINTERNET h, Clock::time_point deadline) {
    const int ms = static_cast<int>(remainingMs(deadline));
    WinHttpSetTimeouts(h, ms, ms, ms, ms);
}

// One request in WinHTTP's asynchronous mode: each step completes through the status
// callback while this thread waits, watching the deadline and the cancel switch. Closing the
// handle breaks off a step in progress at once (a blocking call would wait for its socket).
struct AsyncState {
    // Guards every field below. The callback writes them on WinHTTP's threads while step() reads
    // them.
    std::mutex mutex;
    std::condition_variable changed;
    // Set by the callback when the current step completes or fails, and cleared before each step
    // starts.
    bool done = false;
    DWORD error = 0;
    DWORD bytes = 0;
    // Set on the handle-closing notification. Only then does close() free this state.
    bool closed = false;
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD infoLength) {
    auto* state = reinterpret_cast<AsyncState*>(context);
    // A callback that arrives before the context value is set carries 0 and is ignored.
    if (!state) return;
    std::lock_guard lock(state->mutex);
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: state->done = true; break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            // Here info points at the number of bytes ready. Zero means the body has ended.
            state->bytes = info ? *static_cast<DWORD*>(info) : 0;
            state->done = true;
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            // For a read, infoLength is the number of bytes placed in the caller's buffer.
            state->bytes = infoLength;
            state->done = true;
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
            const auto* result = static_cast<WINHTTP_ASYNC_RESULT*>(info);
            // A zero error code becomes an internal error, because step() treats 0 as success.
            state->error = result && result->dwError ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR;
            state->done = true;
            break;
        }
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING: state->closed = true; break;
        // Other notifications neither complete a step nor wake the waiter.
        default: return;
    }
    state->changed.notify_all();
}

class AsyncRequest {
public:
    enum class Stop { none, timedOut, cancelled };

    AsyncRequest(HINTERNET request, Clock::time_point deadline, const std::atomic<int>* cancel)
        : request_(request), deadline_(deadline), cancel_(cancel), state_(new AsyncState) {
        // Handle notifications are needed for the closing event that close() waits on. The state
        // pointer reaches the callback as the handle's context value.
        WinHttpSetStatusCallback(request_, onStatus,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES, 0);
        const DWORD_PTR context = reinterpret_cast<DWORD_PTR>(state_);
        WinHttpSetOption(request_, WINHTTP_OPTION_CONTEXT_VALUE, const_cast<DWORD_PTR*>(&context), sizeof context);
    }
    ~AsyncRequest() { close(); }
    AsyncRequest(const AsyncRequest&) = delete;
    AsyncRequest& operator=(const AsyncRequest&) = delete;

    // Also passed to WinHttpSendRequest, so callbacks for the send carry the same state.
    DWORD_PTR context() const { return reinterpret_cast<DWORD_PTR>(state_); }

    // Starts one step with `start` (false: it failed at once) and waits for its completion.
    // Returns 0 when it completed, else the error code; stop() tells a deadline or a cancel.
    template <class Start>
    DWORD step(Start start) {
        {
            // Cleared before the start so a result left from the previous step is not taken as
            // this one's completion.
            std::lock_guard lock(state_->mutex);
            state_->done = false;
            state_->error = 0;
            state_->bytes = 0;
        }
        // A start that fails at once reports its error through GetLastError, and no callback is
        // awaited.
        if (!start()) return GetLastError();
        std::unique_lock lock(state_->mutex);
        while (!state_->done) {
            // Neither the cancel switch nor the deadline signals the condition variable, so both
            // are polled every 25 ms. A stop, once recorded, stays in stop_.
            if (cancel_ && cancel_->load() >= kCancelAbortTransfers) {
                stop_ = Stop::cancelled;
            } else if (Clock::now() >= deadline_) {
                stop_ = Stop::timedOut;
            }
            if (stop_ != Stop::none) {
                // Released first because close() takes the same mutex and waits for the callback,
                // which needs it too.
                lock.unlock();
                close();
                return ERROR_WINHTTP_OPERATION_CANCELLED;
            }
            state_->changed.wait_for(lock, std::chrono::milliseconds(25));
        }
        return state_->error;
    }
    DWORD bytes() {
        std::lock_guard lock(state_->mutex);
        return state_->bytes;
    }
    Stop stop() const { return stop_; }

private:
    // The state goes once WinHTTP says the handle is closing; should that never come, it is
    // left alone rather than freed under a late callback.
    void close() {
        // Later calls return here, such as the destructor after step() has already closed the
        // handle.
        if (!request_) return;
        WinHttpCloseHandle(request_);
        request_ = nullptr;
        std::unique_lock lock(state_->mutex);
        const bool closed = state_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return state_->closed; });
        lock.unlock();
        if (closed) delete state_;
        state_ = nullptr;
    }

    HINTERNET request_;
    Clock::time_point deadline_;
    const std::atomic<int>* cancel_;
    AsyncState* state_;
    Stop stop_ = Stop::none;
};

// "Name: value" lines of the final answer, from WinHTTP's raw header text.
Headers parseHeaders(const std::string& raw) {
    Headers out;
    std::size_t start = raw.find("\r\n");  // the status line comes first
    // Each pass steps over the CRLF at start and takes the text up to the next one. "HTTP/1.1 200
    // OK\r\nETag: x \r\n\r\n" yields only ("ETag", "x"), because the empty last line has no colon.
    while (start != std::string::npos && start < raw.size()) {
        start += 2;
        const std::size_t end = raw.find("\r\n", start);
        const std::string line = raw.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
            std::size_t v = colon + 1;
            while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
            std::size_t e = line.size();
            while (e > v && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
            // The name keeps its case and is not trimmed; only the value loses its surrounding
            // spaces and tabs.
            out.emplace_back(line.substr(0, colon), line.substr(v, e - v));
        }
        start = end;
    }
    return out;
}

}  // namespace

Outcome perform(const Request& request) {
    Outcome out;
    const auto deadline = Clock::now() + request.timeout;
    // Every failure goes through here, so a failed outcome never carries a partial body.
    auto fail = [&](Failure kind, std::string text) {
        out.failure = kind;
        out.error = std::move(text);
        out.response.body.clear();
        return out;
    };

    UrlParts parts;
    if (!split_url(request.url, parts) || !is_allowed_service_url(request.url)) return fail(Failure::not_allowed, {});
    if (request.cancel && request.cancel->load() >= kCancelRefuseNew) return fail(Failure::cancelled, {});
    const bool secure = parts.scheme == "https";
    const std::wstring wurl = widen(request.url);
    URL_COMPONENTS uc{};
    uc.dwStructSize = sizeof uc;
    // A length of -1 with a null pointer makes WinHttpCrackUrl point into wurl, so wurl must stay
    // alive while host and path are copied out.
    uc.dwHostNameLength = static_cast<DWORD>(-1);
    uc.dwUrlPathLength = static_cast<DWORD>(-1);
    uc.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wurl.c_str(), 0, 0, &uc)) return fail(Failure::not_allowed, {});
    const std::wstring host(uc.lpszHostName, uc.dwHostNameLength);
    // The query and fragment come back as extra info and are sent as part of the request path.
    const std::wstring path = std::wstring(uc.lpszUrlPath, uc.dwUrlPathLength) +
                              std::wstring(uc.lpszExtraInfo, uc.dwExtraInfoLength);

    // The local service is never reached through a proxy. Elsewhere the standard variables
    // come first (as the launcher always read them), then the user's Windows settings, then
    // WinHTTP's own machine setting.
    const bool loopback = is_loopback_host(parts.host);
    std::string envProxy;
    if (!loopback) {
        envProxy = secure ? environmentValue(L"HTTPS_PROXY", L"https_proxy")
                          : environmentValue(L"HTTP_PROXY", L"http_proxy");
        // A host matched by NO_PROXY clears the variable's proxy, so the later branches decide for
        // it.
        if (!envProxy.empty() && bypassed(parts.host, environmentValue(L"NO_PROXY", L"no_proxy"))) envProxy.clear();
    }
    // A fixed agent string is sent when the request names none.
    const std::wstring agent = widen(request.user_agent.empty() ? std::string("NimbraFiscal") : request.user_agent);
    Handle session;
    UserProxy user;
    bool automaticProxy = false;
    if (loopback) {
        session.h = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    } else if (!envProxy.empty()) {
        const std::wstring server = widen(proxyServer(envProxy));
        // NO_PROXY has already been applied to this host, so no bypass list is given.
        session.h = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, server.c_str(), WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    } else if (user.named() && !user.automatic()) {
        session.h = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, user.config.lpszProxy,
                                user.config.lpszProxyBypass ? user.config.lpszProxyBypass : WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    } else {
        session.h = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
        automaticProxy = user.automatic();
    }
    if (!session.h) return fail(Failure::transport, errorText(GetLastError()));
    setTimeouts(session.h, deadline);

    Handle connection;
    // uc.nPort holds the URL's port or the scheme's default.
    connection.h = WinHttpConnect(session.h, host.c_str(), uc.nPort, 0);
    if (!connection.h) return fail(Failure::transport, errorText(GetLastError()));
    const std::wstring verb = widen(request.method);
    // Owned by the AsyncRequest below from its creation on.
    HINTERNET req = WinHttpOpenRequest(connection.h, verb.c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
    if (!req) return fail(Failure::transport, errorText(GetLastError()));
    DWORD noCookies = WINHTTP_DISABLE_COOKIES;
    // Cookies are neither kept nor sent. Redirects are never followed, so a 3xx comes back as the
    // response, as with libcurl.
    WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof noCookies);
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(req, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    if (automaticProxy) applyAutomaticProxy(req, wurl, user);

    std::string headerText;
    // An empty value goes out as "Name: " with a trailing space.
    for (const auto& [name, value] : request.headers) headerText += name + ": " + value + "\r\n";
    // gzip is asked for and decoded here: not every WinHTTP decodes it (wine's does not).
    if (!header_value(request.headers, "Accept-Encoding")) headerText += "Accept-Encoding: gzip\r\n";
    const std::wstring headers = widen(headerText);

    // Declared after session and connection, so it is destroyed first and the request handle
    // closes before its parents.
    AsyncRequest async(req, deadline, request.cancel);
    // A recorded cancel outranks a deadline, and either outranks the error code. WinHTTP's own
    // timeout code also maps to timed_out.
    auto interrupted = [&](DWORD code) {
        if (async.stop() == AsyncRequest::Stop::cancelled) return fail(Failure::cancelled, std::string(kTextCancelled));
        if (async.stop() == AsyncRequest::Stop::timedOut || code == ERROR_WINHTTP_TIMEOUT)
            return fail(Failure::timed_out, std::string(kTextTimedOut));
        return fail(Failure::transport, errorText(code));
    };

    // Each early return ends the exchange while async is still alive to close the request.
    Outcome result = [&]() -> Outcome {
        setTimeouts(req, deadline);
        // The whole body goes in one call: the optional data and the total length are both
        // bodySize, so nothing is written later. An empty body is passed as no data.
        const DWORD bodySize = request.body ? static_cast<DWORD>(request.body->size()) : 0;
        void* bodyData = request.body && !request.body->empty() ? const_cast<char*>(request.body->data())
                                                                 : WINHTTP_NO_REQUEST_DATA;
        if (DWORD e = async.step([&] {
                // A header length of -1 tells WinHTTP the string is null-terminated.
                return WinHttpSendRequest(req, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                          headers.empty() ? 0 : static_cast<DWORD>(-1L), bodyData, bodySize, bodySize,
                                          async.context()) != FALSE;
            })) {
            return interrupted(e);
        }
        out.request_sent = true;
        // An estimate built from the request's parts, not a measured count.
        out.bytes_sent = request.method.size() + path.size() + 12 + headerText.size() + host.size() + bodySize;
        if (DWORD e = async.step([&] { return WinHttpReceiveResponse(req, nullptr) != FALSE; })) return interrupted(e);

        DWORD status = 0;
        DWORD size = sizeof status;
        if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
            return interrupted(GetLastError());
        }
        out.response.status = static_cast<long>(status);
        DWORD rawSize = 0;
        // This first call only reports the size in bytes. Its failure for want of a buffer is
        // expected and ignored.
        WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                            &rawSize, WINHTTP_NO_HEADER_INDEX);
        if (rawSize > 0) {
            // One extra wide character holds the terminator. After success rawSize excludes it, so
            // the string is cut back to that length.
            std::wstring raw(rawSize / sizeof(wchar_t) + 1, L'\0');
            if (WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                                    &rawSize, WINHTTP_NO_HEADER_INDEX)) {
                raw.resize(rawSize / sizeof(wchar_t));
                const std::string text = narrow(raw);
                // Received bytes count the narrowed header text plus each body chunk as read,
                // before any decoding.
                out.bytes_received += text.size();
                out.response.headers = parseHeaders(text);
            }
        }
        const std::string coding = header_value(out.response.headers, "Content-Encoding").value_or("");
        const bool gzipped = coding == "gzip" || coding == "x-gzip";
        // The coded body may be a little larger than the decoded one (stored blocks); the
        // limit itself is checked after decoding. One byte beyond it tells a body that fits
        // exactly from one that does not.
        const std::size_t rawLimit = gzipped ? request.body_limit + request.body_limit / 64 + 1024 : request.body_limit;
        char buffer[16 * 1024];
        while (true) {
            // Timeouts are renewed before each chunk, so the remaining time shrinks toward the one
            // deadline.
            setTimeouts(req, deadline);
            if (DWORD e = async.step([&] { return WinHttpQueryDataAvailable(req, nullptr) != FALSE; }))
                return interrupted(e);
            if (async.bytes() == 0) break;
            // At most one byte past rawLimit is read. With limit 100 and 100 bytes held, room is
            // 1: one more byte makes 101 and fails, while a body of exactly 100 ends at the next
            // zero-size query.
            const std::size_t room = rawLimit + 1 - out.response.body.size();
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>({sizeof buffer, room, async.bytes()}));
            if (DWORD e = async.step([&] { return WinHttpReadData(req, buffer, want, nullptr) != FALSE; }))
                return interrupted(e);
            const DWORD got = async.bytes();
            if (got == 0) break;
            out.bytes_received += got;
            out.response.body.append(buffer, got);
            if (out.response.body.size() > rawLimit) return fail(Failure::too_large, std::string(kTextTooLarge));
        }
        if (gzipped) {
            std::string error;
            bool tooLarge = false;
            // The decoded body is held to the caller's real limit. A failed decode without a size
            // problem becomes a transport failure carrying the decoder's text.
            auto decoded = gunzip_limited(out.response.body, request.body_limit, &error, &tooLarge);
            if (tooLarge) return fail(Failure::too_large, std::string(kTextTooLarge));
            if (!decoded) return fail(Failure::transport, error);
            out.response.body = std::move(*decoded);
        }
        return out;
    }();
    return result;
}

// *why is written only when false is returned.
bool https_available(const char** why) {
    if (WinHttpCheckPlatform()) return true;
    *why = "WinHTTP unavailable";
    return false;
}

}  // namespace nimbra::http
