/*
 * POSIX file helpers built on raw descriptors opened with O_CLOEXEC, so processes started later do
 * not inherit them. Writes go through writeAll, reads hand 64 KiB pieces to a sink that readFile
 * collects, and errors come back as strerror text, where empty means success, or as false.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "launcher/files.h"

namespace nimbra::launcher::files {
namespace {

std::string errnoText(int err) { return std::strerror(err); }

// write may accept fewer bytes than asked, so the loop advances by what it took and retries after
// EINTR.
bool writeAll(int fd, std::string_view data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool isFile(const std::string& path) {
    struct stat st;
    // stat follows symbolic links, so a link to a file counts as a file.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeDirectories(const std::string& path) {
    if (path.empty()) return false;
    if (isDirectory(path)) return true;
    std::size_t pos = 0;
    while (true) {
        // Searching from pos+1 skips a leading '/', so "/home/u/x" creates "/home", then
        // "/home/u", then "/home/u/x".
        pos = path.find('/', pos + 1);
        const std::string part = path.substr(0, pos);
        // EEXIST is tolerated at every level. Because a plain file also gives EEXIST, the final
        // isDirectory check decides the result.
        if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (pos == std::string::npos) break;
    }
    return isDirectory(path);
}

std::string writeFile(const std::string& path, std::string_view data, bool executable) {
    // The mode applies only on creation and is reduced by the umask, so the fchmod below sets 0700
    // on programs regardless.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, executable ? 0700 : 0600);
    if (fd < 0) return errnoText(errno);
    std::string error;
    if (!writeAll(fd, data)) error = errnoText(errno);
    if (error.empty() && executable && ::fchmod(fd, 0700) != 0) error = errnoText(errno);
    // A close failure is reported only when nothing failed before it, so the first error is the
    // one returned.
    if (::close(fd) != 0 && error.empty()) error = errnoText(errno);
    return error;
}

bool appendFile(const std::string& path, std::string_view data) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = writeAll(fd, data);
    // The descriptor is closed even when the write failed.
    return ::close(fd) == 0 && ok;
}

std::string readChunks(const std::string& path, const std::function<void(const char*, std::size_t)>& sink) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errnoText(errno);
    char buffer[64 * 1024];
    std::string error;
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A zero-byte read means end of file.
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errnoText(errno);
            break;
        }
        sink(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return error;
}

std::optional<std::string> readFile(const std::string& path) {
    std::string out;
    if (!readChunks(path, [&](const char* p, std::size_t n) { out.append(p, n); }).empty()) return std::nullopt;
    return out;
}

std::string rename(const std::string& from, const std::string& to) {
    // An existing target is replaced in one step. Moving across file systems fails with EXDEV.
    if (::rename(from.c_str(), to.c_str()) != 0) return errnoText(errno);
    return {};
}

bool remove(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool makeExecutable(const std::string& path) { return ::chmod(path.c_str(), 0700) == 0; }

}  // namespace nimbra::launcher::files
