// Call stacks for the error report and the diagnostics log: capture as raw return
// addresses, name them later (outside any signal handler), and describe the exception
// being handled with the stack of its throw point when that was recorded.
#pragma once

#include <string>
#include <typeinfo>
#include <vector>

namespace nimbra {

using StackFrames = std::vector<void*>;

// Return addresses of the calling thread, innermost first, without this function and
// `skip` further callers.
StackFrames capture_stack(int skip = 0);

// One line per frame, innermost first: "  #0 nimbra::load_config(...) +0x1a [libx.so]".
std::string format_stack(const StackFrames& frames);

// Readable C++ type name ("std::runtime_error").
std::string demangle(const char* mangled);

struct ExceptionDescription {
    std::string type;
    std::string message;
    StackFrames frames;      // innermost first
    bool at_throw = false;   // frames are the throw point's, not the catch site's
};

// Call inside a catch block. The stack is the throw point's when the throw hook
// (library nimbra_throw_trace, linked into the program) recorded it on this thread,
// otherwise the stack of the catch site.
ExceptionDescription describe_current_exception();

// "Traceback (most recent call first):", the frames, then "{type}: {message}".
std::string format_exception(const ExceptionDescription& error);

namespace detail {
// Called by the throw hook `hook` on every throw; keeps the stack above the hook in a
// per-thread slot.
void record_throw(const void* object, const std::type_info* type, const void* hook = nullptr) noexcept;
// How many of the first frames lie up to and including the function starting at `fn`
// (0 when none does or it cannot be told).
int frames_through(void* const* frames, int count, const void* fn) noexcept;
// Fills `out` with up to `max` return addresses of the caller, without this function and
// `skip` further callers. Async-signal-safe enough for the Linux sampling handler's use.
int capture_raw(void** out, int max, int skip) noexcept;
}  // namespace detail

}  // namespace nimbra
