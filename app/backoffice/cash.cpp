/*
 * Turns the store's cash-register records into the strings the cash page shows, and builds the
 * texts of the opening, closing and blind-count dialogs. load_cash_view queries the store afresh
 * on each call and keeps no state between calls. It reads today's sales made outside any register,
 * the open session with its movements, and the recently closed sessions. The remaining functions
 * only format the amounts they are given.
 */
#include "app/backoffice/cash.h"

#include <algorithm>
#include <cctype>

#include "app/backoffice/stored_values.h"
#include "app/store/db.h"

namespace nimbra::backoffice {

std::string cash_outside_line(const CashOutsideSessions& day) {
    // With no such sales the line is empty, and the page treats that as the signal to hide its
    // warning label.
    if (day.count == 0) return {};
    // Cents are converted to reais by multiplying by the Decimal 0.01 rather than using binary
    // floating point. For example, 8460 cents becomes 84.60, which money formats for display.
    return "⚠ Hoje: " + std::to_string(day.count) + " venda(s) em dinheiro fora do caixa • " +
           money(Decimal(static_cast<long long>(day.total_cents)) * Decimal::parse("0.01")) +
           " (fora do saldo esperado)";
}

CashView load_cash_view(DB& db) {
    CashView view;
    // The store's own "now", so a store clock in tests and the stamps of sales agree.
    view.outside_line = cash_outside_line(db.cash_outside_sessions(db.now_text().substr(0, 10)));
    if (const std::optional<Row> session = db.current_cash_session()) {
        const std::int64_t id = session->integer("id");
        const CashSummary summary = db.cash_summary(id);
        view.open_session = id;
        view.status = "Aberto #" + std::to_string(id);
        view.expected = money(summary.expected);
        view.cash_sales = std::to_string(summary.cash_sale_count);
        Rows movements = db.cash_movements(id);
        // Reversing the store's order gives the newest-first listing that CashView describes. The
        // opening row is appended afterwards, so it always sits below every movement of the
        // session.
        std::reverse(movements.begin(), movements.end());
        for (const Row& m : movements)
            view.rows.push_back({shown_moment(m.text("created_at")), cash_kind_label(m.text("kind")),
                                 money(stored_amount(m, "amount")), m.text("reason")});
        view.rows.push_back({shown_moment(session->text("opened_at")), "Abertura",
                             money(stored_amount(*session, "opening_amount")), "Caixa nº " + std::to_string(id)});
    }
    // Only sessions with a closed_at value become rows, so an open session is never listed as a
    // closing. Each closed session costs one extra cash_summary query.
    for (const Row& s : db.recent_cash_sessions()) {
        if (!has_value(s, "closed_at")) continue;
        const std::int64_t id = s.integer("id");
        const CashSummary summary = db.cash_summary(id);
        view.rows.push_back({shown_moment(s.text("closed_at")), "Fechamento #" + std::to_string(id),
                             money(summary.expected),
                             "Contado: " + money(summary.counted.value_or(Decimal(0))) +
                                 " | Diferença: " + money(summary.difference.value_or(Decimal(0)))});
    }
    return view;
}

std::string cash_kind_label(std::string_view kind) {
    std::string out(kind);
    // Each byte goes through unsigned char so std::tolower stays defined for bytes above 127. Only
    // single-byte letters change case: "SAIDA" becomes "saida" here and then "Saida" on the next
    // line.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

// Any kind other than "entrada", including an empty or unknown kind, is titled as a withdrawal.
std::string cash_movement_title(std::string_view kind) { return kind == "entrada" ? "Reforço" : "Sangria"; }

std::string cash_close_prompt(const Decimal& expected) {
    return "Esperado: " + money(expected) + "\nDigite o valor em dinheiro conferido no caixa (R$):";
}

std::string cash_close_question(const Decimal& expected, const Decimal& counted) {
    // The difference is counted minus expected, so a shortfall is negative. For example, expected
    // 100,00 and counted 95,50 gives a difference of -4,50.
    return "Esperado: " + money(expected) + "\nContado: " + money(counted) + "\nDiferença: " +
           money(counted - expected) + "\n\nConfirmar fechamento?";
}

std::string cash_closed_message(const Decimal& difference) { return "Caixa fechado. Diferença: " + money(difference); }

std::string cash_blind_close_question(const CashSummary& summary, const Decimal& counted) {
    // Order deposits are taken out of income, and order refunds out of expense, so each amount
    // appears on exactly one line. For example, an income of 150 that includes 50 of deposits
    // shows "Sinais de pedidos" 50 and "Reforços" 100. The deposit and refund lines appear only
    // when their amounts are positive.
    return "Contado: " + money(counted) + "\nEsperado: " + money(summary.expected) + "\nDiferença: " +
           money(counted - summary.expected) + "\n\nMovimentos deste caixa:\n• Abertura: " +
           money(summary.session.amount("opening_amount")) + "\n• Vendas em dinheiro (" +
           std::to_string(summary.cash_sale_count) + "): " + money(summary.cash_sales) +
           // Orders' deposits and their refunds are said apart, only when there are any.
           (summary.order_deposits.signum() > 0 ? "\n• Sinais de pedidos: " + money(summary.order_deposits) : "") +
           "\n• Reforços: " + money(summary.income - summary.order_deposits) + "\n• Sangrias: " +
           money(summary.expense - summary.order_refunds) +
           (summary.order_refunds.signum() > 0 ? "\n• Estornos de sinais: " + money(summary.order_refunds) : "") +
           "\n• Devoluções a clientes: " + money(summary.refunds) + "\n\nConfirmar fechamento?";
}

}  // namespace nimbra::backoffice
