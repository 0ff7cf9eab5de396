// The service's tables: what clients may name (the column whitelist), how each value is
// stored in SQLite, and who may see which rows.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbra::devserver {

class Database;

enum class ColumnType {
    Uuid,         // lower-case text
    Text,
    Numeric,      // exact decimal text with two places, collation decimal_text
    Integer,      // 32-bit
    BigInt,
    Boolean,      // 0 / 1
    Timestamp,    // local date-time text as the client gave it (no zone)
    TimestampTz,  // UTC moment set by the service
    Json,         // a JSON document, kept as its compact text and answered as JSON (jsonb)
};

enum class ColumnDefault { None, NewUuid, Caller, Value, NowLocal, NowUtc };

struct Column {
    Column(std::string column_name, ColumnType column_type, bool is_nullable, ColumnDefault default_of = ColumnDefault::None,
           std::string default_text = {}, bool set_by_service = false)
        : name(std::move(column_name)), type(column_type), nullable(is_nullable), default_kind(default_of),
          default_value(std::move(default_text)), service_set(set_by_service) {}

    std::string name;
    ColumnType type;
    bool nullable;
    ColumnDefault default_kind = ColumnDefault::None;
    std::string default_value;  // stored form, for ColumnDefault::Value
    bool service_set = false;   // accepted in writes but always set by the service
};

enum class RowAccess {
    OwnUser,         // user_id = the caller
    OwnSale,         // through sales.user_id of sale_id
    EnabledRelease,  // readable by everyone where enabled
    EnabledChunk,    // readable by everyone where the release is enabled
};

struct Table {
    std::string name;
    std::vector<Column> columns;
    RowAccess access;
    bool client_writable;
    // Besides inserting (client_writable): whether a client may change and delete rows.
    bool client_updates = true;
    bool client_deletes = true;

    const Column* column(std::string_view name) const;
};

// The service's tables, or nullptr.
const Table* find_table(std::string_view name);

// Creates or upgrades the service's database schema (idempotent).
void create_schema(Database& db);

std::string type_name(ColumnType type);

// Gives an existing table its row_version column and the triggers that number its writes.
void add_row_version_column(Database& db, const std::string& table);

}  // namespace nimbra::devserver
