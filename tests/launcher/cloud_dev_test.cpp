// The launcher executable against the stand-in cloud service: a release published with
// `nimbra-cloud-dev publish`, split into chunks, is installed and started.
#include <gtest/gtest.h>

#include "launcher/launcher.h"
#include "tests/launcher/support.h"
#include "tests/support/cloud_dev_server.h"

namespace nimbra::launcher {
namespace {

TEST(CloudDevRelease, PublishedChunkedReleaseIsInstalledAndStarted) {
    nimbra::test::CloudDevServer cloud;
    test::TempDir dir;
    const std::string offered = test::testAppBytes() + std::string("\0published", 10);
    nimbra::test::ReleaseOptions release;
    release.version = "2.8.0";
    release.content = offered;
    release.chunks = 3;
    release.platform = releasePlatform();
    release.sign_key = NIMBRA_TEST_NEXT_SIGNING_KEY;  // the second key the launcher holds
    cloud.publish_release(release);
    // A release for the other platform, newer, is not for this launcher.
    release.version = "9.0.0";
    release.platform = "windows-x64";
    release.chunks = 0;
    if (releasePlatform() != release.platform) cloud.publish_release(release);

    const std::string report = dir / "report.txt";
    ASSERT_EQ(test::runProgram(NIMBRA_E2E_LAUNCHER_PATH, {{"LOCALAPPDATA", dir.path()},
                                                          {"NIMBRA_LAUNCHER_TEST_BASE_URL", cloud.base_url()},
                                                          {"NIMBRA_TEST_APP_REPORT", report},
                                                          {"DISPLAY", ""},
                                                          {"WAYLAND_DISPLAY", ""}}),
              0);
    const std::string updates = dir / "NimbraFiscal/updates";
    EXPECT_EQ(test::logLines(updates), std::vector<std::string>{"payload installed: 2.8.0"});
    EXPECT_EQ(test::readText(updates + "/nimbra-fiscal-2.8.0"), offered);
    ASSERT_TRUE(test::waitForFile(report));
    EXPECT_EQ(test::readReport(report)["exe"], updates + "/nimbra-fiscal-2.8.0");
}

}  // namespace
}  // namespace nimbra::launcher
