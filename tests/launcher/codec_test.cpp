// Pure pieces of the launcher: version order, base64, gzip, digests, JSON records,
// Windows command lines, environments, time stamps and service addresses.
#include <gtest/gtest.h>

#include "common/base64.h"
#include "common/url.h"
#include "launcher/codec.h"
#include "launcher/command_line.h"
#include "launcher/environment.h"
#include "launcher/platform.h"
#include "launcher/records.h"
#include "launcher/version.h"
#include "tests/launcher/support.h"

namespace nimbra::launcher {
namespace {

// Each row pins what versionParts returns for one text. A 'V' or 'v' may lead, with spaces after
// it but not before it, so " V2.8" gives nothing. "2.7.1+5" keeps the build number as a fourth
// part, while "1.2.3.4.5" keeps only four parts. An empty run between dots is skipped, as in
// "2..7". "010" reads as 10. A run past the int64 range empties the whole result, but exactly
// 9223372036854775807 is kept.
TEST(VersionParts, ReadsTheDocumentedTable) {
    const std::vector<std::pair<std::string, std::vector<int64_t>>> cases = {
        {"2.7.1", {2, 7, 1}},     {"V2.8", {2, 8}},          {"v 2.8", {2, 8}},
        {" V2.8", {}},            {"2.7.1-beta.3", {2, 7, 1}}, {"2.7.1+5", {2, 7, 1, 5}},
        {"1.2.3.4.5", {1, 2, 3, 4}}, {"2..7", {2, 7}},       {"010.0", {10, 0}},
        {"", {}},                 {".2.-7+", {2, 7}},        {"99999999999999999999.1", {}},
        {"9223372036854775807", {9223372036854775807LL}},
    };
    // The text is printed between quotes, so a failing row still shows a leading space or an empty
    // string.
    for (const auto& [text, parts] : cases) EXPECT_EQ(versionParts(text), parts) << "'" << text << "'";
}

// newerVersion is true only when a is strictly greater, comparing part by part and treating a
// missing part as zero. So "2.7" and "2.7.0" are equal and neither is newer, and the "-rc1" suffix
// changes nothing. An empty b counts as zero, so "0.0.1" is newer but "0" and the partless "abc"
// are not. Parts compare as numbers, so 2.10 beats 2.9.
TEST(NewerVersion, OrdersByPartsWithMissingPartsAsZero) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    const Case cases[] = {
        {"2.8", "2.7.1", true},      {"2.7.1", "2.8", false},   {"2.7", "2.7.0", false},
        {"2.7.0", "2.7", false},     {"2.7.1.1", "2.7.1", true}, {"2.7.1-rc1", "2.7.1", false},
        {"2.7.1", "2.7.1-rc1", false}, {"0.0.1", "", true},      {"0", "", false},
        {"abc", "", false},          {"2.10", "2.9", true},      {"V3", "2.99.99", true},
    };
    for (const Case& c : cases) EXPECT_EQ(newerVersion(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

// Decoding takes the standard alphabet with '=' padding, skips CR and LF wherever they stand, and
// turns empty input into an empty string.
TEST(Base64, DecodesStrictlyWithLineBreaksSkipped) {
    EXPECT_EQ(base64_decode("TmltYnJh").value(), "Nimbra");
    EXPECT_EQ(base64_decode("TmltYnI=").value(), "Nimbr");
    EXPECT_EQ(base64_decode("TmltYg==").value(), "Nimb");
    EXPECT_EQ(base64_decode("Tmlt\r\nYnJh\n").value(), "Nimbra");
    EXPECT_EQ(base64_decode("").value(), "");

    struct Bad {
        const char* text;
        const char* error;
    };
    // The message names a zero-based offset where decoding gives up, which is not always the bad
    // byte itself. For "Tm=tYg==" it is 3, the byte after the misplaced '='. "TmltYg" fails at 6,
    // its end, because the last group of four is short. A space or tab is refused, unlike CR and
    // LF. Data after padding is refused, and the URL-safe '-' and '_' are outside the alphabet.
    const Bad bad[] = {
        {"TmltYnJh TQ==", "illegal base64 data at input byte 8"},
        {"TmltYg", "illegal base64 data at input byte 6"},
        {"TmltYg=", "illegal base64 data at input byte 7"},
        {"Tm=tYg==", "illegal base64 data at input byte 3"},
        {"TmltYg==TQ==", "illegal base64 data at input byte 8"},
        {"Tmlt\tYg==", "illegal base64 data at input byte 4"},
        {"TmltYg-_", "illegal base64 data at input byte 6"},
        {"====", "illegal base64 data at input byte 0"},
    };
    for (const Bad& b : bad) {
        std::string error;
        // With an error pointer, a failed decode converts to false and fills the string with the
        // message.
        EXPECT_FALSE(base64_decode(b.text, &error)) << b.text;
        EXPECT_EQ(error, b.error) << b.text;
    }
    std::string all;
    // All 256 byte values must survive encode then decode, including those above 127 that a signed
    // char holds as negative.
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(base64_decode(base64_encode(all)).value(), all);
}

// Two gzip members in a row decode as one stream, giving their joined content. The first member
// yields 70000 bytes, more than 64 KiB of output from a single member.
TEST(Gunzip, ReadsMembersAsOneStreamAndChecksTheEnd) {
    const std::string a(70000, 'a');
    const std::string b = "second member";
    EXPECT_EQ(gunzipLimited(test::gzip(a) + test::gzip(b), 1 << 20).value(), a + b);

    std::string stream = test::gzip("content of the payload");
    std::string badCrc = stream;
    badCrc[badCrc.size() - 6] ^= 1;  // CRC-32 sits before the 4-byte length
    EXPECT_EQ(gunzipLimited(badCrc, 1 << 20).error(), "gzip: incorrect data check");
    std::string badLength = stream;
    // The last trailer byte is the high byte of the little-endian 4-byte ISIZE field, so flipping
    // it breaks only the length check.
    badLength[badLength.size() - 1] ^= 1;
    EXPECT_EQ(gunzipLimited(badLength, 1 << 20).error(), "gzip: incorrect length check");
    // Cutting three bytes leaves the trailer short, which is reported as a plain EOF rather than
    // as a check failure.
    EXPECT_EQ(gunzipLimited(stream.substr(0, stream.size() - 3), 1 << 20).error(), "unexpected EOF");
    EXPECT_EQ(gunzipLimited("not gzip at all", 1 << 20).error(), "gzip: incorrect header check");
    // Bytes after a complete member are read as the header of another member, so trailing junk
    // fails the header check instead of being ignored.
    EXPECT_EQ(gunzipLimited(stream + "garbage", 1 << 20).error(), "gzip: incorrect header check");
    // Empty input is an error, not an empty result.
    EXPECT_FALSE(gunzipLimited("", 1 << 20).ok());
}

// With a limit of 999, 1000 bytes of content are refused with kTextPayloadTooLarge followed by the
// limit and " bytes". A limit of exactly 1000 succeeds. A damaged CRC still fails at exactly 1000,
// so filling the limit does not skip the trailer checks.
TEST(Gunzip, RefusesContentOverTheLimitButChecksContentThatFitsExactly) {
    const std::string content(1000, 'x');
    const auto over = gunzipLimited(test::gzip(content), 999);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error(), std::string(kTextPayloadTooLarge) + "999 bytes");
    EXPECT_EQ(gunzipLimited(test::gzip(content), 1000).value(), content);
    std::string damaged = test::gzip(content);
    damaged[damaged.size() - 6] ^= 1;
    EXPECT_FALSE(gunzipLimited(damaged, 1000).ok());
}

TEST(Sha256, MatchesKnownDigestsInOneGoAndInPieces) {
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    Sha256 h;
    const std::string million(1000000, 'a');
    // 244 full 4096-byte pieces cover 999424 bytes, and the min cuts the last piece to the
    // remaining 576.
    for (std::size_t i = 0; i < million.size(); i += 4096) h.update(million.data() + i, std::min<std::size_t>(4096, million.size() - i));
    EXPECT_EQ(h.finish_hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// A null string field decodes as empty, unknown keys and the text after the closing bracket are
// ignored, and keys match whatever their case, as "ID" and "Version" show. A top-level null gives
// an empty list.
TEST(ReleaseRecords, DecodeWithTheTypeRules) {
    auto ok = decodeReleases(
        R"([{"id":7,"version":"2.8.0","payload_gzip_b64":null,"payload_sha256":"AB","payload_chunk_count":3,)"
        R"("launcher_min_version":"2.7.1","release_notes":"x","mandatory":true,"published_at":"t","extra":[1]}] trailing)");
    ASSERT_TRUE(ok.ok()) << ok.error();
    ASSERT_EQ(ok.value().size(), 1u);
    const ReleaseInfo& r = ok.value()[0];
    EXPECT_EQ(r.id, 7);
    EXPECT_EQ(r.version, "2.8.0");
    EXPECT_EQ(r.payloadGzipB64, "");
    EXPECT_EQ(r.payloadChunkCount, 3);
    EXPECT_TRUE(r.mandatory);

    EXPECT_TRUE(decodeReleases("[]").value().empty());
    EXPECT_TRUE(decodeReleases("null").value().empty());
    EXPECT_EQ(decodeReleases(R"([{"ID":9,"Version":"3"}])").value()[0].id, 9);

    // Each body breaks one type rule. Numbers must be integers, so 7.0 and 1.5 are refused.
    // Strings, numbers and booleans must not stand in for each other. 9223372036854775808 is one
    // past the int64 maximum. The top level must be an array of objects, and an unclosed array or
    // an empty body fails.
    const char* wrong[] = {
        R"([{"id":"7"}])", R"([{"id":7.0}])", R"([{"payload_chunk_count":1.5}])", R"([{"mandatory":"yes"}])",
        R"([{"version":5}])", R"([{"id":9223372036854775808}])", R"({"id":7})", R"([7])", R"([{"id":7})", "",
    };
    for (const char* body : wrong) EXPECT_FALSE(decodeReleases(body).ok()) << body;

    // In chunks too, a null data field becomes an empty string, while a number in its place is
    // refused.
    auto chunks = decodeChunks(R"([{"chunk_index":0,"data":"QQ"},{"chunk_index":1,"data":null}])");
    ASSERT_TRUE(chunks.ok());
    EXPECT_EQ(chunks.value()[1].data, "");
    EXPECT_FALSE(decodeChunks(R"([{"chunk_index":0,"data":5}])").ok());
}

TEST(UpdateStateFile, WritesCompactEscapedAndReadsLeniently) {
    UpdateState s{"2.8.0", "C:\\Users\\Ana <&> Lúcia\\nimbra-fiscal-2.8.0.exe", "ab\"c"};
    EXPECT_EQ(encodeUpdateState(s),
              "{\"version\":\"2.8.0\",\"script_path\":\"C:\\\\Users\\\\Ana \\u003c\\u0026\\u003e Lúcia\\\\"
              "nimbra-fiscal-2.8.0.exe\",\"sha256\":\"ab\\\"c\"}");
    const UpdateState back = decodeUpdateState(encodeUpdateState(s));
    EXPECT_EQ(back.scriptPath, s.scriptPath);
    EXPECT_EQ(jsonQuote(std::string("a\x01\n\xff", 4)), "\"a\\u0001\\n\\ufffd\"");

    // Decoding never fails. Key case is ignored, and a value of the wrong type or null leaves its
    // field empty. Malformed JSON or a non-object yields an all-empty state, as the next lines
    // check.
    const UpdateState lenient = decodeUpdateState(R"({"VERSION":"2.9","script_path":5,"sha256":null,"x":1})");
    EXPECT_EQ(lenient.version, "2.9");
    EXPECT_EQ(lenient.scriptPath, "");
    EXPECT_EQ(lenient.sha256, "");
    EXPECT_EQ(decodeUpdateState("{\"version\":\"2.9\"").version, "");
    EXPECT_EQ(decodeUpdateState("[]").version, "");
}

// An argument without spaces or quotes stays bare. Otherwise it is wrapped in quotes, and each
// inner quote gets a backslash. Backslashes get doubled only when a quote follows them, including
// the closing one, so "a\b c" keeps its single backslash. An empty argument becomes "" so that it
// still counts as one argument.
TEST(WindowsCommandLine, QuotesAsCommandLineToArgvWReadsIt) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:\\Apps\\nimbra.exe", "C:\\Apps\\nimbra.exe"},
        {"C:\\Program Files\\x.exe", "\"C:\\Program Files\\x.exe\""},
        {"", "\"\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"dir with space\\", "\"dir with space\\\\\""},
        {"a\\b c", "\"a\\b c\""},
    };
    for (const auto& [arg, quoted] : cases) EXPECT_EQ(quoteWindowsArgument(arg), quoted) << arg;
    // Quoted arguments are joined by single spaces.
    EXPECT_EQ(windowsCommandLine({"C:\\A B\\p.exe", "--probe-runtime"}), "\"C:\\A B\\p.exe\" --probe-runtime");
}

TEST(ChildEnvironment, ReplacesTheVersionAndPrefixesTheSearchPath) {
    // The true flag makes names case-insensitive. prependPath("PATH") then finds "Path" and keeps
    // its spelling and place, setLast drops the lowercase entry and appends the new one at the
    // end, and the "=C:" entry survives untouched.
    Environment win = Environment::fromEntries({"=C:=C:\\x", "Path=C:\\Windows", "nimbra_launcher_version=1", "A=1"}, true);
    win.prependPath("PATH", "C:\\Runtime", ';');
    win.setLast("NIMBRA_LAUNCHER_VERSION", "2.7.1");
    EXPECT_EQ(win.entries(), (std::vector<std::string>{"=C:=C:\\x", "Path=C:\\Runtime;C:\\Windows", "A=1",
                                                       "NIMBRA_LAUNCHER_VERSION=2.7.1"}));
    // With case-sensitive names, the lowercase variable stays. An absent LD_LIBRARY_PATH is
    // appended holding only the new folder, with no separator.
    Environment posix = Environment::fromEntries({"nimbra_launcher_version=1", "B=2"}, false);
    posix.prependPath("LD_LIBRARY_PATH", "/opt/rt", ':');
    posix.setLast("NIMBRA_LAUNCHER_VERSION", "2.7.1");
    EXPECT_EQ(posix.entries(), (std::vector<std::string>{"nimbra_launcher_version=1", "B=2", "LD_LIBRARY_PATH=/opt/rt",
                                                         "NIMBRA_LAUNCHER_VERSION=2.7.1"}));
}

TEST(Timestamp, WritesTheOffsetOrZ) {
    // The last field is the offset from UTC in seconds. Zero prints "Z", and any other value
    // prints its sign, hours and minutes. -(3*3600+1800) = -12600 s prints "-03:30", so the sign
    // covers the minutes too.
    EXPECT_EQ(formatTimestamp({2025, 1, 31, 14, 5, 9, -3 * 3600}), "2025-01-31T14:05:09-03:00");
    EXPECT_EQ(formatTimestamp({2025, 1, 31, 17, 5, 9, 0}), "2025-01-31T17:05:09Z");
    EXPECT_EQ(formatTimestamp({2025, 1, 31, 22, 35, 9, 5 * 3600 + 1800}), "2025-01-31T22:35:09+05:30");
    EXPECT_EQ(formatTimestamp({2025, 1, 31, 13, 35, 9, -(3 * 3600 + 1800)}), "2025-01-31T13:35:09-03:30");
}

TEST(ServiceAddress, AllowsPlainHttpOnlyTowardsLoopback) {
    EXPECT_TRUE(is_allowed_service_url("https://abc.supabase.co"));
    EXPECT_TRUE(is_allowed_service_url("http://127.0.0.1:54321"));
    EXPECT_TRUE(is_allowed_service_url("http://127.8.9.10/x"));
    EXPECT_TRUE(is_allowed_service_url("http://LOCALHOST:80"));
    EXPECT_TRUE(is_allowed_service_url("http://[::1]:8080/"));
    EXPECT_FALSE(is_allowed_service_url("http://example.com"));
    EXPECT_FALSE(is_allowed_service_url("http://127.0.0.1.example.com/"));
    EXPECT_FALSE(is_allowed_service_url("http://example.com@evil/"));
    EXPECT_FALSE(is_allowed_service_url("http://128.0.0.1/"));
    EXPECT_FALSE(is_allowed_service_url("ftp://127.0.0.1/"));
    EXPECT_FALSE(is_allowed_service_url("127.0.0.1:80"));
}

}  // namespace
}  // namespace nimbra::launcher
