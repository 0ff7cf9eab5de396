// The store: sales paid in parts, and how a refund is split over them.
#include "app/store/db.h"

#include <algorithm>

#include "app/store/statements.h"

namespace nimbra {

using namespace store_detail;

namespace {

// One row per method as applied (cash net of change). Order deposits come first, prepaid.
// Older sales have no rows: they read as one payment (DB::sale_payments).
constexpr const char* kSalePaymentsTable = R"sql(
CREATE TABLE IF NOT EXISTS sale_payments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    sale_id INTEGER NOT NULL REFERENCES sales(id),
    position INTEGER NOT NULL,
    method TEXT NOT NULL,
    amount TEXT NOT NULL,
    handed TEXT NOT NULL,
    refunded TEXT NOT NULL DEFAULT '0.00',
    prepaid INTEGER NOT NULL DEFAULT 0 CHECK(prepaid IN (0, 1)),
    order_payment_id INTEGER,
    UNIQUE (sale_id, position)
);
)sql";

}  // namespace

void DB::ensure_sale_payment_schema() {
    sql::Transaction tx(conn_);
    conn_.exec(kSalePaymentsTable);
    // The sale made when an order is delivered names its order.
    add_missing_column("sales", "order_id", "INTEGER");
    tx.commit();
}

void DB::insert_sale_payments(std::int64_t sale_id, const std::vector<SalePayment>& parts) {
    // Positions run from 0 in the order of the parts, which keeps the pair of sale and position
    // unique. Every part starts with nothing refunded.
    std::int64_t position = 0;
    for (const SalePayment& p : parts) {
        execute(conn_,
                "INSERT INTO sale_payments (sale_id, position, method, amount, handed, refunded, prepaid, "
                "order_payment_id) VALUES (?, ?, ?, ?, ?, '0.00', ?, ?)",
                sale_id, position++, cut_chars(trim(p.method), 60), money_text(p.amount), money_text(p.handed),
                p.prepaid ? 1 : 0, p.order_payment_id);
    }
}

std::vector<SalePayment> applied_payment_rows(const Decimal& total, const std::vector<PaymentPart>& handed) {
    std::vector<SalePayment> rows;
    // The handed figure for each applied method adds up every handed part of that method. Cash
    // handed as 50.00 and 20.00 is stored as 70.00 handed.
    for (const PaymentPart& a : applied_parts(total, handed)) {
        Decimal given;
        for (const PaymentPart& h : handed)
            if (h.method == a.method) given += dec(h.amount);
        rows.push_back(SalePayment{a.method, dec(a.amount), dec(given), dec(0), false, std::nullopt});
    }
    return rows;
}

std::int64_t DB::save_sale(const Cart& items, const Decimal& discount, const std::vector<PaymentPart>& handed,
                           const SaleDetails& details) {
    require_open();
    const Decimal total = cart_sale_total(items, discount);
    // Every check runs before the transaction. A split that is not complete throws with the
    // missing amount.
    if (handed.empty()) throw StoreError("Informe a forma de pagamento.");
    const SplitState split = evaluate_split(total, handed);
    if (!split.error.empty()) throw StoreError(split.error);
    if (!split.complete) throw StoreError("Falta receber " + money(split.missing) + ".");
    const std::vector<SalePayment> rows = applied_payment_rows(total, handed);
    std::vector<PaymentPart> applied;
    for (const SalePayment& r : rows) applied.push_back(PaymentPart{r.method, r.amount});
    sql::Transaction tx(conn_);
    // Only the applied amounts make the payment label and the cash flag, which is set when applied
    // cash is above zero; the handed total and change come from the split.
    const std::int64_t sale_id = insert_sale(items, discount, payment_label(applied), split.handed, split.change,
                                             cash_part(applied).signum() > 0, details);
    insert_sale_payments(sale_id, rows);
    tx.commit();
    return sale_id;
}

std::vector<SalePayment> DB::sale_payments(std::int64_t sale_id) {
    require_open();
    std::vector<SalePayment> out;
    for (const Row& r : query(conn_, "SELECT * FROM sale_payments WHERE sale_id = ? ORDER BY position", sale_id)) {
        SalePayment p{r.text("method"), r.amount("amount"), r.amount("handed"), r.amount("refunded"),
                      r.integer("prepaid") != 0, std::nullopt};
        if (!r.is_null("order_payment_id")) p.order_payment_id = r.integer("order_payment_id");
        out.push_back(std::move(p));
    }
    // A sale with payment rows returns them. Otherwise it is read as one payment from its own
    // columns, and an unknown sale gives an empty list.
    if (!out.empty()) return out;
    const auto sale = query_one(conn_, "SELECT payment, total, paid_amount, refunded_amount FROM sales WHERE id = ?",
                                sale_id);
    if (!sale) return out;
    out.push_back(SalePayment{sale->text("payment"), sale->amount("total"), sale->amount("paid_amount"),
                              sale->amount("refunded_amount"), false, std::nullopt});
    return out;
}

std::vector<PaymentPart> DB::refund_parts(const Row& sale, const Decimal& amount) {
    const Rows rows = query(conn_, "SELECT id, method, amount, refunded FROM sale_payments WHERE sale_id = ? ORDER BY position",
                            sale.integer("id"));
    // A sale with no payment rows is planned as one payment of its whole total, and nothing is
    // written back.
    if (rows.empty()) return refund_plan({PaymentPart{sale.text("payment"), sale.amount("total")}}, amount);
    std::vector<PaymentPart> left;
    std::vector<Decimal> refunded;
    for (const Row& r : rows) {
        refunded.push_back(r.amount("refunded"));
        // Each row's remainder is its amount less what it has refunded, never below zero, so a
        // refunded row takes nothing more.
        left.push_back(PaymentPart{r.text("method"), std::max(dec(r.amount("amount") - refunded.back()), Decimal{})});
    }
    const std::vector<PaymentPart> plan = refund_plan(left, amount);
    // Each step of the plan goes back to rows of its method in the plan's own order: cash
    // from the first, the others from the last.
    std::vector<PaymentPart> by_method;
    for (const PaymentPart& step : plan) {
        Decimal due = step.amount;
        const bool cash = step.method == CASH_METHOD;
        for (std::size_t k = 0; k < rows.size() && due.signum() > 0; ++k) {
            // Cash rows are walked from the first and other methods from the last. For example,
            // card rows of 30.00 then 20.00 with a card step of 25.00 take 20.00 from the second
            // row and 5.00 from the first.
            const std::size_t i = cash ? k : rows.size() - 1 - k;
            if (left[i].method != step.method) continue;
            const Decimal taken = std::min(due, left[i].amount);
            left[i].amount -= taken;
            refunded[i] += taken;
            due -= taken;
        }
        auto it = std::find_if(by_method.begin(), by_method.end(),
                               [&](const PaymentPart& p) { return p.method == step.method; });
        // Steps of the same method are merged, so the caller gets one part per method in the order
        // of first use.
        if (it == by_method.end()) by_method.push_back(step);
        else it->amount += step.amount;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Only rows whose refunded amount changed are written back.
        if (refunded[i] != rows[i].amount("refunded"))
            execute(conn_, "UPDATE sale_payments SET refunded = ? WHERE id = ?", money_text(refunded[i]),
                    rows[i].integer("id"));
    }
    return by_method;
}

}  // namespace nimbra
