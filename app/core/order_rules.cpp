/*
 * Encodes the order lifecycle: one table gives each Status its stored code and display text, and
 * the move, delivery and deposit checks return Portuguese refusal text, empty when allowed. Other
 * helpers compute deposits and balances, classify due times, build the customer's message and
 * link, and pick one status from merged histories.
 */
#include "app/core/order_rules.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <tuple>

namespace nimbra::orders {

namespace {

struct StatusNames {
    Status status;
    const char* code;
    const char* text;
};

constexpr std::array<StatusNames, 5> kStatuses = {{
    {Status::AwaitingArt, "aguardando_arte", "Aguardando arte"},
    {Status::InProduction, "em_producao", "Em produção"},
    {Status::Ready, "pronto", "Pronto para retirada"},
    {Status::Delivered, "entregue", "Entregue"},
    {Status::Cancelled, "cancelado", "Cancelado"},
}};

const StatusNames& names(Status s) {
    // The match is dereferenced unchecked, so every Status needs a row in kStatuses.
    return *std::find_if(kStatuses.begin(), kStatuses.end(), [&](const StatusNames& n) { return n.status == s; });
}

bool closed(Status s) { return s == Status::Delivered || s == Status::Cancelled; }

// Uses the enumerator value, so adjacency in move_problem follows the enum's numbering, not the
// table's order.
int step(Status s) { return static_cast<int>(s); }

// "entregue", "cancelado": the status inside a sentence.
std::string lower_status(Status s) {
    std::string t = names(s).text;
    // ASCII arithmetic, relying on each text beginning with an uppercase ASCII letter.
    t[0] = static_cast<char>(t[0] - 'A' + 'a');
    return t;
}

}  // namespace

std::string status_code(Status s) { return names(s).code; }
std::string status_text(Status s) { return names(s).text; }

std::optional<Status> parse_status(std::string_view code) {
    for (const StatusNames& n : kStatuses)
        if (code == n.code) return n.status;
    return std::nullopt;
}

std::string move_problem(Status from, Status to) {
    // Closed states are checked first, so even cancelling a delivered order is refused; cancelling
    // any open order passes, and delivery has its own path.
    if (closed(from)) return "O pedido já está " + lower_status(from) + " e não muda mais de situação.";
    if (from == to) return "O pedido já está nessa situação.";
    if (to == Status::Cancelled) return {};
    if (to == Status::Delivered) return "Use \"Entregar\" para receber o saldo e registrar a venda.";
    if (std::abs(step(to) - step(from)) != 1)
        return "De \"" + status_text(from) + "\" o pedido vai só para a situação seguinte ou a anterior.";
    return {};
}

std::string delivery_problem(Status from) {
    if (from == Status::Ready) return {};
    if (closed(from)) return "O pedido já está " + lower_status(from) + ".";
    return "Só um pedido \"Pronto para retirada\" pode ser entregue.";
}

std::string deposit_problem(const Decimal& total, const Decimal& deposit) {
    const Decimal d = deposit.quantize(2);
    if (d.is_negative()) return "O sinal não pode ser negativo.";
    // Both sides are compared at two places, so a deposit equal to the total passes, and -0.004
    // rounds to zero and is not refused as negative.
    if (d > total.quantize(2)) return "O sinal (" + money(d) + ") passa do total do pedido (" + money(total) + ").";
    return {};
}

// 99.99 / 2 at two places is 4999 remainder 100 over 200, a tie that HalfUp sends to 50.00.
Decimal half_deposit(const Decimal& total) { return total.divide(dec(2), 2); }

Decimal balance(const Decimal& total, const Decimal& paid) {
    return std::max(total.quantize(2) - paid.quantize(2), Decimal{});
}

Due due_state(Status s, std::string_view due_at, std::string_view now) {
    if (closed(s)) return Due::Closed;
    if (due_at.size() < 10 || now.size() < 10) return Due::Later;
    // Text comparison orders correctly only when both sides share one fixed timestamp layout; a
    // due time earlier on the same date is Late, not Today.
    if (due_at < now) return Due::Late;
    if (due_at.substr(0, 10) == now.substr(0, 10)) return Due::Today;
    return Due::Later;
}

std::optional<std::string> whatsapp_link(std::string_view phone, std::string_view message, std::string* error) {
    std::string digits;
    for (char c : phone)
        if (c >= '0' && c <= '9') digits += c;
    // Twelve or thirteen digits must already start with 55. Ten or eleven digits get 55 prefixed.
    // Any other length is refused.
    if (digits.size() == 12 || digits.size() == 13) {
        if (digits.rfind("55", 0) != 0) digits.clear();
    } else if (digits.size() == 10 || digits.size() == 11) {
        digits = "55" + digits;
    } else {
        digits.clear();
    }
    if (digits.empty()) {
        if (error)
            *error = phone.empty() ? "O cliente não tem telefone cadastrado."
                                   : "O telefone do cliente não é um celular brasileiro com DDD.";
        return std::nullopt;
    }
    // Percent-encoding of the UTF-8 bytes: only unreserved characters go as they are.
    std::string text;
    for (unsigned char c : message) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.' || c == '~';
        if (plain) {
            text += static_cast<char>(c);
        } else {
            char buf[4];
            // Writes a percent sign and two uppercase hex digits, which fits the four-byte buffer;
            // each byte of a multi-byte character is encoded alone.
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            text += buf;
        }
    }
    return "https://wa.me/" + digits + "?text=" + text;
}

std::string ready_message(std::string_view customer_name, std::string_view order_number, const Decimal& due,
                          std::string_view shop_name) {
    std::string m = customer_name.empty() ? std::string("Olá!") : "Olá, " + std::string(customer_name) + "!";
    m += " Seu pedido nº " + std::string(order_number) + " está pronto para retirada.";
    // A zero or negative due counts as paid.
    m += due.signum() > 0 ? " Saldo a pagar: " + money(due) + "." : std::string(" Já está pago.");
    if (!shop_name.empty()) m += " " + std::string(shop_name);
    return m;
}

std::optional<StatusEvent> merged_status(const std::vector<StatusEvent>& history) {
    const StatusEvent* chosen = nullptr;
    // Closed statuses rank above production ones, delivery above cancellation; within a rank
    // the later event wins.
    const auto rank = [](Status s) { return s == Status::Delivered ? 2 : s == Status::Cancelled ? 1 : 0; };
    for (const StatusEvent& e : history) {
        // Tuples compare rank, then time, then cloud id; the strict comparison keeps the
        // earlier-listed event on a full tie, and an empty history yields nothing.
        if (!chosen || std::tuple(rank(e.to), e.at, e.cloud_id) > std::tuple(rank(chosen->to), chosen->at, chosen->cloud_id))
            chosen = &e;
    }
    if (!chosen) return std::nullopt;
    return *chosen;
}

}  // namespace nimbra::orders
