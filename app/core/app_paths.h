// The program's identity and its data folder: where the database, the configuration,
// the diagnostics, the error report and the backups live, and the one-time carry-over
// from the earlier edition ("Zandrel").
#pragma once

#include <filesystem>
#include <string_view>

#include "app/core/environment.h"
#include "common/build_settings.h"

namespace nimbra {

inline constexpr std::string_view APP_NAME = "Nimbra Fiscal";
inline constexpr std::string_view APP_VERSION = "2.7.1";
static_assert(APP_VERSION == std::string_view(build::kAppVersion), "APP_VERSION and the project version differ");

enum class PathRules { Windows, Posix };
#ifdef _WIN32
inline constexpr PathRules kNativePathRules = PathRules::Windows;
#else
inline constexpr PathRules kNativePathRules = PathRules::Posix;
#endif

// Windows: USERPROFILE, else HOMEDRIVE + HOMEPATH. POSIX: HOME, else the password database.
std::filesystem::path home_folder(const Environment& env, PathRules rules = kNativePathRules);

// The folder that holds `folder_name` before any fallback:
//  Windows: LOCALAPPDATA joined with it; LOCALAPPDATA unset: the home folder joined with it.
//  POSIX:   LOCALAPPDATA when set; otherwise $XDG_DATA_HOME (absolute) or ~/.local/share.
// A LOCALAPPDATA set to an empty value gives the relative path `folder_name`.
std::filesystem::path data_folder(const Environment& env, std::string_view folder_name,
                                  PathRules rules = kNativePathRules);

struct AppPaths {
    std::filesystem::path BASE_DIR;
    std::filesystem::path OLD_BASE_DIR;      // the earlier edition's folder, only read
    std::filesystem::path DB_PATH;           // nimbra.db
    std::filesystem::path CONFIG_PATH;       // config.json
    std::filesystem::path DIAGNOSTICS_PATH;  // diagnostico-travamento.log
    std::filesystem::path ERROR_LOG_PATH;    // error.log
    std::filesystem::path BACKUPS_DIR;       // backups
    std::filesystem::path LAST_BACKUP_PATH;  // .last_backup

    static AppPaths under(std::filesystem::path base_dir, std::filesystem::path old_base_dir);
};

// Computes BASE_DIR and creates it with its parents; when that fails, uses the home folder
// joined with "NimbraFiscal" instead. Throws std::filesystem::filesystem_error when that
// fails too (the program then stops before any window).
AppPaths prepare_app_paths(const Environment& env, PathRules rules = kNativePathRules);

struct MigrationResult {
    bool database_copied = false;
    bool config_copied = false;
};

// First start after the earlier edition: copies OLD_BASE_DIR/cupom.db to DB_PATH and
// OLD_BASE_DIR/config.json to CONFIG_PATH, each only when its target is missing, with
// content, times and permissions. Only the main database file, never its journals. Any
// failure ends the step silently (the second copy is not tried after a failed first). A
// copy goes through a temporary file, so a failure never leaves a partial target behind.
MigrationResult migrate_from_earlier_edition(const AppPaths& paths) noexcept;

// The paths of this run, fixed once at start by the program.
const AppPaths& init_app_paths(AppPaths paths);
// Throws std::logic_error before init_app_paths.
const AppPaths& app_paths();

}  // namespace nimbra
