/*
 * Windows file helpers that widen each UTF-8 path for the wide-character API and turn GetLastError
 * codes into text with errorText. There are no Unix modes here: writeFile ignores the executable
 * flag and makeExecutable only checks that the file exists. Reads share the file for read, write
 * and delete, so a file held open elsewhere can still be read.
 */
#include <windows.h>

#include "launcher/files.h"
#include "common/win_text.h"

namespace nimbra::launcher::files {
namespace {

using win::widen;

bool writeAll(HANDLE h, std::string_view data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        // WriteFile takes a DWORD count, so each call writes at most 1 GiB and the loop advances
        // by the bytes actually written.
        const DWORD take = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD done = 0;
        if (!WriteFile(h, p, take, &done, nullptr)) return false;
        p += done;
        left -= done;
    }
    return true;
}

DWORD attributes(const std::string& path) {
    // An empty path maps to the invalid value, so it counts as absent.
    return path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(widen(path).c_str());
}

}  // namespace

bool isFile(const std::string& path) {
    const DWORD a = attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool isDirectory(const std::string& path) {
    const DWORD a = attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool makeDirectories(const std::string& path) {
    if (path.empty()) return false;
    if (isDirectory(path)) return true;
    std::size_t pos = 0;
    while (true) {
        // Both separators split the path, and starting at pos+1 skips a leading one.
        pos = path.find_first_of("\\/", pos + 1);
        const std::string part = path.substr(0, pos);
        // Drive roots ("C:") and UNC prefixes are not created.
        if (!part.empty() && part.back() != ':' && !isDirectory(part)) {
            // Failures on intermediate parts, such as UNC server or share names, are ignored. Only
            // a failure on the full path ends early, and the final isDirectory check decides the
            // result.
            if (!CreateDirectoryW(widen(part).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS &&
                pos == std::string::npos)
                return false;
        }
        if (pos == std::string::npos) break;
    }
    return isDirectory(path);
}

std::string writeFile(const std::string& path, std::string_view data, bool) {
    // CREATE_ALWAYS truncates an existing file or creates a new one, and other readers may open it
    // while it is being written.
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return win::errorText(GetLastError());
    std::string error;
    if (!writeAll(h, data)) error = win::errorText(GetLastError());
    if (!CloseHandle(h) && error.empty()) error = win::errorText(GetLastError());
    return error;
}

bool appendFile(const std::string& path, std::string_view data) {
    // With only FILE_APPEND_DATA access, every write lands at the current end. OPEN_ALWAYS creates
    // the file when it is absent.
    HANDLE h = CreateFileW(widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = writeAll(h, data);
    return CloseHandle(h) && ok;
}

std::string readChunks(const std::string& path, const std::function<void(const char*, std::size_t)>& sink) {
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return win::errorText(GetLastError());
    char buffer[64 * 1024];
    std::string error;
    while (true) {
        DWORD n = 0;
        if (!ReadFile(h, buffer, sizeof buffer, &n, nullptr)) {
            error = win::errorText(GetLastError());
            break;
        }
        // A successful read of zero bytes means end of file.
        if (n == 0) break;
        sink(buffer, n);
    }
    CloseHandle(h);
    return error;
}

std::optional<std::string> readFile(const std::string& path) {
    std::string out;
    if (!readChunks(path, [&](const char* p, std::size_t n) { out.append(p, n); }).empty()) return std::nullopt;
    return out;
}

std::string rename(const std::string& from, const std::string& to) {
    // The replace flag overwrites an existing target, matching POSIX rename. Without the copy
    // flag, a move across volumes fails.
    if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return win::errorText(GetLastError());
    }
    return {};
}

bool remove(const std::string& path) { return DeleteFileW(widen(path).c_str()) != 0; }

// Windows has no execute bit, so this only reports whether the file exists.
bool makeExecutable(const std::string& path) { return isFile(path); }

}  // namespace nimbra::launcher::files
