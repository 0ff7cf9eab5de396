// The client against a small recording HTTP server on a free loopback port: what goes on
// the wire, how answers and failures come back.
#include "app/cloud/supabase_client.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "tests/cloud/recording_server.h"

namespace nimbra {
namespace {

using nlohmann::json;
using test::Reply;
using test::RecordingServer;
using test::Seen;

// The publishable key, expected as apikey on every request and as the bearer until a session
// exists.
constexpr const char* kKey = "sb_publishable_testKey";

// Returns the CloudError text, or "<no failure>" so that a call that succeeds still fails the
// comparison readably; any other exception passes through.
std::string failure_text(const std::function<void()>& call) {
    try {
        call();
    } catch (const CloudError& error) {
        return error.what();
    }
    return "<no failure>";
}

TEST(SupabaseClient, RequestsCarryTheRightHeadersAndAddresses) {
    RecordingServer server([](const Seen&) { return Reply{200, "[]"}; });

    // The key has spaces around it; the apikey and bearer checks below expect it trimmed.
    SupabaseClient anonymous(server.url() + "//", std::string("  ") + kKey + " ");
    anonymous.rest("GET", "/products?select=id&order=name");
    anonymous.rpc("restock_product");

    // The third argument is taken as the access token, expected trimmed in the bearer.
    SupabaseClient signed_in(server.url(), kKey, " access-1 ");
    const json row{{"name", "Lona ação"}};
    signed_in.rest("PATCH", "products?id=eq.x", &row, "return=minimal");
    signed_in.json_request("GET", "/rest/v1/sales", nullptr, false, {{"accept", "text/plain"}, {"X-Extra", "1"}});

    const auto seen = server.seen();
    // Calls run one after another, so the records come in call order.
    ASSERT_EQ(seen.size(), 4u);

    // Trailing "/" of the base and leading "/" of the resource both go away.
    EXPECT_EQ(seen[0].target, "/rest/v1/products?select=id&order=name");
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer ") + kKey);  // key stands in before sign-in
    EXPECT_EQ(seen[0].header("apikey"), kKey);
    EXPECT_EQ(seen[0].header("Accept"), "application/json");
    // A request with no body carries neither Content-Type nor a Prefer header.
    EXPECT_FALSE(seen[0].has("Content-Type"));
    EXPECT_FALSE(seen[0].has("Prefer"));

    // rpc without a body sends {} as JSON.
    EXPECT_EQ(seen[1].target, "/rest/v1/rpc/restock_product");
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[1].body, "{}");
    EXPECT_EQ(seen[1].header("Content-Type"), "application/json");

    EXPECT_EQ(seen[2].method, "PATCH");
    EXPECT_EQ(seen[2].header("Authorization"), "Bearer access-1");
    EXPECT_EQ(seen[2].header("Prefer"), "return=minimal");
    EXPECT_EQ(seen[2].body, "{\"name\":\"Lona ação\"}");  // UTF-8 as is, not escaped

    // Auth off: no bearer; extra headers replace same-named ones whatever their case.
    EXPECT_FALSE(seen[3].has("Authorization"));
    EXPECT_EQ(seen[3].header("Accept"), "text/plain");
    EXPECT_EQ(seen[3].header("X-Extra"), "1");
    // Checking the count as well as the value rules out both Accept headers arriving with the
    // extra one found first.
    EXPECT_EQ(seen[3].headers.count("Accept"), 1u);
}

TEST(SupabaseClient, AnswersBecomeJsonOrNothing) {
    RecordingServer server([](const Seen& s) {
        // Each branch keys on a word in the target, so one server serves every case below.
        if (s.target.find("created") != std::string::npos) return Reply{201, ""};
        if (s.target.find("deleted") != std::string::npos) return Reply{204, ""};
        if (s.target.find("blank") != std::string::npos) return Reply{200, " \n "};
        if (s.target.find("broken") != std::string::npos) return Reply{200, "{not json"};
        if (s.target.find("latin") != std::string::npos) return Reply{200, "[\"caf\xE9\"]"};
        return Reply{200, "[{\"id\":\"a\",\"price\":12.5}]"};
    });
    SupabaseClient client(server.url(), kKey);
    const json body{{"id", "1"}};

    // Empty 201 and 204 answers and a whitespace-only body come back as null JSON.
    EXPECT_TRUE(client.rest("POST", "created", &body, "return=minimal").is_null());
    EXPECT_TRUE(client.rest("DELETE", "deleted?id=eq.1").is_null());
    EXPECT_TRUE(client.rest("GET", "blank").is_null());
    EXPECT_EQ(client.rest("GET", "rows"), json::parse(R"([{"id":"a","price":12.5}])"));
    // Undecodable bytes are replaced, not fatal.
    EXPECT_EQ(client.rest("GET", "latin")[0], "caf\xEF\xBF\xBD");
    // An answer that is no JSON is not a cloud message: it reaches the caller as it is.
    EXPECT_THROW(client.rest("GET", "broken"), json::parse_error);
}

TEST(SupabaseClient, ErrorAnswersGiveStatusAndDetail) {
    // 600 filler characters push the page past the 500-character cut, so the expected text is its
    // first 500.
    const std::string html = "<html><body>" + std::string(600, 'x') + "</body></html>";
    struct Case {
        int status;
        std::string body;
        std::string expected;
    };
    // Detail is taken as the cases show: msg before message, error_description before error, an
    // empty msg skipped, otherwise the raw body. A 3xx answer fails too, and an empty body leaves
    // only the prefix.
    const std::vector<Case> cases = {
        {400, R"({"msg":"from msg","message":"from message"})", "Servidor HTTP 400: from msg"},
        {401, R"({"message":"Invalid JWT"})", "Servidor HTTP 401: Invalid JWT"},
        {400, R"({"error":"invalid_grant","error_description":"Invalid Refresh Token"})",
         "Servidor HTTP 400: Invalid Refresh Token"},
        {403, R"({"error":"only error"})", "Servidor HTTP 403: only error"},
        {409, R"({"msg":"","message":"empty msg skipped"})", "Servidor HTTP 409: empty msg skipped"},
        {422, R"({"code":"23505"})", R"(Servidor HTTP 422: {"code":"23505"})"},
        {502, html, "Servidor HTTP 502: " + html.substr(0, 500)},
        {500, "", "Servidor HTTP 500: "},
        {302, "moved", "Servidor HTTP 302: moved"},
    };
    for (const auto& c : cases) {
        // Every case is sent as text/html, yet JSON bodies are still read for their detail, so the
        // content type does not decide how the body is read.
        RecordingServer server([&](const Seen&) { return Reply{c.status, c.body, "text/html"}; });
        SupabaseClient client(server.url(), kKey);
        EXPECT_EQ(failure_text([&] { client.rest("GET", "products"); }), c.expected) << c.body;
    }
    // The cut counts characters, not bytes.
    std::string text;
    // Each ç is two bytes in UTF-8, so 700 of them make 1400 bytes; a byte cut at 500 would keep
    // 250 characters, not the 500 expected.
    for (int i = 0; i < 700; ++i) text += "ç";
    RecordingServer server([&](const Seen&) { return Reply{500, text, "text/plain"}; });
    SupabaseClient client(server.url(), kKey);
    std::string expected = "Servidor HTTP 500: ";
    for (int i = 0; i < 500; ++i) expected += "ç";
    EXPECT_EQ(failure_text([&] { client.rest("GET", "products"); }), expected);
}

TEST(SupabaseClient, OnlyHttpsOrLoopbackHttpIsConfiguredAndNothingElseIsSent) {
    struct Case {
        std::string url;
        std::string key;
        bool configured;
    };
    // Accepted: https with a non-blank key, or http to 127.x.x.x, localhost in any case, or [::1].
    // Rejected: hosts that only start like loopback, a loopback name before @, a port above 65535,
    // other schemes and an empty URL.
    const std::vector<Case> cases = {
        {"https://abc.supabase.co", kKey, true},
        {"https://abc.supabase.co", "  ", false},
        {"http://127.0.0.1:54321", kKey, true},
        {"http://127.8.9.10", kKey, true},
        {"http://localhost:8080/", kKey, true},
        {"http://LOCALHOST", kKey, true},
        {"http://[::1]:9999", kKey, true},
        {"http://abc.supabase.co", kKey, false},
        {"http://10.0.0.1:54321", kKey, false},
        {"http://128.0.0.1", kKey, false},
        {"http://127.0.0.1.example.com", kKey, false},
        {"http://127.0.0.1@example.com", kKey, false},
        {"http://localhost.example.com", kKey, false},
        {"http://[::2]", kKey, false},
        {"http://127.0.0.1:99999", kKey, false},
        {"ftp://127.0.0.1", kKey, false},
        {"", kKey, false},
    };
    for (const auto& c : cases) {
        SupabaseClient client(c.url, c.key);
        EXPECT_EQ(client.configured(), c.configured) << c.url;
        if (!c.configured) {
            // requests_sent counts across all clients; an unchanged count shows an unconfigured
            // client fails before anything goes out.
            const auto before = SupabaseClient::requests_sent();
            EXPECT_EQ(failure_text([&] { client.rest("GET", "products"); }), kMsgNotConfigured) << c.url;
            EXPECT_EQ(failure_text([&] { client.sign_in("a@b.c", "secret"); }), kMsgNotConfigured) << c.url;
            EXPECT_EQ(SupabaseClient::requests_sent(), before) << c.url;
        }
    }
}

TEST(SupabaseClient, SignInSignUpAndRenewalKeepTheRightTokens) {
    // Atomic because the answer runs on a server thread while the test switches variants.
    std::atomic<int> variant{0};
    RecordingServer server([&](const Seen& s) {
        // Targets are matched exactly, query included; anything else gets 404.
        if (s.target == "/auth/v1/token?grant_type=password") {
            if (variant == 1) return Reply{200, R"({"user":{"id":"u-1"}})"};
            return Reply{200, R"({"access_token":"acc-1","refresh_token":"ref-1","user":{"id":"u-1"}})"};
        }
        if (s.target == "/auth/v1/signup") {
            // This sign-up answer carries tokens that the client must not adopt.
            return Reply{200, R"({"access_token":"would-be","refresh_token":"r","user":{"id":"u-9"}})"};
        }
        if (s.target == "/auth/v1/token?grant_type=refresh_token") {
            if (variant == 2) return Reply{200, R"({"access_token":"acc-2"})"};
            if (variant == 3) return Reply{200, R"({"refresh_token":"ref-x","user":{"id":"u-x"}})"};
            if (variant == 4) return Reply{400, R"({"error":"invalid_grant","error_description":"Invalid Refresh Token: Already Used"})"};
            return Reply{200, R"({"access_token":"acc-3","refresh_token":"ref-3","user":{"id":"u-3"}})"};
        }
        return Reply{404, R"({"message":"no route"})"};
    });

    SupabaseClient client(server.url(), kKey);
    client.sign_in("ana@example.com", "segredo1");
    EXPECT_EQ(client.access_token, "acc-1");
    EXPECT_EQ(client.refresh_token, "ref-1");
    EXPECT_EQ(client.user_id, "u-1");
    const auto signin = server.seen().back();
    // Signing in sends no bearer at all, not even the key.
    EXPECT_FALSE(signin.has("Authorization"));
    EXPECT_EQ(json::parse(signin.body), (json{{"email", "ana@example.com"}, {"password", "segredo1"}}));

    // Sign-up returns the answer and takes nothing from it.
    EXPECT_EQ(client.sign_up("bia@example.com", "segredo2")["user"]["id"], "u-9");
    EXPECT_EQ(client.access_token, "acc-1");
    EXPECT_EQ(client.user_id, "u-1");

    variant = 2;  // renewal without refresh token and without user keeps both
    client.refresh_session();
    EXPECT_EQ(client.access_token, "acc-2");
    EXPECT_EQ(client.refresh_token, "ref-1");
    EXPECT_EQ(client.user_id, "u-1");
    // The renewal body carries only the refresh token held at that moment.
    EXPECT_EQ(json::parse(server.seen().back().body), (json{{"refresh_token", "ref-1"}}));

    variant = 0;
    // A full answer replaces the refresh token and the user.
    client.refresh_session();
    EXPECT_EQ(client.refresh_token, "ref-3");
    EXPECT_EQ(client.user_id, "u-3");

    variant = 3;
    // A 200 answer lacking access_token counts as a failed renewal, not a success.
    EXPECT_EQ(failure_text([&] { client.refresh_session(); }), kMsgRenewFailed);
    variant = 4;
    // A refused renewal surfaces the server's detail like any other error answer.
    EXPECT_EQ(failure_text([&] { client.refresh_session(); }),
              "Servidor HTTP 400: Invalid Refresh Token: Already Used");
    variant = 1;
    SupabaseClient fresh(server.url(), kKey);
    // A sign-in answer with a user but no tokens yields no session.
    EXPECT_EQ(failure_text([&] { fresh.sign_in("ana@example.com", "x"); }), kMsgNoSession);

    const auto before = server.seen().size();
    // A blank refresh token fails before any request, which the unchanged record count confirms.
    SupabaseClient no_token(server.url(), kKey, "", "   ");
    EXPECT_EQ(failure_text([&] { no_token.refresh_session(); }), kMsgLoginFirst);
    EXPECT_EQ(server.seen().size(), before);
}

TEST(SupabaseClient, UnreachableServiceAndSlowAnswers) {
    // A port that was free a moment ago and has no listener.
    int closed_port = 0;
    {
        // Binding to port 0 lets the system pick a free port, which getsockname reads back;
        // closing the socket leaves that port with no listener.
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
        ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
        closed_port = ntohs(address.sin_port);
        ::close(fd);
    }
    SupabaseClient client("http://127.0.0.1:" + std::to_string(closed_port), kKey);
    const auto text = failure_text([&] { client.rest("GET", "products"); });
    // rfind at position 0 checks the prefix: the message starts with kMsgNoConnection and carries
    // more detail after it.
    EXPECT_EQ(text.rfind(kMsgNoConnection, 0), 0u) << text;
    EXPECT_GT(text.size(), kMsgNoConnection.size());

    // The request went out, the answer did not come in time: not a connection failure.
    RecordingServer slow([](const Seen&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        return Reply{200, "[]"};
    });
    SupabaseClient patient(slow.url(), kKey);
    try {
        // The answer is held 2500 ms; the call with the extra argument 1 must throw a
        // runtime_error that is not a CloudError.
        patient.json_request("GET", "/rest/v1/products", nullptr, true, {}, 1);
        ADD_FAILURE() << "a slow answer must fail";
    } catch (const CloudError& error) {
        // CloudError is caught first, so if it derives from runtime_error it still counts as a
        // failure here.
        ADD_FAILURE() << "reported as a cloud message: " << error.what();
    } catch (const std::runtime_error&) {
    }
}

TEST(SupabaseClient, CancelledClientSendsNothingAndAbortsTransfers) {
    RecordingServer slow([](const Seen&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return Reply{200, "[]"};
    });
    // Shared with the client, so the breaker thread can raise the level while a request is under
    // way.
    auto cancel = std::make_shared<CloudCancel>();
    SupabaseClient client(slow.url(), kKey);
    client.set_cancel(cancel);

    // Raises the level after 200 ms, well inside the 1500 ms the server takes to answer.
    std::thread breaker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel->level = CloudCancel::kAbortTransfers;
    });
    const auto aborted = failure_text([&] { client.rest("GET", "products"); });
    breaker.join();
    // An aborted transfer is reported like a lost connection.
    EXPECT_EQ(aborted.rfind(kMsgNoConnection, 0), 0u) << aborted;

    // The aborted request was already recorded when it arrived, so this count includes it.
    const auto sent = slow.seen().size();
    EXPECT_EQ(failure_text([&] { client.rest("GET", "products"); }).rfind(kMsgNoConnection, 0), 0u);
    // With the level still raised, the second call fails without reaching the server.
    EXPECT_EQ(slow.seen().size(), sent);
}

TEST(SupabaseClient, QueryValuesAreEncodedAndHeadersCannotBeInjected) {
    // A UUID passes unchanged, while &, =, space, comma, # and / and non-ASCII bytes are
    // percent-encoded, so a value cannot add a filter of its own.
    EXPECT_EQ(query_value("0b6f1c1e-2d7a-4c8e-9f3b-5a1d2e3f4a5b"), "0b6f1c1e-2d7a-4c8e-9f3b-5a1d2e3f4a5b");
    EXPECT_EQ(query_value("x&user_id=neq.0"), "x%26user_id%3Dneq.0");
    EXPECT_EQ(query_value("a b,c#d/é"), "a%20b%2Cc%23d%2F%C3%A9");

    RecordingServer server([](const Seen&) { return Reply{200, "[]"}; });
    // An access token holding CR LF must be refused with a CloudError before anything is sent.
    SupabaseClient client(server.url(), kKey, "tok\r\nX-Injected: 1");
    EXPECT_THROW(client.rest("GET", "products"), CloudError);
    EXPECT_TRUE(server.seen().empty());

    // User-facing text has the service name replaced by servidor, lowercase in both places.
    EXPECT_EQ(user_error_text("Supabase HTTP 500: Supabase down"), "servidor HTTP 500: servidor down");
}

}  // namespace
}  // namespace nimbra
