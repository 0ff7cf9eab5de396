/*
 * Holds the dev server's table catalogue and builds or upgrades its SQLite data file. `tables()`
 * describes every client-visible table: each column's type, nullability and default, and each
 * table's row access rule. `find_table`, `Table::column` and `type_name` answer lookups against
 * that catalogue. `create_schema` creates the base tables, then runs the upgrade steps in a fixed
 * order. Each step either checks before altering or uses IF NOT EXISTS, so rerunning it on an
 * existing file leaves the data as it is. Several steps share the one `row_version_seq` counter
 * and the triggers that number rows from it.
 */
#include "cloud/devserver/schema.h"

#include "cloud/devserver/orders.h"
#include "cloud/devserver/sale_changes.h"
#include "cloud/devserver/sqlite_db.h"

namespace nimbra::devserver {

namespace {
using T = ColumnType;
using D = ColumnDefault;

// The catalogue is a function-local static, built once on first call and kept for the life of the
// program, so the pointers that `find_table` and `Table::column` hand out stay valid. The columns
// that carry a final `true` are the timestamps, `row_version`, `stock_units` and `applied`; the
// last two are commented as set by the service only.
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
             {"row_version", T::BigInt, false, D::Value, "0", true},
             {"ncm", T::Text, false, D::Value, ""},
             {"cfop", T::Text, false, D::Value, ""},
             {"csosn_cst", T::Text, false, D::Value, ""},
             {"cest", T::Text, false, D::Value, ""},
             {"origin", T::Text, false, D::Value, ""},
             {"commercial_unit", T::Text, false, D::Value, ""},
             {"gtin", T::Text, false, D::Value, ""},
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
             {"row_version", T::BigInt, false, D::Value, "0", true},
             {"operator_name", T::Text, false, D::Value, ""},
             {"cancelled_at", T::Timestamp, true},
             {"cancelled_by", T::Text, false, D::Value, ""},
             {"cancel_reason", T::Text, false, D::Value, ""},
             {"cancel_protocol", T::Text, false, D::Value, ""},
             {"nfce_qrcode", T::Text, true},
             {"nfce_url", T::Text, true},
             {"nfce_authorized_at", T::Text, true},
             {"buyer_document", T::Text, false, D::Value, ""},
             {"buyer_name", T::Text, false, D::Value, ""},
             {"payments", T::Json, true},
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
             {"row_version", T::BigInt, false, D::Value, "0", true},
             // Units taken out of stock when the sale was paid; set by the service only.
             {"stock_units", T::Integer, true, D::None, "", true},
         },
         RowAccess::OwnSale, true},
        // One row per product deleted in the cloud, so that a deletion is seen incrementally.
        {"product_tombstones",
         {
             {"id", T::Uuid, false},
             {"user_id", T::Uuid, false},
             {"row_version", T::BigInt, false},
             {"deleted_at", T::TimestampTz, false, D::NowUtc},
         },
         RowAccess::OwnUser, false},
        {"customers",
         {
             {"id", T::Uuid, false},
             {"user_id", T::Uuid, false, D::Caller},
             {"name", T::Text, false},
             {"document", T::Text, false, D::Value, ""},
             {"phone", T::Text, false, D::Value, ""},
             {"email", T::Text, false, D::Value, ""},
             {"address", T::Text, false, D::Value, ""},
             {"notes", T::Text, false, D::Value, ""},
             {"created_at", T::TimestampTz, false, D::NowUtc, "", true},
             {"updated_at", T::TimestampTz, false, D::NowUtc, "", true},
             {"row_version", T::BigInt, false, D::Value, "0", true},
         },
         RowAccess::OwnUser, true},
        // One row per customer deleted, per account, as for products.
        {"customer_tombstones",
         {
             {"id", T::Uuid, false},
             {"user_id", T::Uuid, false},
             {"row_version", T::BigInt, false},
             {"deleted_at", T::TimestampTz, false, D::NowUtc},
         },
         RowAccess::OwnUser, false},
        // Production orders, their deposits and refunds, their status history; payments and
        // events are only added, orders never deleted by a client.
        {"orders",
         {
             {"id", T::Uuid, false},
             {"user_id", T::Uuid, false, D::Caller},
             {"number", T::Text, false},
             {"ordered_at", T::Timestamp, false},
             {"due_at", T::Timestamp, false},
             {"status", T::Text, false, D::Value, "aguardando_arte"},
             {"status_at", T::Timestamp, false},
             {"customer_id", T::Uuid, true},
             {"customer_name", T::Text, false},
             {"customer_phone", T::Text, false, D::Value, ""},
             {"customer_document", T::Text, false, D::Value, ""},
             {"notes", T::Text, false, D::Value, ""},
             {"items_json", T::Text, false, D::Value, "[]"},
             {"subtotal", T::Numeric, false, D::Value, "0.00"},
             {"discount", T::Numeric, false, D::Value, "0.00"},
             {"total", T::Numeric, false, D::Value, "0.00"},
             {"paid", T::Numeric, false, D::Value, "0.00"},
             {"operator_name", T::Text, false, D::Value, ""},
             {"created_at", T::TimestampTz, false, D::NowUtc, "", true},
             {"updated_at", T::TimestampTz, false, D::NowUtc, "", true},
             {"row_version", T::BigInt, false, D::Value, "0", true},
         },
         RowAccess::OwnUser, true, true, false},
        {"order_payments",
         {
             {"id", T::Uuid, false},
             {"user_id", T::Uuid, false, D::Caller},
             {"order_id", T::Uuid, false},
             {"received_at", T::Timestamp, false},
             {"kind", T::Text, false},
             {"method", T::Text, false},
             {"amount", T::Numeric, false},
             {"operator_name", T::Text, false, D::Value, ""},
             {"created_at", T::TimestampTz, false, D::NowUtc, "", true},
             {"row_version", T::BigInt, false, D::Value, "0", true},
         },
         RowAccess::OwnUser, true, false, false},
        {"order_events",
         {
             {"id", T::Uuid, false},
             {"user_id", T::Uuid, false, D::Caller},
             {"order_id", T::Uuid, false},
             {"at", T::Timestamp, false},
             {"from_status", T::Text, true},
             {"to_status", T::Text, false},
             {"operator_name", T::Text, false, D::Value, ""},
             {"note", T::Text, false, D::Value, ""},
             {"created_at", T::TimestampTz, false, D::NowUtc, "", true},
             {"row_version", T::BigInt, false, D::Value, "0", true},
         },
         RowAccess::OwnUser, true, false, false},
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
             {"row_version", T::BigInt, false, D::Value, "0", true},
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
             {"signature", T::Text, true},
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
    // Returned by reference; the vector is const and never changes after it is built.
    return all;
}
}  // namespace

// Linear scan with an exact, case-sensitive match on the name. Returns nullptr for a column the
// table does not list, so callers must check before using the result.
const Column* Table::column(std::string_view wanted) const {
    for (const auto& c : columns) {
        if (c.name == wanted) return &c;
    }
    return nullptr;
}

// Scans the catalogue in declaration order; an unknown name gives nullptr. Only tables listed in
// `tables()` are found, so `settings`, `users` and `stock_movements` are not.
const Table* find_table(std::string_view name) {
    for (const auto& t : tables()) {
        if (t.name == name) return &t;
    }
    return nullptr;
}

// Spells each column type with its PostgreSQL name, for example `TimestampTz` gives "timestamp
// with time zone" and `Json` gives "jsonb".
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
        case T::Json: return "jsonb";
    }
    // Reached only by a value outside the enum; it falls back to text.
    return "text";
}

namespace {

bool has_column(Database& db, const std::string& table, const std::string& column) {
    Statement info = db.prepare("PRAGMA table_info(\"" + table + "\")");
    while (info.step()) {
        if (info.text(1) == column) return true;
    }
    return false;
}

}  // namespace

// Gives an existing table its row_version: numbers for the rows it holds (once), and the
// triggers that number every later insert and update.
void add_row_version_column(Database& db, const std::string& t) {
    // The backfill runs only while the column is missing. On later runs it is skipped, and only
    // the IF NOT EXISTS triggers below are attempted again.
    if (!has_column(db, t, "row_version")) {
        // SQLite requires a non-null default to add a NOT NULL column to a table that may already
        // hold rows; the 0 is overwritten right after.
        db.exec("ALTER TABLE " + t + " ADD COLUMN row_version INTEGER NOT NULL DEFAULT 0");
        // Numbers the existing rows after the counter's current value, in rowid order. Example:
        // the counter is at 10 and the rows have rowids 4, 7 and 9; they get 11, 12 and 13.
        db.exec("UPDATE " + t + " SET row_version = n.base + n.k FROM (SELECT rowid AS r, row_number() OVER "
                "(ORDER BY rowid) AS k, (SELECT value FROM row_version_seq) AS base FROM " + t + ") AS n "
                "WHERE " + t + ".rowid = n.r");
        // Moves the counter past the numbers just handed out. In the example, 10 plus a count of 3
        // gives 13, so the next write takes 14.
        db.exec("UPDATE row_version_seq SET value = value + (SELECT count(*) FROM " + t + ")");
    }
    // The shared trigger body: bump the one-row counter, then stamp the new or updated row with
    // the counter's new value, found by rowid.
    const std::string next = "UPDATE row_version_seq SET value = value + 1; UPDATE " + t +
                             " SET row_version = (SELECT value FROM row_version_seq) WHERE rowid = NEW.rowid;";
    // For products and customers, an insert also removes this account's tombstone for the same id.
    // A row created again is then no longer reported as deleted. Other tables add nothing here.
    const std::string revive =
        t == "products"    ? " DELETE FROM product_tombstones WHERE id = NEW.id AND user_id = NEW.user_id;"
        : t == "customers" ? " DELETE FROM customer_tombstones WHERE id = NEW.id AND user_id = NEW.user_id;"
                           : "";
    // With IF NOT EXISTS an existing trigger is kept as it is. This is why
    // `tombstones_per_account` drops `products_version_insert` first, so that it gets rebuilt.
    db.exec("CREATE TRIGGER IF NOT EXISTS " + t + "_version_insert AFTER INSERT ON " + t + " BEGIN " + next +
            revive + " END");
    // Updates only renumber the row; they never touch tombstones.
    db.exec("CREATE TRIGGER IF NOT EXISTS " + t + "_version_update AFTER UPDATE ON " + t + " BEGIN " + next +
            " END");
}

namespace {

// Deletion markers were one per product id: another account creating and deleting the same
// id removed or took over the first account's marker. Now each account keeps its own; an older
// data folder's table is rebuilt with its rows, and the triggers that wrote it are made again.
void tombstones_per_account(Database& db) {
    // Finds a `product_tombstones` table whose stored CREATE text lacks the two-column key. When
    // there is no row, the table is either absent or already in the new form.
    Statement old_form = db.prepare(
        "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'product_tombstones' "
        "AND instr(sql, 'PRIMARY KEY (id, user_id)') = 0");
    // Nothing to rebuild: a fresh file, or one already converted, returns here before any
    // transaction is opened.
    if (!old_form.step()) return;
    // The probe is run to completion before the same connection alters the table it read from.
    old_form.run();
    // The rename, copy and drop are wrapped in one transaction, committed only after all of them
    // succeed.
    Transaction tx(db);
    // Both triggers name `product_tombstones`, and a rename would carry them over to the temporary
    // table that is dropped just after, so they go first. The old key on `id` alone allowed one
    // row per id, so the copy cannot collide under the new (id, user_id) key. `add_row_versions`
    // recreates both triggers, which is why `create_schema` calls this step first.
    db.exec(R"SQL(
DROP TRIGGER IF EXISTS products_tombstone;
DROP TRIGGER IF EXISTS products_version_insert;
ALTER TABLE product_tombstones RENAME TO product_tombstones_by_id;
CREATE TABLE product_tombstones (
  id TEXT NOT NULL,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  row_version INTEGER NOT NULL,
  deleted_at TEXT NOT NULL,
  PRIMARY KEY (id, user_id)
);
INSERT INTO product_tombstones (id, user_id, row_version, deleted_at)
SELECT id, user_id, row_version, deleted_at FROM product_tombstones_by_id;
DROP TABLE product_tombstones_by_id;
)SQL");
    tx.commit();
}

// Every write of a product, sale or sale line takes the next number of one ever-increasing
// sequence, so a client reads "what changed since" with row_version=gt.<last seen>. A deleted
// product leaves a tombstone with its own number. Older data folders get the column and
// numbers for their rows here, once. The triggers' own UPDATE does not fire them again
// (recursive triggers are off).
void add_row_versions(Database& db) {
    // Creating the counter, the tables, the backfill, the indexes and the tombstone trigger is
    // wrapped in a single transaction.
    Transaction tx(db);
    // The CHECK pins the counter table to its single row with id 1. INSERT OR IGNORE seeds it at 0
    // only once, so a rerun never resets the sequence. The tombstone table is created here in its
    // per-account form for fresh files.
    db.exec(R"SQL(
CREATE TABLE IF NOT EXISTS row_version_seq (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  value INTEGER NOT NULL
);
INSERT OR IGNORE INTO row_version_seq(id, value) VALUES (1, 0);
CREATE TABLE IF NOT EXISTS product_tombstones (
  id TEXT NOT NULL,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  row_version INTEGER NOT NULL,
  deleted_at TEXT NOT NULL,
  PRIMARY KEY (id, user_id)
);
CREATE INDEX IF NOT EXISTS idx_product_tombstones_user_version ON product_tombstones(user_id, row_version);
)SQL");
    // The counter row must exist before this backfill, since the backfill reads it as the base
    // value.
    for (const char* table : {"products", "sales", "sale_items"}) add_row_version_column(db, table);
    // The (user_id, row_version) indexes serve the "changed since" reads per account. Each
    // deletion takes its own counter value and upserts on (id, user_id), so a product deleted
    // twice keeps one marker carrying the latest number. The `deleted_at` text pads the
    // millisecond fraction from `%f` to six digits and appends +00:00. Setting `schema_version` to
    // '2' runs on every start and is harmless when it is already '2'.
    db.exec(R"SQL(
CREATE INDEX IF NOT EXISTS idx_products_user_version ON products(user_id, row_version);
CREATE INDEX IF NOT EXISTS idx_sales_user_version ON sales(user_id, row_version);
CREATE INDEX IF NOT EXISTS idx_sale_items_version ON sale_items(row_version);
CREATE TRIGGER IF NOT EXISTS products_tombstone AFTER DELETE ON products BEGIN
  UPDATE row_version_seq SET value = value + 1;
  INSERT INTO product_tombstones(id, user_id, row_version, deleted_at)
  VALUES (OLD.id, OLD.user_id, (SELECT value FROM row_version_seq), strftime('%Y-%m-%dT%H:%M:%f', 'now') || '000+00:00')
  ON CONFLICT(id, user_id) DO UPDATE SET row_version = excluded.row_version, deleted_at = excluded.deleted_at;
END;
UPDATE settings SET value = '2' WHERE key = 'schema_version';
)SQL");
    tx.commit();
}

// Products' tax classification and the NFC-e answer on sales, as the migration
// 20261218130000_product_tax_classification adds them; an older data folder keeps its rows.
void add_tax_classification_columns(Database& db) {
    // The column additions are committed together, so a failure partway through adds none of them.
    Transaction tx(db);
    // Each column is added only when `has_column` says it is missing, which makes a rerun a no-op.
    // NOT NULL with a default of '' gives existing products an empty value.
    for (const char* column : {"ncm", "cfop", "csosn_cst", "cest", "origin", "commercial_unit", "gtin"}) {
        if (!has_column(db, "products", column))
            db.exec(std::string("ALTER TABLE products ADD COLUMN ") + column + " TEXT NOT NULL DEFAULT ''");
    }
    // These sales columns stay nullable, so older sales read NULL for the NFC-e answer.
    for (const char* column : {"nfce_qrcode", "nfce_url", "nfce_authorized_at"}) {
        if (!has_column(db, "sales", column)) db.exec(std::string("ALTER TABLE sales ADD COLUMN ") + column + " TEXT");
    }
    tx.commit();
}

// Customers, their tombstones per account and the buyer a sale names; older data folders
// gain them here, their rows kept.
void add_customers(Database& db) {
    // Everything below is committed together, including the backfill done by
    // `add_row_version_column`.
    Transaction tx(db);
    // The customers table is created without `row_version`; that column, its backfill and its
    // triggers come from `add_row_version_column` just after. The delete trigger relies on
    // `row_version_seq`, so this step must run after `add_row_versions`.
    db.exec(R"SQL(
CREATE TABLE IF NOT EXISTS customers (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  document TEXT NOT NULL,
  phone TEXT NOT NULL,
  email TEXT NOT NULL,
  address TEXT NOT NULL,
  notes TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS customer_tombstones (
  id TEXT NOT NULL,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  row_version INTEGER NOT NULL,
  deleted_at TEXT NOT NULL,
  PRIMARY KEY (id, user_id)
);
CREATE INDEX IF NOT EXISTS idx_customer_tombstones_user_version ON customer_tombstones(user_id, row_version);
CREATE TRIGGER IF NOT EXISTS customers_tombstone AFTER DELETE ON customers BEGIN
  UPDATE row_version_seq SET value = value + 1;
  INSERT INTO customer_tombstones(id, user_id, row_version, deleted_at)
  VALUES (OLD.id, OLD.user_id, (SELECT value FROM row_version_seq), strftime('%Y-%m-%dT%H:%M:%f', 'now') || '000+00:00')
  ON CONFLICT(id, user_id) DO UPDATE SET row_version = excluded.row_version, deleted_at = excluded.deleted_at;
END;
)SQL");
    // Adds the insert trigger that also clears this account's `customer_tombstones` row when a
    // customer id is inserted again.
    add_row_version_column(db, "customers");
    db.exec("CREATE INDEX IF NOT EXISTS idx_customers_user_version ON customers(user_id, row_version)");
    // The buyer columns get an empty-string default so older sales satisfy NOT NULL.
    for (const char* column : {"buyer_document", "buyer_name"}) {
        if (!has_column(db, "sales", column))
            db.exec(std::string("ALTER TABLE sales ADD COLUMN ") + column + " TEXT NOT NULL DEFAULT ''");
    }
    tx.commit();
}

}  // namespace

// The base tables use IF NOT EXISTS, so an existing file keeps its tables and rows. The steps
// after the SQL supply the columns added later. The `sales` status and `stock_movements` kind
// checks here allow only the first two values each, and `upgrade_schema_for_sale_changes` widens
// them. Money and quantity columns are stored as text under the `decimal_text` collation.
void create_schema(Database& db) {
    // `schema_version` is seeded as '1' only when the key is absent; `add_row_versions` later
    // raises it.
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
  signature TEXT,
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
    // Data folders made before releases were signed gain the column.
    Statement columns = db.prepare("SELECT 1 FROM pragma_table_info('app_releases') WHERE name = 'signature'");
    const bool has_signature = columns.step();
    // The probe is run out before the ALTER below works on the same table.
    columns.run();
    // Older rows get NULL signatures.
    if (!has_signature) db.exec("ALTER TABLE app_releases ADD COLUMN signature TEXT;");
    // Must precede `add_row_versions`: the triggers dropped there are recreated only by that
    // step's IF NOT EXISTS statements.
    tombstones_per_account(db);
    // Creates the counter that every later numbering step, trigger and backfill reads.
    add_row_versions(db);
    // Creates `sale_returns`, which must exist before its row_version is added below.
    upgrade_schema_for_sale_changes(db);
    // Returns are read incrementally too.
    Transaction tx(db);
    // Numbers the existing returns from the shared counter and adds triggers, so returns are read
    // with `row_version=gt.` like sales.
    add_row_version_column(db, "sale_returns");
    db.exec("CREATE INDEX IF NOT EXISTS idx_sale_returns_user_version ON sale_returns(user_id, row_version)");
    tx.commit();
    // Runs after the base tables exist; its column checks make reruns harmless.
    add_tax_classification_columns(db);
    // Needs `row_version_seq` from `add_row_versions` for the customer tombstone trigger and the
    // backfill.
    add_customers(db);
    // A sale's payments in parts (migration 20261219150000_sale_payments); older rows: none.
    if (!has_column(db, "sales", "payments")) db.exec("ALTER TABLE sales ADD COLUMN payments TEXT");
    // Run last, after the counter and all sales and customer tables are in place.
    add_orders(db);
}

}  // namespace nimbra::devserver
