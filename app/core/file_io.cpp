/*
 * Implements the file helpers with native calls: Win32 handles on Windows, POSIX descriptors
 * elsewhere. write_handle does every whole-file write; write_file calls it directly, while
 * write_file_atomically writes a temporary file with a flush to disk and then renames it over the
 * target. On Windows the rename is retried while another process holds the file; on POSIX the
 * folder is synced afterwards. A process-wide fault hook, asked before each write, lets tests fail
 * a write with a chosen errno, and every failure becomes a FileWriteError whose text comes from
 * write_failure.
 */
#include "app/core/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace nimbra {
namespace fs = std::filesystem;

fs::path path_from_utf8(std::string_view text) {
    // The bytes are reinterpreted as char8_t so the path constructor decodes them as UTF-8 rather
    // than in the native narrow encoding.
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::filesystem::path with_suffix(std::filesystem::path path, std::string_view suffix) {
    // operator+= appends to the last name without adding a separator, unlike operator/=.
    path += path_from_utf8(suffix).native();
    return path;
}

std::string path_to_utf8(const fs::path& path) {
    std::u8string s = path.u8string();
    return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

namespace {

WriteFaultHook& write_fault_hook() {
    // A function-local static, so the hook exists at first use whatever the order of static
    // initialisation; it starts empty.
    static WriteFaultHook hook;
    return hook;
}

// Zero means no injected fault, which is also the answer when no hook is set.
int injected_fault(const fs::path& path) { return write_fault_hook() ? write_fault_hook()(path) : 0; }

std::string write_failure(const fs::path& path, const std::string& reason) {
    return "Não foi possível gravar o arquivo " + path_to_utf8(path) + ": " + reason;
}

#ifdef _WIN32

std::string last_error_text() { return std::system_category().message(static_cast<int>(GetLastError())); }

// Another program holding the target open for a moment (an antivirus, the indexer, a
// reader without delete sharing) makes the rename fail; it is tried again for about a second.
bool replace_file(const fs::path& temp, const fs::path& target) {
    // Only errors meaning the file is held are retried. Waits grow 10, 15, 20 ms and so on;
    // attempt 20 gives up without sleeping, so 21 tries span about 1.15 s of sleep.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        const DWORD error = GetLastError();
        const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
        if (!held || attempt == 20) {
            // Put back so the caller's last_error_text reports the rename's own error.
            SetLastError(error);
            return false;
        }
        Sleep(static_cast<DWORD>(10 + attempt * 5));
    }
}

// Creates or truncates `path`, writes everything and, when asked, flushes it to the disk.
void write_handle(const fs::path& path, std::string_view bytes, bool flush_to_disk) {
    // Share mode 0 keeps other openers out while writing; CREATE_ALWAYS truncates an existing
    // file.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw FileWriteError(write_failure(path, last_error_text()));
    size_t done = 0;
    while (done < bytes.size()) {
        // WriteFile takes a 32-bit count, so the data goes in chunks of at most 1 GiB.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        // The hook is asked before each chunk; a non-zero errno closes the handle and throws with
        // that errno's user text.
        if (int fault = injected_fault(path); fault != 0) {
            CloseHandle(h);
            throw FileWriteError(write_failure(path, write_failure_reason(fault)));
        }
        if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr)) {
            std::string reason = last_error_text();
            CloseHandle(h);
            throw FileWriteError(write_failure(path, reason));
        }
        // Advances by the bytes actually written, so a short write continues on the next turn.
        done += written;
    }
    if (flush_to_disk && !FlushFileBuffers(h)) {
        std::string reason = last_error_text();
        CloseHandle(h);
        throw FileWriteError(write_failure(path, reason));
    }
    // Closing can fail too, and that failure is reported like any other.
    if (!CloseHandle(h)) throw FileWriteError(write_failure(path, last_error_text()));
}

#else

std::string errno_text(int err) { return write_failure_reason(err); }

void write_fd(int fd, const fs::path& path, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = -1;
        // An injected fault sets errno and leaves n at -1, so it takes the same path as a failed
        // write call.
        if (int fault = injected_fault(path); fault != 0) errno = fault;
        else n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // An interrupted write is retried. Any other error closes the descriptor before
            // throwing, so write_handle must not close it again.
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            throw FileWriteError(write_failure(path, errno_text(err)));
        }
        done += static_cast<size_t>(n);
    }
}

void write_handle(const fs::path& path, std::string_view bytes, bool flush_to_disk) {
    // Mode 0600 applies only when the file is created; O_TRUNC empties an existing file and keeps
    // its mode.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw FileWriteError(write_failure(path, errno_text(errno)));
    write_fd(fd, path, bytes);
    // With flush_to_disk, fsync runs before the descriptor is closed, so write_file_atomically
    // renames only data already sent to the device.
    if (flush_to_disk && ::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        throw FileWriteError(write_failure(path, errno_text(err)));
    }
    if (::close(fd) != 0) throw FileWriteError(write_failure(path, errno_text(errno)));
}

// Makes the rename itself durable; file systems that cannot sync a folder are left as they are.
void sync_folder(const fs::path& folder) {
    // An empty parent, as for a bare file name, means the current folder.
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

#endif

}  // namespace

// EDQUOT joins the full-disk text only where the platform defines it; unknown codes fall back to
// the system's own message.
std::string write_failure_reason(int error_number) {
    switch (error_number) {
        case ENOSPC:
#ifdef EDQUOT
        case EDQUOT:
#endif
            return "o disco está cheio";
        case EIO: return "erro de leitura ou gravação no disco";
        case EROFS: return "o disco está somente para leitura";
        case EACCES:
        case EPERM: return "não há permissão para gravar nesta pasta";
        case ENOENT: return "a pasta não existe";
        default: return std::generic_category().message(error_number);
    }
}

// Replaces the hook; an empty function turns injection off. Nothing here synchronises with threads
// that are writing.
void set_write_fault_hook(WriteFaultHook hook) { write_fault_hook() = std::move(hook); }

std::optional<std::string> read_file_bytes(const fs::path& path) {
    std::error_code ec;
    // A missing path, a folder or a failed status query returns nullopt before anything is opened.
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
#ifdef _WIN32
    // Shared for deletion too: a save that renames over this file while another thread
    // reads it (the daily backup copying the settings) must not fail on Windows.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string out;
    char buf[65536];
    DWORD n = 0;
    bool failed = false;
    // Reads 64 KiB blocks until ReadFile reports 0 bytes; a read error discards whatever was read
    // so far.
    while (true) {
        if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
            failed = true;
            break;
        }
        if (n == 0) break;
        out.append(buf, n);
    }
    CloseHandle(h);
    if (failed) return std::nullopt;
    return out;
#else
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return std::nullopt;
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    // fread stops at both end of file and error; ferror tells them apart so that a cut-short read
    // is not returned as the file.
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return std::nullopt;
    return out;
#endif
}

void write_file_atomically(const fs::path& target, const fs::path& temp, std::string_view bytes) {
    try {
        // The temporary file is flushed to disk. If writing fails it is removed and the same error
        // is rethrown, leaving the target untouched.
        write_handle(temp, bytes, true);
    } catch (const FileWriteError&) {
        std::error_code ec;
        fs::remove(temp, ec);
        throw;
    }
    // Removal errors are ignored so they cannot replace the rename failure being reported.
    auto drop_temp = [&] {
        std::error_code ec;
        fs::remove(temp, ec);
    };
#ifdef _WIN32
    if (!replace_file(temp, target)) {
        // Read before drop_temp, whose file calls could change the thread's last error.
        std::string reason = last_error_text();
        drop_temp();
        throw FileWriteError(write_failure(target, reason));
    }
#else
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        // errno is saved before drop_temp for the same reason.
        int err = errno;
        drop_temp();
        throw FileWriteError(write_failure(target, errno_text(err)));
    }
    // Runs only after a successful rename, and its own failures are not reported.
    sync_folder(target.parent_path());
#endif
}

// No temporary file and no flush: an interrupted write can leave a partial file.
void write_file(const fs::path& path, std::string_view bytes) { write_handle(path, bytes, false); }

bool append_to_file(const fs::path& path, std::string_view bytes) noexcept {
#ifdef _WIN32
    FILE* f = _wfopen(path.c_str(), L"ab");
#else
    FILE* f = std::fopen(path.c_str(), "ab");
#endif
    if (f == nullptr) return false;
    // Both the byte count and fclose are checked, since buffered data is written out on close; the
    // file is closed even when the write fell short.
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = (std::fclose(f) == 0) && ok;
    return ok;
}

}  // namespace nimbra
