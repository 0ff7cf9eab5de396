// The store: quotes.
#include "app/store/db.h"

#include "app/store/statements.h"

namespace nimbra {

using namespace store_detail;

namespace {

// JSON text of one quote line, written like Python's json.dumps with ensure_ascii off:
// ", " between items, ": " after keys, non-ASCII characters as themselves.
std::string quote_json_string(const std::string& s) {
    // The error handler set to replace puts a replacement character in place of invalid UTF-8, so
    // a bad byte in a code or name cannot make saving the quote throw.
    return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// ======================================================================== quotes

std::int64_t DB::create_quote(std::string_view customer_name, std::string_view customer_contact, const Cart& items,
                              const Decimal& discount, std::string_view notes) {
    require_open();
    const std::string name = trim(customer_name);
    if (name.empty()) throw StoreError("Informe o nome do cliente para o orçamento.");
    if (items.empty()) throw StoreError("Adicione pelo menos um item antes de salvar o orçamento.");
    // The array is written by hand, not dumped whole, because a compact dump puts no space after
    // commas and colons; this way only the string values go through the JSON writer.
    std::string items_json = "[";
    Decimal subtotal(0);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const CartItem& item = items[i];
        const Decimal qty = dec(item.qty);
        const Decimal price = dec(item.price);
        // Each line needs a quantity above zero, but its price may be zero. Any line that fails
        // stops the whole quote before anything is written.
        if (qty.signum() <= 0 || price.is_negative()) throw StoreError("Quantidade e preço inválidos no orçamento.");
        subtotal += qty * price;
        if (i > 0) items_json += ", ";
        // A cart item without an id is stored as JSON null, so the id key is always present.
        items_json += "{\"id\": " + (item.id ? std::to_string(*item.id) : std::string("null"));
        items_json += ", \"code\": " + quote_json_string(item.code);
        items_json += ", \"name\": " + quote_json_string(item.name);
        items_json += ", \"qty\": " + quote_json_string(qty.to_string());
        items_json += ", \"price\": " + quote_json_string(price.to_string());
        items_json += ", \"unit_type\": " + quote_json_string(item.unit_or_default());
        items_json += ", \"measurement_note\": " + quote_json_string(item.measurement_note) + "}";
    }
    items_json += "]";
    const Decimal discount_r = dec(discount);
    // The discount can only be checked once the whole subtotal is known. It must lie between zero
    // and the subtotal: with a subtotal of 50.00, a discount of 60.00 throws, while 50.00 gives a
    // total of zero.
    if (discount_r.is_negative() || discount_r > subtotal) throw StoreError("Desconto do orçamento inválido.");

    sql::Transaction tx(conn_);
    execute(conn_,
            "INSERT INTO quotes (created_at, customer_name, customer_contact, notes, items_json, subtotal, discount, "
            "total, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'aberto')",
            now_text(), cut_chars(name, 180), cut_chars(trim(customer_contact), 120), cut_chars(trim(notes), 1000),
            items_json, money_text(subtotal), money_text(discount_r), money_text(subtotal - discount_r));
    // The row id is read inside the transaction, right after the insert on the same connection.
    const std::int64_t id = conn_.last_insert_rowid();
    tx.commit();
    return id;
}

Rows DB::quotes() {
    require_open();
    // Only the 500 newest quotes are returned, newest first.
    return query(conn_, "SELECT * FROM quotes ORDER BY id DESC LIMIT 500");
}

std::optional<Row> DB::quote(std::int64_t quote_id) {
    require_open();
    return query_one(conn_, "SELECT * FROM quotes WHERE id = ?", quote_id);
}

void DB::cancel_quote(std::int64_t quote_id) {
    require_open();
    sql::Transaction tx(conn_);
    // The status condition lets only open quotes be cancelled. Zero changed rows covers both a
    // missing id and a quote that is already cancelled, so both get the same error.
    if (execute(conn_, "UPDATE quotes SET status = 'cancelado' WHERE id = ? AND status = 'aberto'", quote_id) == 0) {
        throw StoreError("Orçamento já cancelado ou inexistente.");
    }
    tx.commit();
}

}  // namespace nimbra
