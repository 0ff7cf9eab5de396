// The store: opening steps, schema and in-place upgrade.
#include "app/store/db.h"

#include <stdexcept>

#include "app/store/statements.h"
#include "app/store/uuid.h"

namespace nimbra {

using namespace store_detail;

namespace {

// Every statement is CREATE TABLE IF NOT EXISTS, so running this on an existing file changes
// nothing. Columns added later by the ensure_ steps (cloud_id, cash_session_id, tax fields) are
// not defined here, so new and old files both get them through add_missing_column.
constexpr const char* kTableScript = R"sql(
CREATE TABLE IF NOT EXISTS products (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    code TEXT UNIQUE,
    name TEXT NOT NULL,
    price TEXT NOT NULL,
    sale_unit TEXT NOT NULL DEFAULT 'unit',
    stock INTEGER NOT NULL DEFAULT 0,
    track_stock INTEGER NOT NULL DEFAULT 0,
    ncm TEXT DEFAULT '',
    cfop TEXT DEFAULT '',
    csosn_cst TEXT DEFAULT ''
);
CREATE TABLE IF NOT EXISTS sales (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    created_at TEXT NOT NULL,
    subtotal TEXT NOT NULL,
    discount TEXT NOT NULL,
    total TEXT NOT NULL,
    payment TEXT NOT NULL,
    fiscal_status TEXT NOT NULL DEFAULT 'LOCAL',
    access_key TEXT DEFAULT '',
    protocol TEXT DEFAULT '',
    raw_response TEXT DEFAULT '',
    payment_status TEXT NOT NULL DEFAULT 'paid',
    paid_amount TEXT NOT NULL DEFAULT '0',
    change_amount TEXT NOT NULL DEFAULT '0'
);
CREATE TABLE IF NOT EXISTS sale_items (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    sale_id INTEGER NOT NULL,
    product_id INTEGER,
    code TEXT,
    name TEXT NOT NULL,
    qty TEXT NOT NULL,
    unit_price TEXT NOT NULL,
    total TEXT NOT NULL,
    unit_type TEXT NOT NULL DEFAULT 'unit',
    measurement_note TEXT DEFAULT '',
    FOREIGN KEY (sale_id) REFERENCES sales(id)
);
CREATE TABLE IF NOT EXISTS quotes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    created_at TEXT NOT NULL,
    customer_name TEXT NOT NULL,
    customer_contact TEXT NOT NULL DEFAULT '',
    notes TEXT NOT NULL DEFAULT '',
    items_json TEXT NOT NULL,
    subtotal TEXT NOT NULL,
    discount TEXT NOT NULL,
    total TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'aberto' CHECK(status IN ('aberto','cancelado'))
);
CREATE TABLE IF NOT EXISTS cash_sessions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    opened_at TEXT NOT NULL,
    opening_amount TEXT NOT NULL,
    closed_at TEXT,
    counted_amount TEXT,
    closing_note TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS cash_movements (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id INTEGER NOT NULL REFERENCES cash_sessions(id),
    created_at TEXT NOT NULL,
    kind TEXT NOT NULL CHECK(kind IN ('entrada','saida')),
    amount TEXT NOT NULL,
    reason TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS pending_restock (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    product_id INTEGER NOT NULL,
    cloud_product_id TEXT NOT NULL,
    quantity INTEGER NOT NULL,
    note TEXT DEFAULT '',
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS pending_product_delete (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    cloud_product_id TEXT NOT NULL UNIQUE,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS cloud_sync_state (
    user_id TEXT NOT NULL,
    name TEXT NOT NULL,
    value INTEGER NOT NULL,
    PRIMARY KEY (user_id, name)
);
CREATE TABLE IF NOT EXISTS pending_product_sync (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    product_id INTEGER NOT NULL UNIQUE,
    cloud_product_id TEXT NOT NULL,
    created_at TEXT NOT NULL,
    FOREIGN KEY (product_id) REFERENCES products(id) ON DELETE CASCADE
);
)sql";

// These indexes use only base columns, so they can run before any upgrade step.
// idx_one_open_cash_session indexes a constant over rows whose closed_at is NULL, which allows at
// most one open session; a second one fails with SQLite's unique constraint.
constexpr const char* kIndexScript = R"sql(
CREATE INDEX IF NOT EXISTS idx_products_name ON products(name);
CREATE INDEX IF NOT EXISTS idx_products_code ON products(code);
CREATE INDEX IF NOT EXISTS idx_sales_created_at ON sales(created_at);
CREATE INDEX IF NOT EXISTS idx_sale_items_sale_id ON sale_items(sale_id);
CREATE INDEX IF NOT EXISTS idx_cash_movements_session ON cash_movements(session_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_one_open_cash_session ON cash_sessions((1)) WHERE closed_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_quotes_created_at ON quotes(created_at);
)sql";

// The cloud-id indexes, then indexes that keep lookups and the checks made at every opening
// from scanning whole tables. Each partial index's WHERE repeats its query's condition
// verbatim, which is what lets SQLite use it.
constexpr const char* kLateIndexScript = R"sql(
CREATE UNIQUE INDEX IF NOT EXISTS idx_products_cloud_id ON products(cloud_id) WHERE cloud_id IS NOT NULL;
CREATE UNIQUE INDEX IF NOT EXISTS idx_sales_cloud_id ON sales(cloud_id) WHERE cloud_id IS NOT NULL;
CREATE UNIQUE INDEX IF NOT EXISTS idx_sale_items_cloud_id ON sale_items(cloud_id) WHERE cloud_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_products_code_nocase ON products(code COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_sale_items_product_id ON sale_items(product_id) WHERE product_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_sales_cash_session ON sales(cash_session_id) WHERE cash_session_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_products_without_cloud_id ON products(id) WHERE cloud_id IS NULL OR trim(cloud_id) = '';
CREATE INDEX IF NOT EXISTS idx_sales_without_cloud_id ON sales(id) WHERE cloud_id IS NULL OR trim(cloud_id) = '';
CREATE INDEX IF NOT EXISTS idx_sale_items_without_cloud_id ON sale_items(id) WHERE cloud_id IS NULL OR trim(cloud_id) = '';
CREATE INDEX IF NOT EXISTS idx_products_measured ON products(id) WHERE sale_unit IN ('meter', 'sqm');
CREATE INDEX IF NOT EXISTS idx_products_tracked ON products(id) WHERE track_stock <> 0;
CREATE INDEX IF NOT EXISTS idx_products_attention ON products(id) WHERE track_stock <> 0 AND coalesce(stock, 0) <= 5;
CREATE INDEX IF NOT EXISTS idx_sales_paid_unset ON sales(id) WHERE paid_amount IS NULL OR trim(paid_amount) = '' OR paid_amount = '0';
CREATE INDEX IF NOT EXISTS idx_products_cloud_unacked ON products(id) WHERE cloud_acked = 0;
CREATE INDEX IF NOT EXISTS idx_sales_cloud_dirty ON sales(id) WHERE cloud_dirty = 1;
)sql";

// The WHERE repeats idx_sales_paid_unset's condition. Example: a total of "25.90" with paid "0"
// becomes "25.90", while paid "0.00" is not equal to '0' and is kept.
constexpr const char* kBackfillPaid =
    "UPDATE sales SET paid_amount = total "
    "WHERE (paid_amount IS NULL OR trim(paid_amount) = '' OR paid_amount = '0') AND CAST(total AS REAL) > 0";

const char* const kStoreTables[] = {"products",       "sales",           "sale_items",
                                    "quotes",         "cash_sessions",   "cash_movements",
                                    "pending_restock", "pending_product_delete", "pending_product_sync",
                                    "cloud_sync_state", "sale_returns",   "local_flags",
                                    "orders",         "order_payments",  "order_events",
                                    "customers",      "pending_customer_delete", "sale_payments"};

// The tables that get a cloud_id column and a UUID for each row.
const char* const kCloudTables[] = {"products", "sales", "sale_items"};

}  // namespace

// ======================================================================== opening

DB::DB(const std::filesystem::path& path, Clock clock) : path_(path), clock_(std::move(clock)) {
    // The connection waits up to 10 s to open. Any failure here or in open_steps propagates out of
    // the constructor.
    conn_ = sql::Connection(path_, true, std::chrono::seconds(10));
    open_steps();
}

DB::~DB() { close(); }

void DB::close() noexcept { conn_.close(); }

void DB::require_open() const {
    if (!conn_.is_open()) throw StoreError("O banco de dados está fechado.");
}

// An empty Clock falls back to the system clock, so a caller can fix "now" by passing one.
std::string DB::now_text() const {
    return local_iso_text(clock_ ? clock_() : std::chrono::system_clock::now());
}

void DB::open_steps() {
    // foreign_keys applies per connection and so is set on every opening.
    conn_.exec("PRAGMA foreign_keys=ON");
    conn_.exec("PRAGMA journal_mode=WAL");
    // FULL: in WAL mode NORMAL may lose the last commits on power loss, and a sale the
    // cashier saw finished must survive one.
    conn_.exec("PRAGMA synchronous=FULL");
    // Waits up to 8 s for a lock held by another connection, such as the synchronisation worker,
    // before failing.
    conn_.exec("PRAGMA busy_timeout=8000");
    // Room for the catalogue's pages: listing 100,000 products by name reads the table in
    // index order, which with the 2 MB default turns into one file read per row.
    conn_.exec("PRAGMA cache_size=-32768");
    schema();
}

void DB::schema() {
    {
        // Tables and base indexes are committed together before the upgrade steps that change
        // them.
        sql::Transaction tx(conn_);
        conn_.exec(kTableScript);
        conn_.exec(kIndexScript);
        tx.commit();
    }
    // This must run before ensure_tax_columns and ensure_cloud_ids, which read or write cloud_id.
    ensure_cloud_columns();
    ensure_tax_columns();
    ensure_search_index();
    ensure_stock_tally(conn_);
    ensure_sale_change_schema();
    ensure_sale_payment_schema();
    ensure_report_summary_schema();
    ensure_order_schema();
    ensure_customer_schema();
    ensure_cloud_ids();
}

std::set<std::string> DB::table_columns(std::string_view table) {
    require_open();
    bool known = false;
    // A linear check against the fixed list. An unknown name throws std::invalid_argument, not
    // StoreError.
    for (const char* t : kStoreTables) known = known || table == t;
    if (!known) throw std::invalid_argument("not a table of the store: " + std::string(table));
    std::set<std::string> columns;
    sql::Statement s = conn_.prepare("PRAGMA table_info(" + std::string(table) + ")");
    while (s.step()) columns.insert(s.text("name"));
    return columns;
}

void DB::add_missing_column(const char* table, const char* column, const char* definition) {
    // Checks before altering, so a repeated opening adds nothing. Each call reads table_info
    // again, so columns added earlier in the same transaction are seen.
    if (table_columns(table).count(column) == 0) {
        conn_.exec(std::string("ALTER TABLE ") + table + " ADD COLUMN " + column + " " + definition);
    }
}

void DB::ensure_cloud_columns() {
    // The whole upgrade runs in one transaction, so a failure commits no partial set of columns.
    sql::Transaction tx(conn_);
    auto add_missing = [&](const char* table, const char* column, const char* definition) {
        add_missing_column(table, column, definition);
    };
    for (const char* table : kCloudTables) add_missing(table, "cloud_id", "TEXT");
    add_missing("products", "stock", "INTEGER NOT NULL DEFAULT 0");
    add_missing("products", "track_stock", "INTEGER NOT NULL DEFAULT 0");
    add_missing("products", "sale_unit", "TEXT NOT NULL DEFAULT 'unit'");
    add_missing("sale_items", "unit_type", "TEXT NOT NULL DEFAULT 'unit'");
    add_missing("sale_items", "measurement_note", "TEXT DEFAULT ''");
    add_missing("sales", "payment_status", "TEXT NOT NULL DEFAULT 'paid'");
    add_missing("sales", "paid_amount", "TEXT NOT NULL DEFAULT '0'");
    add_missing("sales", "change_amount", "TEXT NOT NULL DEFAULT '0'");
    add_missing("sales", "cash_session_id", "INTEGER");
    // Incremental exchange. An upgraded file starts with nothing acknowledged and no cursor,
    // so its first run makes the complete pass and settles these.
    add_missing("products", "cloud_acked", "INTEGER NOT NULL DEFAULT 0");
    add_missing("sales", "cloud_state", "TEXT");
    add_missing("sales", "cloud_amounts", "TEXT");
    // Defaults to 1, so every existing sale is looked at once by the next exchange after the
    // upgrade.
    add_missing("sales", "cloud_dirty", "INTEGER NOT NULL DEFAULT 1");
    // Older sales take their total as the amount paid ("0.00" written by a sale is kept).
    conn_.exec(kBackfillPaid);
    // Runs after the columns it indexes (cloud_id, cloud_acked, cloud_dirty) exist.
    conn_.exec(kLateIndexScript);
    tx.commit();
}

void DB::ensure_tax_columns() {
    sql::Transaction tx(conn_);
    // Read before any column is added: a file without gtin has never run this step, so the
    // queueing below happens only once.
    const bool upgrading = table_columns("products").count("gtin") == 0;
    add_missing_column("products", "cest", "TEXT NOT NULL DEFAULT ''");
    add_missing_column("products", "origin", "TEXT NOT NULL DEFAULT ''");
    add_missing_column("products", "commercial_unit", "TEXT NOT NULL DEFAULT ''");
    add_missing_column("products", "gtin", "TEXT NOT NULL DEFAULT ''");
    add_missing_column("sales", "nfce_qrcode", "TEXT NOT NULL DEFAULT ''");
    add_missing_column("sales", "nfce_url", "TEXT NOT NULL DEFAULT ''");
    add_missing_column("sales", "nfce_authorized_at", "TEXT NOT NULL DEFAULT ''");
    if (upgrading) {
        // Fiscal codes typed before they travelled: queued, so they go up before the
        // cloud's empty copy can come down over them.
        execute(conn_,
                "INSERT INTO pending_product_sync (product_id, cloud_product_id, created_at) "
                "SELECT id, cloud_id, ? FROM products WHERE cloud_id IS NOT NULL AND trim(cloud_id) <> '' "
                "AND (trim(coalesce(ncm, '')) <> '' OR trim(coalesce(cfop, '')) <> '' "
                "OR trim(coalesce(csosn_cst, '')) <> '') "
                "ON CONFLICT(product_id) DO NOTHING",
                now_text());
    }
    tx.commit();
}

void DB::ensure_cloud_ids() {
    require_open();
    auto missing = [&](const char* table) {
        std::vector<std::int64_t> ids;
        const std::string q = std::string("SELECT id FROM ") + table +
                              " WHERE cloud_id IS NULL OR trim(cloud_id) = '' ORDER BY id";
        // A cloud_id of only spaces counts as missing because of trim.
        for (const Row& r : query(conn_, q)) ids.push_back(r.integer("id"));
        return ids;
    };
    // A look first, so a current file takes no write lock.
    bool any = false;
    // The || stops querying at the first table with a missing id.
    for (const char* table : kCloudTables) any = any || !missing(table).empty();
    if (!any) return;
    sql::Transaction tx(conn_);
    for (const char* table : kCloudTables) {
        const std::string update = std::string("UPDATE ") + table + " SET cloud_id = ? WHERE id = ?";
        // The ids are read again inside the transaction, and each row gets its own new UUID. All
        // three tables share one commit.
        for (std::int64_t id : missing(table)) execute(conn_, update, new_uuid4(), id);
    }
    tx.commit();
}

}  // namespace nimbra
