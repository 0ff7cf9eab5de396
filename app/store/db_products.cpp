// The store: products, stock and the queues of pending cloud changes.
#include "app/store/db.h"

#include "app/store/statements.h"
#include "app/store/uuid.h"

namespace nimbra {

using namespace store_detail;

// ======================================================================== products

Rows DB::products() {
    require_open();
    return query(conn_, "SELECT * FROM products ORDER BY name");
}

std::optional<Row> DB::product_by_id(std::int64_t pid) {
    require_open();
    return query_one(conn_, "SELECT * FROM products WHERE id = ?", pid);
}

// Upsert keyed on product_id, so each product has at most one pending entry. Queuing again
// replaces its cloud id and refreshes created_at, which is what finish_product_sync compares. This
// opens no transaction of its own; add_product and update_product call it inside theirs.
void DB::queue_product_sync(std::int64_t pid, std::string_view cloud_id) {
    execute(conn_,
            "INSERT INTO pending_product_sync (product_id, cloud_product_id, created_at) VALUES (?, ?, ?) "
            "ON CONFLICT(product_id) DO UPDATE SET cloud_product_id = excluded.cloud_product_id, "
            "created_at = excluded.created_at",
            pid, cloud_id, now_text());
}

namespace {

// The three codes of the older form; the later fields absent.
ProductTaxFields codes_only(std::string_view ncm, std::string_view cfop, std::string_view csosn_cst) {
    ProductTaxFields tax;
    tax.ncm = std::string(ncm);
    tax.cfop = std::string(cfop);
    tax.csosn_cst = std::string(csosn_cst);
    return tax;
}

// An absent field becomes an empty string, so add_product stores "" rather than NULL for any tax
// field not given.
std::string tax_text(const std::optional<std::string>& value) { return value ? trim(*value) : std::string(); }

// A stored tax field, or the new value when one is given.
std::string tax_or_stored(const std::optional<std::string>& value, const Row& stored, const char* column) {
    // A given value is trimmed and replaces the stored one, so an empty given string clears the
    // column. Only an absent value keeps what is stored.
    return value ? trim(*value) : stored.text(column);
}

}  // namespace

std::int64_t DB::add_product(std::string_view code, std::string_view name, const Decimal& price,
                             std::string_view ncm, std::string_view cfop, std::string_view csosn_cst,
                             std::int64_t stock, bool track_stock, std::string_view sale_unit) {
    // The four later tax fields reach the full overload absent, so they are stored as empty
    // strings.
    return add_product(code, name, price,
                       codes_only(ncm, cfop, csosn_cst), stock,
                       track_stock, sale_unit);
}

std::int64_t DB::add_product(std::string_view code, std::string_view name, const Decimal& price,
                             const ProductTaxFields& tax, std::int64_t stock, bool track_stock,
                             std::string_view sale_unit) {
    require_open();
    // All checks run before the transaction opens, so invalid input throws without touching the
    // database.
    const auto clean_code = code_or_null(code);
    const std::string clean_name = trim(name);
    if (clean_name.empty()) throw StoreError("Informe o nome do produto.");
    const Decimal clean_price = dec(price);
    if (clean_price.is_negative()) throw StoreError("O preço não pode ser negativo.");
    if (stock < 0) throw StoreError("Estoque não pode ser negativo.");
    const std::string unit = valid_sale_unit(sale_unit);
    // Stock is tracked only for the "unit" sale unit. For example, track_stock true with any other
    // valid unit stores track_stock = 0.
    const bool track = track_stock && unit == "unit";
    // The id is generated once and written both to the product and to its sync entry, so the two
    // agree from the start.
    const std::string cloud_id = new_uuid4();

    sql::Transaction tx(conn_);
    execute(conn_,
            "INSERT INTO products (code, name, price, sale_unit, stock, track_stock, ncm, cfop, csosn_cst, cest, "
            "origin, commercial_unit, gtin, cloud_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            clean_code, clean_name, money_text(clean_price), unit, stock, track ? 1 : 0, tax_text(tax.ncm),
            tax_text(tax.cfop), tax_text(tax.csosn_cst), tax_text(tax.cest), tax_text(tax.origin),
            tax_text(tax.commercial_unit), tax_text(tax.gtin), cloud_id);
    // The rowid is read right after the product insert, before queue_product_sync inserts into
    // another table and changes it.
    const std::int64_t pid = conn_.last_insert_rowid();
    queue_product_sync(pid, cloud_id);
    // The product and its sync entry commit together. A throw before this line skips the commit.
    tx.commit();
    return pid;
}

std::int64_t DB::update_product(std::int64_t pid, std::string_view code, std::string_view name,
                                const Decimal& price, std::string_view ncm, std::string_view cfop,
                                std::string_view csosn_cst, std::string_view sale_unit,
                                std::optional<std::int64_t> stock, std::optional<bool> track_stock) {
    // The three codes passed replace the stored ones; the later fields stay as stored.
    return update_product(pid, code, name, price,
                          codes_only(ncm, cfop, csosn_cst), sale_unit,
                          stock, track_stock);
}

std::int64_t DB::update_product(std::int64_t pid, std::string_view code, std::string_view name,
                                const Decimal& price, const ProductTaxFields& tax, std::string_view sale_unit,
                                std::optional<std::int64_t> stock, std::optional<bool> track_stock) {
    require_open();
    // Read and write under one lock, so "leave as stored" means what is stored at the write.
    sql::Transaction tx(conn_);
    // The stored row is read inside the transaction because stock, track_stock, cloud_id and any
    // absent tax field fall back to it.
    const auto current = query_one(conn_, "SELECT * FROM products WHERE id = ?", pid);
    if (!current) throw StoreError("Produto não encontrado.");
    const std::string clean_name = trim(name);
    if (clean_name.empty()) throw StoreError("Informe o nome do produto.");
    const Decimal clean_price = dec(price);
    if (clean_price.is_negative()) throw StoreError("O preço não pode ser negativo.");
    const std::string unit = valid_sale_unit(sale_unit);
    // When no stock is passed, the stored stock is kept. It is still checked, so a negative stored
    // value also throws.
    const std::int64_t new_stock = stock ? *stock : current->integer("stock");
    if (new_stock < 0) throw StoreError("Estoque não pode ser negativo.");
    bool track = track_stock ? *track_stock : current->flag("track_stock");
    // The unit rule applies to a kept flag too, so switching to a non-"unit" sale unit turns
    // tracking off.
    track = track && unit == "unit";
    // A product with a missing or blank cloud id gets a new one here, and the queue entry below
    // carries the same id.
    std::string cloud_id = trim(current->text("cloud_id"));
    if (cloud_id.empty()) cloud_id = new_uuid4();

    execute(conn_,
            "UPDATE products SET code = ?, name = ?, price = ?, sale_unit = ?, stock = ?, track_stock = ?, "
            "ncm = ?, cfop = ?, csosn_cst = ?, cest = ?, origin = ?, commercial_unit = ?, gtin = ?, cloud_id = ? "
            "WHERE id = ?",
            code_or_null(code), clean_name, money_text(clean_price), unit, new_stock, track ? 1 : 0,
            tax_or_stored(tax.ncm, *current, "ncm"), tax_or_stored(tax.cfop, *current, "cfop"),
            tax_or_stored(tax.csosn_cst, *current, "csosn_cst"), tax_or_stored(tax.cest, *current, "cest"),
            tax_or_stored(tax.origin, *current, "origin"),
            tax_or_stored(tax.commercial_unit, *current, "commercial_unit"),
            tax_or_stored(tax.gtin, *current, "gtin"), cloud_id, pid);
    // Each update re-queues, refreshing created_at, so a sync run that read the older entry will
    // not remove this one.
    queue_product_sync(pid, cloud_id);
    tx.commit();
    return pid;
}

std::optional<Row> DB::product_by_code(std::string_view code) {
    require_open();
    const std::string c = trim(code);
    // A blank code matches nothing and skips the query.
    if (c.empty()) return std::nullopt;
    // NOCASE folds ASCII letters only, exactly like lower(); the index on code COLLATE NOCASE serves it.
    return query_one(conn_, "SELECT * FROM products WHERE code = ?1 COLLATE NOCASE LIMIT 1", c);
}

// Returns the trimmed cloud id, or an empty string when the product had none.
std::string DB::delete_product(std::int64_t pid) {
    require_open();
    sql::Transaction tx(conn_);
    const auto current = query_one(conn_, "SELECT cloud_id FROM products WHERE id = ?", pid);
    if (!current) throw StoreError("Produto não encontrado.");
    const std::string cloud_id = trim(current->text("cloud_id"));
    // Sale items keep their rows but lose the link, so the product row can go while sale history
    // stays.
    execute(conn_, "UPDATE sale_items SET product_id = NULL WHERE product_id = ?", pid);
    // Local pending entries for the product are dropped before the product itself.
    execute(conn_, "DELETE FROM pending_restock WHERE product_id = ?", pid);
    execute(conn_, "DELETE FROM pending_product_sync WHERE product_id = ?", pid);
    execute(conn_, "DELETE FROM products WHERE id = ?", pid);
    // A cloud delete is queued only for a product that had a cloud id. A second delete of the same
    // cloud id leaves the first entry as it was.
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
    // Ordered by id, so deletes come out in the order they were queued.
    return query(conn_, "SELECT * FROM pending_product_delete ORDER BY id");
}

void DB::finish_product_delete(std::int64_t pending_id) {
    require_open();
    execute(conn_, "DELETE FROM pending_product_delete WHERE id = ?", pending_id);
}

Rows DB::pending_product_syncs() {
    require_open();
    // The inner join skips entries whose product no longer exists. The aliases keep the entry's id
    // and created_at apart from the product's own id and columns taken by p.*.
    return query(conn_,
                 "SELECT s.id AS pending_id, s.product_id AS product_id, s.cloud_product_id AS cloud_product_id, "
                 "p.*, s.created_at AS pending_created_at "
                 "FROM pending_product_sync s JOIN products p ON p.id = s.product_id ORDER BY s.id");
}

// Returns true only when the entry was deleted.
bool DB::finish_product_sync(std::int64_t pending_id, const Row& as_read) {
    require_open();
    // The entry goes only when it and the fields that travel to the cloud are as the run read
    // them; a change saved meanwhile keeps the entry for the next run.
    const int removed = execute(
        conn_,
        "DELETE FROM pending_product_sync WHERE id = ?1 AND created_at IS ?2 AND cloud_product_id IS ?3 "
        "AND EXISTS (SELECT 1 FROM products p WHERE p.id = pending_product_sync.product_id "
        "AND p.code IS ?4 AND p.name IS ?5 AND p.price IS ?6 AND p.sale_unit IS ?7 AND p.stock IS ?8 "
        "AND p.track_stock IS ?9 AND p.cloud_id IS ?10 AND p.ncm IS ?11 AND p.cfop IS ?12 AND p.csosn_cst IS ?13 "
        "AND p.cest IS ?14 AND p.origin IS ?15 AND p.commercial_unit IS ?16 AND p.gtin IS ?17)",
        pending_id, as_read["pending_created_at"], as_read["cloud_product_id"], as_read["code"], as_read["name"],
        as_read["price"], as_read["sale_unit"], as_read["stock"], as_read["track_stock"], as_read["cloud_id"],
        as_read["ncm"], as_read["cfop"], as_read["csosn_cst"], as_read["cest"], as_read["origin"],
        as_read["commercial_unit"], as_read["gtin"]);
    return removed > 0;
}

std::set<std::string> DB::pending_product_sync_ids() {
    require_open();
    std::set<std::string> ids;
    // Reads the queue table alone, with no join, and the set folds duplicate cloud ids into one.
    for (const Row& r : query(conn_, "SELECT cloud_product_id FROM pending_product_sync")) {
        ids.insert(r.text("cloud_product_id"));
    }
    return ids;
}

std::int64_t DB::restock_product(std::int64_t pid, std::int64_t quantity) {
    require_open();
    // Zero and negative quantities are rejected before any write.
    if (quantity <= 0) throw StoreError("A reposição deve ser maior que zero.");
    sql::Transaction tx(conn_);
    // The add is done in SQL and also turns tracking on. A zero change count means no such
    // product, and the throw skips the commit.
    if (execute(conn_, "UPDATE products SET stock = stock + ?, track_stock = 1 WHERE id = ?", quantity, pid) == 0) {
        throw StoreError("Produto não encontrado.");
    }
    // The new stock is read inside the same transaction, so it reflects this restock. Nothing is
    // queued for cloud sync here.
    const auto stock = scalar(conn_, "SELECT stock FROM products WHERE id = ?", pid);
    tx.commit();
    return stock ? stock->integer() : 0;
}

void DB::set_remote_stock(std::int64_t pid, std::int64_t stock, bool track_stock) {
    require_open();
    // Writes the given stock and flag as they are, with no sign or sale-unit check and no sync
    // entry. An unknown id changes nothing and raises no error.
    execute(conn_, "UPDATE products SET stock = ?, track_stock = ? WHERE id = ?", stock, track_stock ? 1 : 0, pid);
}

void DB::set_product_stock_mode(std::int64_t pid, std::int64_t stock, bool track_stock) {
    require_open();
    // Same write as set_remote_stock: unchecked, unqueued and silent for an unknown id.
    execute(conn_, "UPDATE products SET stock = ?, track_stock = ? WHERE id = ?", stock, track_stock ? 1 : 0, pid);
}

std::int64_t DB::queue_restock(std::int64_t product_id, std::string_view cloud_product_id, std::int64_t quantity,
                               std::string_view note) {
    require_open();
    // A plain insert, so several restocks for one product each get their own entry. Product stock
    // is not changed here.
    execute(conn_,
            "INSERT INTO pending_restock (product_id, cloud_product_id, quantity, note, created_at) "
            "VALUES (?, ?, ?, ?, ?)",
            product_id, cloud_product_id, quantity, note, now_text());
    // Returns the new entry's id, which the caller can pass to delete_pending_restock.
    return conn_.last_insert_rowid();
}

Rows DB::pending_restocks() {
    require_open();
    // Ordered by id, so restocks come out in the order they were queued.
    return query(conn_, "SELECT * FROM pending_restock ORDER BY id");
}

void DB::delete_pending_restock(std::int64_t pending_id) {
    require_open();
    execute(conn_, "DELETE FROM pending_restock WHERE id = ?", pending_id);
}

}  // namespace nimbra
