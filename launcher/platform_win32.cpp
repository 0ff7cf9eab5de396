/*
 * Implements the Windows side of the platform with the Win32 API: child processes through
 * CreateProcessW, message boxes from a user32 loaded on demand, local time with its UTC offset,
 * and the temporary, home and executable folders. Both process starters go through start, which
 * builds the UTF-16 command line and environment block and gives the child the NUL device as all
 * three standard handles. runAndWait waits for the child without a time limit and then reads its
 * exit code. startDetached closes the handles at once and leaves the child running in a new
 * process group with no console.
 */
#include <windows.h>

#include <cstdlib>
#include <ctime>

#include "launcher/command_line.h"
#include "launcher/platform.h"
#include "common/win_text.h"

namespace nimbra::launcher {
namespace {

using win::narrow;
using win::widen;

// "NAME=value\0...\0\0" in UTF-16, as CREATE_UNICODE_ENVIRONMENT expects.
std::wstring environmentBlock(const std::vector<std::string>& entries) {
    std::wstring block;
    for (const std::string& e : entries) {
        block += widen(e);
        block += L'\0';
    }
    // An empty list still needs two terminating nulls, so it yields "\0\0"; {"A=1"} yields
    // "A=1\0\0".
    if (entries.empty()) block += L'\0';
    block += L'\0';
    return block;
}

// On success info holds process and thread handles that the caller must close. On failure error is
// set and info stays zeroed.
struct Started {
    PROCESS_INFORMATION info{};
    std::string error;
};

Started start(const ProcessSpec& spec, bool hidden, DWORD extraFlags) {
    Started out;
    // Inheritable attributes, so the NUL handle passes to the child through the standard handles;
    // CreateProcessW is called with inheritance on.
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                             OPEN_EXISTING, 0, nullptr);
    if (nul == INVALID_HANDLE_VALUE) {
        out.error = win::errorText(GetLastError());
        return out;
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = nul;
    si.hStdError = nul;
    if (hidden) {
        si.dwFlags |= STARTF_USESHOWWINDOW;
        si.wShowWindow = SW_HIDE;
    }
    std::vector<std::string> argv{spec.program};
    argv.insert(argv.end(), spec.args.begin(), spec.args.end());
    // The command line starts with the program itself, so the child's first argument is its own
    // path.
    std::wstring commandLine = widen(windowsCommandLine(argv));
    std::wstring program = widen(spec.program);
    std::wstring block = environmentBlock(spec.environment);
    std::wstring dir = widen(spec.workingDirectory);
    // Because the application name is given, the program is taken from that path rather than
    // searched for through the command line.
    const BOOL ok = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                   CREATE_UNICODE_ENVIRONMENT | extraFlags, block.data(),
                                   dir.empty() ? nullptr : dir.c_str(), &si, &out.info);
    if (!ok) out.error = win::errorText(GetLastError());
    // After CreateProcessW the child holds its own inherited copy, so the launcher's handle is
    // closed in both outcomes.
    CloseHandle(nul);
    return out;
}

}  // namespace

ExitStatus SystemPlatform::runAndWait(const ProcessSpec& spec) {
    ExitStatus result;
    Started s = start(spec, spec.hiddenWindow, 0);
    if (!s.error.empty()) {
        result.error = s.error;
        return result;
    }
    result.started = true;
    WaitForSingleObject(s.info.hProcess, INFINITE);
    DWORD code = 1;
    // If GetExitCodeProcess fails, result.code stays at -1.
    if (GetExitCodeProcess(s.info.hProcess, &code)) result.code = static_cast<int>(code);
    CloseHandle(s.info.hThread);
    CloseHandle(s.info.hProcess);
    return result;
}

std::string SystemPlatform::startDetached(const ProcessSpec& spec) {
    // DETACHED_PROCESS gives the child no console, and the new process group keeps the launcher's
    // console control events from reaching it.
    Started s = start(spec, spec.hiddenWindow, CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS);
    if (!s.error.empty()) return s.error;
    CloseHandle(s.info.hThread);
    CloseHandle(s.info.hProcess);
    return {};
}

void SystemPlatform::messageBox(const std::string& title, const std::string& text, unsigned flags) {
    // Bound at run time, so the launcher loads user32 only when it has something to say.
    using MessageBoxWFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    if (!user32) return;
    // Goes through void* to convert the FARPROC to the MessageBoxW type.
    auto fn = reinterpret_cast<MessageBoxWFn>(reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxW")));
    // MessageBoxW takes the text before the caption.
    if (fn) fn(nullptr, widen(text).c_str(), widen(title).c_str(), flags);
    FreeLibrary(user32);
}

std::chrono::system_clock::time_point SystemPlatform::now() { return std::chrono::system_clock::now(); }

LocalTime SystemPlatform::toLocal(std::chrono::system_clock::time_point t) {
    const __time64_t secs = static_cast<__time64_t>(std::chrono::system_clock::to_time_t(t));
    _tzset();
    struct tm tm {};
    _localtime64_s(&tm, &secs);
    LocalTime out;
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    // The local wall clock read as if it were UTC, minus the real instant.
    struct tm copy = tm;
    // At UTC-3, local 14:05 is the instant 17:05 UTC. _mkgmtime64 reads 14:05 as UTC, so the
    // difference is -10800.
    out.offsetSeconds = static_cast<int>(_mkgmtime64(&copy) - secs);
    return out;
}

std::string SystemPlatform::temporaryFolder() {
    wchar_t buffer[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    std::string path = n ? narrow(std::wstring_view(buffer, n)) : std::string();
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path;
}

std::string SystemPlatform::homeFolder() {
    if (const wchar_t* profile = _wgetenv(L"USERPROFILE"); profile && *profile) return narrow(profile);
    return {};
}

std::string SystemPlatform::executableFolder() {
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // n equal to the buffer size means the path was cut short, so no folder is returned.
    if (n == 0 || n >= buffer.size()) return {};
    std::string path = narrow(std::wstring_view(buffer.data(), n));
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

Environment SystemPlatform::processEnvironment() {
    std::vector<std::string> entries;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        // The block is a run of null-terminated strings that ends with an empty one.
        for (const wchar_t* p = block; *p; p += wcslen(p) + 1) entries.push_back(narrow(p));
        FreeEnvironmentStringsW(block);
    }
    return Environment::fromEntries(entries, true);
}

}  // namespace nimbra::launcher
