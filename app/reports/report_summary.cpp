/*
 * Keeps the per-day report summary and builds the SQL that both figure paths run. Every query
 * starts from the `in_period` CTE chosen by SaleSet, so the direct read and the summary build
 * share the same grouping and arithmetic. refresh_summary first folds changed sales into
 * report_sale_slots and drops the fresh marks of their old and new days and months. It then
 * rebuilds each missing stretch of days into report_slot_sums and report_product_sums, and only
 * after that the whole months, from those day rows. summary_ready checks the same fresh marks, so
 * a reader can tell whether the summary may be read as it stands.
 */
#include "app/reports/report_summary.h"

#include <set>

#include "app/reports/report_figures.h"
#include "app/store/sqlite.h"

namespace nimbra::reports::detail {

namespace {

constexpr const char* kSaleColumns =
    "s.id AS id, s.total AS total, s.discount AS discount, s.refunded_amount AS refunded, s.payment AS payment";

// Any unit_type other than 'meter' or 'sqm', NULL included, is grouped as 'unit'.
constexpr const char* kUnit = "CASE WHEN i.unit_type IN ('meter', 'sqm') THEN i.unit_type ELSE 'unit' END";

// price x quantity, both in hundredths, as cents rounded half up (away from zero).
constexpr const char* kReturnedAmount =
    "CASE WHEN price * returned >= 0 THEN (price * returned + 50) / 100 ELSE -((50 - price * returned) / 100) END";

// In every set the counted-sales condition is applied to the sales row. All computes the slot from
// the stamp, with ?1 as now, inside an inner select so the period filter can use the alias.
// Unreadable gives each summarised sale with a NULL stored slot the slot ?1, and keeps those sales
// only when ?1 falls in the period. Summarised uses the stored slot and ignores ?1.
std::string in_period_cte(SaleSet set) {
    const std::string counted = counted_sales_condition();
    switch (set) {
        case SaleSet::All:
            return std::string("WITH in_period AS (SELECT * FROM (SELECT ") + kSaleColumns +
                   ", nimbra_sale_slot(s.created_at, ?1) AS slot FROM sales s WHERE " + counted +
                   ") WHERE slot BETWEEN ?2 AND ?3) ";
        case SaleSet::Unreadable:
            return std::string("WITH in_period AS (SELECT ") + kSaleColumns +
                   ", ?1 AS slot FROM report_sale_slots x JOIN sales s ON s.id = x.sale_id "
                   "WHERE x.slot IS NULL AND ?1 BETWEEN ?2 AND ?3 AND " + counted + ") ";
        case SaleSet::Summarised:
            return std::string("WITH in_period AS (SELECT ") + kSaleColumns +
                   ", x.slot AS slot FROM report_sale_slots x JOIN sales s ON s.id = x.sale_id "
                   "WHERE x.slot BETWEEN ?2 AND ?3 AND " + counted + ") ";
    }
    // Reached only by a value outside the three sets; the empty string gives no CTE.
    return {};
}

// A statement run on each row of a list of parameters, reset between runs.
void run_each(sql::Connection& c, const std::string& sql, const std::set<std::int64_t>& keys) {
    // Prepared once for all keys; the keys run in ascending order, and an empty set runs nothing.
    sql::Statement s = c.prepare(sql);
    for (std::int64_t k : keys) {
        s.reset();
        s.bind(1, k);
        s.run();
    }
}

// The month key is YYYYMM00, the first day's key less one: March 2025 gives 20250301 - 1 =
// 20250300, which sorts before every day of that month.
std::int64_t month_key(const QDate& d) { return day_key(QDate(d.year(), d.month(), 1)) - 1; }

// Days (keys) of the stale sales, where the summary has them now. CROSS JOIN keeps the few
// stale sales outside: the planner would otherwise walk every summarised sale.
std::set<std::int64_t> stale_sale_days(sql::Connection& c) {
    // slot / 100 drops the hour, so slot 2025030714 gives day 20250307. Sales stored with a NULL
    // slot have no summarised day and are skipped.
    std::set<std::int64_t> days;
    sql::Statement s = c.prepare(
        "SELECT DISTINCT x.slot / 100 AS day FROM report_stale_sales t CROSS JOIN report_sale_slots x "
        "ON x.sale_id = t.sale_id "
        "WHERE x.slot IS NOT NULL");
    while (s.step()) days.insert(s.integer("day"));
    return days;
}

// Changed sales: their old and new days (and those days' months) stop being current.
void fold_stale_sales(sql::Connection& c) {
    // The EXISTS check keeps the common case, where nothing changed, to a single read.
    sql::Statement any = c.prepare("SELECT EXISTS (SELECT 1 FROM report_stale_sales) AS any");
    any.step();
    if (any.integer("any") == 0) return;
    // The old days must be read before the slot rows are deleted; otherwise the rows of a sale
    // moved to another day would stay marked current.
    std::set<std::int64_t> days = stale_sale_days(c);
    c.exec("DELETE FROM report_sale_slots WHERE sale_id IN (SELECT sale_id FROM report_stale_sales)");
    // Slots are recomputed with NULL for now, so a stamp that does not read is stored as a NULL
    // slot and is never summarised. A stale sale no longer in `sales` gets no slot row at all.
    c.exec("INSERT INTO report_sale_slots (sale_id, slot) SELECT s.id, nimbra_sale_slot(s.created_at, NULL) "
           "FROM report_stale_sales t CROSS JOIN sales s ON s.id = t.sale_id");
    // Now the new days are added, so both the day a sale left and the day it moved to lose their
    // fresh mark.
    days.merge(stale_sale_days(c));
    c.exec("DELETE FROM report_stale_sales");
    std::set<std::int64_t> keys = days;
    // Each day's month key goes too: 20250307 / 100 * 100 = 20250300, so the month row is rebuilt
    // from its days.
    for (std::int64_t d : days) keys.insert(d / 100 * 100);
    run_each(c, "DELETE FROM report_fresh_days WHERE day = ?1", keys);
}

// Keys from the first day's month key up to the last day's key cover every day key and every month
// key in between.
std::set<std::int64_t> fresh_keys(sql::Connection& c, std::int64_t first, std::int64_t last) {
    std::set<std::int64_t> keys;
    sql::Statement s = c.prepare("SELECT day FROM report_fresh_days WHERE day BETWEEN ?1 AND ?2");
    s.bind_all(first, last);
    while (s.step()) keys.insert(s.integer("day"));
    return keys;
}

// Rebuilds days first..last from the stored slots. The stretch's slot rows and day product rows
// are deleted first; month rows (day % 100 = 0) are kept for build_month. The slot range a*100 ..
// b*100+23 takes every hour of each day, and ?1 is bound NULL because the Summarised set does not
// use it.
void build_days(sql::Connection& c, const QDate& first, const QDate& last) {
    const std::int64_t a = day_key(first);
    const std::int64_t b = day_key(last);
    c.prepare("DELETE FROM report_slot_sums WHERE day BETWEEN ?1 AND ?2").bind_all(a, b).run();
    c.prepare("DELETE FROM report_product_sums WHERE day BETWEEN ?1 AND ?2 AND day % 100 <> 0").bind_all(a, b).run();
    c.prepare("INSERT INTO report_slot_sums (day, hour, payment, sales, revenue_cents, discount_cents, payment_sales) "
              "SELECT slot / 100, slot % 100, coalesce(payment, ''), sum(sales), sum(revenue), sum(discount), "
              "sum(payment_sales) FROM (" +
              sales_groups_sql(SaleSet::Summarised) + ") GROUP BY 1, 2, 3")
        .bind_all(nullptr, a * 100, b * 100 + 23)
        .run();
    c.prepare("INSERT INTO report_product_sums (day, name, unit, lines, qty_hundredths, revenue_cents) "
              "SELECT day, coalesce(name, ''), unit, sum(lines), sum(qty), sum(revenue) FROM (" +
              product_groups_sql(SaleSet::Summarised, true) + ") GROUP BY 1, 2, 3")
        .bind_all(nullptr, a * 100, b * 100 + 23)
        .run();
    // Every day of the stretch is marked, days without sales too, so that summary_ready's day
    // count matches. OR IGNORE keeps an already marked day from failing the insert.
    sql::Statement fresh = c.prepare("INSERT OR IGNORE INTO report_fresh_days (day) VALUES (?1)");
    for (QDate d = first; d <= last; d = d.addDays(1)) {
        fresh.reset();
        fresh.bind(1, day_key(d));
        fresh.run();
    }
}

// A month's product rows from its (current) days.
void build_month(sql::Connection& c, std::int64_t key) {
    // The month is summed from its day rows, YYYYMM01 to YYYYMM31 (?1 + 1 to ?1 + 31), so those
    // days must be current first; refresh_summary builds them before it calls this.
    c.prepare("DELETE FROM report_product_sums WHERE day = ?1").bind(1, key).run();
    c.prepare("INSERT INTO report_product_sums (day, name, unit, lines, qty_hundredths, revenue_cents) "
              "SELECT ?1, name, unit, sum(lines), sum(qty_hundredths), sum(revenue_cents) FROM report_product_sums "
              "WHERE day BETWEEN ?1 + 1 AND ?1 + 31 GROUP BY name, unit")
        .bind(1, key)
        .run();
    c.prepare("INSERT OR IGNORE INTO report_fresh_days (day) VALUES (?1)").bind(1, key).run();
}

}  // namespace

// 2025-03-07 gives (2025 * 100 + 3) * 100 + 7 = 20250307, so the order of the keys is the order of
// the days.
std::int64_t day_key(const QDate& d) {
    return (static_cast<std::int64_t>(d.year()) * 100 + d.month()) * 100 + d.day();
}

// The inverse of day_key; a month key, whose day is 00, gives an invalid QDate.
QDate day_of_key(std::int64_t key) {
    return QDate(static_cast<int>(key / 10000), static_cast<int>(key / 100 % 100), static_cast<int>(key % 100));
}

// A sale without parts keeps its total less its refunded amount, floored at 0; a part keeps its
// own amount less its own refunded amount. coalesce(x.position = 0, 1) counts the sale once even
// when it has no part rows. Example: PIX 30.00 at position 0 and Dinheiro 20.00 at position 1 give
// two rows, with sales 1 and 0, the discount only in the PIX row, and payment_sales 1 in each.
std::string sales_groups_sql(SaleSet set) {
    // A sale paid in parts goes to each of its methods with what that method kept (applied
    // less refunded); it counts once in the sales and the discount, with its first part, and
    // once in each method's own count (payment_sales). Older sales: their one payment.
    // One pass over the period's sales, each looking its parts up by the sale's index.
    return in_period_cte(set) +
           "SELECT slot, payment, SUM(sales) AS sales, SUM(revenue) AS revenue, SUM(discount) AS discount, "
           "SUM(payment_sales) AS payment_sales FROM ("
           "SELECT p.slot AS slot, coalesce(x.method, p.payment) AS payment, coalesce(x.position = 0, 1) AS sales, "
           "CASE WHEN x.sale_id IS NULL THEN max(0, nimbra_hundredths(p.total) - nimbra_hundredths(p.refunded)) "
           "ELSE nimbra_hundredths(x.amount) - nimbra_hundredths(x.refunded) END AS revenue, "
           "CASE WHEN coalesce(x.position = 0, 1) THEN nimbra_hundredths(p.discount) ELSE 0 END AS discount, "
           "CASE WHEN x.sale_id IS NULL THEN 1 ELSE NOT EXISTS (SELECT 1 FROM sale_payments y WHERE y.sale_id = x.sale_id "
           "AND y.position < x.position AND y.method = x.method) END AS payment_sales "
           "FROM in_period p LEFT JOIN sale_payments x ON x.sale_id = p.id"
           ") GROUP BY slot, payment";
}

std::string product_groups_sql(SaleSet set, bool by_day) {
    const std::string day = by_day ? "day, " : "";
    // Lines of the sales, then per returned line its return taken out: the whole line when
    // everything came back, else the quantity at the line's unit price.
    return in_period_cte(set) + "SELECT " + day +
           "name, unit, SUM(lines) AS lines, SUM(qty) AS qty, SUM(revenue) AS revenue FROM ("
           "SELECT p.slot / 100 AS day, i.name AS name, " + kUnit + " AS unit, 1 AS lines, "
           "nimbra_hundredths(i.qty) AS qty, nimbra_hundredths(i.total) AS revenue "
           "FROM in_period p JOIN sale_items i ON i.sale_id = p.id "
           "UNION ALL "
           "SELECT day, name, unit, -(returned >= qty), -(CASE WHEN returned >= qty THEN qty ELSE returned END), "
           "-(CASE WHEN returned >= qty THEN total ELSE " + kReturnedAmount + " END) FROM ("
           "SELECT p.slot / 100 AS day, i.name AS name, " + kUnit + " AS unit, nimbra_hundredths(i.qty) AS qty, "
           "nimbra_hundredths(i.total) AS total, nimbra_hundredths(i.unit_price) AS price, r.returned AS returned "
           "FROM (SELECT sale_id, sale_item_id, SUM(nimbra_hundredths(qty)) AS returned FROM sale_returns "
           "WHERE sale_id IN (SELECT id FROM in_period) GROUP BY sale_id, sale_item_id) r "
           "JOIN sale_items i ON i.id = r.sale_item_id AND i.sale_id = r.sale_id "
           "JOIN in_period p ON p.id = r.sale_id WHERE r.returned > 0)"
           ") GROUP BY " + day + "name, unit";
}

// Example: 2025-01-15 to 2025-03-10 gives days 20250115..20250131, month 20250200 and days
// 20250301..20250310. A month is whole only when the period holds both its first and its last day;
// each turn jumps to the first day of the next month.
std::vector<KeyRange> product_key_ranges(const QDate& first, const QDate& last) {
    std::vector<KeyRange> ranges;
    for (QDate d = first; d <= last;) {
        const QDate month_end = QDate(d.year(), d.month(), d.daysInMonth());
        if (d.day() == 1 && month_end <= last) {
            ranges.push_back({month_key(d), month_key(d), true});
        } else {
            ranges.push_back({day_key(d), day_key(std::min(month_end, last)), false});
        }
        d = month_end.addDays(1);
    }
    return ranges;
}

// Any stale sale makes the summary not ready, whatever the period. Only day keys are counted,
// since month keys end in 00. Every day is marked when built, so the count must equal the period's
// length, for example 7 for a seven-day period. The months are then checked with one query each.
bool summary_ready(sql::Connection& c, const QDate& first, const QDate& last, bool months) {
    sql::Statement s = c.prepare(
        "SELECT EXISTS (SELECT 1 FROM report_stale_sales) AS stale, "
        "(SELECT count(*) FROM report_fresh_days WHERE day BETWEEN ?1 AND ?2 AND day % 100 <> 0) AS days");
    s.bind_all(day_key(first), day_key(last));
    s.step();
    if (s.integer("stale") != 0 || s.integer("days") != first.daysTo(last) + 1) return false;
    if (!months) return true;
    sql::Statement fresh = c.prepare("SELECT EXISTS (SELECT 1 FROM report_fresh_days WHERE day = ?1) AS fresh");
    for (const KeyRange& r : product_key_ranges(first, last)) {
        if (!r.month) continue;
        fresh.reset();
        fresh.bind(1, r.first);
        fresh.step();
        if (fresh.integer("fresh") == 0) return false;
    }
    return true;
}

void refresh_summary(sql::Connection& c, const QDate& first, const QDate& last, bool months) {
    sql::Transaction tx(c);
    fold_stale_sales(c);
    // Read once, after the fold, so the marks dropped for changed sales count as missing. Days and
    // months built below are not added to this set.
    const std::set<std::int64_t> fresh = fresh_keys(c, month_key(first), day_key(last));
    // Each stretch of missing days in one statement: a whole year is one pass over the lines.
    for (QDate d = first; d <= last;) {
        if (fresh.count(day_key(d)) != 0) {
            d = d.addDays(1);
            continue;
        }
        // The stretch grows while the next day is also missing. With days 1, 2 and 5 of days 1..6
        // fresh, days 3..4 are built in one call and day 6 in another.
        QDate end = d;
        while (end < last && fresh.count(day_key(end.addDays(1))) == 0) end = end.addDays(1);
        build_days(c, d, end);
        d = end.addDays(1);
    }
    // Months come after the days because build_month sums the day rows just rebuilt.
    if (months) {
        for (const KeyRange& r : product_key_ranges(first, last))
            if (r.month && fresh.count(r.first) == 0) build_month(c, r.first);
    }
    tx.commit();
}

}  // namespace nimbra::reports::detail
