// Sign-up, sign-in and session renewal of the stand-in service, over HTTP on loopback.
#include "cloud/devserver/crypto.h"
#include "cloud/devserver/jwt.h"
#include "cloud/devserver/values.h"
#include "tests/support/cloud_dev_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace nimbra::test {
namespace {

using nlohmann::json;

// One server serves the whole suite: it is created before the first test and deleted after the
// last. Tests therefore share its accounts, and each one uses its own addresses or creates fresh
// users.
class AuthTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new CloudDevServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static CloudDevServer& server() { return *server_; }

    // These requests carry no access token, and the body is sent as JSON text.
    static HttpResult post(const std::string& path, const json& body) { return server().request("POST", path, body.dump()); }
    static HttpResult refresh(const std::string& token) {
        return post("/auth/v1/token?grant_type=refresh_token", {{"refresh_token", token}});
    }

    static CloudDevServer* server_;
};
CloudDevServer* AuthTest::server_ = nullptr;

// Returns seconds since the epoch on the system clock, the same scale as the tokens' iat and exp
// claims.
long long now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST_F(AuthTest, SignUpAnswersTheConfirmedUserWithoutASession) {
    // The spaces and capitals in the address check that sign-up trims and lowercases it before
    // storing it.
    HttpResult r = post("/auth/v1/signup", {{"email", "  Maria.Silva@Example.com "}, {"password", "segredo1"}});
    ASSERT_EQ(r.status, 200) << r.body;
    json user = json::parse(r.body);
    // Sign-up answers with the user alone and no session; signing in is a separate step.
    EXPECT_FALSE(user.contains("access_token"));
    EXPECT_EQ(user["email"], "maria.silva@example.com");
    EXPECT_EQ(user["id"].get<std::string>().size(), 36u);
    EXPECT_TRUE(user["email_confirmed_at"].is_string());

    // Confirmed at once: the password grant works with any letter case of the address.
    CloudUser signed_in = server().sign_in("MARIA.SILVA@example.com", "segredo1");
    EXPECT_EQ(signed_in.id, user["id"]);
}

TEST_F(AuthTest, SignUpRefusalsUseAuthErrorBodies) {
    server().create_user("existente@example.com", "segredo1");
    struct Case {
        std::string body;
        std::string error_code;
    };
    // Each refusal carries its own error_code. The cases are an address already registered, a
    // five-character password, an address without @, a missing password, truncated JSON, and JSON
    // that is an array instead of an object.
    const std::vector<Case> cases = {
        {R"({"email":"existente@example.com","password":"outrasenha"})", "user_already_exists"},
        {R"({"email":"curta@example.com","password":"12345"})", "weak_password"},
        {R"({"email":"sem-arroba","password":"segredo1"})", "validation_failed"},
        {R"({"email":"sem-senha@example.com"})", "validation_failed"},
        {R"({"email":"x@example.com","password":)", "bad_json"},
        {R"(["email"])", "bad_json"},
    };
    for (const auto& c : cases) {
        HttpResult r = server().request("POST", "/auth/v1/signup", c.body);
        ASSERT_EQ(r.status, 400) << c.body << " -> " << r.body;
        json e = json::parse(r.body);
        EXPECT_EQ(e["code"], 400) << c.body;
        EXPECT_EQ(e["error_code"], c.error_code) << c.body;
        EXPECT_FALSE(e["msg"].get<std::string>().empty()) << c.body;
    }
}

TEST(EmailShape, TheSignUpCheckOfAnAddress) {
    // The cases set the rule: exactly one @, a non-empty part before it, and a domain with a dot
    // that neither starts nor ends it. Spaces, tabs and newlines are refused, and the whole
    // address has at most 255 characters: 250 letters plus "@b.cd" pass, 251 do not. Doubled dots
    // in the domain are accepted.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"ana@grafica.com.br", true}, {"a@b.c", true},          {"a.b@c..d", true},
        {"", false},                  {"sem-arroba", false},    {"@grafica.com", false},
        {"ana@", false},              {"ana@grafica", false},    {"ana@.com", false},
        {"ana@grafica.", false},      {"ana@@grafica.com", false}, {"a@b@c.d", false},
        {"ana silva@grafica.com", false}, {"ana@grafica.com\n", false}, {"ana\t@grafica.com", false},
        {std::string(250, 'a') + "@b.cd", true}, {std::string(251, 'a') + "@b.cd", false},
    };
    for (const auto& [email, ok] : cases) EXPECT_EQ(devserver::plausible_email(email), ok) << email;
}

TEST_F(AuthTest, PasswordGrantIssuesASignedSession) {
    server().create_user("sessao@example.com", "segredo1");
    // This is taken before the request, so an expiry an hour after the issue time is at least this
    // value plus 3600.
    long long before = now_seconds();
    HttpResult r = post("/auth/v1/token?grant_type=password", {{"email", "sessao@example.com"}, {"password", "segredo1"}});
    ASSERT_EQ(r.status, 200) << r.body;
    json s = json::parse(r.body);
    EXPECT_EQ(s["token_type"], "bearer");
    EXPECT_EQ(s["expires_in"], 3600);
    EXPECT_EQ(s["user"]["email"], "sessao@example.com");
    EXPECT_FALSE(s["refresh_token"].get<std::string>().empty());

    devserver::AccessClaims claims;
    // The check uses the server's own secret and the current time, and on success it fills in the
    // claims.
    ASSERT_EQ(devserver::verify_access_token(s["access_token"], server().jwt_secret(), now_seconds(), claims),
              devserver::TokenCheck::Valid);
    EXPECT_EQ(claims.sub, s["user"]["id"]);
    EXPECT_EQ(claims.role, "authenticated");
    EXPECT_GE(claims.exp, before + 3600);
    // Another secret does not verify it.
    EXPECT_EQ(devserver::verify_access_token(s["access_token"], std::string(40, 'x'), now_seconds(), claims),
              devserver::TokenCheck::BadSignature);
}

TEST_F(AuthTest, WrongPasswordAndUnknownAccountGetTheSameRefusal) {
    server().create_user("certo@example.com", "segredo1");
    // Both bodies get the same message, so an answer does not tell whether the address is
    // registered.
    for (const json& body : {json{{"email", "certo@example.com"}, {"password", "errada!"}},
                             json{{"email", "ninguem@example.com"}, {"password", "segredo1"}}}) {
        HttpResult r = post("/auth/v1/token?grant_type=password", body);
        ASSERT_EQ(r.status, 400) << r.body;
        EXPECT_EQ(json::parse(r.body)["msg"], "Invalid login credentials");
    }
    // A grant type other than password or refresh_token is refused, and so is a missing one.
    EXPECT_EQ(post("/auth/v1/token?grant_type=client_credentials", json::object()).status, 400);
    EXPECT_EQ(post("/auth/v1/token", {{"email", "certo@example.com"}, {"password", "segredo1"}}).status, 400);
}

TEST_F(AuthTest, RefreshRotatesAndAUsedTokenIsRefused) {
    CloudUser user = server().create_user();
    // Renewal rotates the token: the answer holds a new refresh token and a fresh access token for
    // the same user.
    HttpResult first = refresh(user.refresh_token);
    ASSERT_EQ(first.status, 200) << first.body;
    json s = json::parse(first.body);
    std::string next = s["refresh_token"];
    EXPECT_NE(next, user.refresh_token);
    EXPECT_EQ(s["user"]["id"], user.id);
    EXPECT_FALSE(s["access_token"].get<std::string>().empty());

    // The token just spent is refused as already used, and unknown and empty tokens are refused
    // too.
    HttpResult reused = refresh(user.refresh_token);
    ASSERT_EQ(reused.status, 400);
    EXPECT_EQ(json::parse(reused.body)["msg"], "Invalid Refresh Token: Already Used");
    EXPECT_EQ(refresh("nao-existe").status, 400);
    EXPECT_EQ(refresh("").status, 400);

    // The rotated token keeps working, once.
    EXPECT_EQ(refresh(next).status, 200);
    EXPECT_EQ(refresh(next).status, 400);
}

TEST_F(AuthTest, ConcurrentRenewalsOfOneTokenSucceedOnce) {
    CloudUser user = server().create_user();
    std::atomic<int> ok{0}, refused{0};
    std::vector<std::thread> threads;
    // Eight threads spend the same token at once, so exactly one renewal may win and the other
    // seven must be refused. Any other status is counted in neither total, which fails one of the
    // checks.
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            int status = refresh(user.refresh_token).status;
            if (status == 200) ++ok;
            else if (status == 400) ++refused;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 1);
    EXPECT_EQ(refused.load(), 7);
}

TEST_F(AuthTest, SecretsAreStoredHashedOrPrivate) {
    CloudUser user = server().create_user("guardado@example.com", "senha-bem-secreta");
    // The token is renewed first so that the lookup below uses the token that is still live.
    HttpResult renewed = refresh(user.refresh_token);
    ASSERT_EQ(renewed.status, 200);
    std::string live_token = json::parse(renewed.body)["refresh_token"];

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((server().data_dir() / "cloud.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // Runs a query with one text parameter and returns the first column of the first row as text.
    // It returns an empty string when no row comes back, and counts come back as text too.
    auto scalar = [&](const std::string& sql, const std::string& arg) {
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
        sqlite3_bind_text(st, 1, arg.c_str(), -1, SQLITE_TRANSIENT);
        std::string out;
        if (sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        return out;
    };
    std::string hash = scalar("SELECT password_hash FROM users WHERE email = ?", "guardado@example.com");
    // The stored hash starts with the expected scheme prefix and does not contain the password.
    EXPECT_EQ(hash.rfind("pbkdf2_sha256$210000$", 0), 0u) << hash;
    EXPECT_EQ(hash.find("senha-bem-secreta"), std::string::npos);
    // The raw refresh token is never stored: looking it up finds no row, while its SHA-256 hex
    // finds exactly one.
    EXPECT_EQ(scalar("SELECT count(*) FROM refresh_tokens WHERE token_hash = ?", live_token), "0");
    EXPECT_EQ(scalar("SELECT count(*) FROM refresh_tokens WHERE token_hash = ?", devserver::sha256_hex(live_token)), "1");
    sqlite3_close(db);

    struct stat st {};
    ASSERT_EQ(::stat((server().data_dir() / "jwt-secret").c_str(), &st), 0);
    // The secret file is readable and writable by its owner alone, and the secret has at least 32
    // bytes.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_GE(server().jwt_secret().size(), 32u);
}

TEST_F(AuthTest, ForgedOrExpiredTokensAreRefusedByTables) {
    CloudUser user = server().create_user();
    const long long now = now_seconds();
    // These are claims for a real user, signed with the service's own secret. Each case below
    // changes one thing about them.
    devserver::AccessClaims claims{user.id, "authenticated", user.email, "s", now, now + 600};
    std::string expired_claims_token;
    {
        // The same claims, issued two hours ago and expired one hour ago, are still signed with
        // the right secret, so only the expiry is wrong.
        devserver::AccessClaims old = claims;
        old.iat = now - 7200;
        old.exp = now - 3600;
        expired_claims_token = devserver::sign_access_token(old, server().jwt_secret());
    }
    std::string header_none = devserver::base64url_encode(R"({"alg":"none","typ":"JWT"})");
    std::string good = devserver::sign_access_token(claims, server().jwt_secret());
    // A token is header.payload.signature. This keeps ".payload", the text between the first and
    // the last dot, puts the unsigned header in front and leaves the signature empty, so "H.P.S"
    // becomes "N.P.".
    std::string unsigned_token = header_none + good.substr(good.find('.'), good.rfind('.') - good.find('.')) + ".";
    struct Case {
        std::string token;
        std::string code;
    };
    // A wrong secret, an alg of none and a malformed token all answer PGRST301. Only the genuine
    // but expired token answers PGRST303.
    const std::vector<Case> cases = {
        {devserver::sign_access_token(claims, std::string(48, 'k')), "PGRST301"},
        {expired_claims_token, "PGRST303"},
        {unsigned_token, "PGRST301"},
        {"abc.def", "PGRST301"},
    };
    for (const auto& c : cases) {
        HttpResult r = server().request("GET", "/rest/v1/products?select=id", "", c.token);
        ASSERT_EQ(r.status, 401) << c.token << " -> " << r.body;
        EXPECT_EQ(json::parse(r.body)["code"], c.code);
    }
    // The same claims signed with the service's secret are accepted.
    EXPECT_EQ(server().request("GET", "/rest/v1/products?select=id", "", good).status, 200);
}

TEST_F(AuthTest, EveryEndpointNeedsThePublishableKey) {
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"POST", "/auth/v1/signup"},
        {"POST", "/auth/v1/token?grant_type=password"},
        {"GET", "/rest/v1/app_releases?select=id"},
        {"POST", "/rest/v1/rpc/mark_sale_paid"},
    };
    for (const auto& [method, path] : calls) {
        // An empty key and a key of the right form but the wrong value both get 401 with a message
        // field, on the auth endpoints, a table read and a function call alike.
        for (const std::string key : {"", "sb_publishable_outraChave"}) {
            std::map<std::string, std::string> headers;
            headers["apikey"] = key;
            HttpResult r = server().request(method, path, "{}", "", headers);
            EXPECT_EQ(r.status, 401) << method << " " << path << " key '" << key << "'";
            EXPECT_TRUE(json::parse(r.body).contains("message"));
        }
    }
}

TEST_F(AuthTest, CreateUserReadsThePasswordFromStandardInput) {
    std::string out;
    // The password comes on standard input and the tool prints the new user's id. Trailing
    // newlines are trimmed before the id is compared.
    ASSERT_EQ(server().run_tool({"create-user", "--email", "Balcao@Example.com"}, "senha-do-balcao\n", out), 0) << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    EXPECT_EQ(server().sign_in("balcao@example.com", "senha-do-balcao").id, out);
    // The tool exits with 1 for an address already registered, here in other letter case. It exits
    // with 2 for a short password, an address without @ or a missing --email.
    EXPECT_EQ(server().run_tool({"create-user", "--email", "balcao@example.com"}, "outra-senha\n", out), 1)
        << "an address is registered once";
    EXPECT_EQ(server().run_tool({"create-user", "--email", "curta@example.com"}, "12345\n", out), 2);
    EXPECT_EQ(server().run_tool({"create-user", "--email", "sem-arroba"}, "segredo1\n", out), 2);
    EXPECT_EQ(server().run_tool({"create-user"}, "segredo1\n", out), 2);
}

TEST(AuthConfiguration, ThePublishableKeyIsASetting) {
    CloudDevServer::Options options;
    options.publishable_key = "sb_publishable_chaveDeTeste0000000000000000000";
    CloudDevServer server(options);
    // With a key set in the options, the helper's request with its default headers passes. The key
    // named in the header below is refused once another key is configured.
    EXPECT_EQ(server.request("GET", "/auth/v1/health").status, 200);
    std::map<std::string, std::string> build_key{{"apikey", "sb_publishable_nimbraLocalDevelopmentKey000000"}};
    EXPECT_EQ(server.request("GET", "/auth/v1/health", "", "", build_key).status, 401);
}

TEST(AuthConfiguration, TheSigningSecretSurvivesARestart) {
    CloudDevServer server;
    CloudUser user = server.create_user();
    std::string secret = server.jwt_secret();
    // Stopping and starting again reads the same secret back, so the access and refresh tokens
    // issued before the restart stay valid.
    server.stop();
    server.start();
    EXPECT_EQ(server.jwt_secret(), secret);
    EXPECT_EQ(server.request("GET", "/auth/v1/user", "", user.access_token).status, 200);
    EXPECT_EQ(server.request("POST", "/auth/v1/token?grant_type=refresh_token",
                             json{{"refresh_token", user.refresh_token}}.dump())
                  .status,
              200);
}

}  // namespace
}  // namespace nimbra::test
