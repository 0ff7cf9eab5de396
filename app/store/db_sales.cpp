// The store: sales and their lines.
#include "app/store/db.h"

#include <map>
#include <unordered_map>

#include "app/core/fiscal_ids.h"
#include "app/store/sale_figures.h"
#include "app/store/statements.h"
#include "app/store/uuid.h"

namespace nimbra {

using namespace store_detail;

// ======================================================================== sales

namespace {

// Each line's quantity and price rounded, multiplied exactly, the sum rounded once.
Decimal sale_subtotal(const Cart& items) {
    Decimal subtotal_exact(0);
    for (const CartItem& item : items) subtotal_exact += item.line_amount();
    return dec(subtotal_exact);
}

}  // namespace

Decimal store_detail::cart_sale_total(const Cart& items, const Decimal& discount) {
    const Decimal total = dec(sale_subtotal(items) - dec(discount));
    return total.is_negative() ? dec(0) : total;
}

std::int64_t DB::save_sale(const Cart& items, const Decimal& discount, std::string_view payment,
                           std::string_view fiscal_status, std::string_view access_key, std::string_view protocol,
                           std::string_view raw_response, std::optional<Decimal> paid_amount,
                           std::optional<Decimal> change_amount, std::string_view operator_name,
                           const SaleNfceAnswer& nfce, std::string_view buyer_document,
                           std::string_view buyer_name) {
    require_open();
    SaleDetails details;
    details.fiscal_status = fiscal_status;
    details.access_key = access_key;
    details.protocol = protocol;
    details.raw_response = raw_response;
    details.operator_name = operator_name;
    details.nfce = nfce;
    details.buyer_document = buyer_document;
    details.buyer_name = buyer_name;
    const Decimal total = cart_sale_total(items, discount);
    const Decimal paid = paid_amount ? dec(*paid_amount) : total;
    const Decimal change = change_amount ? dec(*change_amount) : dec(0);
    sql::Transaction tx(conn_);
    const std::int64_t sale_id =
        insert_sale(items, discount, payment, paid, change, payment == CASH_METHOD, details);
    tx.commit();
    return sale_id;
}

std::int64_t DB::insert_sale(const Cart& items, const Decimal& discount, std::string_view payment,
                             const Decimal& paid, const Decimal& change, bool cash_in_session,
                             const SaleDetails& details, std::optional<Decimal> agreed_subtotal) {
    // An order's sale keeps the subtotal agreed when it was made (its lines rounded one by one).
    const Decimal subtotal = agreed_subtotal ? dec(*agreed_subtotal) : sale_subtotal(items);
    const Decimal discount_r = dec(discount);
    Decimal total = dec(subtotal - discount_r);
    if (total.is_negative()) total = dec(0);

    // Stock check over the whole sale: the same product on several lines counts once, in total.
    struct Tracked {
        std::string name;
        std::int64_t stock = 0;
        std::int64_t needed = 0;
    };
    std::unordered_map<std::int64_t, Tracked> tracked;
    std::vector<std::int64_t> whole_qty(items.size(), 0);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const CartItem& item = items[i];
        if (!item.id) continue;
        auto it = tracked.find(*item.id);
        if (it == tracked.end()) {
            const auto product =
                query_one(conn_, "SELECT stock, track_stock, name FROM products WHERE id = ?", *item.id);
            if (!product || !product->flag("track_stock")) continue;
            it = tracked.emplace(*item.id, Tracked{product->text("name"), product->integer("stock"), 0}).first;
        }
        const Decimal qty = dec(item.qty);
        const auto whole = qty.is_integer() ? qty.to_integer() : std::nullopt;
        if (!whole) throw StoreError(it->second.name + ": produtos com estoque usam quantidade inteira.");
        it->second.needed += *whole;
        if (it->second.needed > it->second.stock) {
            throw StoreError("Estoque insuficiente para " + it->second.name +
                             ". Disponível: " + std::to_string(it->second.stock) + ".");
        }
        whole_qty[i] = *whole;
    }

    std::optional<std::int64_t> cash_session;
    if (cash_in_session) {
        if (auto open = scalar(conn_, "SELECT id FROM cash_sessions WHERE closed_at IS NULL ORDER BY id DESC LIMIT 1")) {
            cash_session = open->integer();
        }
    }
    execute(conn_,
            "INSERT INTO sales (created_at, subtotal, discount, total, payment, fiscal_status, access_key, protocol, "
            "raw_response, cloud_id, payment_status, paid_amount, change_amount, cash_session_id, operator_name, "
            "nfce_qrcode, nfce_url, nfce_authorized_at, buyer_document, buyer_name, cash_outside_session) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'paid', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            now_text(), money_text(subtotal), money_text(discount_r), money_text(total), payment, details.fiscal_status,
            details.access_key, details.protocol, details.raw_response, new_uuid4(), money_text(paid),
            money_text(change), cash_session, cut_chars(trim(details.operator_name), 120), details.nfce.qrcode,
            details.nfce.url, details.nfce.authorized_at, cut_chars(trim(details.buyer_document), 14),
            cut_chars(trim(details.buyer_name), 200), cash_in_session && !cash_session ? 1 : 0);
    const std::int64_t sale_id = conn_.last_insert_rowid();

    for (std::size_t i = 0; i < items.size(); ++i) {
        const CartItem& item = items[i];
        const Decimal qty = dec(item.qty);
        const Decimal price = dec(item.price);
        // The units the line takes out are kept with it: returns and the cancellation put
        // back at most those (app/core/stock_units.h).
        const bool takes_stock = item.id && tracked.count(*item.id) != 0;
        execute(conn_,
                "INSERT INTO sale_items (sale_id, product_id, code, name, qty, unit_price, total, unit_type, "
                "measurement_note, cloud_id, stock_units) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                sale_id, item.id, item.code, item.name, money_text(qty), money_text(price), money_text(qty * price),
                item.unit_or_default(), item.measurement_note, new_uuid4(), takes_stock ? whole_qty[i] : 0);
        if (takes_stock) {
            execute(conn_, "UPDATE products SET stock = stock - ? WHERE id = ?", whole_qty[i], *item.id);
        }
    }
    return sale_id;
}

namespace {

// The sales the history and the home page read: the newest 500.
constexpr const char* kRecentSales = "SELECT * FROM sales ORDER BY id DESC LIMIT 500";

// Which sales count in the figures, as an SQL condition on a `sales` row. The one place
// to change when a kind of sale must stop counting.
constexpr const char* kSaleCounts = SALE_COUNTS_SQL;

// A stamp whose day SQL can read: the stored form, or a bare date, of a real calendar
// day (julianday carries February 30 over into March). Others go to the caller's parser.
constexpr const char* kPlainStamp =
    "(created_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]' OR "
    "created_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[01][0-9]:[0-5][0-9]:[0-5][0-9]' OR "
    "created_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T2[0-3]:[0-5][0-9]:[0-5][0-9]') "
    "AND date(julianday(substr(created_at, 1, 10))) IS substr(created_at, 1, 10) "
    "AND substr(created_at, 1, 4) <> '0000'";

// The history's search text as SQL sees it (lower() folds ASCII only).
constexpr const char* kSearchText =
    "lower(id || ' ' || coalesce(created_at, '') || ' ' || coalesce(total, '') || ' ' || coalesce(payment, '') || "
    "' ' || coalesce(fiscal_status, ''))";

bool is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

Rows DB::sales() {
    require_open();
    return query(conn_, kRecentSales);
}

Rows DB::recent_sales_matching(const SalesFilter& filter) {
    require_open();
    const std::string plain = std::string("(") + kPlainStamp + ")";
    // Unbound parameters are NULL and switch their test off. A real number in a text
    // column is written differently by SQLite, and two letters lower-case to ASCII in
    // Unicode only (KELVIN SIGN, capital I with dot): those rows go to the caller.
    // The newest 500 as an id range read backwards: no sort, and the filters test each row once.
    const std::string q = std::string("SELECT *, (") + kSaleCounts + ") AS counts, " + payment_parts_column_sql("sales") +
                          " FROM sales "
                          "WHERE id >= coalesce((SELECT id FROM sales ORDER BY id DESC LIMIT 1 OFFSET 499), 0)"
                          " AND (?1 IS NULL OR payment = ?1 OR EXISTS (SELECT 1 FROM sale_payments x WHERE x.sale_id = sales.id AND x.method = ?1))"
                          " AND ((?2 IS NULL AND ?3 IS NULL) OR NOT " + plain +
                          " OR ((?2 IS NULL OR substr(created_at, 1, 10) >= ?2)"
                          " AND (?3 IS NULL OR substr(created_at, 1, 10) <= ?3)))"
                          " AND (?4 IS NULL OR instr(" + kSearchText + ", ?4) > 0"
                          " OR 'real' IN (typeof(created_at), typeof(total), typeof(payment), typeof(fiscal_status))"
                          " OR " + kSearchText + " GLOB '*[\xE2\x84\xAA\xC4\xB0]*')"
                          " AND (?5 IS NULL OR instr(buyer_document, ?5) > 0)"
                          " ORDER BY id DESC";
    sql::Statement& s = conn_.cached(q);
    ResetGuard guard{s};
    if (!filter.payment.empty()) s.bind(1, filter.payment);
    if (!filter.first_day.empty()) s.bind(2, filter.first_day);
    if (!filter.last_day.empty()) s.bind(3, filter.last_day);
    if (!filter.text.empty() && is_ascii(filter.text)) s.bind(4, filter.text);
    if (!filter.buyer_document.empty()) s.bind(5, fiscal::strip_document(trim(filter.buyer_document)));
    return s.all();
}

DaySalesSums DB::day_sales_sums(std::string_view day) {
    require_open();
    const std::string regular = std::string("(") + kPlainStamp +
                                " AND length(created_at) = 19 AND typeof(total) = 'text' AND length(total) <= 15"
                                " AND total GLOB '[0-9]*.[0-9][0-9]' AND total NOT GLOB '*[^0-9.]*'"
                                " AND length(total) - length(replace(total, '.', '')) = 1"
                                // A sale with a refund takes the exact rule of sale_figure_total.
                                " AND coalesce(refunded_amount, '0.00') IN ('0', '0.00'))";
    const std::string day_rows = std::string("SELECT * FROM (") + kRecentSales +
                                 ") WHERE substr(created_at, 1, 10) = ? AND (" + kSaleCounts + ")";
    DaySalesSums sums;
    {
        sql::Statement& s = conn_.cached("SELECT count(*), coalesce(sum(CAST(replace(total, '.', '') AS INTEGER)), 0) FROM (" +
                                         day_rows + ") WHERE " + regular);
        ResetGuard guard{s};
        s.bind_all(day);
        s.step();
        sums.count = s.column(0).integer();
        sums.total_cents = s.column(1).integer();
    }
    sums.others = query(conn_, "SELECT * FROM (" + day_rows + ") WHERE NOT " + regular + " ORDER BY id DESC",
                        day);
    return sums;
}

CashOutsideSessions DB::cash_outside_sessions(std::string_view day) {
    require_open();
    // A sale paid in parts brought its cash parts (net of change and of what was handed back);
    // an order's deposit came in on its own day, in that day's register. An older sale: its total.
    const std::string cash_parts =
        "(SELECT coalesce(sum(max(0, " + amount_cents_sql("p.amount") + " - " + amount_cents_sql("p.refunded") +
        ")), 0) FROM sale_payments p WHERE p.sale_id = s.id AND p.method = 'Dinheiro' AND p.prepaid = 0)";
    sql::Statement& s = conn_.cached(
        "SELECT count(*), coalesce(sum(CASE WHEN EXISTS (SELECT 1 FROM sale_payments x WHERE x.sale_id = s.id) THEN " +
        cash_parts + " ELSE " + SALE_FIGURE_TOTAL_SQL + " END), 0) FROM sales s WHERE s.cash_outside_session = 1 AND s." +
        SALE_COUNTS_SQL + " AND substr(s.created_at, 1, 10) = ?");
    ResetGuard guard{s};
    s.bind_all(day);
    s.step();
    return CashOutsideSessions{s.column(0).integer(), s.column(1).integer()};
}

Rows DB::newest_sales(std::size_t n) {
    require_open();
    return query(conn_, "SELECT * FROM sales ORDER BY id DESC LIMIT ?", static_cast<std::int64_t>(n));
}

ProductFigures DB::product_figures() {
    require_open();
    // Each count reads an index (the partial ones of the schema), never the table.
    auto count = [&](const char* where) {
        return scalar(conn_, std::string("SELECT count(*) FROM products") + where)->integer();
    };
    return {count(""), count(" WHERE sale_unit IN ('meter', 'sqm')"), count(" WHERE track_stock <> 0"),
            products_needing_attention()};
}

std::int64_t DB::products_needing_attention() {
    require_open();
    return scalar(conn_, "SELECT count(*) FROM products WHERE track_stock <> 0 AND coalesce(stock, 0) <= 5")->integer();
}

std::optional<Row> DB::sale_by_id(std::int64_t sale_id) {
    require_open();
    return query_one(conn_, "SELECT *, " + payment_parts_column_sql("sales") + " FROM sales WHERE id = ?", sale_id);
}

Rows DB::sale_items(std::int64_t sale_id) {
    require_open();
    return query(conn_, "SELECT * FROM sale_items WHERE sale_id = ? ORDER BY id", sale_id);
}

}  // namespace nimbra
