// Small RAII layer over the sqlite3 C API: connection, prepared statement, transaction.
// Every failure throws SqliteError carrying SQLite's result code and message.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/store/row.h"
#include "app/store/store_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace nimbra::sql {

class Connection;

class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are numbered from 1, as in SQLite.
    Statement& bind(int index, std::nullptr_t);
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const Value& value);
    template <typename T>
    Statement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, nullptr);
    }
    // Binds every argument in order, starting at parameter 1.
    template <typename... Args>
    Statement& bind_all(const Args&... args) {
        int i = 0;
        (bind(++i, args), ...);
        (void)i;
        return *this;
    }

    // Runs to the next row: true while a row is available, false when done.
    bool step();
    // Steps once and expects no row (INSERT/UPDATE/DELETE).
    void run();
    // Ready for a fresh run: reset and all parameters cleared.
    void reset() noexcept;

    int column_count() const;
    const std::shared_ptr<const std::vector<std::string>>& column_names() const;
    // Index of a column of the current result; throws std::out_of_range for an unknown name.
    int column_index(std::string_view name) const;
    Value column(int index) const;
    Value column(std::string_view name) const { return column(column_index(name)); }
    std::string text(std::string_view name) const { return column(name).text(); }
    std::int64_t integer(std::string_view name) const { return column(name).integer(); }
    bool is_null(std::string_view name) const { return column(name).is_null(); }
    Row row() const;

    // Steps through every remaining row.
    Rows all();
    std::optional<Row> first();

    sqlite3_stmt* handle() const { return stmt_; }

private:
    [[noreturn]] void fail(int rc) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    mutable std::shared_ptr<const std::vector<std::string>> names_;  // read lazily
};

class Connection {
public:
    Connection() = default;
    // Opens (creating when asked) with SQLite's busy handler waiting up to `busy_wait`.
    explicit Connection(const std::filesystem::path& path, bool create = true,
                        std::chrono::milliseconds busy_wait = std::chrono::seconds(10));
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool is_open() const { return db_ != nullptr; }
    // Finalizes cached statements and closes; errors are ignored.
    void close() noexcept;

    // Runs a script of one or more statements without results.
    void exec(std::string_view sql);
    Statement prepare(std::string_view sql);
    // A prepared statement kept for the life of the connection, reset and unbound.
    // Not reentrant: finish with it before asking for the same text again.
    Statement& cached(const std::string& sql);

    std::int64_t last_insert_rowid() const;
    int changes() const;
    bool in_transaction() const;

    sqlite3* handle() const { return db_; }
    [[noreturn]] void fail(int rc) const;

private:
    sqlite3* db_ = nullptr;
    std::map<std::string, Statement, std::less<>> cache_;
};

// BEGIN IMMEDIATE at construction: the write lock is taken first, so two writers never
// meet half-way. Rolled back in the destructor unless commit() was called. Opened while the
// connection is already in a transaction, it is a savepoint of that one: its commit keeps
// its writes for the outer commit, its rollback undoes only its own writes.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();
    void rollback() noexcept;

private:
    Connection& connection_;
    bool nested_ = false;
    bool open_ = false;
};

// Copies the whole database of `source` into a new file at `destination` through the
// online backup API, on a second connection that is closed in every case.
void backup_database(Connection& source, const std::filesystem::path& destination);

}  // namespace nimbra::sql
