// The whole start in process: carried files, runtime discovery with real probe processes,
// the detached start of the application and every box on the way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "launcher/codec.h"
#include "launcher/launcher.h"
#include "tests/launcher/support.h"

namespace nimbra::launcher {
namespace {

namespace fs = std::filesystem;

// Fixture for a whole start in process. The service offers no releases, and the environment names
// a temporary LOCALAPPDATA plus the report and probe files the test program writes. carried holds
// the program bytes and the logo.
class StartupTest : public ::testing::Test {
protected:
    StartupTest() {
        service.setReleases({200, "[]"});
        vars = {{"LOCALAPPDATA", dir / "local"},
                {"PATH", "/usr/bin:/bin"},
                {"NIMBRA_LAUNCHER_VERSION", "9.9.9"},
                {"NIMBRA_TEST_APP_REPORT", report},
                {"NIMBRA_TEST_APP_PROBES", probes}};
        platform.ownFolder = dir / "launcher-folder";
        fs::create_directories(platform.ownFolder);
        carried = {std::string_view(appBytes), std::string_view(logo)};
    }

    // Each call builds a new Launcher from the current vars and carried, so a test can change them
    // between runs and every run is a complete start.
    void run() {
        Launcher l(test::testSettings(service.baseUrl()), platform, test::testEnvironment(vars));
        l.run(carried);
    }
    std::string runtime() const { return dir / "local/NimbraFiscal/runtime"; }
    // Reads the probe file the test program appends to, one entry per newline-ended line; a
    // missing file gives an empty list.
    std::vector<std::string> probeLines() const {
        std::vector<std::string> lines;
        std::string text = test::readText(probes);
        for (std::size_t s = 0, e; s < text.size(); s = e + 1) {
            e = text.find('\n', s);
            lines.push_back(text.substr(s, e - s));
        }
        return lines;
    }

    test::TempDir dir;
    test::ReleaseService service;
    test::TestPlatform platform;
    std::string report = dir / "report.txt";
    std::string probes = dir / "probes.txt";
    std::map<std::string, std::string> vars;
    std::string appBytes = test::testAppBytes();
    std::string logo = "\x89PNG\r\n\x1a\nlogo";
    CarriedFiles carried;
};

// An outside LD_LIBRARY_PATH and a stray library in the launcher's own folder check that, with no
// marked runtime folder, the library path reaches the application unchanged.
TEST_F(StartupTest, WritesTheCarriedFilesAndStartsTheApplicationDetached) {
    vars["LD_LIBRARY_PATH"] = "/opt/other";
    test::writeText(platform.ownFolder + "/libQt6Core.so.6", "stray");
    run();
    // The application starts detached, so the test waits for its report rather than for its exit.
    ASSERT_TRUE(test::waitForFile(report));
    EXPECT_TRUE(platform.boxes.empty());

    const std::string program = runtime() + "/nimbra-fiscal-2.7.1";
    EXPECT_EQ(test::readText(program), appBytes);
    EXPECT_EQ(test::readText(runtime() + "/nimbra_logo.png"), logo);
    struct stat st;
    ASSERT_EQ(stat(program.c_str(), &st), 0);
    // The program is written owner-only and executable (0700), and the logo owner-only read and
    // write (0600).
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((runtime() + "/nimbra_logo.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // No runtime folder is marked: nothing goes in front of the search path, not even the
    // launcher's own folder with a library lying in it.
    auto seen = test::readReport(report);
    EXPECT_EQ(seen["exe"], program);
    EXPECT_EQ(seen["argc"], "1");
    EXPECT_EQ(seen["cwd"], runtime());
    EXPECT_EQ(seen["version"], "2.7.1");
    EXPECT_EQ(seen["ld"], "/opt/other");
    EXPECT_EQ(seen["null_handles"], "yes");
    EXPECT_NE(seen["session"], std::to_string(getsid(0)));  // detached into a session of its own
    EXPECT_FALSE(seen["session"].empty());
    // Two probes run before the start, runtime then components, each given the program and the
    // library path it would get.
    EXPECT_EQ(probeLines(), (std::vector<std::string>{"runtime " + program + " /opt/other",
                                                      "components " + program + " /opt/other"}));
}

// Marked folders are probed in the order local Programs, Program Files, launcher folder, stopping
// at the first one the test program accepts. If none is accepted, a last probe runs with no folder
// ('<unset>'). The components probe and the started application both use the last folder probed.
TEST_F(StartupTest, ProbesMarkedRuntimeFoldersInOrderAndSkipsTheOthers) {
    const std::string local = dir / "local/Programs/NimbraFiscal/Runtime";
    const std::string programFiles = dir / "pf/NimbraFiscal/Runtime";
    const std::string own = platform.ownFolder;
    for (const std::string& folder : {local, programFiles}) fs::create_directories(folder);
    vars["ProgramFiles"] = dir / "pf";
    const std::string program = runtime() + "/nimbra-fiscal-2.7.1";

    struct Case {
        std::string wanted;                 // the folder the test program accepts
        std::vector<std::string> marked;    // folders the runtime installer marked
        std::vector<std::string> probedFolders;
    };
    // Worked case two: wanted is programFiles, so local is probed and refused and programFiles is
    // accepted. Both the components probe and ld then get programFiles.
    const Case cases[] = {
        {local, {local, programFiles, own}, {local}},
        {programFiles, {local, programFiles, own}, {local, programFiles}},
        {own, {local, programFiles, own}, {local, programFiles, own}},
        {"system", {local, programFiles}, {local, programFiles, "<unset>"}},
        {"system", {}, {"<unset>"}},  // folders that exist but hold no mark are not runtime folders
    };
    for (const Case& c : cases) {
        std::remove(report.c_str());
        std::remove(probes.c_str());
        // Marks from the previous case are removed first, so each case sees exactly its own marked
        // list.
        for (const std::string& folder : {local, programFiles, own}) fs::remove(folder + "/" + kRuntimeMarker);
        for (const std::string& folder : c.marked) test::writeText(folder + "/" + kRuntimeMarker, "");
        // With 'system' as the wanted folder, the expected run ends on the unset probe.
        vars["NIMBRA_TEST_APP_RUNTIME"] = c.wanted;
        run();
        ASSERT_TRUE(test::waitForFile(report)) << c.wanted;
        std::vector<std::string> expected;
        for (const auto& f : c.probedFolders) expected.push_back("runtime " + program + " " + f);
        // The components probe reuses the folder the runtime probe ended on.
        expected.push_back("components " + program + " " + c.probedFolders.back());
        EXPECT_EQ(probeLines(), expected);
        EXPECT_EQ(test::readReport(report)["ld"], c.probedFolders.back());
    }
}

// A release offered by the service is installed during the start, and that copy is the one run,
// still with the runtime folder as working directory.
TEST_F(StartupTest, RunsAVerifiedInstalledUpdateFromTheRuntimeFolder) {
    const std::string updated = appBytes + std::string("\0update", 7);  // still the same program
    service.setReleases({200, test::releasesJson({{.version = "2.8.0", .payload = test::payloadOf(updated),
                                                    .sha256 = sha256Hex(updated)}})});
    run();
    ASSERT_TRUE(test::waitForFile(report));
    const std::string installed = dir / "local/NimbraFiscal/updates/nimbra-fiscal-2.8.0";
    auto seen = test::readReport(report);
    EXPECT_EQ(seen["exe"], installed);
    EXPECT_EQ(seen["cwd"], runtime());
    // Only the program goes into updates; the logo stays with the carried files.
    EXPECT_FALSE(fs::exists(dir / "local/NimbraFiscal/updates/nimbra_logo.png"));
    // No folder is marked in this test, so the installed program's first probe has no library
    // folder.
    EXPECT_EQ(probeLines().front(), "runtime " + installed + " <unset>");
}

// The installed 2.8.0 passes its hash check but fails the components probe. The launcher then
// starts the carried 2.7.1 and does not try 2.8.0 again while it is the newest release.
TEST_F(StartupTest, AnUpdateFailingItsProbeGivesWayToTheCarriedVersionUntilANewerOne) {
    const std::string carriedPath = runtime() + "/nimbra-fiscal-2.7.1";
    const std::string updates = dir / "local/NimbraFiscal/updates";
    // The expected log shows the 2.8.0 built from these bytes failing its components probe.
    const std::string broken = appBytes + std::string(test::kBrokenMark);
    service.setReleases({200, test::releasesJson({{.version = "2.8.0", .payload = test::payloadOf(broken),
                                                    .sha256 = sha256Hex(broken)}})});
    const std::string failedLine = "installed update failed the components probe: 2.8.0, starting 2.7.1";

    // When the carried version fails too, the computer lacks something: the usual box, and the
    // update is not blamed.
    vars["NIMBRA_TEST_APP_COMPONENTS"] = "missing";
    // The components variable makes the carried program fail as well, so one components box
    // appears and no failed-update record is written.
    run();
    ASSERT_EQ(platform.boxes.size(), 1u);
    EXPECT_EQ(platform.boxes[0].text, kTextComponentsMissing);
    EXPECT_FALSE(fs::exists(updates + "/failed-update.json"));
    vars.erase("NIMBRA_TEST_APP_COMPONENTS");
    platform.boxes.clear();

    // Only the update fails: the carried version starts and the log says why.
    std::remove(probes.c_str());
    // The probe file was just cleared, so the next list holds this run alone. No report needs
    // removing, because the boxed run started nothing.
    run();
    ASSERT_TRUE(test::waitForFile(report));
    EXPECT_TRUE(platform.boxes.empty());
    EXPECT_EQ(test::readReport(report)["exe"], carriedPath);
    EXPECT_EQ(test::logLines(updates), (std::vector<std::string>{"payload installed: 2.8.0", failedLine}));
    const std::string installed = updates + "/nimbra-fiscal-2.8.0";
    // The installed update is probed first and refused at components, and then the carried program
    // passes both probes.
    EXPECT_EQ(probeLines(), (std::vector<std::string>{"runtime " + installed + " <unset>",
                                                      "components " + installed + " <unset>",
                                                      "runtime " + carriedPath + " <unset>",
                                                      "components " + carriedPath + " <unset>"}));

    // The failed version is neither tried nor fetched again while it is the newest offered.
    std::remove(report.c_str());
    std::remove(probes.c_str());
    run();
    ASSERT_TRUE(test::waitForFile(report));
    EXPECT_EQ(test::readReport(report)["exe"], carriedPath);
    EXPECT_EQ(test::logLines(updates), (std::vector<std::string>{"payload installed: 2.8.0", failedLine}));
    // Only the carried program is probed now, and the log gains no second install or failure line.
    EXPECT_EQ(probeLines(), (std::vector<std::string>{"runtime " + carriedPath + " <unset>",
                                                      "components " + carriedPath + " <unset>"}));

    // A newer release is installed and runs.
    const std::string fixed = appBytes + std::string("\0fixed", 6);
    // A newer 2.9.0 is not blocked by the failure recorded for 2.8.0.
    service.setReleases({200, test::releasesJson({{.version = "2.9.0", .payload = test::payloadOf(fixed),
                                                    .sha256 = sha256Hex(fixed)}})});
    std::remove(report.c_str());
    run();
    ASSERT_TRUE(test::waitForFile(report));
    EXPECT_EQ(test::readReport(report)["exe"], updates + "/nimbra-fiscal-2.9.0");
    EXPECT_EQ(test::logLines(updates).back(), "payload installed: 2.9.0");
}

// Each case breaks one step of the start and expects exactly one box with the product title and no
// application start. The first two cases expect one flags value and the rest another.
TEST_F(StartupTest, ShowsTheBoxOfEachFailure) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string text;
        unsigned flags;
    };
    const std::string carriedPath = runtime() + "/nimbra-fiscal-2.7.1";
    // A directory at the carried program's path keeps the program from being written, and
    // resetting carried.program leaves nothing to load.
    const Case cases[] = {
        {"runtime missing", [&] { vars["NIMBRA_TEST_APP_RUNTIME"] = "/nowhere"; }, kTextRuntimeMissing, 48},
        {"components missing", [&] { vars["NIMBRA_TEST_APP_COMPONENTS"] = "missing"; }, kTextComponentsMissing, 48},
        {"program gone before the start", [&] { vars["NIMBRA_TEST_APP_VANISH"] = "1"; },
         std::string(kTextStartFailed) + "No such file or directory", 16},
        {"carried program unreadable", [&] { carried.program.reset(); }, kTextLoadFailed, 16},
        {"carried program not writable", [&] { fs::create_directories(carriedPath + "/blocked"); }, kTextWriteFailed, 16},
        {"runtime folder impossible", [&] {
             // A regular file used as LOCALAPPDATA means no folder can be created beneath it.
             test::writeText(dir / "file", "x");
             vars["LOCALAPPDATA"] = dir / "file";
         }, kTextFolderFailed, 16},
    };
    for (const Case& c : cases) {
        platform.boxes.clear();
        // vars and carried are saved and restored around each case, so one case's change does not
        // reach the next.
        const auto savedVars = vars;
        const CarriedFiles savedCarried = carried;
        c.arrange();
        run();
        ASSERT_EQ(platform.boxes.size(), 1u) << c.what;
        EXPECT_EQ(platform.boxes[0].title, "Nimbra Fiscal");
        EXPECT_EQ(platform.boxes[0].text, c.text) << c.what;
        EXPECT_EQ(platform.boxes[0].flags, c.flags) << c.what;
        EXPECT_FALSE(fs::exists(report)) << c.what;
        vars = savedVars;
        carried = savedCarried;
        // Removes the directory left by the not-writable case, or any written program, so the next
        // case writes afresh.
        fs::remove_all(carriedPath);
    }
}

// A hand-edited runtime copy is overwritten with the carried bytes, and a logo path blocked by a
// directory is passed over without a box.
TEST_F(StartupTest, RestoresAnEditedRuntimeCopyAndGoesOnWithoutTheLogo) {
    const std::string program = runtime() + "/nimbra-fiscal-2.7.1";
    fs::create_directories(runtime() + "/nimbra_logo.png");  // the logo cannot be written
    fs::create_directories(runtime());
    test::writeText(program, "edited by hand");
    run();
    ASSERT_TRUE(test::waitForFile(report));
    EXPECT_EQ(test::readText(program), appBytes);
    EXPECT_TRUE(platform.boxes.empty());
    // The logo name is still listed, as the blocking directory.
    EXPECT_EQ(test::listFolder(runtime()), (std::vector<std::string>{"nimbra-fiscal-2.7.1", "nimbra_logo.png"}));
}

// LOCALAPPDATA wins when it is set and non-empty, and an empty one falls back to XDG_DATA_HOME. A
// relative XDG_DATA_HOME is passed over for HOME/.local/share, and the updates folder and state
// file always sit under that root.
TEST_F(StartupTest, DataRootFallsBackWhenLocalAppDataIsEmpty) {
    struct Case {
        std::map<std::string, std::string> vars;
        std::string root;
    };
    const Case cases[] = {
        {{{"LOCALAPPDATA", "/x/local"}, {"XDG_DATA_HOME", "/x/xdg"}}, "/x/local/NimbraFiscal"},
        {{{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "/x/xdg"}, {"HOME", "/x/home"}}, "/x/xdg/NimbraFiscal"},
        {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/x/home"}}, "/x/home/.local/share/NimbraFiscal"},
    };
    for (const Case& c : cases) {
        // Only the data paths are read here, so no start is run.
        Launcher l(test::testSettings(service.baseUrl()), platform, test::testEnvironment(c.vars));
        EXPECT_EQ(l.dataRoot(), c.root);
        EXPECT_EQ(l.updatesDir(), c.root + "/updates");
        EXPECT_EQ(l.statePath(), c.root + "/updates/state.json");
    }
}

}  // namespace
}  // namespace nimbra::launcher
