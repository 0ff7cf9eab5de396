// The stand-in service's SQLite file (DATA/cloud.db) opened directly, beside the running
// service or while it is stopped: for tests and benchmarks that write large histories in one
// transaction or turn the file back into an earlier schema. The service's exact-decimal
// collation is stood in by byte order, which is enough to write rows and change the schema.
// Link SQLite (nimbra_store brings it).
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace nimbra::test {

class CloudDatabaseFile {
public:
    explicit CloudDatabaseFile(const std::filesystem::path& path) {
        if (sqlite3_open(path.string().c_str(), &db_) != SQLITE_OK) {
            throw std::runtime_error("cannot open " + path.string());
        }
        sqlite3_busy_timeout(db_, 30000);
        sqlite3_create_collation(db_, "decimal_text", SQLITE_UTF8, nullptr,
                                 [](void*, int an, const void* a, int bn, const void* b) {
                                     const int c = std::memcmp(a, b, static_cast<std::size_t>(std::min(an, bn)));
                                     return c != 0 ? c : an - bn;
                                 });
    }
    ~CloudDatabaseFile() {
        for (sqlite3_stmt* st : statements_) sqlite3_finalize(st);
        sqlite3_close(db_);
    }
    CloudDatabaseFile(const CloudDatabaseFile&) = delete;
    CloudDatabaseFile& operator=(const CloudDatabaseFile&) = delete;

    void exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string text = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(text + " in " + sql);
        }
    }
    // A statement kept until the file is closed.
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db_));
        statements_.push_back(st);
        return st;
    }
    // Runs a write statement with text values.
    void run(sqlite3_stmt* st, std::initializer_list<std::string> values) {
        sqlite3_reset(st);
        int i = 0;
        for (const auto& v : values) sqlite3_bind_text(st, ++i, v.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    }

private:
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
};

}  // namespace nimbra::test
