// The launcher's GET, through the HTTP client shared with the application.
#include "common/http.h"
#include "launcher/platform.h"

namespace nimbra::launcher {

Result<HttpResponse> SystemPlatform::httpGet(const HttpRequest& request) {
    http::Request r;
    r.method = "GET";
    r.url = request.url;
    r.headers = request.headers;
    r.timeout = request.timeout;
    r.body_limit = request.bodyLimit;
    const http::Outcome outcome = http::perform(r);
    HttpResponse response;
    response.status = outcome.response.status;
    if (outcome.failure == http::Failure::too_large) {
        // Reported, not cut: the caller refuses it with its own line.
        response.overLimit = true;
        return Result<HttpResponse>::success(std::move(response));
    }
    if (!outcome.ok()) return Result<HttpResponse>::failure(http::failure_text(outcome, r));
    response.body = std::move(outcome.response.body);
    return Result<HttpResponse>::success(std::move(response));
}

}  // namespace nimbra::launcher
