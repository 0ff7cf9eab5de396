// The reports page ("Relatórios"): a period chooser, the figures of the period, six charts
// with the tables they are drawn from, and the exports (PNG per chart, PDF of the whole
// report, CSV of the tables).
#pragma once

#include <QDateTime>
#include <QWidget>

#include <functional>
#include <map>
#include <string>

#include "app/reports/report_charts.h"
#include "app/reports/report_figures.h"
#include "app/ui/dialogs.h"
#include "app/ui/page.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QTableWidget;
QT_BEGIN_NAMESPACE
class QChartView;
QT_END_NAMESPACE

namespace nimbra {

namespace reports {

class ReportsPage : public Page {
    Q_OBJECT
public:
    struct Sources {
        std::function<std::string()> shop_name;  // the PDF header; empty: the configured company name
        std::function<QDateTime()> now;          // empty: the local clock
    };

    ReportsPage(PageContext& context, QWidget* parent, Sources sources = {});

    // New sales may have come in since the last visit.
    void shown() override { reload(); }

    // Reads the figures of the chosen period and redraws every chart and table. A store
    // error is shown on the page; the previous figures stay.
    void reload();

    // Period chooser: one of PERIOD_CHOICES; the dates are used by "Escolher período".
    void choose(PeriodKind kind, const QDate& first = {}, const QDate& last = {});
    Period period() const;
    const ReportFigures& figures() const { return figures_; }

    // Exports without dialogs; false with `error` set on failure.
    bool save_chart_png(ChartKind kind, const QString& path, QString* error = nullptr) const;
    bool save_pdf(const QString& path, QString* error = nullptr) const;
    bool save_csv(const QString& path, QString* error = nullptr) const;

    QChartView* chart_view(ChartKind kind) const;
    QTableWidget* table(ChartKind kind) const;
    QComboBox* period_combo() const { return period_; }
    QLabel* revenue_label() const { return revenue_; }
    QLabel* sales_label() const { return sales_; }
    QLabel* average_label() const { return average_; }
    QLabel* status_label() const { return status_; }
    // Open production orders, and their balances still to receive beneath.
    QLabel* open_orders_label() const { return open_orders_; }
    QLabel* receivable_label() const { return receivable_; }

private:
    void ask_png(ChartKind kind);
    void ask_pdf();
    void ask_csv();
    // Asks for the file, saves it and tells the user how it went.
    void ask_and_save(const QString& title, const FileType& type, const QString& name,
                      const std::function<bool(const QString&, QString*)>& save);
    QString file_stem() const;

    Sources sources_;
    ReportFigures figures_;
    std::vector<ReportTable> tables_;
    QComboBox* period_ = nullptr;
    QDateEdit* first_ = nullptr;
    QDateEdit* last_ = nullptr;
    QLabel* period_text_ = nullptr;
    QLabel* revenue_ = nullptr;
    QLabel* sales_ = nullptr;
    QLabel* average_ = nullptr;
    QLabel* discount_ = nullptr;
    QLabel* open_orders_ = nullptr;
    QLabel* receivable_ = nullptr;
    QLabel* status_ = nullptr;
    std::map<ChartKind, QChartView*> views_;
    std::map<ChartKind, QTableWidget*> tables_view_;
    bool loading_ = false;
};

}  // namespace reports
}  // namespace nimbra
