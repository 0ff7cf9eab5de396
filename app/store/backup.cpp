/*
 * Makes stamped copies of the database and the configuration file in a backups folder, lists them
 * newest first, and prunes the oldest. daily_backup ties these together. It compares a marker file
 * holding the date of the last success against today, calls make_backup, then rewrites the marker
 * and prunes. Failures in those last two steps are swallowed. make_backup either leaves a complete
 * pair or removes both files and throws StoreError.
 */
#include "app/store/backup.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "app/core/file_io.h"
#include "app/store/db.h"
#include "app/store/store_error.h"
#include "app/store/text.h"

namespace nimbra {

namespace fs = std::filesystem;

std::string backup_stamp(std::chrono::system_clock::time_point moment) {
    // Local time to the second, with fields from largest to smallest, so names sort in time order
    // as plain text.
    return local_time_text(moment, "%Y%m%d-%H%M%S");
}

BackupFiles make_backup(DB& db, const fs::path& backups_dir, const fs::path& config_path,
                        std::chrono::system_clock::time_point moment) {
    const std::string stamp = backup_stamp(moment);
    BackupFiles files;
    files.database = backups_dir / ("nimbra-" + stamp + ".db");
    const fs::path config_copy = backups_dir / ("config-" + stamp + ".json");
    try {
        fs::create_directories(backups_dir);
        db.backup_to(files.database);
        if (!config_path.empty() && fs::exists(config_path)) {
            const std::optional<std::string> bytes = read_file_bytes(config_path);
            if (!bytes) throw StoreError("o arquivo de configurações não pôde ser lido");
            write_file_atomically(config_copy, with_suffix(config_copy, ".tmp"), *bytes);
            // The copy takes the original's modification time, so it shows when the settings last
            // changed rather than when the backup ran.
            fs::last_write_time(config_copy, fs::last_write_time(config_path));
            files.config = config_copy;
        }
    } catch (const std::exception& e) {
        // Half a backup would pass for a whole one: nothing of this one stays.
        std::error_code ec;
        fs::remove(files.database, ec);
        fs::remove(config_copy, ec);
        // Filesystem errors are described from their system error code via write_failure_reason;
        // any other exception keeps its own message.
        const auto* system = dynamic_cast<const fs::filesystem_error*>(&e);
        const std::string reason = system ? write_failure_reason(system->code().value()) : std::string(e.what());
        throw StoreError("Não foi possível fazer a cópia de segurança em " + path_to_utf8(backups_dir) + ": " + reason);
    }
    return files;
}

std::vector<fs::path> backup_copies(const fs::path& backups_dir) {
    struct Copy {
        fs::file_time_type modified;
        fs::path path;
    };
    std::vector<Copy> copies;
    std::error_code ec;
    // A missing or unreadable folder ends the loop with ec set, giving an empty list instead of an
    // exception.
    for (fs::directory_iterator it(backups_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Keeps only names starting with "nimbra-" and ending in ".db". The 7-character prefix
        // plus the 3-character suffix make the 10-character minimum, so config copies and .tmp
        // files are skipped.
        if (name.size() < 10 || name.rfind("nimbra-", 0) != 0 || name.substr(name.size() - 3) != ".db") continue;
        std::error_code file_ec;
        if (!it->is_regular_file(file_ec)) continue;
        const auto modified = fs::last_write_time(it->path(), file_ec);
        if (file_ec) continue;
        copies.push_back({modified, it->path()});
    }
    // Newest first; equal times fall back to the stamp in the name.
    std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
        if (a.modified != b.modified) return a.modified > b.modified;
        return a.path.filename() > b.path.filename();
    });
    std::vector<fs::path> out;
    out.reserve(copies.size());
    for (const Copy& c : copies) out.push_back(c.path);
    return out;
}

void prune_backups(const fs::path& backups_dir, std::size_t keep) {
    const std::vector<fs::path> copies = backup_copies(backups_dir);
    // Entries from index keep onward are the oldest. With keep at 0, every copy is removed. A
    // failed removal is ignored and the loop goes on.
    for (std::size_t i = keep; i < copies.size(); ++i) {
        std::error_code remove_ec;
        fs::remove(copies[i], remove_ec);
    }
}

bool daily_backup(DB& db, const fs::path& base_dir, const fs::path& config_path,
                  std::chrono::system_clock::time_point now, std::string* failure) {
    std::string today;
    const fs::path marker = base_dir / ".last_backup";
    try {
        today = local_date_text(now);
        std::error_code ec;
        if (fs::exists(marker, ec)) {
            std::ifstream in(marker, std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            // Trimming lets a marker with a trailing newline still match, so a second call on the
            // same local day returns false without copying.
            if (trim(content.str()) == today) return false;
        }
        make_backup(db, base_dir / "backups", config_path, now);
    } catch (const std::exception& e) {
        if (failure != nullptr) *failure = e.what();
        return false;
    } catch (...) {
        return false;
    }
    // The marker is written only after a successful backup. If writing it fails, the next call on
    // the same day backs up again.
    try {
        write_file_atomically(marker, with_suffix(marker, ".tmp"), today);
    } catch (...) {
    }
    try {
        prune_backups(base_dir / "backups");
    } catch (...) {
    }
    return true;
}

}  // namespace nimbra
