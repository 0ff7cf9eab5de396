/*
 * Finds wine and wineserver, boots one prefix in a fresh temporary folder, and runs each program
 * through posix_spawn with wine settings layered over this process's environment. Each run writes
 * its combined standard output and error to the same file in the session folder and enforces a
 * deadline. missing() is empty only when both programs were found and the boot run exited with
 * status 0. After boot the server is made persistent; killAll restarts it, and the destructor
 * kills it only when a session folder was made.
 */
#include "tests/launcher/wine_session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

// Copied into each child's environment by run.
extern char** environ;

namespace nimbra::launcher::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Returns the first PATH directory holding a regular file of that name; empty entries are skipped,
// and an unset PATH gives an empty result. For PATH "/a::/b", "/a" is checked, then "/b".
std::string onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string all = path ? path : "";
    // The loop runs while s <= size so the part after the last colon is checked too; setting e to
    // size then ends the loop with s = size + 1.
    for (std::size_t s = 0, e; s <= all.size(); s = e + 1) {
        e = all.find(':', s);
        if (e == std::string::npos) e = all.size();
        const std::string dir = all.substr(s, e - s);
        if (!dir.empty() && fs::is_regular_file(fs::path(dir) / name)) return (fs::path(dir) / name).string();
    }
    return {};
}

// Empty candidates are misses from onPath and are skipped without touching the filesystem; no
// existing candidate gives an empty result.
std::string firstExisting(const std::vector<std::string>& candidates) {
    for (const auto& c : candidates) {
        if (!c.empty() && fs::is_regular_file(c)) return c;
    }
    return {};
}

}  // namespace

std::string windowsBuild() {
    if (const char* dir = std::getenv("NIMBRA_WINDOWS_BUILD_DIR"); dir && *dir) return dir;
    return std::string(NIMBRA_SOURCE_DIR_PATH) + "/build-windows";
}

// It only adds the drive and turns slashes, with no quoting: "/tmp/x/a b" becomes "Z:\tmp\x\a b".
std::string windowsPath(const std::string& unixPath) {
    std::string out = "Z:" + unixPath;
    for (char& c : out) {
        if (c == '/') c = '\\';
    }
    return out;
}

WineSession::WineSession() {
    // wine64 on PATH comes first, then Debian's fixed location, then plain wine.
    wine_ = firstExisting({onPath("wine64"), "/usr/lib/wine/wine64", onPath("wine")});
    wineserver_ = firstExisting({"/usr/lib/wine/wineserver", "/usr/lib/wine/wineserver64", onPath("wineserver")});
    if (wine_.empty() || wineserver_.empty()) {
        missing_ = "wine64 is not installed";
        return;
    }
    // The folder is made only after both programs are found, so the destructor's dir_ check tells
    // whether a server could have been started.
    dir_ = std::make_unique<TempDir>();
    // The first command boots the prefix; then its server stays up between the programs.
    const Ran boot = run({wine_, "cmd", "/c", "exit"}, {}, std::chrono::seconds(300));
    // A failed boot only records the reason; the server is still made persistent below.
    if (boot.status != 0) missing_ = "wine could not prepare its prefix: " + boot.output;
    run({wineserver_, "-p"}, {}, std::chrono::seconds(60));
}

WineSession::~WineSession() {
    if (dir_) run({wineserver_, "-k"}, {}, std::chrono::seconds(60));
}

std::string WineSession::localAppData() const {
    return prefix() + "/drive_c/users/" + kUser + "/AppData/Local";
}

void WineSession::killAll() const {
    // -k ends every program of the prefix, and the -p that follows brings a persistent server up
    // again for later runs.
    run({wineserver_, "-k"}, {}, std::chrono::seconds(60));
    run({wineserver_, "-p"}, {}, std::chrono::seconds(60));
}

Ran WineSession::run(const std::vector<std::string>& args, const std::map<std::string, std::string>& vars,
                     std::chrono::seconds limit) const {
    // USER is kUser so the prefix's profile folder matches localAppData(). The empty mscoree and
    // mshtml overrides disable those DLLs, and WINEDEBUG=-all silences wine's debug channels.
    std::map<std::string, std::string> all = {{"WINEPREFIX", prefix()},
                                              {"WINEDEBUG", "-all"},
                                              {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                                              {"USER", kUser},
                                              {"LANG", "C.UTF-8"},
                                              {"LC_ALL", "C.UTF-8"}};
    // The caller's vars replace these defaults. An empty value removes the variable, because the
    // inherited copy is dropped below and empty values are never added.
    for (const auto& [k, v] : vars) all[k] = v;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        // Inherited variables named in `all` are dropped so each appears once; DISPLAY and
        // WAYLAND_DISPLAY are always dropped so programs see no display.
        if (!all.count(name) && name != "DISPLAY" && name != "WAYLAND_DISPLAY") env.push_back(entry);
    }
    for (const auto& [k, v] : all) {
        if (!v.empty()) env.push_back(k + "=" + v);
    }
    std::vector<char*> argv, envp;
    // posix_spawn needs mutable char pointers, so the arguments are copied; argStore and env must
    // outlive the spawn call.
    std::vector<std::string> argStore = args;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // One file serves every run and is truncated each time, so only the latest run's output
    // survives.
    const std::string outputPath = *dir_ / "output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so a program reading input sees end of file. Standard error is
    // duplicated onto the output file, so both streams interleave there.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid;
    Ran result;
    // posix_spawn does not search PATH, so args[0] must be a path to the program.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn returns status -1 with empty output.
    if (rc != 0) return result;
    const auto deadline = Clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        // Past the deadline the child is killed and reaped so no zombie remains; status stays -1
        // and the partial output is returned.
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.output = readText(outputPath);
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A signal-ended child maps to 128 plus the signal, as a shell does: SIGKILL gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.output = readText(outputPath);
    return result;
}

}  // namespace nimbra::launcher::test
