// The account helpers of the stand-in fixture, over its request(): shared by the fixture that
// runs the service (Linux) and the one that reaches a service the host started (Windows).
#include "tests/support/cloud_dev_server.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>

namespace nimbra::test {
namespace {

// The atomic counter makes each address distinct within the process. The clock ticks (reduced mod
// 1000000007) and a random number below 100000 make clashes between processes unlikely.
std::string unique_email() {
    static std::atomic<int> counter{0};
    std::random_device rd;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return "usuario-" + std::to_string(now % 1000000007) + "-" + std::to_string(counter++) + "-" +
           std::to_string(rd() % 100000) + "@example.com";
}

}  // namespace

// Uses the password grant. Any status other than 200 throws with the status, body and transport
// error. The tokens and user id come from the JSON answer, and a missing key throws from at().
CloudUser CloudDevServer::sign_in(const std::string& email, const std::string& password) {
    nlohmann::json body = {{"email", email}, {"password", password}};
    HttpResult r = request("POST", "/auth/v1/token?grant_type=password", body.dump());
    if (r.status != 200) {
        throw std::runtime_error("CloudDevServer: sign-in of " + email + " refused (" + std::to_string(r.status) + "): " +
                                 r.body + r.error);
    }
    auto answer = nlohmann::json::parse(r.body);
    CloudUser user;
    user.email = email;
    user.password = password;
    user.access_token = answer.at("access_token").get<std::string>();
    user.refresh_token = answer.at("refresh_token").get<std::string>();
    user.id = answer.at("user").at("id").get<std::string>();
    return user;
}

// An empty email draws a fresh address. After sign-up succeeds, the user is signed in with the
// same password so the returned CloudUser carries tokens.
CloudUser CloudDevServer::create_user(const std::string& email, const std::string& password) {
    std::string address = email.empty() ? unique_email() : email;
    nlohmann::json body = {{"email", address}, {"password", password}};
    HttpResult r = request("POST", "/auth/v1/signup", body.dump());
    if (r.status != 200) {
        throw std::runtime_error("CloudDevServer: sign-up of " + address + " refused (" + std::to_string(r.status) + "): " +
                                 r.body + r.error);
    }
    return sign_in(address, password);
}

}  // namespace nimbra::test
