// Inside the reports: the queries the figures are read with, over the sale lines or over
// the store's per-day summary, and the upkeep of that summary.
//
// The summary holds, per local day, the sales grouped by hour and payment and the lines
// grouped by product, each computed by the very queries the direct path runs (restricted to
// the day), so both paths give the same integers. Months whose days are all in a period are
// also kept as one product row set (day key YYYYMM00), so a year reads 12 of those.
// Sales whose stamp does not read count at `now` and are never summarised: they are read
// from the sales themselves every time.
//
// The store's triggers mark every sale whose row, lines or returns change; the next report
// folds those in. A change to how a stamp's day or an amount is read must mark every sale
// (INSERT INTO report_stale_sales SELECT id FROM sales) in the store's upgrade.
#pragma once

#include <QDate>

#include <cstdint>
#include <string>
#include <vector>

namespace nimbra::sql {
class Connection;
}

namespace nimbra::reports::detail {

std::int64_t day_key(const QDate& d);
QDate day_of_key(std::int64_t key);

// Which sales a query reads, as the CTE `in_period`. Parameters: ?1 = slot (YYYYMMDDHH) of
// now, ?2/?3 = first and last slot of the period.
enum class SaleSet {
    All,         // every sale, its slot read from the stamp
    Unreadable,  // the summarised sales whose stamp does not read, at now
    Summarised,  // the summarised sales of the period, by their stored slot
};

// slot, payment, sales, revenue (cents, after returns), discount (cents), payment_sales (the
// sales that used the payment: a sale paid in parts counts in `sales` once, here per method).
std::string sales_groups_sql(SaleSet set);
// [day,] name, unit, lines, qty (hundredths), revenue (cents), returned quantities and
// their amounts at the line's unit price taken out.
std::string product_groups_sql(SaleSet set, bool by_day);

// A stretch of summary keys to read product rows from: one month key, or days.
struct KeyRange {
    std::int64_t first;
    std::int64_t last;
    bool month;
};
// The period as whole months and the days around them.
std::vector<KeyRange> product_key_ranges(const QDate& first, const QDate& last);

// True when nothing is waiting to be summarised and every day of the period (and, when
// asked, every whole month of it) is current. Read inside the caller's transaction.
bool summary_ready(sql::Connection& c, const QDate& first, const QDate& last, bool months);
// Folds the changed sales in and builds the missing days and months of the period, in one
// write transaction. Throws SqliteError when the store cannot be written (locked, read-only).
void refresh_summary(sql::Connection& c, const QDate& first, const QDate& last, bool months);

}  // namespace nimbra::reports::detail
