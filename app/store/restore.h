// Putting a kept copy back in place of the store, and what to do when the store itself is
// damaged at start. Nothing here opens a window: the callers ask the user.
//
// A restore never deletes anything: the store it replaces is moved into the backups folder
// under a name the daily pruning never touches ("antes-da-restauracao-…" or
// "danificado-…"), and a copy that fails the checks changes nothing.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace nimbra {

class SqliteError;

// A refused restore; what() is the Portuguese reason for the user.
class RestoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Nothing when the file is a sound store of this program (integrity_check "ok" and the
// sales tables present), else the Portuguese reason. Reads only; never changes the file.
std::optional<std::string> backup_copy_problem(const std::filesystem::path& copy);

// The newest copy that passes backup_copy_problem, if any.
std::optional<std::filesystem::path> newest_good_backup(const std::filesystem::path& backups_dir);

struct RestoreOutcome {
    std::filesystem::path set_aside;  // where the replaced store now is (empty when there was none)
};

// Replaces the store at `store_path` by `chosen`. The caller has closed every connection to
// the store. Steps: copy `chosen` beside the store, check it (integrity_check), bring it to
// the current schema, carry over the current store's queue of changes not yet sent when
// that store can be read, mark it so the next synchronisation makes one complete pass, then
// move the current store (with its -wal/-shm) aside and put the checked copy in its place.
// `damaged` names the aside copy "danificado-…". Throws RestoreError; on any failure the
// store is as it was.
RestoreOutcome restore_backup(const std::filesystem::path& store_path, const std::filesystem::path& chosen,
                              const std::filesystem::path& backups_dir, std::chrono::system_clock::time_point now,
                              bool damaged = false);

// Whether an error from opening the store means the file itself is damaged (not a
// database, corrupt) rather than locked or missing.
bool is_damaged_store_error(const SqliteError& error);

// The message shown at start for a damaged store, offering the newest good copy when there is one.
std::string damaged_store_message(const std::filesystem::path& store_path,
                                  const std::optional<std::filesystem::path>& newest_good);

// The opening check at start. Opens the store once; when the file is damaged, asks
// `offer(message, has_copy)` whether to restore the newest good copy and, on yes, restores
// it with the damaged file kept aside. Returns normally when the store can be opened (as
// it was, or restored); throws when it cannot: StoreDamagedError when damaged and not
// restored, any other opening error as it came.
class StoreDamagedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
using RestoreOffer = std::function<bool(const std::string& message, bool has_copy)>;
void ensure_store_opens(const std::filesystem::path& store_path, const std::filesystem::path& backups_dir,
                        const RestoreOffer& offer);

}  // namespace nimbra
