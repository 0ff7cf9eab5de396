// One table of cases for the HTTP and crypto seams, run by the host tests against libcurl and
// OpenSSL and, cross-built, by a Windows program under wine against WinHTTP and BCrypt.
// No test framework here: each case says whether it held and what it saw.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace nimbra::seams {

struct CaseResult {
    std::string name;
    bool passed = false;
    std::string detail;  // what was seen when it did not hold
};

// Where the HTTP cases go; every address is on loopback.
struct HttpTargets {
    std::string base_url;      // the stand-in service
    std::string key;           // its publishable key
    std::string user_id;       // a signed-in account of it
    std::string access_token;
    std::string limited_url;   // a second stand-in allowing one request a minute (429 + Retry-After)
    std::string stalled_url;   // accepts connections and never answers
    std::string closed_url;    // nothing listens there
    std::string gzip_url;      // answers kGzipBodySize bytes of 'x', gzip-coded
};

inline constexpr std::size_t kGzipBodySize = 100000;

// Each result also goes to `progress` as soon as it is known (a hanging case shows which).
using Progress = std::function<void(const CaseResult&)>;
// With names_only, nothing is sent: the cases come back by name, none passed.
std::vector<CaseResult> run_http_cases(const HttpTargets& targets, bool names_only = false, const Progress& progress = {});
std::vector<CaseResult> run_crypto_cases(const Progress& progress = {});

// "case <name>: ok" or "case <name>: FAIL <detail>", one line each.
std::string report_lines(const std::vector<CaseResult>& results);

}  // namespace nimbra::seams
