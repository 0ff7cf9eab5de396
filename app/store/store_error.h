// Failures of the local store. what() is the text shown to the user as it stands.
#pragma once

#include <stdexcept>
#include <string>

namespace nimbra {

// A refusal of a store operation (validation), with its Portuguese message.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An error reported by SQLite itself (uniqueness, "database is locked", disk I/O).
// what() is SQLite's own message, except for disk faults (full, I/O error, read-only,
// cannot open), where it is the Portuguese message for the user; sqlite_message() is
// always SQLite's. The codes let callers tell the kinds apart.
class SqliteError : public StoreError {
public:
    SqliteError(int code, int extended_code, const std::string& message)
        : StoreError(message), code_(code), extended_code_(extended_code), sqlite_message_(message) {}
    SqliteError(int code, int extended_code, const std::string& user_message, std::string sqlite_message)
        : StoreError(user_message), code_(code), extended_code_(extended_code),
          sqlite_message_(std::move(sqlite_message)) {}
    const std::string& sqlite_message() const noexcept { return sqlite_message_; }
    int code() const noexcept { return code_; }                    // primary result code (SQLITE_CONSTRAINT...)
    int extended_code() const noexcept { return extended_code_; }  // SQLITE_CONSTRAINT_UNIQUE...
    bool is_constraint() const noexcept;  // any integrity refusal (UNIQUE, CHECK, FOREIGN KEY, NOT NULL)
    bool is_unique() const noexcept;      // UNIQUE or PRIMARY KEY
    bool is_busy() const noexcept;        // lock not obtained in time (BUSY or LOCKED)

private:
    int code_;
    int extended_code_;
    std::string sqlite_message_;
};

}  // namespace nimbra
