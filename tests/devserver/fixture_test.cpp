// The test fixture itself: start, outage and restart on the same port with the data kept.
#include "tests/support/cloud_dev_server.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace nimbra::test {
namespace {

TEST(CloudDevServerFixture, StopsAndStartsOnTheSamePortKeepingData) {
    std::filesystem::path dir;
    {
        CloudDevServer server;
        dir = server.data_dir();
        ASSERT_TRUE(server.running());
        EXPECT_EQ(server.base_url(), "http://127.0.0.1:" + std::to_string(server.port()));
        CloudUser user = server.create_user();

        server.stop();
        EXPECT_FALSE(server.running());
        HttpResult down = server.request("GET", "/auth/v1/health");
        EXPECT_EQ(down.status, 0);
        EXPECT_FALSE(down.error.empty());

        int port = server.port();
        server.start();
        EXPECT_EQ(server.port(), port);
        // The account and its session survive the outage.
        EXPECT_EQ(server.sign_in(user.email, user.password).id, user.id);
        EXPECT_EQ(server.request("GET", "/rest/v1/products?select=id", "", user.access_token).status, 200);
    }
    EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(CloudDevServerFixture, ServesHttpsWithATrustedTestCertificate) {
    CloudDevServer::Options options;
    options.https = true;
    CloudDevServer server(options);
    EXPECT_EQ(server.base_url().rfind("https://127.0.0.1:", 0), 0u);
    ASSERT_TRUE(std::filesystem::exists(server.certificate_path()));
    // request() verifies the certificate against certificate_path(); sign-up and sign-in work over TLS.
    CloudUser user = server.create_user();
    EXPECT_EQ(server.request("GET", "/rest/v1/products?select=id", "", user.access_token).status, 200);
}

}  // namespace
}  // namespace nimbra::test
