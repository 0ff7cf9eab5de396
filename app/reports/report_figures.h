// The figures of the reports page, computed by SQL aggregates over the local store.
//
// Amounts are summed as whole cents (each stored amount read exactly and rounded half up
// to two places, as the history page reads it); quantities as hundredths. No binary
// floating point touches a figure.
//
// Days are the shop's local days as written in `created_at`: a stamp with a time-zone
// offset is not converted (the history page and the home page read it the same way), and
// a stamp that does not read counts as made now, as on the history page. So the report of
// a day agrees to the cent with the history page's "Hoje" for that day.
//
// Amounts of products and of unit/measured items are line totals, before the sale's
// discount; the revenue, the tickets, the payments and the hours are sale totals, after it.
//
// Cancelled sales count for nothing and returns come out, by the store's figure rule: a
// sale counts for its total less what its returns refunded, on the sale's own day and hour
// (a return made days later changes the day of the sale, as on the history page). A sale
// whose every line came back still counts as a sale, for 0.00, as on the history page.
// Returned quantities come out of the products and of the unit/measured items at the
// line's unit price (a whole line returned takes its line total out); a product whose
// every line came back is left out.
//
// The figures are read from the store's per-day summary (see report_summary.h), brought up
// to date first; the sale lines are read directly when the summary cannot be written (a
// locked or read-only store). Both give the same figures to the cent.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/money.h"

namespace nimbra {
class DB;
namespace sql {
class Connection;
}
}  // namespace nimbra

namespace nimbra::reports {

// The period chooser's choices, in the order the page offers them.
enum class PeriodKind { Today, Last7Days, Last30Days, ThisMonth, LastMonth, Range };
struct PeriodChoice {
    PeriodKind kind;
    const char* label;
};
inline constexpr PeriodChoice PERIOD_CHOICES[] = {
    {PeriodKind::Today, "Hoje"},           {PeriodKind::Last7Days, "7 dias"},
    {PeriodKind::Last30Days, "30 dias"},   {PeriodKind::ThisMonth, "Este mês"},
    {PeriodKind::LastMonth, "Mês passado"}, {PeriodKind::Range, "Escolher período"},
};

// Whole local days, both ends included.
struct Period {
    QDate first;
    QDate last;
    bool operator==(const Period&) const = default;
};

// "7 dias" is today and the six days before it. For Range, `first`/`last` are used
// (swapped when given in reverse order).
Period period_for(PeriodKind kind, const QDate& today, const QDate& first = {}, const QDate& last = {});
// "07/03/2025" or "01/03/2025 a 31/03/2025".
QString period_text(const Period& period);

struct DayFigure {
    QDate day;
    std::int64_t revenue_cents = 0;
    std::int64_t sales = 0;
};
struct PaymentFigure {
    std::string payment;  // as stored: "PIX", "Dinheiro", ...
    std::int64_t revenue_cents = 0;
    std::int64_t sales = 0;
};
struct HourFigure {
    int hour = 0;  // 0..23, as written in the stamp
    std::int64_t revenue_cents = 0;
    std::int64_t sales = 0;
};
struct ProductFigure {
    std::string name;
    std::string unit_type;        // "unit", "meter" or "sqm"
    std::int64_t quantity_hundredths = 0;
    std::int64_t revenue_cents = 0;  // line totals
    std::int64_t lines = 0;
};
struct UnitKindFigure {
    std::string unit_type;  // "unit", "meter" or "sqm"
    std::int64_t quantity_hundredths = 0;
    std::int64_t revenue_cents = 0;
    std::int64_t lines = 0;
};

inline constexpr std::size_t kTopProducts = 10;

struct ReportFigures {
    Period period;
    std::int64_t revenue_cents = 0;   // sum of sale totals
    std::int64_t discount_cents = 0;  // sum of sale discounts
    std::int64_t sales = 0;
    std::vector<DayFigure> days;          // every day of the period, in order, zero days too
    std::vector<PaymentFigure> payments;  // by revenue, highest first
    std::vector<HourFigure> hours;        // 24 entries, 0 to 23
    std::vector<ProductFigure> top_by_revenue;   // at most 10
    std::vector<ProductFigure> top_by_quantity;  // at most 10
    std::vector<UnitKindFigure> unit_kinds;      // "unit", "meter", "sqm", always all three
    // Production orders as they stand when read, whatever the period: those not yet
    // delivered nor cancelled, and their balances still to receive. A deposit is no revenue:
    // the order's sale counts on the day of its delivery.
    std::int64_t open_orders = 0;
    Decimal receivable;

    // Revenue / sales, rounded half up to cents, as the history page's "Ticket médio".
    Decimal average_ticket() const;
};

// Cents as an exact amount: 123456 -> 1234.56.
Decimal cents_amount(std::int64_t cents);
// "R$ 1.234,56".
std::string cents_money(std::int64_t cents);
// Hundredths as the quantity text of the unit: "12 un", "3,5 m", "10,25 m²".
std::string quantity_text(std::int64_t hundredths, const std::string& unit_type);
// "Unidade", "Metro linear (m)", "Metro quadrado (m²)".
std::string unit_kind_label(const std::string& unit_type);

// The figures a chart is drawn from, as the page's tables and the CSV show them.
struct ReportTable {
    std::string key;    // "days", "payments", "hours", "top_revenue", "top_quantity", "units"
    std::string title;  // "Faturamento por dia", ...
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
};
std::vector<ReportTable> report_tables(const ReportFigures& figures);
// "12,5%" of part in whole, one place, half up; "0,0%" when the whole is 0.
std::string share_text(std::int64_t part, std::int64_t whole);

// Which sales count in every figure, as one SQL condition over the `sales` row aliased
// `s`: cancelled sales are out (their returns need no condition: they lower the amount).
std::string counted_sales_condition();

// Registers the store functions the report queries use on this connection (once).
void register_report_functions(sql::Connection& connection);

// Where the figures are read from: the per-day summary (the pages), or every sale line of
// the period (what the summary is checked against).
enum class FigureSource { Summary, SaleLines };

// The report of one period. `now` places sales whose stamp does not read.
ReportFigures report_figures(DB& db, const Period& period, const QDateTime& now,
                             FigureSource source = FigureSource::Summary);
// Revenue and sales per day only (the home page's sparkline).
std::vector<DayFigure> daily_revenue(DB& db, const Period& period, const QDateTime& now,
                                     FigureSource source = FigureSource::Summary);

}  // namespace nimbra::reports
