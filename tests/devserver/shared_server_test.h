// A test suite's one stand-in service (started once for the suite) and a fresh signed-in
// user for every test.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/cloud_dev_server.h"

namespace nimbra::test {

class SharedServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new CloudDevServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { user_ = server().create_user(); }
    static CloudDevServer& server() { return *server_; }

    static inline CloudDevServer* server_ = nullptr;
    CloudUser user_;
};

// The same, with the REST calls of the tests that go case by case through a table's rules.
class RestServerTest : public SharedServerTest {
protected:
    // A REST call as `as` (the test's user when null), with an optional Prefer header.
    HttpResult call(const std::string& method, const std::string& resource, const nlohmann::json& body = nullptr,
                    const std::string& prefer = "", const CloudUser* as = nullptr) const {
        std::map<std::string, std::string> headers;
        if (!prefer.empty()) headers["Prefer"] = prefer;
        const std::string token = as ? as->access_token : user_.access_token;
        return server().request(method, "/rest/v1/" + resource, body.is_null() ? "" : body.dump(), token, headers);
    }
    // The rows a read answers; a failed read fails the test and gives none.
    nlohmann::json rows(const std::string& resource, const CloudUser* as = nullptr) const {
        HttpResult r = call("GET", resource, nullptr, "", as);
        EXPECT_EQ(r.status, 200) << resource << " -> " << r.body;
        return r.status == 200 ? nlohmann::json::parse(r.body) : nlohmann::json::array();
    }
    // A random id ending in `n`, so a failure names the row.
    static std::string uuid(int n) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%08x-0000-4000-8000-%012d", static_cast<unsigned>(std::rand()), n);
        return buf;
    }
    // The error code of a refused call ("42501"), empty when the body is not an error.
    static std::string code_of(const HttpResult& r) {
        try {
            return nlohmann::json::parse(r.body).value("code", "");
        } catch (const nlohmann::json::exception&) {
            return {};
        }
    }
};

}  // namespace nimbra::test
