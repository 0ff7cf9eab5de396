// The store: cash sessions and movements.
#include "app/store/db.h"

#include <algorithm>

#include "app/store/statements.h"

namespace nimbra {

using namespace store_detail;

// ======================================================================== cash register

std::optional<Row> DB::current_cash_session() {
    // The open session is the one with no closed_at; if several are open, the highest id wins, the
    // same rule add_cash_movement and close_cash_session use.
    require_open();
    return query_one(conn_, "SELECT * FROM cash_sessions WHERE closed_at IS NULL ORDER BY id DESC LIMIT 1");
}

std::int64_t DB::open_cash_session(const Decimal& opening_amount) {
    require_open();
    // The sign check runs on the value dec gives, which is also the value stored, so a zero
    // opening amount is accepted and only a negative one is refused.
    const Decimal amount = dec(opening_amount);
    if (amount.is_negative()) throw StoreError("O saldo inicial não pode ser negativo.");
    // The look for an open session and the insert share one transaction; the throw leaves it
    // uncommitted, so a refused open writes nothing.
    sql::Transaction tx(conn_);
    if (scalar(conn_, "SELECT id FROM cash_sessions WHERE closed_at IS NULL LIMIT 1")) {
        throw StoreError("Já existe um caixa aberto neste computador.");
    }
    execute(conn_, "INSERT INTO cash_sessions (opened_at, opening_amount) VALUES (?, ?)", now_text(),
            money_text(amount));
    const std::int64_t id = conn_.last_insert_rowid();
    tx.commit();
    return id;
}

Rows DB::cash_movements(std::int64_t session_id) {
    require_open();
    return query(conn_, "SELECT * FROM cash_movements WHERE session_id = ? ORDER BY id", session_id);
}

void DB::add_cash_movement(std::string_view kind, const Decimal& amount, std::string_view reason) {
    require_open();
    const Decimal value = dec(amount);
    const std::string why = trim(reason);
    // kind must be exactly "entrada" or "saida"; an amount of zero or below, or a reason that is
    // blank after trimming, is refused before any lookup.
    if ((kind != "entrada" && kind != "saida") || value.signum() <= 0 || why.empty()) {
        throw StoreError("Informe tipo, valor positivo e motivo da movimentação.");
    }
    sql::Transaction tx(conn_);
    // The movement joins the newest open session; with none open, the throw leaves the transaction
    // uncommitted and nothing is written.
    const auto open = scalar(conn_, "SELECT id FROM cash_sessions WHERE closed_at IS NULL ORDER BY id DESC LIMIT 1");
    if (!open) throw StoreError("Abra o caixa antes de registrar uma movimentação.");
    execute(conn_, "INSERT INTO cash_movements (session_id, created_at, kind, amount, reason) VALUES (?, ?, ?, ?, ?)",
            open->integer(), now_text(), kind, money_text(value), cut_chars(why, 300));
    tx.commit();
}

CashSummary DB::cash_summary(std::int64_t session_id) {
    require_open();
    auto session = query_one(conn_, "SELECT * FROM cash_sessions WHERE id = ?", session_id);
    if (!session) throw StoreError("Caixa não encontrado.");
    CashSummary s;
    s.session = *session;
    s.cash_sales = dec(0);
    s.income = dec(0);
    s.expense = dec(0);
    // A sale paid in parts brings its cash part; an order's deposit (prepaid) came in as a
    // movement on its own day and is not counted again. Older sales: the total of a cash sale.
    for (const Row& r : query(conn_,
                              "SELECT s.id, s.total, (SELECT count(*) FROM sale_payments p WHERE p.sale_id = s.id) AS parts, "
                              "(SELECT group_concat(p.amount, ' ') FROM sale_payments p WHERE p.sale_id = s.id "
                              "AND p.method = 'Dinheiro' AND p.prepaid = 0) AS cash FROM sales s "
                              "WHERE s.cash_session_id = ? AND (s.payment = 'Dinheiro' OR EXISTS "
                              "(SELECT 1 FROM sale_payments p WHERE p.sale_id = s.id AND p.method = 'Dinheiro' AND p.prepaid = 0))",
                              session_id)) {
        Decimal cash;
        // A sale with no rows in sale_payments counts its whole total; a sale with parts counts
        // only its non-prepaid cash parts, which the query hands over as one space-separated text.
        if (r.integer("parts") == 0) {
            cash = r.amount("total");
        } else {
            const std::string amounts = r.text("cash");
            // Walks that text piece by piece: with "10.00 5.50" the first find gives end 5 and
            // adds 10.00; the next find fails, min clamps end to the size 10 and 5.50 is added;
            // then at reaches 11 and the loop ends.
            for (std::size_t at = 0; at < amounts.size();) {
                const std::size_t end = std::min(amounts.find(' ', at), amounts.size());
                cash += dec(amounts.substr(at, end - at));
                at = end + 1;
            }
        }
        s.cash_sales += cash;
        // Every listed sale is counted, including one that has parts but an empty cash text.
        ++s.cash_sale_count;
    }
    s.refunds = dec(0);
    s.order_deposits = dec(0);
    s.order_refunds = dec(0);
    // A movement an order's payment points to is a deposit ("sinal") or its refund ("estorno").
    for (const Row& r : query(conn_,
                              "SELECT m.kind, m.amount, m.sale_id, "
                              "EXISTS (SELECT 1 FROM order_payments p WHERE p.cash_movement_id = m.id) AS of_order "
                              "FROM cash_movements m WHERE m.session_id = ?",
                              session_id)) {
        // of_order marks a movement that some order_payments row points at.
        const bool of_order = r.integer("of_order") != 0;
        // Every entrada adds to income; those of an order are also tracked apart as deposits,
        // still inside income.
        if (r.text("kind") == "entrada") {
            s.income += r.amount("amount");
            if (of_order) s.order_deposits += r.amount("amount");
        } else if (r.text("kind") == "saida" && !r.is_null("sale_id")) {
            s.refunds += r.amount("amount");
        } else if (r.text("kind") == "saida") {
            s.expense += r.amount("amount");
            if (of_order) s.order_refunds += r.amount("amount");
        }
    }
    // A cash sale counts where its money came in; its refund leaves where it was handed back,
    // so a closed session's figures never change afterwards.
    s.expected = dec(session->amount("opening_amount") + s.cash_sales + s.income - s.expense - s.refunds);
    // Expected is opening + cash sales + income − expense − refunds, e.g. 100 + 50 + 20 − 10 − 5 =
    // 155. Only a closed session has a counted amount; a count of 150 then gives a difference of
    // −5.
    if (!session->is_null("closed_at")) {
        s.counted = session->amount("counted_amount");
        s.difference = dec(*s.counted - s.expected);
    }
    return s;
}

CashSummary DB::close_cash_session(const Decimal& counted_amount, std::string_view note) {
    require_open();
    const Decimal counted = dec(counted_amount);
    // A counted amount of zero is accepted; only a negative one is refused.
    if (counted.is_negative()) throw StoreError("O valor conferido não pode ser negativo.");
    std::int64_t session_id = 0;
    {
        // The block scope ends the transaction before cash_summary runs, so the summary reads the
        // session with closed_at and counted_amount already written.
        sql::Transaction tx(conn_);
        const auto open = scalar(conn_, "SELECT id FROM cash_sessions WHERE closed_at IS NULL ORDER BY id DESC LIMIT 1");
        if (!open) throw StoreError("Não há caixa aberto.");
        session_id = open->integer();
        // The closed_at IS NULL guard keeps a session that is already closed from being
        // overwritten; the note is trimmed and cut to 500 characters.
        execute(conn_,
                "UPDATE cash_sessions SET closed_at = ?, counted_amount = ?, closing_note = ? "
                "WHERE id = ? AND closed_at IS NULL",
                now_text(), money_text(counted), cut_chars(trim(note), 500), session_id);
        tx.commit();
    }
    return cash_summary(session_id);
}

Rows DB::recent_cash_sessions() {
    require_open();
    // The 30 newest sessions by id, open and closed alike.
    return query(conn_, "SELECT * FROM cash_sessions ORDER BY id DESC LIMIT 30");
}

}  // namespace nimbra
