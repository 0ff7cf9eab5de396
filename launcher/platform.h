// What the launcher needs from the machine. SystemPlatform is the real thing
// (the shared HTTP client of common/http.h, fork/exec on POSIX, CreateProcessW on Windows); tests
// derive from it to replace single facilities.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "launcher/environment.h"
#include "launcher/result.h"

namespace nimbra::launcher {

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds timeout{0};  // over the whole exchange
    std::size_t bodyLimit = 0;             // counted after content decoding
};

struct HttpResponse {
    long status = 0;
    std::string body;       // at most bodyLimit bytes
    bool overLimit = false;  // the body went over bodyLimit: nothing of it is kept
};

struct ProcessSpec {
    std::string program;                // full path
    std::vector<std::string> args;      // after the program itself
    std::string workingDirectory;       // empty: inherited
    std::vector<std::string> environment;  // "NAME=value", the child's whole environment
    bool hiddenWindow = false;          // Windows start-up request; no meaning elsewhere
};

struct ExitStatus {
    bool started = false;
    int code = -1;
    std::string error;  // why it could not be started
};

struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int offsetSeconds = 0;  // east of UTC
};

// Message box flags, as MessageBoxW takes them.
inline constexpr unsigned kIconError = 16;
inline constexpr unsigned kIconWarning = 48;
inline constexpr unsigned kIconInformation = 64;

class Platform {
public:
    virtual ~Platform() = default;

    virtual Result<HttpResponse> httpGet(const HttpRequest& request) = 0;
    // Null standard handles; waits without a time limit.
    virtual ExitStatus runAndWait(const ProcessSpec& spec) = 0;
    // Null standard handles, own session; returns at once. Empty text on success.
    virtual std::string startDetached(const ProcessSpec& spec) = 0;
    virtual void messageBox(const std::string& title, const std::string& text, unsigned flags) = 0;

    virtual std::chrono::system_clock::time_point now() = 0;
    virtual LocalTime toLocal(std::chrono::system_clock::time_point t) = 0;

    virtual std::string temporaryFolder() = 0;
    virtual std::string homeFolder() = 0;
    virtual std::string executableFolder() = 0;
};

class SystemPlatform : public Platform {
public:
    Result<HttpResponse> httpGet(const HttpRequest& request) override;
    ExitStatus runAndWait(const ProcessSpec& spec) override;
    std::string startDetached(const ProcessSpec& spec) override;
    void messageBox(const std::string& title, const std::string& text, unsigned flags) override;
    std::chrono::system_clock::time_point now() override;
    LocalTime toLocal(std::chrono::system_clock::time_point t) override;
    std::string temporaryFolder() override;
    std::string homeFolder() override;
    std::string executableFolder() override;

    // The process's own environment, in order.
    static Environment processEnvironment();
};

// "2025-01-31T14:05:09-03:00", or "...Z" when the offset is zero.
std::string formatTimestamp(const LocalTime& t);

}  // namespace nimbra::launcher
