// The stand-in fixture of the Windows test programs: they run under wine, where the Linux
// service cannot be started, so the host starts one and names it in NIMBRA_TEST_CLOUD_URL
// (and NIMBRA_TEST_CLOUD_KEY when it is not the build's key). Requests go through the
// application's own HTTP client, WinHTTP here. Starting, stopping and publishing belong to the
// host and throw.
#include "tests/support/cloud_dev_server.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "common/build_settings.h"
#include "common/http.h"

namespace nimbra::test {
namespace {

// Returns an empty string when the variable is unset, so callers treat unset and empty the same
// way.
std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Every operation that belongs to the host goes through here and always throws, which is why the
// value-returning stubs below can end without a return statement.
[[noreturn]] void host_only(const char* what) {
    throw std::runtime_error(std::string("CloudDevServer: ") + what + " is done by the host, not under Windows");
}

}  // namespace

CloudDevServer::CloudDevServer() : CloudDevServer(Options{}) {}

// The URL is checked first, then https is refused. The key comes from NIMBRA_TEST_CLOUD_KEY, else
// Options::publishable_key, else the build's key.
CloudDevServer::CloudDevServer(Options options) : options_(std::move(options)) {
    base_url_ = variable("NIMBRA_TEST_CLOUD_URL");
    if (base_url_.empty()) {
        throw std::runtime_error("CloudDevServer: NIMBRA_TEST_CLOUD_URL does not name the stand-in the host started");
    }
    if (options_.https) host_only("an https stand-in");
    publishable_key_ = variable("NIMBRA_TEST_CLOUD_KEY");
    if (publishable_key_.empty()) publishable_key_ = options_.publishable_key.empty() ? build::kSupabasePublishableKey
                                                                                     : options_.publishable_key;
    const std::size_t colon = base_url_.rfind(':');
    port_ = colon == std::string::npos ? 0 : std::atoi(base_url_.c_str() + colon + 1);
}

// Nothing to tear down here, since the host owns the service process and its data.
CloudDevServer::~CloudDevServer() = default;

// stop() throws, but start() accepts the call and does nothing, so tests that only restart still
// run. running() stays false here because pid_ keeps its -1 default.
void CloudDevServer::stop() { host_only("stopping the stand-in"); }
void CloudDevServer::start() {}
std::string CloudDevServer::jwt_secret() const { host_only("reading the signing secret"); }
long long CloudDevServer::publish_release(const ReleaseOptions&) { host_only("publishing a release"); }
int CloudDevServer::run_tool(const std::vector<std::string>&, const std::string&, std::string&) const {
    host_only("running nimbra-cloud-dev");
}
std::filesystem::path CloudDevServer::executable() { host_only("running nimbra-cloud-dev"); }
void CloudDevServer::write_self_signed_certificate(const std::filesystem::path&, const std::filesystem::path&) {
    host_only("making a certificate");
}

// Caller headers go in first so the header_value lookups see them. apikey, Accept and Content-Type
// are added only when missing. Authorization is appended whenever a bearer token is given.
HttpResult CloudDevServer::request(const std::string& method, const std::string& path, const std::string& body,
                                   const std::string& bearer, const std::map<std::string, std::string>& headers) const {
    http::Request req;
    req.method = method;
    req.url = base_url_ + path;
    for (const auto& [k, v] : headers) req.headers.emplace_back(k, v);
    if (!http::header_value(req.headers, "apikey")) req.headers.emplace_back("apikey", publishable_key_);
    if (!http::header_value(req.headers, "Accept")) req.headers.emplace_back("Accept", "application/json");
    if (!bearer.empty()) req.headers.emplace_back("Authorization", "Bearer " + bearer);
    if (!body.empty()) {
        req.body = body;
        if (!http::header_value(req.headers, "Content-Type")) req.headers.emplace_back("Content-Type", "application/json");
    }
    // On a transport failure, status stays 0 and body and headers stay empty; only error is
    // filled.
    const http::Outcome outcome = http::perform(req);
    HttpResult result;
    if (!outcome.ok()) {
        result.error = http::failure_text(outcome, req);
        return result;
    }
    result.status = static_cast<int>(outcome.response.status);
    result.body = outcome.response.body;
    // Names are lower-cased into a map, so headers that differ only in case collapse, and the last
    // one wins.
    for (const auto& [k, v] : outcome.response.headers) {
        std::string key = k;
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        result.headers[key] = v;
    }
    return result;
}

}  // namespace nimbra::test
