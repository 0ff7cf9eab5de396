// The seam cases against libcurl and OpenSSL, talking to the real stand-in on loopback.
// tests/launcher/wine_test.cpp runs the same table against WinHTTP and BCrypt.
#include <gtest/gtest.h>

#include "common/http.h"
#include "tests/seams/host_targets.h"
#include "tests/seams/seam_cases.h"

namespace nimbra::seams {
namespace {

// Also fails on an empty list, so a run that produced no cases cannot pass.
void expect_all_hold(const std::vector<CaseResult>& results) {
    EXPECT_FALSE(results.empty());
    for (const CaseResult& r : results) EXPECT_TRUE(r.passed) << r.name << ": " << r.detail;
}

// The loopback services live as long as hosts does: they are set up before the cases run and stop
// when the test ends.
TEST(HttpSeam, TheCasesHoldWithLibcurl) {
    HostTargets hosts;
    expect_all_hold(run_http_cases(hosts.targets()));
}

TEST(CryptoSeam, TheCasesHoldWithOpenSsl) { expect_all_hold(run_crypto_cases()); }

// The three date layouts, including the two-digit-year one, must give the same second count.
// Second 60 is carried into the first second of the next day. A numeric offset, an unknown month,
// unpadded fields, a bare number and an empty string must give nullopt.
TEST(HttpSeam, ReadsTheThreeHttpDateForms) {
    struct Case {
        const char* text;
        std::optional<long long> seconds;
    };
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"Wed, 29 Feb 2028 23:59:60 GMT", 1835481600},
        {"Sun, 06 Nov 1994 08:49:37 +0100", std::nullopt},
        {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 6 Nov 1994 8:49:37 GMT", std::nullopt},
        {"120", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(http::parse_http_date(c.text), c.seconds) << c.text;
}

}  // namespace
}  // namespace nimbra::seams
