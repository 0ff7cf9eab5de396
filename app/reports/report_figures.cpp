/*
 * Adds up the sales of a period from SQLite into report figures and formats them as text tables.
 * read_figures either reads pre-summed day/hour and product tables, brought up to date first, or
 * groups the sale rows themselves; both paths feed the same Groups accumulator of day, hour,
 * payment and product sums. The SQL functions nimbra_hundredths and nimbra_sale_slot are
 * registered on the connection before any read. They turn stored amounts into integer hundredths
 * and stamps into YYYYMMDDHH slots. report_figures then sorts and cuts the groups into
 * ReportFigures, and report_tables writes them with Brazilian number formats.
 */
#include "app/reports/report_figures.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string_view>

#include "app/catalogue/dashboard_model.h"
#include "app/reports/report_summary.h"
#include "app/store/db.h"
#include "app/store/sale_figures.h"
#include "app/store/sqlite.h"

namespace nimbra::reports {

using namespace detail;

namespace {

std::string_view value_text(sqlite3_value* v) {
    // sqlite3_value_bytes is called after sqlite3_value_text, so it gives the length of the UTF-8
    // form. A NULL result becomes an empty view.
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

// Plain "-123.4" text with at most two places and 15 digits: read directly, the common case.
std::optional<std::int64_t> plain_hundredths(std::string_view t) {
    // Example: "-12.5" reads as minus, whole 12 and one place with fraction 5. The fraction is
    // scaled to 50, giving -1250. ".5" has no digits before the point and returns nullopt.
    std::size_t i = 0;
    const bool minus = !t.empty() && t[0] == '-';
    if (minus) ++i;
    std::int64_t whole = 0;
    std::size_t digits = 0;
    // The 15-digit cap keeps whole * 100 + fraction inside int64. A longer number stops the loop,
    // fails the end check, and goes to the full parser.
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && digits < 15) {
        whole = whole * 10 + (t[i] - '0');
        ++i;
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    int places = 0;
    std::int64_t fraction = 0;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9' && places < 2) {
            fraction = fraction * 10 + (t[i] - '0');
            ++i;
            ++places;
        }
    }
    // Anything left over, such as a third decimal, spaces or an exponent, sends the text to
    // Decimal::try_parse, which rounds.
    if (i != t.size()) return std::nullopt;
    // One place means tenths: "4.5" gives fraction 5, scaled to 50.
    if (places == 1) fraction *= 10;
    const std::int64_t value = whole * 100 + fraction;
    return minus ? -value : value;
}

// An amount as the history page reads it (NULL, blank or unreadable: 0), rounded half up,
// in hundredths.
std::int64_t hundredths(sqlite3_value* v) {
    std::optional<Decimal> d;
    switch (sqlite3_value_type(v)) {
        case SQLITE_NULL: return 0;
        case SQLITE_INTEGER: d = Decimal(static_cast<long long>(sqlite3_value_int64(v))); break;
        case SQLITE_FLOAT:
            try {
                d = Decimal::from_double(sqlite3_value_double(v));
            } catch (const DecimalError&) {
                return 0;
            }
            break;
        default: {
            const std::string_view text = value_text(v);
            if (auto fast = plain_hundredths(text)) return *fast;
            d = Decimal::try_parse(text);
        }
    }
    if (!d) return 0;
    try {
        return (dec(*d) * Decimal(100)).to_integer().value_or(0);
    } catch (const DecimalError&) {
        return 0;
    }
}

// The SQL form of hundredths, taking one argument.
void sql_hundredths(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_result_int64(ctx, hundredths(argv[0]));
}

// The local day and hour of a sale as YYYYMMDDHH; a stamp that does not read counts as the
// moment given in the second argument (already in that form), or is NULL when that is NULL.
void sql_sale_slot(sqlite3_context* ctx, int, sqlite3_value** argv) {
    const auto stamp = catalogue::parse_iso_stamp(value_text(argv[0]));
    if (!stamp) {
        if (sqlite3_value_type(argv[1]) == SQLITE_NULL) {
            sqlite3_result_null(ctx);
        } else {
            sqlite3_result_int64(ctx, sqlite3_value_int64(argv[1]));
        }
        return;
    }
    // Example: seconds_of_day 52200 is hour 14, so the slot ends in 14, after the year, month and
    // day fields of two digits each below the year.
    const QDate& d = stamp->date;
    const std::int64_t slot =
        ((static_cast<std::int64_t>(d.year()) * 100 + d.month()) * 100 + d.day()) * 100 + stamp->seconds_of_day / 3600;
    sqlite3_result_int64(ctx, slot);
}

// The current moment in the same slot form. It is bound as the fallback for stamps that do not
// read, so those sales count at the moment of the report.
std::int64_t slot_of(const QDateTime& now) { return day_key(now.date()) * 100 + now.time().hour(); }

// Any unit type other than "meter" or "sqm" counts as "unit".
std::string normal_unit(const std::string& unit) { return unit == "meter" || unit == "sqm" ? unit : "unit"; }

// The groups every figure is added up from, whichever way they were read.
struct Groups {
    std::int64_t revenue = 0;
    std::int64_t discount = 0;
    std::int64_t sales = 0;
    std::map<std::int64_t, DayFigure> by_day;
    std::vector<HourFigure> hours;
    std::map<std::string, PaymentFigure> by_payment;
    std::map<std::pair<std::string, std::string>, ProductFigure> products;

    // Every day of the period and all 24 hours start at zero, so days and hours without sales
    // still appear in the figures.
    explicit Groups(const Period& period) : hours(24) {
        for (QDate d = period.first; d <= period.last; d = d.addDays(1)) by_day[day_key(d)] = {d, 0, 0};
        for (int h = 0; h < 24; ++h) hours[static_cast<std::size_t>(h)].hour = h;
    }

    // Rows of slot, payment, sales, revenue, discount, payment_sales.
    void add_sales(sql::Statement& s) {
        while (s.step()) {
            const std::int64_t slot = s.integer("slot");
            const std::int64_t n = s.integer("sales");
            const std::int64_t cents = s.integer("revenue");
            sales += n;
            revenue += cents;
            discount += s.integer("discount");
            // slot / 100 is the day key and slot % 100 the hour. A day outside the pre-filled
            // period gets its own entry, with its date taken from the key.
            DayFigure& day = by_day[slot / 100];
            if (!day.day.isValid()) day.day = day_of_key(slot / 100);
            day.sales += n;
            day.revenue_cents += cents;
            HourFigure& hour = hours[static_cast<std::size_t>(slot % 100)];
            hour.sales += n;
            hour.revenue_cents += cents;
            const std::string payment = s.text("payment");
            PaymentFigure& pay = by_payment[payment];
            pay.payment = payment;
            // A payment's sale count comes from the payment_sales column, separate from the sales
            // column, while revenue is added row by row.
            pay.sales += s.integer("payment_sales");
            pay.revenue_cents += cents;
        }
    }

    // Rows of name, unit, lines, qty, revenue.
    void add_products(sql::Statement& s) {
        while (s.step()) {
            std::string name = s.text("name");
            std::string unit = s.text("unit");
            // Products are keyed by name and unit together, so one name sold in two units stays as
            // two figures. Rows with the same key are added up.
            ProductFigure& p = products[{name, unit}];
            p.name = std::move(name);
            p.unit_type = std::move(unit);
            p.lines += s.integer("lines");
            p.quantity_hundredths += s.integer("qty");
            p.revenue_cents += s.integer("revenue");
        }
    }
};

void bind_period(sql::Statement& s, const Period& period, const QDateTime& now) {
    // ?1 is the fallback slot for unreadable stamps. ?2 and ?3 are the inclusive slot bounds from
    // hour 00 of the first day to hour 23 of the last.
    s.bind_all(slot_of(now), day_key(period.first) * 100, day_key(period.last) * 100 + 23);
}

void read_groups(sql::Connection& c, SaleSet set, const Period& period, const QDateTime& now, Groups& g, bool products) {
    // The same Groups can receive several reads, and every row is added to what is already there.
    sql::Statement sales = c.prepare(sales_groups_sql(set));
    bind_period(sales, period, now);
    g.add_sales(sales);
    if (!products) return;
    sql::Statement lines = c.prepare(product_groups_sql(set, false));
    bind_period(lines, period, now);
    g.add_products(lines);
}

// Adds the pre-summed rows of the period, then the sales of SaleSet::Unreadable, read from the
// sale rows themselves.
void read_summary(sql::Connection& c, const Period& period, const QDateTime& now, Groups& g, bool products) {
    sql::Statement sales = c.prepare(
        "SELECT day * 100 + hour AS slot, payment, sales, revenue_cents AS revenue, discount_cents AS discount, "
        "payment_sales "
        "FROM report_slot_sums WHERE day BETWEEN ?1 AND ?2");
    sales.bind_all(day_key(period.first), day_key(period.last));
    g.add_sales(sales);
    if (products) {
        sql::Statement lines = c.prepare(
            "SELECT name, unit, SUM(lines) AS lines, SUM(qty_hundredths) AS qty, SUM(revenue_cents) AS revenue "
            "FROM report_product_sums WHERE day BETWEEN ?1 AND ?2 AND (day % 100 = 0) = ?3 GROUP BY name, unit");
        for (const KeyRange& r : product_key_ranges(period.first, period.last)) {
            // The statement is reset and bound again for each range. add_products adds rows of the
            // same name and unit across ranges.
            lines.reset();
            lines.bind_all(r.first, r.last, r.month);
            g.add_products(lines);
        }
    }
    read_groups(c, SaleSet::Unreadable, period, now, g, products);
}

// A connection setting changed for the life of the guard (fixed pragma names only).
class PragmaFor {
public:
    // Reads the setting's current value before setting the new one. The destructor restores that
    // value and swallows a failed restore.
    PragmaFor(sql::Connection& c, const char* name, std::int64_t value) : c_(c), name_(name) {
        sql::Statement s = c.prepare(std::string("PRAGMA ") + name);
        if (s.step()) before_ = s.column(0).integer();
        set(value);
    }
    ~PragmaFor() {
        try {
            set(before_);
        } catch (const SqliteError&) {
            // The connection is closing; nothing to keep.
        }
    }
    PragmaFor(const PragmaFor&) = delete;
    PragmaFor& operator=(const PragmaFor&) = delete;

private:
    void set(std::int64_t value) { c_.exec(std::string("PRAGMA ") + name_ + " = " + std::to_string(value)); }

    sql::Connection& c_;
    const char* name_;
    std::int64_t before_ = 0;
};

// One snapshot for every read of a report; ended however the reads end.
class ReadTransaction {
public:
    // Begins on construction. The destructor commits only when a transaction is still open, and
    // swallows a failed commit.
    explicit ReadTransaction(sql::Connection& c) : c_(c) { c_.exec("BEGIN"); }
    ~ReadTransaction() {
        try {
            if (c_.in_transaction()) c_.exec("COMMIT");
        } catch (const SqliteError&) {
            // Nothing was written: a failed end of a read loses nothing.
        }
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    sql::Connection& c_;
};

constexpr int kSummaryLockWaitMs = 250;

// The summary, brought up to date first; false when that could not be done.
bool read_from_summary(sql::Connection& c, const Period& period, const QDateTime& now, Groups& g, bool products) {
    if (c.in_transaction()) return false;
    // A report never waits long behind a synchronisation writing: it reads the sale lines
    // instead. The summary is a copy of what is stored: a commit of it lost to a power cut
    // is made again, so it is written without waiting for the disk (synchronous NORMAL).
    PragmaFor wait(c, "busy_timeout", kSummaryLockWaitMs);
    PragmaFor no_sync(c, "synchronous", 1);
    // Another connection may write between the upkeep and the read: look again, a few times.
    for (int attempt = 0;; ++attempt) {
        try {
            {
                ReadTransaction read(c);
                if (summary_ready(c, period.first, period.last, products)) {
                    read_summary(c, period, now, g, products);
                    return true;
                }
            }
            if (attempt == 3) return false;
            refresh_summary(c, period.first, period.last, products);
        } catch (const SqliteError&) {
            // The groups may hold sums from a read that failed part way. Starting them afresh lets
            // the fallback read begin from zero.
            g = Groups(period);
            return false;
        }
    }
}

Groups read_figures(DB& db, const Period& period, const QDateTime& now, FigureSource source, bool products) {
    sql::Connection& c = db.connection();
    register_report_functions(c);
    Groups g(period);
    // When the summary path is not asked for or returns false, every sale is grouped from the sale
    // rows instead.
    if (source == FigureSource::Summary && read_from_summary(c, period, now, g, products)) return g;
    read_groups(c, SaleSet::All, period, now, g, products);
    return g;
}

// The order of these kinds sets the order of the unit rows in the figures, the table and the
// chart.
const char* const kUnitKinds[] = {"unit", "meter", "sqm"};

}  // namespace

// Example for LastMonth in a March: start is the first of February and end adds that month's
// daysInMonth - 1. For Range, a missing first date uses today, a missing last date uses the first,
// and reversed dates are swapped.
Period period_for(PeriodKind kind, const QDate& today, const QDate& first, const QDate& last) {
    switch (kind) {
        case PeriodKind::Today: return {today, today};
        case PeriodKind::Last7Days: return {today.addDays(-6), today};
        case PeriodKind::Last30Days: return {today.addDays(-29), today};
        case PeriodKind::ThisMonth: return {QDate(today.year(), today.month(), 1), today};
        case PeriodKind::LastMonth: {
            const QDate start = QDate(today.year(), today.month(), 1).addMonths(-1);
            return {start, start.addDays(start.daysInMonth() - 1)};
        }
        case PeriodKind::Range: break;
    }
    const QDate a = first.isValid() ? first : today;
    const QDate b = last.isValid() ? last : a;
    return a <= b ? Period{a, b} : Period{b, a};
}

QString period_text(const Period& period) {
    const QString format = QStringLiteral("dd/MM/yyyy");
    if (period.first == period.last) return period.first.toString(format);
    return period.first.toString(format) + QStringLiteral(" a ") + period.last.toString(format);
}

// Zero sales give an average of 0, which also avoids a division by zero.
Decimal ReportFigures::average_ticket() const {
    if (sales == 0) return dec(Decimal(0));
    return cents_amount(revenue_cents).divide(Decimal(static_cast<long long>(sales)), 2);
}

Decimal cents_amount(std::int64_t cents) {
    return Decimal(static_cast<long long>(cents)).divide(Decimal(100), 2);
}

std::string cents_money(std::int64_t cents) { return money(cents_amount(cents)); }

std::string quantity_text(std::int64_t hundredths_value, const std::string& unit_type) {
    const std::string number = qty_text(cents_amount(hundredths_value));
    if (unit_type == "meter") return number + " m";
    if (unit_type == "sqm") return number + " m²";
    return number + " un";
}

std::string unit_kind_label(const std::string& unit_type) { return sale_unit_label(normal_unit(unit_type)); }

// Example: 1 out of 3 gives 33.3 with one place, written as "33,3%". A whole of 0 gives "0,0%".
std::string share_text(std::int64_t part, std::int64_t whole) {
    if (whole == 0) return "0,0%";
    std::string text =
        (Decimal(static_cast<long long>(part)) * Decimal(100)).divide(Decimal(static_cast<long long>(whole)), 1).to_string();
    std::replace(text.begin(), text.end(), '.', ',');
    return text + "%";
}

// The table keys match the keys in CHARTS, so each chart card can find its table. The days table
// ends with a Total row, and the hours table lists all 24 hours.
std::vector<ReportTable> report_tables(const ReportFigures& f) {
    std::vector<ReportTable> tables;
    auto count = [](std::int64_t n) { return std::to_string(n); };
    auto average = [](std::int64_t cents, std::int64_t sales) {
        return sales == 0 ? money(Decimal(0))
                          : money(cents_amount(cents).divide(Decimal(static_cast<long long>(sales)), 2));
    };

    ReportTable days{"days", "Faturamento por dia", {"DIA", "VENDAS", "FATURAMENTO", "TICKET MÉDIO"}, {}};
    for (const DayFigure& d : f.days)
        days.rows.push_back({d.day.toString(QStringLiteral("dd/MM/yyyy")).toStdString(), count(d.sales),
                             cents_money(d.revenue_cents), average(d.revenue_cents, d.sales)});
    days.rows.push_back({"Total", count(f.sales), cents_money(f.revenue_cents), money(f.average_ticket())});
    tables.push_back(std::move(days));

    ReportTable pays{"payments", "Faturamento por forma de pagamento", {"PAGAMENTO", "VENDAS", "FATURAMENTO", "PARTICIPAÇÃO"}, {}};
    for (const PaymentFigure& p : f.payments)
        pays.rows.push_back({p.payment, count(p.sales), cents_money(p.revenue_cents), share_text(p.revenue_cents, f.revenue_cents)});
    tables.push_back(std::move(pays));

    ReportTable hours{"hours", "Vendas por hora do dia", {"HORA", "VENDAS", "FATURAMENTO"}, {}};
    for (const HourFigure& h : f.hours) {
        char label[8];
        // Example: hour 7 is written as "07h".
        std::snprintf(label, sizeof label, "%02dh", h.hour);
        hours.rows.push_back({label, count(h.sales), cents_money(h.revenue_cents)});
    }
    tables.push_back(std::move(hours));

    auto products = [&](const char* key, const char* title, const std::vector<ProductFigure>& list) {
        ReportTable t{key, title, {"Nº", "PRODUTO", "QUANTIDADE", "FATURAMENTO"}, {}};
        int rank = 0;
        for (const ProductFigure& p : list)
            t.rows.push_back({count(++rank), p.name, quantity_text(p.quantity_hundredths, p.unit_type), cents_money(p.revenue_cents)});
        tables.push_back(std::move(t));
    };
    products("top_revenue", "10 produtos de maior faturamento", f.top_by_revenue);
    products("top_quantity", "10 produtos de maior quantidade", f.top_by_quantity);

    std::int64_t item_revenue = 0;
    // Unit shares are taken of this sum of item revenue, as in the Units chart.
    for (const UnitKindFigure& k : f.unit_kinds) item_revenue += k.revenue_cents;
    ReportTable units{"units", "Itens por unidade e medidos", {"FORMA DE VENDA", "ITENS", "QUANTIDADE", "FATURAMENTO", "PARTICIPAÇÃO"}, {}};
    for (const UnitKindFigure& k : f.unit_kinds)
        units.rows.push_back({unit_kind_label(k.unit_type), count(k.lines), quantity_text(k.quantity_hundredths, k.unit_type),
                              cents_money(k.revenue_cents), share_text(k.revenue_cents, item_revenue)});
    tables.push_back(std::move(units));
    return tables;
}

// Puts the alias "s." in front of SALE_COUNTS_SQL, for queries in which the sales table is aliased
// s.
std::string counted_sales_condition() { return std::string("s.") + SALE_COUNTS_SQL; }

void register_report_functions(sql::Connection& connection) {
    sqlite3* db = connection.handle();
    sqlite3_stmt* probe = nullptr;
    // If a statement calling both functions can be prepared, they already exist on this connection
    // and nothing is registered again.
    const int rc = sqlite3_prepare_v2(db, "SELECT nimbra_sale_slot('', 0), nimbra_hundredths('')", -1, &probe, nullptr);
    sqlite3_finalize(probe);
    if (rc == SQLITE_OK) return;
    // SQLITE_DETERMINISTIC tells SQLite that equal arguments give equal results, and
    // SQLITE_INNOCUOUS marks the functions as free of side effects.
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    int r = sqlite3_create_function_v2(db, "nimbra_hundredths", 1, flags, nullptr, sql_hundredths, nullptr, nullptr,
                                       nullptr);
    if (r == SQLITE_OK)
        r = sqlite3_create_function_v2(db, "nimbra_sale_slot", 2, flags, nullptr, sql_sale_slot, nullptr, nullptr,
                                       nullptr);
    // A failure of either registration is handed to connection.fail; the second is not tried when
    // the first fails.
    if (r != SQLITE_OK) connection.fail(r);
}

std::vector<DayFigure> daily_revenue(DB& db, const Period& period, const QDateTime& now, FigureSource source) {
    // The product read is skipped here. Every day of the period is returned in ascending order,
    // zero days included.
    Groups g = read_figures(db, period, now, source, false);
    std::vector<DayFigure> out;
    out.reserve(g.by_day.size());
    for (auto& [key, f] : g.by_day) out.push_back(f);
    return out;
}

ReportFigures report_figures(DB& db, const Period& period, const QDateTime& now, FigureSource source) {
    Groups g = read_figures(db, period, now, source, true);
    ReportFigures r;
    r.period = period;
    r.revenue_cents = g.revenue;
    r.discount_cents = g.discount;
    r.sales = g.sales;
    r.hours = std::move(g.hours);
    for (auto& [key, f] : g.by_day) r.days.push_back(f);
    for (auto& [key, f] : g.by_payment) r.payments.push_back(f);
    // The sort is stable, so payments with equal revenue keep the name order of the map.
    std::stable_sort(r.payments.begin(), r.payments.end(),
                     [](const PaymentFigure& a, const PaymentFigure& b) { return a.revenue_cents > b.revenue_cents; });

    // A product whose every line came back is gone from the figures.
    std::vector<ProductFigure> products;
    for (auto& [key, p] : g.products)
        if (p.lines != 0) products.push_back(std::move(p));
    for (const char* kind : kUnitKinds) {
        UnitKindFigure k{kind, 0, 0, 0};
        for (const ProductFigure& p : products) {
            if (p.unit_type != kind) continue;
            k.quantity_hundredths += p.quantity_hundredths;
            k.revenue_cents += p.revenue_cents;
            k.lines += p.lines;
        }
        r.unit_kinds.push_back(k);
    }
    // Sorts by the key descending, then by name and then by unit, so ties always come out in the
    // same order. The list is then cut to kTopProducts.
    auto top = [&](auto key) {
        std::vector<ProductFigure> sorted = products;
        std::sort(sorted.begin(), sorted.end(), [&](const ProductFigure& a, const ProductFigure& b) {
            if (key(a) != key(b)) return key(a) > key(b);
            if (a.name != b.name) return a.name < b.name;
            return a.unit_type < b.unit_type;
        });
        if (sorted.size() > kTopProducts) sorted.resize(kTopProducts);
        return sorted;
    };
    r.top_by_revenue = top([](const ProductFigure& p) { return p.revenue_cents; });
    r.top_by_quantity = top([](const ProductFigure& p) { return p.quantity_hundredths; });
    // The open orders and the receivable amount come from DB::order_figures, separately from the
    // grouped sales.
    const OrderFigures orders = db.order_figures();
    r.open_orders = orders.open;
    r.receivable = orders.receivable;
    return r;
}

}  // namespace nimbra::reports
