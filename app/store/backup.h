// Database and configuration copies in the backups folder, and the once-a-day backup.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nimbra {

class DB;

inline constexpr std::size_t BACKUPS_KEPT = 12;

// "20250307-140509" from the local moment.
std::string backup_stamp(std::chrono::system_clock::time_point moment);

struct BackupFiles {
    std::filesystem::path database;              // backups/nimbra-{stamp}.db
    std::optional<std::filesystem::path> config;  // backups/config-{stamp}.json, when config exists
};

// Creates `backups_dir` when absent, copies the database (online backup) and the
// configuration file (bytes and modification time) when it exists. A failure removes what
// this backup had written and throws StoreError with the Portuguese message.
BackupFiles make_backup(DB& db, const std::filesystem::path& backups_dir,
                        const std::filesystem::path& config_path,
                        std::chrono::system_clock::time_point moment);

// The database copies of the backups folder ("nimbra-*.db"), newest first (modification
// time, then name).
std::vector<std::filesystem::path> backup_copies(const std::filesystem::path& backups_dir);

// Deletes all but the `keep` newest "nimbra-*.db" copies (by modification time, then name);
// configuration copies are never touched; a file already gone is no error.
void prune_backups(const std::filesystem::path& backups_dir, std::size_t keep = BACKUPS_KEPT);

// The automatic backup: at most once per local day, counted by the ".last_backup" marker in
// `base_dir`; backups go to base_dir/"backups". Returns true when a backup was made; every
// error is swallowed (the marker is then not written, so the next start tries again) and
// its message goes to `failure` when given.
bool daily_backup(DB& db, const std::filesystem::path& base_dir, const std::filesystem::path& config_path,
                  std::chrono::system_clock::time_point now, std::string* failure = nullptr);

}  // namespace nimbra
