/*
 * Performs a GET through WinHTTP under one deadline computed from the request timeout. The URL is
 * checked against the allowed service addresses, then split into host, port and path. A proxy
 * comes only from the HTTP(S)_PROXY variables. It is skipped for loopback hosts and for hosts
 * matched by NO_PROXY, and cut down to host:port before the session opens. The session, connection
 * and request handles close in reverse order as the function returns. Each blocking step gets the
 * time still left, and the body is read in 16 KiB blocks up to the body limit.
 */
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>

#include "common/url.h"
#include "launcher/platform.h"
#include "launcher/win_text.h"

namespace nimbra::launcher {
namespace {

using Clock = std::chrono::steady_clock;
using win::widen;

// Owns one WinHTTP handle and closes it when its scope ends, on every return path.
struct Handle {
    HINTERNET h = nullptr;
    ~Handle() {
        if (h) WinHttpCloseHandle(h);
    }
};

// Must be called right after the failing WinHTTP call, before anything else changes the thread's
// last error. Timeouts get their own short text; other codes go to win::errorText together with
// the winhttp.dll module.
std::string lastError() {
    const DWORD code = GetLastError();
    if (code == ERROR_WINHTTP_TIMEOUT) return "tempo esgotado";
    return win::errorText(code, GetModuleHandleW(L"winhttp.dll"));
}

// The upper-case name wins over the lower-case one; an empty value counts as unset, so the result
// is empty when neither has a value.
std::string environmentValue(const wchar_t* upper, const wchar_t* lowerName) {
    if (const wchar_t* v = _wgetenv(upper); v && *v) return win::narrow(v);
    if (const wchar_t* v = _wgetenv(lowerName); v && *v) return win::narrow(v);
    return {};
}

// NO_PROXY entries: "*", a host, or a domain suffix (".example.com" or "example.com").
bool bypassed(const std::string& host, const std::string& noProxy) {
    std::size_t start = 0;
    // Entries are split on commas or spaces. Using <= lets the last entry, which ends at size(),
    // be read, and then start = end + 1 leaves the loop. Example: "a, b" yields "a", "" (skipped)
    // and "b".
    while (start <= noProxy.size()) {
        std::size_t end = noProxy.find_first_of(", ", start);
        if (end == std::string::npos) end = noProxy.size();
        std::string entry = noProxy.substr(start, end - start);
        start = end + 1;
        if (entry.empty()) continue;
        if (entry == "*") return true;
        // A port suffix is dropped unless the entry holds a ']', so bracketed IPv6 entries keep
        // their colons. Example: "proxy.local:8080" becomes "proxy.local".
        if (const std::size_t colon = entry.rfind(':'); colon != std::string::npos && entry.find(']') == std::string::npos)
            entry.resize(colon);
        std::transform(entry.begin(), entry.end(), entry.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
        if (host == entry) return true;
        // Suffix match only at a label boundary: host "api.example.com" matches "example.com", but
        // "badexample.com" does not.
        if (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

// "http://user@host:port/" or "host:port" reduced to what WinHTTP takes: "host:port".
std::string proxyServer(std::string proxy) {
    if (const std::size_t s = proxy.find("://"); s != std::string::npos) proxy.erase(0, s + 3);
    if (const std::size_t at = proxy.rfind('@'); at != std::string::npos) proxy.erase(0, at + 1);
    // Anything from the first '/' on is a path and is cut off.
    if (const std::size_t slash = proxy.find('/'); slash != std::string::npos) proxy.resize(slash);
    return proxy;
}

DWORD remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A passed deadline still yields 1 ms rather than 0 or a negative value, so the next step
    // times out almost at once.
    return left <= 0 ? 1 : static_cast<DWORD>(left);
}

void setTimeouts(HINTERNET h, Clock::time_point deadline) {
    const int ms = static_cast<int>(remainingMs(deadline));
    // The same time left is used for resolve, connect, send and receive.
    WinHttpSetTimeouts(h, ms, ms, ms, ms);
}

}  // namespace

Result<HttpResponse> SystemPlatform::httpGet(const HttpRequest& request) {
    using R = Result<HttpResponse>;
    // This one deadline covers every step below, the body reads included.
    const auto deadline = Clock::now() + request.timeout;

    UrlParts parts;
    if (!split_url(request.url, parts) || !is_allowed_service_url(request.url)) {
        return R::failure("endereço do serviço não permitido: " + request.url);
    }
    const bool secure = parts.scheme == "https";
    const std::wstring wurl = widen(request.url);
    URL_COMPONENTS uc{};
    uc.dwStructSize = sizeof uc;
    // Lengths of -1 make WinHttpCrackUrl point into wurl instead of copying, so wurl must outlive
    // the building of host and path.
    uc.dwHostNameLength = static_cast<DWORD>(-1);
    uc.dwUrlPathLength = static_cast<DWORD>(-1);
    uc.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(wurl.c_str(), 0, 0, &uc)) return R::failure(lastError());
    const std::wstring host(uc.lpszHostName, uc.dwHostNameLength);
    // The query string is kept by appending the extra info to the path.
    const std::wstring path = std::wstring(uc.lpszUrlPath, uc.dwUrlPathLength) +
                              std::wstring(uc.lpszExtraInfo, uc.dwExtraInfoLength);

    // Proxies only from the standard variables; never for the local service.
    std::string proxy;
    if (!is_loopback_host(parts.host)) {
        // The variable is chosen by the URL's scheme.
        proxy = secure ? environmentValue(L"HTTPS_PROXY", L"https_proxy") : environmentValue(L"HTTP_PROXY", L"http_proxy");
        // NO_PROXY is consulted only when a proxy would otherwise be used.
        if (!proxy.empty() && bypassed(parts.host, environmentValue(L"NO_PROXY", L"no_proxy"))) proxy.clear();
    }
    Handle session;
    if (proxy.empty()) {
        session.h = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    } else {
        const std::wstring server = widen(proxyServer(proxy));
        // A named proxy with no bypass list, because bypassing was already decided above.
        session.h = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, server.c_str(), WINHTTP_NO_PROXY_BYPASS, 0);
    }
    if (!session.h) return R::failure(lastError());
    setTimeouts(session.h, deadline);
    DWORD decompression = WINHTTP_DECOMPRESSION_FLAG_ALL;
    // WinHTTP then decompresses compressed bodies itself.
    WinHttpSetOption(session.h, WINHTTP_OPTION_DECOMPRESSION, &decompression, sizeof decompression);
    DWORD noCookies = WINHTTP_DISABLE_COOKIES;

    Handle connection;
    connection.h = WinHttpConnect(session.h, host.c_str(), uc.nPort, 0);
    if (!connection.h) return R::failure(lastError());
    Handle req;
    req.h = WinHttpOpenRequest(connection.h, L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                               WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
    if (!req.h) return R::failure(lastError());
    // Cookies are neither stored nor sent for this request.
    WinHttpSetOption(req.h, WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof noCookies);
    if (!secure) {
        // Plain-http answers are never followed to another location.
        DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        WinHttpSetOption(req.h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
    }
    std::wstring headers;
    // Each header line ends in CRLF; the -1 length passed below tells WinHTTP that the block is
    // null-terminated.
    for (const auto& [name, value] : request.headers) headers += widen(name + ": " + value + "\r\n");

    setTimeouts(req.h, deadline);
    if (!WinHttpSendRequest(req.h, headers.c_str(), static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(req.h, nullptr)) {
        return R::failure(lastError());
    }
    DWORD status = 0;
    DWORD size = sizeof status;
    // Asks for the status as a number, written straight into status.
    if (!WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        return R::failure(lastError());
    }
    HttpResponse response;
    response.status = static_cast<long>(status);
    char buffer[16 * 1024];
    // want never exceeds what is left, so the body stops at exactly bodyLimit and any rest stays
    // unread. Example: limit 40000 reads blocks of 16384, 16384 and then 7232.
    while (response.body.size() < request.bodyLimit) {
        // Also checked between reads, since each read is given only the time that is left.
        if (Clock::now() >= deadline) return R::failure("tempo esgotado");
        setTimeouts(req.h, deadline);
        const DWORD want =
            static_cast<DWORD>(std::min<std::size_t>(sizeof buffer, request.bodyLimit - response.body.size()));
        DWORD got = 0;
        if (!WinHttpReadData(req.h, buffer, want, &got)) return R::failure(lastError());
        // A read of zero bytes means the body is complete.
        if (got == 0) break;
        response.body.append(buffer, got);
    }
    return R::success(std::move(response));
}

}  // namespace nimbra::launcher
