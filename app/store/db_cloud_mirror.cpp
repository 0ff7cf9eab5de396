// The store: rows for the cloud and the merge of downloaded rows.
#include "app/store/db.h"

#include "app/store/statements.h"

namespace nimbra {

using namespace store_detail;

namespace {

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
