// Signed releases: the key and signature forms, and the update step of a launcher that holds
// release keys against a real loopback release service.
#include <gtest/gtest.h>

#include <functional>

#include "common/base64.h"
#include "common/release_message.h"
#include "launcher/codec.h"
#include "launcher/launcher.h"
#include "launcher/signature.h"
#include "tests/launcher/support.h"

namespace nimbra::launcher {
namespace {

using test::ReleaseRow;

// Checks both forms the launcher parses. A public key must be a P-256 SubjectPublicKeyInfo, and a
// one-bit change or a missing last byte is refused. A signature must be strict DER, which
// rawFromDerSignature turns into 64 raw bytes.
TEST(SignatureForms, KeysMustBeP256AndSignaturesStrictDer) {
    const test::TestKey key;
    const auto spki = base64_decode(key.publicB64());
    ASSERT_TRUE(spki);
    EXPECT_TRUE(p256PointFromSpki(*spki));
    std::string otherCurve = *spki;
    otherCurve[20] ^= 1;  // the curve's object identifier
    EXPECT_FALSE(p256PointFromSpki(otherCurve));
    // Dropping the final byte leaves the structure short, and the parser must refuse it rather
    // than read a partial key.
    EXPECT_FALSE(p256PointFromSpki(spki->substr(0, spki->size() - 1)));

    // A signature produced through OpenSSL for the test key has to pass, so the strict rules
    // reject nothing the signing helper really emits.
    const auto der = base64_decode(key.sign("texto"));
    ASSERT_TRUE(der);
    ASSERT_TRUE(rawFromDerSignature(*der));
    // s33 puts a zero byte before 32 bytes whose top bit is set, the minimal way to keep that
    // integer positive in DER. The negative-integer case leaves that byte out, and the non-minimal
    // case adds one before r32, whose top bit is clear.
    const std::string r32(32, '\x11'), s33 = std::string("\x00", 1) + std::string(32, '\x80');
    const std::string good = std::string("\x30\x45\x02\x20", 4) + r32 + std::string("\x02\x21", 2) + s33;
    struct Case {
        const char* what;
        std::string der;
        bool ok;
    };
    const Case cases[] = {
        {"well formed", good, true},
        {"a byte after the sequence", good + std::string("\x00", 1), false},
        {"negative integer", std::string("\x30\x44\x02\x20", 4) + r32 + std::string("\x02\x20", 2) + std::string(32, '\x80'), false},
        {"non-minimal integer", std::string("\x30\x46\x02\x21\x00", 5) + r32 + std::string("\x02\x21", 2) + s33, false},
        {"long length form", std::string("\x30\x81\x45\x02\x20", 5) + r32 + std::string("\x02\x21", 2) + s33, false},
        {"empty", std::string(), false},
    };
    // Each row breaks one rule against the well-formed signature; `what` names the row in a
    // failure message.
    for (const Case& c : cases) EXPECT_EQ(rawFromDerSignature(c.der).has_value(), c.ok) << c.what;
    // The raw result is r followed by s, 32 bytes each: the leading zero byte of s33 is gone, so s
    // comes back as the 32 bytes of 0x80.
    const auto raw = rawFromDerSignature(good);
    ASSERT_TRUE(raw);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw->data()), 32), r32);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw->data() + 32), 32), std::string(32, '\x80'));
}

// The signed text is a fixed heading and one key=value line per fact. Here the hash is trimmed and
// lowercased (' ABCD ' gives 'abcd') and the launcher minimum is trimmed (' 2.7.1 ' gives
// '2.7.1').
TEST(SignatureForms, TheSigningMessageNamesEveryFactAndRefusesControlCharacters) {
    const auto text = release_signing_message({"2.8.0", "windows-x64", "stable", " ABCD ", " 2.7.1 ", true});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              "nimbra-fiscal release signature v1\nversion=2.8.0\nplatform=windows-x64\nchannel=stable\n"
              "payload_sha256=abcd\nlauncher_min_version=2.7.1\nmandatory=true\n");
    // A newline inside the version could forge an extra platform line, so a field with a control
    // character yields no message at all.
    EXPECT_FALSE(release_signing_message({"2.8.0\nplatform=linux-x64", "windows-x64", "stable", "ab", "", false}));
}

// Fixture for a launcher that holds two release keys, current and next, while stranger signs
// releases it must refuse. Each Launcher gets a fresh temporary LOCALAPPDATA and talks to the
// loopback service.
class SignedUpdateTest : public ::testing::Test {
protected:
    SignedUpdateTest() {
        settings.releasePublicKeys = {current.publicB64(), next.publicB64()};
    }
    Launcher launcher(const test::TempDir& dir) {
        return Launcher(settings, platform, test::testEnvironment({{"LOCALAPPDATA", dir.path()}}));
    }

    test::ReleaseService service;
    test::TestPlatform platform;
    Settings settings = test::testSettings(service.baseUrl());
    test::TestKey current, next, stranger;
    const std::string program = "#!/bin/sh\necho nimbra 2.8.0\n";
};

// Each case builds one release row for 2.8.0, lets `arrange` sign or alter it, serves it and runs
// one update. The single log line shows which check decided.
TEST_F(SignedUpdateTest, InstallsOnlyWhatOneOfItsKeysSignedForThisVersionAndPlatform) {
    const std::string refused = "release signature refused: 2.8.0: ";
    struct Case {
        const char* what;
        std::function<void(ReleaseRow&)> arrange;
        std::string logLine;
        std::size_t boxes = 0;
    };
    // signedBy signs the facts it is given, not the row being served, so a case can sign for
    // another version while the served row still says 2.8.0. key is captured by reference, which
    // holds because the keys are fixture members.
    const auto signedBy = [&](const test::TestKey& key, ReleaseRow facts) {
        return [&key, facts, this](ReleaseRow& row) { row.signature = key.signRow(facts, "linux-x64", program); };
    };
    // No payload is needed here: signRow covers version, platform, channel, hash, minimum launcher
    // and mandatory flag. The payload is attached in the loop.
    ReleaseRow asOffered{.version = "2.8.0", .sha256 = sha256Hex(program)};
    ReleaseRow otherVersion = asOffered;
    otherVersion.version = "2.8.1";
    const Case cases[] = {
        {"signed with the current key", signedBy(current, asOffered), "payload installed: 2.8.0"},
        {"signed with the next key", signedBy(next, asOffered), "payload installed: 2.8.0"},
        {"unsigned", [](ReleaseRow&) {}, refused + "assinatura ausente"},
        {"signed with a key it does not hold", signedBy(stranger, asOffered), refused + "assinatura inválida"},
        {"signed for another version", signedBy(current, otherVersion), refused + "assinatura inválida"},
        {"signed for another platform",
         [&](ReleaseRow& row) { row.signature = current.signRow(asOffered, "windows-x64", program); },
         refused + "assinatura inválida"},
        {"mandatory newer launcher added after signing",
         [&](ReleaseRow& row) {
             // The signature was made before launcherMinVersion and mandatory were set. Both are
             // part of the signed message, so it no longer matches the served row.
             row.signature = current.signRow(asOffered, "linux-x64", program);
             row.launcherMinVersion = "9.0";
             row.mandatory = true;
         },
         refused + "assinatura inválida"},
        {"not base64", [](ReleaseRow& row) { row.signature = "@@@"; }, refused + "assinatura inválida"},
        {"the payload swapped under a good signature",
         [&](ReleaseRow& row) {
             // The signature and the row's hash still name the original program, so the signature
             // check passes. Only the SHA-256 of the decoded payload catches the swap.
             row.signature = current.signRow(asOffered, "linux-x64", program);
             row.payload = test::payloadOf(program + "# altered\n");
         },
         "payload install failed: SHA-256 do payload inválido"},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const std::string updates = dir / "NimbraFiscal/updates";
        // boxes belongs to the fixture and is shared by every case, so it is emptied before each
        // run.
        platform.boxes.clear();
        ReleaseRow row = asOffered;
        row.payload = test::payloadOf(program);
        c.arrange(row);
        service.setReleases({200, test::releasesJson({row})});
        Launcher l = launcher(dir);
        l.tryAutoUpdate();
        // Exactly one log line per run: a refusal stops before installing and writes nothing else.
        EXPECT_EQ(test::logLines(updates), std::vector<std::string>{c.logLine}) << c.what;
        const bool installed = c.logLine.starts_with("payload installed");
        // After a refusal the launcher reports the settings' launcher version, 2.7.1, as the
        // installed application.
        EXPECT_EQ(l.installedAppVersion(), installed ? "2.8.0" : "2.7.1") << c.what;
        // An install leaves four entries in the updates folder, while a refusal leaves only
        // update.log.
        EXPECT_EQ(test::listFolder(updates).size(), installed ? 4u : 1u) << c.what;
        EXPECT_EQ(platform.boxes.size(), c.boxes) << c.what;
    }
}

// A validly signed older release never comes back: not after the installed file was damaged,
// deleted or replaced, which drops the accepted installation back to the carried program.
TEST_F(SignedUpdateTest, AnOlderSignedReleaseIsNotInstalledOverADamagedInstallation) {
    const std::string newer = "#!/bin/sh\necho nimbra 3.0.1\n";
    const std::string older = "#!/bin/sh\necho nimbra 2.8.5\n";
    // offer serves one row signed by the current key, with hash and payload taken from the same
    // content. It replaces whatever the service offered before.
    const auto offer = [&](const std::string& version, const std::string& content) {
        ReleaseRow row{.version = version, .payload = test::payloadOf(content), .sha256 = sha256Hex(content)};
        row.signature = current.signRow(row, "linux-x64", content);
        service.setReleases({200, test::releasesJson({row})});
    };
    struct Case {
        const char* what;
        std::function<void(const std::string& installed)> harm;
    };
    // Each harm makes the recorded 3.0.1 file unusable in its own way, while the floor written at
    // install time stays.
    const Case cases[] = {
        {"damaged", [](const std::string& f) { test::writeText(f, "#!/bin/sh\necho broken\n"); }},
        {"deleted", [](const std::string& f) { std::remove(f.c_str()); }},
        {"replaced by the older program", [&](const std::string& f) { test::writeText(f, older); }},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const std::string updates = dir / "NimbraFiscal/updates";
        Launcher l = launcher(dir);
        offer("3.0.1", newer);
        l.tryAutoUpdate();
        ASSERT_EQ(l.installedAppVersion(), "3.0.1") << c.what;
        const std::string installed = updates + "/nimbra-fiscal-3.0.1";
        c.harm(installed);
        EXPECT_EQ(l.installedAppVersion(), "2.7.1") << c.what;  // the carried program starts meanwhile
        EXPECT_EQ(l.versionFloor(), "3.0.1") << c.what;

        offer("2.8.5", older);
        l.tryAutoUpdate();
        // The older release is refused on the floor alone, so the log gains no install line for
        // it.
        EXPECT_EQ(test::logLines(updates),
                  (std::vector<std::string>{"payload installed: 3.0.1",
                                            "release not newer than the version floor refused: 2.8.5 (floor 3.0.1)"}))
            << c.what;
        EXPECT_FALSE(exists(updates + "/nimbra-fiscal-2.8.5")) << c.what;
        EXPECT_EQ(l.installedAppVersion(), "2.7.1") << c.what;
        // Asked directly, the installation step refuses it too.
        ReleaseInfo info;
        // installPayload is called directly with a matching hash, so only the version floor can
        // refuse it.
        info.version = "2.8.5";
        info.payloadSha256 = sha256Hex(older);
        const auto direct = l.installPayload(info, test::payloadOf(older));
        ASSERT_FALSE(direct.ok()) << c.what;
        EXPECT_EQ(direct.error(), "versão 2.8.5 não é mais nova que a 3.0.1 já instalada") << c.what;
        EXPECT_FALSE(exists(updates + "/nimbra-fiscal-2.8.5")) << c.what;
        EXPECT_NE(test::readText(updates + "/state.json").find("3.0.1"), std::string::npos) << c.what;

        // Another 3.0.1 is no repair; the recorded one, byte for byte, is.
        offer("3.0.1", "#!/bin/sh\necho another 3.0.1\n");
        l.tryAutoUpdate();
        EXPECT_EQ(l.installedAppVersion(), "2.7.1") << c.what;
        // The same bytes as first installed bring 3.0.1 back, and the file at the recorded path
        // holds them again.
        offer("3.0.1", newer);
        l.tryAutoUpdate();
        EXPECT_EQ(l.installedAppVersion(), "3.0.1") << c.what;
        EXPECT_EQ(test::readText(installed), newer) << c.what;
    }
    // Even with the state record gone, the floor record keeps the floor.
    test::TempDir dir;
    const std::string updates = dir / "NimbraFiscal/updates";
    Launcher l = launcher(dir);
    offer("3.0.1", newer);
    l.tryAutoUpdate();
    // Both the state record and the installed file go, so only the floor record is left to stop
    // 2.8.5.
    std::remove((updates + "/state.json").c_str());
    std::remove((updates + "/nimbra-fiscal-3.0.1").c_str());
    offer("2.8.5", older);
    l.tryAutoUpdate();
    EXPECT_FALSE(exists(updates + "/nimbra-fiscal-2.8.5"));
    EXPECT_EQ(l.versionFloor(), "3.0.1");
}

}  // namespace
}  // namespace nimbra::launcher
