// The home page: banner, today's four figures, the six newest sales, shortcuts and the
// system summary.
#pragma once

#include <functional>
#include <string>

#include <QDate>
#include <QWidget>

#include "app/ui/page.h"

class QLabel;
class QTableView;

namespace nimbra {

class TableModel;

namespace reports {
class RevenueSparkline;
}

namespace catalogue {

class DashboardPage : public Page {
    Q_OBJECT
public:
    struct Sources {
        std::function<QDate()> today;                   // empty: the local calendar date
        std::function<std::string()> default_printer;   // empty: the system's default printer
    };

    DashboardPage(PageContext& context, QWidget* parent, Sources sources = {});

    void shown() override { refresh(); }

    // Never reports an error; what was not yet updated keeps its text.
    void refresh();

    QLabel* revenue_label() const { return revenue_; }
    QLabel* sales_label() const { return sales_; }
    QLabel* average_label() const { return average_; }
    QLabel* stock_label() const { return stock_; }
    QLabel* system_label() const { return system_; }
    // The production orders' line: how many are open, due today, late, and the balance to receive.
    QLabel* orders_open_label() const { return orders_open_; }
    QLabel* orders_today_label() const { return orders_today_; }
    QLabel* orders_late_label() const { return orders_late_; }
    QLabel* orders_receivable_label() const { return orders_receivable_; }
    QTableView* recent_table() const { return recent_; }
    TableModel* recent_model() const { return recent_model_; }
    reports::RevenueSparkline* sparkline() const { return sparkline_; }

private:
    Sources sources_;
    QLabel* revenue_ = nullptr;
    QLabel* sales_ = nullptr;
    QLabel* average_ = nullptr;
    QLabel* stock_ = nullptr;
    QLabel* system_ = nullptr;
    QLabel* orders_open_ = nullptr;
    QLabel* orders_today_ = nullptr;
    QLabel* orders_late_ = nullptr;
    QLabel* orders_late_caption_ = nullptr;
    QLabel* orders_receivable_ = nullptr;
    QTableView* recent_ = nullptr;
    TableModel* recent_model_ = nullptr;
    reports::RevenueSparkline* sparkline_ = nullptr;
};

}  // namespace catalogue
}  // namespace nimbra
