// Starts the local stand-in cloud service (nimbra-cloud-dev) for a test: a fresh data
// folder, a free loopback port, and helpers to create users and publish releases.
// The destructor stops the service and removes its folder.
// Linux only. The service is tied to the thread that starts it (it is killed when that thread
// ends), so create, stop and start the fixture from one thread that outlives it, such as the
// test's main thread.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace nimbra::test {

// Minimal HTTP exchange result used by the helpers.
struct HttpResult {
    int status = 0;       // 0 when the service could not be reached
    std::string body;
    std::string error;    // transport error text when status is 0
    std::map<std::string, std::string> headers;  // lower-case names
};

// A signed-in account of the stand-in service.
struct CloudUser {
    std::string id;
    std::string email;
    std::string password;
    std::string access_token;
    std::string refresh_token;
};

// Options for publish_release; the defaults match what the launcher asks for.
struct ReleaseOptions {
    std::string version{};
    std::string content{};               // the script text to publish
    int chunks = 0;                      // 0: whole payload in payload_gzip_b64
    std::string min_launcher{};          // empty: any launcher
    bool mandatory = false;
    std::string platform = "windows-x64";
    std::string channel = "stable";
    std::string notes{};
    bool disabled = false;
    std::string sign_key{};              // PEM private key file for --sign-key; empty: unsigned
};

class CloudDevServer {
public:
    struct Options {
        // Empty means the service's default (the build-time publishable key).
        std::string publishable_key{};
        // Extra arguments for `serve`.
        std::vector<std::string> extra_args{};
        // Serve HTTPS with a fresh self-signed certificate for 127.0.0.1 (see certificate_path()).
        bool https = false;
        // 0: a free port. A fixed one serves programs built for that address (the Windows
        // package talks to the build's development address).
        int port = 0;
    };

    // Starts the service at once; throws std::runtime_error when it does not come up.
    CloudDevServer();
    explicit CloudDevServer(Options options);
    ~CloudDevServer();

    CloudDevServer(const CloudDevServer&) = delete;
    CloudDevServer& operator=(const CloudDevServer&) = delete;

    // "http://127.0.0.1:<port>" ("https://..." with Options::https), no trailing slash.
    const std::string& base_url() const { return base_url_; }
    int port() const { return port_; }
    const std::string& host() const { return host_; }
    // The key every request must send in `apikey`.
    const std::string& publishable_key() const { return publishable_key_; }
    const std::filesystem::path& data_dir() const { return data_dir_; }
    // The service's token signing secret (read from its data folder).
    std::string jwt_secret() const;
    // With Options::https: the PEM certificate to trust (e.g. CURLOPT_CAINFO); empty otherwise.
    const std::filesystem::path& certificate_path() const { return cert_path_; }

    // Simulates an outage: stop() ends the process and keeps the data; start() runs it
    // again on the same port with the same data. Both are no-ops when already in that state.
    void stop();
    void start();
    bool running() const { return pid_ > 0; }

    // Creates an account through /auth/v1/signup and signs it in. An empty e-mail picks a
    // fresh unique one. Throws std::runtime_error on any refusal.
    CloudUser create_user(const std::string& email = "", const std::string& password = "senha-segura-123");
    // Signs an existing account in (grant_type=password); throws on refusal.
    CloudUser sign_in(const std::string& email, const std::string& password);

    // Runs `nimbra-cloud-dev publish` against the data folder; returns the release id.
    long long publish_release(const ReleaseOptions& release);

    // Runs `nimbra-cloud-dev <args...> --data <data_dir()>` with `input` on standard input;
    // returns the exit status and fills `output` with standard output and error.
    int run_tool(const std::vector<std::string>& args, const std::string& input, std::string& output) const;

    // One request to the service. `path` starts with "/" and carries the query string as
    // is. Adds `apikey` (unless headers set it) and `Accept: application/json`; a bearer
    // token, when given, goes into Authorization. A non-empty body is sent as JSON.
    HttpResult request(const std::string& method, const std::string& path, const std::string& body = "",
                       const std::string& bearer = "",
                       const std::map<std::string, std::string>& headers = {}) const;

    // Path of the built nimbra-cloud-dev program.
    static std::filesystem::path executable();

    // Writes a self-signed certificate (SAN IP:127.0.0.1, DNS:localhost) and its key as PEM.
    static void write_self_signed_certificate(const std::filesystem::path& cert, const std::filesystem::path& key);

private:
    void launch(int port);

    Options options_;
    std::filesystem::path root_dir_;   // temp folder holding data/ and the service log
    std::filesystem::path data_dir_;
    std::filesystem::path log_path_;
    std::filesystem::path cert_path_;
    std::filesystem::path key_path_;
    std::string host_ = "127.0.0.1";
    std::string base_url_;
    std::string publishable_key_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace nimbra::test
