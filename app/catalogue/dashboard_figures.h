// The home page's figures read from the store through SQL aggregates: no walk over the
// products, and today's sales summed in SQL in whole cents.
#pragma once

#include <QDate>

#include <vector>

#include "app/catalogue/dashboard_model.h"

namespace nimbra {
class DB;
}

namespace nimbra::catalogue {

struct DashboardFigures {
    TodayFigures today;
    long long attention = 0;      // "ATENÇÃO AO ESTOQUE"
    long long product_count = 0;  // "Produtos cadastrados"
    std::vector<RecentSaleRow> recent;
    OrdersLine orders;  // due today, late and the balance to receive, by the store's clock
};

// Same figures as today_figures, stock_attention_count and recent_sale_rows give over
// the full lists; a total that is no number throws DecimalError as they do.
DashboardFigures dashboard_figures(DB& db, const QDate& today);

}  // namespace nimbra::catalogue
