/*
 * Turns stored sale rows into the history page's content without any widgets. The store first
 * narrows the sales with a SalesFilter built from the page's filters. history_keeps then applies
 * the exact rule to each row, history_row formats the kept ones, and history_view sums revenue,
 * change and count over the sales that count in figures. stored_sale_receipt rebuilds a
 * ReceiptData from a sale row, its item rows and, optionally, its returns.
 */
#include "app/backoffice/history.h"

#include "app/backoffice/stored_values.h"
#include "app/catalogue/catalogue_tables.h"
#include "app/catalogue/dashboard_model.h"
#include "app/core/blanks.h"
#include "app/core/fiscal_ids.h"
#include "app/core/money.h"
#include "app/pos/buyer.h"
#include "app/store/sale_figures.h"

namespace nimbra::backoffice {

namespace {

constexpr long long kSecondsPerDay = 86400;

// This is integer division rounded toward negative infinity, where C++ division truncates toward
// zero: floor_div(-1, 86400) is -1, while -1 / 86400 is 0.
long long floor_div(long long a, long long b) {
    const long long q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

std::optional<long long> whole_days_since(std::string_view created_at, const QDateTime& now) {
    const auto stamp = catalogue::parse_iso_stamp(created_at);
    if (!stamp) return std::nullopt;
    const long long now_seconds = now.time().msecsSinceStartOfDay() / 1000;
    // The seconds between the stamp and now are the whole days between the two dates times 86400,
    // plus the difference in time of day. For example, a stamp of yesterday 23:00 against now at
    // 01:00 gives 86400 + (3600 - 82800) = 7200, which is 0 whole days.
    const long long seconds = stamp->date.daysTo(now.date()) * kSecondsPerDay + (now_seconds - stamp->seconds_of_day);
    return floor_div(seconds, kSecondsPerDay);
}

std::string history_search_text(const Row& sale) {
    return catalogue::search_key(sale.text("id") + " " + sale.text("created_at") + " " + sale.text("total") + " " +
                                 sale.text("payment") + " " + sale.text("fiscal_status"));
}

bool history_keeps(const Row& sale, const HistoryFilter& filter, const QDateTime& now) {
    const std::string created_at = sale.text("created_at");
    const auto stamp = catalogue::parse_iso_stamp(created_at);
    if (filter.payment != "Todos" && !sale_paid_with(sale, filter.payment)) return false;
    if (filter.period == "Hoje") {
        // A sale whose stamp cannot be parsed is kept, as if it were written today.
        if (stamp && stamp->date != now.date()) return false;
    } else if (filter.period == "7 dias" || filter.period == "30 dias") {
        const long long limit = filter.period == "7 dias" ? 7 : 30;
        const auto days = whole_days_since(created_at, now);
        // A sale exactly 7 whole days old is still kept under "7 dias", while one 8 days old is
        // dropped. An unparsable date gives no day count, so the sale is kept.
        if (days && *days > limit) return false;
    }
    const std::string key = catalogue::search_key(filter.search);
    // When search_key leaves nothing, the text match is skipped.
    if (!key.empty() && history_search_text(sale).find(key) == std::string::npos) return false;
    // Blanks are trimmed and the text goes through strip_document before it is searched for inside
    // the stored document. When this is non-empty, a sale without a buyer_document value is
    // dropped.
    const std::string buyer = fiscal::strip_document(trim_blanks(filter.buyer_document));
    if (!buyer.empty()) {
        const Value* document = sale.find("buyer_document");
        if (!document || document->text().find(buyer) == std::string::npos) return false;
    }
    return true;
}

HistoryRow history_row(const Row& sale) {
    // A cancelled sale says so in the fiscal column; the operator is the last column.
    // A return shows the amount left with its mark; cash no register counted says so.
    const std::string status = sale_counts_in_figures(sale) ? sale.text("fiscal_status") : std::string(CANCELLED_TEXT);
    const Value* op = sale.find("operator_name");
    return {sale.integer("id"),
            {sale.text("id"), shown_moment(sale.text("created_at")), shown_sale_total(sale),
             money(stored_amount(sale, "paid_amount")), money(stored_amount(sale, "change_amount")),
             shown_payment(sale), status, sale.text("access_key"), op ? op->text() : std::string(),
             buyer_caption(sale_buyer(sale))}};
}

std::string sale_order_caption(DB& db, const Row& sale) {
    const Value* order_id = sale.find("order_id");
    // Only an integer order_id leads to a lookup; any other value, or none, gives the empty
    // caption.
    if (!order_id || !order_id->is_integer()) return {};
    const std::optional<Row> order = db.order(order_id->integer());
    if (!order || order->text("number").empty()) return {};
    return "Pedido " + order->text("number");
}

HistoryView history_view(const Rows& sales, const HistoryFilter& filter, const QDateTime& now) {
    HistoryView view;
    Decimal revenue;
    Decimal change;
    // counted holds only the sales that count in figures, so it can be smaller than the number of
    // rows listed.
    long long counted = 0;
    for (const Row& sale : sales) {
        if (!history_keeps(sale, filter, now)) continue;
        view.rows.push_back(history_row(sale));
        // Cancelled sales stay listed but out of the sums.
        if (!sale_counts_in_figures(sale)) continue;
        // Filtered by a payment form, a sale paid in parts counts for that form's part.
        revenue += filter.payment == "Todos" ? sale_figure_total(sale) : sale_figure_for_method(sale, filter.payment);
        change += stored_amount(sale, "change_amount");
        ++counted;
    }
    view.figures.revenue = money(revenue);
    // The sales and the average count as the reports do; the rows listed are said apart.
    view.figures.count = std::to_string(counted);
    view.figures.listed = std::to_string(view.rows.size());
    // The average is revenue divided by the counted sales, to 2 decimals; for example, R$ 100,00
    // over 3 sales gives R$ 33,33. With nothing counted it is zero instead of a division by zero.
    view.figures.average = counted == 0 ? money(Decimal(0)) : money(revenue.divide(Decimal(counted), 2));
    view.figures.change = money(change);
    return view;
}

SalesFilter sales_filter(const HistoryFilter& filter, const QDate& today) {
    SalesFilter out;
    if (filter.payment != "Todos") out.payment = filter.payment;
    const auto day = [](const QDate& d) { return d.toString(Qt::ISODate).toStdString(); };
    if (filter.period == "Hoje") {
        out.first_day = out.last_day = day(today);
    } else if (filter.period == "7 dias" || filter.period == "30 dias") {
        // Kept while fewer than limit + 1 whole days old: written on today - (limit + 1) at the earliest.
        out.first_day = day(today.addDays(filter.period == "7 dias" ? -8 : -31));
    }
    out.text = catalogue::search_key(filter.search);
    // The buyer text goes to SQL unchanged; history_keeps then strips it and applies the exact
    // match.
    out.buyer_document = filter.buyer_document;
    return out;
}

HistoryView history_view(DB& db, const HistoryFilter& filter, const QDateTime& now) {
    // The date of now fixes the SQL range, and now itself drives the exact day rule, so both read
    // the same clock value.
    return history_view(db.recent_sales_matching(sales_filter(filter, now.date())), filter, now);
}

ReceiptData stored_sale_receipt(const Row& sale, const Rows& items) {
    ReceiptData data;
    data.sale_id = sale.text("id");
    data.created_at = sale.text("created_at");
    for (const Row& line : items) {
        CartItem item;
        item.name = line.text("name");
        item.qty = stored_decimal(line, "qty");
        item.price = stored_decimal(line, "unit_price");
        item.unit_type = line.text("unit_type");
        item.measurement_note = line.text("measurement_note");
        data.items.push_back(std::move(item));
    }
    data.subtotal = stored_amount(sale, "subtotal");
    data.discount = stored_amount(sale, "discount");
    data.total = stored_amount(sale, "total");
    data.payment = sale.text("payment");
    data.payments = listed_payment_parts(sale);
    data.fiscal_status = sale.text("fiscal_status");
    data.access_key = sale.text("access_key");
    data.protocol = sale.text("protocol");
    data.nfce_qrcode = sale.text("nfce_qrcode");
    data.nfce_url = sale.text("nfce_url");
    data.authorized_at = sale.text("nfce_authorized_at");
    const SaleBuyer buyer = sale_buyer(sale);
    data.buyer_document = buyer.document;
    data.buyer_name = buyer.name;
    // The paid and change amounts are set only when their columns hold a value, and are left unset
    // otherwise.
    if (has_value(sale, "paid_amount")) data.paid_amount = stored_amount(sale, "paid_amount");
    if (has_value(sale, "change_amount")) data.change_amount = stored_amount(sale, "change_amount");
    // This runs after the assignments above and overwrites nfce_url, nfce_qrcode, authorized_at
    // and the buyer from the raw columns, leaving each one empty where its column is missing.
    fill_stored_fiscal_fields(sale, data);
    // A value in cancelled_at is what gives the receipt its cancellation; the four columns are
    // copied as stored.
    if (has_value(sale, "cancelled_at")) {
        data.cancellation = ReceiptData::Cancellation{sale.text("cancelled_at"), sale.text("cancelled_by"),
                                                      sale.text("cancel_reason"), sale.text("cancel_protocol")};
    }
    return data;
}

void fill_stored_fiscal_fields(const Row& sale, ReceiptData& data) {
    const auto column = [&sale](std::string_view name) {
        const Value* v = sale.find(name);
        return v ? v->text() : std::string();
    };
    data.nfce_url = column("nfce_url");
    data.nfce_qrcode = column("nfce_qrcode");
    data.authorized_at = column("nfce_authorized_at");
    data.buyer_document = column("buyer_document");
    data.buyer_name = column("buyer_name");
}

ReceiptData stored_sale_receipt(const Row& sale, const Rows& items, const Rows& returns) {
    ReceiptData data = stored_sale_receipt(sale, items);
    for (const Row& r : returns) {
        data.returns.push_back(r.text("name") + "  " + qty_text(stored_decimal(r, "qty")) + " " +
                               sale_unit_short(r.text("unit_type")) + "  " + money(stored_amount(r, "amount")));
        data.refunded += stored_amount(r, "amount");
    }
    return data;
}

}  // namespace nimbra::backoffice
