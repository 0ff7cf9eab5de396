// The HTTP service: auth under /auth/v1/, tables and functions under /rest/v1/.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace nimbra::devserver {

struct ServiceConfig {
    std::string host = "127.0.0.1";
    int port = 54321;  // 0 picks a free port
    std::filesystem::path data_dir;
    std::string publishable_key;
    std::string jwt_secret;            // empty: from the data folder, generated on first start
    long long access_token_seconds = 3600;
    std::size_t max_body_bytes = 16u * 1024u * 1024u;
    int threads = 16;
    // Both set: serve HTTPS with this PEM certificate and key.
    std::filesystem::path tls_cert;
    std::filesystem::path tls_key;
    bool log_requests = false;
    // Rows per read answer at most, like a hosted project's max-rows (0: no cap).
    long long max_rows = 1000;
    // Requests per minute at most (0: no limit); beyond it the answer is 429 with Retry-After.
    int rate_limit_per_minute = 0;
};

// Creates the data folder (mode 0700) and the database when missing.
void prepare_data_dir(const std::filesystem::path& dir);
std::filesystem::path database_path(const std::filesystem::path& dir);
// The signing secret: the given one, else the data folder's, else a new one stored there (0600).
std::string load_or_create_jwt_secret(const std::filesystem::path& dir);

class CloudService {
public:
    explicit CloudService(ServiceConfig config);
    ~CloudService();
    CloudService(const CloudService&) = delete;
    CloudService& operator=(const CloudService&) = delete;

    // Binds the listening socket; returns the port, or -1 when binding failed.
    int bind();
    // Serves until stop(); returns false when serving failed.
    bool run();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace nimbra::devserver
