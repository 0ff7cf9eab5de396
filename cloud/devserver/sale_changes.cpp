#include "cloud/devserver/sale_changes.h"

#include <algorithm>
#include <vector>

#include "app/core/money.h"
#include "cloud/devserver/api_error.h"
#include "cloud/devserver/values.h"

namespace nimbra::devserver {

namespace {

bool has_column(Database& db, const std::string& table, const std::string& column) {
    Statement st = db.prepare("SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
    st.bind(1, table).bind(2, column);
    return st.step();
}

// Widens a CHECK list in the stored table definition. Only ever allows more values, which
// leaves every stored row valid, so the table needs no rebuild.
void widen_check(Database& db, const std::string& table, const std::string& from, const std::string& to) {
    Statement st = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? AND instr(sql, ?) > 0");
    st.bind(1, table).bind(2, from);
    if (!st.step()) return;
    Statement version = db.prepare("PRAGMA schema_version");
    version.step();
    const long long next = version.integer(0) + 1;
    db.exec("PRAGMA writable_schema = ON");
    db.prepare("UPDATE sqlite_master SET sql = replace(sql, ?, ?) WHERE type = 'table' AND name = ?")
        .bind(1, from)
        .bind(2, to)
        .bind(3, table)
        .run();
    db.exec("PRAGMA schema_version = " + std::to_string(next));
    db.exec("PRAGMA writable_schema = OFF");
}

Decimal number(const std::string& text) { return Decimal::try_parse(text).value_or(Decimal()); }

long long units_of(const Decimal& quantity) { return quantity.quantize(0).to_integer().value_or(0); }

void move_stock(Database& db, const Caller& caller, const std::string& product, long long units, const char* kind,
                const SqlValue& sale) {
    db.prepare("UPDATE products SET stock = stock + ?, updated_at = ? WHERE id = ? AND user_id = ? AND track_stock = 1")
        .bind(1, units)
        .bind(2, now_utc_text())
        .bind(3, product)
        .bind(4, caller.user_id)
        .run();
    if (db.changes() != 1) return;
    db.prepare("INSERT INTO stock_movements(user_id, product_id, quantity, kind, sale_id, created_at) VALUES (?, ?, ?, ?, ?, ?)")
        .bind(1, caller.user_id)
        .bind(2, product)
        .bind(3, units)
        .bind(4, std::string(kind))
        .bind(5, sale)
        .bind(6, now_utc_text())
        .run();
}

std::string text_or(const SqlValue& v, const std::string& fallback) {
    const auto* s = std::get_if<std::string>(&v);
    return s ? *s : fallback;
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::string cancel_sale(Database& db, std::map<std::string, SqlValue>& args, const Caller& caller) {
    const std::string reason = trimmed(text_or(args["p_reason"], ""));
    if (reason.empty()) {
        throw ApiError(400, "22023", "Informe o motivo do cancelamento.");
    }
    const SqlValue& sale = args["p_sale_id"];
    Statement find = db.prepare("SELECT status FROM sales WHERE id = ? AND user_id = ?");
    find.bind(1, sale).bind(2, caller.user_id);
    if (!find.step()) throw ApiError(400, "P0002", "Venda não encontrada.");
    const std::string status = find.text(0);
    if (status == "cancelled") return "false";

    const std::string at = text_or(args["p_cancelled_at"], now_local_text());
    db.prepare("UPDATE sales SET status = 'cancelled', cancelled_at = ?, cancelled_by = ?, cancel_reason = ?, "
               "cancel_protocol = ?, updated_at = ? WHERE id = ?")
        .bind(1, at)
        .bind(2, text_or(args["p_cancelled_by"], ""))
        .bind(3, reason)
        .bind(4, text_or(args["p_protocol"], ""))
        .bind(5, now_utc_text())
        .bind(6, sale)
        .run();
    if (status == "paid") {
        // Sold less what applied returns already put back, per product.
        Statement lines = db.prepare(
            "SELECT i.product_id, i.quantity, "
            "  (SELECT group_concat(r.quantity, ' ') FROM sale_returns r WHERE r.sale_item_id = i.id AND r.applied = 1) "
            "FROM sale_items i WHERE i.sale_id = ? AND i.product_id IS NOT NULL ORDER BY i.rowid");
        lines.bind(1, sale);
        std::vector<std::pair<std::string, Decimal>> back;
        while (lines.step()) {
            Decimal left = number(lines.text(1));
            const std::string returned = lines.is_null(2) ? "" : lines.text(2);
            for (std::size_t at_pos = 0; at_pos < returned.size();) {
                const std::size_t end = returned.find(' ', at_pos);
                left -= number(returned.substr(at_pos, end - at_pos));
                at_pos = end == std::string::npos ? returned.size() : end + 1;
            }
            const std::string pid = lines.text(0);
            auto it = std::find_if(back.begin(), back.end(), [&](const auto& b) { return b.first == pid; });
            if (it == back.end()) back.emplace_back(pid, left);
            else it->second += left;
        }
        for (const auto& [pid, quantity] : back) {
            if (const long long units = units_of(quantity); units > 0) move_stock(db, caller, pid, units, "cancel", sale);
        }
    }
    db.prepare("UPDATE sale_returns SET applied = 1, updated_at = ? WHERE sale_id = ? AND applied = 0")
        .bind(1, now_utc_text())
        .bind(2, sale)
        .run();
    return "true";
}

std::string apply_sale_return(Database& db, std::map<std::string, SqlValue>& args, const Caller& caller) {
    Statement find = db.prepare(
        "SELECT r.sale_id, r.sale_item_id, r.quantity, r.applied, s.status, i.product_id, i.quantity "
        "FROM sale_returns r JOIN sales s ON s.id = r.sale_id LEFT JOIN sale_items i ON i.id = r.sale_item_id "
        "WHERE r.id = ? AND r.user_id = ?");
    find.bind(1, args["p_return_id"]).bind(2, caller.user_id);
    if (!find.step()) throw ApiError(400, "P0002", "Devolução não encontrada.");
    const SqlValue sale = find.value(0);
    const std::string item = find.text(1);
    const Decimal quantity = number(find.text(2));
    const std::string status = find.text(4);
    if (find.integer(3) == 1 || status == "pending") return "false";
    const SqlValue product = find.value(5);
    const Decimal sold = number(find.text(6));

    Decimal done;
    Statement applied = db.prepare("SELECT quantity FROM sale_returns WHERE sale_item_id = ? AND applied = 1");
    applied.bind(1, item);
    while (applied.step()) done += number(applied.text(0));
    if (done + quantity > sold) {
        throw ApiError(400, "23514", "Quantidade devolvida maior que a vendida.");
    }
    db.prepare("UPDATE sale_returns SET applied = 1, updated_at = ? WHERE id = ?")
        .bind(1, now_utc_text())
        .bind(2, args["p_return_id"])
        .run();
    if (status == "paid" && std::holds_alternative<std::string>(product)) {
        if (const long long units = units_of(quantity); units > 0) {
            move_stock(db, caller, std::get<std::string>(product), units, "return", sale);
        }
    }
    return "true";
}

}  // namespace

void upgrade_schema_for_sale_changes(Database& db) {
    Transaction tx(db);
    const char* const sale_columns[][2] = {
        {"operator_name", "TEXT NOT NULL DEFAULT ''"},  {"cancelled_at", "TEXT"},
        {"cancelled_by", "TEXT NOT NULL DEFAULT ''"},   {"cancel_reason", "TEXT NOT NULL DEFAULT ''"},
        {"cancel_protocol", "TEXT NOT NULL DEFAULT ''"},
    };
    for (const auto& [column, definition] : sale_columns) {
        if (!has_column(db, "sales", column)) {
            db.exec(std::string("ALTER TABLE sales ADD COLUMN ") + column + " " + definition);
        }
    }
    widen_check(db, "sales", "CHECK (status IN ('pending', 'paid'))", "CHECK (status IN ('pending', 'paid', 'cancelled'))");
    widen_check(db, "stock_movements", "CHECK (kind IN ('restock', 'sale'))",
                "CHECK (kind IN ('restock', 'sale', 'cancel', 'return'))");
    db.exec(R"SQL(
CREATE TABLE IF NOT EXISTS sale_returns (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  sale_id TEXT NOT NULL REFERENCES sales(id) ON DELETE CASCADE,
  sale_item_id TEXT NOT NULL REFERENCES sale_items(id) ON DELETE CASCADE,
  quantity TEXT NOT NULL COLLATE decimal_text CHECK (CAST(quantity AS REAL) > 0),
  amount TEXT NOT NULL COLLATE decimal_text CHECK (CAST(amount AS REAL) >= 0),
  reason TEXT NOT NULL,
  operator_name TEXT NOT NULL,
  created_at TEXT NOT NULL,
  applied INTEGER NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_sale_returns_sale ON sale_returns(sale_id);
CREATE INDEX IF NOT EXISTS idx_sale_returns_user ON sale_returns(user_id, created_at);
)SQL");
    tx.commit();
}

std::optional<std::string> guarded_set_fragment(const std::string& table, const std::string& column) {
    const std::string quoted = "\"" + column + "\"";
    if (table == "sales") {
        if (column == "status") {
            return "\"status\" = CASE WHEN \"status\" IN ('paid', 'cancelled') THEN \"status\" ELSE ? END";
        }
        if (column == "cancelled_at" || column == "cancelled_by" || column == "cancel_reason" ||
            column == "cancel_protocol") {
            return quoted + " = CASE WHEN \"status\" = 'cancelled' THEN " + quoted + " ELSE ? END";
        }
    }
    if (table == "sale_returns" && (column == "sale_id" || column == "sale_item_id" || column == "quantity")) {
        return quoted + " = CASE WHEN \"applied\" = 1 THEN " + quoted + " ELSE ? END";
    }
    return std::nullopt;
}

bool sale_return_row_allowed(Database& db, const std::map<std::string, SqlValue>& row, const Caller& caller) {
    auto it = row.find("sale_id");
    if (it == row.end() || std::holds_alternative<std::monostate>(it->second)) return true;
    Statement st = db.prepare("SELECT 1 FROM sales WHERE id = ? AND user_id = ?");
    st.bind(1, it->second).bind(2, caller.user_id);
    return st.step();
}

std::optional<std::string> call_sale_change_function(Database& db, const std::string& name,
                                                     std::map<std::string, SqlValue>& args, const Caller& caller) {
    if (name == "cancel_sale") return cancel_sale(db, args, caller);
    if (name == "apply_sale_return") return apply_sale_return(db, args, caller);
    return std::nullopt;
}

}  // namespace nimbra::devserver
