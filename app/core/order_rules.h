// The rules of a production order ("pedido"): its statuses and the moves between them,
// the deposit ("sinal") and the balance, when it is due or late, and the WhatsApp link
// that tells the customer it is ready.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/money.h"

namespace nimbra::orders {

enum class Status { AwaitingArt, InProduction, Ready, Delivered, Cancelled };

// Stored codes ("aguardando_arte", ...) and the texts the screens show.
std::string status_code(Status s);
std::optional<Status> parse_status(std::string_view code);
std::string status_text(Status s);

// A move the status buttons may make. Production goes one step forward or one step back
// (a proof sent back, a job to redo); "Entregue" comes only through delivery, from a ready
// order; "Cancelado" from any order not yet delivered. Empty when allowed, else why not.
std::string move_problem(Status from, Status to);
// Delivery takes the balance and makes the sale.
std::string delivery_problem(Status from);

// A deposit between zero and the total, in cents. Empty when fine.
std::string deposit_problem(const Decimal& total, const Decimal& deposit);
// Half the total, rounded half up to cents: the "50 %" shortcut.
Decimal half_deposit(const Decimal& total);
Decimal balance(const Decimal& total, const Decimal& paid);

enum class Due { Later, Today, Late, Closed };
// `due_at` and `now` as stored (2025-03-07T14:05:09); a closed order is never late.
Due due_state(Status s, std::string_view due_at, std::string_view now);

// https://wa.me/55DDXXXXXXXXX?text=... for a Brazilian phone typed in any punctuation
// (10 or 11 digits, with or without the country code 55). Nothing when the phone cannot
// be a Brazilian WhatsApp number; `error` then says why.
std::optional<std::string> whatsapp_link(std::string_view phone, std::string_view message,
                                          std::string* error = nullptr);
// "Olá, Ana! Seu pedido nº 42 está pronto para retirada. Saldo a pagar: R$ 25,00. <shop>"
std::string ready_message(std::string_view customer_name, std::string_view order_number, const Decimal& balance,
                          std::string_view shop_name);

// ---- two computers changing the same order ----
// One status change of an order's history as the merge sees it.
struct StatusEvent {
    std::string at;        // stored moment (2025-03-07T14:05:09)
    std::string cloud_id;  // the event's cloud id: breaks ties of `at`
    Status to;
};
// The status an order takes once both computers' histories are joined (events are never
// lost: the history is the union of both by cloud id). A closed status reached on either
// computer wins, "Entregue" over "Cancelado" (the sale and its receipt exist and are not
// undone by a cancellation made elsewhere); otherwise the latest event by time, ties broken
// by the greater cloud id. The chosen event, so its moment becomes the status' moment;
// nothing for an empty history.
std::optional<StatusEvent> merged_status(const std::vector<StatusEvent>& history);

}  // namespace nimbra::orders
