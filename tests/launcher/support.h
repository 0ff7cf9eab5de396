// Shared pieces of the launcher tests: temporary folders, payload building, a loopback
// release service, a platform with a fixed clock and recorded message boxes.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launcher/launcher.h"

struct evp_pkey_st;
#include "launcher/platform.h"

namespace nimbra::launcher::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string gzip(std::string_view bytes);
// base64 of gzip, as the release service carries a payload.
std::string payloadOf(std::string_view content);
std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& text);
std::vector<std::string> listFolder(const std::string& path);  // sorted names
std::vector<std::string> logLines(const std::string& updatesDir);  // without time stamps and CR LF
std::string testAppBytes();
std::string testAppPath();
// "name=value" lines written by the test program; repeated names are joined.
std::map<std::string, std::string> readReport(const std::string& path);
// Runs a program with these variables over this process's environment; its exit status.
int runProgram(const std::string& program, const std::map<std::string, std::string>& vars);
// Waits up to `limit` for a file to appear.
bool waitForFile(const std::string& path, std::chrono::seconds limit = std::chrono::seconds(20));

struct Reply {
    int status = 200;
    std::string body;
    bool hang = false;  // never answer (until the service stops)
};

struct Recorded {
    std::string target;  // path and query as sent
    std::string apikey;
    std::string accept;
    std::string acceptEncoding;
};

// An in-process HTTP service on a free loopback port answering the two release queries.
class ReleaseService {
public:
    ReleaseService();
    ~ReleaseService();
    std::string baseUrl() const;
    void setReleases(Reply reply);
    void setChunks(Reply reply);
    std::vector<Recorded> requests() const;

private:
    Reply replyFor(bool chunks) const;

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;
    Reply releases_{200, "[]"};
    Reply chunks_{200, "[]"};
    std::vector<Recorded> requests_;
};

// A release row as JSON text; fields left out are absent.
struct ReleaseRow {
    std::optional<int64_t> id = 7;
    std::optional<std::string> version = "2.8.0";
    std::optional<std::string> payload = std::nullopt;
    std::optional<std::string> sha256 = std::nullopt;
    std::optional<int64_t> chunkCount = 0;
    std::optional<std::string> launcherMinVersion = "";
    std::optional<bool> mandatory = false;
    std::optional<std::string> signature = std::nullopt;
};
std::string releasesJson(const std::vector<ReleaseRow>& rows);
std::string chunksJson(const std::vector<std::pair<int64_t, std::string>>& chunks);

struct Box {
    std::string title;
    std::string text;
    unsigned flags;
};

class TestPlatform : public SystemPlatform {
public:
    void messageBox(const std::string& title, const std::string& text, unsigned flags) override {
        boxes.push_back({title, text, flags});
    }
    std::chrono::system_clock::time_point now() override { return clock ? *clock : SystemPlatform::now(); }
    std::string executableFolder() override { return ownFolder; }

    std::vector<Box> boxes;
    std::optional<std::chrono::system_clock::time_point> clock;
    std::string ownFolder;
};

// An ECDSA P-256 key pair made at run time.
class TestKey {
public:
    TestKey();
    // The key in a PEM file (the test keys made when the build was configured).
    explicit TestKey(const std::string& privatePemFile);
    // base64 SubjectPublicKeyInfo, as the launcher holds it.
    const std::string& publicB64() const { return public_; }
    const std::string& privatePem() const { return private_; }
    // base64 DER signature of the text.
    std::string sign(std::string_view message) const;
    // Signs what the row says, for this platform and the stable channel.
    std::string signRow(const ReleaseRow& row, const std::string& platform, const std::string& content) const;

private:
    explicit TestKey(evp_pkey_st* key);
    std::string public_;
    std::string private_;
};

// The mark that makes a test program's components probe fail (appended to its file).
inline constexpr std::string_view kBrokenMark = "NIMBRA-TEST-BROKEN-COMPONENTS";

Settings testSettings(const std::string& baseUrl);
Environment testEnvironment(const std::map<std::string, std::string>& vars);

}  // namespace nimbra::launcher::test
