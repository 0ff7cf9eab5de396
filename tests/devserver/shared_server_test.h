// A test suite's one stand-in service (started once for the suite) and a fresh signed-in
// user for every test.
#pragma once

#include <gtest/gtest.h>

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

}  // namespace nimbra::test
