// Windows: stacks and symbols through the debug-help library (dbghelp), thread names
// through the thread-description API, and another thread's stack by suspending it.
#ifdef _WIN32

#include <windows.h>
#include <dbghelp.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "app/core/stack_trace.h"
#include "app/core/threads.h"

namespace nimbra {
namespace {

// Cap on frames walked by sample() and buffered by capture_stack.
constexpr int kMaxFrames = 128;

// dbghelp is single-threaded: every call goes through this lock.
std::mutex& dbghelp_mutex() {
    // Shared by format_stack and sample(), which both call dbghelp.
    static std::mutex m;
    return m;
}

void ensure_symbols() {
    // Initialises symbol handling once per process, loading modules of the process (TRUE) with
    // deferred symbol loads and undecorated names. The result is discarded: if it failed,
    // SymFromAddr fails later and frames print as module plus offset.
    static bool ready = [] {
        SymSetOptions(SymGetOptions() | SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS);
        return SymInitialize(GetCurrentProcess(), nullptr, TRUE) != FALSE;
    }();
    (void)ready;
}

// Two passes: the first asks for the UTF-8 length, the second fills a string of that size. Null or
// empty input gives an empty string.
std::string narrow(const wchar_t* w) {
    if (w == nullptr || *w == 0) return {};
    int wlen = static_cast<int>(wcslen(w));
    int len = WideCharToMultiByte(CP_UTF8, 0, w, wlen, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(len), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, wlen, out.data(), len, nullptr, nullptr);
    return out;
}

// Same two-pass conversion in the other direction, UTF-8 to UTF-16.
std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    int len = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(len), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), len);
    return out;
}

// Windows 10 1607 and later; looked up at run time so older systems still start.
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

// Resolves an export of kernel32 at run time, null when absent; memcpy converts FARPROC to the
// typed pointer without a function-pointer cast.
template <typename F>
F kernel_function(const char* name) {
    HMODULE k = GetModuleHandleW(L"kernel32.dll");
    if (k == nullptr) return nullptr;
    FARPROC p = GetProcAddress(k, name);
    F f = nullptr;
    static_assert(sizeof f == sizeof p);
    std::memcpy(&f, &p, sizeof f);
    return f;
}

// The module containing `address`, without taking a reference, so nothing needs freeing. Its
// handle is its load base and goes to *base; the result is the file name without folders, or empty
// when no module holds the address.
std::string module_of(DWORD64 address, DWORD64* base) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(address), &module))
        return {};
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    *base = reinterpret_cast<DWORD64>(module);
    std::string full = narrow(std::wstring(path, n).c_str());
    size_t slash = full.find_last_of("\\/");
    return slash == std::string::npos ? full : full.substr(slash + 1);
}

}  // namespace

namespace detail {

int frames_through(void* const* frames, int count, const void* fn) noexcept {
    // No throw hook on Windows.
    (void)frames;
    (void)count;
    (void)fn;
    // Always 0, so no frames are cut as throw machinery.
    return 0;
}

int capture_raw(void** out, int max, int skip) noexcept {
    // skip + 1 hides capture_raw itself; at most 62 frames are requested whatever `max` is.
    USHORT n = CaptureStackBackTrace(static_cast<DWORD>(skip + 1), static_cast<DWORD>(std::min(max, 62)), out, nullptr);
    return static_cast<int>(n);
}

}  // namespace detail

StackFrames capture_stack(int skip) {
    void* buf[kMaxFrames];
    // skip + 1 also hides capture_stack itself.
    int n = detail::capture_raw(buf, kMaxFrames, skip + 1);
    return StackFrames(buf, buf + n);
}

std::string format_stack(const StackFrames& frames) {
    if (frames.empty()) return "  (no frames)\n";
    std::lock_guard lock(dbghelp_mutex());
    ensure_symbols();
    // Room for SYMBOL_INFO plus a 511-character name and its terminator, matching MaxNameLen
    // below.
    alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + 512];
    std::string out;
    for (size_t i = 0; i < frames.size(); ++i) {
        DWORD64 address = reinterpret_cast<DWORD64>(frames[i]);
        DWORD64 base = 0;
        std::string module = module_of(address, &base);
        auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
        std::memset(storage, 0, sizeof storage);
        symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
        symbol->MaxNameLen = 511;
        DWORD64 displacement = 0;
        char line[700];
        // With a symbol: name, displacement and module. Without one, the offset from the module
        // base; with no module, base is 0, so that offset is the raw address and the module shows
        // as "?".
        if (SymFromAddr(GetCurrentProcess(), address, &displacement, symbol))
            std::snprintf(line, sizeof line, "  #%zu %s +0x%llx [%s]\n", i, symbol->Name,
                          static_cast<unsigned long long>(displacement), module.c_str());
        else
            std::snprintf(line, sizeof line, "  #%zu %s+0x%llx\n", i, module.empty() ? "?" : module.c_str(),
                          static_cast<unsigned long long>(address - base));
        out += line;
    }
    return out;
}

void set_current_thread_name(std::string_view name) {
    // Does nothing when SetThreadDescription is absent; the full name is kept by the system, so no
    // local map is needed.
    if (auto set = kernel_function<SetDescription>("SetThreadDescription")) set(GetCurrentThread(), widen(name).c_str());
}

std::uint64_t current_thread_id() { return GetCurrentThreadId(); }

std::vector<ThreadInfo> list_threads() {
    std::vector<ThreadInfo> out;
    // The snapshot holds threads of every process; the owner check below keeps this process's
    // threads.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return out;
    auto get = kernel_function<GetDescription>("GetThreadDescription");
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
        ThreadInfo info;
        info.id = entry.th32ThreadID;
        if (get != nullptr) {
            // A thread that cannot be opened or has no description is still listed, with an empty
            // name.
            if (HANDLE h = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID)) {
                PWSTR description = nullptr;
                if (SUCCEEDED(get(h, &description)) && description != nullptr) {
                    info.name = narrow(description);
                    // The description is allocated by the system and released with LocalFree.
                    LocalFree(description);
                }
                CloseHandle(h);
            }
        }
        out.push_back(std::move(info));
    }
    CloseHandle(snapshot);
    std::sort(out.begin(), out.end(), [](const ThreadInfo& a, const ThreadInfo& b) { return a.id < b.id; });
    return out;
}

SampledThread SampledThread::current() { return with_id(GetCurrentThreadId()); }

// No setup is needed here, unlike the signal-based variant.
SampledThread SampledThread::with_id(std::uint64_t id) {
    SampledThread t;
    t.id_ = id;
    return t;
}

// The timeout is unused, since the walk runs synchronously. Only x64 builds sample; other
// architectures always get nullopt.
std::optional<StackFrames> SampledThread::sample(std::chrono::milliseconds) const {
#if defined(_M_X64) || defined(__x86_64__)
    // A thread cannot suspend and walk itself, so sampling the caller is refused.
    if (id_ == GetCurrentThreadId()) return std::nullopt;
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE,
                               static_cast<DWORD>(id_));
    if (thread == nullptr) return std::nullopt;
    // Taken before suspending, so dbghelp calls by other threads never run during the walk.
    std::lock_guard lock(dbghelp_mutex());
    ensure_symbols();
    StackFrames frames;
    if (SuspendThread(thread) != static_cast<DWORD>(-1)) {
        CONTEXT context{};
        context.ContextFlags = CONTEXT_FULL;
        if (GetThreadContext(thread, &context)) {
            STACKFRAME64 frame{};
            frame.AddrPC.Offset = context.Rip;
            frame.AddrPC.Mode = AddrModeFlat;
            frame.AddrFrame.Offset = context.Rbp;
            frame.AddrFrame.Mode = AddrModeFlat;
            frame.AddrStack.Offset = context.Rsp;
            frame.AddrStack.Mode = AddrModeFlat;
            // Seeded from the suspended thread's instruction, frame and stack registers. Stops at
            // kMaxFrames, when StackWalk64 fails, or at a zero return address.
            while (frames.size() < kMaxFrames &&
                   StackWalk64(IMAGE_FILE_MACHINE_AMD64, GetCurrentProcess(), thread, &frame, &context, nullptr,
                               SymFunctionTableAccess64, SymGetModuleBase64, nullptr) &&
                   frame.AddrPC.Offset != 0)
                frames.push_back(reinterpret_cast<void*>(frame.AddrPC.Offset));
        }
        // Resumed on every path after a successful suspend, whether or not the context could be
        // read.
        ResumeThread(thread);
    }
    CloseHandle(thread);
    if (frames.empty()) return std::nullopt;
    return frames;
#else
    return std::nullopt;
#endif
}

}  // namespace nimbra

#endif  // _WIN32
