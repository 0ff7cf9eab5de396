// Linux: stacks through glibc's backtrace(), thread names from /proc, and the stack of
// another thread through a real-time signal whose handler records it.
#ifndef _WIN32

#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "app/core/stack_trace.h"
#include "app/core/threads.h"

namespace nimbra {
namespace {

// Upper bound on frames for the sampling slot and for capture_stack's buffer.
constexpr int kMaxFrames = 128;

// Fallback text of a frame when backtrace_symbols returns null.
std::string hex(std::uintptr_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%zx", static_cast<size_t>(v));
    return buf;
}

// backtrace_symbols gives "module(symbol+0xoff) [0xaddr]"; the symbol part is mangled.
std::string readable_frame(const char* line) {
    // Splits at the last " [" into head and bracketed address, then the head's last "(" into
    // module and "symbol+offset". Example: "/lib/libx.so(_Z1fv+0x1a) [0x7f00]" gives
    // demangle("_Z1fv") + " +0x1a [libx.so]".
    std::string s(line);
    size_t bracket = s.rfind(" [");
    std::string head = bracket == std::string::npos ? s : s.substr(0, bracket);
    std::string address = bracket == std::string::npos ? std::string() : s.substr(bracket + 1);
    size_t open = head.rfind('(');
    // Lines without a closing parenthesised part come back unchanged.
    if (open == std::string::npos || head.back() != ')') return s;
    std::string module = head.substr(0, open);
    std::string inner = head.substr(open + 1, head.size() - open - 2);
    size_t plus = inner.rfind('+');
    std::string symbol = plus == std::string::npos ? inner : inner.substr(0, plus);
    std::string offset = plus == std::string::npos ? std::string() : inner.substr(plus);
    size_t slash = module.rfind('/');
    std::string module_name = slash == std::string::npos ? module : module.substr(slash + 1);
    // No symbol inside the parentheses: module file name, offset and the bracketed address, e.g.
    // "libx.so+0x1a [0x7f00]".
    if (symbol.empty()) return module_name + offset + " " + address;
    return demangle(symbol.c_str()) + " " + offset + " [" + module_name + "]";
}

// Thread names longer than the kernel keeps: tid -> (full name, the kernel's truncated copy).
std::mutex& names_mutex() {
    static std::mutex m;
    return m;
}
std::map<std::uint64_t, std::pair<std::string, std::string>>& long_names() {
    static std::map<std::uint64_t, std::pair<std::string, std::string>> names;
    return names;
}

std::string kernel_name(std::string_view name) {
    // 15 bytes is what the kernel keeps. If the byte at the cut is a UTF-8 continuation byte, the
    // cut moves back to that character's lead byte, which is left out whole.
    size_t n = std::min<size_t>(name.size(), 15);
    // Never cut a UTF-8 sequence in half.
    while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    return std::string(name.substr(0, n));
}

// The sampling handshake. The handler only touches lock-free atomics and sem_post.
struct SampleSlot {
    // Bumped by sample() for each request; the handler copies the value it saw into `answered`
    // after writing the frames.
    std::atomic<unsigned> requested{0};
    std::atomic<unsigned> answered{0};
    // Even means frames and count are stable; readers copy only between two equal even readings.
    std::atomic<unsigned> sequence{0};  // odd while the handler writes
    std::atomic<int> count{0};
    std::atomic<void*> frames[kMaxFrames];
    sem_t done;
};
SampleSlot g_slot;
std::mutex g_sample_mutex;
std::once_flag g_sample_setup;

int sample_signal() { return SIGRTMIN + 5; }

// Runs on the sampled thread. It reads the request first, unwinds into a local array, then
// publishes frames between two sequence increments. `answered` is stored last with release, so a
// sampler that sees its own number also sees the frames; errno is restored for the interrupted
// code.
extern "C" void on_sample_signal(int) {
    int saved_errno = errno;
    unsigned request = g_slot.requested.load(std::memory_order_acquire);
    void* local[kMaxFrames];
    int n = backtrace(local, kMaxFrames);
    g_slot.sequence.fetch_add(1, std::memory_order_acq_rel);
    for (int i = 0; i < n; ++i) g_slot.frames[i].store(local[i], std::memory_order_relaxed);
    g_slot.count.store(n, std::memory_order_relaxed);
    g_slot.sequence.fetch_add(1, std::memory_order_release);
    g_slot.answered.store(request, std::memory_order_release);
    sem_post(&g_slot.done);
    errno = saved_errno;
}

// Called once through call_once in with_id, before any signal is sent. SA_RESTART makes slow
// system calls the target thread was in restart after the handler instead of failing with EINTR.
void setup_sampling() {
    sem_init(&g_slot.done, 0, 0);
    // The first backtrace() loads the unwinder (allocates); do it here, never in the handler.
    void* warm[4];
    (void)backtrace(warm, 4);
    struct sigaction sa {};
    sa.sa_handler = on_sample_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sample_signal(), &sa, nullptr);
}

}  // namespace

namespace detail {

// One past the last frame whose enclosing symbol starts at `fn`, so everything up to and including
// that function can be cut. Example: only frame 3 inside fn gives 4; no match or null fn gives 0.
int frames_through(void* const* frames, int count, const void* fn) noexcept {
    if (fn == nullptr) return 0;
    int through = 0;
    for (int i = 0; i < count; ++i) {
        Dl_info info{};
        if (dladdr(frames[i], &info) != 0 && info.dli_saddr == fn) through = i + 1;
    }
    return through;
}

// noinline keeps this function as exactly one frame, dropped with the `skip` caller frames.
// Example: max 128, skip 2 asks for 131 frames, drops 3 and keeps at most 128.
__attribute__((noinline)) int capture_raw(void** out, int max, int skip) noexcept {
    void* buf[kMaxFrames + 16];
    int wanted = std::min(max + skip + 1, kMaxFrames + 16);
    int n = backtrace(buf, wanted);
    int drop = std::min(n, skip + 1);
    int kept = std::min(n - drop, max);
    for (int i = 0; i < kept; ++i) out[i] = buf[drop + i];
    return kept;
}

}  // namespace detail

StackFrames capture_stack(int skip) {
    void* buf[kMaxFrames];
    // skip + 1 hides capture_stack itself from the result.
    int n = detail::capture_raw(buf, kMaxFrames, skip + 1);
    return StackFrames(buf, buf + n);
}

std::string format_stack(const StackFrames& frames) {
    if (frames.empty()) return "  (no frames)\n";
    std::string out;
    // One malloc'd block holding all strings, freed with free below; when it is null each frame
    // prints as a bare hex address.
    char** symbols = backtrace_symbols(frames.data(), static_cast<int>(frames.size()));
    for (size_t i = 0; i < frames.size(); ++i) {
        out += "  #" + std::to_string(i) + " ";
        out += symbols != nullptr ? readable_frame(symbols[i]) : hex(reinterpret_cast<std::uintptr_t>(frames[i]));
        out += "\n";
    }
    std::free(symbols);
    return out;
}

void set_current_thread_name(std::string_view name) {
    // The kernel gets the cut name and the map keeps both, so list_threads can tell whether the
    // kernel name is still this thread's.
    std::string short_name = kernel_name(name);
    pthread_setname_np(pthread_self(), short_name.c_str());
    std::lock_guard lock(names_mutex());
    long_names()[current_thread_id()] = {std::string(name), short_name};
}

std::uint64_t current_thread_id() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

std::vector<ThreadInfo> list_threads() {
    std::vector<ThreadInfo> out;
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) return out;
    while (dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        // Entries that are not all digits, such as "." and "..", are skipped.
        unsigned long long tid = std::strtoull(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0') continue;
        ThreadInfo info;
        info.id = tid;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        // getline drops the trailing newline of the comm file; an unreadable file leaves the name
        // empty.
        std::getline(comm, info.name);
        out.push_back(std::move(info));
    }
    ::closedir(dir);
    {
        std::lock_guard lock(names_mutex());
        for (ThreadInfo& t : out) {
            auto it = long_names().find(t.id);
            // A reused id shows the kernel's name, not the name of the thread that had it before.
            if (it != long_names().end() && it->second.second == t.name) t.name = it->second.first;
        }
    }
    std::sort(out.begin(), out.end(), [](const ThreadInfo& a, const ThreadInfo& b) { return a.id < b.id; });
    return out;
}

SampledThread SampledThread::current() { return with_id(current_thread_id()); }

SampledThread SampledThread::with_id(std::uint64_t id) {
    std::call_once(g_sample_setup, setup_sampling);
    SampledThread t;
    t.id_ = id;
    return t;
}

std::optional<StackFrames> SampledThread::sample(std::chrono::milliseconds timeout) const {
    // Serialises all samplers, since there is one shared slot and semaphore.
    std::lock_guard lock(g_sample_mutex);
    // Drains posts from earlier answers that arrived after their sampler gave up, so the wait
    // below starts clean.
    while (sem_trywait(&g_slot.done) == 0) {
    }
    unsigned request = g_slot.requested.fetch_add(1, std::memory_order_acq_rel) + 1;
    if (::syscall(SYS_tgkill, ::getpid(), static_cast<pid_t>(id_), sample_signal()) != 0) return std::nullopt;

    timespec deadline{};
    // sem_timedwait takes an absolute CLOCK_REALTIME deadline. Example: tv_nsec 900000000 and
    // timeout 250 ms give ns 1150000000, so one second is carried and tv_nsec becomes 150000000.
    clock_gettime(CLOCK_REALTIME, &deadline);
    long long ns = deadline.tv_nsec + static_cast<long long>(timeout.count()) * 1000000LL;
    deadline.tv_sec += static_cast<time_t>(ns / 1000000000LL);
    deadline.tv_nsec = static_cast<long>(ns % 1000000000LL);
    for (;;) {
        if (sem_timedwait(&g_slot.done, &deadline) != 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        // A post carrying an older request number is a late answer; it is consumed and the wait
        // resumes until the deadline.
        if (g_slot.answered.load(std::memory_order_acquire) == request) break;
    }

    // A late answer to an earlier request may be writing again; retry until a clean copy.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Copies frames only while the sequence is even and unchanged before and after, retrying
        // up to 100 times 1 ms apart; a handler still writing yields nullopt.
        unsigned before = g_slot.sequence.load(std::memory_order_acquire);
        if (before % 2 == 0) {
            int n = g_slot.count.load(std::memory_order_relaxed);
            StackFrames frames;
            for (int i = 0; i < n; ++i) frames.push_back(g_slot.frames[i].load(std::memory_order_relaxed));
            std::atomic_thread_fence(std::memory_order_acquire);
            if (g_slot.sequence.load(std::memory_order_relaxed) == before) {
                // The first two frames are the handler and the kernel's signal trampoline.
                frames.erase(frames.begin(), frames.begin() + std::min<size_t>(2, frames.size()));
                return frames;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}

}  // namespace nimbra

#endif  // !_WIN32
