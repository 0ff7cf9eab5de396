/*
 * Builds the home page's figures from store queries instead of from full lists. Today's revenue
 * starts from the whole-cent SQL sum, so 3001 cents becomes 30.01. The rows that sum could not
 * read are then added after the same date and counting rules the list-based path uses. Counts,
 * newest sales and order figures come straight from their queries.
 */
#include "app/catalogue/dashboard_figures.h"

#include "app/store/db.h"
#include "app/store/sale_figures.h"

namespace nimbra::catalogue {

DashboardFigures dashboard_figures(DB& db, const QDate& today) {
    DashboardFigures f;
    const DaySalesSums sums = db.day_sales_sums(today.toString(Qt::ISODate).toStdString());
    Decimal revenue = Decimal(static_cast<long long>(sums.total_cents)) * Decimal::parse("0.01");
    long long count = sums.count;
    // The rows in other forms (a zone, a fraction, "12.5") go through the usual rules.
    for (const Row& r : sums.others) {
        if (!is_stamp_on(r.text("created_at"), today)) continue;
        if (!sale_counts_in_figures(r)) continue;
        // A sale with a refund adds its figure total; any other sale adds its stored total.
        revenue += sale_has_refund(r) ? sale_figure_total(r) : dec(r.text("total"));
        ++count;
    }
    f.today = today_figures(revenue, count);
    f.attention = db.products_needing_attention();
    f.product_count = db.product_count();
    std::vector<DashboardSale> newest;
    for (const Row& r : db.newest_sales(kRecentSales))
        newest.push_back({r.integer("id"), r.text("created_at"), r.text("total"), shown_payment(r),
                          sale_counts_in_figures(r), std::nullopt, shown_sale_total(r)});
    f.recent = recent_sale_rows(newest);
    const OrderFigures orders = db.order_figures();
    f.orders = orders_line(orders.open, orders.due_today, orders.late, orders.receivable);
    return f;
}

}  // namespace nimbra::catalogue
