#include "cloud/devserver/sqlite_db.h"

#include "app/core/money.h"

#include <sqlite3.h>

#include <cstring>

namespace nimbra::devserver {

namespace {
// Prefers the connection's own message, which names the failing detail; without a connection only
// the generic text for the code is available.
[[noreturn]] void fail(sqlite3* db, int rc) {
    throw SqlError(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

// Orders decimal texts by value, so "9.50" sorts before "10.00" and "2.5" equals "2.50".
int compare_decimal_text(void*, int len_a, const void* a, int len_b, const void* b) {
    // The collation callback gets raw byte ranges with lengths, not NUL-terminated strings, so
    // views are built from the given sizes.
    std::string_view ta(static_cast<const char*>(a), static_cast<std::size_t>(len_a));
    std::string_view tb(static_cast<const char*>(b), static_cast<std::size_t>(len_b));
    auto da = Decimal::try_parse(ta);
    auto db = Decimal::try_parse(tb);
    // When both sides parse, they compare by value: "9.50" against "10.00" gives -1, and "2.5"
    // against "2.50" gives 0.
    if (da && db) {
        auto order = *da <=> *db;
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    if (da != db) return da ? -1 : 1;  // numbers before anything unreadable
    // When neither side parses, they compare bytewise over the common prefix, and then the shorter
    // text comes first, which keeps the order total.
    int c = std::memcmp(ta.data(), tb.data(), std::min(ta.size(), tb.size()));
    if (c != 0) return c;
    return ta.size() < tb.size() ? -1 : (ta.size() > tb.size() ? 1 : 0);
}
}  // namespace

Statement::Statement(sqlite3* db, const std::string& sql) : db_(db) {
    // The explicit byte length lets the text hold any bytes, and passing no tail pointer means
    // only the first statement in the text is compiled.
    int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) fail(db, rc);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, const SqlValue& value) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(value)) {
        rc = sqlite3_bind_null(stmt_, index);
    } else if (auto* i = std::get_if<long long>(&value)) {
        rc = sqlite3_bind_int64(stmt_, index, *i);
    } else {
        const auto& s = std::get<std::string>(value);
        // SQLITE_TRANSIENT makes sqlite copy the text, so the bound string need not outlive the
        // call.
        rc = sqlite3_bind_text(stmt_, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) fail(db_, rc);
    return *this;
}

Statement& Statement::bind_all(const std::vector<SqlValue>& values) {
    // SqlValue positions are 0-based but sqlite parameters count from 1.
    for (std::size_t i = 0; i < values.size(); ++i) bind(static_cast<int>(i + 1), values[i]);
    return *this;
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // fail never returns, so every code other than ROW or DONE, including BUSY after the timeout,
    // reaches the caller as an SqlError.
    fail(db_, rc);
}

int Statement::columns() const { return sqlite3_column_count(stmt_); }
bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
long long Statement::integer(int col) const { return sqlite3_column_int64(stmt_, col); }

std::string Statement::text(int col) const {
    // The text is fetched before the byte count, so the count describes the converted text and not
    // the column's earlier form.
    const auto* p = sqlite3_column_text(stmt_, col);
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

SqlValue Statement::value(int col) const {
    switch (sqlite3_column_type(stmt_, col)) {
        case SQLITE_NULL: return std::monostate{};
        case SQLITE_INTEGER: return integer(col);
        // REAL and BLOB columns have no variant of their own and come back as their text form.
        default: return text(col);
    }
}

Database::Database(const std::filesystem::path& file) {
    // FULLMUTEX puts the connection in serialized mode, so one handle can be shared between
    // threads.
    int rc = sqlite3_open_v2(file.string().c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        // sqlite may hand back a handle even when opening fails, so it is closed here to avoid
        // leaking it.
        sqlite3_close(db_);
        db_ = nullptr;
        throw SqlError(rc, message);
    }
    // Waits up to 8000 ms for another connection's lock before a statement fails with SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 8000);
    rc = sqlite3_create_collation_v2(db_, "decimal_text", SQLITE_UTF8, nullptr, compare_decimal_text, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = sqlite3_errmsg(db_);
        sqlite3_close(db_);
        db_ = nullptr;
        throw SqlError(rc, message);
    }
    // WAL lets readers proceed while one writer commits; foreign key enforcement is off by default
    // in sqlite and must be turned on for each connection.
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA foreign_keys=ON");
    exec("PRAGMA synchronous=NORMAL");
}

Database::~Database() { sqlite3_close(db_); }

void Database::exec(const std::string& sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        // sqlite allocates the error text, so it is copied first and then released with
        // sqlite3_free before throwing.
        std::string message = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        throw SqlError(rc, message);
    }
}

// Counts only the rows changed by the latest INSERT, UPDATE or DELETE completed on this
// connection.
long long Database::changes() const { return sqlite3_changes64(db_); }

Transaction::Transaction(Database& db, bool immediate) : db_(db) {
    // BEGIN IMMEDIATE takes the write lock at once, so a lock conflict shows up here instead of at
    // the first write inside the transaction.
    db_.exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
    if (open_) {
        // Errors from ROLLBACK are swallowed because a throwing destructor would terminate the
        // program during stack unwinding.
        try {
            db_.exec("ROLLBACK");
        } catch (...) {
        }
    }
}

void Transaction::commit() {
    db_.exec("COMMIT");
    // open_ is cleared only after COMMIT succeeds, so a failed commit is still rolled back by the
    // destructor.
    open_ = false;
}

}  // namespace nimbra::devserver
