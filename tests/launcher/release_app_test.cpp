// The real application, stripped as a release is, published signed and in chunks through
// `nimbra-cloud-dev publish`, installed by the real launcher executable and started by it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <fstream>
#include <thread>

#include "launcher/codec.h"
#include "launcher/launcher.h"
#include "tests/launcher/support.h"
#include "tests/support/cloud_dev_server.h"

namespace nimbra::launcher {
namespace {

namespace fs = std::filesystem;

// Processes running this program file, found through /proc.
std::vector<pid_t> processesOf(const std::string& program) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        if (fs::read_symlink(entry.path() / "exe", ec) == program) found.push_back(std::stoi(name));
    }
    return found;
}

std::map<std::string, std::string> environmentOf(pid_t pid) {
    std::map<std::string, std::string> out;
    const std::string text = test::readText("/proc/" + std::to_string(pid) + "/environ");
    for (std::size_t s = 0, e; s < text.size(); s = e + 1) {
        e = text.find('\0', s);
        if (e == std::string::npos) e = text.size();
        const std::string entry = text.substr(s, e - s);
        const std::size_t eq = entry.find('=');
        if (eq != std::string::npos) out[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return out;
}

TEST(ReleasedApplication, IsPublishedSignedInstalledAndStartedByTheLauncher) {
#ifdef NIMBRA_INSTRUMENTED_APP
    // Sanitizer instrumentation makes the stripped program about ten times larger than the
    // launcher's 5 MB payload limit: only a plain build is a release.
    GTEST_SKIP() << "instrumented application: no release payload";
#endif
    const std::string stripped = test::readText(NIMBRA_STRIPPED_APP_PATH);
    ASSERT_GT(stripped.size(), 1000000u) << "the real application, not a small program";
    ASSERT_EQ(stripped.substr(0, 4), "\x7f" "ELF");

    nimbra::test::CloudDevServer cloud;
    cloud.publish_release({.version = "2.8.0", .content = stripped, .chunks = 4, .platform = releasePlatform(),
                           .sign_key = NIMBRA_TEST_SIGNING_KEY});
    test::TempDir dir;
    ASSERT_EQ(test::runProgram(NIMBRA_E2E_LAUNCHER_PATH, {{"LOCALAPPDATA", dir.path()},
                                                          {"NIMBRA_LAUNCHER_TEST_BASE_URL", cloud.base_url()},
                                                          {"DISPLAY", ""},
                                                          {"WAYLAND_DISPLAY", ""},
                                                          {"QT_QPA_PLATFORM", ""}}),
              0);
    const std::string root = dir / "NimbraFiscal";
    const std::string installed = root + "/updates/nimbra-fiscal-2.8.0";
    EXPECT_EQ(test::logLines(root + "/updates"), std::vector<std::string>{"payload installed: 2.8.0"});
    EXPECT_EQ(test::readText(installed), stripped);

    // The application runs: it makes its database in the data folder, from the runtime folder.
    const bool started = test::waitForFile(root + "/nimbra.db", std::chrono::seconds(60));
    std::vector<pid_t> running;
    for (int i = 0; i < 100 && running.empty(); ++i) {
        running = processesOf(installed);
        if (running.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(started);
    ASSERT_EQ(running.size(), 1u);
    const auto env = environmentOf(running[0]);
    EXPECT_EQ(env.count("NIMBRA_LAUNCHER_VERSION") ? env.at("NIMBRA_LAUNCHER_VERSION") : "", "2.7.1");
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(running[0]) + "/cwd", ec), fs::path(root + "/runtime"));
    for (pid_t pid : running) kill(pid, SIGKILL);
}

}  // namespace
}  // namespace nimbra::launcher
