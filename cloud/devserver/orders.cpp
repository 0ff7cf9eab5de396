/*
 * Defines the order tables and the checks that stand in for PostgreSQL constraints. add_orders
 * creates orders, order_payments and order_events in one transaction, with triggers that give each
 * new payment or event the next value from row_version_seq and touch its order's updated_at.
 * check_order_values checks only the columns present in a row, so partial updates are tested on
 * what they change. Failures throw a 400 ApiError carrying SQLSTATE 23514 and a PostgreSQL-style
 * message. order_references_allowed requires a referenced customer or order to belong to the
 * caller.
 */
#include "cloud/devserver/orders.h"

#include <array>

#include "app/core/money.h"
#include "cloud/devserver/api_error.h"

namespace nimbra::devserver {

namespace {

// The only status codes accepted for orders.status and for both status columns of order_events.
constexpr std::array<const char*, 5> kStatuses = {"aguardando_arte", "em_producao", "pronto", "entregue", "cancelado"};

bool status_code(const std::string& text) {
    for (const char* s : kStatuses)
        if (text == s) return true;
    return false;
}

std::size_t characters(const std::string& text) {
    std::size_t n = 0;
    // Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "ção" is five bytes but
    // three characters.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

// Strips ASCII blanks at both ends before counting: "  ab \n" gives 2, and an all-blank string
// gives 0.
std::size_t trimmed_characters(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return 0;
    return characters(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// 23514 is PostgreSQL's check-violation code, so clients see the same error the hosted database
// would give.
[[noreturn]] void violated(const Table& table, const std::string& constraint) {
    throw ApiError(400, "23514",
                   "new row for relation \"" + table.name + "\" violates check constraint \"" + constraint + "\"");
}

// Null when the column is absent or holds something other than text, such as SQL NULL, so such
// values skip the checks that use it.
const std::string* text_in(const std::map<std::string, SqlValue>& row, const char* column) {
    const auto it = row.find(column);
    return it == row.end() ? nullptr : std::get_if<std::string>(&it->second);
}

std::optional<Decimal> amount_in(const std::map<std::string, SqlValue>& row, const char* column) {
    const std::string* text = text_in(row, column);
    // Text that is not a valid decimal also yields nullopt, which makes the amount checks skip it.
    return text ? Decimal::try_parse(*text) : std::nullopt;
}

// Each present text column within [min, max] characters (min counted without blanks).
void check_lengths(const Table& table, const std::map<std::string, SqlValue>& row, const std::string& constraint,
                   std::initializer_list<std::tuple<const char*, std::size_t, std::size_t>> limits) {
    for (const auto& [column, min, max] : limits) {
        const std::string* text = text_in(row, column);
        if (!text) continue;
        // The maximum is counted on the raw text and the minimum on the trimmed text, so " " fails
        // a minimum of 1 while a minimum of 0 skips trimming.
        if (characters(*text) > max || (min > 0 && trimmed_characters(*text) < min)) violated(table, constraint);
    }
}

bool owned(Database& db, const char* table, const SqlValue& id, const Caller& caller) {
    // The table name is concatenated into the SQL; the callers here pass only "customers" or
    // "orders".
    Statement st = db.prepare(std::string("SELECT 1 FROM ") + table + " WHERE id = ? AND user_id = ?");
    st.bind(1, id).bind(2, caller.user_id);
    return st.step();
}

}  // namespace

void add_orders(Database& db) {
    Transaction tx(db);
    db.exec(R"SQL(
CREATE TABLE IF NOT EXISTS orders (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  number TEXT NOT NULL,
  ordered_at TEXT NOT NULL,
  due_at TEXT NOT NULL,
  status TEXT NOT NULL,
  status_at TEXT NOT NULL,
  customer_id TEXT REFERENCES customers(id) ON DELETE SET NULL,
  customer_name TEXT NOT NULL,
  customer_phone TEXT NOT NULL,
  customer_document TEXT NOT NULL,
  notes TEXT NOT NULL,
  items_json TEXT NOT NULL,
  subtotal TEXT NOT NULL COLLATE decimal_text,
  discount TEXT NOT NULL COLLATE decimal_text,
  total TEXT NOT NULL COLLATE decimal_text,
  paid TEXT NOT NULL COLLATE decimal_text,
  operator_name TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  row_version INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS order_payments (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  order_id TEXT NOT NULL REFERENCES orders(id) ON DELETE CASCADE,
  received_at TEXT NOT NULL,
  kind TEXT NOT NULL,
  method TEXT NOT NULL,
  amount TEXT NOT NULL COLLATE decimal_text,
  operator_name TEXT NOT NULL,
  created_at TEXT NOT NULL,
  row_version INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS order_events (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  order_id TEXT NOT NULL REFERENCES orders(id) ON DELETE CASCADE,
  at TEXT NOT NULL,
  from_status TEXT,
  to_status TEXT NOT NULL,
  operator_name TEXT NOT NULL,
  note TEXT NOT NULL,
  created_at TEXT NOT NULL,
  row_version INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_order_payments_order ON order_payments(order_id);
CREATE INDEX IF NOT EXISTS idx_order_events_order ON order_events(order_id);
)SQL");
    // A new payment or event takes its number, then moves its order's row_version past it
    // (the order's own account only). One trigger, so the two happen in this order.
    for (const char* child : {"order_payments", "order_events"}) {
        // One trigger per child table bumps the shared counter, stamps the new row with it, then
        // updates the parent order's updated_at. The WHERE also matches user_id, so a child never
        // touches another account's order. strftime's %f gives seconds with three decimals;
        // appending '000+00:00' yields six fractional digits and a UTC offset.
        db.exec(std::string("CREATE TRIGGER IF NOT EXISTS ") + child + "_version_insert AFTER INSERT ON " + child +
                " BEGIN UPDATE row_version_seq SET value = value + 1; UPDATE " + child +
                " SET row_version = (SELECT value FROM row_version_seq) WHERE rowid = NEW.rowid; "
                "UPDATE orders SET updated_at = strftime('%Y-%m-%dT%H:%M:%f', 'now') || '000+00:00' "
                "WHERE id = NEW.order_id AND user_id = NEW.user_id; END");
    }
    // row_version columns and (user_id, row_version) indexes are added inside the same
    // transaction, so the schema changes are committed together.
    for (const char* table : {"orders", "order_payments", "order_events"}) {
        add_row_version_column(db, table);
        db.exec(std::string("CREATE INDEX IF NOT EXISTS idx_") + table + "_user_version ON " + table +
                "(user_id, row_version)");
    }
    tx.commit();
}

void check_order_values(const Table& table, const std::map<std::string, SqlValue>& row) {
    if (table.name == "orders") {
        if (const std::string* status = text_in(row, "status"); status && !status_code(*status))
            violated(table, "orders_status_check");
        // Each amount is checked only when present and parseable. With subtotal 100.00 and
        // discount 15.50, total must be exactly 84.50; a discount above the subtotal or any
        // negative subtotal or discount fails.
        const auto subtotal = amount_in(row, "subtotal"), discount = amount_in(row, "discount"),
                   total = amount_in(row, "total");
        if ((subtotal && subtotal->is_negative()) || (discount && discount->is_negative()) ||
            (subtotal && discount && *discount > *subtotal) ||
            (subtotal && discount && total && *total != *subtotal - *discount))
            violated(table, "orders_amounts_check");
        check_lengths(table, row, "orders_lengths_check",
                      {{"number", 1, 40}, {"customer_name", 1, 200}, {"customer_phone", 0, 40},
                       {"customer_document", 0, 20}, {"notes", 0, 2000}, {"items_json", 0, 200000},
                       {"operator_name", 0, 120}});
    } else if (table.name == "order_payments") {
        // Payment kind must be "sinal" or "estorno" when given.
        if (const std::string* kind = text_in(row, "kind"); kind && *kind != "sinal" && *kind != "estorno")
            violated(table, "order_payments_kind_check");
        // A payment amount of zero or below is refused, so refunds are told apart by kind rather
        // than by sign.
        if (const auto amount = amount_in(row, "amount"); amount && amount->signum() <= 0)
            violated(table, "order_payments_amount_check");
        check_lengths(table, row, "order_payments_lengths_check", {{"method", 1, 60}, {"operator_name", 0, 120}});
    } else if (table.name == "order_events") {
        const std::string* to = text_in(row, "to_status");
        // from_status is nullable in the table; a NULL gives null here and passes, as for an
        // order's first event.
        const std::string* from = text_in(row, "from_status");
        if ((to && !status_code(*to)) || (from && !status_code(*from))) violated(table, "order_events_status_check");
        check_lengths(table, row, "order_events_lengths_check", {{"operator_name", 0, 120}, {"note", 0, 500}});
    }
}

bool order_references_allowed(Database& db, const Table& table, const std::map<std::string, SqlValue>& row,
                              const Caller& caller) {
    // Orders point at customers and payments and events point at orders; every other table has no
    // reference to check here and is allowed.
    const char* parent = table.name == "orders"                                              ? "customers"
                         : table.name == "order_payments" || table.name == "order_events" ? "orders"
                                                                                            : nullptr;
    if (!parent) return true;
    const auto it = row.find(table.name == "orders" ? "customer_id" : "order_id");
    // An absent or NULL reference needs no owner check; otherwise the referenced row must have the
    // caller's user_id.
    if (it == row.end() || std::holds_alternative<std::monostate>(it->second)) return true;
    return owned(db, parent, it->second, caller);
}

}  // namespace nimbra::devserver
