// The application's probe modes, as the launcher asks them, including the windowing plugin
// the application will load: a copy of the real program with a qt.conf that points its
// plugins at a folder of the test's making.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <filesystem>
#include <algorithm>
#include <map>

#include "app/probe/probe.h"
#include "launcher/launcher.h"
#include "tests/launcher/support.h"

// The POSIX environ array supplies the test process's own environment to cleanEnvironment.
extern char** environ;

namespace nimbra {
namespace {

namespace fs = std::filesystem;

// The program name goes in as argv[0]. The pointers point into the strings of args, which live
// until run_probe_mode returns, and argv ends with nullptr like a real one.
int probe(std::vector<std::string> args) {
    args.insert(args.begin(), "nimbra-fiscal");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return run_probe_mode(static_cast<int>(args.size()), argv.data());
}

// run_probe_mode returns -1 when the arguments name no probe mode, and 0 after a successful probe.
TEST(ProbeMode, AnswersOnlyTheTwoProbeArguments) {
    EXPECT_EQ(probe({}), -1);
    EXPECT_EQ(probe({"--other"}), -1);
    EXPECT_EQ(probe({"--probe-runtime"}), 0);
    EXPECT_EQ(probe({"--probe-components"}), 0);
}

// argc and argv are locals that outlive app, since a QCoreApplication keeps references to them. On
// failure, each probe leaves its reason in why for the message.
TEST(ProbeMode, EachComponentWorksHere) {
    int argc = 1;
    char name[] = "nimbra-fiscal";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const char* why = "";
    EXPECT_TRUE(probe_window_plugin(&why)) << why;
    EXPECT_TRUE(probe_qr(&why)) << why;
    EXPECT_TRUE(probe_png(&why)) << why;
    EXPECT_TRUE(probe_print_support(&why)) << why;
    EXPECT_TRUE(probe_sqlite(&why)) << why;
    EXPECT_TRUE(probe_tls_http(&why)) << why;
}

// The environment without anything that chooses or finds a windowing plugin.
std::vector<std::string> cleanEnvironment(const std::map<std::string, std::string>& extra) {
    const std::vector<std::string> dropped = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_PLUGIN_PATH",
                                              "QT_QPA_PLATFORM_PLUGIN_PATH", "XDG_SESSION_TYPE"};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        // An entry without '=' takes its whole text as the name, because find returns npos.
        const std::string name = entry.substr(0, entry.find('='));
        if (std::find(dropped.begin(), dropped.end(), name) == dropped.end()) env.push_back(entry);
    }
    // The extras are appended after filtering, so an extra with a dropped name is the only such
    // entry.
    for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
    return env;
}

// The child gets exactly env as its environment. posix_spawn does no PATH search, so program must
// be a path. The result is the exit status, 128 plus the signal number for a killed child, or -1
// if spawning fails.
int runWith(const std::string& program, const std::vector<std::string>& args, std::vector<std::string> env) {
    std::vector<std::string> argvStore{program};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class WindowPluginTest : public ::testing::Test {
protected:
    // The copy sits next to a qt.conf whose Plugins path is the test's plugins folder, so it looks
    // for platform plugins there.
    WindowPluginTest() {
        fs::create_directories(appDir);
        fs::copy_file(NIMBRA_APP_PATH, program);
        launcher::test::writeText(appDir + "/qt.conf", "[Paths]\nPlugins = " + plugins + "\n");
    }
    // The folder is emptied before each case, so only the named plugins, copied from the system Qt
    // plugins folder, are present.
    void providePlugins(const std::vector<std::string>& names) {
        fs::remove_all(plugins);
        fs::create_directories(plugins + "/platforms");
        for (const auto& name : names) fs::copy_file(systemPlatforms + "/" + name, plugins + "/platforms/" + name);
    }

    launcher::test::TempDir dir;
    std::string appDir = dir / "app";
    std::string program = appDir + "/nimbra-fiscal";
    std::string plugins = dir / "plugins";
    std::string systemPlatforms = QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms";
};

// The components probe exits 1 whenever the plugin the application would pick is unusable, and 0
// otherwise. The runtime probe exits 0 in every case, so it does not depend on the windowing
// plugin.
TEST_F(WindowPluginTest, TheComponentsProbeLoadsThePluginTheApplicationWillUse) {
    struct Case {
        const char* what;
        std::vector<std::string> plugins;
        std::map<std::string, std::string> env;
        int status;
    };
    const Case cases[] = {
        {"no display, no plugin", {}, {}, 1},
        {"no display, offscreen", {"libqoffscreen.so"}, {}, 0},
        {"an X display, only offscreen", {"libqoffscreen.so"}, {{"DISPLAY", ":77"}}, 1},
        {"an X display, xcb", {"libqxcb.so"}, {{"DISPLAY", ":77"}}, 0},
        {"a Wayland session without wayland falls back to xcb", {"libqxcb.so"},
         {{"WAYLAND_DISPLAY", "wayland-77"}, {"DISPLAY", ":77"}}, 0},
        {"a chosen platform that is absent", {"libqxcb.so"}, {{"QT_QPA_PLATFORM", "offscreen"}}, 1},
        {"a plugin file that is not a plugin", {}, {}, 1},
    };
    for (const Case& c : cases) {
        providePlugins(c.plugins);
        // This case provides no plugins, then puts a text file under the offscreen plugin's name,
        // which must fail to load.
        if (std::string(c.what) == "a plugin file that is not a plugin") {
            launcher::test::writeText(plugins + "/platforms/libqoffscreen.so", "not a library");
        }
        EXPECT_EQ(runWith(program, {"--probe-components"}, cleanEnvironment(c.env)), c.status) << c.what;
        EXPECT_EQ(runWith(program, {"--probe-runtime"}, cleanEnvironment(c.env)), 0) << c.what;
    }
}

// The launcher runs in-process with a TestPlatform that records its message boxes. The runtime
// folder's qt.conf offers only xcb, and the cleaned environment has no display. The components
// probe must then fail and produce exactly one warning box.
TEST_F(WindowPluginTest, TheLauncherShowsTheComponentsWarningForAMissingPlugin) {
    providePlugins({"libqxcb.so"});
    launcher::test::ReleaseService service;
    launcher::test::TestPlatform platform;
    const std::string runtime = dir / "local/NimbraFiscal/runtime";
    fs::create_directories(runtime);
    launcher::test::writeText(runtime + "/qt.conf", "[Paths]\nPlugins = " + plugins + "\n");
    const std::string bytes = launcher::test::readText(program);
    std::map<std::string, std::string> vars = {{"LOCALAPPDATA", dir / "local"}};
    // The cleaned environment fills the rest of vars, while LOCALAPPDATA stays at the test's
    // folder.
    for (const std::string& entry : cleanEnvironment({})) {
        const std::size_t eq = entry.find('=');
        if (entry.compare(0, eq, "LOCALAPPDATA") != 0) vars.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    launcher::Launcher l(launcher::test::testSettings(service.baseUrl()), platform, launcher::test::testEnvironment(vars));
    // The copied application's bytes are handed to run as the program the launcher carries.
    l.run({std::string_view(bytes), std::nullopt});
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_EQ(platform.boxes[0].text, launcher::kTextComponentsMissing);
    EXPECT_EQ(platform.boxes[0].flags, launcher::kIconWarning);
}

}  // namespace
}  // namespace nimbra
