/*
 * Restores the store from a kept copy, and handles a store found damaged at start. restore_backup
 * copies the chosen file to a staging file beside the store and checks it with
 * backup_copy_problem. It then opens it through DB, moves the live store's unsent queues into it
 * or drops its restocks, flags a full synchronisation, and checks it again. Last, it moves the old
 * store with its -wal/-shm into the backups folder and renames the staging file into place.
 * ensure_store_opens opens the store once; only on a NOTADB or CORRUPT error does it find the
 * newest copy that passes the checks, ask through the offer callback and call restore_backup with
 * damaged set.
 */
#include "app/store/restore.h"

#include <system_error>

#include <sqlite3.h>

#include "app/store/backup.h"
#include "app/store/db.h"
#include "app/store/sqlite.h"
#include "app/store/text.h"

namespace nimbra {

namespace fs = std::filesystem;

namespace {

// The store's companion files of WAL mode.
const char* const kCompanions[] = {"-wal", "-shm"};

// Appends the suffix to the whole file name rather than replacing an extension, so "store.db" with
// "-wal" gives "store.db-wal", the name SQLite gives its companion files.
fs::path with_suffix(const fs::path& p, const char* suffix) {
    fs::path out = p;
    out += suffix;
    return out;
}

// Errors go into ec and are ignored, so a missing file or companion is not a failure; this clears
// a staging file before an attempt and after a failed one.
void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
    for (const char* c : kCompanions) fs::remove(with_suffix(p, c), ec);
}

// Moves the file and its companions; on failure puts back what moved and throws.
void move_with_companions(const fs::path& from, const fs::path& to) {
    // Records each rename that completed so the catch undoes exactly those, newest first;
    // companions that did not exist are never renamed and so never recorded.
    std::vector<std::pair<fs::path, fs::path>> moved;
    try {
        fs::rename(from, to);
        moved.emplace_back(from, to);
        for (const char* c : kCompanions) {
            if (fs::exists(with_suffix(from, c))) {
                fs::rename(with_suffix(from, c), with_suffix(to, c));
                moved.emplace_back(with_suffix(from, c), with_suffix(to, c));
            }
        }
    } catch (...) {
        std::error_code ec;
        // The undo uses the error_code overload so a failing rename back cannot replace the
        // original exception, which is rethrown unchanged.
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) fs::rename(it->second, it->first, ec);
        throw;
    }
}

// Keeps the integrity verdict to its first line for the message; with no newline, find returns
// npos and substr takes the whole string.
std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

// Moves the queues of changes not yet sent from the current store into the copy, so that
// what the copy had queued (and was perhaps sent since) is not sent twice, and what the
// current store still has to send is not lost.
void carry_over_queues(DB& copy, const fs::path& current) {
    // The current store is attached to the copy's connection so one statement batch can read the
    // current store's queues and write the copy's queues.
    auto& c = copy.connection();
    {
        // Prepared, bound and run in its own scope so the statement is finished before the
        // transaction starts.
        sql::Statement attach = c.prepare("ATTACH DATABASE ? AS cur");
        attach.bind(1, current.string());
        attach.run();
    }
    try {
        sql::Transaction tx(c);
        // The copy's own queues are emptied first, then refilled in id order from the current
        // store. Product syncs are matched through cloud_id to the copy's local product ids, so a
        // queued sync whose cloud id no product in the copy has is dropped by the join; restocks
        // keep product_id as stored.
        c.exec("DELETE FROM main.pending_restock; DELETE FROM main.pending_product_delete;"
               "DELETE FROM main.pending_product_sync;"
               "INSERT INTO main.pending_restock (product_id, cloud_product_id, quantity, note, created_at) "
               "  SELECT product_id, cloud_product_id, quantity, note, created_at FROM cur.pending_restock ORDER BY id;"
               "INSERT INTO main.pending_product_delete (cloud_product_id, created_at) "
               "  SELECT cloud_product_id, created_at FROM cur.pending_product_delete ORDER BY id;"
               "INSERT INTO main.pending_product_sync (product_id, cloud_product_id, created_at) "
               "  SELECT p.id, q.cloud_product_id, q.created_at FROM cur.pending_product_sync q "
               "  JOIN main.products p ON p.cloud_id = q.cloud_product_id ORDER BY q.id;");
        tx.commit();
    } catch (...) {
        // Detached on the error path too, before rethrowing, so the copy's connection never keeps
        // the current store attached.
        c.exec("DETACH DATABASE cur");
        throw;
    }
    c.exec("DETACH DATABASE cur");
}

// The current store counts as readable only when it exists, opens within two seconds and can
// answer a query on pending_restock; any exception means false, so the restore drops the copy's
// restocks instead of failing.
bool readable_store(const fs::path& p) {
    if (!fs::exists(p)) return false;
    try {
        sql::Connection probe(p, false, std::chrono::seconds(2));
        auto s = probe.prepare("SELECT count(*) FROM pending_restock");
        // count(*) always yields one row, so a step that returns true shows the file parsed and
        // the table is there.
        return s.step();
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::optional<std::string> backup_copy_problem(const fs::path& copy) {
    std::error_code ec;
    // The error_code overload makes a path that cannot be examined read as missing instead of
    // throwing.
    if (!fs::is_regular_file(copy, ec)) return std::string("O arquivo escolhido não existe.");
    try {
        sql::Connection c(copy, false, std::chrono::seconds(2));
        // query_only keeps this check from writing anything to the file it inspects.
        c.exec("PRAGMA query_only=ON");
        auto check = c.prepare("PRAGMA integrity_check");
        std::string verdict;
        // integrity_check gives a single "ok" row for a sound file and one row per problem
        // otherwise; the rows are joined with "; " so only a lone "ok" passes.
        while (check.step()) {
            if (!verdict.empty()) verdict += "; ";
            verdict += check.column(0).text();
        }
        if (verdict != "ok") return "O backup está danificado (verificação de integridade: " + first_line(verdict) + ").";
        // The count is exactly 3 only when products, sales and sale_items all exist as tables.
        auto tables = c.prepare(
            "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('products', 'sales', 'sale_items')");
        if (!tables.step() || tables.column(0).integer() != 3) {
            return std::string("O arquivo escolhido não é um banco de dados do Nimbra Fiscal.");
        }
    } catch (const SqliteError& e) {
        if (is_damaged_store_error(e)) return std::string("O arquivo escolhido não é um banco de dados válido ou está danificado.");
        return std::string("Não foi possível ler o backup: ") + e.what();
    }
    return std::nullopt;
}

// Returns the first copy from backup_copies that passes backup_copy_problem; each copy that fails
// costs a full integrity check before the next is tried.
std::optional<fs::path> newest_good_backup(const fs::path& backups_dir) {
    for (const fs::path& copy : backup_copies(backups_dir)) {
        if (!backup_copy_problem(copy)) return copy;
    }
    return std::nullopt;
}

RestoreOutcome restore_backup(const fs::path& store_path, const fs::path& chosen, const fs::path& backups_dir,
                              std::chrono::system_clock::time_point now, bool damaged) {
    std::error_code exists_ec;
    if (!fs::is_regular_file(chosen, exists_ec)) throw RestoreError("O arquivo escolhido não existe.");
    // Staging sits in the store's own folder, named after the store plus ".restaurando", so the
    // final rename replaces the store in place.
    const fs::path staging = with_suffix(store_path, ".restaurando");
    // Clears a staging file and its companions left by an attempt that did not finish.
    remove_quietly(staging);
    // Checked on a copy beside the store: the chosen file is never changed, and the final
    // rename stays on one file system.
    try {
        fs::copy_file(chosen, staging, fs::copy_options::overwrite_existing);
    } catch (const fs::filesystem_error& e) {
        throw RestoreError(std::string("Não foi possível copiar o backup escolhido: ") + e.code().message());
    }
    try {
        // Checked before DB opens it, so a damaged or foreign file is refused before the schema
        // upgrade writes to it.
        if (auto problem = backup_copy_problem(staging)) throw RestoreError(*problem);
        {
            DB copy(staging);  // the schema upgrade of every opening
            // With damaged set, the current store is never read, even when it would open.
            if (!damaged && readable_store(store_path)) {
                carry_over_queues(copy, store_path);
            } else {
                // Whether the copy's restocks went up since cannot be told, and the cloud
                // adds a restock each time it is sent: they are not sent again.
                copy.connection().exec("DELETE FROM pending_restock");
            }
            // Flagged and closed inside the block, so the DB is closed before the second check and
            // the rename.
            copy.set_full_sync_pending(true);
            copy.close();
        }
        // Checked again after the upgrade and queue changes, so the file put in place is the one
        // that passed.
        if (auto problem = backup_copy_problem(staging)) throw RestoreError(*problem);
    } catch (const RestoreError&) {
        remove_quietly(staging);
        throw;
    } catch (const std::exception& e) {
        remove_quietly(staging);
        throw RestoreError(std::string("O backup não pôde ser preparado: ") + e.what());
    }

    RestoreOutcome out;
    try {
        if (fs::exists(store_path)) {
            fs::create_directories(backups_dir);
            // For example, with damaged set and a stamp S the name is "danificado-S.db"; when that
            // exists, "danificado-S-2.db", then "-3", and so on.
            const std::string name = std::string(damaged ? "danificado-" : "antes-da-restauracao-") + backup_stamp(now);
            fs::path aside = backups_dir / (name + ".db");
            for (int n = 2; fs::exists(aside); ++n) aside = backups_dir / (name + "-" + std::to_string(n) + ".db");
            // The store and its companions move aside before staging takes the name, so no old
            // -wal/-shm is left beside the restored file.
            move_with_companions(store_path, aside);
            out.set_aside = aside;
        }
        try {
            fs::rename(staging, store_path);
        } catch (...) {
            // When the final rename fails, the set-aside store is moved back with its companions
            // and the error continues to the outer catch.
            if (!out.set_aside.empty()) {
                std::error_code ec;
                move_with_companions(out.set_aside, store_path);
            }
            throw;
        }
    } catch (const fs::filesystem_error& e) {
        // Only filesystem_error is caught here; the staging file is removed and the error is
        // reworded with the system message.
        remove_quietly(staging);
        throw RestoreError(std::string("Não foi possível substituir o banco de dados: ") + e.code().message());
    }
    return out;
}

void ensure_store_opens(const fs::path& store_path, const fs::path& backups_dir, const RestoreOffer& offer) {
    try {
        // A successful open returns at once; the probe is closed as it leaves scope.
        DB probe(store_path);
        return;
    } catch (const SqliteError& e) {
        // Errors that are not damage, such as a locked file, go back to the caller unchanged.
        if (!is_damaged_store_error(e)) throw;
    }
    const std::optional<fs::path> copy = newest_good_backup(backups_dir);
    const std::string message = damaged_store_message(store_path, copy);
    // offer is called whether or not a copy exists, so the message is always shown; a refusal, or
    // a yes with no copy, ends in StoreDamagedError.
    if (!offer(message, copy.has_value()) || !copy) {
        throw StoreDamagedError("O banco de dados do Nimbra Fiscal está danificado e não foi restaurado.");
    }
    // damaged is passed as true, so the damaged file is kept aside under the "danificado-" name
    // and its queues are never read.
    restore_backup(store_path, *copy, backups_dir, std::chrono::system_clock::now(), true);
}

bool is_damaged_store_error(const SqliteError& error) {
    // Only these two codes count as damage; every other error code means something else kept the
    // store from opening.
    return error.code() == SQLITE_NOTADB || error.code() == SQLITE_CORRUPT;
}

std::string damaged_store_message(const fs::path& store_path, const std::optional<fs::path>& newest_good) {
    std::string text = "O banco de dados do Nimbra Fiscal (" + store_path.filename().string() +
                       ") está danificado e não pode ser aberto.";
    // Without a copy, the message says nothing can be restored; with one, it names only the copy's
    // file name, not its folder.
    if (!newest_good) {
        return text + "\n\nNenhum backup em bom estado foi encontrado na pasta de backups. O arquivo danificado não "
                      "foi apagado; procure o suporte.";
    }
    return text + "\n\nDeseja restaurar o backup mais recente em bom estado (" + newest_good->filename().string() +
           ")?\nO arquivo danificado será guardado na pasta de backups, sem ser apagado.";
}

}  // namespace nimbra
