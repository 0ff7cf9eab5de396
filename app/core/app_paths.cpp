/*
 * Works out where the program keeps its files and prepares that folder. home_folder and
 * data_folder read an Environment under Windows or POSIX rules, and AppPaths::under names every
 * file inside the chosen base folder. prepare_app_paths creates the base folder, using the home
 * folder when the data folder cannot be made, and also records the earlier edition's folder.
 * migrate_from_earlier_edition copies the old database and configuration only where the new ones
 * are absent. init_app_paths stores one AppPaths for the process under a mutex, and app_paths
 * throws if it is called before that.
 */
#include "app/core/app_paths.h"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "app/core/file_io.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>
#endif

namespace nimbra {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFolderName = "NimbraFiscal";
constexpr std::string_view kEarlierFolderName = "Zandrel";

// A variable that is set but empty counts as unset, so HOME="" falls through to the next source.
std::optional<std::string> non_empty(const Environment& env, const std::string& name) {
    std::optional<std::string> v = env.get(name);
    if (v && v->empty()) return std::nullopt;
    return v;
}

#ifndef _WIN32
std::string password_database_home() {
    // sysconf returns -1 when the system sets no limit, and then a 16384-byte buffer is used. If
    // the lookup fails or finds no entry, the result is "/".
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr && pw.pw_dir)
        return pw.pw_dir;
    return "/";
}
#endif

// Content, times and permission bits of `from` into a new file `to`. Goes through
// `to`.migrating so that `to` appears whole or not at all.
void copy_with_times(const fs::path& from, const fs::path& to) {
    fs::path temp = to;
    // For example, "nimbra.db" is written first as "nimbra.db.migrating".
    temp += ".migrating";
    try {
#ifdef _WIN32
        // CopyFileW keeps the last-write time and the attributes.
        if (!CopyFileW(from.c_str(), temp.c_str(), FALSE))
            throw fs::filesystem_error("copy", from, temp, std::error_code(static_cast<int>(GetLastError()), std::system_category()));
        if (!MoveFileExW(temp.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
            throw fs::filesystem_error("rename", temp, to, std::error_code(static_cast<int>(GetLastError()), std::system_category()));
#else
        struct stat st {};
        if (::stat(from.c_str(), &st) != 0) throw fs::filesystem_error("stat", from, std::error_code(errno, std::generic_category()));
        // Only regular files are copied; a directory or a device fails with not_supported.
        if (!S_ISREG(st.st_mode)) throw fs::filesystem_error("copy", from, std::make_error_code(std::errc::not_supported));
        fs::copy_file(from, temp, fs::copy_options::overwrite_existing);
        // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the
        // file-type bits of st_mode.
        fs::permissions(temp, static_cast<fs::perms>(st.st_mode & 07777));
        // utimensat takes the access time at index 0 and the modification time at index 1.
        const timespec times[2] = {st.st_atim, st.st_mtim};
        if (::utimensat(AT_FDCWD, temp.c_str(), times, 0) != 0)
            throw fs::filesystem_error("utimensat", temp, std::error_code(errno, std::generic_category()));
        // An existing destination is never replaced. On Windows, MoveFileExW without
        // MOVEFILE_REPLACE_EXISTING also fails in that case.
        if (fs::exists(to)) throw fs::filesystem_error("copy", to, std::make_error_code(std::errc::file_exists));
        fs::rename(temp, to);
#endif
    } catch (...) {
        // Any failure removes the partial temporary file, ignores errors from that removal and
        // rethrows the first exception.
        std::error_code ec;
        fs::remove(temp, ec);
        throw;
    }
}

// Success means the folder exists afterwards, so a folder that was already there counts, and
// errors are not thrown.
bool create_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    return fs::is_directory(folder, ec);
}

std::mutex& paths_mutex() {
    static std::mutex m;
    return m;
}
std::optional<AppPaths>& process_paths() {
    static std::optional<AppPaths> p;
    return p;
}

}  // namespace

fs::path home_folder(const Environment& env, PathRules rules) {
    if (rules == PathRules::Windows) {
        if (auto profile = non_empty(env, "USERPROFILE")) return path_from_utf8(*profile);
        // If HOMEDRIVE is absent or empty, HOMEPATH is used alone; otherwise "C:" + "\Users\a"
        // gives "C:\Users\a".
        auto drive = env.get("HOMEDRIVE").value_or("");
        if (auto homepath = non_empty(env, "HOMEPATH")) return path_from_utf8(drive + *homepath);
        return fs::path(".");
    }
    if (auto home = non_empty(env, "HOME")) return path_from_utf8(*home);
#ifdef _WIN32
    return fs::path(".");
#else
    return fs::path(password_database_home());
#endif
}

fs::path data_folder(const Environment& env, std::string_view folder_name, PathRules rules) {
    const fs::path name = path_from_utf8(folder_name);
    // LOCALAPPDATA is checked first under both rules. Set but empty, it gives just the folder
    // name, which is relative to the working directory.
    if (std::optional<std::string> local = env.get("LOCALAPPDATA")) {
        if (local->empty()) return name;
        return path_from_utf8(*local) / name;
    }
    if (rules == PathRules::Windows) return home_folder(env, rules) / name;
    // XDG: an empty or relative XDG_DATA_HOME is to be ignored. Absolute in the POSIX sense
    // (a leading slash), whatever the host: on Windows "/x" has no drive and is not absolute.
    if (auto xdg = non_empty(env, "XDG_DATA_HOME"); xdg && xdg->front() == '/')
        return path_from_utf8(*xdg) / name;
    return home_folder(env, rules) / ".local" / "share" / name;
}

AppPaths AppPaths::under(fs::path base_dir, fs::path old_base_dir) {
    AppPaths p;
    p.DB_PATH = base_dir / "nimbra.db";
    p.CONFIG_PATH = base_dir / "config.json";
    p.DIAGNOSTICS_PATH = base_dir / "diagnostico-travamento.log";
    p.ERROR_LOG_PATH = base_dir / "error.log";
    p.BACKUPS_DIR = base_dir / "backups";
    p.LAST_BACKUP_PATH = base_dir / ".last_backup";
    p.BASE_DIR = std::move(base_dir);
    p.OLD_BASE_DIR = std::move(old_base_dir);
    return p;
}

AppPaths prepare_app_paths(const Environment& env, PathRules rules) {
    fs::path base = data_folder(env, kFolderName, rules);
    if (!create_folder(base)) {
        base = home_folder(env, rules) / path_from_utf8(kFolderName);
        // Unlike create_folder, this overload throws when it fails.
        fs::create_directories(base);
        if (!fs::is_directory(base))
            throw fs::filesystem_error("create_directories", base, std::make_error_code(std::errc::not_a_directory));
    }
    // The earlier folder is found by the same rules but is not created.
    return AppPaths::under(base, data_folder(env, kEarlierFolderName, rules));
}

MigrationResult migrate_from_earlier_edition(const AppPaths& paths) noexcept {
    MigrationResult result;
    try {
        // The old database cupom.db is copied under the new name nimbra.db.
        const fs::path old_db = paths.OLD_BASE_DIR / "cupom.db";
        // The copy runs only when no new file exists, so existing data is never overwritten. If
        // the database copy throws, the configuration step is skipped.
        if (!fs::exists(paths.DB_PATH) && fs::exists(old_db)) {
            copy_with_times(old_db, paths.DB_PATH);
            result.database_copied = true;
        }
        const fs::path old_config = paths.OLD_BASE_DIR / "config.json";
        if (!fs::exists(paths.CONFIG_PATH) && fs::exists(old_config)) {
            copy_with_times(old_config, paths.CONFIG_PATH);
            result.config_copied = true;
        }
    } catch (...) {
        // The program starts with an empty database or the default configuration.
    }
    return result;
}

const AppPaths& init_app_paths(AppPaths paths) {
    std::lock_guard lock(paths_mutex());
    process_paths() = std::move(paths);
    return *process_paths();
}

const AppPaths& app_paths() {
    std::lock_guard lock(paths_mutex());
    // A call before init_app_paths is a programming error and throws std::logic_error.
    if (!process_paths()) throw std::logic_error("app_paths() before init_app_paths()");
    return *process_paths();
}

}  // namespace nimbra
