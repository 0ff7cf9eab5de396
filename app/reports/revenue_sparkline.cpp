/*
 * Draws a small filled line of daily revenue and emits clicked on a left-button release inside the
 * widget. reload asks daily_revenue for the Last7Days period ending on the injected clock's date,
 * keeps the days in days_ and puts their total in the tooltip. paintEvent scales every day against
 * the highest one. A failed read keeps the previous line and tooltip.
 */
#include "app/reports/revenue_sparkline.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "app/ui/theme.h"

namespace nimbra::reports {

RevenueSparkline::RevenueSparkline(DB& db, std::function<QDateTime()> now, QWidget* parent)
    : QWidget(parent), db_(db), now_(std::move(now)) {
    // An empty clock falls back to the local time, so reload can always call now_.
    if (!now_) now_ = [] { return QDateTime::currentDateTime(); };
    setObjectName(QStringLiteral("revenueSparkline"));
    setCursor(Qt::PointingHandCursor);
    setMinimumSize(160, 48);
    // WA_Hover repaints the widget on enter and leave, which lets paintEvent switch the fill's
    // alpha through underMouse().
    setAttribute(Qt::WA_Hover);
}

void RevenueSparkline::reload() {
    const QDateTime now = now_();
    try {
        days_ = daily_revenue(db_, period_for(PeriodKind::Last7Days, now.date()), now);
    } catch (const std::exception&) {
        return;  // the next refresh tries again
    }
    setToolTip(QStringLiteral("Faturamento dos últimos 7 dias: %1\nClique para abrir os relatórios.")
                   .arg(QString::fromStdString(cents_money(total_cents()))));
    update();
}

std::int64_t RevenueSparkline::total_cents() const {
    std::int64_t total = 0;
    for (const DayFigure& d : days_) total += d.revenue_cents;
    return total;
}

void RevenueSparkline::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(4, 6, -4, -6);
    p.setPen(QPen(QColor(Palette::BORDER), 1));
    p.drawLine(area.bottomLeft(), area.bottomRight());
    // Below two days, the x step's divisor days_.size() - 1 would be zero, so only the baseline is
    // drawn.
    if (days_.size() < 2) return;
    std::int64_t top = 0;
    for (const DayFigure& d : days_) top = std::max(top, d.revenue_cents);
    QPainterPath line;
    for (std::size_t i = 0; i < days_.size(); ++i) {
        // Points are spread evenly from edge to edge: with seven days, day 3 lands at left + width
        // * 3 / 6, the middle.
        const double x = area.left() + area.width() * static_cast<double>(i) / static_cast<double>(days_.size() - 1);
        // Only the drawing scales the exact figure.
        const double share = top > 0 ? static_cast<double>(days_[i].revenue_cents) / static_cast<double>(top) : 0.0;
        // The highest day touches the top of the area. When every day is zero, top stays 0 and the
        // whole line lies on the baseline.
        const QPointF point(x, area.bottom() - share * area.height());
        if (i == 0)
            line.moveTo(point);
        else
            line.lineTo(point);
    }
    QPainterPath fill = line;
    fill.lineTo(area.bottomRight());
    fill.lineTo(area.bottomLeft());
    fill.closeSubpath();
    QColor soft(Palette::SUCCESS);
    soft.setAlpha(underMouse() ? 70 : 40);
    p.fillPath(fill, soft);
    p.setPen(QPen(QColor(Palette::SUCCESS), 2));
    p.drawPath(line);
    p.setBrush(QColor(Palette::SUCCESS));
    // currentPosition is the last point added, so the dot marks the most recent day.
    p.drawEllipse(line.currentPosition(), 3, 3);
}

void RevenueSparkline::mouseReleaseEvent(QMouseEvent* event) {
    // Only a release still inside the widget counts, so pressing and dragging out cancels the
    // click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
    QWidget::mouseReleaseEvent(event);
}

}  // namespace nimbra::reports
