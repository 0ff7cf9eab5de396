// The store: rows for the cloud and the merge of downloaded rows.
#include "app/store/db.h"

#include <tuple>

#include <algorithm>

#include "app/core/stock_units.h"

#include "app/store/sale_figures.h"
#include "app/store/statements.h"

namespace nimbra {

using namespace store_detail;

namespace {

// ---- reading cloud rows: "the text of a value", missing and null alike ----

template <typename J>
const J* field(const J& row, const char* key) {
    // A missing key, a JSON null and a non-object row all give nullptr, so callers treat an absent
    // field and a null one the same way.
    if (!row.is_object()) return nullptr;
    auto it = row.find(key);
    if (it == row.end() || it->is_null()) return nullptr;
    return &*it;
}

template <typename J>
std::string json_text(const J& v) {
    // Strings come back as they are, without trimming.
    if (v.is_string()) return v.template get<std::string>();
    // Unsigned integers are read as uint64, so values above the int64 range keep their digits.
    if (v.is_number_integer()) return v.is_number_unsigned() ? std::to_string(v.template get<std::uint64_t>())
                                                              : std::to_string(v.template get<std::int64_t>());
    // Floats go through Value's text form, booleans give "true" or "false", and arrays and objects
    // come back as their JSON dump.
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
    // Only arrays and objects reach here: they count as present when non-empty.
    return !v->empty();
}

template <typename J>
std::string text_or(const J& row, const char* key, std::string_view fallback) {
    const J* v = field(row, key);
    // A falsy value takes the fallback, so "sale_unit": "" gives "unit", and "price": 0 gives "0"
    // just as a missing price does.
    return truthy(v) ? json_text(*v) : std::string(fallback);
}

// A product row from the cloud after reading: code is nullopt when code_or_null gives nothing, and
// stock and track_stock are whole numbers ready to compare with the stored columns.
struct CloudProduct {
    std::string cloud_id;
    std::optional<std::string> code;
    std::string name;
    std::string price;
    std::int64_t stock = 0;
    std::int64_t track_stock = 0;
    std::string sale_unit;
    // Absent from the row (an older cloud): the stored value stays.
    std::vector<std::pair<const char*, std::optional<std::string>>> tax;
};

// The product's tax columns, as the cloud and the store both name them.
constexpr const char* kTaxColumns[] = {"ncm", "cfop", "csosn_cst", "cest", "origin", "commercial_unit", "gtin"};

// The stock as a whole number: missing is 0; a fraction or a text that is not a number is
// nothing, and the row is left out.
template <typename J>
std::optional<std::int64_t> whole_stock(const J& row) {
    // A boolean counts as 1 or 0 and an integer is taken as it is; the text "12" passes through
    // Decimal, while "abc" fails to parse and the row is skipped.
    const J* v = field(row, "stock");
    if (v == nullptr) return 0;
    if (v->is_boolean()) return v->template get<bool>() ? 1 : 0;
    if (v->is_number_integer()) return v->template get<std::int64_t>();
    const std::optional<Decimal> value =
        v->is_number_float() ? std::optional<Decimal>(Decimal::from_double(v->template get<double>()))
                             : (v->is_string() ? Decimal::try_parse(trim(v->template get<std::string>())) : std::nullopt);
    if (!value) return std::nullopt;
    return value->to_integer();
}

template <typename J>
std::string cloud_id_of(const J& row) {
    // A numeric id becomes its decimal text; a missing or null id gives an empty string, which
    // callers treat as no id.
    const J* id = field(row, "id");
    return id ? trim(json_text(*id)) : std::string();
}

// Reads a row whose id is known not to be empty.
template <typename J>
std::optional<CloudProduct> read_cloud_product(const J& row, std::string cloud_id, std::string& skipped) {
    CloudProduct p;
    p.cloud_id = std::move(cloud_id);
    const auto stock = whole_stock(row);
    // The reason names the cloud id and the raw JSON of the stock, and it goes to the caller's
    // skipped text.
    if (!stock) {
        const J* v = field(row, "stock");
        skipped = "produto " + p.cloud_id + ": estoque não é um número inteiro (" + (v ? v->dump() : "") + ")";
        return std::nullopt;
    }
    p.stock = *stock;
    const J* code = field(row, "code");
    p.code = code_or_null(code ? json_text(*code) : std::string());
    const J* name = field(row, "name");
    p.name = trim(name ? json_text(*name) : std::string());
    // The price passes through dec and money_text; a missing or falsy price becomes "0".
    p.price = money_text(dec(text_or(row, "price", "0")));
    p.track_stock = truthy(field(row, "track_stock")) ? 1 : 0;
    p.sale_unit = valid_sale_unit(text_or(row, "sale_unit", "unit"));
    // A tax key present in the row gives its trimmed text, or an empty string when it is null, and
    // that value overwrites the stored column; only a key absent from the row leaves nothing to
    // write.
    for (const char* column : kTaxColumns) {
        std::optional<std::string> value;
        if (row.is_object() && row.contains(column)) {
            const J* v = field(row, column);
            value = trim(v ? json_text(*v) : std::string());
        }
        p.tax.emplace_back(column, std::move(value));
    }
    return p;
}

}  // namespace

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
    // ensure_cloud_ids runs before any product is read.
    ensure_cloud_ids();
    return to_json_rows(query(conn_, "SELECT * FROM products ORDER BY id"));
}

namespace {

// Sales as the cloud exchange lists them: every column, and `payments` with the parts.
std::vector<nlohmann::ordered_json> sales_with_payments(const Rows& sales) {
    // out[i] is taken as the JSON of sales[i]; the payment_parts column added by sales_listing is
    // replaced by a payments array built from the same row.
    std::vector<nlohmann::ordered_json> out = to_json_rows(sales);
    for (std::size_t i = 0; i < sales.size(); ++i) {
        out[i].erase("payment_parts");
        out[i]["payments"] = payment_parts_json(sales[i]);
    }
    return out;
}

std::string sales_listing(const std::string& tail) {
    // Every sales listing carries the payment_parts column that sales_with_payments needs.
    return "SELECT *, " + payment_parts_column_sql("sales") + " FROM sales " + tail;
}

}  // namespace

std::vector<nlohmann::ordered_json> DB::cloud_sales_rows() {
    ensure_cloud_ids();
    return sales_with_payments(query(conn_, sales_listing("ORDER BY id")));
}

std::vector<nlohmann::ordered_json> DB::cloud_sale_item_rows() {
    ensure_cloud_ids();
    // The LEFT JOIN keeps lines whose product is not found, with product_cloud_id null; the inner
    // join on sales drops lines that have no sale.
    return to_json_rows(query(conn_,
                              "SELECT i.*, s.cloud_id AS sale_cloud_id, p.cloud_id AS product_cloud_id "
                              "FROM sale_items i JOIN sales s ON s.id = i.sale_id "
                              "LEFT JOIN products p ON p.id = i.product_id ORDER BY i.id"));
}

namespace {

template <typename J>
DB::CloudMerge upsert_product_impl(DB& db, sql::Connection& conn, const J& row) {
    DB::CloudMerge merge;
    std::string cloud_id = cloud_id_of(row);
    // A row without an id is dropped with nothing set in merge, not even skipped.
    if (cloud_id.empty()) return merge;
    const auto read = read_cloud_product(row, std::move(cloud_id), merge.skipped);
    if (!read) return merge;
    const CloudProduct& p = *read;
    const std::string select_by_cloud = "SELECT * FROM products WHERE cloud_id = ? LIMIT 1";
    // An unchanged product takes no write and no sync.
    if (auto known = query_one(conn, select_by_cloud, p.cloud_id)) {
        // This quick check runs outside any transaction. Tax entries absent from the row count as
        // equal, and a row whose cloud_acked is not 1 is always rewritten so that the flag becomes
        // 1.
        const Value code = p.code ? Value(*p.code) : Value();
        merge.id = known->integer("id");
        if ((*known)["code"] == code && known->text("name") == p.name && (*known)["price"] == Value(p.price) &&
            known->text("sale_unit") == p.sale_unit && (*known)["stock"] == Value(p.stock) &&
            (*known)["track_stock"] == Value(p.track_stock) && known->integer("cloud_acked") == 1 &&
            std::all_of(p.tax.begin(), p.tax.end(),
                        [&](const auto& t) { return !t.second || known->text(t.first) == *t.second; })) {
            return merge;
        }
    }
    // The product is looked up again inside the transaction, so the write goes by the row as it
    // stands there rather than by the earlier look.
    sql::Transaction tx(conn);
    if (auto known = query_one(conn, select_by_cloud, p.cloud_id)) {
        merge.id = known->integer("id");
        execute(conn,
                "UPDATE products SET code = ?, name = ?, price = ?, sale_unit = ?, stock = ?, track_stock = ?, "
                "cloud_acked = 1 WHERE id = ?",
                p.code, p.name, p.price, p.sale_unit, p.stock, p.track_stock, *merge.id);
    } else if (auto by_code = p.code ? db.product_by_code(*p.code) : std::nullopt) {
        merge.id = by_code->integer("id");
        execute(conn,
                "UPDATE products SET cloud_id = ?, name = ?, price = ?, sale_unit = ?, stock = ?, track_stock = ?, "
                "cloud_acked = 1 WHERE id = ?",
                p.cloud_id, p.name, p.price, p.sale_unit, p.stock, p.track_stock, *merge.id);
    } else {
        // A new product starts with ncm, cfop and csosn_cst empty; the tax loop below fills any
        // that the row carries.
        execute(conn,
                "INSERT INTO products (code, name, price, sale_unit, stock, track_stock, ncm, cfop, csosn_cst, "
                "cloud_id, cloud_acked) VALUES (?, ?, ?, ?, ?, ?, '', '', '', ?, 1)",
                p.code, p.name, p.price, p.sale_unit, p.stock, p.track_stock, p.cloud_id);
        merge.id = conn.last_insert_rowid();
        merge.inserted = true;
    }
    // Column names come from kTaxColumns, never from the row, so each statement's text is fixed
    // per column.
    for (const auto& [column, value] : p.tax) {
        if (value) execute(conn, std::string("UPDATE products SET ") + column + " = ? WHERE id = ?", *value, *merge.id);
    }
    tx.commit();
    // changed is set on every write path, including an update that only flips cloud_acked.
    merge.changed = true;
    return merge;
}

// The parts a downloaded sale carries, when every one reads (method, amount > 0; handed not
// below amount, else the amount; prepaid). Anything else: none, the sale reads as one payment.
template <typename J>
void insert_cloud_payments(sql::Connection& conn, std::int64_t sale_id, const J* payments) {
    // Parts are all checked first and written after, so one bad part (a missing method or amount,
    // or an amount not above zero) leaves the sale with no parts at all.
    if (!payments || !payments->is_array() || payments->empty()) return;
    std::vector<std::tuple<std::string, Decimal, Decimal, bool>> parts;
    for (const auto& p : *payments) {
        if (!p.is_object()) return;
        const J* method = field(p, "method");
        const J* amount = field(p, "amount");
        if (!method || !method->is_string() || trim(method->template get<std::string>()).empty() || !amount) return;
        const auto value = Decimal::try_parse(json_text(*amount));
        if (!value || dec(*value).signum() <= 0) return;
        const J* handed_field = field(p, "handed");
        const auto handed = handed_field ? Decimal::try_parse(json_text(*handed_field)) : std::nullopt;
        const J* prepaid = field(p, "prepaid");
        // handed falls back to the amount when it is missing, unreadable or below it: amount 30
        // with handed 50 keeps 50, and with handed 20 gives 30. prepaid holds only for a JSON
        // true, and the method is cut to 60 characters.
        parts.emplace_back(cut_chars(trim(method->template get<std::string>()), 60), dec(*value),
                           handed && dec(*handed) >= dec(*value) ? dec(*handed) : dec(*value),
                           prepaid && prepaid->is_boolean() && prepaid->template get<bool>());
    }
    // Positions run 0, 1, 2 … in the order the parts came.
    std::int64_t position = 0;
    for (const auto& [method, amount, handed, prepaid] : parts) {
        execute(conn,
                "INSERT INTO sale_payments (sale_id, position, method, amount, handed, prepaid) VALUES (?, ?, ?, ?, ?, ?)",
                sale_id, position++, method, money_text(amount), money_text(handed), prepaid ? 1 : 0);
    }
}

template <typename J>
std::optional<std::int64_t> upsert_sale_impl(DB& db, sql::Connection& conn, const J& row, DB::CloudMerge& merge) {
    const std::string cloud_id = cloud_id_of(row);
    if (cloud_id.empty()) return std::nullopt;
    const J* paid_field = field(row, "paid_amount");
    // paid_amount is taken whenever it is present, even as zero; only a missing or null one falls
    // back to total.
    const std::string paid = paid_field ? json_text(*paid_field) : text_or(row, "total", "0");
    const std::string change = text_or(row, "change_amount", "0");
    // The key holds the normalized paid and change amounts and decides whether a known sale needs
    // them rewritten.
    const std::string amounts = DB::cloud_amounts_key(paid, change);

    const std::string select_by_cloud =
        "SELECT id, paid_amount, change_amount, cloud_dirty FROM sales WHERE cloud_id = ? LIMIT 1";
    // A change made here is still on its way up: it wins over the cloud's copy. Same amounts: nothing to write.
    const auto settled = [&](const Row& known) {
        return known.integer("cloud_dirty") != 0 ||
               DB::cloud_amounts_key(known.text("paid_amount"), known.text("change_amount")) == amounts;
    };
    // Alone, a settled sale takes no write lock; inside a page's transaction the look below
    // suffices, and the one write needs no savepoint of its own.
    const bool alone = !conn.in_transaction();
    // Outside a transaction, this first look can return early without opening one; inside a
    // caller's transaction it is skipped, and the look below does the work.
    if (auto known = alone ? query_one(conn, select_by_cloud, cloud_id) : std::nullopt) {
        merge.id = known->integer("id");
        if (settled(*known)) return merge.id;
    }
    // Inside a caller's transaction none is opened here, and the caller's commit covers the write.
    std::optional<sql::Transaction> tx;
    if (alone) tx.emplace(conn);
    std::int64_t sale_id = 0;
    if (auto known = query_one(conn, select_by_cloud, cloud_id)) {
        sale_id = known->integer("id");
        merge.id = sale_id;
        if (settled(*known)) return sale_id;
        // Only the amounts and their key are rewritten; every other column of a known sale keeps
        // its local value.
        execute(conn, "UPDATE sales SET paid_amount = ?, change_amount = ?, cloud_amounts = ? WHERE id = ?", paid,
                change, amounts, sale_id);
    } else {
        // A downloaded sale enters with cloud_state 'paid' and cloud_dirty 0, so it is not listed
        // as dirty for upload; the payment comes from payment_method and defaults to "Outro".
        execute(conn,
                "INSERT INTO sales (created_at, subtotal, discount, total, payment, fiscal_status, access_key, "
                "protocol, raw_response, cloud_id, paid_amount, change_amount, cloud_state, cloud_amounts, "
                "cloud_dirty, nfce_qrcode, nfce_url, nfce_authorized_at, buyer_document, buyer_name) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, '', ?, ?, ?, 'paid', ?, 0, ?, ?, ?, ?, ?)",
                text_or(row, "created_at", db.now_text()), text_or(row, "subtotal", "0"),
                text_or(row, "discount", "0"), text_or(row, "total", "0"), text_or(row, "payment_method", "Outro"),
                text_or(row, "fiscal_status", "LOCAL"), text_or(row, "access_key", ""),
                text_or(row, "protocol", ""), cloud_id, paid, change, amounts, text_or(row, "nfce_qrcode", ""),
                text_or(row, "nfce_url", ""), text_or(row, "nfce_authorized_at", ""),
                cut_chars(text_or(row, "buyer_document", ""), 14), cut_chars(text_or(row, "buyer_name", ""), 200));
        sale_id = conn.last_insert_rowid();
        merge.inserted = true;
        // Parts are written only when the sale is first inserted; a later update of the amounts
        // leaves them as they were.
        insert_cloud_payments(conn, sale_id, field(row, "payments"));
    }
    if (tx) tx->commit();
    merge.id = sale_id;
    merge.changed = true;
    // nullopt is returned only for a row without an id; a settled sale still returns its id.
    return sale_id;
}

template <typename J>
void upsert_sale_item_impl(sql::Connection& conn, const J& row) {
    const J* sale = field(row, "sale_id");
    const std::string cloud_id = cloud_id_of(row);
    const std::string sale_cloud_id = sale ? trim(json_text(*sale)) : std::string();
    // A line needs both its own cloud id and its sale's; if either is missing, the line is dropped
    // without a message.
    if (cloud_id.empty() || sale_cloud_id.empty()) return;
    const std::string line_exists = "SELECT 1 FROM sale_items WHERE cloud_id = ? LIMIT 1";
    const std::string sale_by_cloud = "SELECT id FROM sales WHERE cloud_id = ? LIMIT 1";
    // Alone, a known line is settled without taking the write lock; inside a page's
    // transaction the lock is held already and the second look would only repeat the first.
    const bool alone = !conn.in_transaction();
    // A line already present is never updated, and a line whose sale is not here yet is dropped.
    if (alone && (scalar(conn, line_exists, cloud_id) || !scalar(conn, sale_by_cloud, sale_cloud_id))) return;

    // The one insert below needs no savepoint of its own inside a page's transaction.
    std::optional<sql::Transaction> tx;
    if (alone) tx.emplace(conn);
    // The same two checks are repeated under the transaction; inside a caller's transaction they
    // are the only checks.
    if (scalar(conn, line_exists, cloud_id)) return;
    const auto sale_id = scalar(conn, sale_by_cloud, sale_cloud_id);
    if (!sale_id) return;
    // The cloud took the line's units out when another computer's sale was paid; a return
    // made here puts back by the same rule.
    std::optional<std::int64_t> product_id;
    bool tracked = false;
    const J* product = field(row, "product_id");
    const std::string product_cloud_id = product ? trim(json_text(*product)) : std::string();
    // An unknown or missing product cloud id leaves product_id null and the line untracked.
    if (!product_cloud_id.empty()) {
        if (auto local = query_one(conn, "SELECT id, track_stock FROM products WHERE cloud_id = ? LIMIT 1",
                                   product_cloud_id)) {
            product_id = local->integer("id");
            tracked = local->integer("track_stock") == 1;
        }
    }
    const std::string quantity = text_or(row, "quantity", "1");
    // quantity is stored as the cloud's text; stock_units is 0 unless the product tracks stock and
    // the quantity parses.
    const auto parsed = Decimal::try_parse(quantity);
    execute(conn,
            "INSERT INTO sale_items (sale_id, product_id, code, name, qty, unit_price, total, unit_type, "
            "measurement_note, cloud_id, stock_units) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            sale_id->integer(), product_id, text_or(row, "product_code", ""), text_or(row, "product_name", ""),
            quantity, text_or(row, "unit_price", "0"), text_or(row, "subtotal", "0"),
            text_or(row, "unit_type", "unit"), text_or(row, "measurement_note", ""), cloud_id,
            static_cast<std::int64_t>(tracked && parsed ? stock_units(*parsed) : 0));
    // The commit runs only when this call opened the transaction.
    if (tx) tx->commit();
}

}  // namespace

// Both JSON flavours share one template.
DB::CloudMerge DB::upsert_cloud_product(const nlohmann::json& row) {
    require_open();
    return upsert_product_impl(*this, conn_, row);
}
DB::CloudMerge DB::upsert_cloud_product(const nlohmann::ordered_json& row) {
    require_open();
    return upsert_product_impl(*this, conn_, row);
}
std::optional<std::int64_t> DB::upsert_cloud_sale(const nlohmann::json& row, CloudMerge* merge) {
    require_open();
    CloudMerge ignored;
    // With no merge from the caller, the details go to a local object that is then dropped.
    return upsert_sale_impl(*this, conn_, row, merge ? *merge : ignored);
}
std::optional<std::int64_t> DB::upsert_cloud_sale(const nlohmann::ordered_json& row, CloudMerge* merge) {
    require_open();
    CloudMerge ignored;
    return upsert_sale_impl(*this, conn_, row, merge ? *merge : ignored);
}
void DB::upsert_cloud_sale_item(const nlohmann::json& row) {
    require_open();
    upsert_sale_item_impl(conn_, row);
}
void DB::upsert_cloud_sale_item(const nlohmann::ordered_json& row) {
    require_open();
    upsert_sale_item_impl(conn_, row);
}

// ======================================================================== incremental exchange

std::int64_t DB::cloud_cursor(std::string_view user_id, std::string_view name) {
    require_open();
    const auto value =
        scalar(conn_, "SELECT value FROM cloud_sync_state WHERE user_id = ? AND name = ?", user_id, name);
    // A cursor that was never set reads 0, so the first exchange starts from the beginning.
    return value ? value->integer() : 0;
}

void DB::set_cloud_cursor(std::string_view user_id, std::string_view name, std::int64_t value) {
    require_open();
    // Inserts or overwrites in one statement, keyed by user and name.
    execute(conn_,
            "INSERT INTO cloud_sync_state (user_id, name, value) VALUES (?, ?, ?) "
            "ON CONFLICT (user_id, name) DO UPDATE SET value = excluded.value",
            user_id, name, value);
}

void DB::in_one_transaction(const std::function<void()>& work) {
    require_open();
    // The upsert helpers see this transaction and skip their own; if work throws, the commit never
    // runs.
    sql::Transaction tx(conn_);
    work();
    tx.commit();
}

std::vector<nlohmann::ordered_json> DB::cloud_unacked_product_rows() {
    ensure_cloud_ids();
    return to_json_rows(query(conn_, "SELECT * FROM products WHERE cloud_acked = 0 ORDER BY id"));
}

void DB::set_product_cloud_acked(std::string_view cloud_id, bool acked) {
    require_open();
    // The <> guard leaves rows that are already in that state untouched.
    execute(conn_, "UPDATE products SET cloud_acked = ? WHERE cloud_id = ? AND cloud_acked <> ?", acked ? 1 : 0,
            cloud_id, acked ? 1 : 0);
}

void DB::set_product_cloud_acked(const std::vector<std::string>& cloud_ids, bool acked) {
    require_open();
    // An empty list returns before any transaction is opened; otherwise every update shares one
    // transaction.
    if (cloud_ids.empty()) return;
    sql::Transaction tx(conn_);
    for (const std::string& id : cloud_ids) set_product_cloud_acked(id, acked);
    tx.commit();
}

void DB::set_products_cloud_acked(const std::set<std::string>& cloud_ids) {
    require_open();
    sql::Transaction tx(conn_);
    // Every product ends up acked exactly when its cloud_id is in the set; only products whose
    // flag differs are written.
    for (const Row& product : query(conn_, "SELECT id, cloud_id, cloud_acked FROM products")) {
        const std::int64_t acked = cloud_ids.contains(product.text("cloud_id")) ? 1 : 0;
        if (product.integer("cloud_acked") != acked) {
            execute(conn_, "UPDATE products SET cloud_acked = ? WHERE id = ?", acked, product.integer("id"));
        }
    }
    tx.commit();
}

std::vector<nlohmann::ordered_json> DB::cloud_sales_rows_page(bool dirty_only, std::int64_t after_id,
                                                              std::size_t limit) {
    ensure_cloud_ids();
    const auto n = static_cast<std::int64_t>(limit);
    // Keyset paging: the caller passes the last id of the previous page as after_id. With
    // dirty_only set, only sales marked cloud_dirty are listed.
    return sales_with_payments(
        dirty_only ? query(conn_, sales_listing("WHERE cloud_dirty = 1 AND id > ? ORDER BY id LIMIT ?"), after_id, n)
                   : query(conn_, sales_listing("WHERE id > ? ORDER BY id LIMIT ?"), after_id, n));
}

std::vector<nlohmann::ordered_json> DB::cloud_sale_item_rows_of(std::int64_t sale_id) {
    require_open();
    // Unlike the other listings, this one does not call ensure_cloud_ids first.
    return to_json_rows(query(conn_,
                              "SELECT i.*, s.cloud_id AS sale_cloud_id, p.cloud_id AS product_cloud_id "
                              "FROM sale_items i JOIN sales s ON s.id = i.sale_id "
                              "LEFT JOIN products p ON p.id = i.product_id WHERE i.sale_id = ? ORDER BY i.id",
                              sale_id));
}

void DB::set_sales_cloud_state(const std::vector<SaleCloudState>& sales) {
    require_open();
    sql::Transaction tx(conn_);
    // listed is dereferenced for each entry, so every entry needs one; all the updates share one
    // transaction.
    for (const SaleCloudState& sale : sales) set_sale_cloud_state(*sale.listed, sale.state, sale.amounts_key, sale.settled);
    tx.commit();
}

void DB::set_sale_cloud_state(const nlohmann::ordered_json& listed, std::string_view state,
                              std::string_view amounts_key, bool settled) {
    require_open();
    const auto text = [&](const char* key) {
        const auto it = listed.find(key);
        return it == listed.end() || it->is_null() ? std::string() : json_text(*it);
    };
    // An empty state or key is stored as NULL.
    const Value cloud_state = state.empty() ? Value() : Value(std::string(state));
    const Value amounts = amounts_key.empty() ? Value() : Value(std::string(amounts_key));
    // at throws when listed has no id.
    const std::int64_t id = listed.at("id").get<std::int64_t>();
    execute(conn_, "UPDATE sales SET cloud_state = ?, cloud_amounts = ? WHERE id = ?", cloud_state, amounts, id);
    // An unsettled sale is marked dirty so it goes up again.
    if (!settled) {
        execute(conn_, "UPDATE sales SET cloud_dirty = 1 WHERE id = ? AND cloud_dirty <> 1", id);
    } else {
        // A settled sale is cleared only if it still holds the listed paid amount, change, payment
        // status and cancellation, so a change made after the listing keeps the flag. A null
        // cancelled_at is compared as an empty string.
        execute(conn_,
                "UPDATE sales SET cloud_dirty = 0 WHERE id = ? AND paid_amount = ? AND change_amount = ? "
                "AND payment_status = ? AND coalesce(cancelled_at, '') = ?",
                id, text("paid_amount"), text("change_amount"), text("payment_status"), text("cancelled_at"));
    }
}

std::string DB::cloud_amounts_key(std::string_view paid, std::string_view change) {
    // Readable amounts are compared in the form dec(...).to_string() gives, so two spellings of
    // one value can share a key; unreadable text stays as typed, only trimmed. The key is paid,
    // then "|", then change.
    const auto rounded = [](std::string_view text) {
        const auto value = Decimal::try_parse(trim(text));
        return value ? dec(*value).to_string() : std::string(trim(text));
    };
    return rounded(paid) + "|" + rounded(change);
}

}  // namespace nimbra
