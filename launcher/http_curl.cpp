/*
 * Performs a GET through libcurl and collects the body into a buffer capped at the request's body
 * limit. The URL is first checked against the allowed service addresses. A plain-http URL is then
 * sent with no proxy and no redirects, while https may follow up to ten redirects that stay on
 * https. libcurl's global setup runs once per process, before any handle is made. A transfer
 * stopped by the cap is reported as success with exactly the first limit bytes, and any other
 * libcurl error becomes a failure carrying libcurl's own message.
 */
#include <curl/curl.h>

#include <mutex>

#include "common/url.h"
#include "launcher/platform.h"

namespace nimbra::launcher {
namespace {

// Write target for onData: limit is the most bytes kept, and cut records that the cap ended the
// transfer.
struct Sink {
    std::string body;
    std::size_t limit = 0;
    bool cut = false;
};

std::size_t onData(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    // body only grows by at most room, so body.size() never passes limit and room cannot wrap.
    // Example: limit 100, body 90, a 30-byte block keeps 10 bytes and stops.
    const std::size_t room = sink->limit - sink->body.size();
    if (n > room) {
        // The rest is not read: stopping here ends the transfer.
        sink->body.append(data, room);
        sink->cut = true;
        // Taking fewer bytes than offered makes libcurl end the transfer with CURLE_WRITE_ERROR,
        // which httpGet tells apart through cut.
        return 0;
    }
    sink->body.append(data, n);
    return n;
}

}  // namespace

Result<HttpResponse> SystemPlatform::httpGet(const HttpRequest& request) {
    using R = Result<HttpResponse>;
    static std::once_flag init;
    // curl_global_init is not thread-safe, so call_once runs it exactly once even with concurrent
    // callers.
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    UrlParts url;
    if (!split_url(request.url, url) || !is_allowed_service_url(request.url)) {
        return R::failure("endereço do serviço não permitido: " + request.url);
    }
    const bool loopbackHttp = url.scheme == "http";

    CURL* h = curl_easy_init();
    if (!h) return R::failure("curl: initialisation failed");
    // libcurl fills this on failure; it is preferred over curl_easy_strerror when it is not empty.
    char errorText[CURL_ERROR_SIZE] = {0};
    Sink sink;
    sink.limit = request.bodyLimit;
    curl_slist* headers = nullptr;
    // Each pair becomes one "Name: value" line; curl_slist_append copies the text, so the
    // temporary string may go.
    for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
    // Keeps libcurl from using signals for its timeouts, which matters when it is called from
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");  // every coding libcurl decodes
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Only the URL's own scheme may be used for the transfer.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, loopbackHttp ? "http" : "https");
    if (loopbackHttp) {
        // The local service is never reached through a proxy; redirects would leave loopback.
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    } else {
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
        // A redirect may not drop from https to plain http.
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    }

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    // Read before cleanup; it stays 0 when no response arrived.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);

    // A write error caused by the cap is the normal end of a capped read, not a failure.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.cut)) {
        return R::failure(errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(rc)));
    }
    HttpResponse response;
    response.status = status;
    response.body = std::move(sink.body);
    return R::success(std::move(response));
}

}  // namespace nimbra::launcher
