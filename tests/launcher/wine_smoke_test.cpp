// The cross-built Windows launcher under wine, where wine is installed: it installs an
// offered release and writes its carried files. Skipped without wine or without the
// cross build (scripts/cross-windows.sh).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "launcher/codec.h"
#include "tests/launcher/support.h"

// Copied into the wine child's environment.
extern char** environ;

namespace nimbra::launcher {
namespace {

namespace fs = std::filesystem;

// Returns the first PATH directory holding a regular file of that name, skipping empty entries; an
// unset PATH gives an empty result.
std::string onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string all = path ? path : "";
    for (std::size_t s = 0, e; s <= all.size(); s = e + 1) {
        e = all.find(':', s);
        if (e == std::string::npos) e = all.size();
        const fs::path candidate = fs::path(all.substr(s, e - s)) / name;
        if (!all.substr(s, e - s).empty() && fs::is_regular_file(candidate)) return candidate.string();
    }
    return {};
}

// NIMBRA_WINDOWS_BUILD_DIR wins when set and non-empty.
std::string windowsBuild() {
    if (const char* dir = std::getenv("NIMBRA_WINDOWS_BUILD_DIR"); dir && *dir) return dir;
    return std::string(NIMBRA_SOURCE_DIR_PATH) + "/build-windows";
}

TEST(WineSmoke, WindowsLauncherInstallsAReleaseAndWritesItsFiles) {
    // Only plain "wine" is looked up, and its absence always skips the test, whatever
    // NIMBRA_WINE_TESTS says.
    const std::string wine = onPath("wine");
    if (wine.empty()) GTEST_SKIP() << "wine is not installed";
    const std::string launcher = windowsBuild() + "/launcher/nimbra-launcher-smoke.exe";
    const std::string standin = windowsBuild() + "/launcher/nimbra-app-standin.exe";
    if (!fs::exists(launcher) || !fs::exists(standin)) GTEST_SKIP() << "no Windows cross build at " << windowsBuild();

    test::TempDir dir;
    test::ReleaseService service;
    const std::string offered = test::readText(standin);
    service.setReleases({200, test::releasesJson({{.version = "2.8.0", .payload = test::payloadOf(offered),
                                                    .sha256 = sha256Hex(offered)}})});

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    // The prefix is new for each run of this test, so this wine run also boots it.
    env.push_back("WINEPREFIX=" + dir / "prefix");
    env.push_back("WINEDEBUG=-all");
    // The launcher's data folder then lands under dir/NimbraFiscal, which the checks below read.
    env.push_back("LOCALAPPDATA=Z:" + dir.path());  // wine maps the Unix root to drive Z:
    env.push_back("NIMBRA_LAUNCHER_TEST_BASE_URL=" + service.baseUrl());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string w = wine, l = launcher;
    char* argv[] = {w.data(), l.data(), nullptr};
    pid_t pid;
    // There are no file actions, so wine's output goes to the test's own output. waitpid waits
    // without a time limit.
    ASSERT_EQ(posix_spawn(&pid, wine.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::string root = dir / "NimbraFiscal";
    EXPECT_EQ(test::readText(root + "/updates/nimbra-fiscal-2.8.0.exe"), offered);
    EXPECT_EQ(test::logLines(root + "/updates"), std::vector<std::string>{"payload installed: 2.8.0"});
    EXPECT_NE(test::readText(root + "/updates/state.json").find("nimbra-fiscal-2.8.0.exe"), std::string::npos);
    // The carried 2.7.1 files are written under runtime even though 2.8.0 was installed into
    // updates.
    EXPECT_TRUE(fs::exists(root + "/runtime/nimbra-fiscal-2.7.1.exe"));
    EXPECT_TRUE(fs::exists(root + "/runtime/nimbra_logo.png"));
}

}  // namespace
}  // namespace nimbra::launcher
