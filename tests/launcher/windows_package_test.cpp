// The Windows package as a shop gets it, run for real under wine (Debian's wine64): the
// runtime set-up program installs silently for the user "João Silva"; the product launcher
// finds that runtime, passes both probes, writes and starts the real nimbra-fiscal.exe, which
// makes its data folder, restores the stored session against the stand-in through WinHTTP and
// finishes its first synchronisation; a newer release published with scripts/release.sh is
// installed and started on the next launch, and one signed with another key is refused.
// The package is built for the development address, so the stand-in listens on its port.
// Without wine or the cross build (scripts/cross-windows.sh) the cases are skipped, unless
// NIMBRA_WINE_TESTS=required (the test command), where that is a failure.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/build_settings.h"
#include "launcher/launcher.h"
#include "tests/launcher/support.h"
#include "tests/launcher/wine_session.h"
#include "tests/support/cloud_dev_server.h"

namespace nimbra::launcher {
namespace {

namespace fs = std::filesystem;
using test::Ran;
using test::windowsBuild;
using test::windowsPath;
using namespace std::chrono_literals;

int portOf(const std::string& url) { return std::stoi(url.substr(url.rfind(':') + 1)); }

// Windows processes of the prefix show their Windows command line in /proc.
bool processRunning(const std::string& needle) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline = test::readText(entry.path() / "cmdline");
        for (char& c : cmdline) {
            if (c == '\0') c = ' ';
        }
        if (cmdline.find(needle) != std::string::npos) return true;
    }
    return false;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(200ms);
    }
    return condition();
}

// Rows of the store's synchronisation cursor for a user: written when a run has finished.
long long syncStateRows(const std::string& database, const std::string& userId) {
    sqlite3* db = nullptr;
    long long rows = -1;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM cloud_sync_state WHERE user_id = ?", -1, &stmt, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_text(stmt, 1, userId.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(stmt) == SQLITE_ROW) rows = sqlite3_column_int64(stmt, 0);
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return rows;
}

class WindowsPackageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string build = windowsBuild();
        setup_ = build + "/package/NimbraFiscalRuntimeSetup.exe";
        launcher_ = build + "/launcher/nimbra-launcher.exe";
        release_ = build + "/package/release/nimbra-fiscal.exe";
        dpapiCheck_ = build + "/tests/windows/nimbra-dpapi-check.exe";
        signingKey_ = test::readText(build + "/test-release-key.txt");
        while (!signingKey_.empty() && signingKey_.back() == '\n') signingKey_.pop_back();
        for (const std::string& file : {setup_, launcher_, release_, dpapiCheck_, signingKey_}) {
            if (file.empty() || !fs::exists(file)) {
                missing_ = "no Windows package at " + build + " (scripts/cross-windows.sh): " + file;
                return;
            }
        }
        wine_ = std::make_unique<test::WineSession>();
        missing_ = wine_->missing();
    }

    static void TearDownTestSuite() { wine_.reset(); }

    void SetUp() override {
        if (!missing_.empty()) NIMBRA_REQUIRE_WINE(missing_);
    }

    static std::string runtimeFolder() { return wine_->localAppData() + "/Programs/NimbraFiscal/Runtime"; }
    static std::string dataRoot() { return wine_->localAppData() + "/NimbraFiscal"; }

    static Ran wine(const std::vector<std::string>& args, const std::map<std::string, std::string>& vars = {}) {
        std::vector<std::string> all = {wine_->wine()};
        all.insert(all.end(), args.begin(), args.end());
        return wine_->run(all, vars);
    }

    // The launcher with the offscreen windowing plugin (no display here): wine turns WINEQT_*
    // into QT_* for the launcher, which hands its environment to the application.
    static Ran launch() {
        return wine({launcher_}, {{"WINEQT_QPA_PLATFORM", "offscreen"},
                                  {"WINEQT_QPA_FONTDIR", windowsPath("/usr/share/fonts/truetype/dejavu")}});
    }

    // Publishes the release file with the release script, signed with `key`.
    static void publish(const nimbra::test::CloudDevServer& cloud, const std::string& version, const std::string& key,
                        const std::string& publicKey) {
        const std::string command = "bash '" + std::string(NIMBRA_SOURCE_DIR_PATH) + "/scripts/release.sh' --version " +
                                    version + " --file '" + release_ + "' --platform windows-x64 --chunks 3" +
                                    " --sign-key '" + key + "' --public-key '" + publicKey + "' --data '" +
                                    cloud.data_dir().string() + "' --cloud-dev '" +
                                    nimbra::test::CloudDevServer::executable().string() + "' >'" + wine_->folder() +
                                    "/release.log' 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << test::readText(wine_->folder() + "/release.log");
    }

    static inline std::string setup_, launcher_, release_, dpapiCheck_, signingKey_, missing_;
    static inline std::unique_ptr<test::WineSession> wine_;
};

TEST_F(WindowsPackageTest, RuntimeSetupLauncherApplicationCloudAndUpdate) {
    // 1. The runtime set-up program, silent and per user.
    const Ran installed = wine({setup_, "/S"});
    ASSERT_EQ(installed.status, 0) << installed.output;
    for (const char* file : {"nimbra-runtime.marker", "Qt6Core.dll", "Qt6Widgets.dll", "Qt6Charts.dll",
                             "libstdc++-6.dll", "plugins/platforms/qwindows.dll", "plugins/platforms/qoffscreen.dll",
                             "plugins/styles/qwindowsvistastyle.dll", "translations/qtbase_pt_BR.qm",
                             "Desinstalar.exe"}) {
        EXPECT_TRUE(fs::is_regular_file(runtimeFolder() + "/" + file)) << file;
    }
    const Ran registered =
        wine({"reg", "query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NimbraFiscalRuntime"});
    EXPECT_NE(registered.output.find("Nimbra Fiscal Runtime"), std::string::npos) << registered.output;

    // 2. A signed-in shop: the stand-in at the package's address, a session stored as the
    // application stores it (protected with DPAPI for this Windows user).
    nimbra::test::CloudDevServer::Options options;
    options.port = portOf(build::kSupabaseUrl);
    nimbra::test::CloudDevServer cloud(options);
    const nimbra::test::CloudUser user = cloud.create_user();
    const Ran protectedToken = wine({dpapiCheck_, "--protect", user.refresh_token});
    ASSERT_EQ(protectedToken.status, 0) << protectedToken.output;
    std::string storedToken = protectedToken.output.substr(protectedToken.output.find("nimbra-protected:"));
    storedToken = storedToken.substr(0, storedToken.find_first_of("\r\n"));
    fs::create_directories(dataRoot());
    test::writeText(dataRoot() + "/config.json",
                    nlohmann::json{{"supabase_email", user.email},
                                   {"supabase_refresh_token", storedToken},
                                   {"supabase_keep_connected", true},
                                   {"cloud_auto_sync", true}}
                        .dump(2));

    // 3. The launcher finds the runtime, probes, writes and starts the application.
    const Ran launched = launch();
    ASSERT_EQ(launched.status, 0) << launched.output;
    const std::string carried = dataRoot() + "/runtime/nimbra-fiscal-" + build::kAppVersion + ".exe";
    EXPECT_TRUE(fs::is_regular_file(carried));
    ASSERT_TRUE(waitUntil([&] { return fs::exists(dataRoot() + "/nimbra.db"); }, 120s))
        << "the application never made its store; update.log: " << test::readText(dataRoot() + "/updates/update.log");
    // The session renewed through WinHTTP (the stand-in rotates refresh tokens) and the first
    // synchronisation finished (its cursor is stored).
    ASSERT_TRUE(waitUntil([&] { return syncStateRows(dataRoot() + "/nimbra.db", user.id) > 0; }, 120s))
        << test::readText(dataRoot() + "/config.json");
    const auto config = nlohmann::json::parse(test::readText(dataRoot() + "/config.json"));
    // Written back whole by the application: every key, the new token protected.
    EXPECT_TRUE(config.contains("company_name")) << config.dump();
    EXPECT_EQ(config.value("supabase_email", ""), user.email);
    EXPECT_NE(config.value("supabase_refresh_token", ""), storedToken);
    EXPECT_EQ(config.value("supabase_refresh_token", "").rfind("nimbra-protected:dpapi:", 0), 0u);
    EXPECT_TRUE(processRunning("runtime\\nimbra-fiscal-" + std::string(build::kAppVersion) + ".exe"));
    wine_->killAll();

    // 4. A newer signed release is installed and started on the next launch.
    const std::string publicKey = fs::path(signingKey_).replace_extension(".pub.pem").string();
    publish(cloud, "2.7.9", signingKey_, publicKey);
    ASSERT_EQ(launch().status, 0);
    EXPECT_EQ(test::logLines(dataRoot() + "/updates"), std::vector<std::string>{"payload installed: 2.7.9"});
    EXPECT_TRUE(waitUntil([] { return processRunning("updates\\nimbra-fiscal-2.7.9.exe"); }, 60s));
    wine_->killAll();

    // 5. A release signed with a key the launcher does not hold is refused; 2.7.9 starts again.
    test::TempDir keys;
    ASSERT_EQ(std::system(("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" + keys / "other.pem" +
                           "' && openssl pkey -in '" + keys / "other.pem" + "' -pubout -out '" + keys / "other.pub.pem" +
                           "'")
                              .c_str()),
              0);
    publish(cloud, "2.8.0", keys / "other.pem", keys / "other.pub.pem");
    ASSERT_EQ(launch().status, 0);
    EXPECT_EQ(test::logLines(dataRoot() + "/updates"),
              (std::vector<std::string>{"payload installed: 2.7.9", "release signature refused: 2.8.0: assinatura inválida"}));
    EXPECT_TRUE(waitUntil([] { return processRunning("updates\\nimbra-fiscal-2.7.9.exe"); }, 60s));
    wine_->killAll();

    // 6. The uninstaller removes what the set-up program installed.
    const Ran removed = wine({runtimeFolder() + "/Desinstalar.exe", "/S"});
    EXPECT_EQ(removed.status, 0) << removed.output;
    EXPECT_TRUE(waitUntil([] { return !fs::exists(runtimeFolder() + "/Qt6Core.dll"); }, 60s));
    EXPECT_FALSE(fs::exists(runtimeFolder() + "/nimbra-runtime.marker"));
}

// The component probe loads the windowing plugin the application will use: without it the
// launcher would refuse the runtime rather than start a program that cannot open a window.
TEST_F(WindowsPackageTest, ComponentProbeNeedsTheWindowingPlugin) {
    const std::string runtime = wine_->folder() + "/runtime-copy";
    fs::remove_all(runtime);
    fs::copy(windowsBuild() + "/package/runtime", runtime, fs::copy_options::recursive);
    const std::string app = windowsBuild() + "/app/nimbra-fiscal.exe";
    const std::map<std::string, std::string> path = {{"WINEPATH", windowsPath(runtime)}};
    struct Case {
        const char* probe;
        const char* removed;  // nullptr: the whole runtime
        int status;
    };
    for (const Case& c : {Case{"--probe-runtime", nullptr, 0}, Case{"--probe-components", nullptr, 0},
                          Case{"--probe-components", "plugins/platforms/qwindows.dll", 1}}) {
        if (c.removed) fs::remove(runtime + "/" + c.removed);
        const Ran probed = wine({app, c.probe}, path);
        EXPECT_EQ(probed.status, c.status) << c.probe << " without " << (c.removed ? c.removed : "nothing") << "\n"
                                           << probed.output;
    }
}

}  // namespace
}  // namespace nimbra::launcher
