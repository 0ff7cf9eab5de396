/*
 * Helpers shared by the launcher tests: temporary folders, gzip-and-base64 payloads, whole-file
 * reads and replacing writes, and parsers for the update log and the test program's report. They
 * also cover a child-process runner, polling for a file, a loopback HTTP release service, JSON
 * builders for release and chunk rows, and P-256 keys that sign release messages with OpenSSL. The
 * service runs cpp-httplib on its own thread and serves whichever reply was last set, so a test
 * calls setReleases or setChunks before the launcher asks and can read back the recorded requests
 * afterwards. TestKey keeps only a base64 public key and PEM private text.
 */
#include "tests/launcher/support.h"

#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "common/base64.h"
#include "common/release_message.h"
#include "launcher/codec.h"

// The process environment, which runProgram copies.
extern char** environ;

namespace nimbra::launcher::test {

namespace fs = std::filesystem;

// mkdtemp replaces the XXXXXX with a unique suffix and creates the folder; if it cannot, the
// constructor throws.
TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "nimbra-launcher-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps the destructor from throwing when removal fails.
    fs::remove_all(path_, ec);
}

std::string gzip(std::string_view bytes) {
    z_stream zs{};
    // 16 + MAX_WBITS asks zlib for a gzip wrapper rather than a bare zlib stream.
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound plus a margin leaves room for all the output, so a single Z_FINISH call must
    // reach Z_STREAM_END, or the helper throws.
    std::string out(deflateBound(&zs, static_cast<uLong>(bytes.size())) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    if (deflate(&zs, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// The form the release row's payload_gzip_b64 field carries.
std::string payloadOf(std::string_view content) { return base64_encode(gzip(content)); }

// A missing or unreadable file yields an empty string.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeText(const std::string& path, const std::string& text) {
    // Written beside, then renamed over: a program still running from `path` cannot refuse the
    // write (ETXTBSY), and a failed write stops the test instead of leaving the old content.
    const std::string temp = path + ".writing";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) throw std::runtime_error("cannot write " + temp);
    }
    std::error_code ec;
    // The temporary sits in the same folder as path, so the rename replaces it in one step.
    fs::rename(temp, path, ec);
    if (ec) throw std::runtime_error("cannot replace " + path + ": " + ec.message());
}

std::vector<std::string> listFolder(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error_code form, a missing folder lists as empty. Names are sorted so comparisons
    // do not depend on directory order.
    for (const auto& e : fs::directory_iterator(path, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Splits update.log on CRLF and drops each line's first space-separated field, so 'X payload
// installed: 2.8.0' gives 'payload installed: 2.8.0'. A tail without CRLF comes back prefixed
// '<unterminated>' so a test sees it, and a missing log gives no lines.
std::vector<std::string> logLines(const std::string& updatesDir) {
    const std::string text = readText(updatesDir + "/update.log");
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back("<unterminated>" + text.substr(start));
            break;
        }
        const std::string line = text.substr(start, end - start);
        const std::size_t blank = line.find(' ');
        lines.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
        start = end + 2;
    }
    return lines;
}

std::string testAppPath() { return NIMBRA_TEST_APP_PATH; }
std::string testAppBytes() { return readText(testAppPath()); }

// Reads key=value lines. A repeated key has its values joined in order, and lines without '=' are
// skipped.
std::map<std::string, std::string> readReport(const std::string& path) {
    std::map<std::string, std::string> out;
    const std::string text = readText(path);
    for (std::size_t s = 0, e; s < text.size(); s = e + 1) {
        e = text.find('\n', s);
        if (e == std::string::npos) e = text.size();
        std::string line = text.substr(s, e - s);
        if (!line.empty() && line.back() == '\r') line.pop_back();  // a Windows program's text mode
        if (const std::size_t eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] += line.substr(eq + 1);
    }
    return out;
}

// Runs program with the current environment, replacing any variable named in vars, and waits for
// it. It returns the exit status, or -1 on a spawn or wait failure or a death by signal.
int runProgram(const std::string& program, const std::map<std::string, std::string>& vars) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        if (!vars.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [k, v] : vars) env.push_back(k + "=" + v);
    std::vector<char*> envp;
    // envp points into env's strings, which stay alive until posix_spawn returns.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    // waitpid is retried when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Polls every 20 ms until path exists or limit passes, with one last check after the deadline.
bool waitForFile(const std::string& path, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fs::exists(path);
}

ReleaseService::ReleaseService() {
    // handle(chunks) builds the handler for one of the two paths. Both handlers record the request
    // and answer with the reply set for their path.
    auto handle = [this](bool chunks) {
        return [this, chunks](const httplib::Request& req, httplib::Response& res) {
            Reply reply;
            {
                std::unique_lock lock(mutex_);
                requests_.push_back({req.target, req.get_header_value("apikey"), req.get_header_value("Accept"),
                                     req.get_header_value("Accept-Encoding")});
                // The reply is copied under the lock, so a concurrent setReleases cannot change it
                // mid-response.
                reply = chunks ? chunks_ : releases_;
                if (reply.hang) {
                    // A hang reply holds the request until the service stops or 60 seconds pass,
                    // then returns without setting a status or body.
                    released_.wait_for(lock, std::chrono::seconds(60), [this] { return stopping_; });
                    return;
                }
            }
            res.status = reply.status;
            res.set_content(reply.body, "application/json");
        };
    };
    server_.Get("/rest/v1/app_releases", handle(false));
    server_.Get("/rest/v1/app_release_payload_chunks", handle(true));
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("no free loopback port");
    // The constructor then spins until the server runs, so a launcher may connect as soon as
    // construction ends.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

ReleaseService::~ReleaseService() {
    {
        std::lock_guard lock(mutex_);
        // stopping_ is set under the lock, and waiters are notified before stop and join. A hung
        // handler therefore wakes at once instead of holding the server thread for up to 60
        // seconds.
        stopping_ = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
}

std::string ReleaseService::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ReleaseService::setReleases(Reply reply) {
    std::lock_guard lock(mutex_);
    releases_ = std::move(reply);
}

void ReleaseService::setChunks(Reply reply) {
    std::lock_guard lock(mutex_);
    chunks_ = std::move(reply);
}

std::vector<Recorded> ReleaseService::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Each optional field is written only when set, so a test can serve a row missing any of them.
// release_notes and published_at are always present with fixed values, and ordered_json keeps keys
// in insertion order.
std::string releasesJson(const std::vector<ReleaseRow>& rows) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const ReleaseRow& r : rows) {
        nlohmann::ordered_json o = nlohmann::ordered_json::object();
        if (r.id) o["id"] = *r.id;
        if (r.version) o["version"] = *r.version;
        if (r.payload) o["payload_gzip_b64"] = *r.payload;
        if (r.sha256) o["payload_sha256"] = *r.sha256;
        if (r.chunkCount) o["payload_chunk_count"] = *r.chunkCount;
        if (r.launcherMinVersion) o["launcher_min_version"] = *r.launcherMinVersion;
        o["release_notes"] = "Correções";
        if (r.mandatory) o["mandatory"] = *r.mandatory;
        o["published_at"] = "2025-02-01T10:00:00+00:00";
        if (r.signature) o["signature"] = *r.signature;
        array.push_back(o);
    }
    return array.dump();
}

// Each pair becomes one object with chunk_index and data.
std::string chunksJson(const std::vector<std::pair<int64_t, std::string>>& chunks) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& [index, data] : chunks) array.push_back({{"chunk_index", index}, {"data", data}});
    return array.dump();
}

namespace {

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// EVP_DigestSign is called twice: first for the largest signature size, then to sign. length is
// then cut to the DER bytes written, since ECDSA signatures vary in length, and the result is
// base64 of that DER.
std::string signWith(EVP_PKEY* key, std::string_view message) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::size_t length = 0;
    if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        throw std::runtime_error("sign");
    std::string der(length, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(der.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        throw std::runtime_error("sign");
    der.resize(length);
    return base64_encode(der);
}

// Parses unencrypted PEM from memory; anything that is not a private key throws.
Pkey readPrivatePem(std::string_view pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    if (!key) throw std::runtime_error("not a private key");
    return key;
}

}  // namespace

// Generates a fresh P-256 key. The temporary owner frees it once the delegated constructor has
// copied out both text forms.
TestKey::TestKey() : TestKey(Pkey(EVP_EC_gen("P-256"), &EVP_PKEY_free).get()) {}

// Loads a private key from a PEM file.
TestKey::TestKey(const std::string& privatePemFile) : TestKey(readPrivatePem(readText(privatePemFile)).get()) {}

// Keeps the public key as base64 of its DER SubjectPublicKeyInfo, the form the tests put in
// releasePublicKeys. The private key is kept as unencrypted PEM text, which sign parses again on
// each call.
TestKey::TestKey(EVP_PKEY* key) {
    if (!key) throw std::runtime_error("no key");
    unsigned char* der = nullptr;
    const int n = i2d_PUBKEY(key, &der);
    if (n <= 0) throw std::runtime_error("i2d_PUBKEY");
    public_ = base64_encode(std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n)));
    OPENSSL_free(der);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio.get(), &data);
    private_.assign(data, static_cast<std::size_t>(len));
}

std::string TestKey::sign(std::string_view message) const { return signWith(readPrivatePem(private_).get(), message); }

// The message takes version, mandatory flag and minimum launcher from the row, using empty or
// false when unset, and the channel from kReleaseChannel. The hash is the row's, or else the
// SHA-256 of content. Any field release_signing_message refuses makes this throw.
std::string TestKey::signRow(const ReleaseRow& row, const std::string& platform, const std::string& content) const {
    const auto message = release_signing_message({row.version.value_or(""), platform, std::string(kReleaseChannel),
                                                  row.sha256.value_or(sha256Hex(content)),
                                                  row.launcherMinVersion.value_or(""), row.mandatory.value_or(false)});
    if (!message) throw std::runtime_error("unsignable row");
    return sign(*message);
}

// Loopback base URL, linux-x64 and launcher version 2.7.1, the version the tests expect when no
// update is installed.
Settings testSettings(const std::string& baseUrl) {
    Settings s;
    s.baseUrl = baseUrl;
    s.apiKey = "sb_publishable_testKey0000000000000000000000000";
    s.platform = "linux-x64";
    s.launcherVersion = "2.7.1";
    return s;
}

// The environment holds only the given variables, not the test process's own.
Environment testEnvironment(const std::map<std::string, std::string>& vars) {
    std::vector<std::string> entries;
    for (const auto& [k, v] : vars) entries.push_back(k + "=" + v);
    return Environment::fromEntries(entries, false);
}

}  // namespace nimbra::launcher::test
