/*
 * Builds the Qt Charts charts of the reports page from ReportFigures. build_chart picks the colour
 * set for screen or print and hands off to one builder per ChartKind. Each builder starts from
 * new_chart, fills series with the figures turned into doubles, and gets its value axes from
 * round_scale so ticks fall on round numbers. Series and axes are added to the chart, which Qt
 * Charts makes their owner, and the caller receives the chart.
 */
#include "app/reports/report_charts.h"

#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QHorizontalBarSeries>
#include <QtCharts/QLegend>
#include <QtCharts/QLineSeries>
#include <QtCharts/QPieSeries>
#include <QtCharts/QPieSlice>
#include <QtCharts/QValueAxis>

#include <QFont>
#include <QLocale>
#include <QPen>

#include <algorithm>
#include <array>
#include <cmath>

#include "app/ui/theme.h"

namespace nimbra::reports {

namespace {

// The colours of one look. series holds seven colours: builders pick them by index, and pie slices
// cycle through them.
struct Look {
    QColor background, title, label, grid;
    std::array<QColor, 7> series;
};

// The print look uses fixed light colours so the PDF reads on white paper. The screen look takes
// its colours from the theme Palette.
Look look_of(ChartLook look) {
    if (look == ChartLook::Print)
        return {QColor("#ffffff"), QColor("#1b2230"), QColor("#3c4658"), QColor("#d5dae3"),
                {QColor("#5a44c8"), QColor("#1f8fa3"), QColor("#1d9a79"), QColor("#c08a1e"), QColor("#8c7be0"),
                 QColor("#cf4f63"), QColor("#3f78cc")}};
    return {QColor(Palette::CARD), QColor(Palette::TEXT), QColor(Palette::MUTED), QColor(Palette::BORDER),
            {QColor(Palette::PURPLE), QColor(Palette::CYAN), QColor(Palette::SUCCESS), QColor(Palette::WARNING),
             QColor(Palette::PURPLE3), QColor(Palette::DANGER), QColor(Palette::INFO)}};
}

// Only for drawing: the exact figure stays in the tables.
double drawn(std::int64_t hundredths) { return static_cast<double>(hundredths) / 100.0; }

// Example: a 30-character name with size 26 becomes its first 25 characters plus "…", 26
// characters in all. Names of 26 characters or fewer are returned unchanged.
QString cut(const std::string& text, int size = 26) {
    const QString t = QString::fromStdString(text);
    return t.size() > size ? t.left(size - 1) + QStringLiteral("…") : t;
}

// The Brazilian locale with localized numbers makes axis labels use a comma for decimals and a dot
// for thousands. With animation off, the chart is drawn at once in its final state.
QChart* new_chart(const QString& title, const Look& look) {
    auto* chart = new QChart;
    chart->setLocale(QLocale(QLocale::Portuguese, QLocale::Brazil));
    chart->setLocalizeNumbers(true);
    chart->setTitle(title);
    chart->setTitleFont(ui_font(11, true));
    chart->setTitleBrush(look.title);
    chart->setBackgroundBrush(look.background);
    chart->setBackgroundRoundness(12);
    chart->setMargins(QMargins(6, 6, 6, 6));
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->setLabelColor(look.label);
    chart->legend()->setFont(ui_font(9));
    chart->legend()->setAlignment(Qt::AlignBottom);
    return chart;
}

// A template so that value axes and category axes get the same colours and font. The axis is
// returned so the call can feed addAxis directly.
template <class Axis>
Axis* styled(Axis* axis, const Look& look) {
    axis->setLabelsColor(look.label);
    axis->setLabelsFont(ui_font(8));
    axis->setGridLineColor(look.grid);
    axis->setLinePenColor(look.grid);
    return axis;
}

// Money in R$ and counts as whole numbers, on round ticks. The labels are written by the
// chart's locale (Brazilian: "R$ 1.500").
QValueAxis* value_axis(double largest, const Look& look, const char* format, bool whole) {
    auto* axis = styled(new QValueAxis, look);
    // The axis always starts at 0. round_scale gives a top at least as large as the largest value
    // and a tick count that puts every label on a round step.
    const AxisScale scale = round_scale(largest, whole);
    axis->setRange(0, scale.top);
    axis->setTickCount(scale.ticks);
    axis->setLabelFormat(QString::fromLatin1(format));
    return axis;
}

QBarSet* bar_set(const QString& name, const QColor& color) {
    auto* set = new QBarSet(name);
    set->setColor(color);
    set->setBorderColor(color);
    return set;
}

// Revenue is drawn as bars against a money axis on the left and sale counts as a line against a
// count axis on the right, both over one category axis of days.
QChart* days_chart(const ReportFigures& f, const Look& look) {
    QChart* chart = new_chart(QStringLiteral("Faturamento e vendas por dia • ticket médio ") +
                                  QString::fromStdString(money(f.average_ticket())),
                              look);
    auto* revenue = bar_set(QStringLiteral("Faturamento (R$)"), look.series[0]);
    auto* count = new QLineSeries;
    count->setName(QStringLiteral("Vendas"));
    count->setPen(QPen(look.series[1], 2));
    QStringList days;
    double top_revenue = 0, top_count = 0;
    int i = 0;
    for (const DayFigure& d : f.days) {
        *revenue << drawn(d.revenue_cents);
        // The line's x is the category index 0, 1, 2 and so on, which is where the bar category
        // axis places each day, so each point sits over its day's bar.
        count->append(i++, static_cast<double>(d.sales));
        top_revenue = std::max(top_revenue, drawn(d.revenue_cents));
        top_count = std::max(top_count, static_cast<double>(d.sales));
        days << d.day.toString(QStringLiteral("dd/MM"));
    }
    auto* bars = new QBarSeries;
    bars->append(revenue);
    chart->addSeries(bars);
    chart->addSeries(count);
    auto* x = styled(new QBarCategoryAxis, look);
    x->append(days);
    // Too narrow for a label per day (Qt Charts would elide them all); the table has each day.
    if (days.size() > 14) x->setLabelsVisible(false);
    chart->addAxis(x, Qt::AlignBottom);
    QValueAxis* money_axis = value_axis(top_revenue, look, "R$ %.0f", false);
    chart->addAxis(money_axis, Qt::AlignLeft);
    QValueAxis* count_axis = value_axis(top_count, look, "%.0f", true);
    chart->addAxis(count_axis, Qt::AlignRight);
    bars->attachAxis(x);
    bars->attachAxis(money_axis);
    count->attachAxis(x);
    count->attachAxis(count_axis);
    return chart;
}

QChart* pie_chart(const QString& title, const std::vector<std::pair<QString, std::int64_t>>& parts,
                  std::int64_t whole, const Look& look) {
    QChart* chart = new_chart(title, look);
    auto* pie = new QPieSeries;
    // The names and shares stand in the legend beside the ring: labels drawn around it were
    // cut off by a narrow card.
    pie->setHoleSize(0.45);
    pie->setPieSize(0.9);
    std::size_t i = 0;
    for (const auto& [label, value] : parts) {
        // Slices with zero or negative values are left out. The colour index advances only for
        // slices that are kept, so the colours stay consecutive.
        if (value <= 0) continue;
        // The share is relative to `whole`. Example: a slice of 150000 out of 600000 cents is
        // labelled with "25,0%".
        QPieSlice* slice = pie->append(label + QStringLiteral(" ") + QString::fromStdString(share_text(value, whole)),
                                       drawn(value));
        slice->setColor(look.series[i++ % look.series.size()]);
        slice->setBorderColor(look.background);
        slice->setLabelVisible(false);
    }
    chart->addSeries(pie);
    // When no slice was kept, the legend is hidden and the title says there were no sales.
    chart->legend()->setVisible(pie->count() > 0);
    chart->legend()->setAlignment(Qt::AlignRight);
    if (pie->count() == 0) chart->setTitle(title + QStringLiteral(" • sem vendas no período"));
    return chart;
}

QChart* hours_chart(const ReportFigures& f, const Look& look) {
    QChart* chart = new_chart(QStringLiteral("Vendas por hora do dia"), look);
    auto* sales = bar_set(QStringLiteral("Vendas"), look.series[2]);
    // Every hour of the day, 00 to 23, so the axis reads the same for every period.
    std::array<double, 24> per_hour{};
    // Hours outside 0 to 23 are skipped, and an hour that appears twice is added up into one bar.
    for (const HourFigure& h : f.hours)
        if (h.hour >= 0 && h.hour < 24) per_hour[static_cast<std::size_t>(h.hour)] += static_cast<double>(h.sales);
    QStringList hours;
    double top = 0;
    for (int hour = 0; hour < 24; ++hour) {
        const double n = per_hour[static_cast<std::size_t>(hour)];
        *sales << n;
        top = std::max(top, n);
        // The argument width 2, base 10 and '0' fill give two-digit labels "00" to "23".
        hours << QStringLiteral("%1").arg(hour, 2, 10, QLatin1Char('0'));
    }
    auto* bars = new QBarSeries;
    bars->append(sales);
    chart->addSeries(bars);
    auto* x = styled(new QBarCategoryAxis, look);
    x->append(hours);
    chart->addAxis(x, Qt::AlignBottom);
    QValueAxis* y = value_axis(top, look, "%.0f", true);
    chart->addAxis(y, Qt::AlignLeft);
    bars->attachAxis(x);
    bars->attachAxis(y);
    chart->legend()->setVisible(false);
    return chart;
}

QChart* products_chart(const QString& title, const std::vector<ProductFigure>& list, bool by_quantity,
                       const QColor& color, const Look& look) {
    QChart* chart = new_chart(title, look);
    auto* set = bar_set(by_quantity ? QStringLiteral("Quantidade") : QStringLiteral("Faturamento (R$)"), color);
    QStringList names;
    double top = 0;
    // Drawn bottom-up, so the first of the list stands at the top.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        // Quantities are kept in hundredths as well, so drawn turns 250 into 2.5, which the "%.1f"
        // axis format shows.
        const double v = drawn(by_quantity ? it->quantity_hundredths : it->revenue_cents);
        *set << v;
        top = std::max(top, v);
        QString name = cut(it->name);
        if (by_quantity) name += QStringLiteral(" (") + QString::fromStdString(sale_unit_short(it->unit_type)) + ")";
        // Categories must differ: the same name sold by unit and by m² appears twice.
        while (names.contains(name)) name += QChar(0x200B);
        names << name;
    }
    auto* bars = new QHorizontalBarSeries;
    bars->append(set);
    chart->addSeries(bars);
    auto* y = styled(new QBarCategoryAxis, look);
    y->append(names);
    chart->addAxis(y, Qt::AlignLeft);
    QValueAxis* x = value_axis(top, look, by_quantity ? "%.1f" : "R$ %.0f", false);
    chart->addAxis(x, Qt::AlignBottom);
    bars->attachAxis(y);
    bars->attachAxis(x);
    chart->legend()->setVisible(false);
    // An empty list still gets the chart and its axes; only the title tells that there were no
    // items.
    if (list.empty()) chart->setTitle(title + QStringLiteral(" • sem itens no período"));
    return chart;
}

}  // namespace

// Example: largest 1234 with whole false. largest/5 = 246.8, so power = 100. Step 100 needs 13
// steps and step 200 needs 7, but step 250 needs ceil(4.936) = 5, so the result is top 1250 with 6
// ticks.
AxisScale round_scale(double largest, bool whole) {
    if (!(largest > 0)) return {whole ? 1.0 : 1.0, 2};
    // The smallest round step that covers the largest value in at most five steps.
    constexpr double kMultiples[] = {1, 2, 2.5, 5};
    double power = std::pow(10.0, std::floor(std::log10(largest / 5)));
    for (;;) {
        for (const double m : kMultiples) {
            const double step = m * power;
            // For counts, steps below 1 or with a fraction are skipped. Example: largest 3 starts
            // at power 0.1, where every step is rejected; at power 1, step 1 gives top 3 with 4
            // ticks.
            if (whole && (step < 1 || step != std::floor(step))) continue;
            // The 1e-9 keeps an exact multiple from counting one extra step when the division
            // lands just above a whole number, as with 1000 / 200.
            const int steps = static_cast<int>(std::ceil(largest / step - 1e-9));
            // max(steps, 1) keeps at least one step when the value is tiny next to the smallest
            // whole step. ticks counts the 0 label, so it is steps + 1.
            if (steps <= 5) return {step * std::max(steps, 1), std::max(steps, 1) + 1};
        }
        // Each pass raises the step tenfold, so the step eventually covers the value in five steps
        // or fewer and the loop ends.
        power *= 10;
    }
}

QChart* build_chart(ChartKind kind, const ReportFigures& f, ChartLook chart_look) {
    const Look look = look_of(chart_look);
    switch (kind) {
        case ChartKind::Days: return days_chart(f, look);
        case ChartKind::Payments: {
            std::vector<std::pair<QString, std::int64_t>> parts;
            // Payment shares are taken of f.revenue_cents, the total revenue of the sales.
            for (const PaymentFigure& p : f.payments) parts.emplace_back(QString::fromStdString(p.payment), p.revenue_cents);
            return pie_chart(QStringLiteral("Faturamento por forma de pagamento"), parts, f.revenue_cents, look);
        }
        case ChartKind::Hours: return hours_chart(f, look);
        case ChartKind::TopRevenue:
            return products_chart(QStringLiteral("10 produtos de maior faturamento"), f.top_by_revenue, false,
                                  look.series[0], look);
        case ChartKind::TopQuantity:
            return products_chart(QStringLiteral("10 produtos de maior quantidade"), f.top_by_quantity, true,
                                  look.series[1], look);
        case ChartKind::Units: {
            // Unit shares are taken of the sum of the kinds' own revenue, not of the sales'
            // revenue.
            std::vector<std::pair<QString, std::int64_t>> parts;
            std::int64_t whole = 0;
            for (const UnitKindFigure& k : f.unit_kinds) {
                parts.emplace_back(QString::fromStdString(unit_kind_label(k.unit_type)), k.revenue_cents);
                whole += k.revenue_cents;
            }
            return pie_chart(QStringLiteral("Itens por unidade e medidos"), parts, whole, look);
        }
    }
    // Reached only for a kind outside the enum; the result is an empty chart with no title.
    return new_chart(QString(), look);
}

}  // namespace nimbra::reports
