// The home page's small line of the last seven days' revenue; a click opens the reports.
#pragma once

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <vector>

#include "app/reports/report_figures.h"

namespace nimbra {
class DB;
}

namespace nimbra::reports {

class RevenueSparkline : public QWidget {
    Q_OBJECT
public:
    // `now` empty: the local clock.
    RevenueSparkline(DB& db, std::function<QDateTime()> now = {}, QWidget* parent = nullptr);

    // Reads the seven days up to today again; a store error keeps the last line.
    void reload();
    const std::vector<DayFigure>& days() const { return days_; }
    std::int64_t total_cents() const;

    QSize sizeHint() const override { return {220, 56}; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    DB& db_;
    std::function<QDateTime()> now_;
    std::vector<DayFigure> days_;
};

}  // namespace nimbra::reports
