/*
 * Turns raw sales, stock and order data into the home page's display texts without any widget.
 * parse_iso_stamp drives a private cursor over the stamp text, and is_stamp_on and the list form
 * of today_figures use it to pick today's sales by their written date. Both forms of today_figures
 * end in the same formatting. The remaining functions each format one block from values already
 * computed.
 */
#include "app/catalogue/dashboard_model.h"

#include <QString>

#include "app/store/sale_figures.h"

namespace nimbra::catalogue {
namespace {

// A forward-only cursor over a string view. A failed read leaves the position where it was, so
// callers can try alternatives one after another.
class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}
    bool done() const { return i_ == s_.size(); }
    char peek() const { return done() ? '\0' : s_[i_]; }
    bool take(char c) {
        if (peek() != c) return false;
        ++i_;
        return true;
    }
    // Exactly n ASCII digits.
    std::optional<int> digits(int n) {
        // Checks the remaining length first, so a short tail fails without reading past the end.
        if (s_.size() - i_ < static_cast<std::size_t>(n)) return std::nullopt;
        int v = 0;
        for (int k = 0; k < n; ++k) {
            const char c = s_[i_ + static_cast<std::size_t>(k)];
            if (c < '0' || c > '9') return std::nullopt;
            v = v * 10 + (c - '0');
        }
        i_ += static_cast<std::size_t>(n);
        return v;
    }
    // Skips a run of digits without keeping their value, and fails only when no digit follows.
    bool fraction() {
        std::size_t n = 0;
        while (!done() && peek() >= '0' && peek() <= '9') {
            ++i_;
            ++n;
        }
        return n > 0;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
};

}  // namespace

std::optional<IsoStamp> parse_iso_stamp(std::string_view text) {
    Reader r(text);
    const auto y = r.digits(4);
    if (!y || !r.take('-')) return std::nullopt;
    const auto mo = r.digits(2);
    if (!mo || !r.take('-')) return std::nullopt;
    const auto d = r.digits(2);
    if (!d) return std::nullopt;
    IsoStamp out;
    out.date = QDate(*y, *mo, *d);
    // QDate rejects impossible dates such as month 13 or the 30th of February, and year 0 is
    // refused as well. A bare date returns next with seconds_of_day 0 and no offset.
    if (!out.date.isValid() || *y < 1) return std::nullopt;
    if (r.done()) return out;

    if (!(r.take('T') || r.take('t') || r.take(' '))) return std::nullopt;
    const auto h = r.digits(2);
    if (!h || *h > 23 || !r.take(':')) return std::nullopt;
    const auto mi = r.digits(2);
    if (!mi || *mi > 59) return std::nullopt;
    int sec = 0;
    if (r.take(':')) {
        const auto s = r.digits(2);
        if (!s || *s > 59) return std::nullopt;
        sec = *s;
        // A fraction is allowed only after the seconds and needs at least one digit after '.' or
        // ','. Its digits are dropped, so seconds_of_day stays whole.
        if ((r.take('.') || r.take(',')) && !r.fraction()) return std::nullopt;
    }
    // For 14:05:09 this is 50400 + 300 + 9 = 50709.
    out.seconds_of_day = *h * 3600 + *mi * 60 + sec;
    if (r.done()) return out;

    if (r.take('Z') || r.take('z')) {
        out.offset_seconds = 0;
    } else {
        const bool minus = r.peek() == '-';
        if (!(r.take('+') || r.take('-'))) return std::nullopt;
        const auto oh = r.digits(2);
        if (!oh || *oh > 23) return std::nullopt;
        int om = 0;
        // Minutes are optional, with or without a colon: +0530 and +05:30 both give 5*3600 + 30*60
        // = 19800 seconds, and -03 gives -10800.
        if (!r.done()) {
            r.take(':');
            const auto m = r.digits(2);
            if (!m || *m > 59) return std::nullopt;
            om = *m;
        }
        out.offset_seconds = (minus ? -1 : 1) * (*oh * 3600 + om * 60);
    }
    // Anything left after the zone makes the whole stamp unreadable.
    if (!r.done()) return std::nullopt;
    return out;
}

bool is_stamp_on(std::string_view created_at, const QDate& day) {
    const auto stamp = parse_iso_stamp(created_at);
    return stamp && stamp->date == day;
}

TodayFigures today_figures(const std::vector<DashboardSale>& sales, const QDate& today) {
    Decimal revenue;
    long long count = 0;
    for (const auto& s : sales) {
        // figure_total, when present, replaces total, so a sale with a return adds only what
        // remains.
        if (!s.counted || !is_stamp_on(s.created_at, today)) continue;
        revenue += dec(s.figure_total.value_or(s.total));
        ++count;
    }
    return today_figures(revenue, count);
}

TodayFigures today_figures(const Decimal& revenue, long long count) {
    TodayFigures f;
    f.revenue = revenue;
    f.count = count;
    f.revenue_text = money(f.revenue);
    f.count_text = std::to_string(f.count);
    // With no sales the average is zero instead of a division by zero; otherwise the division
    // keeps two decimal places.
    f.average_text = f.count == 0 ? money(Decimal(0)) : money(f.revenue.divide(Decimal(f.count), 2));
    return f;
}

long long stock_attention_count(const std::vector<StockAttentionInput>& products) {
    long long n = 0;
    for (const auto& p : products)
        if (p.track_stock && p.stock.value_or(0) <= 5) ++n;
    return n;
}

std::vector<RecentSaleRow> recent_sale_rows(const std::vector<DashboardSale>& sales) {
    std::vector<RecentSaleRow> rows;
    for (std::size_t i = 0; i < sales.size() && i < kRecentSales; ++i) {
        const auto& s = sales[i];
        // Replacing T with a blank and cutting to 16 characters keeps an ISO stamp's date, hours
        // and minutes, and drops its seconds and zone.
        QString when = QString::fromStdString(s.created_at).replace(QChar('T'), QChar(' ')).left(16);
        // A cancelled sale says so; a return shows what is left with its mark.
        std::string total = s.counted ? s.shown_total.value_or(money(dec(s.total))) : std::string(CANCELLED_TEXT);
        rows.push_back({std::to_string(s.id), when.toStdString(), std::move(total), s.payment});
    }
    return rows;
}

OrdersLine orders_line(long long open, long long due_today, long long late, const Decimal& receivable) {
    OrdersLine line;
    line.open = open == 0   ? std::string("Nenhum pedido em aberto")
                : open == 1 ? std::string("1 pedido em aberto")
                            : std::to_string(open) + " pedidos em aberto";
    line.due_today = std::to_string(due_today);
    line.late = std::to_string(late);
    line.late_caption = late == 1 ? "atrasado" : "atrasados";
    line.receivable = money(receivable);
    line.any_late = late > 0;
    line.any_today = due_today > 0;
    return line;
}

std::string dashboard_printer(std::string_view configured, const std::function<std::string()>& default_printer) {
    if (!configured.empty()) return std::string(configured);
    // A null callback counts as no default printer.
    std::string fallback = default_printer ? default_printer() : std::string();
    return fallback.empty() ? std::string("nenhuma selecionada") : fallback;
}

std::string system_summary(std::string_view printer, long long product_count, std::string_view app_version) {
    return "● Nuvem: sincronização automática ativa\n▧ Impressora: " + std::string(printer) +
           "\n◈ Produtos cadastrados: " + std::to_string(product_count) + "\n✦ Nimbra Fiscal " +
           std::string(app_version);
}

}  // namespace nimbra::catalogue
