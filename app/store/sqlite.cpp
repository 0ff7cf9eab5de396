/*
 * Wraps the sqlite3 C API in owning C++ objects and turns every failed result code into a thrown
 * SqliteError. Each failure goes through throw_for and throw_sqlite_error, which keep SQLite's
 * primary and extended codes and swap in a Portuguese user message for disk faults. A Connection
 * owns the handle and a cache of prepared Statements keyed by SQL text; each Statement borrows
 * that handle and must be finalized before it is closed, which close() ensures by clearing the
 * cache first. Transaction picks BEGIN IMMEDIATE or a savepoint from the connection's autocommit
 * state. backup_database copies a live database through a second Connection.
 */
#include "app/store/sqlite.h"

#include "app/core/file_io.h"

#include <sqlite3.h>

#include <stdexcept>
#include <system_error>

namespace nimbra {

bool SqliteError::is_constraint() const noexcept { return code_ == SQLITE_CONSTRAINT; }
// PRIMARY KEY clashes count as uniqueness too, so a duplicate id and a duplicate UNIQUE column
// read the same to callers; the extended code is only this precise because Connection turns
// extended result codes on.
bool SqliteError::is_unique() const noexcept {
    return extended_code_ == SQLITE_CONSTRAINT_UNIQUE || extended_code_ == SQLITE_CONSTRAINT_PRIMARYKEY;
}
// LOCKED is grouped with BUSY so callers can treat both as a lock that was not obtained within the
// busy wait.
bool SqliteError::is_busy() const noexcept { return code_ == SQLITE_BUSY || code_ == SQLITE_LOCKED; }

}  // namespace nimbra

namespace nimbra::sql {

namespace {

// Disk faults reach the user as they are: what happened, that nothing was written, what to do.
// SQLite's own text stays available through sqlite_message().
std::string disk_fault_text(int primary) {
    // Any other code returns an empty string, which tells throw_sqlite_error to keep SQLite's own
    // message as what().
    switch (primary) {
        case SQLITE_FULL:
            return "O disco está cheio: a operação não foi gravada. Libere espaço no disco e tente novamente.";
        case SQLITE_IOERR:
            return "Erro de leitura ou gravação no disco: a operação não foi gravada. Verifique o disco e tente "
                   "novamente.";
        case SQLITE_READONLY:
            return "A pasta de dados está somente para leitura: a operação não foi gravada. Verifique as permissões "
                   "da pasta de dados.";
        case SQLITE_CANTOPEN:
            return "Não foi possível abrir o banco de dados na pasta de dados. Verifique se a pasta existe e permite "
                   "gravação.";
        default: return {};
    }
}

[[noreturn]] void throw_sqlite_error(int primary, int extended, const std::string& message) {
    const std::string text = disk_fault_text(primary);
    // Without a user text the one message serves both as what() and as sqlite_message().
    if (text.empty()) throw SqliteError(primary, extended, message);
    throw SqliteError(primary, extended, text, message);
}

[[noreturn]] void throw_for(sqlite3* db, int rc) {
    // The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_UNIQUE (2067) & 0xff
    // gives SQLITE_CONSTRAINT (19).
    const int primary = rc & 0xff;
    std::string message;
    int extended = rc;
    // The handle's message describes the failure only while the handle still holds an error;
    // otherwise the generic text for rc is used, and rc itself serves as the extended code.
    if (db != nullptr && sqlite3_errcode(db) != SQLITE_OK) {
        message = sqlite3_errmsg(db);
        extended = sqlite3_extended_errcode(db);
    } else {
        message = sqlite3_errstr(rc);
    }
    throw_sqlite_error(primary, extended, message);
}

}  // namespace

// ---- Statement ----

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
    // The explicit byte length lets a string_view that is not NUL-terminated be prepared; only the
    // first statement in the text is compiled.
    const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) {
        // Finalizing whatever prepare left behind, including null, means no half-made statement
        // outlives the throw.
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        throw_for(db, rc);
    }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_), names_(std::move(other.names_)) {
    // The moved-from object is nulled so its destructor's finalize does nothing and the statement
    // has a single owner.
    other.stmt_ = nullptr;
    other.db_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        // The statement being replaced is finalized first; otherwise it would never be released.
        sqlite3_finalize(stmt_);
        db_ = other.db_;
        stmt_ = other.stmt_;
        names_ = std::move(other.names_);
        other.stmt_ = nullptr;
        other.db_ = nullptr;
    }
    return *this;
}

void Statement::fail(int rc) const { throw_for(db_, rc); }

Statement& Statement::bind(int index, std::nullptr_t) {
    if (int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK) fail(rc);
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    if (int rc = sqlite3_bind_int64(stmt_, index, value); rc != SQLITE_OK) fail(rc);
    return *this;
}

Statement& Statement::bind(int index, double value) {
    if (int rc = sqlite3_bind_double(stmt_, index, value); rc != SQLITE_OK) fail(rc);
    return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
    // An empty view may carry a null pointer, which SQLite would store as NULL.
    const char* data = value.data() != nullptr ? value.data() : "";
    if (int rc = sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        rc != SQLITE_OK) {
        fail(rc);
    }
    return *this;
}

Statement& Statement::bind(int index, const Value& value) {
    // Variant alternatives 1 to 3 map to integer, real and text; any other alternative binds NULL.
    switch (value.variant().index()) {
        case 1: return bind(index, std::get<std::int64_t>(value.variant()));
        case 2: return bind(index, std::get<double>(value.variant()));
        case 3: return bind(index, std::string_view(std::get<std::string>(value.variant())));
        default: return bind(index, nullptr);
    }
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The statement is reset before throwing so it is not left mid-run and can be stepped again
    // after the error.
    sqlite3_reset(stmt_);
    fail(rc);
}

void Statement::run() {
    // Rows returned by the statement are stepped past and dropped.
    while (step()) {
    }
}

void Statement::reset() noexcept {
    if (stmt_ == nullptr) return;
    // Resetting ends the run and releases its read snapshot; clearing the bindings makes any
    // parameter the next run leaves unbound read as NULL rather than the old value.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

const std::shared_ptr<const std::vector<std::string>>& Statement::column_names() const {
    // The names are read once and shared by every Row this statement produces, so rows do not each
    // copy the column list.
    if (!names_) {
        auto names = std::make_shared<std::vector<std::string>>();
        const int n = column_count();
        names->reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const char* name = sqlite3_column_name(stmt_, i);
            names->emplace_back(name != nullptr ? name : "");
        }
        names_ = std::move(names);
    }
    return names_;
}

int Statement::column_index(std::string_view name) const {
    const auto& names = *column_names();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return static_cast<int>(i);
    }
    // An unknown name throws std::out_of_range rather than SqliteError, so it never reads like a
    // database failure.
    throw std::out_of_range("column not in result: " + std::string(name));
}

Value Statement::column(int index) const {
    switch (sqlite3_column_type(stmt_, index)) {
        case SQLITE_INTEGER: return Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index)));
        case SQLITE_FLOAT: return Value(sqlite3_column_double(stmt_, index));
        case SQLITE_NULL: return Value();
        default: {
            // The text is read before its byte count so the count matches the converted text; the
            // explicit size keeps embedded NUL bytes. BLOB columns also take this branch and come
            // back as text.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
            const int size = sqlite3_column_bytes(stmt_, index);
            return Value(std::string(text != nullptr ? text : "", static_cast<std::size_t>(size)));
        }
    }
}

Row Statement::row() const {
    const auto& names = column_names();
    std::vector<Value> values;
    values.reserve(names->size());
    // Values are read in column order, matching the shared names by position.
    for (int i = 0; i < static_cast<int>(names->size()); ++i) values.push_back(column(i));
    return Row(names, std::move(values));
}

Rows Statement::all() {
    // Stepping continues until SQLITE_DONE; a failing step throws and the rows read so far are
    // lost.
    Rows rows;
    while (step()) rows.push_back(row());
    return rows;
}

std::optional<Row> Statement::first() {
    // With no row the statement ends in DONE; it is not reset here.
    if (!step()) return std::nullopt;
    Row r = row();
    // The statement is reset after the single row so no further rows are read and its read
    // snapshot is not held.
    reset();
    return r;
}

// ---- Connection ----

Connection::Connection(const std::filesystem::path& path, bool create, std::chrono::milliseconds busy_wait) {
    // NOMUTEX drops SQLite's per-connection locking, so a Connection and its statements must not
    // be used from two threads at once.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (create) flags |= SQLITE_OPEN_CREATE;
    // u8string keeps non-ASCII paths intact as the UTF-8 SQLite expects; the copy into std::string
    // bridges the char8_t type.
    const auto utf8 = path.u8string();
    const std::string name(utf8.begin(), utf8.end());
    const int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 may return a handle even on failure, so the message comes from it when
        // present, and the handle is closed before the throw.
        std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        const int extended = db_ != nullptr ? sqlite3_extended_errcode(db_) : rc;
        sqlite3_close(db_);
        db_ = nullptr;
        throw_sqlite_error(rc & 0xff, extended, message + ": " + name);
    }
    sqlite3_extended_result_codes(db_, 1);
    // The wait is in milliseconds: the default of ten seconds gives sqlite3_busy_timeout 10000.
    sqlite3_busy_timeout(db_, static_cast<int>(busy_wait.count()));
}

Connection::~Connection() { close(); }

Connection::Connection(Connection&& other) noexcept : db_(other.db_), cache_(std::move(other.cache_)) {
    other.db_ = nullptr;
}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = other.db_;
        cache_ = std::move(other.cache_);
        other.db_ = nullptr;
    }
    return *this;
}

void Connection::close() noexcept {
    // Cached statements are finalized before the handle closes; close_v2 also defers the close
    // while any other statement from this handle is still open.
    cache_.clear();
    if (db_ != nullptr) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
}

void Connection::fail(int rc) const { throw_for(db_, rc); }

void Connection::exec(std::string_view sql) {
    const std::string text(sql);
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error != nullptr ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw_sqlite_error(rc & 0xff, sqlite3_extended_errcode(db_), message);
    }
}

Statement Connection::prepare(std::string_view sql) {
    // A closed or default-built connection is refused with SQLITE_MISUSE rather than passing a
    // null handle to SQLite.
    if (db_ == nullptr) throw SqliteError(SQLITE_MISUSE, SQLITE_MISUSE, "database is closed");
    return Statement(db_, sql);
}

Statement& Connection::cached(const std::string& sql) {
    // The map is keyed by the exact SQL text, so texts differing only in spacing get separate
    // statements.
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
        // prepare runs before emplace, so a text that fails to prepare throws and leaves no entry
        // in the cache.
        it = cache_.emplace(sql, prepare(sql)).first;
    } else {
        // A reused statement is reset and unbound here, so leftovers from an earlier caller that
        // did not finish never leak into the next run.
        it->second.reset();
    }
    return it->second;
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Connection::changes() const { return sqlite3_changes(db_); }
// SQLite leaves autocommit mode only while a transaction is open, so a zero means one is in
// progress.
bool Connection::in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

// ---- Transaction ----

Transaction::Transaction(Connection& connection)
    : connection_(connection), nested_(connection.in_transaction()) {
    // A savepoint opens for every row a long merge writes: kept prepared, not parsed again.
    if (nested_) {
        connection_.cached("SAVEPOINT nested").run();
    } else {
        // BEGIN IMMEDIATE takes the write lock at once, so a busy database fails here, after the
        // busy wait, instead of at the first write.
        connection_.exec("BEGIN IMMEDIATE");
    }
    open_ = true;
}

Transaction::~Transaction() { rollback(); }

void Transaction::commit() {
    // A transaction that is already committed or rolled back is left as it is.
    if (!open_) return;
    if (nested_) {
        connection_.cached("RELEASE nested").run();
    } else {
        connection_.exec("COMMIT");
    }
    // open_ is cleared only after COMMIT succeeds; if COMMIT throws, the destructor still rolls
    // back.
    open_ = false;
}

void Transaction::rollback() noexcept {
    if (!open_) return;
    // Closing first makes a second rollback, or the destructor after a rollback, do nothing.
    open_ = false;
    // A failed statement may already have ended the transaction.
    if (connection_.in_transaction()) {
        try {
            // Undoes only the savepoint's own writes; the enclosing transaction goes on.
            connection_.exec(nested_ ? "ROLLBACK TO nested; RELEASE nested" : "ROLLBACK");
        } catch (...) {
        }
    }
}

// ---- backup ----

void backup_database(Connection& source, const std::filesystem::path& destination) {
    // A copy that failed half-way is of no use and must not pass for a backup.
    struct RemoveUnlessDone {
        const std::filesystem::path& path;
        bool done = false;
        ~RemoveUnlessDone() {
            if (done) return;
            std::error_code ec;
            // Besides the database file, the journal, WAL and shared-memory files the target
            // connection may have created are removed too.
            for (const char* suffix : {"", "-journal", "-wal", "-shm"})
                std::filesystem::remove(with_suffix(path, suffix), ec);
        }
    } cleanup{destination};
    // The target file is created if absent; errors on it are reported through target.fail.
    Connection target(destination, true, std::chrono::seconds(10));
    sqlite3_backup* backup = sqlite3_backup_init(target.handle(), "main", source.handle(), "main");
    if (backup == nullptr) target.fail(sqlite3_errcode(target.handle()));
    // One step over all pages: the copy is taken under a single read snapshot, so it is
    // consistent even while the other connection writes (WAL readers do not block writers).
    int rc = SQLITE_OK;
    // A BUSY or LOCKED step is retried every 20 ms up to 500 times, roughly ten seconds in all;
    // any other result ends the loop.
    for (int attempt = 0; attempt < 500; ++attempt) {
        rc = sqlite3_backup_step(backup, -1);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
        sqlite3_sleep(20);
    }
    // The backup object is finished before either result is checked, so it is released even when
    // the copy failed.
    const int finish_rc = sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) throw_sqlite_error(rc & 0xff, rc, sqlite3_errstr(rc));
    if (finish_rc != SQLITE_OK) target.fail(finish_rc);
    // The target is closed before the copy is marked done, so a file counted as a backup has been
    // fully closed.
    target.close();
    cleanup.done = true;
}

}  // namespace nimbra::sql
