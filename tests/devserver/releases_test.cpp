// Release rows published by `nimbra-cloud-dev publish`, read with the launcher's two queries.
#include "cloud/devserver/crypto.h"
#include "tests/support/cloud_dev_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "common/release_message.h"

namespace nimbra::test {
namespace {

using nlohmann::ordered_json;

// The launcher's queries, character for character.
const std::string kReleaseQuery =
    "/rest/v1/app_releases?select=id,version,payload_gzip_b64,payload_sha256,payload_chunk_count,launcher_min_version,"
    "release_notes,mandatory,published_at,signature&channel=eq.stable&platform=eq.windows-x64&enabled=eq.true"
    "&order=published_at.desc&limit=1";
std::string chunk_query(long long release_id) {
    return "/rest/v1/app_release_payload_chunks?select=chunk_index,data&release_id=eq." + std::to_string(release_id) +
           "&order=chunk_index.asc";
}

// EVP_DecodeBlock writes 3 bytes for every 4 input characters and counts padding as zero bytes, so
// the buffer is sized for that plus slack, and the trailing '=' count is subtracted afterwards.
// For example, "QQ==" decodes to 3 bytes, pad is 2, and the result is the single byte 'A'. A
// negative return means the text was not valid base64, and an empty string is returned.
std::string base64_decode(const std::string& text) {
    std::string out(text.size() / 4 * 3 + 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return {};
    std::size_t pad = text.size() >= 2 ? (text.back() == '=') + (text[text.size() - 2] == '=') : 0;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

std::string gunzip(const std::string& data) {
    z_stream zs{};
    // Adding 16 to MAX_WBITS makes zlib expect a gzip header and trailer rather than a raw zlib
    // stream. A failure here is recorded but does not stop the test.
    EXPECT_EQ(inflateInit2(&zs, 16 + MAX_WBITS), Z_OK);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buf[65536];
    int rc = Z_OK;
    // Inflate in 64 KiB rounds, appending whatever each round produced. The loop ends on
    // Z_STREAM_END or on any error code; only the former passes the check that follows.
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
    }
    EXPECT_EQ(rc, Z_STREAM_END);
    inflateEnd(&zs);
    return out;
}

// Mixed text that compresses only partly, so the payload is a realistic size.
std::string script_text(std::size_t size, unsigned seed) {
    // A fixed seed makes each call deterministic, so the same size and seed always give the same
    // text and the same digest.
    std::mt19937 rng(seed);
    // The header includes non-ASCII characters, so the payload is not pure ASCII.
    std::string out = "# -*- coding: utf-8 -*-\nAPP_VERSION = \"2.7.3\"\nprint(\"Olá, Nimbra\")\n";
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz_ =()\n0123456789";
    while (out.size() < size) out += alphabet[rng() % alphabet.size()];
    return out;
}

// A non-200 answer is recorded as a failure and replaced by an empty array, so the caller's size
// checks fail cleanly instead of parsing an error body. ordered_json keeps keys in the order the
// server sent them.
ordered_json get(const CloudDevServer& server, const std::string& path) {
    // Only the two headers the launcher sends: apikey and Accept.
    HttpResult r = server.request("GET", path);
    EXPECT_EQ(r.status, 200) << path << " -> " << r.body;
    return r.status == 200 ? ordered_json::parse(r.body) : ordered_json::array();
}

TEST(ReleasesTest, TheLauncherQueriesFindTheNewestEnabledStableRelease) {
    CloudDevServer server;
    // A fresh server has no release rows, so the launcher query answers an empty array, not an
    // error.
    EXPECT_EQ(get(server, kReleaseQuery), ordered_json::array());

    const std::string older = script_text(4000, 1), newest = script_text(300000, 2);
    // Each case below is left out of the launcher query for one reason: disabled, beta channel, or
    // linux-x64 platform. Only 2.7.3 remains, because it is the newest enabled stable windows-x64
    // row.
    long long older_id = server.publish_release({.version = "2.7.2", .content = older});
    long long newest_id =
        server.publish_release({.version = "2.7.3", .content = newest, .chunks = 3, .notes = "Correções"});
    long long disabled_id = server.publish_release({.version = "2.7.9", .content = "x", .chunks = 1, .disabled = true});
    server.publish_release({.version = "2.8.0-beta", .content = "x", .channel = "beta"});
    server.publish_release({.version = "2.8.0", .content = "x", .platform = "linux-x64"});

    ordered_json releases = get(server, kReleaseQuery);
    // The query's limit=1 returns at most one row, and that row must be 2.7.3, even though 2.7.9
    // was published later.
    ASSERT_EQ(releases.size(), 1u);
    const ordered_json& r = releases[0];
    std::vector<std::string> keys;
    for (const auto& item : r.items()) keys.push_back(item.key());
    // Keys must come back in the order of the query's select list, which is why ordered_json is
    // used.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "version", "payload_gzip_b64", "payload_sha256", "payload_chunk_count",
                                              "launcher_min_version", "release_notes", "mandatory", "published_at",
                                              "signature"}));
    EXPECT_TRUE(r["id"].is_number_integer());
    EXPECT_EQ(r["id"], newest_id);
    EXPECT_EQ(r["version"], "2.7.3");
    // A chunked release leaves the inline payload empty. The launcher must then read
    // payload_chunk_count rows from the chunk table.
    EXPECT_EQ(r["payload_gzip_b64"], "");
    EXPECT_EQ(r["payload_chunk_count"], 3);
    // The digest is taken over the uncompressed content, not over the gzip or base64 form.
    EXPECT_EQ(r["payload_sha256"], devserver::sha256_hex(newest));
    EXPECT_TRUE(r["launcher_min_version"].is_null());
    EXPECT_EQ(r["release_notes"], "Correções");
    EXPECT_EQ(r["mandatory"], false);
    EXPECT_TRUE(r["published_at"].is_string());
    EXPECT_TRUE(r["signature"].is_null());  // published without --sign-key

    // Chunks come back in chunk_index order, starting at 0. Each row has exactly the two selected
    // columns.
    ordered_json chunks = get(server, chunk_query(newest_id));
    ASSERT_EQ(chunks.size(), 3u);
    std::string joined;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i]["chunk_index"], i);
        EXPECT_EQ(chunks[i].size(), 2u);
        joined += chunks[i]["data"].get<std::string>();
    }
    // The chunk strings are concatenated before decoding, so the split is in the base64 text. Only
    // the joined text is valid base64 for the gzip stream.
    EXPECT_EQ(gunzip(base64_decode(joined)), newest);

    // The older release carries its payload whole.
    ordered_json whole = get(server, "/rest/v1/app_releases?select=payload_gzip_b64,payload_sha256,payload_chunk_count"
                                     "&id=eq." + std::to_string(older_id));
    ASSERT_EQ(whole.size(), 1u);
    // A count of 0 marks an inline payload, and the chunk table then has no rows for that release.
    EXPECT_EQ(whole[0]["payload_chunk_count"], 0);
    EXPECT_EQ(gunzip(base64_decode(whole[0]["payload_gzip_b64"])), older);
    EXPECT_EQ(whole[0]["payload_sha256"], devserver::sha256_hex(older));
    EXPECT_EQ(get(server, chunk_query(older_id)), ordered_json::array());

    // A disabled release is invisible, chunks included.
    EXPECT_EQ(get(server, chunk_query(disabled_id)), ordered_json::array());
    // This query filters only by version, so an empty answer shows the disabled row is hidden even
    // without the enabled filter.
    EXPECT_EQ(get(server, "/rest/v1/app_releases?select=id&version=eq.2.7.9"), ordered_json::array());
    // Signed-in users read the same rows.
    CloudUser user = server.create_user();
    // The body is compared byte for byte with the compact dump of the anonymous answer. The
    // signed-in answer must therefore match in content, key order and number formatting.
    EXPECT_EQ(server.request("GET", kReleaseQuery, "", user.access_token).body, releases.dump());
}

TEST(ReleasesTest, LauncherRequirementsAreCarried) {
    CloudDevServer server;
    // min_launcher fills launcher_min_version, which was null in the previous test when the option
    // was not given.
    server.publish_release({.version = "3.0.0", .content = "print(1)\n", .min_launcher = "3.0.0", .mandatory = true});
    ordered_json r = get(server, kReleaseQuery);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]["launcher_min_version"], "3.0.0");
    EXPECT_EQ(r[0]["mandatory"], true);
    EXPECT_EQ(gunzip(base64_decode(r[0]["payload_gzip_b64"])), "print(1)\n");
}

// Each case must throw std::runtime_error from publish_release; the message after << names the
// case when it fails.
TEST(ReleasesTest, PublishRefusesWhatTheLauncherWouldReject) {
    CloudDevServer server;
    struct Case {
        ReleaseOptions release;
        std::string why;
    };
    const std::vector<Case> cases = {
        {{.version = "../2.7.3", .content = "x"}, "a version with a path separator"},
        {{.version = "C:2.7.3", .content = "x"}, "a version with a colon"},
        {{.version = "2.7.3", .content = ""}, "an empty payload"},
        {{.version = "2.7.3", .content = "abc", .chunks = 50}, "more chunks than characters"},
        {{.version = "2.7.3", .content = std::string(5242881, 'a')}, "a payload above 5 MiB"},
        {{.version = "2.7.3", .content = script_text(2000000, 3)}, "a whole payload above the release query's limit"},
    };
    // 5242881 is 5 MiB (5 × 1048576) plus one byte. The "50 chunks" case fails because the content
    // "abc" has only 3 characters.
    for (const auto& c : cases) EXPECT_THROW(server.publish_release(c.release), std::runtime_error) << c.why;
    // The same large payload in chunk rows is fine: the chunk query reads up to 8 MiB.
    server.publish_release({.version = "2.7.2", .content = script_text(2000000, 3), .chunks = 2});
    server.publish_release({.version = "2.7.3", .content = "ok"});
    // Version 2.7.3 was just accepted on stable windows-x64, so publishing it again on the same
    // channel and platform throws.
    EXPECT_THROW(server.publish_release({.version = "2.7.3", .content = "again"}), std::runtime_error)
        << "a version is published once per channel and platform";
    // limit=1 keeps the answer to one row regardless of how many releases were accepted.
    EXPECT_EQ(get(server, kReleaseQuery).size(), 1u);
}

// A private key of the given kind written as PEM to a file; removed with the object.
struct KeyFile {
    // A random number in the file name keeps several KeyFile objects from sharing a path. The file
    // is written with no passphrase, so the key can be read back without one.
    explicit KeyFile(const char* curve) : path(std::filesystem::temp_directory_path() /
                                               ("nimbra-release-key-" + std::to_string(std::random_device{}()) + ".pem")) {
        // A null curve selects a 2048-bit RSA key. Any other value is passed to EVP_EC_gen as an
        // EC curve name.
        key.reset(curve ? EVP_EC_gen(curve) : EVP_RSA_gen(2048));
        FILE* f = std::fopen(path.c_str(), "w");
        PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
    }
    // The destructor deletes the PEM file, so each test's key files go away at scope end.
    ~KeyFile() { std::filesystem::remove(path); }
    // The signature text is base64 of a DER signature. It is checked against SHA-256 of the exact
    // message bytes, using the public half of the same key.
    bool verifies(const std::string& message, const std::string& signature_b64) const {
        const std::string der = base64_decode(signature_b64);
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        // Both calls must return 1; any other value, including an undecodable signature, gives
        // false.
        return EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
               EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                                reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    }
    std::filesystem::path path;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
};

TEST(ReleasesTest, SignKeySignsEveryFactTheLauncherChecks) {
    CloudDevServer server;
    const KeyFile key("P-256");
    const std::string content = script_text(20000, 4);
    server.publish_release({.version = "3.1.0", .content = content, .chunks = 2, .min_launcher = "2.7.1",
                            .mandatory = true, .sign_key = key.path.string()});
    const ordered_json r = get(server, kReleaseQuery);
    ASSERT_EQ(r.size(), 1u);
    ASSERT_TRUE(r[0]["signature"].is_string());
    // The signed message is rebuilt from the launcher's facts: version, platform, channel, content
    // digest, minimum launcher version and mandatory flag. It matches only if the publisher signed
    // those same values.
    const auto message = release_signing_message(
        {"3.1.0", "windows-x64", "stable", devserver::sha256_hex(content), "2.7.1", true});
    // release_signing_message may yield no value, so it is checked before being dereferenced.
    ASSERT_TRUE(message);
    EXPECT_TRUE(key.verifies(*message, r[0]["signature"]));
    const auto other_platform =
        release_signing_message({"3.1.0", "linux-x64", "stable", devserver::sha256_hex(content), "2.7.1", true});
    // Changing only the platform must make the same signature fail, so the platform is part of
    // what is signed.
    EXPECT_FALSE(key.verifies(*other_platform, r[0]["signature"]));

    // Keys of another kind are refused with a clear message, and nothing is published.
    const KeyFile rsa(nullptr), p384("P-384");
    // RSA and P-384 keys must both be refused. The thrown message must contain "not an ECDSA
    // P-256", and reaching ADD_FAILURE means publish accepted the key.
    for (const KeyFile* wrong : {&rsa, &p384}) {
        try {
            server.publish_release({.version = "3.2.0", .content = content, .sign_key = wrong->path.string()});
            ADD_FAILURE() << "published with a key that is not P-256";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("not an ECDSA P-256"), std::string::npos) << e.what();
        }
    }
    // The newest release is still 3.1.0, so neither refused attempt published a 3.2.0 row.
    EXPECT_EQ(get(server, kReleaseQuery)[0]["version"], "3.1.0");
}

}  // namespace
}  // namespace nimbra::test
