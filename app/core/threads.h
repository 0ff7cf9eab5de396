// Thread names and the sampling of another thread's stack, for the UI watchdog.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/stack_trace.h"

namespace nimbra {

// Names the calling thread for debuggers and for the stall dump. Linux keeps only 15 bytes
// in the kernel; the full name is remembered here and shown by list_threads.
void set_current_thread_name(std::string_view name);

// The operating system's id of the calling thread (the Linux tid, the Windows thread id).
std::uint64_t current_thread_id();

struct ThreadInfo {
    std::uint64_t id = 0;
    std::string name;  // empty when the thread has none
};

// Every thread of this process, in id order.
std::vector<ThreadInfo> list_threads();

// A thread whose stack another thread can take while it runs or hangs.
class SampledThread {
public:
    // The calling thread. On Linux this installs the sampling signal's handler once.
    static SampledThread current();
    // Any thread of this process by its id (as list_threads gives it); on Linux the
    // sampling signal goes to that thread alone (tgkill).
    static SampledThread with_id(std::uint64_t id);

    std::uint64_t id() const { return id_; }

    // The thread's stack, taken from another thread; nullopt when the thread did not answer
    // within `timeout` (Linux: signals blocked or the thread stuck in the kernel) or the
    // platform refused. Never call it on the sampled thread itself. One sample at a time
    // in the process; concurrent callers wait for each other.
    std::optional<StackFrames> sample(std::chrono::milliseconds timeout) const;

private:
    SampledThread() = default;
    std::uint64_t id_ = 0;
};

}  // namespace nimbra
