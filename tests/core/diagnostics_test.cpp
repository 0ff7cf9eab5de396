/*
 * Tests the diagnostics log and the UI watchdog. Diagnostics appends timestamped entries to one
 * file: slow-build lines, caught errors, callback exceptions and stall dumps. It creates the file
 * only on first write and ignores write failures. UiWatchdog compares the last pulse with a clock
 * on its own thread and writes one report per stall, listing threads and their stacks. The clock
 * tests inject a settable time and call check() directly for determinism, while one test runs real
 * threads to check the stack sampling.
 */
#include "app/core/diagnostics.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <regex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/core/file_io.h"
#include "tests/core/temp_folder.h"

// Outside the anonymous namespace and not inlined, so that stacks can name them.
namespace nimbra::diagnostics_test {
// noinline keeps this frame visible, so the error's captured stack can show it.
__attribute__((noinline)) void fail_in_restock() { throw std::runtime_error("estoque indisponível"); }

// Blocks like a busy UI thread until `done` says the watchdog has taken its stack.
__attribute__((noinline)) void ui_thread_busy_in_handler(const std::function<bool()>& done) {
    // The 30-second cap stops the test from hanging if no report ever appears.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    asm volatile("" ::: "memory");  // keeps this frame from being folded into its caller
}

// Holds a lock the UI thread would wait for, like a long synchronisation run.
__attribute__((noinline)) void sync_thread_holding_lock(const std::function<bool()>& done) {
    // Calling the UI helper from this frame puts sync_thread_holding_lock in this thread's sampled
    // stack.
    ui_thread_busy_in_handler(done);
    asm volatile("" ::: "memory");
}
}  // namespace nimbra::diagnostics_test

namespace nimbra {
namespace {
namespace fs = std::filesystem;

// A regular expression for the entry timestamp, to the second, with no zone.
const std::string kStamp = R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})";

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Counts non-overlapping occurrences by restarting the search past each match.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

class DiagnosticsTest : public ::testing::Test {
protected:
    testing::TempFolder tmp;
    // The log lives in the temporary folder and does not exist until something is written.
    Diagnostics diag{tmp / "diagnostico-travamento.log"};
    std::string log() { return read_file_bytes(diag.path()).value_or(""); }
};

TEST_F(DiagnosticsTest, SlowBuildsFromFourTenthsOfASecond) {
    struct Case {
        double seconds;
        std::string line;  // empty: nothing written
    };
    const std::vector<Case> cases = {
        {0.0, ""}, {0.39, ""}, {0.399, ""}, {0.40, "LENTO página home: 0.40s"}, {0.534, "LENTO página home: 0.53s"},
        {12.0, "LENTO página home: 12.00s"},
    };
    for (const Case& c : cases) {
        fs::remove(diag.path());
        diag.log_performance("página home", c.seconds);
        if (c.line.empty())
            EXPECT_FALSE(fs::exists(diag.path())) << c.seconds;
        else
            EXPECT_TRUE(std::regex_match(log(), std::regex(kStamp + " " + c.line + "\n"))) << log();
    }
}

TEST_F(DiagnosticsTest, EntryFormsAreAppendedInOrder) {
    diag.log_performance("página pdv", 0.5);
    diag.log_diagnostic("clock", "relógio parado", "Traceback (most recent call first):\n  #0 frame");
    diag.handle_callback_exception("std::runtime_error", "botão falhou", "Traceback (most recent call first):\n  #0 f\n");
    diag.log_stall(14.04, [] { return std::string("Threads (1):\n  1 \"main\"\n"); });
    // Multi-line entries start with a blank line, but a one-line slow entry does not. The stall
    // time 14.04 prints with one decimal as "14.0s". Parentheses are escaped for the regex.
    const std::string expected = kStamp + " LENTO página pdv: 0.50s\n" +
                                 "\n" + kStamp + " ERRO clock: relógio parado\nTraceback \\(most recent call first\\):\n  #0 frame\n" +
                                 "\n" + kStamp + " EXCEÇÃO TKINTER\nstd::runtime_error: botão falhou\nTraceback \\(most recent call first\\):\n  #0 f\n" +
                                 "\n" + kStamp + " HUD SEM RESPOSTA 14.0s\nThreads \\(1\\):\n  1 \"main\"\n";
    EXPECT_TRUE(std::regex_match(log(), std::regex(expected))) << log();
}

TEST_F(DiagnosticsTest, CaughtErrorsCarryTheirTypeMessageAndStack) {
    try {
        diagnostics_test::fail_in_restock();
    } catch (const std::exception&) {
        // The no-argument forms, called inside a catch, take the type, message and stack from the
        // exception in flight.
        diag.log_diagnostic("restock");
    }
    try {
        diagnostics_test::fail_in_restock();
    } catch (...) {
        diag.handle_callback_exception();
    }
    const std::string text = log();
    EXPECT_NE(text.find(" ERRO restock: estoque indisponível\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" EXCEÇÃO TKINTER\nstd::runtime_error: estoque indisponível\nTraceback"), std::string::npos) << text;
    EXPECT_EQ(count(text, "std::runtime_error: estoque indisponível\n"), 2u) << text;
    // Both entries must carry at least one numbered stack frame.
    EXPECT_GE(count(text, "  #0 "), 2u) << text;
}

// Root writes read-only files anyway; Windows honours the read-only attribute.
bool writes_read_only_files() {
#ifdef _WIN32
    return false;
#else
    // The effective user id 0 ignores file permission bits.
    return ::geteuid() == 0;
#endif
}

TEST_F(DiagnosticsTest, WriteFailuresAreIgnored) {
    // The targets are a directory, a missing parent, and /dev/full, where writes fail for lack of
    // space.
    std::vector<fs::path> targets = {tmp / "a-folder", tmp / "missing" / "diag.log", "/dev/full"};
    fs::create_directory(tmp / "a-folder");
    if (!writes_read_only_files()) {
        write_file(tmp / "read-only.log", "before\n");
        fs::permissions(tmp / "read-only.log", fs::perms::owner_read);
        targets.push_back(tmp / "read-only.log");
    }
    for (const fs::path& target : targets) {
        Diagnostics d(target);
        EXPECT_NO_THROW(d.log_performance("página home", 1.0)) << target;
        EXPECT_NO_THROW(d.log_diagnostic("clock", "x", "trace")) << target;
        EXPECT_NO_THROW(d.handle_callback_exception("T", "m", "trace")) << target;
        EXPECT_NO_THROW(d.log_stall(13.0, [] { return std::string("dump"); })) << target;
    }
    // Failed writes leave no file in the folder, create no parent, and leave the read-only file
    // unchanged.
    EXPECT_TRUE(fs::is_empty(tmp / "a-folder"));
    EXPECT_FALSE(fs::exists(tmp / "missing"));
    if (!writes_read_only_files()) {
        EXPECT_EQ(read_file_bytes(tmp / "read-only.log"), "before\n");
    }
}

// The watchdog's clock is a number the test moves; check() is the watchdog's step after
// each 2 s sleep.
class WatchdogClockTest : public DiagnosticsTest {
protected:
    double now = 1000.0;
    // The settings give a two-second interval, a 12-second threshold and a clock read from `now`,
    // so check() sees exactly the times the test sets.
    UiWatchdog watchdog{diag, WatchdogSettings{std::chrono::milliseconds(2000), 12.0, std::chrono::milliseconds(100),
                                               [this] { return now; }}};

    // Advances the clock in the watchdog's 2 s steps without a heartbeat; returns reports written.
    int stall_for(double seconds) {
        int reports = 0;
        // Performs floor(seconds / 2) checks, and 1e-9 absorbs floating-point error. stall_for(30)
        // checks at 2, 4 and so on up to 30 seconds; 12 is not over the threshold, so the first
        // report comes at 14 and later checks stay silent.
        for (double waited = 0; waited + 2.0 <= seconds + 1e-9; waited += 2.0) {
            now += 2.0;
            reports += watchdog.check() ? 1 : 0;
        }
        return reports;
    }
    void heartbeat() { watchdog.pulse(); }
};

TEST_F(WatchdogClockTest, ReportsEachStallOnce) {
    heartbeat();
    EXPECT_EQ(stall_for(30), 1);
    EXPECT_EQ(count(log(), "HUD SEM RESPOSTA"), 1u);
    // A stall report starts with a blank line even as the first entry in the file, then gives the
    // waited time and a thread count.
    EXPECT_TRUE(std::regex_search(log(), std::regex("^\n" + kStamp + " HUD SEM RESPOSTA 14\\.0s\nThreads \\(\\d+\\):\n")))
        << log();

    heartbeat();  // the UI thread recovers
    // After a pulse, a new stall is reported again at its 14-second check.
    EXPECT_EQ(stall_for(15), 1);
    EXPECT_EQ(count(log(), "HUD SEM RESPOSTA"), 2u);

    heartbeat();
    EXPECT_EQ(stall_for(11), 0);
    heartbeat();
    EXPECT_EQ(stall_for(12), 0) << "exactly 12 s is not yet a stall";
    EXPECT_EQ(count(log(), "HUD SEM RESPOSTA"), 2u);
}

TEST_F(WatchdogClockTest, RegularHeartbeatsNeverReport) {
    heartbeat();
    // A pulse every half second keeps the gap at or below two seconds, so no check reports.
    for (int i = 0; i < 200; ++i) {
        now += 0.5;
        heartbeat();
        if (i % 4 == 0) {
            EXPECT_FALSE(watchdog.check());
        }
    }
    EXPECT_FALSE(fs::exists(diag.path()));
}

TEST_F(DiagnosticsTest, RealWatchdogDumpsThreadNamesAndEveryThreadsStack) {
    // A 20-millisecond interval and a 0.3-second threshold make the real watchdog report quickly.
    UiWatchdog watchdog(diag, WatchdogSettings{std::chrono::milliseconds(20), 0.3, std::chrono::milliseconds(5000), {}});
    const auto reported = [&] { return log().find("UI thread ") != std::string::npos; };
    std::atomic<std::uint64_t> sync_id{0};
    std::thread sync([&] {
        set_current_thread_name("nimbra-test-sync");
        sync_id = current_thread_id();
        diagnostics_test::sync_thread_holding_lock(reported);
    });
    while (sync_id == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread ui([&] {
        set_current_thread_name("nimbra-test-ui-thread");  // longer than Linux keeps
        watchdog.start();  // stamps the first heartbeat
        // The UI thread never pulses after start, so it stalls until the report appears.
        diagnostics_test::ui_thread_busy_in_handler([&] { return log().find("UI thread ") != std::string::npos; });
    });
    ui.join();
    sync.join();
    watchdog.stop();

    const std::string text = log();
    EXPECT_EQ(count(text, "HUD SEM RESPOSTA"), 1u) << text;
    // The other thread's own section, with its own stack.
    const std::string sync_header = "Thread " + std::to_string(sync_id) + " \"nimbra-test-sync\" (most recent call first):\n";
    ASSERT_NE(text.find(sync_header), std::string::npos) << text;
    std::string sync_stack = text.substr(text.find(sync_header) + sync_header.size());
    sync_stack = sync_stack.substr(0, sync_stack.find("\nThread "));
    EXPECT_NE(sync_stack.find("nimbra::diagnostics_test::sync_thread_holding_lock"), std::string::npos) << text;
    EXPECT_EQ(sync_stack.find("stack unavailable"), std::string::npos) << text;
    // The watchdog thread writes the report and is not sampled.
    EXPECT_EQ(text.find("\"nimbra-ui-watchdog\" (most recent call first)"), std::string::npos) << text;
    EXPECT_NE(text.find("\"nimbra-ui-watchdog\"\n"), std::string::npos) << text;
    // The UI thread is marked "(UI)" in the list, and its stack appears in a "UI thread" section.
    EXPECT_NE(text.find("\"nimbra-test-ui-thread\" (UI)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("UI thread "), std::string::npos) << text;
    std::string stack = text.substr(text.find("UI thread "));
    stack = stack.substr(0, stack.find("\nThread "));
    EXPECT_NE(stack.find("  #0 "), std::string::npos) << text;
    EXPECT_NE(stack.find("nimbra::diagnostics_test::ui_thread_busy_in_handler"), std::string::npos) << text;
    EXPECT_EQ(stack.find("stack unavailable"), std::string::npos) << text;
}

TEST(UiWatchdog, StopsPromptlyAndTwice) {
    testing::TempFolder tmp;
    // Default settings use a two-second sleep, so the test passes only if stop() wakes the
    // watchdog early.
    UiWatchdog watchdog(Diagnostics(tmp / "d.log"));  // the real 2 s sleep: stop() must wake it
    watchdog.start();
    watchdog.pulse();
    watchdog.stop();
    // A second stop must be harmless.
    watchdog.stop();
    // Stopping within the first interval writes no report, so no log file appears.
    EXPECT_FALSE(fs::exists(tmp / "d.log"));
}

}  // namespace
}  // namespace nimbra
