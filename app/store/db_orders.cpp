// The store: production orders, their deposits and refunds, and their status history.
#include <algorithm>
#include <set>
#include <stdexcept>

#include "app/core/fiscal_ids.h"
#include "app/core/order_rules.h"
#include "app/store/db.h"
#include "app/store/statements.h"
#include "app/store/uuid.h"

namespace nimbra {

using namespace store_detail;

namespace {

// Lines the order could be delivered with: objects read as cart lines, a positive quantity,
// no negative price and an amount that can be worked out (never 1e37 units).
bool order_lines_sellable(const nlohmann::json& lines) {
    // Only a non-empty JSON array can pass; a parse failure upstream arrives here as a non-array
    // value, so it is refused as well.
    if (!lines.is_array() || lines.empty()) return false;
    try {
        for (const auto& line : lines) {
            if (!line.is_object()) return false;
            // Each line is read as a cart item, and a reader that throws on a bad field is caught
            // below. That turns any malformed line into a plain refusal rather than an exception
            // leaving the merge.
            const CartItem item = cart_item_from_json(line);
            if (dec(item.qty).signum() <= 0 || dec(item.price).is_negative()) return false;
            (void)item.line_amount();
        }
    } catch (const std::exception&) {
        // Any std::exception raised while reading a line or working out its amount counts as an
        // unsellable order. The caller then skips the whole cloud row.
        return false;
    }
    return true;
}

// Three tables, created only when missing: the order itself, its money (deposits as 'sinal',
// refunds as 'estorno') and its status history. Cloud ids are unique only where set, so local rows
// without one never collide.
constexpr const char* kOrderSchema = R"sql(
CREATE TABLE IF NOT EXISTS orders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    number TEXT NOT NULL,
    created_at TEXT NOT NULL,
    due_at TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'aguardando_arte'
        CHECK(status IN ('aguardando_arte','em_producao','pronto','entregue','cancelado')),
    status_at TEXT NOT NULL,
    customer_id INTEGER,
    customer_name TEXT NOT NULL,
    customer_phone TEXT NOT NULL DEFAULT '',
    customer_document TEXT NOT NULL DEFAULT '',
    notes TEXT NOT NULL DEFAULT '',
    items_json TEXT NOT NULL,
    subtotal TEXT NOT NULL,
    discount TEXT NOT NULL,
    total TEXT NOT NULL,
    paid TEXT NOT NULL DEFAULT '0.00',
    quote_id INTEGER,
    sale_id INTEGER,
    operator_name TEXT NOT NULL DEFAULT '',
    cloud_id TEXT
);
CREATE TABLE IF NOT EXISTS order_payments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    order_id INTEGER NOT NULL REFERENCES orders(id),
    created_at TEXT NOT NULL,
    kind TEXT NOT NULL CHECK(kind IN ('sinal','estorno')),
    method TEXT NOT NULL,
    amount TEXT NOT NULL,
    cash_movement_id INTEGER,
    operator_name TEXT NOT NULL DEFAULT '',
    cloud_id TEXT
);
CREATE TABLE IF NOT EXISTS order_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    order_id INTEGER NOT NULL REFERENCES orders(id),
    at TEXT NOT NULL,
    from_status TEXT,
    to_status TEXT NOT NULL,
    operator_name TEXT NOT NULL DEFAULT '',
    note TEXT NOT NULL DEFAULT '',
    cloud_id TEXT
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_orders_cloud_id ON orders(cloud_id) WHERE cloud_id IS NOT NULL;
CREATE UNIQUE INDEX IF NOT EXISTS idx_order_payments_cloud_id ON order_payments(cloud_id) WHERE cloud_id IS NOT NULL;
CREATE UNIQUE INDEX IF NOT EXISTS idx_order_events_cloud_id ON order_events(cloud_id) WHERE cloud_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_orders_status_due ON orders(status, due_at);
CREATE INDEX IF NOT EXISTS idx_orders_number ON orders(number);
CREATE INDEX IF NOT EXISTS idx_order_payments_order ON order_payments(order_id);
CREATE INDEX IF NOT EXISTS idx_order_events_order ON order_events(order_id);
)sql";

// An order not yet delivered nor cancelled, as the partial indexes of the open orders read it.
constexpr const char* kOpenOrder = "status NOT IN ('entregue','cancelado')";

// A short tag of this computer, so two computers of a shop never hand out the same number:
// two characters without look-alikes (no 0/O, 1/I).
std::string new_terminal_tag() {
    // Thirty-two symbols, so each one is picked with a value modulo 32.
    static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    const std::string seed = new_uuid4();
    std::string tag;
    for (char c : seed) {
        if (tag.size() == 2) break;
        if (c == '-') continue;
        // A hex digit of the UUID becomes 0 to 15, and any other character counts as 0. With the
        // doubling and the position added, the first pick is an even index and the second an odd
        // one. For example, 'a' then '3' give indexes 20 and 7, the letters 'W' and 'H'.
        const int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : 0;
        tag += kAlphabet[(v * 2 + static_cast<int>(tag.size())) % 32];
    }
    return tag;
}

// Reads the stored status text into the enum. An unknown code throws, so no caller acts on a
// status outside the five the schema allows.
orders::Status status_of(const Row& order) {
    const auto s = orders::parse_status(order.text("status"));
    if (!s) throw StoreError("Situação do pedido desconhecida: " + order.text("status"));
    return *s;
}

}  // namespace

// Tables, added columns and indexes are all created under one transaction, so a store is never
// left with the tables but without the exchange columns.
void DB::ensure_order_schema() {
    sql::Transaction tx(conn_);
    conn_.exec(kOrderSchema);
    // The cloud exchange: an order changed here is dirty until sent (change_count tells a
    // change made while it was on its way); cloud_acked once the cloud holds it, so its
    // payments and events may follow; those are sent once each (cloud_sent). A store from
    // before the exchange sends everything.
    add_missing_column("orders", "cloud_dirty", "INTEGER NOT NULL DEFAULT 1");
    add_missing_column("orders", "change_count", "INTEGER NOT NULL DEFAULT 0");
    add_missing_column("orders", "cloud_acked", "INTEGER NOT NULL DEFAULT 0");
    add_missing_column("order_payments", "cloud_sent", "INTEGER NOT NULL DEFAULT 0");
    add_missing_column("order_events", "cloud_sent", "INTEGER NOT NULL DEFAULT 0");
    // The partial indexes hold only the rows still waiting for the cloud, so finding what to send
    // stays small however many orders the store keeps.
    conn_.exec(
        "CREATE INDEX IF NOT EXISTS idx_orders_cloud_dirty ON orders(id) WHERE cloud_dirty = 1;"
        "CREATE INDEX IF NOT EXISTS idx_order_payments_unsent ON order_payments(id) WHERE cloud_sent = 0;"
        "CREATE INDEX IF NOT EXISTS idx_order_events_unsent ON order_events(id) WHERE cloud_sent = 0;"
        // The open orders by due date: the orders page's list comes in its order from here,
        // and the home page's figures read nothing else (it holds the amounts). It replaces
        // the index of due dates alone of the first stores with orders.
        "DROP INDEX IF EXISTS idx_orders_open_due;"
        // The register's summary asks which of its movements were an order's.
        "CREATE INDEX IF NOT EXISTS idx_order_payments_movement ON order_payments(cash_movement_id) "
        "WHERE cash_movement_id IS NOT NULL;"
        "CREATE INDEX IF NOT EXISTS idx_orders_open_figures ON orders(due_at, id, total, paid, status) "
        "WHERE status NOT IN ('entregue','cancelado');");
    tx.commit();
}

// The tag is kept as a local flag, so it is generated once per computer and every later order
// reuses it. An empty stored value counts as none and is replaced.
std::string DB::terminal_tag() {
    if (auto tag = local_flag("terminal_tag"); tag && !tag->empty()) return *tag;
    const std::string tag = new_terminal_tag();
    set_local_flag("terminal_tag", tag);
    return tag;
}

// Validates, then writes the order and its first status event. The amounts are derived here from
// the lines, never taken from the caller.
std::int64_t DB::create_order(const OrderToStore& order) {
    require_open();
    const std::string name = trim(order.customer_name);
    if (name.empty()) throw StoreError("Informe o cliente do pedido.");
    if (order.items.empty()) throw StoreError("Adicione pelo menos um item ao pedido.");
    // A due moment needs at least date and minutes, that is 16 characters, before it is accepted.
    if (trim(order.due_at).size() < 16) throw StoreError("Informe a data e a hora de entrega do pedido.");
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    Decimal subtotal;
    // Line notes pair with items by position. An item past the end of line_notes gets an empty
    // note, so the two vectors may differ in length.
    for (std::size_t i = 0; i < order.items.size(); ++i) {
        const CartItem& item = order.items[i];
        if (dec(item.qty).signum() <= 0 || dec(item.price).is_negative())
            throw StoreError("Quantidade e preço inválidos no pedido.");
        subtotal += dec(item.line_amount());
        nlohmann::ordered_json line = to_json(item);
        line["note"] = cut_chars(trim(i < order.line_notes.size() ? order.line_notes[i] : std::string()), 500);
        lines.push_back(std::move(line));
    }
    // The sum of the unrounded line amounts is rounded once, to cents. The discount is then
    // checked against that rounded subtotal: with a subtotal of 50.00, a discount of 60.00 is
    // refused.
    subtotal = subtotal.quantize(2);
    const Decimal discount = dec(order.discount).quantize(2);
    if (discount.is_negative() || discount > subtotal) throw StoreError("Desconto do pedido inválido.");
    // The tag and the clock are read before the transaction opens, since terminal_tag may write a
    // flag of its own.
    const std::string tag = terminal_tag();
    const std::string now = now_text();

    sql::Transaction tx(conn_);
    execute(conn_,
            "INSERT INTO orders (number, created_at, due_at, status, status_at, customer_id, customer_name, "
            "customer_phone, customer_document, notes, items_json, subtotal, discount, total, quote_id, operator_name, "
            "cloud_id) VALUES ('', ?, ?, 'aguardando_arte', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            now, trim(order.due_at), now, order.customer_id, cut_chars(name, 180), cut_chars(trim(order.customer_phone), 40),
            cut_chars(trim(order.customer_document), 20), cut_chars(trim(order.notes), 2000),
            lines.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), money_text(subtotal),
            money_text(discount), money_text(subtotal - discount), order.quote_id, cut_chars(trim(order.operator_name), 120),
            new_uuid4());
    // The number needs the new rowid, so the row goes in with an empty number and is renamed at
    // once. Tag K7 and id 42 give "K7-42". Both writes sit in one transaction, so the blank number
    // is never seen.
    const std::int64_t id = conn_.last_insert_rowid();
    execute(conn_, "UPDATE orders SET number = ? WHERE id = ?", tag + "-" + std::to_string(id), id);
    // The history starts with an event from no status to the first one, so every order has at
    // least one event for the cloud merge to read.
    execute(conn_,
            "INSERT INTO order_events (order_id, at, from_status, to_status, operator_name, note, cloud_id) "
            "VALUES (?, ?, NULL, 'aguardando_arte', ?, '', ?)",
            id, now, cut_chars(trim(order.operator_name), 120), new_uuid4());
    tx.commit();
    return id;
}

// The order and its deposit share the outer transaction. A refused deposit (no open register for
// cash, or an amount the deposit rule rejects) throws before commit, so no order is kept without
// the deposit that was asked for.
std::int64_t DB::create_order(const OrderToStore& order, const std::vector<PaymentPart>& deposit) {
    require_open();
    sql::Transaction tx(conn_);
    const std::int64_t id = create_order(order);
    if (!deposit.empty()) add_order_deposit(id, deposit, order.operator_name);
    tx.commit();
    return id;
}

// Returns no value when the id is unknown, rather than throwing.
std::optional<Row> DB::order(std::int64_t order_id) {
    require_open();
    return query_one(conn_, "SELECT * FROM orders WHERE id = ?", order_id);
}

Rows DB::order_payments(std::int64_t order_id) {
    require_open();
    return query(conn_, "SELECT * FROM order_payments WHERE order_id = ? ORDER BY id", order_id);
}

Rows DB::order_events(std::int64_t order_id) {
    require_open();
    // History in time order, with the id breaking ties between events written at the same moment.
    return query(conn_, "SELECT * FROM order_events WHERE order_id = ? ORDER BY at, id", order_id);
}

// Adds deposit parts to an open order and returns the new amount paid.
Decimal DB::add_order_deposit(std::int64_t order_id, const std::vector<PaymentPart>& applied,
                              std::string_view operator_name) {
    require_open();
    Decimal sum;
    for (const PaymentPart& p : applied) {
        // Every part is rounded to cents before it is checked and summed, so a part of 0.004
        // counts as zero and is refused.
        if (dec(p.amount).quantize(2).signum() <= 0 || trim(p.method).empty())
            throw StoreError("Cada parte do sinal precisa de forma de pagamento e valor maior que zero.");
        sum += dec(p.amount).quantize(2);
    }
    if (sum.is_zero()) throw StoreError("Informe o valor do sinal.");
    sql::Transaction tx(conn_);
    const auto o = query_one(conn_, "SELECT * FROM orders WHERE id = ?", order_id);
    if (!o) throw StoreError("Pedido não encontrado.");
    const orders::Status status = status_of(*o);
    if (status == orders::Status::Delivered || status == orders::Status::Cancelled)
        throw StoreError("O pedido já está " + orders::status_text(status) + ".");
    // The new amount paid is checked against the total before anything is written. With a total of
    // 100.00, 30.00 already paid and a deposit of 20.00, the rule sees 50.00.
    const Decimal paid = o->amount("paid") + sum;
    if (const std::string problem = orders::deposit_problem(o->amount("total"), paid); !problem.empty())
        throw StoreError(problem);
    std::optional<std::int64_t> session;
    // The open register is looked up only when some of the deposit is cash. The latest session
    // without a closing time is the one credited.
    if (cash_part(applied).signum() > 0) {
        const auto open = scalar(conn_, "SELECT id FROM cash_sessions WHERE closed_at IS NULL ORDER BY id DESC LIMIT 1");
        if (!open) throw StoreError("Abra o caixa para receber o sinal em dinheiro.");
        session = open->integer();
    }
    const std::string now = now_text();
    const std::string who = cut_chars(trim(operator_name), 120);
    for (const PaymentPart& p : applied) {
        std::optional<std::int64_t> movement;
        const Decimal amount = dec(p.amount).quantize(2);
        // Only cash parts get a register movement. Other methods are recorded on the order alone,
        // with a null movement id.
        if (p.method == CASH_METHOD) {
            // The deposit's cash is counted by the session it came into, as an entry.
            execute(conn_,
                    "INSERT INTO cash_movements (session_id, created_at, kind, amount, reason) VALUES (?, ?, 'entrada', ?, ?)",
                    *session, now, money_text(amount), "Sinal do pedido " + o->text("number"));
            movement = conn_.last_insert_rowid();
        }
        execute(conn_,
                "INSERT INTO order_payments (order_id, created_at, kind, method, amount, cash_movement_id, operator_name, "
                "cloud_id) VALUES (?, ?, 'sinal', ?, ?, ?, ?, ?)",
                order_id, now, cut_chars(trim(p.method), 60), money_text(amount), movement, who, new_uuid4());
    }
    // Marking the order dirty and counting the change makes it go to the cloud again, even if a
    // send of the older version is under way.
    execute(conn_, "UPDATE orders SET paid = ?, cloud_dirty = 1, change_count = change_count + 1 WHERE id = ?",
            money_text(paid), order_id);
    tx.commit();
    return paid;
}

// Moves an order along its status rules, apart from cancelling.
void DB::move_order_status(std::int64_t order_id, orders::Status to, std::string_view operator_name,
                           std::string_view note) {
    require_open();
    // Cancelling must go through cancel_order, which also records the refunds of the deposit.
    if (to == orders::Status::Cancelled) throw StoreError("Use o cancelamento do pedido, que devolve o sinal.");
    sql::Transaction tx(conn_);
    const auto o = query_one(conn_, "SELECT * FROM orders WHERE id = ?", order_id);
    if (!o) throw StoreError("Pedido não encontrado.");
    const orders::Status from = status_of(*o);
    if (const std::string problem = orders::move_problem(from, to); !problem.empty()) throw StoreError(problem);
    // The transition is checked against the status just read inside the transaction, so the
    // event's from-status is the one actually replaced.
    record_order_status(order_id, from, to, operator_name, note);
    tx.commit();
}

// Opens no transaction and checks nothing: the callers validate the move and hold the transaction.
// The same moment is written as status_at and as the event's time, so the two always agree.
void DB::record_order_status(std::int64_t order_id, orders::Status from, orders::Status to,
                             std::string_view operator_name, std::string_view note) {
    const std::string now = now_text();
    execute(conn_,
            "UPDATE orders SET status = ?, status_at = ?, cloud_dirty = 1, change_count = change_count + 1 WHERE id = ?",
            orders::status_code(to), now, order_id);
    execute(conn_,
            "INSERT INTO order_events (order_id, at, from_status, to_status, operator_name, note, cloud_id) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            order_id, now, orders::status_code(from), orders::status_code(to), cut_chars(trim(operator_name), 120),
            cut_chars(trim(note), 500), new_uuid4());
}

// Cancels an order, refunds what it holds by method and returns those refunds.
OrderCancelOutcome DB::cancel_order(std::int64_t order_id, std::string_view operator_name, std::string_view reason,
                                    CashRefund cash) {
    require_open();
    const std::string why = trim(reason);
    if (why.empty()) throw StoreError("Informe o motivo do cancelamento do pedido.");
    sql::Transaction tx(conn_);
    const auto o = query_one(conn_, "SELECT * FROM orders WHERE id = ?", order_id);
    if (!o) throw StoreError("Pedido não encontrado.");
    const orders::Status from = status_of(*o);
    if (const std::string problem = orders::move_problem(from, orders::Status::Cancelled); !problem.empty())
        throw StoreError(problem);
    // What was paid, by method, as the deposits and earlier refunds left it.
    std::vector<PaymentPart> held;
    // Sums, per method, deposits minus earlier refunds. For example, deposits of 30.00 and 20.00
    // in cash and a 10.00 cash refund leave 40.00 held in cash.
    for (const Row& p : query(conn_, "SELECT kind, method, amount FROM order_payments WHERE order_id = ? ORDER BY id",
                              order_id)) {
        const Decimal amount = p.text("kind") == "estorno" ? -p.amount("amount") : p.amount("amount");
        auto it = std::find_if(held.begin(), held.end(), [&](const PaymentPart& h) { return h.method == p.text("method"); });
        if (it == held.end()) held.push_back(PaymentPart{p.text("method"), amount});
        else it->amount += amount;
    }
    OrderCancelOutcome out;
    // The refund plan is built from the per-method holdings and the order's recorded amount paid.
    out.refunds = refund_plan(held, o->amount("paid"));
    const std::string now = now_text();
    const std::string who = cut_chars(trim(operator_name), 120);
    for (const PaymentPart& r : out.refunds) {
        std::optional<std::int64_t> movement;
        // A cash refund comes out of the open register only when the caller asks for it. Otherwise
        // it is recorded on the order with no movement, and the register is untouched.
        if (r.method == CASH_METHOD && cash == CashRefund::InOpenSession) {
            const auto open = scalar(conn_, "SELECT id FROM cash_sessions WHERE closed_at IS NULL ORDER BY id DESC LIMIT 1");
            if (!open) throw StoreError("Abra o caixa para devolver o sinal em dinheiro.");
            execute(conn_,
                    "INSERT INTO cash_movements (session_id, created_at, kind, amount, reason) VALUES (?, ?, 'saida', ?, ?)",
                    open->integer(), now, money_text(r.amount),
                    cut_chars("Estorno do sinal do pedido " + o->text("number") + ": " + why, 300));
            movement = conn_.last_insert_rowid();
            // When several refunds touch the register, the outcome keeps the last movement made.
            out.cash_movement = movement;
        }
        execute(conn_,
                "INSERT INTO order_payments (order_id, created_at, kind, method, amount, cash_movement_id, operator_name, "
                "cloud_id) VALUES (?, ?, 'estorno', ?, ?, ?, ?, ?)",
                order_id, now, r.method, money_text(r.amount), movement, who, new_uuid4());
    }
    // Paid is cleared here. The dirty mark and the change count come from record_order_status in
    // the same transaction.
    execute(conn_, "UPDATE orders SET paid = '0.00' WHERE id = ?", order_id);
    record_order_status(order_id, from, orders::Status::Cancelled, operator_name, why);
    tx.commit();
    return out;
}

// Turns an order into a sale: the deposits already taken plus the balance received now. Returns
// the sale id.
std::int64_t DB::deliver_order(std::int64_t order_id, const std::vector<PaymentPart>& balance_parts,
                               std::string_view operator_name, const SaleDetails& details) {
    require_open();
    sql::Transaction tx(conn_);
    const auto o = query_one(conn_, "SELECT * FROM orders WHERE id = ?", order_id);
    if (!o) throw StoreError("Pedido não encontrado.");
    const orders::Status from = status_of(*o);
    if (const std::string problem = orders::delivery_problem(from); !problem.empty()) throw StoreError(problem);
    const Decimal total = o->amount("total");
    // The balance is what remains of the total after the recorded amount paid.
    const Decimal balance = orders::balance(total, o->amount("paid"));

    // The deposits, as received (an order still open has no refunds), then the balance.
    std::vector<SalePayment> rows;
    Decimal paid;
    for (const Row& p : query(conn_,
                              "SELECT id, method, amount FROM order_payments WHERE order_id = ? AND kind = 'sinal' ORDER BY id",
                              order_id)) {
        // The deposits go into the sale's payments as they were received, each carrying its order
        // payment id. Refunds are left out, since an order that can still be delivered has none.
        rows.push_back(SalePayment{p.text("method"), p.amount("amount"), p.amount("amount"), dec(0), true, p.integer("id")});
        paid += p.amount("amount");
    }
    Decimal change;
    bool cash_now = false;
    // A paid-up order must come with no new payment. An order with a balance must come with parts
    // that cover it exactly or with change.
    if (balance.is_zero()) {
        if (!balance_parts.empty()) throw StoreError("O pedido já está pago; não há saldo a receber.");
    } else {
        if (balance_parts.empty()) throw StoreError("Receba o saldo de " + money(balance) + " para entregar o pedido.");
        const SplitState split = evaluate_split(balance, balance_parts);
        if (!split.error.empty()) throw StoreError(split.error);
        if (!split.complete) throw StoreError("Falta receber " + money(split.missing) + " do saldo do pedido.");
        // Only the balance parts decide whether cash changes hands now. Deposits taken earlier in
        // cash do not count.
        for (SalePayment& part : applied_payment_rows(balance, balance_parts)) {
            cash_now = cash_now || part.method == CASH_METHOD;
            rows.push_back(std::move(part));
        }
        // Paid becomes the deposits plus what was handed over for the balance, change included.
        // The change is stored apart.
        paid += split.handed;
        change = split.change;
    }
    std::vector<PaymentPart> by_method;
    // The sale's payment label is built from the totals per method across deposits and balance.
    for (const SalePayment& r : rows) {
        auto it = std::find_if(by_method.begin(), by_method.end(), [&](const PaymentPart& p) { return p.method == r.method; });
        if (it == by_method.end()) by_method.push_back(PaymentPart{r.method, r.amount});
        else it->amount += r.amount;
    }
    if (by_method.empty()) throw StoreError("O pedido não tem pagamento registrado.");

    Cart cart;
    try {
        // The stored lines are read again as the sale's cart. Unreadable JSON becomes a store
        // error naming the order.
        for (const auto& line : nlohmann::json::parse(o->text("items_json"))) cart.push_back(cart_item_from_json(line));
    } catch (const std::exception&) {
        throw StoreError("Os itens do pedido " + o->text("number") + " não puderam ser lidos.");
    }
    SaleDetails sale = details;
    if (trim(sale.operator_name).empty()) sale.operator_name = operator_name;
    // The order's customer names the buyer when the document checks (stored without punctuation,
    // as the cloud accepts it); a document typed wrong on the order names nobody.
    if (trim(sale.buyer_document).empty()) {
        // A customer document that parses is stored as digits only, and it also brings in the
        // customer's name when none was given.
        if (const auto doc = fiscal::parse_document(o->text("customer_document"))) {
            sale.buyer_document = doc->digits;
            if (trim(sale.buyer_name).empty()) sale.buyer_name = o->text("customer_name");
        }
    }
    // The order's own subtotal and discount go to the sale, so the sale repeats the figures the
    // order was sold at.
    const std::int64_t sale_id = insert_sale(cart, o->amount("discount"), payment_label(by_method), paid, change, cash_now,
                                             sale, o->amount("subtotal"));
    insert_sale_payments(sale_id, rows);
    execute(conn_, "UPDATE sales SET order_id = ? WHERE id = ?", order_id, sale_id);
    // The order is marked as fully paid at its total and linked to the sale both ways. The event's
    // note names the sale number.
    execute(conn_, "UPDATE orders SET sale_id = ?, paid = ? WHERE id = ?", sale_id, money_text(total), order_id);
    record_order_status(order_id, from, orders::Status::Delivered, operator_name, "Venda nº " + std::to_string(sale_id));
    tx.commit();
    return sale_id;
}

// Lists orders by due date, filtered by open state, status or free text.
Rows DB::orders_list(const OrderFilter& filter) {
    require_open();
    std::string q = "SELECT * FROM orders WHERE 1 = 1";
    std::vector<std::string> args;
    if (filter.open_only) q += std::string(" AND ") + kOpenOrder;
    if (filter.status) {
        q += " AND status = ?";
        args.push_back(orders::status_code(*filter.status));
    }
    const std::string text = trim(filter.text);
    if (!text.empty()) {
        // The number as printed ("K7-42") or only its digits; the customer by name, document
        // or phone.
        std::string digits;
        for (char c : text)
            if (c >= '0' && c <= '9') digits += c;
        // The number is compared upper-cased, so "k7-42" finds "K7-42". The name is a
        // case-insensitive substring match.
        q += " AND (number = upper(?) OR instr(lower(customer_name), lower(?)) > 0";
        args.push_back(text);
        args.push_back(text);
        // A few digits are an order number; a phone or a document has seven or more.
        if (!digits.empty() && digits.size() < 7) {
            q += " OR substr(number, 4) = ?";
            args.push_back(std::to_string(std::stoll(digits)));
        } else if (!digits.empty()) {
            // Documents and phones as typed on the order: punctuation does not count.
            q += " OR instr(replace(replace(replace(customer_document, '.', ''), '-', ''), '/', ''), ?) > 0 OR "
                 "instr(replace(replace(replace(replace(replace(customer_phone, ' ', ''), '-', ''), '(', ''), ')', ''), "
                 "'+', ''), ?) > 0";
            // Seven or more digits search the document and the phone with their punctuation
            // removed.
            args.push_back(digits);
            args.push_back(digits);
        }
        q += ")";
    }
    // The limit is clamped: 0 asks for 1 row and 10000 for 5000. It is written into the SQL as a
    // number, while every typed value is bound.
    q += " ORDER BY due_at, id LIMIT " + std::to_string(std::clamp<std::int64_t>(filter.limit, 1, 5000));
    sql::Statement s = conn_.prepare(q);
    // Every argument is text and is bound in the order its placeholder was appended.
    for (std::size_t i = 0; i < args.size(); ++i) s.bind(static_cast<int>(i + 1), args[i]);
    return s.all();
}

namespace {

// Money as money_text writes it ("1234.50", "0.07") in whole cents; nothing for any other form.
std::optional<std::int64_t> plain_cents(std::string_view t) {
    // Accepts only digits with exactly two decimals and at most 15 characters, which keeps the
    // value within 64 bits. "1234.50" gives 123450, while "-1.00", "1.5" and "1,50" give nothing.
    if (t.size() < 4 || t.size() > 15 || t[t.size() - 3] != '.') return std::nullopt;
    std::int64_t cents = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (i == t.size() - 3) continue;
        if (t[i] < '0' || t[i] > '9') return std::nullopt;
        cents = cents * 10 + (t[i] - '0');
    }
    return cents;
}

}  // namespace

// Counts open, late and due-today orders and sums what remains to be received.
OrderFigures DB::order_figures() {
    require_open();
    OrderFigures f;
    const std::string now = now_text();
    // One pass over the open orders' covering index (status, due date, amounts), never the
    // table. The balances are summed in whole cents; an amount in another form (an older or
    // hand-edited file) is read by the rule of orders::balance.
    sql::Statement& s = conn_.cached(std::string("SELECT status, due_at, total, paid FROM orders WHERE ") + kOpenOrder);
    // The cached statement is reset by the guard on every exit, so the next call can step it
    // again.
    ResetGuard guard{s};
    std::int64_t cents = 0;
    Decimal other;
    while (s.step()) {
        const auto status = orders::parse_status(s.column(0).text());
        // Rows whose status cannot be read are ignored rather than failing the page.
        if (!status) continue;
        const orders::Due due = orders::due_state(*status, s.column(1).text(), now);
        if (due == orders::Due::Closed) continue;
        ++f.open;
        f.late += due == orders::Due::Late;
        f.due_today += due == orders::Due::Today;
        const Value total = s.column(2), paid = s.column(3);
        const auto total_cents = plain_cents(total.text()), paid_cents = plain_cents(paid.text());
        if (total_cents && paid_cents)
            cents += std::max<std::int64_t>(*total_cents - *paid_cents, 0);
        else
            other += orders::balance(total.amount(), paid.amount());
    }
    // Whole cents become money once, at the end: 123450 cents and 0.00 of other amounts give
    // 1234.50.
    f.receivable = Decimal(static_cast<long long>(cents)) * Decimal::parse("0.01") + other;
    return f;
}

// ======================================================================== cloud exchange
//
// Which change wins when two computers change the same order: nothing is lost and both end
// alike. Status changes (events) and payments are only ever added, so each computer keeps
// the union of both by cloud id. The order's status then follows from that history by
// orders::merged_status: a closed status ("Entregue", "Cancelado") reached on either computer
// wins, else the latest change by time (ties by cloud id). What was paid is recomputed from
// the joined payments (deposits less refunds); a delivered order keeps the amount of the
// computer that delivered it. The order's other fields (due date, notes, customer, lines)
// are taken from the cloud unless changed here and not yet sent. A deposit's cash movement
// stays with the computer that took it: it belongs to that computer's cash session.

namespace {

bool child_table(std::string_view table) { return table == "order_payments" || table == "order_events"; }

// A cloud moment as stored here (2025-03-07T14:05:09): the first 19 characters, blank when
// it does not start as a date.
std::string stored_moment(const std::string& text) {
    const std::string t = trim(text);
    // The check is that the year ends at index 4 and the time starts at index 10. A 16-character
    // moment with minutes only is kept whole, since the cut stops at the text's end.
    if (t.size() < 16 || t[4] != '-' || t[10] != 'T') return {};
    return t.substr(0, 19);
}

// Empty when the text does not parse as a number. Otherwise rounded to cents, so it compares equal
// to amounts stored here.
std::optional<Decimal> cloud_amount(const nlohmann::json& row, const char* key) {
    auto value = Decimal::try_parse(json_field_text(row, key));
    if (value) value = value->quantize(2);
    return value;
}

}  // namespace

// Returns one page of changed orders, taken after the given id in id order.
Rows DB::cloud_dirty_orders(std::int64_t after_id, std::size_t limit) {
    require_open();
    // A customer the cloud does not hold yet is left out of the reference, so the order is
    // never refused for it; its name, phone and document travel with the order.
    return query(conn_,
                 "SELECT o.*, c.cloud_id AS customer_cloud_id FROM orders o "
                 "LEFT JOIN customers c ON c.id = o.customer_id AND c.cloud_dirty = 0 "
                 "WHERE o.cloud_dirty = 1 AND o.id > ? ORDER BY o.id LIMIT ?",
                 after_id, static_cast<std::int64_t>(limit));
}

// Acknowledges a sent order. It stays dirty when change_count moved after it was read: read at 3,
// a deposit during the send makes 4, so it goes up again.
void DB::finish_order_sync(const Row& as_read) {
    require_open();
    execute(conn_,
            "UPDATE orders SET cloud_acked = 1, cloud_dirty = CASE WHEN change_count = ? THEN 0 ELSE cloud_dirty END "
            "WHERE id = ?",
            as_read.integer("change_count"), as_read.integer("id"));
}

// Only rows of orders the cloud already acknowledged are sent. A payment never reaches the cloud
// before its order.
Rows DB::cloud_unsent_order_rows(std::string_view table, std::int64_t after_id, std::size_t limit) {
    require_open();
    // The table name is concatenated into the SQL, so it is limited to the two child tables.
    if (!child_table(table)) throw std::invalid_argument("not a table of an order: " + std::string(table));
    return query(conn_,
                 "SELECT r.*, o.cloud_id AS order_cloud_id FROM " + std::string(table) +
                     " r JOIN orders o ON o.id = r.order_id WHERE r.cloud_sent = 0 AND o.cloud_acked = 1 AND r.id > ? "
                     "ORDER BY r.id LIMIT ?",
                 after_id, static_cast<std::int64_t>(limit));
}

void DB::set_order_rows_cloud_sent(std::string_view table, const std::vector<std::int64_t>& ids) {
    require_open();
    if (!child_table(table)) throw std::invalid_argument("not a table of an order: " + std::string(table));
    sql::Transaction tx(conn_);
    // Runs as one transaction, so a batch is marked sent all at once or not at all.
    for (std::int64_t id : ids) execute(conn_, "UPDATE " + std::string(table) + " SET cloud_sent = 1 WHERE id = ?", id);
    tx.commit();
}

// Given the cloud ids the cloud reports holding, an order believed sent but missing from that set
// is marked unsent, together with its payments and events.
void DB::set_orders_cloud_held(const std::set<std::string>& cloud_ids) {
    require_open();
    sql::Transaction tx(conn_);
    // Only orders that were acknowledged or are clean are examined. Dirty, unacknowledged ones are
    // already due to go up.
    for (const Row& o : query(conn_, "SELECT id, cloud_id FROM orders WHERE cloud_acked = 1 OR cloud_dirty = 0")) {
        if (cloud_ids.contains(o.text("cloud_id"))) continue;
        const std::int64_t id = o.integer("id");
        execute(conn_, "UPDATE orders SET cloud_dirty = 1, cloud_acked = 0 WHERE id = ?", id);
        execute(conn_, "UPDATE order_payments SET cloud_sent = 0 WHERE order_id = ?", id);
        execute(conn_, "UPDATE order_events SET cloud_sent = 0 WHERE order_id = ?", id);
    }
    tx.commit();
}

// Folds one cloud order, with its events and payments, into the local store under the rules
// described above.
DB::OrderMerge DB::merge_cloud_order(const nlohmann::json& row, const std::vector<nlohmann::json>& payments,
                                     const std::vector<nlohmann::json>& events) {
    require_open();
    OrderMerge merge;
    const std::string cloud_id = trim(json_field_text(row, "id"));
    if (cloud_id.empty()) {
        merge.skipped = "pedido sem id";
        return merge;
    }
    const std::string number = cut_chars(trim(json_field_text(row, "number")), 40);
    const std::string name = cut_chars(trim(json_field_text(row, "customer_name")), 180);
    const auto cloud_status = orders::parse_status(json_field_text(row, "status"));
    const auto subtotal = cloud_amount(row, "subtotal"), discount = cloud_amount(row, "discount"),
               total = cloud_amount(row, "total"), cloud_paid = cloud_amount(row, "paid");
    const std::string ordered_at = stored_moment(json_field_text(row, "ordered_at"));
    const std::string due_at = stored_moment(json_field_text(row, "due_at"));
    const std::string items = json_field_text(row, "items_json");
    const auto parsed_items = nlohmann::json::parse(items, nullptr, false);
    // Any missing or unreadable field, or lines that could not be sold, rejects the whole row
    // before any write.
    if (number.empty() || name.empty() || !cloud_status || !subtotal || !discount || !total || !cloud_paid ||
        ordered_at.empty() || due_at.empty() || !order_lines_sellable(parsed_items)) {
        merge.skipped = "pedido " + cloud_id + " com dados inválidos";
        return merge;
    }
    const std::string status_at = stored_moment(json_field_text(row, "status_at"));
    std::optional<std::int64_t> customer;
    if (const std::string c = trim(json_field_text(row, "customer_id")); !c.empty()) {
        // A customer the store does not hold leaves the reference empty. The name, phone and
        // document still come from the row.
        if (auto local = query_one(conn_, "SELECT id FROM customers WHERE cloud_id = ?", c)) customer = local->integer("id");
    }

    const std::string phone = cut_chars(trim(json_field_text(row, "customer_phone")), 40);
    const std::string document = cut_chars(trim(json_field_text(row, "customer_document")), 20);
    const std::string notes = cut_chars(trim(json_field_text(row, "notes")), 2000);
    const std::string operator_name = cut_chars(trim(json_field_text(row, "operator_name")), 120);

    sql::Transaction tx(conn_);
    auto local = query_one(conn_, "SELECT * FROM orders WHERE cloud_id = ?", cloud_id);
    // A new order arrives clean and acknowledged, since it came from the cloud.
    if (!local) {
        execute(conn_,
                "INSERT INTO orders (number, created_at, due_at, status, status_at, customer_id, customer_name, "
                "customer_phone, customer_document, notes, items_json, subtotal, discount, total, paid, operator_name, "
                "cloud_id, cloud_dirty, change_count, cloud_acked) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, 0, 1)",
                number, ordered_at, due_at, orders::status_code(*cloud_status), status_at.empty() ? ordered_at : status_at,
                customer, name, phone, document, notes, items, money_text(*subtotal), money_text(*discount),
                money_text(*total), money_text(*cloud_paid), operator_name, cloud_id);
        merge.inserted = true;
        merge.changed = true;
        // The row is read again so the code below has its local id.
        local = query_one(conn_, "SELECT * FROM orders WHERE cloud_id = ?", cloud_id);
    } else if (!local->flag("cloud_dirty") &&
               (local->text("number") != number || local->text("due_at") != due_at ||
                local->optional_integer("customer_id") != customer || local->text("customer_name") != name ||
                local->text("customer_phone") != phone || local->text("customer_document") != document ||
                local->text("notes") != notes || local->text("items_json") != items ||
                local->amount("subtotal") != *subtotal || local->amount("discount") != *discount ||
                local->amount("total") != *total || local->text("operator_name") != operator_name)) {
        // Not changed here since it was last sent: the cloud's fields are the order's.
        execute(conn_,
                "UPDATE orders SET number = ?, due_at = ?, customer_id = ?, customer_name = ?, customer_phone = ?, "
                "customer_document = ?, notes = ?, items_json = ?, subtotal = ?, discount = ?, total = ?, "
                "operator_name = ? WHERE id = ?",
                number, due_at, customer, name, phone, document, notes, items, money_text(*subtotal),
                money_text(*discount), money_text(*total), operator_name, local->integer("id"));
        merge.changed = true;
    }
    const std::int64_t order_id = local->integer("id");
    merge.id = order_id;
    // An order found here before but not yet acknowledged counts as held by the cloud now that it
    // comes back.
    execute(conn_, "UPDATE orders SET cloud_acked = 1 WHERE id = ? AND cloud_acked = 0", order_id);

    // The other computer's events and payments, each once; a payment's cash stays where it was taken.
    for (const nlohmann::json& e : events) {
        const std::string id = trim(json_field_text(e, "id"));
        const auto to = orders::parse_status(json_field_text(e, "to_status"));
        const std::string from = json_field_text(e, "from_status");
        const std::string at = stored_moment(json_field_text(e, "at"));
        // Each invalid event is skipped alone, and the merge message keeps the last problem seen.
        // An event naming another order is refused.
        if (id.empty() || !to || at.empty() || (!from.empty() && !orders::parse_status(from)) ||
            trim(json_field_text(e, "order_id")) != cloud_id) {
            merge.skipped = "histórico do pedido " + number + " com dados inválidos";
            continue;
        }
        // An event whose cloud id is already stored is ignored, so repeated merges add nothing.
        if (query_one(conn_, "SELECT id FROM order_events WHERE cloud_id = ?", id)) continue;
        execute(conn_,
                "INSERT INTO order_events (order_id, at, from_status, to_status, operator_name, note, cloud_id, cloud_sent) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, 1)",
                order_id, at, from.empty() ? std::optional<std::string>() : std::optional<std::string>(from),
                orders::status_code(*to), cut_chars(trim(json_field_text(e, "operator_name")), 120),
                cut_chars(trim(json_field_text(e, "note")), 500), id);
        merge.changed = true;
    }
    // Payments arrive marked as sent and with no cash movement, so they never touch this
    // computer's register.
    for (const nlohmann::json& p : payments) {
        const std::string id = trim(json_field_text(p, "id"));
        const std::string kind = json_field_text(p, "kind");
        const std::string method = cut_chars(trim(json_field_text(p, "method")), 60);
        const auto amount = cloud_amount(p, "amount");
        const std::string at = stored_moment(json_field_text(p, "received_at"));
        // Only positive deposits and refunds of this order, with a method and a moment, are kept.
        if (id.empty() || (kind != "sinal" && kind != "estorno") || method.empty() || !amount ||
            amount->signum() <= 0 || at.empty() || trim(json_field_text(p, "order_id")) != cloud_id) {
            merge.skipped = "pagamento do pedido " + number + " com dados inválidos";
            continue;
        }
        if (query_one(conn_, "SELECT id FROM order_payments WHERE cloud_id = ?", id)) continue;
        execute(conn_,
                "INSERT INTO order_payments (order_id, created_at, kind, method, amount, cash_movement_id, operator_name, "
                "cloud_id, cloud_sent) VALUES (?, ?, ?, ?, ?, NULL, ?, ?, 1)",
                order_id, at, kind, method, money_text(*amount), cut_chars(trim(json_field_text(p, "operator_name")), 120),
                id);
        merge.changed = true;
    }

    // The status and what was paid, from the joined history.
    std::vector<orders::StatusEvent> history;
    for (const Row& e : query(conn_, "SELECT at, cloud_id, to_status FROM order_events WHERE order_id = ?", order_id)) {
        if (const auto to = orders::parse_status(e.text("to_status")))
            history.push_back(orders::StatusEvent{e.text("at"), e.text("cloud_id"), *to});
    }
    // Without a usable history the stored status and its moment remain.
    const Row current = *query_one(conn_, "SELECT status, status_at, paid FROM orders WHERE id = ?", order_id);
    std::string status = current.text("status"), moment = current.text("status_at");
    if (const auto chosen = orders::merged_status(history)) {
        status = orders::status_code(chosen->to);
        moment = chosen->at;
    }
    Decimal paid = current.amount("paid");
    // An order not delivered has its amount paid recomputed from all joined payments, deposits
    // minus refunds: 50.00 and 30.00 deposited with 30.00 refunded give 50.00.
    if (status != orders::status_code(orders::Status::Delivered)) {
        paid = Decimal{};
        for (const Row& p : query(conn_, "SELECT kind, amount FROM order_payments WHERE order_id = ?", order_id))
            paid += p.text("kind") == "estorno" ? -p.amount("amount") : p.amount("amount");
    } else if (current.text("status") != status) {
        paid = *cloud_paid;  // delivered on the other computer: its amount
    }
    // The order is written only when something differs, so a repeated merge reports no change.
    if (status != current.text("status") || moment != current.text("status_at") || paid != current.amount("paid")) {
        execute(conn_, "UPDATE orders SET status = ?, status_at = ?, paid = ? WHERE id = ?", status, moment,
                money_text(paid), order_id);
        merge.changed = true;
    }
    // The cloud's copy differs from the joined one: it goes up again.
    if (status != orders::status_code(*cloud_status) || paid != *cloud_paid) {
        execute(conn_, "UPDATE orders SET cloud_dirty = 1, change_count = change_count + 1 WHERE id = ?", order_id);
        merge.resend = true;
    }
    tx.commit();
    return merge;
}

}  // namespace nimbra
