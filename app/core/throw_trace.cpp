// Records the stack of every C++ throw on Linux, so that error reports show where an
// error arose. Linked only into programs that want it (library nimbra_throw_trace): it
// replaces the runtime's __cxa_throw, records, and hands over to the original.
#include <version>  // defines __GLIBCXX__ when the runtime is libstdc++

#if defined(__linux__) && defined(__GLIBCXX__)

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "app/core/stack_trace.h"

namespace {

using ThrowFunction = void (*)(void*, void*, void (*)(void*));

ThrowFunction original_throw() {
    static ThrowFunction fn = [] {
        void* symbol = dlsym(RTLD_NEXT, "__cxa_throw");
        ThrowFunction f = nullptr;
        std::memcpy(&f, &symbol, sizeof f);
        return f;
    }();
    return fn;
}

}  // namespace

// The type argument is std::type_info* in <cxxabi.h>; void* here matches the compiler's own
// implicit declaration, and the C linkage name is the same.
extern "C" [[noreturn]] __attribute__((noinline)) void __cxa_throw(void* object, void* type,
                                                                  void (*destructor)(void*)) {
    void (*hook)(void*, void*, void (*)(void*)) = &__cxa_throw;
    void* self = nullptr;
    std::memcpy(&self, &hook, sizeof self);
    nimbra::detail::record_throw(object, static_cast<const std::type_info*>(type), self);
    ThrowFunction next = original_throw();
    if (next == nullptr) std::abort();
    next(object, type, destructor);
    __builtin_unreachable();
}

#endif
