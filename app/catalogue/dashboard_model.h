// The figures of the home page, computed without widgets from the sales list, the
// products and the printer settings.
//
// Which sales are "today's": a stamp counts when the calendar date written in it equals
// today's local date. A stamp with a time-zone offset is NOT converted to local time
// first: this system writes local wall-clock stamps without a zone and uploads them as
// they are, so the service hands them back with an offset (usually +00:00) stuck on the
// same wall-clock reading. Converting would move a 22:30 sale to the next day (or a
// 01:00 sale to the day before) on a machine west of UTC; keeping the written date gives
// every machine the day on which the sale was rung up.
#pragma once

#include <QDate>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/money.h"

namespace nimbra::catalogue {

struct IsoStamp {
    QDate date;                             // as written in the stamp
    int seconds_of_day = 0;                 // as written
    std::optional<int> offset_seconds;      // present when the stamp carries a zone
};

// ISO 8601 "YYYY-MM-DD", optionally followed by "T", "t" or a blank and
// "HH:MM[:SS[.fraction]]" and a zone "Z", "±HH", "±HH:MM" or "±HHMM". Out-of-range
// fields (month 13, 24:00, February 30) do not read.
std::optional<IsoStamp> parse_iso_stamp(std::string_view text);
bool is_stamp_on(std::string_view created_at, const QDate& day);

// One sale as the home page reads it.
struct DashboardSale {
    std::int64_t id = 0;
    std::string created_at;
    std::string total;    // stored money text; cloud rows may write 12.5 or 10
    std::string payment;
    // From the store's figure rule (sale_figures.h): cancelled sales do not count, returns
    // lower the amount. Absent: the total counts as it stands.
    bool counted = true;
    std::optional<std::string> figure_total = std::nullopt;
    // As the lists show it (sale_figures.h: shown_sale_total); absent: the total.
    std::optional<std::string> shown_total = std::nullopt;
};

struct TodayFigures {
    Decimal revenue;
    long long count = 0;
    std::string revenue_text;  // "R$ 30,01"
    std::string count_text;    // "3"
    std::string average_text;  // "R$ 10,00"; "R$ 0,00" without sales
};

// Sales of `today` among the given list; a total that is no number throws DecimalError.
TodayFigures today_figures(const std::vector<DashboardSale>& sales, const QDate& today);
// The figures' texts from a revenue and a count already summed.
TodayFigures today_figures(const Decimal& revenue, long long count);

// Controlled products with 5 units or fewer (absent stock counts as 0).
struct StockAttentionInput {
    bool track_stock = false;
    std::optional<long long> stock;
};
long long stock_attention_count(const std::vector<StockAttentionInput>& products);

struct RecentSaleRow {
    std::string id;
    std::string when;  // created_at with T -> blank, cut to 16 characters
    std::string total;
    std::string payment;
};
inline constexpr std::size_t kRecentSales = 6;
// The first six of the list (newest first as the store gives it).
std::vector<RecentSaleRow> recent_sale_rows(const std::vector<DashboardSale>& sales);

// The home page's line of production orders, from the store's order figures.
struct OrdersLine {
    std::string open;        // "Nenhum pedido em aberto", "1 pedido em aberto", "5 pedidos em aberto"
    std::string due_today;   // "3"
    std::string late;        // "1"
    std::string late_caption;  // "atrasado" for one, else "atrasados"
    std::string receivable;  // "R$ 450,00"
    bool any_late = false;
    bool any_today = false;
};
OrdersLine orders_line(long long open, long long due_today, long long late, const Decimal& receivable);

// `printer_name` of the configuration, else the system's default (asked only then),
// else "nenhuma selecionada".
std::string dashboard_printer(std::string_view configured, const std::function<std::string()>& default_printer);
// The four lines of the system summary, joined by "\n".
std::string system_summary(std::string_view printer, long long product_count, std::string_view app_version);

}  // namespace nimbra::catalogue
