// The application's probe modes, as the launcher asks them.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "app/probe/probe.h"

namespace nimbra {
namespace {

int probe(std::vector<std::string> args) {
    args.insert(args.begin(), "nimbra-fiscal");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return run_probe_mode(static_cast<int>(args.size()), argv.data());
}

TEST(ProbeMode, AnswersOnlyTheTwoProbeArguments) {
    EXPECT_EQ(probe({}), -1);
    EXPECT_EQ(probe({"--other"}), -1);
    EXPECT_EQ(probe({"--probe-runtime"}), 0);
    EXPECT_EQ(probe({"--probe-components"}), 0);
}

TEST(ProbeMode, EachComponentWorksHere) {
    int argc = 1;
    char name[] = "nimbra-fiscal";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const char* why = "";
    EXPECT_TRUE(probe_qr(&why)) << why;
    EXPECT_TRUE(probe_png(&why)) << why;
    EXPECT_TRUE(probe_print_support(&why)) << why;
    EXPECT_TRUE(probe_sqlite(&why)) << why;
    EXPECT_TRUE(probe_tls_http(&why)) << why;
}

}  // namespace
}  // namespace nimbra
