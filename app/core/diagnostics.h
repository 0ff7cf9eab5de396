// The diagnostics file for support staff ("diagnostico-travamento.log" in the data folder)
// and the watchdog that reports stalls of the UI thread. Every write opens the file in
// append mode and closes it again; a failed write is dropped silently.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/core/threads.h"

namespace nimbra {

class Diagnostics {
public:
    static constexpr double kSlowBuildSeconds = 0.4;

    explicit Diagnostics(std::filesystem::path file) : path_(std::move(file)) {}
    const std::filesystem::path& path() const { return path_; }

    // "{time} LENTO {title}: {seconds, two decimals}s", only for 0.4 s or more.
    void log_performance(std::string_view title, double seconds) const;

    // "\n{time} ERRO {where}: {message}\n" followed by the trace.
    void log_diagnostic(std::string_view where, std::string_view message, std::string_view trace) const;
    // The same, inside a catch block: message and trace of the exception being handled.
    void log_diagnostic(std::string_view where) const;

    // "\n{time} EXCEÇÃO TKINTER\n" followed by the error's type, message and trace.
    void handle_callback_exception(std::string_view type, std::string_view message, std::string_view trace) const;
    // The same, inside a catch block (the application's notify() calls this one).
    void handle_callback_exception() const;

    // "{time} PIN DO GERENTE {action}: {outcome} ({who})": who asked for which protected
    // action and whether the PIN let it through. The PIN itself is never passed here.
    void log_manager_pin(std::string_view action, std::string_view outcome, std::string_view who) const;

    // "\n{time} HUD SEM RESPOSTA {seconds, one decimal}s\n" and then the dump, in two writes.
    void log_stall(double seconds, const std::function<std::string()>& dump) const;

private:
    void append(std::string_view text) const noexcept;
    std::filesystem::path path_;
};

struct WatchdogSettings {
    std::chrono::milliseconds poll_interval{2000};  // sleep between two checks
    double stall_threshold_seconds = 12.0;          // a heartbeat older than this is a stall
    std::chrono::milliseconds sample_timeout{1000}; // wait for the UI thread's stack
    std::function<double()> clock;                  // monotonic seconds; empty = steady clock
};

// Usage on the UI thread: start() once, pulse() every kHeartbeatInterval from a timer,
// stop() (or destruction) when the window closes.
class UiWatchdog {
public:
    static constexpr std::chrono::milliseconds kHeartbeatInterval{500};
    static constexpr const char* kThreadName = "nimbra-ui-watchdog";

    explicit UiWatchdog(Diagnostics diagnostics, WatchdogSettings settings = {});
    ~UiWatchdog();
    UiWatchdog(const UiWatchdog&) = delete;
    UiWatchdog& operator=(const UiWatchdog&) = delete;

    // Call on the UI thread: stamps the heartbeat, remembers this thread as the one whose
    // stack a stall report shows, and starts the thread "nimbra-ui-watchdog".
    void start();
    // The heartbeat: now becomes the last sign of life and a new stall may be reported.
    void pulse() noexcept;
    // Ends the watchdog thread (wakes it at once) and waits for it. Safe to call twice.
    void stop();

    // One watchdog step, without sleeping: reports the current stall once. The thread runs
    // it after every sleep; tests with an injected clock call it directly. True when it wrote.
    bool check();

    // Every thread's name, the UI thread's stack, then the stack of every other thread but
    // the calling one, as written after a stall header.
    std::string dump_threads() const;

private:
    double now() const;
    void run();

    Diagnostics diagnostics_;
    WatchdogSettings settings_;
    std::atomic<double> last_pulse_{0.0};
    std::atomic<bool> reported_{false};
    std::optional<SampledThread> ui_thread_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace nimbra
