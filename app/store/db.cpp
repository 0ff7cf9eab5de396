#include "app/store/db.h"

#include <map>
#include <stdexcept>
#include <unordered_map>

#include "app/store/csv.h"
#include "app/store/text.h"
#include "app/store/uuid.h"

namespace nimbra {

namespace {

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
CREATE TABLE IF NOT EXISTS pending_product_sync (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    product_id INTEGER NOT NULL UNIQUE,
    cloud_product_id TEXT NOT NULL,
    created_at TEXT NOT NULL,
    FOREIGN KEY (product_id) REFERENCES products(id) ON DELETE CASCADE
);
)sql";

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
CREATE INDEX IF NOT EXISTS idx_sales_paid_unset ON sales(id) WHERE paid_amount IS NULL OR trim(paid_amount) = '' OR paid_amount = '0';
)sql";

constexpr const char* kBackfillPaid =
    "UPDATE sales SET paid_amount = total "
    "WHERE (paid_amount IS NULL OR trim(paid_amount) = '' OR paid_amount = '0') AND CAST(total AS REAL) > 0";

const char* const kStoreTables[] = {"products",       "sales",           "sale_items",
                                    "quotes",         "cash_sessions",   "cash_movements",
                                    "pending_restock", "pending_product_delete", "pending_product_sync"};

const char* const kCloudTables[] = {"products", "sales", "sale_items"};

// Cached statements are reset when the scope ends, also on an exception, so no statement
// keeps a read snapshot open.
struct ResetGuard {
    sql::Statement& statement;
    ~ResetGuard() { statement.reset(); }
};

template <typename... A>
Rows query(sql::Connection& c, const std::string& q, const A&... args) {
    sql::Statement& s = c.cached(q);
    ResetGuard guard{s};
    s.bind_all(args...);
    return s.all();
}

template <typename... A>
std::optional<Row> query_one(sql::Connection& c, const std::string& q, const A&... args) {
    sql::Statement& s = c.cached(q);
    ResetGuard guard{s};
    s.bind_all(args...);
    return s.first();
}

template <typename... A>
std::optional<Value> scalar(sql::Connection& c, const std::string& q, const A&... args) {
    sql::Statement& s = c.cached(q);
    ResetGuard guard{s};
    s.bind_all(args...);
    if (!s.step()) return std::nullopt;
    return s.column(0);
}

template <typename... A>
int execute(sql::Connection& c, const std::string& q, const A&... args) {
    sql::Statement& s = c.cached(q);
    ResetGuard guard{s};
    s.bind_all(args...);
    s.run();
    return c.changes();
}

std::string money_text(const Decimal& d) { return dec(d).to_string(); }

std::optional<std::string> code_or_null(std::string_view code) {
    std::string c = trim(code);
    if (c.empty()) return std::nullopt;
    return c;
}

std::string valid_sale_unit(std::string_view unit) {
    if (unit == "unit" || unit == "meter" || unit == "sqm") return std::string(unit);
    return "unit";
}

std::vector<nlohmann::ordered_json> to_json_rows(const Rows& rows) {
    std::vector<nlohmann::ordered_json> out;
    out.reserve(rows.size());
    for (const Row& r : rows) out.push_back(r.json());
    return out;
}

// ---- reading cloud rows: "the text of a value", missing and null alike ----

template <typename J>
const J* field(const J& row, const char* key) {
    if (!row.is_object()) return nullptr;
    auto it = row.find(key);
    if (it == row.end() || it->is_null()) return nullptr;
    return &*it;
}

template <typename J>
std::string json_text(const J& v) {
    if (v.is_string()) return v.template get<std::string>();
    if (v.is_number_integer()) return v.is_number_unsigned() ? std::to_string(v.template get<std::uint64_t>())
                                                              : std::to_string(v.template get<std::int64_t>());
    if (v.is_number_float()) return Value(v.template get<double>()).text();
    if (v.is_boolean()) return v.template get<bool>() ? "true" : "false";
    return v.dump();
}

// Python-style truthiness: null, false, 0, "" and empty containers count as missing.
template <typename J>
bool truthy(const J* v) {
    if (v == nullptr || v->is_null()) return false;
    if (v->is_boolean()) return v->template get<bool>();
    if (v->is_number_integer()) return v->template get<std::int64_t>() != 0;
    if (v->is_number_float()) return v->template get<double>() != 0.0;
    if (v->is_string()) return !v->template get_ref<const std::string&>().empty();
    return !v->empty();
}

template <typename J>
std::string text_or(const J& row, const char* key, std::string_view fallback) {
    const J* v = field(row, key);
    return truthy(v) ? json_text(*v) : std::string(fallback);
}

template <typename J>
std::int64_t whole_number(const J& row, const char* key) {
    const J* v = field(row, key);
    if (v == nullptr) return 0;
    if (v->is_boolean()) return v->template get<bool>() ? 1 : 0;
    if (v->is_number_integer()) return v->template get<std::int64_t>();
    if (v->is_number_float()) return Value(v->template get<double>()).integer();
    return Value(json_text(*v)).integer(0);
}

struct CloudProduct {
    std::string cloud_id;
    std::optional<std::string> code;
    std::string name;
    std::string price;
    std::int64_t stock = 0;
    std::int64_t track_stock = 0;
    std::string sale_unit;
};

template <typename J>
CloudProduct read_cloud_product(const J& row) {
    CloudProduct p;
    const J* id = field(row, "id");
    p.cloud_id = id ? trim(json_text(*id)) : std::string();
    const J* code = field(row, "code");
    p.code = code_or_null(code ? json_text(*code) : std::string());
    const J* name = field(row, "name");
    p.name = trim(name ? json_text(*name) : std::string());
    p.price = money_text(dec(text_or(row, "price", "0")));
    p.stock = whole_number(row, "stock");
    p.track_stock = truthy(field(row, "track_stock")) ? 1 : 0;
    p.sale_unit = valid_sale_unit(text_or(row, "sale_unit", "unit"));
    return p;
}

// JSON text of one quote line, written like Python's json.dumps with ensure_ascii off:
// ", " between items, ": " after keys, non-ASCII characters as themselves.
std::string quote_json_string(const std::string& s) {
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// ======================================================================== opening

DB::DB(const std::filesystem::path& path, Clock clock) : path_(path), clock_(std::move(clock)) {
    conn_ = sql::Connection(path_, true, std::chrono::seconds(10));
    open_steps();
}

DB::~DB() { close(); }

void DB::close() noexcept { conn_.close(); }

void DB::require_open() const {
    if (!conn_.is_open()) throw StoreError("O banco de dados está fechado.");
}

std::string DB::now_text() const {
    return local_iso_text(clock_ ? clock_() : std::chrono::system_clock::now());
}

void DB::open_steps() {
    conn_.exec("PRAGMA foreign_keys=ON");
    conn_.exec("PRAGMA journal_mode=WAL");
    // FULL: in WAL mode NORMAL may lose the last commits on power loss, and a sale the
    // cashier saw finished must survive one.
    conn_.exec("PRAGMA synchronous=FULL");
    conn_.exec("PRAGMA busy_timeout=8000");
    // Room for the catalogue's pages: listing 100,000 products by name reads the table in
    // index order, which with the 2 MB default turns into one file read per row.
    conn_.exec("PRAGMA cache_size=-32768");
    schema();
}

void DB::schema() {
    {
        sql::Transaction tx(conn_);
        conn_.exec(kTableScript);
        conn_.exec(kIndexScript);
        tx.commit();
    }
    ensure_cloud_columns();
    ensure_cloud_ids();
}

std::set<std::string> DB::table_columns(std::string_view table) {
    require_open();
    bool known = false;
    for (const char* t : kStoreTables) known = known || table == t;
    if (!known) throw std::invalid_argument("not a table of the store: " + std::string(table));
    std::set<std::string> columns;
    sql::Statement s = conn_.prepare("PRAGMA table_info(" + std::string(table) + ")");
    while (s.step()) columns.insert(s.text("name"));
    return columns;
}

void DB::ensure_cloud_columns() {
    sql::Transaction tx(conn_);
    auto add_missing = [&](const char* table, const char* column, const char* definition) {
        if (table_columns(table).count(column) == 0) {
            conn_.exec(std::string("ALTER TABLE ") + table + " ADD COLUMN " + column + " " + definition);
        }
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
    // Older sales take their total as the amount paid ("0.00" written by a sale is kept).
    conn_.exec(kBackfillPaid);
    conn_.exec(kLateIndexScript);
    tx.commit();
}

void DB::ensure_cloud_ids() {
    require_open();
    auto missing = [&](const char* table) {
        std::vector<std::int64_t> ids;
        const std::string q = std::string("SELECT id FROM ") + table +
                              " WHERE cloud_id IS NULL OR trim(cloud_id) = '' ORDER BY id";
        for (const Row& r : query(conn_, q)) ids.push_back(r.integer("id"));
        return ids;
    };
    // A look first, so a current file takes no write lock.
    bool any = false;
    for (const char* table : kCloudTables) any = any || !missing(table).empty();
    if (!any) return;
    sql::Transaction tx(conn_);
    for (const char* table : kCloudTables) {
        const std::string update = std::string("UPDATE ") + table + " SET cloud_id = ? WHERE id = ?";
        for (std::int64_t id : missing(table)) execute(conn_, update, new_uuid4(), id);
    }
    tx.commit();
}

// ======================================================================== products

Rows DB::products() {
    require_open();
    return query(conn_, "SELECT * FROM products ORDER BY name");
}

std::optional<Row> DB::product_by_id(std::int64_t pid) {
    require_open();
    return query_one(conn_, "SELECT * FROM products WHERE id = ?", pid);
}

void DB::queue_product_sync(std::int64_t pid, std::string_view cloud_id) {
    execute(conn_,
            "INSERT INTO pending_product_sync (product_id, cloud_product_id, created_at) VALUES (?, ?, ?) "
            "ON CONFLICT(product_id) DO UPDATE SET cloud_product_id = excluded.cloud_product_id, "
            "created_at = excluded.created_at",
            pid, cloud_id, now_text());
}

std::int64_t DB::add_product(std::string_view code, std::string_view name, const Decimal& price,
                             std::string_view ncm, std::string_view cfop, std::string_view csosn_cst,
                             std::int64_t stock, bool track_stock, std::string_view sale_unit) {
    require_open();
    const auto clean_code = code_or_null(code);
    const std::string clean_name = trim(name);
    if (clean_name.empty()) throw StoreError("Informe o nome do produto.");
    const Decimal clean_price = dec(price);
    if (clean_price.is_negative()) throw StoreError("O preço não pode ser negativo.");
    if (stock < 0) throw StoreError("Estoque não pode ser negativo.");
    const std::string unit = valid_sale_unit(sale_unit);
    const bool track = track_stock && unit == "unit";
    const std::string cloud_id = new_uuid4();

    sql::Transaction tx(conn_);
    execute(conn_,
            "INSERT INTO products (code, name, price, sale_unit, stock, track_stock, ncm, cfop, csosn_cst, cloud_id) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            clean_code, clean_name, money_text(clean_price), unit, stock, track ? 1 : 0, trim(ncm), trim(cfop),
            trim(csosn_cst), cloud_id);
    const std::int64_t pid = conn_.last_insert_rowid();
    queue_product_sync(pid, cloud_id);
    tx.commit();
    return pid;
}

std::int64_t DB::update_product(std::int64_t pid, std::string_view code, std::string_view name,
                                const Decimal& price, std::string_view ncm, std::string_view cfop,
                                std::string_view csosn_cst, std::string_view sale_unit,
                                std::optional<std::int64_t> stock, std::optional<bool> track_stock) {
    require_open();
    // Read and write under one lock, so "leave as stored" means what is stored at the write.
    sql::Transaction tx(conn_);
    const auto current = query_one(conn_, "SELECT * FROM products WHERE id = ?", pid);
    if (!current) throw StoreError("Produto não encontrado.");
    const std::string clean_name = trim(name);
    if (clean_name.empty()) throw StoreError("Informe o nome do produto.");
    const Decimal clean_price = dec(price);
    if (clean_price.is_negative()) throw StoreError("O preço não pode ser negativo.");
    const std::string unit = valid_sale_unit(sale_unit);
    const std::int64_t new_stock = stock ? *stock : current->integer("stock");
    if (new_stock < 0) throw StoreError("Estoque não pode ser negativo.");
    bool track = track_stock ? *track_stock : current->flag("track_stock");
    track = track && unit == "unit";
    std::string cloud_id = trim(current->text("cloud_id"));
    if (cloud_id.empty()) cloud_id = new_uuid4();

    execute(conn_,
            "UPDATE products SET code = ?, name = ?, price = ?, sale_unit = ?, stock = ?, track_stock = ?, "
            "ncm = ?, cfop = ?, csosn_cst = ?, cloud_id = ? WHERE id = ?",
            code_or_null(code), clean_name, money_text(clean_price), unit, new_stock, track ? 1 : 0, trim(ncm),
            trim(cfop), trim(csosn_cst), cloud_id, pid);
    queue_product_sync(pid, cloud_id);
    tx.commit();
    return pid;
}

std::optional<Row> DB::product_by_code(std::string_view code) {
    require_open();
    const std::string c = trim(code);
    if (c.empty()) return std::nullopt;
    // NOCASE folds ASCII letters only, exactly like lower(); the index on code COLLATE NOCASE serves it.
    return query_one(conn_, "SELECT * FROM products WHERE code = ?1 COLLATE NOCASE LIMIT 1", c);
}

std::string DB::delete_product(std::int64_t pid) {
    require_open();
    sql::Transaction tx(conn_);
    const auto current = query_one(conn_, "SELECT cloud_id FROM products WHERE id = ?", pid);
    if (!current) throw StoreError("Produto não encontrado.");
    const std::string cloud_id = trim(current->text("cloud_id"));
    execute(conn_, "UPDATE sale_items SET product_id = NULL WHERE product_id = ?", pid);
    execute(conn_, "DELETE FROM pending_restock WHERE product_id = ?", pid);
    execute(conn_, "DELETE FROM pending_product_sync WHERE product_id = ?", pid);
    execute(conn_, "DELETE FROM products WHERE id = ?", pid);
    if (!cloud_id.empty()) {
        execute(conn_,
                "INSERT INTO pending_product_delete (cloud_product_id, created_at) VALUES (?, ?) "
                "ON CONFLICT(cloud_product_id) DO NOTHING",
                cloud_id, now_text());
    }
    tx.commit();
    return cloud_id;
}

Rows DB::pending_product_deletes() {
    require_open();
    return query(conn_, "SELECT * FROM pending_product_delete ORDER BY id");
}

void DB::finish_product_delete(std::int64_t pending_id) {
    require_open();
    execute(conn_, "DELETE FROM pending_product_delete WHERE id = ?", pending_id);
}

Rows DB::pending_product_syncs() {
    require_open();
    return query(conn_,
                 "SELECT s.id AS pending_id, s.product_id AS product_id, s.cloud_product_id AS cloud_product_id, "
                 "p.*, s.created_at AS pending_created_at "
                 "FROM pending_product_sync s JOIN products p ON p.id = s.product_id ORDER BY s.id");
}

bool DB::finish_product_sync(std::int64_t pending_id, const Row& as_read) {
    require_open();
    // The entry goes only when it and the fields that travel to the cloud are as the run read
    // them; a change saved meanwhile keeps the entry for the next run.
    const int removed = execute(
        conn_,
        "DELETE FROM pending_product_sync WHERE id = ?1 AND created_at IS ?2 AND cloud_product_id IS ?3 "
        "AND EXISTS (SELECT 1 FROM products p WHERE p.id = pending_product_sync.product_id "
        "AND p.code IS ?4 AND p.name IS ?5 AND p.price IS ?6 AND p.sale_unit IS ?7 AND p.stock IS ?8 "
        "AND p.track_stock IS ?9 AND p.cloud_id IS ?10)",
        pending_id, as_read["pending_created_at"], as_read["cloud_product_id"], as_read["code"], as_read["name"],
        as_read["price"], as_read["sale_unit"], as_read["stock"], as_read["track_stock"], as_read["cloud_id"]);
    return removed > 0;
}

std::set<std::string> DB::pending_product_sync_ids() {
    require_open();
    std::set<std::string> ids;
    for (const Row& r : query(conn_, "SELECT cloud_product_id FROM pending_product_sync")) {
        ids.insert(r.text("cloud_product_id"));
    }
    return ids;
}

std::int64_t DB::restock_product(std::int64_t pid, std::int64_t quantity) {
    require_open();
    if (quantity <= 0) throw StoreError("A reposição deve ser maior que zero.");
    sql::Transaction tx(conn_);
    if (execute(conn_, "UPDATE products SET stock = stock + ?, track_stock = 1 WHERE id = ?", quantity, pid) == 0) {
        throw StoreError("Produto não encontrado.");
    }
    const auto stock = scalar(conn_, "SELECT stock FROM products WHERE id = ?", pid);
    tx.commit();
    return stock ? stock->integer() : 0;
}

void DB::set_remote_stock(std::int64_t pid, std::int64_t stock, bool track_stock) {
    require_open();
    execute(conn_, "UPDATE products SET stock = ?, track_stock = ? WHERE id = ?", stock, track_stock ? 1 : 0, pid);
}

void DB::set_product_stock_mode(std::int64_t pid, std::int64_t stock, bool track_stock) {
    require_open();
    execute(conn_, "UPDATE products SET stock = ?, track_stock = ? WHERE id = ?", stock, track_stock ? 1 : 0, pid);
}

std::int64_t DB::queue_restock(std::int64_t product_id, std::string_view cloud_product_id, std::int64_t quantity,
                               std::string_view note) {
    require_open();
    execute(conn_,
            "INSERT INTO pending_restock (product_id, cloud_product_id, quantity, note, created_at) "
            "VALUES (?, ?, ?, ?, ?)",
            product_id, cloud_product_id, quantity, note, now_text());
    return conn_.last_insert_rowid();
}

Rows DB::pending_restocks() {
    require_open();
    return query(conn_, "SELECT * FROM pending_restock ORDER BY id");
}

void DB::delete_pending_restock(std::int64_t pending_id) {
    require_open();
    execute(conn_, "DELETE FROM pending_restock WHERE id = ?", pending_id);
}

// ======================================================================== sales

std::int64_t DB::save_sale(const Cart& items, const Decimal& discount, std::string_view payment,
                           std::string_view fiscal_status, std::string_view access_key, std::string_view protocol,
                           std::string_view raw_response, std::optional<Decimal> paid_amount,
                           std::optional<Decimal> change_amount) {
    require_open();
    Decimal subtotal_exact(0);
    for (const CartItem& item : items) subtotal_exact += item.line_amount();
    const Decimal subtotal = dec(subtotal_exact);
    const Decimal discount_r = dec(discount);
    Decimal total = dec(subtotal - discount_r);
    if (total.is_negative()) total = dec(0);
    const Decimal paid = paid_amount ? dec(*paid_amount) : total;
    const Decimal change = change_amount ? dec(*change_amount) : dec(0);

    sql::Transaction tx(conn_);

    // Stock check over the whole sale: the same product on several lines counts once, in total.
    struct Tracked {
        std::string name;
        std::int64_t stock = 0;
        std::int64_t needed = 0;
    };
    std::unordered_map<std::int64_t, Tracked> tracked;
    std::vector<std::int64_t> whole_qty(items.size(), 0);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const CartItem& item = items[i];
        if (!item.id) continue;
        auto it = tracked.find(*item.id);
        if (it == tracked.end()) {
            const auto product =
                query_one(conn_, "SELECT stock, track_stock, name FROM products WHERE id = ?", *item.id);
            if (!product || !product->flag("track_stock")) continue;
            it = tracked.emplace(*item.id, Tracked{product->text("name"), product->integer("stock"), 0}).first;
        }
        const Decimal qty = dec(item.qty);
        const auto whole = qty.is_integer() ? qty.to_integer() : std::nullopt;
        if (!whole) throw StoreError(it->second.name + ": produtos com estoque usam quantidade inteira.");
        it->second.needed += *whole;
        if (it->second.needed > it->second.stock) {
            throw StoreError("Estoque insuficiente para " + it->second.name +
                             ". Disponível: " + std::to_string(it->second.stock) + ".");
        }
        whole_qty[i] = *whole;
    }

    std::optional<std::int64_t> cash_session;
    if (payment == "Dinheiro") {
        if (auto open = scalar(conn_, "SELECT id FROM cash_sessions WHERE closed_at IS NULL ORDER BY id DESC LIMIT 1")) {
            cash_session = open->integer();
        }
    }
    execute(conn_,
            "INSERT INTO sales (created_at, subtotal, discount, total, payment, fiscal_status, access_key, protocol, "
            "raw_response, cloud_id, payment_status, paid_amount, change_amount, cash_session_id) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'paid', ?, ?, ?)",
            now_text(), money_text(subtotal), money_text(discount_r), money_text(total), payment, fiscal_status,
            access_key, protocol, raw_response, new_uuid4(), money_text(paid), money_text(change), cash_session);
    const std::int64_t sale_id = conn_.last_insert_rowid();

    for (std::size_t i = 0; i < items.size(); ++i) {
        const CartItem& item = items[i];
        const Decimal qty = dec(item.qty);
        const Decimal price = dec(item.price);
        execute(conn_,
                "INSERT INTO sale_items (sale_id, product_id, code, name, qty, unit_price, total, unit_type, "
                "measurement_note, cloud_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                sale_id, item.id, item.code, item.name, money_text(qty), money_text(price), money_text(qty * price),
                item.unit_or_default(), item.measurement_note, new_uuid4());
        if (item.id && tracked.count(*item.id) != 0) {
            execute(conn_, "UPDATE products SET stock = stock - ? WHERE id = ?", whole_qty[i], *item.id);
        }
    }
    tx.commit();
    return sale_id;
}

Rows DB::sales() {
    require_open();
    return query(conn_, "SELECT * FROM sales ORDER BY id DESC LIMIT 500");
}

Rows DB::sale_items(std::int64_t sale_id) {
    require_open();
    return query(conn_, "SELECT * FROM sale_items WHERE sale_id = ? ORDER BY id", sale_id);
}

// ======================================================================== quotes

std::int64_t DB::create_quote(std::string_view customer_name, std::string_view customer_contact, const Cart& items,
                              const Decimal& discount, std::string_view notes) {
    require_open();
    const std::string name = trim(customer_name);
    if (name.empty()) throw StoreError("Informe o nome do cliente para o orçamento.");
    if (items.empty()) throw StoreError("Adicione pelo menos um item antes de salvar o orçamento.");
    std::string items_json = "[";
    Decimal subtotal(0);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const CartItem& item = items[i];
        const Decimal qty = dec(item.qty);
        const Decimal price = dec(item.price);
        if (qty.signum() <= 0 || price.is_negative()) throw StoreError("Quantidade e preço inválidos no orçamento.");
        subtotal += qty * price;
        if (i > 0) items_json += ", ";
        items_json += "{\"id\": " + (item.id ? std::to_string(*item.id) : std::string("null"));
        items_json += ", \"code\": " + quote_json_string(item.code);
        items_json += ", \"name\": " + quote_json_string(item.name);
        items_json += ", \"qty\": " + quote_json_string(qty.to_string());
        items_json += ", \"price\": " + quote_json_string(price.to_string());
        items_json += ", \"unit_type\": " + quote_json_string(item.unit_or_default());
        items_json += ", \"measurement_note\": " + quote_json_string(item.measurement_note) + "}";
    }
    items_json += "]";
    const Decimal discount_r = dec(discount);
    if (discount_r.is_negative() || discount_r > subtotal) throw StoreError("Desconto do orçamento inválido.");

    sql::Transaction tx(conn_);
    execute(conn_,
            "INSERT INTO quotes (created_at, customer_name, customer_contact, notes, items_json, subtotal, discount, "
            "total, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'aberto')",
            now_text(), cut_chars(name, 180), cut_chars(trim(customer_contact), 120), cut_chars(trim(notes), 1000),
            items_json, money_text(subtotal), money_text(discount_r), money_text(subtotal - discount_r));
    const std::int64_t id = conn_.last_insert_rowid();
    tx.commit();
    return id;
}

Rows DB::quotes() {
    require_open();
    return query(conn_, "SELECT * FROM quotes ORDER BY id DESC LIMIT 500");
}

std::optional<Row> DB::quote(std::int64_t quote_id) {
    require_open();
    return query_one(conn_, "SELECT * FROM quotes WHERE id = ?", quote_id);
}

void DB::cancel_quote(std::int64_t quote_id) {
    require_open();
    sql::Transaction tx(conn_);
    if (execute(conn_, "UPDATE quotes SET status = 'cancelado' WHERE id = ? AND status = 'aberto'", quote_id) == 0) {
        throw StoreError("Orçamento já cancelado ou inexistente.");
    }
    tx.commit();
}

// ======================================================================== cash register

std::optional<Row> DB::current_cash_session() {
    require_open();
    return query_one(conn_, "SELECT * FROM cash_sessions WHERE closed_at IS NULL ORDER BY id DESC LIMIT 1");
}

std::int64_t DB::open_cash_session(const Decimal& opening_amount) {
    require_open();
    const Decimal amount = dec(opening_amount);
    if (amount.is_negative()) throw StoreError("O saldo inicial não pode ser negativo.");
    sql::Transaction tx(conn_);
    if (scalar(conn_, "SELECT id FROM cash_sessions WHERE closed_at IS NULL LIMIT 1")) {
        throw StoreError("Já existe um caixa aberto neste computador.");
    }
    execute(conn_, "INSERT INTO cash_sessions (opened_at, opening_amount) VALUES (?, ?)", now_text(),
            money_text(amount));
    const std::int64_t id = conn_.last_insert_rowid();
    tx.commit();
    return id;
}

Rows DB::cash_movements(std::int64_t session_id) {
    require_open();
    return query(conn_, "SELECT * FROM cash_movements WHERE session_id = ? ORDER BY id", session_id);
}

void DB::add_cash_movement(std::string_view kind, const Decimal& amount, std::string_view reason) {
    require_open();
    const Decimal value = dec(amount);
    const std::string why = trim(reason);
    if ((kind != "entrada" && kind != "saida") || value.signum() <= 0 || why.empty()) {
        throw StoreError("Informe tipo, valor positivo e motivo da movimentação.");
    }
    sql::Transaction tx(conn_);
    const auto open = scalar(conn_, "SELECT id FROM cash_sessions WHERE closed_at IS NULL ORDER BY id DESC LIMIT 1");
    if (!open) throw StoreError("Abra o caixa antes de registrar uma movimentação.");
    execute(conn_, "INSERT INTO cash_movements (session_id, created_at, kind, amount, reason) VALUES (?, ?, ?, ?, ?)",
            open->integer(), now_text(), kind, money_text(value), cut_chars(why, 300));
    tx.commit();
}

CashSummary DB::cash_summary(std::int64_t session_id) {
    require_open();
    auto session = query_one(conn_, "SELECT * FROM cash_sessions WHERE id = ?", session_id);
    if (!session) throw StoreError("Caixa não encontrado.");
    CashSummary s;
    s.session = *session;
    s.cash_sales = dec(0);
    s.income = dec(0);
    s.expense = dec(0);
    for (const Row& r : query(conn_, "SELECT total FROM sales WHERE cash_session_id = ? AND payment = 'Dinheiro'",
                              session_id)) {
        s.cash_sales += r.amount("total");
        ++s.cash_sale_count;
    }
    for (const Row& r : query(conn_, "SELECT kind, amount FROM cash_movements WHERE session_id = ?", session_id)) {
        if (r.text("kind") == "entrada") s.income += r.amount("amount");
        else if (r.text("kind") == "saida") s.expense += r.amount("amount");
    }
    s.expected = dec(session->amount("opening_amount") + s.cash_sales + s.income - s.expense);
    if (!session->is_null("closed_at")) {
        s.counted = session->amount("counted_amount");
        s.difference = dec(*s.counted - s.expected);
    }
    return s;
}

CashSummary DB::close_cash_session(const Decimal& counted_amount, std::string_view note) {
    require_open();
    const Decimal counted = dec(counted_amount);
    if (counted.is_negative()) throw StoreError("O valor conferido não pode ser negativo.");
    std::int64_t session_id = 0;
    {
        sql::Transaction tx(conn_);
        const auto open = scalar(conn_, "SELECT id FROM cash_sessions WHERE closed_at IS NULL ORDER BY id DESC LIMIT 1");
        if (!open) throw StoreError("Não há caixa aberto.");
        session_id = open->integer();
        execute(conn_,
                "UPDATE cash_sessions SET closed_at = ?, counted_amount = ?, closing_note = ? "
                "WHERE id = ? AND closed_at IS NULL",
                now_text(), money_text(counted), cut_chars(trim(note), 500), session_id);
        tx.commit();
    }
    return cash_summary(session_id);
}

Rows DB::recent_cash_sessions() {
    require_open();
    return query(conn_, "SELECT * FROM cash_sessions ORDER BY id DESC LIMIT 30");
}

// ======================================================================== files

std::int64_t DB::export_sales_csv(const std::filesystem::path& destination) {
    require_open();
    CsvWriter out(destination);
    out.write({"Venda", "Data", "Pagamento", "Status fiscal", "Subtotal R$", "Desconto R$", "Total venda R$",
               "Recebido R$", "Troco R$", "Código item", "Produto", "Quantidade", "Preço unitário R$",
               "Total item R$", "Unidade", "Medida"});
    // One statement, one snapshot: the file is consistent even while the other connection writes.
    sql::Statement s = conn_.prepare(
        "SELECT s.id, s.created_at, s.payment, s.fiscal_status, s.subtotal, s.discount, s.total, s.paid_amount, "
        "s.change_amount, i.code, i.name, i.qty, i.unit_price, i.total, i.unit_type, i.measurement_note "
        "FROM sales s LEFT JOIN sale_items i ON i.sale_id = s.id ORDER BY s.id, i.id");
    std::int64_t count = 0;
    std::vector<std::string> fields(16);
    while (s.step()) {
        for (int c = 0; c < 16; ++c) fields[static_cast<std::size_t>(c)] = s.column(c).text();
        out.write(fields);
        ++count;
    }
    out.finish();
    return count;
}

void DB::backup_to(const std::filesystem::path& destination) {
    require_open();
    sql::backup_database(conn_, destination);
}

// ======================================================================== cloud mirror

std::optional<Row> DB::product_by_cloud_id(std::string_view cloud_id) {
    require_open();
    return query_one(conn_, "SELECT * FROM products WHERE cloud_id = ? LIMIT 1", cloud_id);
}

std::optional<Row> DB::sale_by_cloud_id(std::string_view cloud_id) {
    require_open();
    return query_one(conn_, "SELECT * FROM sales WHERE cloud_id = ? LIMIT 1", cloud_id);
}

std::vector<nlohmann::ordered_json> DB::cloud_product_rows() {
    ensure_cloud_ids();
    return to_json_rows(query(conn_, "SELECT * FROM products ORDER BY id"));
}

std::vector<nlohmann::ordered_json> DB::cloud_sales_rows() {
    ensure_cloud_ids();
    return to_json_rows(query(conn_, "SELECT * FROM sales ORDER BY id"));
}

std::vector<nlohmann::ordered_json> DB::cloud_sale_item_rows() {
    ensure_cloud_ids();
    return to_json_rows(query(conn_,
                              "SELECT i.*, s.cloud_id AS sale_cloud_id, p.cloud_id AS product_cloud_id "
                              "FROM sale_items i JOIN sales s ON s.id = i.sale_id "
                              "LEFT JOIN products p ON p.id = i.product_id ORDER BY i.id"));
}

namespace {

template <typename J>
void upsert_product_impl(DB& db, sql::Connection& conn, const J& row) {
    const CloudProduct p = read_cloud_product(row);
    if (p.cloud_id.empty()) return;
    const std::string select_by_cloud = "SELECT * FROM products WHERE cloud_id = ? LIMIT 1";
    // Every run merges every cloud product: an unchanged one takes no write and no sync.
    if (auto known = query_one(conn, select_by_cloud, p.cloud_id)) {
        const Value code = p.code ? Value(*p.code) : Value();
        if ((*known)["code"] == code && known->text("name") == p.name && (*known)["price"] == Value(p.price) &&
            known->text("sale_unit") == p.sale_unit && (*known)["stock"] == Value(p.stock) &&
            (*known)["track_stock"] == Value(p.track_stock)) {
            return;
        }
    }
    sql::Transaction tx(conn);
    if (auto known = query_one(conn, select_by_cloud, p.cloud_id)) {
        execute(conn,
                "UPDATE products SET code = ?, name = ?, price = ?, sale_unit = ?, stock = ?, track_stock = ? "
                "WHERE id = ?",
                p.code, p.name, p.price, p.sale_unit, p.stock, p.track_stock, known->integer("id"));
    } else if (auto by_code = p.code ? db.product_by_code(*p.code) : std::nullopt) {
        execute(conn,
                "UPDATE products SET cloud_id = ?, name = ?, price = ?, sale_unit = ?, stock = ?, track_stock = ? "
                "WHERE id = ?",
                p.cloud_id, p.name, p.price, p.sale_unit, p.stock, p.track_stock, by_code->integer("id"));
    } else {
        execute(conn,
                "INSERT INTO products (code, name, price, sale_unit, stock, track_stock, ncm, cfop, csosn_cst, "
                "cloud_id) VALUES (?, ?, ?, ?, ?, ?, '', '', '', ?)",
                p.code, p.name, p.price, p.sale_unit, p.stock, p.track_stock, p.cloud_id);
    }
    tx.commit();
}

template <typename J>
std::optional<std::int64_t> upsert_sale_impl(DB& db, sql::Connection& conn, const J& row) {
    const J* id = field(row, "id");
    const std::string cloud_id = id ? trim(json_text(*id)) : std::string();
    if (cloud_id.empty()) return std::nullopt;
    const J* paid_field = field(row, "paid_amount");
    const std::string paid = paid_field ? json_text(*paid_field) : text_or(row, "total", "0");
    const std::string change = text_or(row, "change_amount", "0");

    const std::string select_by_cloud = "SELECT id, paid_amount, change_amount FROM sales WHERE cloud_id = ? LIMIT 1";
    if (auto known = query_one(conn, select_by_cloud, cloud_id)) {
        if (known->text("paid_amount") == paid && known->text("change_amount") == change) {
            return known->integer("id");
        }
    }
    sql::Transaction tx(conn);
    std::int64_t sale_id = 0;
    if (auto known = query_one(conn, select_by_cloud, cloud_id)) {
        sale_id = known->integer("id");
        execute(conn, "UPDATE sales SET paid_amount = ?, change_amount = ? WHERE id = ?", paid, change, sale_id);
    } else {
        execute(conn,
                "INSERT INTO sales (created_at, subtotal, discount, total, payment, fiscal_status, access_key, "
                "protocol, raw_response, cloud_id, paid_amount, change_amount) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, '', ?, ?, ?)",
                text_or(row, "created_at", db.now_text()), text_or(row, "subtotal", "0"),
                text_or(row, "discount", "0"), text_or(row, "total", "0"), text_or(row, "payment_method", "Outro"),
                text_or(row, "fiscal_status", "LOCAL"), text_or(row, "access_key", ""),
                text_or(row, "protocol", ""), cloud_id, paid, change);
        sale_id = conn.last_insert_rowid();
    }
    tx.commit();
    return sale_id;
}

template <typename J>
void upsert_sale_item_impl(sql::Connection& conn, const J& row) {
    const J* id = field(row, "id");
    const J* sale = field(row, "sale_id");
    const std::string cloud_id = id ? trim(json_text(*id)) : std::string();
    const std::string sale_cloud_id = sale ? trim(json_text(*sale)) : std::string();
    if (cloud_id.empty() || sale_cloud_id.empty()) return;
    const std::string line_exists = "SELECT 1 FROM sale_items WHERE cloud_id = ? LIMIT 1";
    const std::string sale_by_cloud = "SELECT id FROM sales WHERE cloud_id = ? LIMIT 1";
    // Lines come down on every run; a known one is settled without taking the write lock.
    if (scalar(conn, line_exists, cloud_id)) return;
    if (!scalar(conn, sale_by_cloud, sale_cloud_id)) return;

    sql::Transaction tx(conn);
    if (scalar(conn, line_exists, cloud_id)) return;
    const auto sale_id = scalar(conn, sale_by_cloud, sale_cloud_id);
    if (!sale_id) return;
    std::optional<std::int64_t> product_id;
    const J* product = field(row, "product_id");
    const std::string product_cloud_id = product ? trim(json_text(*product)) : std::string();
    if (!product_cloud_id.empty()) {
        if (auto local = scalar(conn, "SELECT id FROM products WHERE cloud_id = ? LIMIT 1", product_cloud_id)) {
            product_id = local->integer();
        }
    }
    execute(conn,
            "INSERT INTO sale_items (sale_id, product_id, code, name, qty, unit_price, total, unit_type, "
            "measurement_note, cloud_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            sale_id->integer(), product_id, text_or(row, "product_code", ""), text_or(row, "product_name", ""),
            text_or(row, "quantity", "1"), text_or(row, "unit_price", "0"), text_or(row, "subtotal", "0"),
            text_or(row, "unit_type", "unit"), text_or(row, "measurement_note", ""), cloud_id);
    tx.commit();
}

}  // namespace

void DB::upsert_cloud_product(const nlohmann::json& row) {
    require_open();
    upsert_product_impl(*this, conn_, row);
}
void DB::upsert_cloud_product(const nlohmann::ordered_json& row) {
    require_open();
    upsert_product_impl(*this, conn_, row);
}
std::optional<std::int64_t> DB::upsert_cloud_sale(const nlohmann::json& row) {
    require_open();
    return upsert_sale_impl(*this, conn_, row);
}
std::optional<std::int64_t> DB::upsert_cloud_sale(const nlohmann::ordered_json& row) {
    require_open();
    return upsert_sale_impl(*this, conn_, row);
}
void DB::upsert_cloud_sale_item(const nlohmann::json& row) {
    require_open();
    upsert_sale_item_impl(conn_, row);
}
void DB::upsert_cloud_sale_item(const nlohmann::ordered_json& row) {
    require_open();
    upsert_sale_item_impl(conn_, row);
}

}  // namespace nimbra
