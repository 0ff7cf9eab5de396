// A fake NFC-e integrator on loopback: records each POST and answers as told.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nimbra {

class FakeIntegrator {
public:
    struct Request {
        std::string body;
        httplib::Headers headers;
        std::string path;
    };
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    FakeIntegrator() {
        server_.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex_);
                requests_.push_back({req.body, req.headers, req.path});
            }
            Handler handler;
            {
                std::lock_guard lock(mutex_);
                handler = handler_;
            }
            if (handler) handler(req, res);
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeIntegrator() {
        release();
        server_.stop();
        thread_.join();
    }

    void answer(int status, std::string body) {
        std::lock_guard lock(mutex_);
        handler_ = [status, body](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, "application/json");
        };
    }
    // Holds the answer until release() (or 10 s).
    void stall() {
        std::lock_guard lock(mutex_);
        handler_ = [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            released_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
            res.set_content("{}", "application/json");
        };
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        released_cv_.notify_all();
    }
    std::vector<Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::string url(const std::string& host = "127.0.0.1") const { return "http://" + host + ":" + std::to_string(port_) + "/nfce"; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
    Handler handler_;
    std::vector<Request> requests_;
};

}  // namespace nimbra
