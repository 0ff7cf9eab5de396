#include "cloud/devserver/schema.h"

#include "cloud/devserver/sale_changes.h"
#include "cloud/devserver/sqlite_db.h"

namespace nimbra::devserver {

namespace {
using T = ColumnType;
using D = ColumnDefault;

const std::vector<Table>& tables() {
    static const std::vector<Table> all = {
        {"products",
         {
             {"id", T::Uuid, false, D::NewUuid},
             {"user_id", T::Uuid, false, D::Caller},
             {"code", T::Text, true},
             {"name", T::Text, false},
             {"price", T::Numeric, false, D::Value, "0.00"},
             {"sale_unit", T::Text, false, D::Value, "unit"},
             {"stock", T::Integer, false, D::Value, "0"},
             {"track_stock", T::Boolean, false, D::Value, "0"},
             {"active", T::Boolean, false, D::Value, "1"},
             {"created_at", T::TimestampTz, false, D::NowUtc, "", true},
             {"updated_at", T::TimestampTz, false, D::NowUtc, "", true},
         },
         RowAccess::OwnUser, true},
        {"sales",
         {
             {"id", T::Uuid, false, D::NewUuid},
             {"user_id", T::Uuid, false, D::Caller},
             {"created_at", T::Timestamp, false, D::NowLocal},
             {"subtotal", T::Numeric, false, D::Value, "0.00"},
             {"discount", T::Numeric, false, D::Value, "0.00"},
             {"total", T::Numeric, false, D::Value, "0.00"},
             {"paid_amount", T::Numeric, false, D::Value, "0.00"},
             {"change_amount", T::Numeric, false, D::Value, "0.00"},
             {"payment_method", T::Text, true},
             {"status", T::Text, false, D::Value, "pending"},
             {"fiscal_status", T::Text, true, D::Value, "LOCAL"},
             {"access_key", T::Text, true},
             {"protocol", T::Text, true},
             {"updated_at", T::TimestampTz, false, D::NowUtc, "", true},
             {"operator_name", T::Text, false, D::Value, ""},
             {"cancelled_at", T::Timestamp, true},
             {"cancelled_by", T::Text, false, D::Value, ""},
             {"cancel_reason", T::Text, false, D::Value, ""},
             {"cancel_protocol", T::Text, false, D::Value, ""},
         },
         RowAccess::OwnUser, true},
        {"sale_items",
         {
             {"id", T::Uuid, false, D::NewUuid},
             {"sale_id", T::Uuid, false},
             {"product_id", T::Uuid, true},
             {"product_code", T::Text, true},
             {"product_name", T::Text, false, D::Value, ""},
             {"quantity", T::Numeric, false, D::Value, "0.00"},
             {"unit_price", T::Numeric, false, D::Value, "0.00"},
             {"subtotal", T::Numeric, false, D::Value, "0.00"},
             {"unit_type", T::Text, false, D::Value, "unit"},
             {"measurement_note", T::Text, false, D::Value, ""},
             {"created_at", T::TimestampTz, false, D::NowUtc, "", true},
         },
         RowAccess::OwnSale, true},
        {"sale_returns",
         {
             {"id", T::Uuid, false, D::NewUuid},
             {"user_id", T::Uuid, false, D::Caller},
             {"sale_id", T::Uuid, false},
             {"sale_item_id", T::Uuid, false},
             {"quantity", T::Numeric, false},
             {"amount", T::Numeric, false, D::Value, "0.00"},
             {"reason", T::Text, false, D::Value, ""},
             {"operator_name", T::Text, false, D::Value, ""},
             {"created_at", T::Timestamp, false, D::NowLocal},
             // Set by apply_sale_return only.
             {"applied", T::Boolean, false, D::Value, "0", true},
             {"updated_at", T::TimestampTz, false, D::NowUtc, "", true},
         },
         RowAccess::OwnUser, true},
        {"app_releases",
         {
             {"id", T::BigInt, false},
             {"channel", T::Text, false, D::Value, "stable"},
             {"platform", T::Text, false, D::Value, "windows-x64"},
             {"version", T::Text, false},
             {"payload_gzip_b64", T::Text, true},
             {"payload_sha256", T::Text, true},
             {"payload_chunk_count", T::Integer, false, D::Value, "0"},
             {"launcher_min_version", T::Text, true},
             {"release_notes", T::Text, true},
             {"mandatory", T::Boolean, false, D::Value, "0"},
             {"enabled", T::Boolean, false, D::Value, "1"},
             {"published_at", T::TimestampTz, false, D::NowUtc},
         },
         RowAccess::EnabledRelease, false},
        {"app_release_payload_chunks",
         {
             {"release_id", T::BigInt, false},
             {"chunk_index", T::Integer, false},
             {"data", T::Text, false},
         },
         RowAccess::EnabledChunk, false},
    };
    return all;
}
}  // namespace

const Column* Table::column(std::string_view wanted) const {
    for (const auto& c : columns) {
        if (c.name == wanted) return &c;
    }
    return nullptr;
}

const Table* find_table(std::string_view name) {
    for (const auto& t : tables()) {
        if (t.name == name) return &t;
    }
    return nullptr;
}

std::string type_name(ColumnType type) {
    switch (type) {
        case T::Uuid: return "uuid";
        case T::Text: return "text";
        case T::Numeric: return "numeric";
        case T::Integer: return "integer";
        case T::BigInt: return "bigint";
        case T::Boolean: return "boolean";
        case T::Timestamp: return "timestamp without time zone";
        case T::TimestampTz: return "timestamp with time zone";
    }
    return "text";
}

void create_schema(Database& db) {
    db.exec(R"SQL(
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS refresh_tokens (
  token_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  session_id TEXT NOT NULL,
  created_at TEXT NOT NULL,
  revoked_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_refresh_tokens_user ON refresh_tokens(user_id);
CREATE TABLE IF NOT EXISTS products (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  code TEXT,
  name TEXT NOT NULL,
  price TEXT NOT NULL COLLATE decimal_text,
  sale_unit TEXT NOT NULL,
  stock INTEGER NOT NULL,
  track_stock INTEGER NOT NULL,
  active INTEGER NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_products_user ON products(user_id);
CREATE TABLE IF NOT EXISTS sales (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL,
  subtotal TEXT NOT NULL COLLATE decimal_text,
  discount TEXT NOT NULL COLLATE decimal_text,
  total TEXT NOT NULL COLLATE decimal_text,
  paid_amount TEXT NOT NULL COLLATE decimal_text,
  change_amount TEXT NOT NULL COLLATE decimal_text,
  payment_method TEXT,
  status TEXT NOT NULL CHECK (status IN ('pending', 'paid')),
  fiscal_status TEXT,
  access_key TEXT,
  protocol TEXT,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_sales_user ON sales(user_id, created_at);
CREATE TABLE IF NOT EXISTS sale_items (
  id TEXT PRIMARY KEY,
  sale_id TEXT NOT NULL REFERENCES sales(id) ON DELETE CASCADE,
  product_id TEXT,
  product_code TEXT,
  product_name TEXT NOT NULL,
  quantity TEXT NOT NULL COLLATE decimal_text,
  unit_price TEXT NOT NULL COLLATE decimal_text,
  subtotal TEXT NOT NULL COLLATE decimal_text,
  unit_type TEXT NOT NULL,
  measurement_note TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_sale_items_sale ON sale_items(sale_id);
CREATE TABLE IF NOT EXISTS stock_movements (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  product_id TEXT NOT NULL,
  quantity INTEGER NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('restock', 'sale')),
  note TEXT,
  sale_id TEXT,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS app_releases (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  channel TEXT NOT NULL,
  platform TEXT NOT NULL,
  version TEXT NOT NULL,
  payload_gzip_b64 TEXT,
  payload_sha256 TEXT,
  payload_chunk_count INTEGER NOT NULL,
  launcher_min_version TEXT,
  release_notes TEXT,
  mandatory INTEGER NOT NULL,
  enabled INTEGER NOT NULL,
  published_at TEXT NOT NULL,
  UNIQUE (channel, platform, version)
);
CREATE TABLE IF NOT EXISTS app_release_payload_chunks (
  release_id INTEGER NOT NULL REFERENCES app_releases(id) ON DELETE CASCADE,
  chunk_index INTEGER NOT NULL,
  data TEXT NOT NULL,
  PRIMARY KEY (release_id, chunk_index)
);
INSERT OR IGNORE INTO settings(key, value) VALUES ('schema_version', '1');
)SQL");
    upgrade_schema_for_sale_changes(db);
}

}  // namespace nimbra::devserver
