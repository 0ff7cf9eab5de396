/*
 * Guards the sale tables and moves product stock when a sale is settled, cancelled or has a return
 * applied. take_sale_stock records on every line of a sale the whole units it took out, and
 * cancel_sale and apply_sale_return later put stock back from those recorded units, logging each
 * change in stock_movements. check_plain_write, guarded_set_fragment and sale_return_row_allowed
 * keep ordinary table writes from changing a paid or cancelled sale, its lines or applied returns.
 * call_sale_change_function routes the two RPC names here. upgrade_schema_for_sale_changes brings
 * an older database up to these columns and tables, backfilling the recorded units once.
 */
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
    // Goes on only when the stored CREATE text holds the old CHECK text exactly; a table already
    // widened no longer matches, so calling this again does nothing.
    Statement st = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? AND instr(sql, ?) > 0");
    st.bind(1, table).bind(2, from);
    if (!st.step()) return;
    // Raising schema_version by one after editing sqlite_master makes SQLite reread the schema, so
    // the new CHECK takes effect; e.g. version 7 becomes 8.
    Statement version = db.prepare("PRAGMA schema_version");
    version.step();
    const long long next = version.integer(0) + 1;
    // writable_schema is what lets the UPDATE on sqlite_master through; it is turned off again
    // once the version is bumped.
    db.exec("PRAGMA writable_schema = ON");
    db.prepare("UPDATE sqlite_master SET sql = replace(sql, ?, ?) WHERE type = 'table' AND name = ?")
        .bind(1, from)
        .bind(2, to)
        .bind(3, table)
        .run();
    db.exec("PRAGMA schema_version = " + std::to_string(next));
    db.exec("PRAGMA writable_schema = OFF");
}

// Text that does not parse counts as zero, so sums and comparisons built on it never throw.
Decimal number(const std::string& text) { return Decimal::try_parse(text).value_or(Decimal()); }

// Stock goes back to the product it was taken from, whether or not it is still tracked: the
// units were recorded per line when they left.
void move_stock(Database& db, const Caller& caller, const std::string& product, long long units, const char* kind,
                const SqlValue& sale) {
    // units is negative when a sale takes stock out and positive when a cancel or return puts it
    // back; only the caller's own product row can change.
    db.prepare("UPDATE products SET stock = stock + ?, updated_at = ? WHERE id = ? AND user_id = ?")
        .bind(1, units)
        .bind(2, now_utc_text())
        .bind(3, product)
        .bind(4, caller.user_id)
        .run();
    // With no matching product of the caller's, nothing is logged, so stock_movements holds only
    // changes that really reached a product.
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

// The sum of decimal texts separated by spaces (group_concat's answer).
Decimal sum_of(const std::string& texts) {
    Decimal total;
    // Walks the space-separated parts: "1.5 2" adds 1.5 then 2 for 3.5. An empty string skips the
    // loop and sums to zero; on the last part find gives npos, substr takes the rest and at jumps
    // to the end.
    for (std::size_t at = 0; at < texts.size();) {
        const std::size_t end = texts.find(' ', at);
        total += number(texts.substr(at, end - at));
        at = end == std::string::npos ? texts.size() : end + 1;
    }
    return total;
}

// Null and numeric values give the fallback.
std::string text_or(const SqlValue& v, const std::string& fallback) {
    const auto* s = std::get_if<std::string>(&v);
    return s ? *s : fallback;
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    // All-whitespace input gives an empty string, which cancel_sale treats as no reason.
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// 23514 is PostgreSQL's check_violation code, so clients see these rejections as a constraint
// failure.
[[noreturn]] void settled(const char* message) { throw ApiError(400, "23514", message); }
constexpr const char* kSettledLines = "Os itens de uma venda paga ou cancelada não mudam.";

// A given value differs from the stored one (numbers by value, as PostgreSQL compares them).
bool differs(const std::map<std::string, SqlValue>& values, const char* column, const SqlValue& stored, bool numeric) {
    // A column absent from the write is no change. Numeric columns compare by decimal value, so
    // "10.0" against "10" is not a change; when either side is not text, the variants must be
    // equal.
    auto it = values.find(column);
    if (it == values.end()) return false;
    if (numeric) {
        const auto* a = std::get_if<std::string>(&it->second);
        const auto* b = std::get_if<std::string>(&stored);
        if (a && b) return number(*a) != number(*b);
    }
    return it->second != stored;
}

// The status of one of the caller's sales; nothing for another account's or a missing one.
std::optional<std::string> own_sale_status(Database& db, const SqlValue& sale, const Caller& caller) {
    Statement st = db.prepare("SELECT status FROM sales WHERE id = ? AND user_id = ?");
    st.bind(1, sale).bind(2, caller.user_id);
    if (!st.step()) return std::nullopt;
    return st.text(0);
}

// Rejects writes that would settle, unsettle or alter a sale outside the RPC functions. An insert
// may carry no status or "pending"; an update or delete of an id with no row passes unchecked.
void check_sale_write(Database& db, PlainWrite kind, const SqlValue& id, const std::map<std::string, SqlValue>& values) {
    constexpr const char* kOnlyFunctions =
        "Uma venda é criada pendente; só mark_sale_paid, mark_sales_paid e cancel_sale mudam seu estado.";
    const auto status = values.find("status");
    if (kind == PlainWrite::Insert) {
        if (status != values.end() && status->second != SqlValue(std::string("pending"))) settled(kOnlyFunctions);
        return;
    }
    Statement st = db.prepare("SELECT status, subtotal, discount, total FROM sales WHERE id = ?");
    st.bind(1, id);
    if (!st.step()) return;
    const std::string current = st.text(0);
    if (kind == PlainWrite::Delete) {
        if (current != "pending") settled("Uma venda paga ou cancelada não pode ser apagada.");
        return;
    }
    // A stale upload saying "pending" leaves the status as it is (the update keeps it).
    if (status != values.end() && status->second != SqlValue(std::string("pending")) &&
        status->second != SqlValue(current)) {
        settled(kOnlyFunctions);
    }
    // A settled sale's amounts may be resent as they are, compared by value, but not altered.
    if (current != "pending" && (differs(values, "subtotal", st.value(1), true) ||
                                 differs(values, "discount", st.value(2), true) || differs(values, "total", st.value(3), true))) {
        settled("Os valores de uma venda paga ou cancelada não mudam.");
    }
}

// Keeps the lines of a paid or cancelled sale fixed. An inserted line whose sale is missing or
// another account's passes here; only an own settled sale rejects it.
void check_sale_item_write(Database& db, PlainWrite kind, const SqlValue& id, const std::map<std::string, SqlValue>& values,
                           const Caller& caller) {
    if (kind == PlainWrite::Insert) {
        auto sale = values.find("sale_id");
        if (sale == values.end()) return;
        const auto status = own_sale_status(db, sale->second, caller);
        if (status && *status != "pending") settled(kSettledLines);
        return;
    }
    Statement st = db.prepare("SELECT sale_id, product_id, quantity, unit_price, subtotal FROM sale_items WHERE id = ?");
    st.bind(1, id);
    if (!st.step()) return;
    const SqlValue sale = st.value(0);
    // Also false when the line's sale is not the caller's, so such lines cannot be deleted or
    // edited in checked columns.
    const bool pending = own_sale_status(db, sale, caller) == std::optional<std::string>("pending");
    if (kind == PlainWrite::Delete) {
        if (!pending) settled(kSettledLines);
        return;
    }
    // Moving a line to another sale needs both the old and the new sale pending; at() cannot miss
    // because differs found the key.
    if (differs(values, "sale_id", sale, false)) {
        if (!pending || own_sale_status(db, values.at("sale_id"), caller) != std::optional<std::string>("pending")) {
            settled(kSettledLines);
        }
    } else if (!pending && (differs(values, "product_id", st.value(1), false) || differs(values, "quantity", st.value(2), true) ||
                            differs(values, "unit_price", st.value(3), true) || differs(values, "subtotal", st.value(4), true))) {
        settled(kSettledLines);
    }
}

// A return names a line of its own sale, of the caller's; once applied, what it returned stays.
void check_return_write(Database& db, PlainWrite kind, const SqlValue& id, const std::map<std::string, SqlValue>& values,
                        const Caller& caller) {
    // Deleting a return is not checked here.
    if (kind == PlainWrite::Delete) return;
    SqlValue sale, item;
    bool applied = false;
    // On update the stored sale and line are read; once the return is applied they win over the
    // body, otherwise the body's values replace them.
    if (kind == PlainWrite::Update) {
        Statement st = db.prepare("SELECT sale_id, sale_item_id, applied FROM sale_returns WHERE id = ?");
        st.bind(1, id);
        if (st.step()) {
            sale = st.value(0);
            item = st.value(1);
            applied = st.integer(2) == 1;
        }
    }
    if (!applied) {
        if (auto it = values.find("sale_id"); it != values.end()) sale = it->second;
        if (auto it = values.find("sale_item_id"); it != values.end()) item = it->second;
    }
    // The line must belong to the named sale and that sale to the caller; a missing id binds null
    // and matches nothing, which raises 23503.
    Statement line = db.prepare(
        "SELECT 1 FROM sale_items i JOIN sales s ON s.id = i.sale_id WHERE i.id = ? AND i.sale_id = ? AND s.user_id = ?");
    line.bind(1, item).bind(2, sale).bind(3, caller.user_id);
    if (!line.step()) throw ApiError(400, "23503", "Item da venda não encontrado.");
}

// Answers the JSON text "true" or "false". A blank or missing reason is rejected first; an already
// cancelled sale answers "false" and changes nothing. A pending sale is cancelled without moving
// stock.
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

    // The cancel time falls back to local time text, while updated_at always uses UTC.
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
    // Lines without a product are skipped; a line with no applied returns gets null from
    // group_concat, read as "" and summed to zero. units_cancelled then turns that sum and the
    // line's recorded units into the units to put back.
    if (status == "paid") {
        // Each line puts back what it took less what its applied returns already put back.
        Statement lines = db.prepare(
            "SELECT i.product_id, coalesce(i.stock_units, 0), "
            "  (SELECT group_concat(r.quantity, ' ') FROM sale_returns r "
            "    WHERE r.sale_item_id = i.id AND r.sale_id = i.sale_id AND r.applied = 1) "
            "FROM sale_items i WHERE i.sale_id = ? AND i.product_id IS NOT NULL ORDER BY i.rowid");
        lines.bind(1, sale);
        std::vector<std::pair<std::string, long long>> back;
        while (lines.step()) {
            const long long taken = lines.integer(1);
            const long long units = units_cancelled(sum_of(lines.is_null(2) ? "" : lines.text(2)), taken);
            const std::string pid = lines.text(0);
            // Lines of one product are merged so each product gets one "cancel" movement, in
            // first-line order.
            auto it = std::find_if(back.begin(), back.end(), [&](const auto& b) { return b.first == pid; });
            if (it == back.end()) back.emplace_back(pid, units);
            else it->second += units;
        }
        for (const auto& [pid, units] : back) {
            if (units > 0) move_stock(db, caller, pid, units, "cancel", sale);
        }
    }
    // Every return not yet applied is marked applied without moving stock, so apply_sale_return
    // later answers "false" for it and cannot put stock back after the cancel already did.
    db.prepare("UPDATE sale_returns SET applied = 1, updated_at = ? WHERE sale_id = ? AND applied = 0")
        .bind(1, now_utc_text())
        .bind(2, sale)
        .run();
    return "true";
}

// The join on user_id requires both the return and its sale to be the caller's. An applied return
// or a pending sale answers "false" before the line is looked for; a return whose line is gone
// raises 23503.
std::string apply_sale_return(Database& db, std::map<std::string, SqlValue>& args, const Caller& caller) {
    Statement find = db.prepare(
        "SELECT r.sale_id, r.sale_item_id, r.quantity, r.applied, s.status, i.product_id, i.quantity, "
        "  coalesce(i.stock_units, 0), i.id IS NOT NULL "
        "FROM sale_returns r JOIN sales s ON s.id = r.sale_id AND s.user_id = r.user_id "
        "LEFT JOIN sale_items i ON i.id = r.sale_item_id AND i.sale_id = r.sale_id "
        "WHERE r.id = ? AND r.user_id = ?");
    find.bind(1, args["p_return_id"]).bind(2, caller.user_id);
    if (!find.step()) throw ApiError(400, "P0002", "Devolução não encontrada.");
    const SqlValue sale = find.value(0);
    const std::string item = find.text(1);
    const Decimal quantity = number(find.text(2));
    const std::string status = find.text(4);
    if (find.integer(3) == 1 || status == "pending") return "false";
    if (find.integer(8) == 0) throw ApiError(400, "23503", "Item da venda não encontrado.");
    const SqlValue product = find.value(5);
    const Decimal sold = number(find.text(6));
    const long long taken = find.integer(7);

    // Returns already applied to this line plus this one may not pass the sold quantity: sold 5
    // with 2 and 2 applied rejects a new 2, since 6 > 5.
    Decimal done;
    Statement applied = db.prepare("SELECT quantity FROM sale_returns WHERE sale_item_id = ? AND sale_id = ? AND applied = 1");
    applied.bind(1, item).bind(2, sale);
    while (applied.step()) done += number(applied.text(0));
    if (done + quantity > sold) {
        throw ApiError(400, "23514", "Quantidade devolvida maior que a vendida.");
    }
    // The return counts as applied even on a cancelled sale, but stock moves only on a paid sale
    // whose line names a product.
    db.prepare("UPDATE sale_returns SET applied = 1, updated_at = ? WHERE id = ?")
        .bind(1, now_utc_text())
        .bind(2, args["p_return_id"])
        .run();
    if (status == "paid" && std::holds_alternative<std::string>(product)) {
        // units_returned gets what earlier returns already covered, this return's quantity and the
        // units the line took, and decides the units put back now.
        const long long units = units_returned(done, quantity, taken);
        if (units > 0) {
            move_stock(db, caller, std::get<std::string>(product), units, "return", sale);
        }
    }
    return "true";
}

// Lines of sales paid before units were recorded per line: what the old rule took out is in
// stock_movements per sale and product; it is spread over the product's lines of that sale
// (each at most its own units, any excess on the first), so the recorded units add up to what
// actually left the stock.
void record_units_of_settled_lines(Database& db) {
    // Ordering by sale, product and rowid makes each sale/product group contiguous; the subquery
    // negates the summed "sale" movements to get the units that left.
    Statement lines = db.prepare(
        "SELECT i.id, i.sale_id, coalesce(i.product_id, ''), i.quantity, "
        "  (SELECT -sum(m.quantity) FROM stock_movements m "
        "    WHERE m.kind = 'sale' AND m.sale_id = i.sale_id AND m.product_id = i.product_id) "
        "FROM sale_items i JOIN sales s ON s.id = i.sale_id "
        "WHERE i.stock_units IS NULL AND s.status IN ('paid', 'cancelled') "
        "ORDER BY i.sale_id, i.product_id, i.rowid");
    struct Line {
        std::string id, group;
        long long units, moved;
    };
    std::vector<Line> all;
    while (lines.step()) {
        // The group key joins sale and product; lines without a product get zero units and zero
        // moved, so they are recorded as 0.
        all.push_back({lines.text(0), lines.text(1) + "/" + lines.text(2), lines.text(2).empty() ? 0 : stock_units(number(lines.text(3))),
                       lines.is_null(4) || lines.text(2).empty() ? 0 : lines.integer(4)});
    }
    // Example: a group with lines of 3 and 2 units that moved 4 records 3 and min(2, 4−3) = 1. If
    // it moved 7, the first line gets 3 plus the excess 7−5 = 2, making 5, and the second 2,
    // totalling 7.
    for (std::size_t first = 0; first < all.size();) {
        std::size_t end = first;
        long long group_units = 0;
        while (end < all.size() && all[end].group == all[first].group) group_units += all[end++].units;
        const long long moved = all[first].moved;
        long long before = 0;
        for (std::size_t i = first; i < end; ++i) {
            long long units = std::max(0LL, std::min(all[i].units, moved - before));
            if (i == first) units += std::max(moved - group_units, 0LL);
            before += all[i].units;
            db.prepare("UPDATE sale_items SET stock_units = ? WHERE id = ?").bind(1, units).bind(2, all[i].id).run();
        }
        first = end;
    }
}

}  // namespace

// Only lines whose product is the caller's and tracks stock take units; every other line records
// 0. Each line's stock_units is written, then each product gets one "sale" movement of minus its
// summed units, so later cancels and returns know exactly what left.
void take_sale_stock(Database& db, const SqlValue& sale, const Caller& caller) {
    Statement lines = db.prepare(
        "SELECT i.id, i.product_id, i.quantity, p.id IS NOT NULL FROM sale_items i "
        "LEFT JOIN products p ON p.id = i.product_id AND p.user_id = ? AND p.track_stock = 1 "
        "WHERE i.sale_id = ? ORDER BY i.rowid");
    lines.bind(1, caller.user_id).bind(2, sale);
    std::vector<std::pair<std::string, long long>> units_of_line;
    std::vector<std::pair<std::string, long long>> taken;
    while (lines.step()) {
        const long long units = lines.integer(3) == 1 ? stock_units(number(lines.text(2))) : 0;
        units_of_line.emplace_back(lines.text(0), units);
        if (units == 0) continue;
        const std::string pid = lines.text(1);
        auto it = std::find_if(taken.begin(), taken.end(), [&](const auto& t) { return t.first == pid; });
        if (it == taken.end()) taken.emplace_back(pid, units);
        else it->second += units;
    }
    for (const auto& [line, units] : units_of_line) {
        db.prepare("UPDATE sale_items SET stock_units = ? WHERE id = ?").bind(1, units).bind(2, line).run();
    }
    for (const auto& [pid, units] : taken) move_stock(db, caller, pid, -units, "sale", sale);
}

// Routes a plain write to the check of its table; other tables pass unchecked.
void check_plain_write(Database& db, const std::string& table, PlainWrite kind, const SqlValue& id,
                       const std::map<std::string, SqlValue>& values, const Caller& caller) {
    if (table == "sales") check_sale_write(db, kind, id, values);
    else if (table == "sale_items") check_sale_item_write(db, kind, id, values, caller);
    else if (table == "sale_returns") check_return_write(db, kind, id, values, caller);
}

// Runs in one transaction and each step repeats harmlessly: columns are added only when absent,
// widen_check matches only the old text, and the new table and indexes use IF NOT EXISTS.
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
    // The units each line of a paid sale took out of stock (the service's, never a client's).
    if (!has_column(db, "sale_items", "stock_units")) {
        db.exec("ALTER TABLE sale_items ADD COLUMN stock_units INTEGER");
        // The backfill runs only in the upgrade that adds the column, so it happens once per
        // database.
        record_units_of_settled_lines(db);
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

// Gives the SET fragment for a column with one ? for the new value, wrapped in a CASE that keeps
// the stored value once the row is settled or applied; nullopt means a plain assignment. The CASE
// sees the row as it was before the update.
std::optional<std::string> guarded_set_fragment(const std::string& table, const std::string& column) {
    const std::string quoted = "\"" + column + "\"";
    if (table == "sales") {
        if (column == "status") {
            // A paid or cancelled sale keeps its status whatever the write sends, which is how a
            // stale "pending" leaves it unchanged.
            return "\"status\" = CASE WHEN \"status\" IN ('paid', 'cancelled') THEN \"status\" ELSE ? END";
        }
        if (column == "cancelled_at" || column == "cancelled_by" || column == "cancel_reason" ||
            column == "cancel_protocol") {
            return quoted + " = CASE WHEN \"status\" = 'cancelled' THEN " + quoted + " ELSE ? END";
        }
        // The buyer and the payments of a settled sale stay as they were.
        if (column == "buyer_document" || column == "buyer_name" || column == "payments") {
            return quoted + " = CASE WHEN \"status\" <> 'pending' THEN " + quoted + " ELSE ? END";
        }
    }
    if (table == "sale_returns" && (column == "sale_id" || column == "sale_item_id" || column == "quantity")) {
        return quoted + " = CASE WHEN \"applied\" = 1 THEN " + quoted + " ELSE ? END";
    }
    return std::nullopt;
}

// A row with no sale_id or a null one passes; otherwise the sale must be the caller's.
bool sale_return_row_allowed(Database& db, const std::map<std::string, SqlValue>& row, const Caller& caller) {
    auto it = row.find("sale_id");
    if (it == row.end() || std::holds_alternative<std::monostate>(it->second)) return true;
    Statement st = db.prepare("SELECT 1 FROM sales WHERE id = ? AND user_id = ?");
    st.bind(1, it->second).bind(2, caller.user_id);
    return st.step();
}

// nullopt means the name is not one of these functions.
std::optional<std::string> call_sale_change_function(Database& db, const std::string& name,
                                                     std::map<std::string, SqlValue>& args, const Caller& caller) {
    if (name == "cancel_sale") return cancel_sale(db, args, caller);
    if (name == "apply_sale_return") return apply_sale_return(db, args, caller);
    return std::nullopt;
}

}  // namespace nimbra::devserver
