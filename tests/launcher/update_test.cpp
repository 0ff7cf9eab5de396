// The update step against a real loopback release service: which releases are taken,
// how payloads are checked, and that hostile answers leave only a log line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "common/base64.h"
#include "launcher/codec.h"
#include "launcher/launcher.h"
#include "tests/launcher/support.h"

namespace nimbra::launcher {
namespace {

using test::ReleaseRow;
using test::Reply;

// Fixture giving each test its own temporary folder, loopback release service, recording platform
// and a Launcher wired to all three. Members are built in declaration order, so `dir`, `service`
// and `platform` already exist when the constructor passes `service.baseUrl()` and `dir.path()` to
// `launcher`; moving `launcher` above them would hand it unbuilt objects.
class UpdateTest : public ::testing::Test {
protected:
    // LOCALAPPDATA is the temporary folder, so everything the launcher writes lands under
    // `dir/NimbraFiscal/updates`, which the helpers below inspect.
    UpdateTest()
        : launcher(test::testSettings(service.baseUrl()), platform,
                   test::testEnvironment({{"LOCALAPPDATA", dir.path()}, {"PATH", "/usr/bin:/bin"}})) {}

    std::string updates() const { return dir / "NimbraFiscal/updates"; }
    // Lines come back without time stamps or CR LF, so tests compare messages only.
    std::vector<std::string> log() const { return test::logLines(updates()); }
    std::vector<std::string> files() const { return test::listFolder(updates()); }

    // Offers one release carrying `content` whole.
    void offer(const std::string& version, const std::string& content, ReleaseRow row = {}) {
        // The version argument always replaces the row's own. Payload and digest are filled from
        // `content` only when the row left them unset, so a test can break one of them while the
        // other stays consistent. An empty string counts as set: `.payload = ""` stays empty,
        // which the chunk tests use.
        row.version = version;
        if (!row.payload) row.payload = test::payloadOf(content);
        if (!row.sha256) row.sha256 = sha256Hex(content);
        // Replaces the whole releases answer with a one-row array; the row id stays 7 unless the
        // row says otherwise.
        service.setReleases({200, test::releasesJson({row})});
    }

    // Only the log holds a line: no state, no program, no ".part" file.
    void expectOnlyLogLine(const std::string& line) {
        // "2.7.1" is the version reported while no installation is accepted, as the other tests
        // expect too.
        EXPECT_EQ(log(), std::vector<std::string>{line});
        EXPECT_EQ(files(), std::vector<std::string>{"update.log"});
        EXPECT_EQ(launcher.installedAppVersion(), "2.7.1");
    }

    test::TempDir dir;
    test::ReleaseService service;
    test::TestPlatform platform;
    Launcher launcher;
    // A shell script whose bytes are the payload content in most tests.
    const std::string program = "#!/bin/sh\necho nimbra 2.8.0\n";
};

TEST_F(UpdateTest, InstallsAWholePayloadAndRecordsIt) {
    offer("2.8.0", program);
    // A single check both downloads and installs; no separate install call is needed.
    launcher.tryAutoUpdate();

    const std::string target = updates() + "/nimbra-fiscal-2.8.0";
    EXPECT_EQ(log(), std::vector<std::string>{"payload installed: 2.8.0"});
    // Sorted listing: the program is named after its version, beside the state, the log and the
    // version floor.
    EXPECT_EQ(files(), (std::vector<std::string>{"nimbra-fiscal-2.8.0", "state.json", "update.log", "version-floor.json"}));
    EXPECT_EQ(test::readText(updates() + "/version-floor.json"), "{\"version\":\"2.8.0\"}");
    EXPECT_EQ(test::readText(target), program);
    // The state records the version, the absolute program path and the lower-case hex digest of
    // the content.
    EXPECT_EQ(test::readText(updates() + "/state.json"),
              "{\"version\":\"2.8.0\",\"script_path\":\"" + target + "\",\"sha256\":\"" + sha256Hex(program) + "\"}");
    // Modes: the program 0700, the state 0600 and the updates folder 0700.
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((updates() + "/state.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(updates().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(launcher.installedAppVersion(), "2.8.0");
    EXPECT_EQ(launcher.cachedPayloadPath(), target);

    // The log line: local time with its offset, one blank, the message, CR LF.
    const std::string raw = test::readText(updates() + "/update.log");
    // Time stamp to the second, then either Z or a signed hh:mm offset, one blank, the message and
    // CR LF.
    EXPECT_TRUE(std::regex_match(raw, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d) payload installed: 2\.8\.0\r\n)")))
        << raw;
}

TEST_F(UpdateTest, SendsExactlyTheReleaseQueryAndHeaders) {
    // A positive chunk count makes the launcher ask for chunks even though `offer` also fills an
    // inline payload, so exactly two requests are expected; whether the install succeeds is not
    // checked here.
    offer("2.8.0", program, {.chunkCount = 2});
    service.setChunks({200, test::chunksJson({{0, "AA"}, {1, "BB"}})});
    launcher.tryAutoUpdate();
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target,
              "/rest/v1/app_releases?select=id,version,payload_gzip_b64,payload_sha256,payload_chunk_count,"
              "launcher_min_version,release_notes,mandatory,published_at,signature&channel=eq.stable&"
              "platform=eq.linux-x64&enabled=eq.true&order=published_at.desc&limit=1");
    // `release_id=eq.7` comes from the default row id.
    EXPECT_EQ(requests[1].target,
              "/rest/v1/app_release_payload_chunks?select=chunk_index,data&release_id=eq.7&order=chunk_index.asc");
    for (const auto& r : requests) {
        // Every request, chunk query included, carries the key from the test settings and asks for
        // JSON with gzip accepted.
        EXPECT_EQ(r.apikey, "sb_publishable_testKey0000000000000000000000000");
        EXPECT_EQ(r.accept, "application/json");
        EXPECT_NE(r.acceptEncoding.find("gzip"), std::string::npos);
    }
}

struct VersionCase {
    const char* offered;
    const char* installedBefore;  // accepted installation before the check, or "" for none
    bool installs;
};

class VersionOrderTest : public UpdateTest, public ::testing::WithParamInterface<VersionCase> {};

// When `installedBefore` is set, a real update installs it first (content "earlier"), so the
// second offer is compared against that version rather than against 2.7.1.
TEST_P(VersionOrderTest, InstallsOnlyWhatIsNewerThanTheInstalledVersion) {
    const VersionCase& c = GetParam();
    if (*c.installedBefore) {
        offer(c.installedBefore, "earlier");
        launcher.tryAutoUpdate();
        ASSERT_EQ(launcher.installedAppVersion(), c.installedBefore);
    }
    // Only lines written by the second check are compared, so earlier ones are counted here and
    // erased below.
    const auto linesBefore = log();
    offer(c.offered, program);
    launcher.tryAutoUpdate();
    auto lines = log();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(linesBefore.size()));
    if (c.installs) {
        EXPECT_EQ(lines, std::vector<std::string>{std::string("payload installed: ") + c.offered});
        EXPECT_EQ(launcher.installedAppVersion(), c.offered);
    } else {
        // The streamed message is evaluated only when the expectation fails, that is when `lines`
        // is not empty, so `front()` is never called on an empty vector.
        EXPECT_TRUE(lines.empty()) << lines.front();
        EXPECT_EQ(launcher.installedAppVersion(), *c.installedBefore ? c.installedBefore : "2.7.1");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, VersionOrderTest,
                         ::testing::Values(VersionCase{"2.8.0", "", true}, VersionCase{"V2.8", "", true},
                                           VersionCase{"2.7.1.1", "", true}, VersionCase{"010.0", "", true},
                                           VersionCase{"2.7.1", "", false}, VersionCase{"2.7.1-rc1", "", false},
                                           VersionCase{"2.7", "", false}, VersionCase{"2.6.9", "", false},
                                           VersionCase{"2.7.1+5", "", true}, VersionCase{"2.8.0", "2.8.0", false},
                                           VersionCase{"2.8", "2.8.0", false}, VersionCase{"2.8.1", "2.8.0", true},
                                           VersionCase{"2.8.0", "2.9", false}));

TEST_F(UpdateTest, JoinsChunksInOrder) {
    const std::string text = test::payloadOf(program);
    const std::size_t third = text.size() / 3;
    // An empty inline payload with three chunks makes the chunks the only source of the payload.
    offer("2.8.0", program, {.payload = "", .chunkCount = 3});
    // The base64 text is split three ways and the last piece takes the remainder. For example,
    // with 100 characters `third` is 33, giving pieces 0–32, 33–65 and 66–99; joining them by
    // chunk_index must rebuild the text exactly.
    service.setChunks({200, test::chunksJson({{0, text.substr(0, third)},
                                              {1, text.substr(third, third)},
                                              {2, text.substr(2 * third)}})});
    launcher.tryAutoUpdate();
    EXPECT_EQ(log(), std::vector<std::string>{"payload installed: 2.8.0"});
    EXPECT_EQ(test::readText(updates() + "/nimbra-fiscal-2.8.0"), program);
}

TEST_F(UpdateTest, RefusesChunksOutOfOrderMissingOrBroken) {
    const std::string text = test::payloadOf(program);
    struct Case {
        Reply reply;
        int64_t count;
        int64_t id;
        const char* line;
    };
    // The cases are: an index sequence starting at 1 (bad order); two rows where three are
    // promised (reported as 2/3); an HTTP 500 from the chunk query; and id 0 with two chunks,
    // refused as bad metadata.
    const Case cases[] = {
        {{200, test::chunksJson({{1, text}, {2, ""}, {3, ""}})}, 3, 7, "payload chunks failed: ordem do payload inválida"},
        {{200, test::chunksJson({{0, text}, {1, ""}})}, 3, 7, "payload chunks failed: payload incompleto: 2/3 partes"},
        {{500, "{}"}, 1, 7, "payload chunks failed: payload service HTTP 500"},
        {{200, "[]"}, 2, 0, "payload chunks failed: payload metadata inválido"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh folder and its own Launcher, so its log starts empty; the service
        // and platform are shared.
        test::TempDir fresh;
        Launcher l(test::testSettings(service.baseUrl()), platform, test::testEnvironment({{"LOCALAPPDATA", fresh.path()}}));
        offer("2.8.0", program, {.id = c.id, .chunkCount = c.count});
        service.setChunks(c.reply);
        l.tryAutoUpdate();
        const std::string up = fresh / "NimbraFiscal/updates";
        EXPECT_EQ(test::logLines(up), std::vector<std::string>{c.line});
        EXPECT_EQ(test::listFolder(up), std::vector<std::string>{"update.log"});
    }
    // A chunk whose data is a number rather than text makes the direct chunk fetch fail.
    service.setChunks({200, R"([{"chunk_index":0,"data":5}])"});
    EXPECT_FALSE(launcher.fetchPayloadChunks(7, 1).ok());
}

TEST_F(UpdateTest, AcceptsUpperCaseDigestsAndBase64WithLineBreaks) {
    std::string wrapped;
    // The 300 extra bytes make the base64 long enough to span several 76-character lines.
    const std::string text = test::payloadOf(program + std::string(300, '#'));
    for (std::size_t i = 0; i < text.size(); i += 76) wrapped += text.substr(i, 76) + "\r\n";
    std::string upper = sha256Hex(program + std::string(300, '#'));
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Content is passed as "" because the row supplies both payload and digest. Leading blanks, CR
    // LF breaks and an upper-case, blank-padded digest must all be accepted.
    offer("2.8.0", "", {.payload = "  " + wrapped, .sha256 = " " + upper + " "});
    launcher.tryAutoUpdate();
    EXPECT_EQ(log(), std::vector<std::string>{"payload installed: 2.8.0"});
    // The state holds the digest as computed: lower case.
    EXPECT_NE(test::readText(updates() + "/state.json").find(sha256Hex(program + std::string(300, '#'))),
              std::string::npos);
}

TEST_F(UpdateTest, ReadsConcatenatedGzipMembers) {
    const std::string second = "more of the program";
    // Two gzip members back to back must decompress into both contents in order, and the digest
    // covers the joined text.
    offer("2.8.0", "", {.payload = base64_encode(test::gzip(program) + test::gzip(second)), .sha256 = sha256Hex(program + second)});
    launcher.tryAutoUpdate();
    EXPECT_EQ(log(), std::vector<std::string>{"payload installed: 2.8.0"});
    EXPECT_EQ(test::readText(updates() + "/nimbra-fiscal-2.8.0"), program + second);
}

TEST_F(UpdateTest, RefusedPayloadsLeaveOnlyALogLine) {
    // One byte over the 5242880-byte limit on decompressed content.
    const std::string big(5242881, 'z');
    std::string blank = test::payloadOf(program);
    // A blank inside the base64 at offset 8; the error names that input byte.
    blank.insert(8, " ");
    std::string badCrc = test::gzip(program);
    // A gzip stream ends with a 4-byte CRC-32 and a 4-byte length, so `size - 6` falls inside the
    // CRC. Flipping one bit there leaves the data intact but fails the check.
    badCrc[badCrc.size() - 6] ^= 0x40;
    struct Case {
        ReleaseRow row;
        const char* line;
    };
    const Case cases[] = {
        {{.payload = blank}, "payload install failed: illegal base64 data at input byte 8"},
        // Refused as too large before its digest is even computed.
        {{.payload = test::payloadOf(big), .sha256 = sha256Hex(big)},
         "payload install failed: conteúdo descompactado maior que o limite de 5242880 bytes"},
        {{.sha256 = sha256Hex("something else")}, "payload install failed: SHA-256 do payload inválido"},
        {{.payload = base64_encode(badCrc)}, "payload install failed: gzip: incorrect data check"},
        {{.payload = base64_encode(test::gzip(program).substr(0, 20))}, "payload install failed: unexpected EOF"},
        {{.payload = base64_encode("plain text")}, "payload install failed: gzip: incorrect header check"},
        {{.version = "3.0/../../x"}, "payload install failed: versão do payload inválida: 3.0/../../x"},
        {{.version = "3.0\\x"}, "payload install failed: versão do payload inválida: 3.0\\x"},
        {{.version = "3.0:x"}, "payload install failed: versão do payload inválida: 3.0:x"},
        {{.sha256 = "  "}, "release without app payload: 2.8.0"},
        {{.payload = "  \r\n"}, "empty payload: 2.8.0"},
    };
    for (const Case& c : cases) {
        test::TempDir fresh;
        Launcher l(test::testSettings(service.baseUrl()), platform, test::testEnvironment({{"LOCALAPPDATA", fresh.path()}}));
        ReleaseRow row = c.row;
        // `offer` always overwrites the row's version, so the row's own version, defaulting to
        // 2.8.0, is passed back in.
        const std::string version = row.version.value_or("2.8.0");
        offer(version, program, row);
        l.tryAutoUpdate();
        const std::string up = fresh / "NimbraFiscal/updates";
        EXPECT_EQ(test::logLines(up), std::vector<std::string>{c.line});
        EXPECT_EQ(test::listFolder(up), std::vector<std::string>{"update.log"}) << c.line;
        // Besides the log, nothing else may appear in the app data folder.
        EXPECT_EQ(test::listFolder(fresh.path()), std::vector<std::string>{"NimbraFiscal"}) << c.line;
        EXPECT_EQ(l.installedAppVersion(), "2.7.1");
    }
}

TEST_F(UpdateTest, HostileReleaseAnswersLeaveOnlyALogLine) {
    std::string huge = R"([{"id":7,"version":"2.8.0","release_notes":")" + std::string(1048576, 'n') + R"("}])";
    // Bad answers: a 401, an id given as text, a fractional chunk count, `mandatory` given as
    // text, an object where an array is expected, and HTML.
    const Reply replies[] = {
        {401, R"({"message":"Invalid API key"})"},
        {200, R"([{"id":"7","version":"2.8.0"}])"},
        {200, R"([{"id":7,"version":"2.8.0","payload_chunk_count":1.5}])"},
        {200, R"([{"id":7,"version":"2.8.0","mandatory":"yes"}])"},
        {200, R"({"id":7})"},
        {200, "<html>maintenance</html>"},
    };
    for (const Reply& reply : replies) {
        test::TempDir fresh;
        Launcher l(test::testSettings(service.baseUrl()), platform, test::testEnvironment({{"LOCALAPPDATA", fresh.path()}}));
        service.setReleases(reply);
        l.tryAutoUpdate();
        const std::string up = fresh / "NimbraFiscal/updates";
        const auto lines = test::logLines(up);
        ASSERT_EQ(lines.size(), 1u);
        // Only the prefix is checked here; the exact 401 wording is checked after the loop.
        EXPECT_EQ(lines[0].rfind("check failed: ", 0), 0u) << lines[0];
        EXPECT_EQ(test::listFolder(up), std::vector<std::string>{"update.log"});
    }
    test::TempDir fresh;
    Launcher l(test::testSettings(service.baseUrl()), platform, test::testEnvironment({{"LOCALAPPDATA", fresh.path()}}));
    service.setReleases({401, "{}"});
    l.tryAutoUpdate();
    EXPECT_EQ(test::logLines(fresh / "NimbraFiscal/updates"), std::vector<std::string>{"check failed: update service HTTP 401"});
}

// An answer over its limit (counted after content decoding) is refused with its own line,
// before any of it is read: never cut and then refused as broken JSON.
TEST_F(UpdateTest, AnswersOverTheirLimitAreRefusedAsSuch) {
    // The notes alone are 1048576 bytes, so the whole body exceeds the 1048576-byte limit for the
    // releases answer.
    const std::string huge = R"([{"id":7,"version":"2.8.0","release_notes":")" + std::string(1048576, 'n') + R"("}])";
    service.setReleases({200, huge});
    launcher.tryAutoUpdate();
    expectOnlyLogLine("check failed: resposta do serviço maior que o limite de 1048576 bytes");

    test::TempDir fresh;
    Launcher l(test::testSettings(service.baseUrl()), platform, test::testEnvironment({{"LOCALAPPDATA", fresh.path()}}));
    offer("2.8.0", program, {.payload = "", .chunkCount = 1});
    // The chunk data alone fills the 8388608-byte limit, and the JSON around it pushes the answer
    // over.
    service.setChunks({200, test::chunksJson({{0, std::string(8388608, 'A')}})});
    l.tryAutoUpdate();
    const std::string up = fresh / "NimbraFiscal/updates";
    EXPECT_EQ(test::logLines(up),
              std::vector<std::string>{"payload chunks failed: resposta do serviço maior que o limite de 8388608 bytes"});
    EXPECT_EQ(test::listFolder(up), std::vector<std::string>{"update.log"});

    // Exactly at the limit is still read (and here refused only for what it says).
    test::TempDir exact;
    Launcher e(test::testSettings(service.baseUrl()), platform, test::testEnvironment({{"LOCALAPPDATA", exact.path()}}));
    const std::string prefix = R"([{"id":7,"version":"2.8.0","release_notes":")";
    // The prefix, the filler and the 3 closing characters add up to exactly 1048576 bytes. The
    // answer is read, and because the row has no payload it logs "release without app payload".
    service.setReleases({200, prefix + std::string(1048576 - prefix.size() - 3, 'n') + R"("}])"});
    e.tryAutoUpdate();
    EXPECT_EQ(test::logLines(exact / "NimbraFiscal/updates"), std::vector<std::string>{"release without app payload: 2.8.0"});
}

TEST_F(UpdateTest, IgnoresWhatFollowsTheFirstJsonValue) {
    offer("2.8.0", program);
    const std::string body = test::releasesJson({{.payload = test::payloadOf(program), .sha256 = sha256Hex(program)}});
    // This answer replaces the one `offer` set. Text after the closing bracket must not spoil the
    // parsed array.
    service.setReleases({200, body + "\n{garbage"});
    launcher.tryAutoUpdate();
    EXPECT_EQ(log(), std::vector<std::string>{"payload installed: 2.8.0"});
}

TEST_F(UpdateTest, EmptyAnswerDoesNothing) {
    service.setReleases({200, "[]"});
    launcher.tryAutoUpdate();
    // An empty array creates nothing, not even the updates folder or a log, and shows no box.
    EXPECT_TRUE(test::listFolder(dir.path()).empty());
    EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(UpdateTest, ReleaseForANewerLauncher) {
    struct Case {
        const char* minVersion;
        bool mandatory;
        bool installs;
        bool box;
    };
    const Case cases[] = {{"2.7.1", true, true, false}, {" ", true, true, false}, {"2.8.0", false, false, false},
                          {"2.8.0", true, false, true}, {"v2.7.1.0", true, true, false}};
    for (const Case& c : cases) {
        test::TempDir fresh;
        // Each case has its own platform, so the box count covers that case alone.
        test::TestPlatform p;
        Launcher l(test::testSettings(service.baseUrl()), p, test::testEnvironment({{"LOCALAPPDATA", fresh.path()}}));
        offer("2.9.0", program, {.launcherMinVersion = c.minVersion, .mandatory = c.mandatory});
        l.tryAutoUpdate();
        const auto lines = test::logLines(fresh / "NimbraFiscal/updates");
        EXPECT_EQ(lines, std::vector<std::string>{c.installs ? "payload installed: 2.9.0"
                                                             : "release needs newer launcher: 2.9.0"})
            << c.minVersion;
        ASSERT_EQ(p.boxes.size(), c.box ? 1u : 0u) << c.minVersion;
        if (c.box) {
            EXPECT_EQ(p.boxes[0].title, "Nimbra Fiscal");
            EXPECT_EQ(p.boxes[0].text,
                      "Existe uma atualização que exige um novo inicializador. Instale a nova versão do Nimbra Fiscal "
                      "pelo pacote oficial.");
            EXPECT_EQ(p.boxes[0].flags, 64u);
        }
    }
}

TEST_F(UpdateTest, InstalledScriptIsAcceptedOnlyWhileIntactAndNewer) {
    offer("2.8.0", program);
    launcher.tryAutoUpdate();
    const std::string target = updates() + "/nimbra-fiscal-2.8.0";
    const std::string state = updates() + "/state.json";
    const std::string digest = sha256Hex(program);
    std::string upper = digest;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

    struct Case {
        std::string stateText;
        bool accepted;
    };
    // The state is read on each query. Key names and digest case do not matter. A version not
    // newer than 2.7.1, an empty digest, a path naming a folder, or truncated JSON makes it
    // rejected.
    const Case cases[] = {
        {"{\"version\":\"2.8.0\",\"script_path\":\"" + target + "\",\"sha256\":\"" + upper + "\"}", true},
        {"{\"Version\":\"2.8.0\",\"SCRIPT_PATH\":\"" + target + "\",\"sha256\":\"" + digest + "\"}", true},
        {"{\"version\":\"2.7.1\",\"script_path\":\"" + target + "\",\"sha256\":\"" + digest + "\"}", false},
        {"{\"version\":\"2.6.9\",\"script_path\":\"" + target + "\",\"sha256\":\"" + digest + "\"}", false},
        {"{\"version\":\"2.8.0\",\"script_path\":\"" + target + "\",\"sha256\":\"\"}", false},
        {"{\"version\":\"2.8.0\",\"script_path\":\"" + updates() + "\",\"sha256\":\"" + digest + "\"}", false},
        {"{\"version\":\"2.8.0\",\"script_path\":\"" + target + "\",", false},
    };
    for (const Case& c : cases) {
        test::writeText(state, c.stateText);
        EXPECT_EQ(launcher.cachedPayloadPath(), c.accepted ? target : "") << c.stateText;
        EXPECT_EQ(launcher.installedAppVersion(), c.accepted ? "2.8.0" : "2.7.1") << c.stateText;
    }
    test::writeText(state, cases[0].stateText);
    std::string altered = program;
    // Flipping one bit keeps the size but changes the digest, so the intact state must no longer
    // be accepted.
    altered[3] ^= 1;
    test::writeText(target, altered);
    EXPECT_EQ(launcher.cachedPayloadPath(), "");
    EXPECT_EQ(launcher.installedAppVersion(), "2.7.1");
    // Without a state file the version falls back to 2.7.1.
    std::remove(state.c_str());
    EXPECT_EQ(launcher.installedAppVersion(), "2.7.1");
}

// Time stamps follow the zone of the process: TZ is set for each case.
TEST_F(UpdateTest, LogLinesCarryTheLocalOffset) {
    struct Case {
        const char* tz;
        const char* stamp;
    };
    // POSIX TZ strings with quoted zone names: three hours west, UTC, and five and a half hours
    // east.
    const Case cases[] = {{"<-03>3", "2025-01-31T14:05:09-03:00"},
                          {"UTC0", "2025-01-31T17:05:09Z"},
                          {"<+0530>-5:30", "2025-01-31T22:35:09+05:30"}};
    const char* before = std::getenv("TZ");
    const std::string saved = before ? before : "";
    // A fixed clock at 17:05:09 UTC, so the stamps must read 14:05:09, 17:05:09 (shown with Z) and
    // 22:35:09.
    platform.clock = std::chrono::system_clock::from_time_t(1738343109);  // 2025-01-31T17:05:09Z
    std::string expected;
    for (const Case& c : cases) {
        setenv("TZ", c.tz, 1);
        // `tzset` makes the C library reread TZ before the next local-time conversion.
        tzset();
        // The message, with non-ASCII letters, `<`, `&` and `%s`, must be written verbatim rather
        // than used as a format.
        launcher.updateLog("check failed: ação <x> & 100%s");
        expected += std::string(c.stamp) + " check failed: ação <x> & 100%s\r\n";
    }
    // Restores TZ, or unsets it if it was unset, so later tests keep the process's original zone.
    if (before) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
    EXPECT_EQ(test::readText(updates() + "/update.log"), expected);
}

}  // namespace
}  // namespace nimbra::launcher
