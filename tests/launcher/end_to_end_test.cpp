// The real launcher executable (its test build, which takes the service address from
// NIMBRA_LAUNCHER_TEST_BASE_URL) against a loopback release service.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

#include "launcher/codec.h"
#include "launcher/launcher.h"
#include "tests/launcher/support.h"

namespace nimbra::launcher {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int runLauncher(const std::map<std::string, std::string>& vars) {
    return test::runProgram(NIMBRA_E2E_LAUNCHER_PATH, vars);
}

// Each test gets a fresh temporary folder, used as LOCALAPPDATA, and its own loopback release
// service.
class EndToEndTest : public ::testing::Test {
protected:
    // Each start reports to its own file, so a program started earlier can never answer for a later one.
    std::map<std::string, std::string> vars(const std::string& report_path) const {
        // NIMBRA_LAUNCHER_VERSION is "1.0" here, so the "2.7.1" a started program reports shows
        // the launcher replaced it rather than passing it on.
        return {{"LOCALAPPDATA", dir.path()},
                {"NIMBRA_LAUNCHER_TEST_BASE_URL", service.baseUrl()},
                {"NIMBRA_TEST_APP_REPORT", report_path},
                {"NIMBRA_LAUNCHER_VERSION", "1.0"},
                {"DISPLAY", ""},
                {"WAYLAND_DISPLAY", ""}};
    }
    std::map<std::string, std::string> vars() const { return vars(report); }
    std::string updates() const { return dir / "NimbraFiscal/updates"; }
    std::string runtime() const { return dir / "NimbraFiscal/runtime"; }

    test::TempDir dir;
    test::ReleaseService service;
    // This initializer reads dir, which works only because dir is declared, and so constructed,
    // before report.
    std::string report = dir / "report.txt";
};

TEST_F(EndToEndTest, InstallsRunsAndFallsBackToTheCarriedProgram) {
    const std::string app = test::testAppBytes();
    // The offered program differs from the carried one only by trailing bytes.
    const std::string offered = app + std::string("\0release 2.8.0", 14);
    // The row carries the payload built from the offered bytes and the SHA-256 of the uncompressed
    // bytes. It is signed for this platform with the first signing key.
    test::ReleaseRow row{.version = "2.8.0", .payload = test::payloadOf(offered), .sha256 = sha256Hex(offered)};
    row.signature = test::TestKey(NIMBRA_TEST_SIGNING_KEY).signRow(row, releasePlatform(), offered);
    const std::string release = test::releasesJson({row});
    service.setReleases({200, release});

    ASSERT_EQ(runLauncher(vars()), 0);
    ASSERT_TRUE(test::waitForFile(report));
    const std::string installed = updates() + "/nimbra-fiscal-2.8.0";
    EXPECT_EQ(test::readText(installed), offered);
    struct stat st;
    ASSERT_EQ(stat(installed.c_str(), &st), 0);
    // The installed program must be readable, writable and executable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // state.json must match the compact encoding byte for byte, with the installed path and the
    // offered bytes' digest.
    EXPECT_EQ(test::readText(updates() + "/state.json"),
              "{\"version\":\"2.8.0\",\"script_path\":\"" + installed + "\",\"sha256\":\"" + sha256Hex(offered) + "\"}");
    EXPECT_EQ(test::logLines(updates()), std::vector<std::string>{"payload installed: 2.8.0"});
    // The runtime folder holds exactly the carried program under version 2.7.1 and the logo, the
    // logo identical to the copy in the source tree.
    EXPECT_EQ(test::listFolder(runtime()), (std::vector<std::string>{"nimbra-fiscal-2.7.1", "nimbra_logo.png"}));
    EXPECT_EQ(test::readText(runtime() + "/nimbra-fiscal-2.7.1").substr(0, 4), "\x7f" "ELF");
    EXPECT_EQ(test::readText(runtime() + "/nimbra_logo.png"),
              test::readText(std::string(NIMBRA_SOURCE_DIR_PATH) + "/launcher/resources/nimbra_logo.png"));
    auto seen = test::readReport(report);
    EXPECT_EQ(seen["exe"], installed);
    EXPECT_EQ(seen["argc"], "1");
    // The program starts with the runtime folder as its working folder, one argument and null
    // standard handles.
    EXPECT_EQ(seen["cwd"], runtime());
    EXPECT_EQ(seen["version"], "2.7.1");
    EXPECT_EQ(seen["null_handles"], "yes");

    // One byte of the installed program changed, and the service offers nothing any more.
    std::string altered = offered;
    // Flipping the last byte keeps the size but breaks the digest recorded in state.json. The
    // launcher then starts the carried program, leaves the altered file as it is and logs nothing
    // new.
    altered[altered.size() - 1] ^= 1;
    test::writeText(installed, altered);
    service.setReleases({200, "[]"});
    const std::string second = dir / "report-2.txt";
    ASSERT_EQ(runLauncher(vars(second)), 0);
    ASSERT_TRUE(test::waitForFile(second));
    EXPECT_EQ(test::readReport(second)["exe"], runtime() + "/nimbra-fiscal-2.7.1");
    EXPECT_EQ(test::readText(installed), altered);
    EXPECT_EQ(test::logLines(updates()).size(), 1u);

    // Offered again, the release is installed anew over the altered file.
    service.setReleases({200, release});
    // The release offered again, with the state already naming 2.8.0, the altered file is still
    // replaced by the offered bytes.
    const std::string third = dir / "report-3.txt";
    ASSERT_EQ(runLauncher(vars(third)), 0);
    ASSERT_TRUE(test::waitForFile(third));
    EXPECT_EQ(test::readReport(third)["exe"], installed);
    EXPECT_EQ(test::readText(installed), offered);
}

TEST_F(EndToEndTest, EndsWithStatusZeroAfterAnErrorBox) {
    auto v = vars();
    // LOCALAPPDATA lies below a regular file, so no folder can be created. The launcher still
    // exits 0, and no program starts, since the report file keeps its text.
    v["LOCALAPPDATA"] = dir / "report.txt/x";  // below a file: no folder can be made
    test::writeText(report, "a file");
    EXPECT_EQ(runLauncher(v), 0);
    EXPECT_EQ(test::readText(report), "a file");
}

// A loopback port that accepts connections and never answers.
class SilentPort {
public:
    // Port 0 lets the kernel pick a free port, which getsockname then reads back. The socket
    // listens but nothing ever accepts or reads, so clients connect and never get a reply.
    SilentPort() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd_, 16);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~SilentPort() { close(fd_); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int fd_;
    int port_;
};

// The only log line must be a failed check mentioning a time-out. The carried program must still
// start, with the whole run bounded by the release query's limit plus slack.
TEST_F(EndToEndTest, SilentServiceDelaysTheStartOnlyByTheQueryLimit) {
    SilentPort silent;
    auto v = vars();
    v["NIMBRA_LAUNCHER_TEST_BASE_URL"] = silent.url();
    const auto start = Clock::now();
    ASSERT_EQ(runLauncher(v), 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("launcher against a silent service: %.2f s\n", seconds);
    const auto lines = test::logLines(updates());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("check failed: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("timed out"), std::string::npos) << lines[0];
    EXPECT_TRUE(test::waitForFile(report));  // the carried program still starts
    EXPECT_LT(seconds, 7.0 + 10.0);  // a generous bound: the release query's 7 s limit governs
}

TEST_F(EndToEndTest, SilentChunkQueryDelaysTheStartOnlyByBothLimits) {
    const std::string app = test::testAppBytes();
    // An empty inline payload with two chunks makes the launcher query chunks. The digest and
    // signature cover the test program itself.
    test::ReleaseRow row{.version = "2.8.0", .payload = "", .sha256 = sha256Hex(app), .chunkCount = 2};
    row.signature = test::TestKey(NIMBRA_TEST_SIGNING_KEY).signRow(row, releasePlatform(), app);
    service.setReleases({200, test::releasesJson({row})});
    service.setChunks({200, "", true});
    const auto start = Clock::now();
    ASSERT_EQ(runLauncher(vars()), 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("launcher against a silent chunk query: %.2f s\n", seconds);
    const auto lines = test::logLines(updates());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("payload chunks failed: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("timed out"), std::string::npos) << lines[0];
    EXPECT_TRUE(test::waitForFile(report));
    // The bound allows the time limits of both queries plus 10 s of slack.
    EXPECT_LT(seconds, 12.0 + 10.0);
}

}  // namespace
}  // namespace nimbra::launcher
