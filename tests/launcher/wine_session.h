// One wine prefix for a test suite that runs the Windows cross build under Debian's wine64:
// the prefix is booted once, its wineserver kept alive between programs and killed at the
// end. The prefix's Windows user is "João Silva", so the profile folder (LOCALAPPDATA) has
// non-ASCII letters and a blank, as many shops' have.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/launcher/support.h"

namespace nimbra::launcher::test {

// The Windows build folder (NIMBRA_WINDOWS_BUILD_DIR, or build-windows in the source tree).
std::string windowsBuild();
// Wine maps the Unix root to drive Z:.
std::string windowsPath(const std::string& unixPath);

struct Ran {
    int status = -1;  // -1: did not end in time
    std::string output;
};

class WineSession {
public:
    static constexpr const char* kUser = "João Silva";

    // Empty missing() when wine is installed and the prefix booted.
    WineSession();
    ~WineSession();
    WineSession(const WineSession&) = delete;
    WineSession& operator=(const WineSession&) = delete;

    const std::string& missing() const { return missing_; }
    const std::string& wine() const { return wine_; }
    std::string folder() const { return dir_->path(); }
    std::string prefix() const { return *dir_ / "prefix"; }
    // C:\users\João Silva\AppData\Local, as a Unix path.
    std::string localAppData() const;

    // Runs a program with the wine settings over this process's environment, standard output
    // and error to a file; waits at most `limit`.
    Ran run(const std::vector<std::string>& args, const std::map<std::string, std::string>& vars = {},
            std::chrono::seconds limit = std::chrono::seconds(240)) const;
    // Ends every program of the prefix (the server stays startable).
    void killAll() const;

private:
    std::string wine_, wineserver_, missing_;
    std::unique_ptr<TempDir> dir_;
};

// Skips, or fails when NIMBRA_WINE_TESTS=required (the test command), with the reason.
#define NIMBRA_REQUIRE_WINE(reason)                                                  \
    do {                                                                             \
        const char* required = std::getenv("NIMBRA_WINE_TESTS");                     \
        if (required && std::string(required) == "required") FAIL() << (reason);     \
        GTEST_SKIP() << (reason);                                                    \
    } while (false)

}  // namespace nimbra::launcher::test
