/*
 * Appends timestamped Portuguese entries to the diagnostics file and runs a watchdog thread that
 * notices when the UI thread stops pulsing. Every entry goes through append, which serialises
 * writes with one process-wide mutex and drops write failures. UiWatchdog::start records the
 * calling thread as the UI thread and launches run, which wakes every poll_interval and calls
 * check. pulse resets the timestamp and the reported flag, so each stall is logged once with the
 * stack of every thread.
 */
#include "app/core/diagnostics.h"

#include <cstdio>

#include "app/core/file_io.h"
#include "app/core/local_time.h"
#include "app/core/stack_trace.h"

namespace nimbra {
namespace {

// Entries from the UI thread and the watchdog thread never interleave inside one write.
std::mutex& write_mutex() {
    // A function-local static is initialised once on first use, also when two threads log at the
    // same time.
    static std::mutex m;
    return m;
}

std::string fixed(double value, int decimals) {
    char buf[64];
    // %.*f takes the precision as an argument: fixed(3.14159, 2) gives "3.14".
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

std::string with_final_newline(std::string_view text) {
    std::string out(text);
    // Empty text stays empty, so a missing trace adds no blank line.
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out;
}

}  // namespace

void Diagnostics::append(std::string_view text) const noexcept {
    std::lock_guard lock(write_mutex());
    (void)append_to_file(path_, text);
}

void Diagnostics::log_performance(std::string_view title, double seconds) const {
    if (seconds < kSlowBuildSeconds) return;
    append(local_iso_now() + " LENTO " + std::string(title) + ": " + fixed(seconds, 2) + "s\n");
}

void Diagnostics::log_manager_pin(std::string_view action, std::string_view outcome, std::string_view who) const {
    // An empty operator is written as a fixed placeholder, so the entry never ends in "()".
    append(local_iso_now() + " PIN DO GERENTE " + std::string(action) + ": " + std::string(outcome) + " (" +
           (who.empty() ? std::string("operador não informado") : std::string(who)) + ")\n");
}

void Diagnostics::log_diagnostic(std::string_view where, std::string_view message, std::string_view trace) const {
    // The leading newline sets each error entry apart from the previous one.
    append("\n" + local_iso_now() + " ERRO " + std::string(where) + ": " + std::string(message) + "\n" +
           with_final_newline(trace));
}

void Diagnostics::log_diagnostic(std::string_view where) const {
    ExceptionDescription e = describe_current_exception();
    log_diagnostic(where, e.message, format_exception(e));
}

void Diagnostics::handle_callback_exception(std::string_view type, std::string_view message,
                                             std::string_view trace) const {
    append("\n" + local_iso_now() + " EXCEÇÃO TKINTER\n" + std::string(type) + ": " + std::string(message) + "\n" +
           with_final_newline(trace));
}

void Diagnostics::handle_callback_exception() const {
    ExceptionDescription e = describe_current_exception();
    // The heading says whether the frames were captured at the throw or only where the error was
    // caught.
    std::string trace = (e.at_throw ? "Traceback (most recent call first):\n"
                                    : "Traceback (most recent call first, taken where the error was caught):\n") +
                        format_stack(e.frames);
    handle_callback_exception(e.type, e.message, trace);
}

void Diagnostics::log_stall(double seconds, const std::function<std::string()>& dump) const {
    // The heading is written before the dump, so the stall's time is on file even when the dump
    // takes long or throws.
    append("\n" + local_iso_now() + " HUD SEM RESPOSTA " + fixed(seconds, 1) + "s\n");
    std::string text;
    try {
        text = dump();
    } catch (...) {
        // A throwing dump gives a fixed line, so the entry still ends.
        text = "(thread dump failed)\n";
    }
    append(with_final_newline(text));
}

UiWatchdog::UiWatchdog(Diagnostics diagnostics, WatchdogSettings settings)
    : diagnostics_(std::move(diagnostics)), settings_(std::move(settings)) {
    // The stall clock starts at construction, so a check before start measures from here.
    last_pulse_.store(now());
}

UiWatchdog::~UiWatchdog() { stop(); }

double UiWatchdog::now() const {
    // settings_.clock, when set, replaces the steady clock; both give seconds as a double.
    if (settings_.clock) return settings_.clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void UiWatchdog::start() {
    // stop joins any earlier thread, so start may be called again. stopping_ is cleared under the
    // lock before the new thread can read it.
    stop();
    ui_thread_ = SampledThread::current();
    pulse();
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    thread_ = std::thread([this] { run(); });
}

void UiWatchdog::pulse() noexcept {
    last_pulse_.store(now());
    reported_.store(false);
}

void UiWatchdog::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void UiWatchdog::run() {
    set_current_thread_name(kThreadName);
    std::unique_lock lock(mutex_);
    for (;;) {
        // The predicate makes wait_for return true only when stopping_ is set, so stop ends the
        // loop at once and not after a full interval. The lock is released around check, so stop
        // is never held up by a dump.
        if (wake_.wait_for(lock, settings_.poll_interval, [this] { return stopping_; })) return;
        lock.unlock();
        check();
        lock.lock();
    }
}

bool UiWatchdog::check() {
    double stall = now() - last_pulse_.load();
    // Example: threshold 5 s, last pulse at 100 s, now 106 s gives a stall of 6 s, logged once.
    // Later polls skip it until pulse clears reported_.
    if (stall <= settings_.stall_threshold_seconds || reported_.load()) return false;
    reported_.store(true);
    diagnostics_.log_stall(stall, [this] { return dump_threads(); });
    return true;
}

std::string UiWatchdog::dump_threads() const {
    std::vector<ThreadInfo> threads = list_threads();
    std::string out = "Threads (" + std::to_string(threads.size()) + "):\n";
    for (const ThreadInfo& t : threads) {
        out += "  " + std::to_string(t.id) + " \"" + t.name + "\"";
        if (ui_thread_ && t.id == ui_thread_->id()) out += " (UI)";
        out += "\n";
    }
    auto stack_of = [this](const SampledThread& thread) {
        // sample waits at most sample_timeout; a thread that does not answer gets a placeholder
        // line instead of holding up the dump.
        if (std::optional<StackFrames> frames = thread.sample(settings_.sample_timeout)) return format_stack(*frames);
        return "  (stack unavailable: the thread did not answer within " +
               std::to_string(settings_.sample_timeout.count()) + " ms)\n";
    };
    if (!ui_thread_) {
        out += "UI thread: not registered\n";
    } else {
        std::string ui_name;
        for (const ThreadInfo& t : threads)
            if (t.id == ui_thread_->id()) ui_name = t.name;
        out += "UI thread " + std::to_string(ui_thread_->id()) + " \"" + ui_name + "\" (most recent call first):\n";
        out += stack_of(*ui_thread_);
    }
    // A stall is often another thread holding what the UI waits for (the synchronisation
    // run's lock, a slow disk): every other thread's stack follows, one at a time.
    const std::uint64_t self = current_thread_id();
    for (const ThreadInfo& t : threads) {
        // Skips the UI thread, already shown above, and the watchdog thread that is writing the
        // dump.
        if ((ui_thread_ && t.id == ui_thread_->id()) || t.id == self) continue;
        out += "Thread " + std::to_string(t.id) + " \"" + t.name + "\" (most recent call first):\n";
        out += stack_of(SampledThread::with_id(t.id));
    }
    return out;
}

}  // namespace nimbra
