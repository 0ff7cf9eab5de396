// The store: the per-day summary the reports read instead of every sale line.
//
// The figures themselves are computed by the reports (they need the local-day reading of
// the stamps and the exact reading of the amounts, registered as SQL functions there).
// Here the store only keeps track of what changed: every write to a sale, its lines or its
// returns marks the sale in `report_stale_sales`, by plain SQL triggers, so any writer
// (this program, a synchronisation run, the sqlite3 shell) keeps the summary honest.
#include "app/store/db.h"

#include "app/store/statements.h"

namespace nimbra {

using namespace store_detail;

namespace {

// report_sale_slots: each summarised sale's local day and hour (YYYYMMDDHH), NULL for a
// stamp that does not read (such sales are always counted from the sale itself).
// report_fresh_days: days (YYYYMMDD) and months (YYYYMM00) whose summary rows are current.
constexpr const char* kSummaryTables = R"sql(
CREATE TABLE IF NOT EXISTS report_stale_sales (sale_id INTEGER PRIMARY KEY);
CREATE TABLE IF NOT EXISTS report_sale_slots (sale_id INTEGER PRIMARY KEY, slot INTEGER);
CREATE INDEX IF NOT EXISTS idx_report_sale_slots_slot ON report_sale_slots(slot);
CREATE TABLE IF NOT EXISTS report_fresh_days (day INTEGER PRIMARY KEY);
CREATE TABLE IF NOT EXISTS report_slot_sums (
    day INTEGER NOT NULL,
    hour INTEGER NOT NULL,
    payment TEXT NOT NULL,
    sales INTEGER NOT NULL,
    revenue_cents INTEGER NOT NULL,
    discount_cents INTEGER NOT NULL,
    payment_sales INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (day, hour, payment)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS report_product_sums (
    day INTEGER NOT NULL,
    name TEXT NOT NULL,
    unit TEXT NOT NULL,
    lines INTEGER NOT NULL,
    qty_hundredths INTEGER NOT NULL,
    revenue_cents INTEGER NOT NULL,
    PRIMARY KEY (day, name, unit)
) WITHOUT ROWID;
)sql";

// Per table: the name in the triggers' names, the column naming the sale, and the columns
// the figures read (only those: a synchronisation marking sales as sent stales nothing).
struct Watched {
    const char* name;
    const char* table;
    const char* sale;
    const char* columns;
};
constexpr Watched kWatched[] = {
    {"sale", "sales", "id", "id, created_at, discount, total, payment, refunded_amount, cancelled_at"},
    {"line", "sale_items", "sale_id", "id, sale_id, name, qty, unit_price, total, unit_type"},
    {"return", "sale_returns", "sale_id", "sale_id, sale_item_id, qty"},
    {"payment", "sale_payments", "sale_id", "sale_id, position, method, amount, refunded"},
};

std::string summary_triggers() {
    std::string script;
    for (const Watched& w : kWatched) {
        const std::string mark = std::string("INSERT OR IGNORE INTO report_stale_sales (sale_id) VALUES (");
        const std::string head = std::string("CREATE TRIGGER IF NOT EXISTS report_stale_") + w.name + "_";
        script += head + "insert AFTER INSERT ON " + w.table + " BEGIN " + mark + "new." + w.sale + "); END;\n";
        script += head + "update AFTER UPDATE OF " + w.columns + " ON " + w.table + " BEGIN " + mark + "old." + w.sale +
                  "); " + mark + "new." + w.sale + "); END;\n";
        script += head + "delete AFTER DELETE ON " + w.table + " BEGIN " + mark + "old." + w.sale + "); END;\n";
    }
    return script;
}

}  // namespace

void DB::ensure_report_summary_schema() {
    const bool present =
        scalar(conn_, "SELECT count(*) FROM sqlite_master WHERE name = 'report_stale_sales'")->integer() != 0;
    sql::Transaction tx(conn_);
    conn_.exec(kSummaryTables);
    // Sales paid in parts count per method: a summary from before is built again.
    if (scalar(conn_, "SELECT count(*) FROM pragma_table_info('report_slot_sums') WHERE name = 'payment_sales'")
            ->integer() == 0) {
        conn_.exec("ALTER TABLE report_slot_sums ADD COLUMN payment_sales INTEGER NOT NULL DEFAULT 0");
        conn_.exec("DELETE FROM report_slot_sums; DELETE FROM report_fresh_days");
    }
    conn_.exec(summary_triggers());
    // A file from before the summary: every sale is summarised again on the first report.
    if (!present) conn_.exec("INSERT OR IGNORE INTO report_stale_sales (sale_id) SELECT id FROM sales");
    tx.commit();
}

}  // namespace nimbra
