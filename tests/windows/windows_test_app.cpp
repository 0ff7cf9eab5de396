// The Windows program the test launcher carries and the wine tests publish. The probes
// answer as the environment says (and the components probe fails for a copy whose file ends
// with the "broken" mark); a normal start writes what the program saw, in UTF-8, to the file
// named by NIMBRA_TEST_APP_REPORT. Wide APIs only: paths may hold any character.
// "--run-with NAME=VALUE PROGRAM" sets one variable, runs PROGRAM, waits and returns its exit
// status: wine gives a process started from Unix the prefix's own LOCALAPPDATA.
#include <windows.h>

#include <string>
#include <string_view>

namespace {

std::string utf8(std::wstring_view s) {
    if (s.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring env(const wchar_t* name) {
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return L"<unset>";
    std::wstring value(n, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), n));
    return value;
}

std::wstring self() {
    std::wstring buffer(32768, L'\0');
    buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
    return buffer;
}

bool writeAll(const std::wstring& path, const std::string& text, bool append) {
    HANDLE h = CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD done = 0;
    const bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) && done == text.size();
    return CloseHandle(h) && ok;
}

// True when this program's own file ends with the mark the tests append to a broken update.
bool markedBroken() {
    constexpr std::string_view kMark = "NIMBRA-TEST-BROKEN-COMPONENTS";
    HANDLE h = CreateFileW(self().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    char tail[64] = {};
    DWORD got = 0;
    bool marked = false;
    if (GetFileSizeEx(h, &size) && size.QuadPart >= static_cast<LONGLONG>(kMark.size())) {
        LARGE_INTEGER at;
        at.QuadPart = size.QuadPart - static_cast<LONGLONG>(kMark.size());
        marked = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) &&
                 ReadFile(h, tail, static_cast<DWORD>(kMark.size()), &got, nullptr) &&
                 std::string_view(tail, got) == kMark;
    }
    CloseHandle(h);
    return marked;
}

void noteProbe(const char* which) {
    const std::wstring probes = env(L"NIMBRA_TEST_APP_PROBES");
    if (probes != L"<unset>") writeAll(probes, std::string(which) + " " + utf8(self()) + "\n", true);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 4 && std::wstring_view(argv[1]) == L"--run-with") {
        const std::wstring assignment = argv[2];
        const std::size_t eq = assignment.find(L'=');
        if (eq == std::wstring::npos ||
            !SetEnvironmentVariableW(assignment.substr(0, eq).c_str(), assignment.substr(eq + 1).c_str()))
            return 125;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        std::wstring commandLine = L"\"" + std::wstring(argv[3]) + L"\"";
        if (!CreateProcessW(argv[3], commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return 126;
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 127;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return static_cast<int>(code);
    }
    if (argc == 2 && std::wstring_view(argv[1]) == L"--probe-runtime") {
        noteProbe("runtime");
        return env(L"NIMBRA_TEST_APP_RUNTIME") == L"fail" ? 3 : 0;
    }
    if (argc == 2 && std::wstring_view(argv[1]) == L"--probe-components") {
        noteProbe("components");
        return env(L"NIMBRA_TEST_APP_COMPONENTS") == L"missing" || markedBroken() ? 4 : 0;
    }
    const std::wstring report = env(L"NIMBRA_TEST_APP_REPORT");
    if (report == L"<unset>") return 2;
    std::wstring cwd(32768, L'\0');
    cwd.resize(GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));
    std::string text = "exe=" + utf8(self()) + "\n";
    text += "argc=" + std::to_string(argc) + "\n";
    for (int i = 1; i < argc; ++i) text += "arg=" + utf8(argv[i]) + "\n";
    text += "command_line=" + utf8(GetCommandLineW()) + "\n";
    text += "cwd=" + utf8(cwd) + "\n";
    text += "version=" + utf8(env(L"NIMBRA_LAUNCHER_VERSION")) + "\n";
    text += "path=" + utf8(env(L"PATH")) + "\n";
    // Written whole, then renamed: the tests poll for the file.
    const std::wstring temp = report + L".tmp";
    if (!writeAll(temp, text, false)) return 1;
    return MoveFileExW(temp.c_str(), report.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
