// The store: cancelled sales, returned lines and their cash refunds.
#include "app/store/db.h"

#include "app/core/stock_units.h"

#include <map>

#include "app/store/statements.h"
#include "app/store/uuid.h"

namespace nimbra {

using namespace store_detail;

namespace {

constexpr const char* kReturnsTable = R"sql(
CREATE TABLE IF NOT EXISTS sale_returns (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    sale_id INTEGER NOT NULL REFERENCES sales(id),
    sale_item_id INTEGER NOT NULL REFERENCES sale_items(id),
    created_at TEXT NOT NULL,
    qty TEXT NOT NULL,
    amount TEXT NOT NULL,
    reason TEXT NOT NULL DEFAULT '',
    operator_name TEXT NOT NULL DEFAULT '',
    cash_movement_id INTEGER,
    cloud_id TEXT
);
CREATE INDEX IF NOT EXISTS idx_sale_returns_sale ON sale_returns(sale_id);
CREATE INDEX IF NOT EXISTS idx_sale_returns_item ON sale_returns(sale_item_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_sale_returns_cloud_id ON sale_returns(cloud_id) WHERE cloud_id IS NOT NULL;
CREATE TABLE IF NOT EXISTS local_flags (
    name TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
)sql";

constexpr std::size_t kReasonChars = 255;
constexpr std::size_t kNameChars = 120;

std::string sale_number(std::int64_t id) { return "nº " + std::to_string(id); }

}  // namespace

void DB::ensure_sale_change_schema() {
    sql::Transaction tx(conn_);
    // The lambda only forwards to add_missing_column, which keeps the list of columns below short.
    const auto add_missing = [&](const char* table, const char* column, const char* definition) {
        add_missing_column(table, column, definition);
    };
    // Older sales: no operator recorded, nothing cancelled, nothing refunded (the defaults).
    add_missing("sales", "operator_name", "TEXT NOT NULL DEFAULT ''");
    add_missing("sales", "cancelled_at", "TEXT");
    add_missing("sales", "cancelled_by", "TEXT NOT NULL DEFAULT ''");
    add_missing("sales", "cancel_reason", "TEXT NOT NULL DEFAULT ''");
    add_missing("sales", "cancel_protocol", "TEXT NOT NULL DEFAULT ''");
    add_missing("sales", "refunded_amount", "TEXT NOT NULL DEFAULT '0.00'");
    // A cash sale made here while no register was open (older sales: not known, 0).
    add_missing("sales", "cash_outside_session", "INTEGER NOT NULL DEFAULT 0");
    // A refund is a withdrawal linked to its sale; kinds stay "entrada" and "saida".
    add_missing("cash_movements", "sale_id", "INTEGER");
    // The returns table must exist before cloud_sent can be added to it, so this script runs
    // between the sales columns and that addition.
    conn_.exec(kReturnsTable);
    // Whether the cloud holds the return with its stock settled; older returns go up once.
    add_missing("sale_returns", "cloud_sent", "INTEGER NOT NULL DEFAULT 0");
    // The units each line took out of stock. Older lines took their whole quantity when the
    // product was tracked (only whole quantities were accepted): the best figure left is the
    // rule applied to the product's tracking now.
    if (table_columns("sale_items").count("stock_units") == 0) {
        conn_.exec("ALTER TABLE sale_items ADD COLUMN stock_units INTEGER NOT NULL DEFAULT 0");
        // Adding 0.5 and casting rounds half up to whole units: a quantity of 2 gives 2, and 2.6
        // gives 3. Only lines with a positive quantity whose product tracks stock are set; all
        // others keep the default 0.
        conn_.exec("UPDATE sale_items SET stock_units = CAST(CAST(qty AS REAL) + 0.5 AS INTEGER) "
                   "WHERE CAST(qty AS REAL) > 0 AND product_id IN (SELECT id FROM products WHERE track_stock = 1)");
    }
    tx.commit();
}

std::optional<std::int64_t> DB::refund_movement(CashRefund cash, const Row& sale, const Decimal& amount,
                                                const std::string& reason) {
    // Nothing is written when the caller asks for no cash movement or the cash part is zero or
    // negative, and no open register is needed then.
    if (cash == CashRefund::NoCashMovement || amount.signum() <= 0) {
        return std::nullopt;
    }
    // The refund goes to the newest session that is still open. Without one the whole cancellation
    // or return fails, since callers run this inside their transaction.
    const auto open = scalar(conn_, "SELECT id FROM cash_sessions WHERE closed_at IS NULL ORDER BY id DESC LIMIT 1");
    if (!open) throw StoreError("Não há caixa aberto para registrar a devolução do dinheiro.");
    execute(conn_,
            "INSERT INTO cash_movements (session_id, created_at, kind, amount, reason, sale_id) "
            "VALUES (?, ?, 'saida', ?, ?, ?)",
            open->integer(), now_text(), money_text(amount), cut_chars(reason, 300), sale.integer("id"));
    return conn_.last_insert_rowid();
}

Decimal DB::returned_of_line(std::int64_t sale_item_id) {
    Decimal returned(0);
    // Quantities already returned for one line are added up from every return row. A line with no
    // returns gives zero.
    for (const Row& r : query(conn_, "SELECT qty FROM sale_returns WHERE sale_item_id = ?", sale_item_id)) {
        returned += r.amount("qty");
    }
    return returned;
}

RefundOutcome DB::cancel_sale(std::int64_t sale_id, const SaleCancellation& cancellation) {
    require_open();
    const std::string reason = trim(cancellation.reason);
    if (reason.empty()) throw StoreError("Informe o motivo do cancelamento.");
    sql::Transaction tx(conn_);
    const auto sale = query_one(conn_, "SELECT * FROM sales WHERE id = ?", sale_id);
    if (!sale) throw StoreError("Venda não encontrada.");
    // Cancelling twice is refused early, and the message gives the stamp of the first
    // cancellation.
    if (!sale->is_null("cancelled_at")) {
        throw StoreError("A venda " + sale_number(sale_id) + " já foi cancelada em " + sale->text("cancelled_at") +
                         ".");
    }
    const std::string protocol = trim(cancellation.nfce_protocol);
    // A sale whose fiscal status is AUTORIZADA can only be cancelled when a cancellation protocol
    // is given; any other status needs none.
    if (sale->text("fiscal_status") == "AUTORIZADA" && protocol.empty()) {
        throw StoreError("A NFC-e desta venda precisa ser cancelada no integrador antes do cancelamento da venda.");
    }

    // What is still out of the shop: per line, what it took less what its returns put back.
    std::map<std::int64_t, std::int64_t> back;
    // Only lines tied to a product that took stock units are read. Units are summed per product,
    // so a product sold on several lines gets a single stock update.
    for (const Row& r : query(conn_,
                              "SELECT i.id, i.product_id, i.stock_units FROM sale_items i "
                              "WHERE i.sale_id = ? AND i.product_id IS NOT NULL AND i.stock_units > 0",
                              sale_id)) {
        // What goes back is worked out from the line's units and what its returns already put
        // back, so stock from earlier returns is not added twice.
        const long long units = units_cancelled(returned_of_line(r.integer("id")), r.integer("stock_units"));
        if (units > 0) back[r.integer("product_id")] += units;
    }
    // The cancelled_at IS NULL condition repeats the check above inside the update, so only one of
    // two concurrent cancellations changes the row. Stock is changed only after this succeeds.
    const int changed = execute(conn_,
                                "UPDATE sales SET cancelled_at = ?, cancelled_by = ?, cancel_reason = ?, "
                                "cancel_protocol = ?, cloud_dirty = 1 WHERE id = ? AND cancelled_at IS NULL",
                                now_text(), cut_chars(trim(cancellation.cancelled_by), kNameChars),
                                cut_chars(reason, kReasonChars), protocol, sale_id);
    if (changed != 1) throw StoreError("A venda " + sale_number(sale_id) + " já foi cancelada.");
    for (const auto& [pid, units] : back) {
        execute(conn_, "UPDATE products SET stock = stock + ? WHERE id = ?", units, pid);
    }
    RefundOutcome out;
    // Only what the sale has not yet refunded is paid back: a total of 80.00 with 30.00 already
    // returned gives 50.00. A negative result is clamped to zero.
    out.refund = dec(sale->amount("total") - sale->amount("refunded_amount"));
    if (out.refund.is_negative()) out.refund = dec(0);
    // refund_parts also writes the refunded share onto each payment row. Only its cash part
    // becomes a register withdrawal.
    out.parts = refund_parts(*sale, out.refund);
    out.cash_movement = refund_movement(cancellation.cash, *sale, cash_part(out.parts),
                                        "Cancelamento da venda " + sale_number(sale_id) + ": " + reason);
    tx.commit();
    return out;
}

RefundOutcome DB::return_items(std::int64_t sale_id, const SaleReturn& request) {
    require_open();
    const std::string reason = trim(request.reason);
    if (reason.empty()) throw StoreError("Informe o motivo da devolução.");
    if (request.lines.empty()) throw StoreError("Escolha pelo menos um item para devolver.");
    sql::Transaction tx(conn_);
    const auto sale = query_one(conn_, "SELECT * FROM sales WHERE id = ?", sale_id);
    if (!sale) throw StoreError("Venda não encontrada.");
    if (!sale->is_null("cancelled_at")) throw StoreError("Esta venda foi cancelada; não há o que devolver.");

    // Quantities asked per line (the same line may be named twice).
    std::map<std::int64_t, Decimal> asked;
    for (const ReturnLine& l : request.lines) {
        const Decimal qty = dec(l.qty);
        if (qty.signum() <= 0) throw StoreError("Informe uma quantidade positiva para devolver.");
        asked[l.sale_item_id] += qty;
    }
    const Decimal subtotal = sale->amount("subtotal");
    const Decimal total = sale->amount("total");
    const Decimal refunded_before = sale->amount("refunded_amount");

    struct Planned {
        Row line;
        Decimal qty;
        Decimal amount;
        long long units = 0;  // back to stock, by the rule of app/core/stock_units.h
    };
    std::vector<Planned> plan;
    Decimal refund(0);
    for (const auto& [item_id, qty] : asked) {
        // The returned column is a REAL sum of the text quantities already returned, or 0 when
        // there are none. It is read back through dec below.
        const auto line = query_one(conn_,
                                    "SELECT i.*, COALESCE((SELECT sum(CAST(r.qty AS REAL)) FROM sale_returns r "
                                    "WHERE r.sale_item_id = i.id), 0) AS returned "
                                    "FROM sale_items i WHERE i.id = ?",
                                    item_id);
        // An unknown item id and an item from another sale get the same error.
        if (!line || line->integer("sale_id") != sale_id) throw StoreError("O item escolhido não pertence a esta venda.");
        const Decimal left = dec(line->amount("qty") - dec(line->text("returned")));
        if (qty > left) {
            throw StoreError("Quantidade maior que a disponível para devolução: " + line->text("name") + " (restam " +
                             qty_text(left) + ").");
        }
        Planned p{*line, qty, dec(0), 0};
        if (!line->is_null("product_id")) {
            // Stock units are only worked out for lines tied to a product; other lines keep units
            // at 0 and touch no stock.
            p.units = units_returned(returned_of_line(item_id), qty, line->integer("stock_units"));
        }
        // The line's share of the sale's discount goes with it.
        const Decimal gross = line->amount("unit_price") * qty;
        // Each line refunds its gross scaled by total over subtotal, which spreads the sale's
        // discount. For example, a subtotal of 100.00, a total of 90.00 and a line of 20.00 refund
        // 18.00. A zero subtotal refunds nothing.
        p.amount = subtotal.signum() > 0 ? dec((gross * total).divide(subtotal, 6)) : dec(0);
        refund += p.amount;
        plan.push_back(std::move(p));
    }
    // Never more than was paid: the last return of a sale takes exactly what is left.
    const Decimal left_to_refund = dec(total - refunded_before);
    // This counts the lines that still have quantity left before this request, with a 0.000001
    // margin for the REAL sums.
    const auto all_returned = scalar(conn_,
                                     "SELECT count(*) FROM sale_items i WHERE i.sale_id = ? AND CAST(i.qty AS REAL) > "
                                     "COALESCE((SELECT sum(CAST(r.qty AS REAL)) FROM sale_returns r "
                                     "WHERE r.sale_item_id = i.id), 0) + 0.000001",
                                     sale_id);
    std::int64_t open_lines = all_returned ? all_returned->integer() : 0;
    for (const Planned& p : plan) {
        // Each planned line that this request returns in full is taken off the count. A count of
        // zero means the sale has nothing left after this return.
        if (p.qty == dec(p.line.amount("qty") - dec(p.line.text("returned")))) --open_lines;
    }
    if (open_lines == 0 || refund > left_to_refund) {
        const Decimal correction = dec(left_to_refund - refund);
        plan.back().amount = dec(plan.back().amount + correction);
        refund = left_to_refund;
    }
    refund = dec(refund);

    RefundOutcome out;
    out.refund = refund;
    out.parts = refund_parts(*sale, refund);
    // The cash movement is made before the return rows, so each row can store its id.
    out.cash_movement = refund_movement(request.cash, *sale, cash_part(out.parts),
                                        "Devolução da venda " + sale_number(sale_id) + ": " + reason);
    // Every return row of this request shares the same cash movement and gets its own new cloud
    // id.
    for (const Planned& p : plan) {
        execute(conn_,
                "INSERT INTO sale_returns (sale_id, sale_item_id, created_at, qty, amount, reason, operator_name, "
                "cash_movement_id, cloud_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                sale_id, p.line.integer("id"), now_text(), money_text(p.qty), money_text(p.amount),
                cut_chars(reason, kReasonChars), cut_chars(trim(request.operator_name), kNameChars), out.cash_movement,
                new_uuid4());
        if (p.units > 0) {
            execute(conn_, "UPDATE products SET stock = stock + ? WHERE id = ?", static_cast<std::int64_t>(p.units),
                    p.line.integer("product_id"));
        }
    }
    // The sale's refunded amount grows by this request's refund, which includes any correction.
    execute(conn_, "UPDATE sales SET refunded_amount = ? WHERE id = ?", money_text(refunded_before + refund), sale_id);
    tx.commit();
    return out;
}

std::vector<nlohmann::ordered_json> DB::cloud_cancellation_rows() {
    // ensure_cloud_ids runs first so the exported rows carry cloud ids.
    ensure_cloud_ids();
    return to_json_rows(query(conn_,
                              "SELECT cloud_id AS id, cancel_reason AS reason, cancelled_by, cancelled_at, "
                              "cancel_protocol AS protocol FROM sales WHERE cancelled_at IS NOT NULL ORDER BY id"));
}

namespace {
// The text ends in a space so a WHERE or ORDER BY clause can be added straight after it.
constexpr const char* kCloudReturnRows =
    "SELECT r.cloud_id AS id, s.cloud_id AS sale_id, i.cloud_id AS sale_item_id, "
    "r.qty AS quantity, r.amount, r.reason, r.operator_name, r.created_at "
    "FROM sale_returns r JOIN sales s ON s.id = r.sale_id "
    "JOIN sale_items i ON i.id = r.sale_item_id ";
}  // namespace

std::vector<nlohmann::ordered_json> DB::cloud_sale_return_rows() {
    ensure_cloud_ids();
    return to_json_rows(query(conn_, std::string(kCloudReturnRows) + "ORDER BY r.id"));
}

std::vector<nlohmann::ordered_json> DB::cloud_sale_return_rows_to_send(std::size_t limit) {
    ensure_cloud_ids();
    return to_json_rows(query(conn_,
                              std::string(kCloudReturnRows) +
                                  "WHERE r.cloud_sent = 0 AND s.cloud_state IN ('paid', 'cancelled') "
                                  "ORDER BY r.id LIMIT ?",
                              static_cast<std::int64_t>(limit)));
}

void DB::set_sale_returns_cloud_sent(const std::vector<std::string>& cloud_ids) {
    require_open();
    sql::Transaction tx(conn_);
    // An id that matches no return is ignored.
    for (const std::string& id : cloud_ids) execute(conn_, "UPDATE sale_returns SET cloud_sent = 1 WHERE cloud_id = ?", id);
    tx.commit();
}

bool DB::merge_cloud_sale_changes(const nlohmann::json& sale_row) {
    require_open();
    const std::string cloud_id = trim(json_field_text(sale_row, "id"));
    if (cloud_id.empty()) return false;
    const std::string op = trim(json_field_text(sale_row, "operator_name"));
    // Most sales bring neither: no lock, no look.
    if (op.empty() && json_field_text(sale_row, "status") != "cancelled") return false;
    sql::Transaction tx(conn_);
    const auto sale =
        query_one(conn_, "SELECT id, operator_name, cancelled_at FROM sales WHERE cloud_id = ? LIMIT 1", cloud_id);
    if (!sale) return false;
    int changed = 0;
    // The cloud's operator name only fills an empty local one and never replaces it.
    if (!op.empty() && sale->text("operator_name").empty()) {
        changed += execute(conn_, "UPDATE sales SET operator_name = ? WHERE id = ?", cut_chars(op, kNameChars),
                           sale->integer("id"));
    }
    if (json_field_text(sale_row, "status") == "cancelled" && sale->is_null("cancelled_at")) {
        const std::string at = trim(json_field_text(sale_row, "cancelled_at"));
        // A missing cloud stamp is replaced by now. This path touches neither stock nor refunds,
        // and it does not set cloud_dirty.
        changed += execute(conn_,
                           "UPDATE sales SET cancelled_at = ?, cancelled_by = ?, cancel_reason = ?, cancel_protocol = ? "
                           "WHERE id = ? AND cancelled_at IS NULL",
                           at.empty() ? now_text() : at, json_field_text(sale_row, "cancelled_by"),
                           json_field_text(sale_row, "cancel_reason"), json_field_text(sale_row, "cancel_protocol"),
                           sale->integer("id"));
    }
    // Nothing changed means the method returns without committing.
    if (changed == 0) return false;
    tx.commit();
    return true;
}

bool DB::upsert_cloud_sale_return(const nlohmann::json& row) {
    require_open();
    const std::string cloud_id = trim(json_field_text(row, "id"));
    if (cloud_id.empty()) return false;
    // A return that is already known is skipped before a transaction is opened, and the check is
    // repeated inside it.
    if (scalar(conn_, "SELECT 1 FROM sale_returns WHERE cloud_id = ? LIMIT 1", cloud_id)) return false;
    sql::Transaction tx(conn_);
    // The line must match both the item's and the sale's cloud ids, or the row is skipped.
    const auto line = query_one(conn_,
                                "SELECT i.id, i.sale_id FROM sale_items i JOIN sales s ON s.id = i.sale_id "
                                "WHERE i.cloud_id = ? AND s.cloud_id = ? LIMIT 1",
                                trim(json_field_text(row, "sale_item_id")), trim(json_field_text(row, "sale_id")));
    if (!line || scalar(conn_, "SELECT 1 FROM sale_returns WHERE cloud_id = ? LIMIT 1", cloud_id)) return false;
    // An empty amount counts as zero.
    const Decimal amount = dec(json_field_text(row, "amount").empty() ? std::string("0") : json_field_text(row, "amount"));
    const std::string at = trim(json_field_text(row, "created_at"));
    // The payments take their share as they did where the return was made.
    refund_parts(*query_one(conn_, "SELECT * FROM sales WHERE id = ?", line->integer("sale_id")), amount);
    execute(conn_,
            "INSERT INTO sale_returns (sale_id, sale_item_id, created_at, qty, amount, reason, operator_name, cloud_id, "
            "cloud_sent) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1)",
            line->integer("sale_id"), line->integer("id"), at.empty() ? now_text() : at,
            money_text(dec(json_field_text(row, "quantity"))), money_text(amount),
            cut_chars(json_field_text(row, "reason"), kReasonChars),
            cut_chars(json_field_text(row, "operator_name"), kNameChars), cloud_id);
    // The refunded amount is read again here, not taken from an earlier read, so it adds to the
    // current value.
    execute(conn_,
            "UPDATE sales SET refunded_amount = ? WHERE id = ?",
            money_text(dec(query_one(conn_, "SELECT refunded_amount FROM sales WHERE id = ?", line->integer("sale_id"))
                               ->amount("refunded_amount") +
                           amount)),
            line->integer("sale_id"));
    tx.commit();
    return true;
}

std::optional<std::string> DB::local_flag(std::string_view name) {
    require_open();
    const auto value = scalar(conn_, "SELECT value FROM local_flags WHERE name = ?", std::string(name));
    // A name with no row gives no value.
    if (!value) return std::nullopt;
    return value->text();
}

void DB::set_local_flag(std::string_view name, const std::optional<std::string>& value) {
    require_open();
    if (value) {
        execute(conn_, "INSERT OR REPLACE INTO local_flags (name, value) VALUES (?, ?)", std::string(name), *value);
    } else {
        execute(conn_, "DELETE FROM local_flags WHERE name = ?", std::string(name));
    }
}

bool DB::full_sync_pending() {
    require_open();
    // Only whether the row exists matters; its value is the stamp from when the flag was set.
    return scalar(conn_, "SELECT value FROM local_flags WHERE name = 'full_sync_pending'").has_value();
}

void DB::set_full_sync_pending(bool pending) {
    require_open();
    if (pending) {
        execute(conn_, "INSERT OR REPLACE INTO local_flags (name, value) VALUES ('full_sync_pending', ?)", now_text());
    } else {
        // Clearing an absent flag changes nothing.
        execute(conn_, "DELETE FROM local_flags WHERE name = 'full_sync_pending'");
    }
}

Rows DB::sale_returns(std::int64_t sale_id) {
    require_open();
    return query(conn_,
                 "SELECT r.*, i.name, i.unit_type FROM sale_returns r JOIN sale_items i ON i.id = r.sale_item_id "
                 "WHERE r.sale_id = ? ORDER BY r.id",
                 sale_id);
}

}  // namespace nimbra
