/*
 * Keeps, per thread, the stack of the last throw and later pairs it with the exception being
 * handled. record_throw, called from the throw hook, fills a thread_local ThrowRecord with the raw
 * frames above the hook and the thrown object's address and type. describe_current_exception
 * rethrows the current exception to read its type and message, and uses the record only when the
 * caught object's address matches; otherwise it captures the catch site's stack. format_exception
 * turns the description into text.
 */
#include "app/core/stack_trace.h"

#include <algorithm>
#include <exception>

#if defined(__GLIBCXX__) || defined(_LIBCPP_VERSION)
#include <cxxabi.h>
#define NIMBRA_HAVE_CXXABI 1
#endif
#include <cstdlib>

namespace nimbra {
namespace {

// Frames deeper than 64 are not kept.
constexpr int kMaxThrowFrames = 64;

struct ThrowRecord {
    const void* object;
    const std::type_info* type;
    int count;
    void* frames[kMaxThrowFrames];
};

// One slot per thread; each throw overwrites it, so only the latest throw on this thread can
// match.
thread_local ThrowRecord t_last_throw{};

}  // namespace

namespace detail {

// noinline keeps this function's own frame on the stack, which capture_raw's skip of 1 then
// removes.
__attribute__((noinline)) void record_throw(const void* object, const std::type_info* type,
                                            const void* hook) noexcept {
    // Skips this function, then the hook: found by its address, because an instrumented
    // runtime (ASan's backtrace) may leave one frame more or less than a plain one.
    int n = capture_raw(t_last_throw.frames, kMaxThrowFrames, 1);
    // The hook is looked for only among the first four frames. When it is not found, or no hook
    // was given, just one frame is dropped.
    int drop = frames_through(t_last_throw.frames, std::min(n, 4), hook);
    if (drop == 0) drop = std::min(n, 1);
    // The kept frames are shifted to the front, so index 0 becomes the innermost frame above the
    // hook.
    std::copy(t_last_throw.frames + drop, t_last_throw.frames + n, t_last_throw.frames);
    n -= drop;
    t_last_throw.object = object;
    t_last_throw.type = type;
    t_last_throw.count = n;
}

}  // namespace detail

std::string demangle(const char* mangled) {
    if (mangled == nullptr) return {};
#ifdef NIMBRA_HAVE_CXXABI
    int status = 0;
    // __cxa_demangle returns malloc'd memory, freed with std::free. On a nonzero status the
    // mangled name is returned unchanged.
    char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    if (status == 0 && readable != nullptr) {
        std::string out(readable);
        std::free(readable);
        return out;
    }
    std::free(readable);
#endif
    return mangled;
}

ExceptionDescription describe_current_exception() {
    ExceptionDescription d;
    const void* object = nullptr;
    std::exception_ptr current = std::current_exception();
    // Outside a catch block, the description carries a marker type and the caller's stack (skip
    // 1).
    if (!current) {
        d.type = "(nenhuma exceção)";
        d.frames = capture_stack(1);
        return d;
    }
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        d.type = demangle(typeid(e).name());
        d.message = e.what();
        // dynamic_cast to void* yields the most-derived object's address, so the match holds even
        // when the exception is caught through a base at another offset.
        object = dynamic_cast<const void*>(&e);  // the thrown object itself, as the hook saw it
    } catch (...) {
#ifdef NIMBRA_HAVE_CXXABI
        const std::type_info* t = abi::__cxa_current_exception_type();
        d.type = t != nullptr ? demangle(t->name()) : "(tipo desconhecido)";
#else
        d.type = "(tipo desconhecido)";
#endif
        d.message = "erro desconhecido";
    }
    const ThrowRecord& r = t_last_throw;
    if (object != nullptr && r.object == object && r.type != nullptr && r.count > 0) {
        d.frames.assign(r.frames, r.frames + r.count);
        d.at_throw = true;
    } else {
        d.frames = capture_stack(1);
    }
    return d;
}

std::string format_exception(const ExceptionDescription& error) {
    // The heading tells whether the frames are the throw point's or the catch site's.
    std::string out = error.at_throw ? "Traceback (most recent call first):\n"
                                     : "Traceback (most recent call first, taken where the error was caught):\n";
    out += format_stack(error.frames);
    out += error.type;
    out += ": ";
    out += error.message;
    out += "\n";
    return out;
}

}  // namespace nimbra
