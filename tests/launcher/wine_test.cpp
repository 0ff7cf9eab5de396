// The cross-built Windows launcher run for real under wine (Debian's wine64): WinHTTP against
// the stand-in service on loopback, the BCrypt digest and signature check, state.json and
// update.log, CreateProcessW starting the carried Windows test program, and the application's
// DPAPI token protection. The data folder lies under a LOCALAPPDATA with a non-ASCII name.
// One wine prefix serves every case; its wineserver is kept alive meanwhile and killed at the end.
// Without wine or the cross build (scripts/cross-windows.sh) the cases are skipped, unless
// NIMBRA_WINE_TESTS=required (the test command), where that is a failure.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "common/release_message.h"
#include "launcher/codec.h"
#include "tests/launcher/support.h"
#include "tests/launcher/wine_session.h"
#include "tests/seams/host_targets.h"
#include "tests/seams/seam_cases.h"
#include "tests/support/cloud_dev_server.h"

namespace nimbra::launcher {
namespace {

namespace fs = std::filesystem;
using test::Ran;
using test::windowsBuild;
using test::windowsPath;

// One WineSession serves every case. SetUpTestSuite records why the cases cannot run, and each
// SetUp either clears the data folder and report or skips or fails with that reason.
class WineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string build = windowsBuild();
        launcher_ = build + "/test-launcher/nimbra-launcher.exe";
        testApp_ = build + "/tests/windows/nimbra-windows-test-app.exe";
        dpapiCheck_ = build + "/tests/windows/nimbra-dpapi-check.exe";
        seamsCheck_ = build + "/tests/windows/nimbra-seams-check.exe";
        signingKey_ = build + "/test-release-keys/windows-current.pem";
        // All five files must exist; otherwise no wine session is made and missing_ names the
        // build folder.
        if (!fs::exists(launcher_) || !fs::exists(testApp_) || !fs::exists(dpapiCheck_) || !fs::exists(signingKey_) ||
            !fs::exists(seamsCheck_)) {
            missing_ = "no Windows cross build at " + build + " (scripts/cross-windows.sh)";
            return;
        }
        wine_ = std::make_unique<test::WineSession>();
        missing_ = wine_->missing();
        // The LOCALAPPDATA folder lies in the session folder, not in the prefix, and is made once
        // for the suite.
        if (missing_.empty()) fs::create_directories(localAppData());
    }

    static void TearDownTestSuite() { wine_.reset(); }

    void SetUp() override {
        if (missing_.empty()) {
            // Clearing these keeps one case's files from satisfying the next case's checks.
            fs::remove_all(dataRoot());
            fs::remove(report());
            return;
        }
        NIMBRA_REQUIRE_WINE(missing_);
    }

    // Non-ASCII letters and a blank, which the command line must quote.
    static std::string localAppData() { return wine_->folder() + "/Usuários/João Silva/AppData/Local"; }
    static std::string dataRoot() { return localAppData() + "/NimbraFiscal"; }
    static std::string report() { return wine_->folder() + "/report.txt"; }
    static Ran run(const std::vector<std::string>& args, const std::map<std::string, std::string>& vars) {
        return wine_->run(args, vars);
    }

    // A program started from Unix gets the prefix's own LOCALAPPDATA (from its registry):
    // the test program sets ours and runs the program as its child.
    static Ran runWithLocalAppData(const std::string& program, const std::map<std::string, std::string>& vars) {
        // The variable and the program are passed to the test program as Windows paths; vars go
        // into the wine environment.
        return run({wine_->wine(), testApp_, "--run-with", "LOCALAPPDATA=" + windowsPath(localAppData()), windowsPath(program)},
                   vars);
    }

    static Ran runLauncher(const std::string& baseUrl) {
        // NIMBRA_TEST_APP_REPORT tells the started test program where to write its report,
        // report.txt in the session folder.
        return runWithLocalAppData(launcher_, {{"NIMBRA_LAUNCHER_TEST_BASE_URL", baseUrl},
                                               {"NIMBRA_TEST_APP_REPORT", windowsPath(report())}});
    }

    static std::string signRow(const test::ReleaseRow& row, const std::string& platform) {
        // Signs with the suite's current key, passing an empty third argument.
        return test::TestKey(signingKey_).signRow(row, platform, "");
    }

    static inline std::string launcher_, testApp_, dpapiCheck_, seamsCheck_, signingKey_, missing_;
    static inline std::unique_ptr<test::WineSession> wine_;
};

TEST_F(WineTest, InstallsASignedReleaseAndStartsItWithCreateProcessW) {
    nimbra::test::CloudDevServer cloud;
    // Fourteen bytes, the first of them NUL, are appended so the offered release differs from the
    // carried program. The length must be given because the embedded NUL would otherwise end the
    // literal.
    const std::string offered = test::readText(testApp_) + std::string("\0release 2.8.0", 14);
    cloud.publish_release({.version = "2.8.0", .content = offered, .chunks = 2, .platform = "windows-x64",
                           .sign_key = signingKey_});
    // A runtime folder the installer marked, under the non-ASCII LOCALAPPDATA.
    const std::string runtimeFolder = localAppData() + "/Programs/NimbraFiscal/Runtime";
    fs::create_directories(runtimeFolder);
    // The runtime folder is marked with an empty marker file.
    test::writeText(runtimeFolder + "/nimbra-runtime.marker", "");
    const Ran launched = runLauncher(cloud.base_url());
    // Programs is removed before any assertion, so a failing ASSERT cannot leave it for later
    // cases; SetUp clears only the data folder.
    fs::remove_all(localAppData() + "/Programs");
    ASSERT_EQ(launched.status, 0) << launched.output;

    const std::string updates = dataRoot() + "/updates";
    EXPECT_EQ(test::logLines(updates), std::vector<std::string>{"payload installed: 2.8.0"});
    EXPECT_EQ(sha256Hex(test::readText(updates + "/nimbra-fiscal-2.8.0.exe")), sha256Hex(offered));
    const std::string installed = windowsPath(updates + "/nimbra-fiscal-2.8.0.exe");
    std::string escaped;
    // state.json is JSON, so every backslash is doubled: Z:\a is written as Z:\\a.
    for (char c : installed) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    // This is a byte-for-byte comparison, so key order and the absence of whitespace are both
    // checked.
    EXPECT_EQ(test::readText(updates + "/state.json"), "{\"version\":\"2.8.0\",\"script_path\":\"" + escaped +
                                                           "\",\"sha256\":\"" + sha256Hex(offered) + "\"}");
    // The launcher carries the test program with its debug sections stripped.
    EXPECT_EQ(sha256Hex(test::readText(dataRoot() + "/runtime/nimbra-fiscal-2.7.1.exe")),
              sha256Hex(test::readText(windowsBuild() + "/tests/windows/nimbra-launcher-test.carried/app")));
    EXPECT_EQ(sha256Hex(test::readText(dataRoot() + "/runtime/nimbra_logo.png")),
              sha256Hex(test::readText(std::string(NIMBRA_SOURCE_DIR_PATH) + "/launcher/resources/nimbra_logo.png")));

    // The started program writes its report after the launcher has returned, so the test waits for
    // the file.
    ASSERT_TRUE(test::waitForFile(report(), std::chrono::seconds(120)));
    auto seen = test::readReport(report());
    EXPECT_EQ(seen["exe"], installed);
    EXPECT_EQ(seen["argc"], "1");
    // The launcher passes no arguments, only the executable's path in quotes, which the blank in
    // "João Silva" needs.
    EXPECT_EQ(seen["command_line"], "\"" + installed + "\"");
    // The working directory is the runtime folder even though the executable lies in updates.
    EXPECT_EQ(seen["cwd"], windowsPath(dataRoot() + "/runtime"));
    EXPECT_EQ(seen["version"], "2.7.1");
    // Only the first PATH entry is checked: it must be the marked runtime folder.
    EXPECT_EQ(seen["path"].substr(0, seen["path"].find(';')), windowsPath(runtimeFolder));
}

TEST_F(WineTest, RefusesATamperedPayloadABadSignatureAndAnotherPlatformsRelease) {
    test::ReleaseService service;
    const std::string program = test::readText(testApp_) + std::string("\0release 2.8.0", 14);
    // Each case starts from these facts with the genuine payload, and arrange changes only what
    // the case tests.
    const test::ReleaseRow facts{.version = "2.8.0", .sha256 = sha256Hex(program)};
    const test::TestKey stranger;
    struct Case {
        const char* what;
        std::function<void(test::ReleaseRow&)> arrange;
        std::string logLine;
    };
    const Case cases[] = {
        {"tampered payload",
         [&](test::ReleaseRow& row) {
             // The signature is valid for the genuine hash but the payload is altered, so the
             // payload's digest check refuses it rather than the signature check.
             row.signature = signRow(facts, "windows-x64");
             row.payload = test::payloadOf(program + "tampered");
         },
         "payload install failed: SHA-256 do payload inválido"},
        {"signed with another key", [&](test::ReleaseRow& row) { row.signature = stranger.signRow(facts, "windows-x64", ""); },
         "release signature refused: 2.8.0: assinatura inválida"},
        {"signed for another platform", [&](test::ReleaseRow& row) { row.signature = signRow(facts, "linux-x64"); },
         "release signature refused: 2.8.0: assinatura inválida"},
    };
    for (const Case& c : cases) {
        // SetUp runs once for the whole test, so each case clears the data folder and report
        // itself.
        fs::remove_all(dataRoot());
        fs::remove(report());
        test::ReleaseRow row = facts;
        row.payload = test::payloadOf(program);
        c.arrange(row);
        service.setReleases({200, test::releasesJson({row})});
        const Ran launched = runLauncher(service.baseUrl());
        ASSERT_EQ(launched.status, 0) << c.what << launched.output;
        EXPECT_EQ(test::logLines(dataRoot() + "/updates"), std::vector<std::string>{c.logLine}) << c.what;
        // Only update.log remains in updates, so a refused release leaves nothing else behind.
        EXPECT_EQ(test::listFolder(dataRoot() + "/updates"), std::vector<std::string>{"update.log"}) << c.what;
        // The carried program starts instead.
        ASSERT_TRUE(test::waitForFile(report(), std::chrono::seconds(120))) << c.what;
        EXPECT_EQ(test::readReport(report())["exe"], windowsPath(dataRoot() + "/runtime/nimbra-fiscal-2.7.1.exe"));
    }
}

TEST_F(WineTest, AnUpdateFailingItsProbeGivesWayToTheCarriedProgram) {
    test::ReleaseService service;
    // The release carries the broken mark but is correctly hashed and signed, so it installs and
    // then fails the components probe.
    const std::string broken = test::readText(testApp_) + std::string(test::kBrokenMark);
    test::ReleaseRow row{.version = "2.8.0", .payload = test::payloadOf(broken), .sha256 = sha256Hex(broken)};
    row.signature = signRow(row, "windows-x64");
    service.setReleases({200, test::releasesJson({row})});
    const Ran launched = runLauncher(service.baseUrl());
    ASSERT_EQ(launched.status, 0) << launched.output;
    EXPECT_EQ(test::logLines(dataRoot() + "/updates"),
              (std::vector<std::string>{"payload installed: 2.8.0",
                                        "installed update failed the components probe: 2.8.0, starting 2.7.1"}));
    ASSERT_TRUE(test::waitForFile(report(), std::chrono::seconds(120)));
    EXPECT_EQ(test::readReport(report())["exe"], windowsPath(dataRoot() + "/runtime/nimbra-fiscal-2.7.1.exe"));
}

TEST_F(WineTest, TokenProtectionRoundTripsThroughDpapiInTheDataFolder) {
    // Run through the test program so the check sees the session's LOCALAPPDATA.
    const Ran checked = runWithLocalAppData(dpapiCheck_, {});
    ASSERT_EQ(checked.status, 0) << checked.output;
    // The check's report is its standard output, which run left in the session's output.txt.
    auto seen = test::readReport(wine_->folder() + "/output.txt");
    EXPECT_EQ(seen["round_trip"], "yes") << checked.output;
    EXPECT_EQ(seen["stored_mark"], "nimbra-protected:dpapi:");
    EXPECT_EQ(seen["plain_in_file"], "no");
    EXPECT_EQ(seen["altered_refused"], "yes");
    EXPECT_EQ(seen["data_dir"], windowsPath(dataRoot()));
    EXPECT_TRUE(fs::exists(dataRoot() + "/config.json"));
}

// The seam cases of tests/seams against WinHTTP and BCrypt: every case the native run has,
// each holding.
TEST_F(WineTest, TheSeamCasesHoldWithWinHttpAndBCrypt) {
    seams::HostTargets hosts;
    const seams::HttpTargets& t = hosts.targets();
    // The native host targets are passed to the Windows check program as arguments in this order.
    const Ran ran = run({wine_->wine(), seamsCheck_, t.base_url, t.key, t.user_id, t.access_token, t.limited_url,
                         t.stalled_url, t.closed_url, t.gzip_url},
                        {});
    std::map<std::string, std::string> lines;
    // Only lines of the form "case <name>: <result>" are kept, and Windows line ends lose their
    // carriage return. For example, "case x: ok\r" gives lines["x"] = "ok".
    for (std::size_t s = 0, e; s < ran.output.size(); s = e + 1) {
        e = ran.output.find('\n', s);
        if (e == std::string::npos) e = ran.output.size();
        std::string line = ran.output.substr(s, e - s);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (const std::size_t colon = line.find(": "); line.starts_with("case ") && colon != std::string::npos)
            lines[line.substr(5, colon - 5)] = line.substr(colon + 2);
    }
    // The expected names come from running the same crypto and HTTP cases natively. Every one must
    // read "ok", and the counts must match so the wine run reports no extra case.
    std::vector<seams::CaseResult> expected = seams::run_crypto_cases();
    for (seams::CaseResult& c : seams::run_http_cases({}, true)) expected.push_back(std::move(c));
    for (const seams::CaseResult& c : expected) EXPECT_EQ(lines[c.name], "ok") << c.name << "\n" << ran.output;
    EXPECT_EQ(lines.size(), expected.size()) << ran.output;
    // The exit status is checked last, so failures of individual cases are reported first.
    EXPECT_EQ(ran.status, 0) << ran.output;
}

}  // namespace
}  // namespace nimbra::launcher
