// Statement helpers shared by the store's domain units. Internal to app/store.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/cart_item.h"
#include "app/core/money.h"
#include "app/store/row.h"
#include "app/store/sqlite.h"
#include "app/store/text.h"

namespace nimbra::store_detail {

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

inline std::string money_text(const Decimal& d) { return dec(d).to_string(); }

inline std::optional<std::string> code_or_null(std::string_view code) {
    std::string c = trim(code);
    if (c.empty()) return std::nullopt;
    return c;
}

inline std::string valid_sale_unit(std::string_view unit) {
    if (unit == "unit" || unit == "meter" || unit == "sqm") return std::string(unit);
    return "unit";
}

// A downloaded row's value as text: strings as they are, numbers in their JSON form, null,
// a missing key or a row that is not an object as "".
inline std::string json_field_text(const nlohmann::json& row, const char* key) {
    if (!row.is_object()) return {};
    const auto it = row.find(key);
    if (it == row.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

inline std::vector<nlohmann::ordered_json> to_json_rows(const Rows& rows) {
    std::vector<nlohmann::ordered_json> out;
    out.reserve(rows.size());
    for (const Row& r : rows) out.push_back(r.json());
    return out;
}

// The tracked products counted per stock value (product_stock_tally), kept by triggers
// and counted once for a file from before them; the store's upgrade calls it.
void ensure_stock_tally(sql::Connection& c);

// What save_sale charges for these lines: the subtotal (lines rounded, summed exactly, then
// rounded) less the discount, never below zero.
Decimal cart_sale_total(const Cart& items, const Decimal& discount);

// The search indexes' shared pieces (db_search.cpp): a GLOB class of the characters whose
// SQLite case folding differs from lower_text, and the FTS5 phrase of a literal text.
const char* search_odd_characters();
std::string fts_phrase(std::string_view column, std::string_view text);

}  // namespace nimbra::store_detail
