// A fake NFC-e integrator on loopback: records each POST and answers as told.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nimbra {

// Serves every POST path on a free loopback port from a background thread and records each
// request. It then hands the answer to whichever handler answer(), issue() or stall() installed
// last. requests() reads the record from the test thread.
class FakeIntegrator {
public:
    // One recorded POST, copied out of httplib's request so it outlives the connection.
    struct Request {
        std::string body;
        httplib::Headers headers;
        std::string path;
    };
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    FakeIntegrator() {
        // The pattern matches any path, so the "/nfce" address from url() and a cancel address
        // both reach this one handler.
        server_.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex_);
                requests_.push_back({req.body, req.headers, req.path});
            }
            // The handler is copied under the lock but called after the lock is released. A
            // stall() handler locks mutex_ itself and would deadlock otherwise, and a slow handler
            // would block answer() and requests(). Because the request is recorded before the
            // handler runs, a stalled request is already counted.
            Handler handler;
            {
                std::lock_guard lock(mutex_);
                handler = handler_;
            }
            // With no handler installed yet, the response is left as httplib builds it.
            if (handler) handler(req, res);
        });
        // The system picks a free port, so tests running side by side don't collide. port_ is set
        // before the listening thread starts.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // listen_after_bind blocks, hence its own thread. The loop below waits until the server is
        // running, so a request sent right after construction isn't refused.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // release() comes first so a stalled handler returns at once. Otherwise stop() and join()
    // could wait out its 10 s limit.
    ~FakeIntegrator() {
        release();
        server_.stop();
        thread_.join();
    }

    // Replaces the handler with a fixed reply. status and body are captured by value, so every
    // later POST gets the same answer until another handler is installed. The recorded requests
    // are kept across replacements.
    void answer(int status, std::string body) {
        std::lock_guard lock(mutex_);
        handler_ = [status, body](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, "application/json");
        };
    }
    // The QR content and consultation address an authorising answer of issue() carries.
    static constexpr const char* kQrcode =
        "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?p=35250312345678000190650010000000011000000010|2|2|1|ABCDEF";
    static constexpr const char* kUrlConsulta = "https://www.homologacao.nfce.fazenda.sp.gov.br/consulta";

    // What an integrator needs and this request lacks: each item's tax fields, amounts and
    // share of the discount (adding up to the discount), the payments, and `dest` present
    // exactly when `buyer_expected`. Empty when the request is complete.
    static std::vector<std::string> contract_problems(const nlohmann::json& body, bool buyer_expected) {
        // Each problem is a short message, in the order the checks run. Several problems may come
        // from one item.
        std::vector<std::string> problems;
        auto text = [](const nlohmann::json& j, const char* key) {
            return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
        };
        // Accepts only text with exactly two decimals: "62.16" gives 6216, while "5", "5.0", a
        // missing key or a non-string value give -1.
        auto cents = [&](const nlohmann::json& j, const char* key) {
            const std::string t = text(j, key);
            const auto dot = t.find('.');
            if (t.empty() || dot == std::string::npos || t.size() - dot != 3) return -1LL;
            return std::stoll(t.substr(0, dot)) * 100 + std::stoll(t.substr(dot + 1));
        };
        if (!body.contains("items") || !body["items"].is_array() || body["items"].empty()) problems.push_back("sem itens");
        long long shares = 0;
        // The empty-array default keeps the loop from running when items is missing; that case was
        // already reported above.
        for (const auto& item : body.value("items", nlohmann::json::array())) {
            const std::string name = text(item, "name");
            for (const char* key : {"code", "name", "qty", "price", "ncm", "cfop", "origin", "commercial_unit", "gtin"})
                if (!item.contains(key) || !item[key].is_string()) problems.push_back(name + ": sem " + key);
            // A missing ncm reads as "", so it fails here as well as in the key loop above.
            if (text(item, "ncm").size() != 8) problems.push_back(name + ": NCM " + text(item, "ncm"));
            // Exactly one of csosn and cst must be present; having both or neither is a problem.
            if (item.contains("csosn") == item.contains("cst")) problems.push_back(name + ": csosn ou cst");
            if (cents(item, "total") < 0 || cents(item, "discount") < 0) problems.push_back(name + ": total ou desconto");
            // An unreadable share (-1) counts as zero, so only valid shares add up. For example,
            // 4.31 and 0.69 give 431 + 69 = 500, which matches a "5.00" discount. A missing or
            // malformed top-level discount reads as -1 and can never match.
            shares += std::max(cents(item, "discount"), 0LL);
        }
        if (shares != cents(body, "discount")) problems.push_back("descontos dos itens não somam o desconto");
        if (!body.contains("payments") || !body["payments"].is_array() || body["payments"].empty())
            problems.push_back("sem pagamentos");
        if (!body.contains("issuer") || !body["issuer"].contains("crt")) problems.push_back("sem CRT");
        // Presence must agree with buyer_expected in both directions. The message tells which side
        // failed.
        if (body.contains("dest") != buyer_expected) problems.push_back(buyer_expected ? "sem dest" : "dest sem comprador");
        return problems;
    }

    // Answers as an integrator: refuses an incomplete request (its problems as the message),
    // authorises a complete one with a QR content and a consultation address.
    void issue(bool buyer_expected) {
        std::lock_guard lock(mutex_);
        handler_ = [buyer_expected](const httplib::Request& req, httplib::Response& res) {
            // Parsing without exceptions yields a discarded value on bad input, which leaves the
            // single "corpo não é JSON" problem in place.
            const nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
            std::vector<std::string> problems{"corpo não é JSON"};
            if (!body.is_discarded()) problems = contract_problems(body, buyer_expected);
            nlohmann::json answer;
            if (problems.empty()) {
                // The qrcode and url_consulta come from the class constants, so tests can compare
                // the client's result against them.
                answer = {{"authorized", true},
                          {"access_key", "35250312345678000190650010000000011000000010"},
                          {"protocol", "135250000000001"},
                          {"authorized_at", "2025-03-07T14:05:12-03:00"},
                          {"qrcode", kQrcode},
                          {"url_consulta", kUrlConsulta}};
            } else {
                std::string message = "Requisição incompleta:";
                // Each problem is appended as " p;", e.g. "Requisição incompleta: sem itens; sem
                // pagamentos;".
                for (const std::string& p : problems) message += " " + p + ";";
                answer = {{"authorized", false}, {"message", message}};
            }
            // Both outcomes answer with a JSON body; a refusal is told only by its authorized flag
            // and message.
            res.set_content(answer.dump(), "application/json");
        };
    }
    // Holds the answer until release() (or 10 s).
    void stall() {
        std::lock_guard lock(mutex_);
        // Captures this because it waits on the fixture's own condition variable and flag. The
        // outer POST handler calls it without holding mutex_.
        handler_ = [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            // Waits until released_ is set or 10 s pass, then answers with an empty object. The
            // predicate also covers a release() that happened before the wait began.
            released_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
            res.set_content("{}", "application/json");
        };
    }
    // The flag stays set once raised, and every waiting handler is woken.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        released_cv_.notify_all();
    }
    // Returns a copy taken under the lock, since the server thread may append while the test
    // reads.
    std::vector<Request> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // host lets a test reach the same server as "localhost". The "/nfce" path is arbitrary because
    // every path is served.
    std::string url(const std::string& host = "127.0.0.1") const { return "http://" + host + ":" + std::to_string(port_) + "/nfce"; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    // Guards requests_, handler_ and released_, which the server thread and the test thread share.
    std::mutex mutex_;
    std::condition_variable released_cv_;
    bool released_ = false;
    Handler handler_;
    std::vector<Request> requests_;
};

}  // namespace nimbra
