// The store: sales and their lines.
#include "app/store/db.h"

#include <map>
#include <unordered_map>

#include "app/store/statements.h"
#include "app/store/uuid.h"

namespace nimbra {

using namespace store_detail;

// ======================================================================== sales

std::int64_t DB::save_sale(const Cart& items, const Decimal& discount, std::string_view payment,
                           std::string_view fiscal_status, std::string_view access_key, std::string_view protocol,
                           std::string_view raw_response, std::optional<Decimal> paid_amount,
                           std::optional<Decimal> change_amount, std::string_view operator_name) {
    require_open();
    Decimal subtotal_exact(0);
    for (const CartItem& item : items) subtotal_exact += item.line_amount();
    const Decimal subtotal = dec(subtotal_exact);
    const Decimal discount_r = dec(discount);
    Decimal total = dec(subtotal - discount_r);
    if (total.is_negative()) total = dec(0);
    const Decimal paid = paid_amount ? dec(*paid_amount) : total;
    const Decimal change = change_amount ? dec(*change_amount) : dec(0);

    sql::Transaction tx(conn_);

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
    if (payment == "Dinheiro") {
        if (auto open = scalar(conn_, "SELECT id FROM cash_sessions WHERE closed_at IS NULL ORDER BY id DESC LIMIT 1")) {
            cash_session = open->integer();
        }
    }
    execute(conn_,
            "INSERT INTO sales (created_at, subtotal, discount, total, payment, fiscal_status, access_key, protocol, "
            "raw_response, cloud_id, payment_status, paid_amount, change_amount, cash_session_id, operator_name) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'paid', ?, ?, ?, ?)",
            now_text(), money_text(subtotal), money_text(discount_r), money_text(total), payment, fiscal_status,
            access_key, protocol, raw_response, new_uuid4(), money_text(paid), money_text(change), cash_session,
            cut_chars(trim(operator_name), 120));
    const std::int64_t sale_id = conn_.last_insert_rowid();

    for (std::size_t i = 0; i < items.size(); ++i) {
        const CartItem& item = items[i];
        const Decimal qty = dec(item.qty);
        const Decimal price = dec(item.price);
        execute(conn_,
                "INSERT INTO sale_items (sale_id, product_id, code, name, qty, unit_price, total, unit_type, "
                "measurement_note, cloud_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                sale_id, item.id, item.code, item.name, money_text(qty), money_text(price), money_text(qty * price),
                item.unit_or_default(), item.measurement_note, new_uuid4());
        if (item.id && tracked.count(*item.id) != 0) {
            execute(conn_, "UPDATE products SET stock = stock - ? WHERE id = ?", whole_qty[i], *item.id);
        }
    }
    tx.commit();
    return sale_id;
}

Rows DB::sales() {
    require_open();
    return query(conn_, "SELECT * FROM sales ORDER BY id DESC LIMIT 500");
}

std::optional<Row> DB::sale_by_id(std::int64_t sale_id) {
    require_open();
    return query_one(conn_, "SELECT * FROM sales WHERE id = ?", sale_id);
}

Rows DB::sale_items(std::int64_t sale_id) {
    require_open();
    return query(conn_, "SELECT * FROM sale_items WHERE sale_id = ? ORDER BY id", sale_id);
}

}  // namespace nimbra
