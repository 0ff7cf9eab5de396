/*
 * Implements the POSIX side of the platform: starting child processes with fork and execve,
 * desktop message boxes through zenity or kdialog, local time, and the temporary, home and
 * executable folders. Both process starters build an ExecPlan before forking and pass it to
 * execChild. execChild reports any failure by writing errno into a close-on-exec pipe, so the
 * parent can tell a failed exec (an int arrives) from a successful one (the pipe closes empty).
 * runAndWait then reaps the child and reads its exit code. startDetached forks twice under a new
 * session, so the program outlives the launcher without being its child.
 */
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/files.h"
#include "launcher/platform.h"

// The process's own environment, copied by messageBox for the dialog child and by
// processEnvironment.
extern char** environ;

namespace nimbra::launcher {
namespace {

// Everything the child needs is prepared before fork: after it only
// async-signal-safe calls are made.
struct ExecPlan {
    // The stores own the strings and argv and envp point into their buffers. The stores must
    // therefore not change once the constructor has taken the pointers.
    std::vector<std::string> argvStore;
    std::vector<char*> argv;
    std::vector<char*> envp;
    std::vector<std::string> envStore;
    std::string dir;

    // Example: program /opt/app with args {"-v"} gives argv {"/opt/app", "-v", null}; execve needs
    // the closing null in both arrays.
    explicit ExecPlan(const ProcessSpec& spec) : envStore(spec.environment), dir(spec.workingDirectory) {
        argvStore.push_back(spec.program);
        argvStore.insert(argvStore.end(), spec.args.begin(), spec.args.end());
        for (auto& a : argvStore) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
};

// Sends errno as the raw bytes of an int. The write result is not checked because the child exits
// right after.
void writeErrno(int fd, int err) {
    ssize_t ignored = ::write(fd, &err, sizeof err);
    (void)ignored;
}

// Runs in the child: standard handles to the null device, folder, program.
[[noreturn]] void execChild(const ExecPlan& plan, const std::string& program, int errorFd) {
    // Clears any signal mask inherited from the launcher, so the program starts with no blocked
    // signals.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // A failure before execve is reported the same way as an exec failure: errno over the pipe and
    // exit status 127.
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) {
        writeErrno(errorFd, errno);
        _exit(127);
    }
    for (int fd = 0; fd < 3; ++fd) {
        if (::dup2(null, fd) < 0) {
            writeErrno(errorFd, errno);
            _exit(127);
        }
    }
    // If open returned 0, 1 or 2, that descriptor is now a standard handle and must stay open.
    if (null > 2) ::close(null);
    if (!plan.dir.empty() && ::chdir(plan.dir.c_str()) != 0) {
        writeErrno(errorFd, errno);
        _exit(127);
    }
    ::execve(program.c_str(), plan.argv.data(), plan.envp.data());
    // Reached only when execve failed. On success the close-on-exec write end closes with nothing
    // written.
    writeErrno(errorFd, errno);
    _exit(127);
}

// Reads the child's exec error from the close-on-exec pipe; 0 when exec succeeded.
int readExecError(int fd) {
    int err = 0;
    ssize_t n;
    do {
        n = ::read(fd, &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    // Only a full int counts as an error. An empty read (the pipe closed at exec) gives 0, which
    // is taken as a successful start.
    return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

int waitFor(pid_t pid) {
    int status = 0;
    // Retries after EINTR. Any other failure returns -1, and runAndWait then leaves the exit code
    // at -1.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

// Returns the first executable regular file with this name in an absolute PATH entry, or an empty
// string; relative and empty entries are skipped.
std::string findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string all(path);
    std::size_t start = 0;
    // The <= bound also visits a trailing empty entry. For PATH "/usr/bin:", start goes 0, then 9
    // (empty entry, skipped), then 10, which ends the loop.
    while (start <= all.size()) {
        std::size_t end = all.find(':', start);
        if (end == std::string::npos) end = all.size();
        const std::string dir = all.substr(start, end - start);
        if (!dir.empty() && dir.front() == '/') {
            const std::string candidate = files::join(dir, name);
            if (files::isFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = end + 1;
    }
    return {};
}

}  // namespace

ExitStatus SystemPlatform::runAndWait(const ProcessSpec& spec) {
    ExitStatus result;
    ExecPlan plan(spec);
    int fds[2];
    // With O_CLOEXEC on both ends, the child's write end closes at a successful exec, and that is
    // how the parent learns the start worked.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        result.error = std::strerror(errno);
        return result;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        result.error = std::strerror(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return result;
    }
    if (pid == 0) {
        ::close(fds[0]);
        execChild(plan, spec.program, fds[1]);
    }
    ::close(fds[1]);
    // The parent's write end is closed first, or this read would never see end of file. The read
    // blocks until the child execs or reports an error.
    const int err = readExecError(fds[0]);
    // The child is reaped even after an exec failure, so no zombie is left.
    const int status = waitFor(pid);
    if (err != 0) {
        result.error = std::strerror(err);
        return result;
    }
    result.started = true;
    // A child that ended by a signal keeps code -1 while started stays true.
    if (status >= 0 && WIFEXITED(status)) result.code = WEXITSTATUS(status);
    return result;
}

std::string SystemPlatform::startDetached(const ProcessSpec& spec) {
    ExecPlan plan(spec);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::strerror(errno);
    // Fork twice so that the application is nobody's child and leaves no zombie.
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return std::strerror(err);
    }
    // The middle child starts a new session so the grandchild has no controlling terminal. It then
    // forks and exits at once.
    if (pid == 0) {
        ::close(fds[0]);
        if (::setsid() < 0) {
            writeErrno(fds[1], errno);
            _exit(127);
        }
        const pid_t grandchild = ::fork();
        if (grandchild < 0) {
            writeErrno(fds[1], errno);
            _exit(127);
        }
        if (grandchild == 0) execChild(plan, spec.program, fds[1]);
        // The middle child's status is never looked at. The parent only waits so it does not leave
        // a zombie.
        _exit(0);
    }
    ::close(fds[1]);
    // The grandchild holds the write end until exec or until it writes errno. The middle child's
    // copy has closed at its _exit, so the read ends exactly then.
    const int err = readExecError(fds[0]);
    waitFor(pid);
    return err ? std::string(std::strerror(err)) : std::string();
}

// Always prints to stderr. A dialog is tried only when an X11 or Wayland display is named, with
// zenity preferred over kdialog, and nothing more happens when neither is on PATH.
void SystemPlatform::messageBox(const std::string& title, const std::string& text, unsigned flags) {
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) return;

    ProcessSpec spec;
    for (char** e = environ; *e; ++e) spec.environment.emplace_back(*e);
    if (const std::string zenity = findOnPath("zenity"); !zenity.empty()) {
        spec.program = zenity;
        // Only the exact values kIconError and kIconWarning choose error and warning boxes; any
        // other flags, kIconInformation included, give --info.
        const char* kind = flags == kIconError ? "--error" : flags == kIconWarning ? "--warning" : "--info";
        spec.args = {kind, "--no-markup", "--title=" + title, "--text=" + text};
    } else if (const std::string kdialog = findOnPath("kdialog"); !kdialog.empty()) {
        spec.program = kdialog;
        const char* kind = flags == kIconError ? "--error" : flags == kIconWarning ? "--sorry" : "--msgbox";
        spec.args = {"--title", title, kind, text};
    } else {
        return;
    }
    // Blocks until the dialog is closed; its exit status is ignored.
    runAndWait(spec);
}

std::chrono::system_clock::time_point SystemPlatform::now() { return std::chrono::system_clock::now(); }

LocalTime SystemPlatform::toLocal(std::chrono::system_clock::time_point t) {
    const time_t secs = std::chrono::system_clock::to_time_t(t);
    // tzset rereads TZ so that localtime_r uses the current zone.
    tzset();
    struct tm tm {};
    localtime_r(&secs, &tm);
    LocalTime out;
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    // tm_gmtoff is seconds east of UTC, the same sign as offsetSeconds, for example -10800 at
    // UTC-3.
    out.offsetSeconds = static_cast<int>(tm.tm_gmtoff);
    return out;
}

std::string SystemPlatform::temporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? std::string(tmp) : std::string("/tmp");
}

std::string SystemPlatform::homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    // Without HOME, the home folder comes from the user's password entry, or is empty when that is
    // missing too.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

std::string SystemPlatform::executableFolder() {
    char buffer[PATH_MAX];
    // readlink writes no terminator, so the length n gives the size of the path.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    std::string path(buffer, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    // For "/opt/nimbra/launcher" this gives "/opt/nimbra". A program at the root keeps "/" instead
    // of an empty string.
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

Environment SystemPlatform::processEnvironment() {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) entries.emplace_back(*e);
    return Environment::fromEntries(entries, false);
}

}  // namespace nimbra::launcher
