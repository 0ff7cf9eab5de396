// A tiny program the launcher carries or installs in tests. Probes answer as the
// environment says; a normal start writes what the program saw to $NIMBRA_TEST_APP_REPORT.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string("<unset>");
}

std::string self() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

bool isNullDevice(int fd) {
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat("/dev/null", &b) == 0 && S_ISCHR(a.st_mode) && a.st_rdev == b.st_rdev;
}

void appendLine(const std::string& path, const std::string& line) {
    if (path == "<unset>") return;
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

// True when this program's own file ends with the mark the tests append to a broken update.
bool markedBroken() {
    constexpr char kMark[] = "NIMBRA-TEST-BROKEN-COMPONENTS";
    const std::size_t n = sizeof kMark - 1;
    FILE* f = std::fopen(self().c_str(), "rb");
    if (!f) return false;
    char tail[sizeof kMark] = {};
    const bool marked = std::fseek(f, -static_cast<long>(n), SEEK_END) == 0 && std::fread(tail, 1, n, f) == n &&
                        std::memcmp(tail, kMark, n) == 0;
    std::fclose(f);
    return marked;
}

// The first entry of LD_LIBRARY_PATH, or "system" when the variable is unset or empty.
std::string libraryFolder() {
    const char* v = std::getenv("LD_LIBRARY_PATH");
    if (!v || !*v) return "system";
    std::string s(v);
    return s.substr(0, s.find(':'));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--probe-runtime") == 0) {
        appendLine(env("NIMBRA_TEST_APP_PROBES"), "runtime " + self() + " " + env("LD_LIBRARY_PATH"));
        const std::string want = env("NIMBRA_TEST_APP_RUNTIME");
        if (want == "<unset>") return 0;
        return want == libraryFolder() ? 0 : 3;
    }
    if (argc == 2 && std::strcmp(argv[1], "--probe-components") == 0) {
        appendLine(env("NIMBRA_TEST_APP_PROBES"), "components " + self() + " " + env("LD_LIBRARY_PATH"));
        if (env("NIMBRA_TEST_APP_VANISH") == "1") unlink(self().c_str());
        return env("NIMBRA_TEST_APP_COMPONENTS") == "missing" || markedBroken() ? 4 : 0;
    }
    const std::string report = env("NIMBRA_TEST_APP_REPORT");
    if (report == "<unset>") return 2;
    char cwd[PATH_MAX];
    std::string text = "exe=" + self() + "\n";
    text += "argc=" + std::to_string(argc) + "\n";
    for (int i = 1; i < argc; ++i) text += std::string("arg=") + argv[i] + "\n";
    text += std::string("cwd=") + (getcwd(cwd, sizeof cwd) ? cwd : "") + "\n";
    text += "version=" + env("NIMBRA_LAUNCHER_VERSION") + "\n";
    text += "ld=" + env("LD_LIBRARY_PATH") + "\n";
    text += std::string("null_handles=") + (isNullDevice(0) && isNullDevice(1) && isNullDevice(2) ? "yes" : "no") + "\n";
    text += "session=" + std::to_string(getsid(0)) + "\n";
    // Written whole, then renamed: the test polls for the file.
    const std::string temp = report + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "w");
    if (!f) return 1;
    std::fputs(text.c_str(), f);
    std::fclose(f);
    return std::rename(temp.c_str(), report.c_str()) == 0 ? 0 : 1;
}
