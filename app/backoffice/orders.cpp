/*
 * Turns stored order rows and typed values into what the order pages show: filters, list rows,
 * tickets, the detail text, messages and prompts, plus the new-order form check. Each helper reads
 * a Row by field name, takes money through stored_amount and relies on orders:: for status names,
 * due state and balance. typed_deposit and order_form_problem back the order dialog's deposit
 * handling and its single error line.
 */
#include "app/backoffice/orders.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "app/backoffice/stored_values.h"
#include "app/core/blanks.h"
#include "app/core/split_payment.h"

namespace nimbra::backoffice {

namespace {

// A status text that orders::parse_status does not know gives nothing.
std::optional<orders::Status> status_of(const Row& order) { return orders::parse_status(order.text("status")); }

// An unknown code is shown as it is stored rather than dropped.
std::string status_name(std::string_view code) {
    const auto s = orders::parse_status(code);
    return s ? orders::status_text(*s) : std::string(code);
}

}  // namespace

OrderFilter order_filter(std::string_view filter, std::string_view text) {
    OrderFilter f;
    f.text = std::string(trim_blanks(text));
    if (filter == ORDER_FILTERS[0]) {
        f.open_only = true;
    } else if (filter != "Todos") {
        for (orders::Status s : {orders::Status::AwaitingArt, orders::Status::InProduction, orders::Status::Ready,
                                 orders::Status::Delivered, orders::Status::Cancelled})
            if (filter == orders::status_text(s)) f.status = s;
        if (!f.status) f.open_only = true;  // an unknown entry lists what the default lists
    }
    return f;
}

// An unreadable status counts as closed, so it gets no "ATRASADO" or "HOJE" mark.
OrderListRow order_list_row(const Row& order, std::string_view now) {
    OrderListRow row;
    row.id = order.integer("id");
    const auto status = status_of(order);
    row.due = status ? orders::due_state(*status, order.text("due_at"), now) : orders::Due::Closed;
    const char* mark = row.due == orders::Due::Late ? "ATRASADO" : row.due == orders::Due::Today ? "HOJE" : "";
    const Decimal total = stored_amount(order, "total");
    row.cells = {order.text("number"),
                 shown_due(order.text("due_at")),
                 mark,
                 order.text("customer_name"),
                 order.text("customer_phone"),
                 status_name(order.text("status")),
                 money(total),
                 money(status && (*status == orders::Status::Cancelled || *status == orders::Status::Delivered)
                           ? Decimal{}
                           : orders::balance(total, stored_amount(order, "paid")))};
    return row;
}

// Only "awaiting art" and "in production" have a next step; ready, delivered and cancelled orders
// cannot be advanced.
std::optional<orders::Status> next_status(orders::Status s) {
    switch (s) {
        case orders::Status::AwaitingArt: return orders::Status::InProduction;
        case orders::Status::InProduction: return orders::Status::Ready;
        default: return std::nullopt;
    }
}

// Without a next status the button keeps the generic label.
std::string next_status_label(std::optional<orders::Status> next) {
    return next ? "Mover para " + orders::status_text(*next) : std::string("Avançar situação");
}

OrderTicket order_ticket(const Row& order) {
    OrderTicket t;
    t.number = order.text("number");
    t.created_at = order.text("created_at");
    t.due_at = order.text("due_at");
    t.customer_name = order.text("customer_name");
    t.customer_phone = order.text("customer_phone");
    // Items and line notes come from the same stored items_json, filled side by side.
    read_order_lines(order.text("items_json"), t.items, t.line_notes);
    t.notes = order.text("notes");
    t.subtotal = stored_amount(order, "subtotal");
    t.discount = stored_amount(order, "discount");
    t.total = stored_amount(order, "total");
    t.paid = stored_amount(order, "paid");
    return t;
}

// Sections follow a fixed order: header, items, notes, amounts, payments, history and the linked
// sale. Optional lines appear only when their field has a value.
std::string order_detail_text(const Row& order, const Rows& payments, const Rows& events) {
    std::string out;
    const auto line = [&](const std::string& text) { out += text + "\n"; };
    line("Pedido nº " + order.text("number") + " — " + status_name(order.text("status")));
    line("Cliente: " + order.text("customer_name"));
    const std::string phone = order.text("customer_phone");
    line("Telefone: " + (phone.empty() ? std::string("não informado") : phone));
    if (has_value(order, "customer_document")) line("CPF/CNPJ: " + order.text("customer_document"));
    line("Entrega: " + shown_due(order.text("due_at")));
    line("Criado em: " + shown_due(order.text("created_at")) +
         (order.text("operator_name").empty() ? std::string() : " por " + order.text("operator_name")));
    if (!order.is_null("quote_id")) line("Orçamento de origem: nº " + order.text("quote_id"));
    line("");
    line("ITENS");
    OrderTicket ticket;
    // When the items cannot be read, the error text takes their place and the rest of the detail
    // is still built.
    try {
        ticket = order_ticket(order);
        for (std::size_t i = 0; i < ticket.items.size(); ++i) {
            const CartItem& item = ticket.items[i];
            std::string text = "• " + qty_text(item.qty) + " × " + item.name;
            if (!item.measurement_note.empty()) text += " (" + item.measurement_note + ")";
            line(text + " — " + money(item.line_amount().quantize(2)));
            // A note is printed only when its index exists and it is not blank.
            if (i < ticket.line_notes.size() && !trim_blanks(ticket.line_notes[i]).empty())
                line("   Obs.: " + ticket.line_notes[i]);
        }
    } catch (const std::exception& e) {
        line(e.what());
    }
    if (has_value(order, "notes")) {
        line("");
        line("Observações: " + order.text("notes"));
    }
    line("");
    const Decimal total = stored_amount(order, "total");
    const Decimal paid = stored_amount(order, "paid");
    // The discount line appears only when the discount is positive.
    if (stored_amount(order, "discount").signum() > 0) line("Desconto: " + money(stored_amount(order, "discount")));
    line("Total: " + money(total));
    line("Sinal pago: " + money(paid));
    line("Saldo: " + money(orders::balance(total, paid)));
    if (!payments.empty()) {
        line("");
        line("PAGAMENTOS");
        for (const Row& p : payments)
            line("• " + shown_due(p.text("created_at")) + "  " + (p.text("kind") == "estorno" ? "Estorno" : "Sinal") +
                 " " + p.text("method") + " " + money(stored_amount(p, "amount")) +
                 (p.text("operator_name").empty() ? std::string() : " (" + p.text("operator_name") + ")"));
    }
    line("");
    line("HISTÓRICO");
    for (const Row& e : events) {
        std::string text = "• " + shown_due(e.text("at")) + "  " + status_name(e.text("to_status"));
        if (!e.text("operator_name").empty()) text += " — " + e.text("operator_name");
        if (!e.text("note").empty()) text += " (" + e.text("note") + ")";
        line(text);
    }
    if (!order.is_null("sale_id")) {
        line("");
        line("Venda nº " + order.text("sale_id"));
    }
    // Drops the final newline; out is never empty because the header line is always written first.
    out.pop_back();
    return out;
}

// Blank text means zero deposit, unreadable text gives nothing, and anything else is rounded to
// cents.
std::optional<Decimal> typed_deposit(std::string_view text) {
    const std::string_view t = trim_blanks(text);
    if (t.empty()) return Decimal{};
    try {
        return parse_decimal_input(std::string(t), "0").quantize(2);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Checks run in order (customer, due time, past due, deposit) and the first failure is returned;
// otherwise orders::deposit_problem has the last word.
std::string order_form_problem(const OrderFormInput& form) {
    if (trim_blanks(form.customer_name).empty()) return "Informe o cliente do pedido: escolha um cadastrado ou digite o nome.";
    const std::string_view due = trim_blanks(form.due_at);
    // Under 16 characters cannot hold date, hours and minutes.
    if (due.size() < 16) return "Informe a data e a hora de entrega.";
    // Both as stored: the first 16 characters compare as minutes.
    if (due.substr(0, 16) < std::string_view(form.now).substr(0, std::min<std::size_t>(16, form.now.size())))
        return "A data de entrega já passou. Escolha uma data e hora a partir de agora.";
    const std::optional<Decimal> deposit = typed_deposit(form.deposit_text);
    if (!deposit) return "Sinal inválido. Use números, como 50,00.";
    return orders::deposit_problem(form.total, *deposit);
}

std::string order_created_message(const Row& order) {
    const Decimal total = stored_amount(order, "total");
    const Decimal paid = stored_amount(order, "paid");
    std::string text = "Pedido nº " + order.text("number") + " gerado.\nEntrega: " + shown_due(order.text("due_at")) +
                       "\nTotal: " + money(total);
    // The deposit line appears only when something was paid.
    if (paid.signum() > 0) text += "\nSinal recebido: " + money(paid);
    text += "\nSaldo na retirada: " + money(orders::balance(total, paid));
    return text + "\n\nInforme o número ao cliente para a retirada.";
}

std::string cancel_order_prompt(const Row& order) {
    const Decimal paid = stored_amount(order, "paid");
    std::string text = "Cancelar o pedido nº " + order.text("number") + " de " + order.text("customer_name") + " (" +
                       money(stored_amount(order, "total")) + ")?";
    // The refund notice appears only when a deposit was paid.
    if (paid.signum() > 0) text += "\nO sinal de " + money(paid) + " será devolvido.";
    return text + "\n\nMotivo do cancelamento:";
}

std::string order_cancelled_message(const Row& order, const OrderCancelOutcome& outcome) {
    std::string text = "Pedido nº " + order.text("number") + " cancelado.";
    // No refunds means no deposit had been paid, and the message ends there.
    if (outcome.refunds.empty()) return text + "\nNenhum sinal havia sido pago.";
    text += "\nDevolver ao cliente:";
    for (const PaymentPart& r : outcome.refunds) text += "\n• " + r.method + ": " + money(r.amount);
    // The register line appears only when the refunds include cash; cash_movement tells whether
    // that cash was taken out of the open register.
    if (cash_part(outcome.refunds).signum() > 0)
        text += outcome.cash_movement ? "\nO dinheiro saiu do caixa aberto." : "\nO dinheiro foi devolvido fora do caixa.";
    return text;
}

}  // namespace nimbra::backoffice
