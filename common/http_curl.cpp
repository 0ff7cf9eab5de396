// libcurl back end of the HTTP client (POSIX).
#include <curl/curl.h>

#include <cstring>
#include <mutex>

#include "common/http.h"
#include "common/url.h"

namespace nimbra::http {
namespace {

// Per-transfer state reached by the three callbacks through their user pointer. perform() reads
// too_large and cancelled afterwards to tell its own aborts from other libcurl errors.
struct Exchange {
    std::string body;
    // Copied from request.body_limit. A limit of 0 refuses any non-empty body.
    std::size_t limit = 0;
    bool too_large = false;
    Headers headers;
    const std::atomic<int>* cancel = nullptr;
    bool cancelled = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    // Room is the limit minus what is held. With limit 100 and 90 held, a 20-byte chunk gives 20 >
    // 10 and is refused.
    if (n > x->limit - x->body.size()) {
        // Stopping here ends the transfer; the part already read is of no use.
        x->too_large = true;
        // Returning a count other than n makes libcurl fail with CURLE_WRITE_ERROR, which
        // perform() maps to too_large only together with this flag.
        return 0;
    }
    x->body.append(data, n);
    return n;
}

// libcurl hands each header line with its CRLF attached, so line ends are stripped from the back
// along with blanks.
std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return std::string(s);
}

// Lines without a colon, such as the blank line ending the headers, are skipped. Every line is
// reported as consumed so the transfer goes on.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    // A status line starts the headers of another answer (after a 100 Continue, say).
    if (line.starts_with("HTTP/")) {
        x->headers.clear();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        // Names keep their case and both sides are trimmed, so "Content-Type:  text/plain\r\n"
        // yields ("Content-Type", "text/plain").
        x->headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }
    return size * count;
}

// Installed only when the request carries a cancel switch. libcurl calls it periodically, and a
// non-zero return aborts the transfer with CURLE_ABORTED_BY_CALLBACK.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* x = static_cast<Exchange*>(user);
    if (x->cancel && x->cancel->load() >= kCancelAbortTransfers) {
        x->cancelled = true;
        return 1;
    }
    return 0;
}

// Owns the easy handle and the header list, which must outlive curl_easy_perform and does, since
// easy lives until perform() returns. A failed curl_easy_init leaves h null, which perform()
// checks.
struct Easy {
    CURL* h = curl_easy_init();
    curl_slist* headers = nullptr;
    ~Easy() {
        if (headers) curl_slist_free_all(headers);
        if (h) curl_easy_cleanup(h);
    }
};

}  // namespace

Outcome perform(const Request& request) {
    Outcome out;
    UrlParts url;
    if (!split_url(request.url, url) || !is_allowed_service_url(request.url)) {
        out.failure = Failure::not_allowed;
        return out;
    }
    // At kCancelRefuseNew or above the request is refused before any connection. A running
    // transfer is stopped only by kCancelAbortTransfers in on_progress.
    if (request.cancel && request.cancel->load() >= kCancelRefuseNew) {
        out.failure = Failure::cancelled;
        return out;
    }
    static std::once_flag init;
    // curl_global_init is not thread-safe, so call_once runs it a single time however many threads
    // get here.
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    Easy easy;
    if (!easy.h) {
        out.failure = Failure::transport;
        out.error = "curl: initialisation failed";
        return out;
    }
    CURL* h = easy.h;
    for (const auto& [name, value] : request.headers) {
        // "Name;" is curl's way to send a header with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        easy.headers = curl_slist_append(easy.headers, line.c_str());
    }
    // No "Expect: 100-continue" round trip for large uploads.
    easy.headers = curl_slist_append(easy.headers, "Expect:");
    // No form type on a body sent without a type of its own.
    if (request.body && !header_value(request.headers, "Content-Type"))
        easy.headers = curl_slist_append(easy.headers, "Content-Type:");

    // Plain http gets this far only for a loopback host, because is_allowed_service_url rejects it
    // elsewhere. The protocol list then keeps libcurl to that one scheme.
    const bool plain_http = url.scheme == "http";
    char error_text[CURL_ERROR_SIZE] = {0};
    Exchange x;
    x.limit = request.body_limit;
    x.cancel = request.cancel;

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, plain_http ? "http" : "https");
    // Redirects are not followed: a 3xx comes back as the response with its own status and
    // headers.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A CURLOPT_TIMEOUT_MS of 0 means no timeout, so a zero or negative request timeout becomes 1
    // ms instead of an endless wait.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, request.timeout.count())));
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // every coding libcurl decodes
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
    if (!request.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
    // The local service is never reached through a proxy.
    if (is_loopback_host(url.host)) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    // A GET with a body falls to the custom-request branch, so the body is still sent under the
    // GET verb.
    if (request.method == "GET" && !request.body) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (request.body) {
            // The explicit size lets a body with NUL bytes go out whole. libcurl does not copy
            // POSTFIELDS, so request.body must outlive curl_easy_perform.
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
        }
    }
    if (request.cancel) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &x);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);

    // Sizes and status are read even after a failure, so a failed outcome still reports traffic
    // and any status that arrived. No response leaves status 0.
    const CURLcode rc = curl_easy_perform(h);
    long request_size = 0, header_size = 0;
    curl_off_t uploaded = 0, downloaded = 0, pretransfer = 0;
    curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &request_size);
    curl_easy_getinfo(h, CURLINFO_HEADER_SIZE, &header_size);
    curl_easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &downloaded);
    curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    out.bytes_sent = static_cast<std::uint64_t>(request_size) + static_cast<std::uint64_t>(uploaded);
    out.bytes_received = static_cast<std::uint64_t>(header_size) + static_cast<std::uint64_t>(downloaded);
    // A nonzero pretransfer time means libcurl got as far as sending the request.
    out.request_sent = pretransfer > 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.response.status);

    if (rc != CURLE_OK) {
        // The detailed error-buffer text wins over the generic curl_easy_strerror text. Each
        // special kind needs both the code and its flag, so a write error not caused by the size
        // limit stays a transport failure.
        out.error = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(rc));
        if (rc == CURLE_WRITE_ERROR && x.too_large) {
            out.failure = Failure::too_large;
        } else if (rc == CURLE_ABORTED_BY_CALLBACK && x.cancelled) {
            out.failure = Failure::cancelled;
        } else if (rc == CURLE_OPERATION_TIMEDOUT) {
            out.failure = Failure::timed_out;
        } else {
            out.failure = Failure::transport;
        }
        // A failure returns neither body nor headers, only error text, status and byte counts.
        out.response.body.clear();
        return out;
    }
    out.response.headers = std::move(x.headers);
    out.response.body = std::move(x.body);
    return out;
}

// Needs TLS support and "https" in libcurl's null-terminated protocol list. *why is written only
// on a false return.
bool https_available(const char** why) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (!info || !(info->features & CURL_VERSION_SSL)) {
        *why = "libcurl without TLS";
        return false;
    }
    for (const char* const* p = info->protocols; p && *p; ++p)
        if (std::strcmp(*p, "https") == 0) return true;
    *why = "libcurl without https";
    return false;
}

}  // namespace nimbra::http
