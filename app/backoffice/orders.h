// The "Pedidos" page without widgets: the list's filters and rows (due today and late ones
// marked), an order's detail as text, the next production step, the order form's checks,
// the tickets of a stored order and the messages the page shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/money.h"
#include "app/core/order_rules.h"
#include "app/printing/order_tickets.h"
#include "app/store/db.h"
#include "app/store/row.h"

namespace nimbra::backoffice {

inline constexpr const char* ORDERS_TITLE = "Pedidos";
inline constexpr const char* ORDER_TITLE = "Pedido";
inline constexpr const char* NEW_ORDER_TITLE = "Gerar pedido";
inline constexpr const char* DELIVER_TITLE = "Entregar pedido";
inline constexpr const char* CANCEL_ORDER_TITLE = "Cancelar pedido";
inline constexpr const char* NOTIFY_TITLE = "Avisar cliente";
inline constexpr const char* ORDER_SELECT_MESSAGE = "Selecione um pedido na lista.";

// The status filter of the list, in the drop-down's order: the open ones first (the default).
inline constexpr const char* ORDER_FILTERS[] = {"Em aberto", "Aguardando arte", "Em produção", "Pronto para retirada",
                                                "Entregue", "Cancelado", "Todos"};
// The store's filter for the drop-down's entry and the search text.
OrderFilter order_filter(std::string_view filter, std::string_view text);

// One listed order: Nº, ENTREGA, PRAZO ("ATRASADO", "HOJE" or blank), CLIENTE, TELEFONE,
// SITUAÇÃO, TOTAL, SALDO; and how its due date stands at `now`.
struct OrderListRow {
    std::int64_t id = 0;
    std::vector<std::string> cells;
    orders::Due due = orders::Due::Later;
};
OrderListRow order_list_row(const Row& order, std::string_view now);

// The step the production button takes from `s`: "Aguardando arte" -> "Em produção" ->
// "Pronto para retirada"; nothing from a ready or closed order.
std::optional<orders::Status> next_status(orders::Status s);
// "Mover para Em produção", or "Avançar situação" when there is no next step.
std::string next_status_label(std::optional<orders::Status> next);

// The order's detail: number and status, customer and phone, due date, lines with their
// notes, the order's notes, total, deposit and balance, payments, history and, once
// delivered, its sale ("Venda nº 7").
std::string order_detail_text(const Row& order, const Rows& payments, const Rows& events);

// The stored order as its tickets print it. Throws std::runtime_error on unreadable lines.
OrderTicket order_ticket(const Row& order);

// The form of a new order, as typed.
struct OrderFormInput {
    std::string customer_name;
    std::string due_at;  // 2025-03-10T17:00
    std::string now;     // as stored
    std::string deposit_text;  // "" or "0,00": no deposit
    Decimal total;
};
// The deposit typed (0 when blank); nothing when the text is not an amount.
std::optional<Decimal> typed_deposit(std::string_view text);
// Why the form cannot become an order, in the order the fields are read; empty when it can.
std::string order_form_problem(const OrderFormInput& form);

// "Pedido K7-12 gerado.\nEntrega: 10/03/2025 17:00\nSinal recebido: R$ 50,00\nSaldo: R$ 60,00"
std::string order_created_message(const Row& order);
// What a cancellation handed back, by method, or that nothing had been paid.
std::string order_cancelled_message(const Row& order, const OrderCancelOutcome& outcome);
// The cancellation's prompt: the order, what was paid and that it goes back.
std::string cancel_order_prompt(const Row& order);

}  // namespace nimbra::backoffice
