// A small HTTP server on a free loopback port that records every request and answers
// through a function, for checking exactly what goes on the wire.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace nimbra::test {

// One request as received, kept whole for later comparison.
struct Seen {
    std::string method;
    std::string target;  // path with query, as sent
    httplib::Headers headers;
    std::string body;

    // Returns "<absent>" for a missing header, so a failed comparison shows the header was not
    // sent rather than sent empty.
    std::string header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string("<absent>") : it->second;
    }
    bool has(const std::string& name) const { return headers.find(name) != headers.end(); }
};

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    httplib::Headers headers{};  // extra answer headers (Retry-After, Content-Range)
};

class RecordingServer {
public:
    explicit RecordingServer(std::function<Reply(const Seen&)> answer) : answer_(std::move(answer)) {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            // The request is stored before the answer function runs, so a slow or sleeping answer
            // already counts in seen(). The lock covers only the push, so answer_ can block
            // without holding up seen() or other requests.
            Seen seen{req.method, req.target, req.headers, req.body};
            {
                std::lock_guard lock(mutex_);
                seen_.push_back(seen);
            }
            const Reply reply = answer_(seen);
            res.status = reply.status;
            for (const auto& [name, value] : reply.headers) res.set_header(name, value);
            // An empty reply body sets no content, so answers such as 204 carry no Content-Type.
            if (!reply.body.empty()) res.set_content(reply.body, reply.content_type.c_str());
        };
        server_.Get(".*", handler);
        server_.Post(".*", handler);
        server_.Patch(".*", handler);
        server_.Delete(".*", handler);
        port_ = server_.bind_to_any_port("127.0.0.1");
        // The constructor then spins until the server runs, so a request made right after
        // construction finds it listening.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Copying is barred because the handler and the listening thread both hold this.
    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;
    ~RecordingServer() {
        // stop must come first: listen_after_bind only returns once stopped, so joining before it
        // would hang.
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<Seen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::function<Reply(const Seen&)> answer_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
};

}  // namespace nimbra::test
