// Run under wine by tests/launcher/wine_test.cpp: the seam cases of tests/seams against the
// WinHTTP and BCrypt back ends. Arguments: base URL, key, user id, access token, limited URL,
// stalled URL, closed URL, gzip URL. Prints one line per case; exit status 0 when every case held.
#include <cstdio>
#include <string>

#include "tests/seams/seam_cases.h"

int main(int argc, char** argv) {
    using namespace nimbra::seams;
    if (argc != 9) {
        std::printf("usage: nimbra-seams-check <base> <key> <user> <token> <limited> <stalled> <closed> <gzip>\n");
        return 2;
    }
    const HttpTargets targets{argv[1], argv[2], argv[3], argv[4], argv[5], argv[6], argv[7], argv[8]};
    const Progress print = [](const CaseResult& r) {
        const std::string line = report_lines({r});
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    };
    std::vector<CaseResult> results = run_crypto_cases(print);
    for (CaseResult& r : run_http_cases(targets, false, print)) results.push_back(std::move(r));
    for (const CaseResult& r : results)
        if (!r.passed) return 1;
    return 0;
}
