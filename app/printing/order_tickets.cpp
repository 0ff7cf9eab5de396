/*
 * Builds the two plain-text tickets of a production order from the shop's header lines, a shared
 * heading, and the order's items and amounts, each joined into one printable text. The helpers cut
 * every line to RECEIPT_WIDTH. read_order_lines turns the stored JSON into the cart plus a
 * parallel list of notes. The production copy looks those notes up by item index to print each
 * item's note under it.
 */
#include "app/printing/order_tickets.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/core/blanks.h"
#include "app/core/order_rules.h"
#include "app/printing/utf8_text.h"

namespace nimbra {
namespace {

// Full-width rules separating the ticket's sections.
const std::string kRuleEq(RECEIPT_WIDTH, '=');
const std::string kRuleDash(RECEIPT_WIDTH, '-');

// "Label:" and the value against the right margin.
std::string amount_line(std::string_view label, const Decimal& amount) {
    const std::string value = money(amount);
    // room is the width left of the right-aligned value; the label is cut and padded to exactly
    // room, so the value ends on the margin. Example: a value of 8 characters leaves RECEIPT_WIDTH
    // - 8 columns for the label. A value wider than the line gives room 0, so only the value is
    // printed.
    const std::size_t room = RECEIPT_WIDTH > utf8::length(value) ? RECEIPT_WIDTH - utf8::length(value) : 0;
    return utf8::pad_right(utf8::cut(std::string(label), room), room) + value;
}

std::vector<std::string> heading(const ReceiptShop& shop, const OrderTicket& order, std::string_view copy) {
    std::vector<std::string> lines = receipt_shop_lines(shop);
    lines.push_back(kRuleEq);
    lines.push_back(centred_receipt_line("PEDIDO Nº " + single_line(order.number)));
    lines.push_back(centred_receipt_line(copy));
    lines.push_back(kRuleDash);
    lines.push_back(utf8::cut("Entrega: " + shown_due(order.due_at), RECEIPT_WIDTH));
    lines.push_back(utf8::cut("Cliente: " + single_line(order.customer_name), RECEIPT_WIDTH));
    return lines;
}

}  // namespace

void read_order_lines(std::string_view items_json, Cart& items, std::vector<std::string>& notes) {
    // Parsing with exceptions off yields a discarded value on bad JSON, and that value is not an
    // array, so syntax errors and non-list JSON reach the same Portuguese error.
    const nlohmann::json parsed = nlohmann::json::parse(items_json, nullptr, false);
    if (!parsed.is_array()) throw std::runtime_error("Os itens do pedido estão ilegíveis.");
    // The outputs are cleared only once the text is known to be a list, so a non-list text leaves
    // the caller's cart and notes as they were.
    items.clear();
    notes.clear();
    for (const nlohmann::json& line : parsed) {
        if (!line.is_object()) throw std::runtime_error("Os itens do pedido estão ilegíveis.");
        items.push_back(cart_item_from_json(line));
        const auto note = line.find("note");
        // Every item gets exactly one note entry, empty when "note" is absent or not a string,
        // which keeps notes index-aligned with items.
        notes.push_back(note != line.end() && note->is_string() ? note->get<std::string>() : std::string());
    }
}

std::string shown_due(std::string_view due_at) {
    const std::string text = single_line(due_at);
    // 2025-03-10T17:00[:00]
    if (text.size() < 16 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') || text[13] != ':')
        return text;
    return text.substr(8, 2) + "/" + text.substr(5, 2) + "/" + text.substr(0, 4) + " " + text.substr(11, 5);
}

std::string build_order_customer_copy(const ReceiptShop& shop, const OrderTicket& order) {
    std::vector<std::string> lines = heading(shop, order, "VIA DO CLIENTE");
    lines.push_back("Data do pedido: " + shown_due(order.created_at));
    lines.push_back(kRuleDash);
    push_receipt_items(lines, order.items);
    lines.push_back(kRuleDash);
    lines.push_back(amount_line("Subtotal:", order.subtotal));
    // The discount line appears only for a positive discount; subtotal, total, deposit and balance
    // are always printed.
    if (order.discount > Decimal(0)) lines.push_back(amount_line("Desconto:", order.discount));
    lines.push_back(amount_line("TOTAL:", order.total));
    lines.push_back(amount_line("Sinal pago:", order.paid));
    // The amount still owed at pickup, as orders::balance derives it from the total and the paid
    // deposit.
    lines.push_back(amount_line("SALDO A PAGAR NA RETIRADA:", orders::balance(order.total, order.paid)));
    lines.push_back(kRuleEq);
    lines.push_back(centred_receipt_line("Apresente o número do pedido na retirada."));
    lines.push_back(centred_receipt_line("COMPROVANTE DE PEDIDO - SEM VALOR FISCAL"));
    // Adds blank feed after the closing line before the lines are joined.
    lines.push_back("\n\n");
    return joined_receipt_lines(lines);
}

std::string build_order_production_copy(const ReceiptShop& shop, const OrderTicket& order) {
    std::vector<std::string> lines = heading(shop, order, "VIA DA PRODUÇÃO");
    const std::string phone = single_line(order.customer_phone);
    lines.push_back(utf8::cut("Telefone: " + (phone.empty() ? std::string("não informado") : phone), RECEIPT_WIDTH));
    lines.push_back(kRuleDash);
    push_receipt_items(lines, order.items, [&](std::size_t index) {
        // line_notes may be shorter than items; an item without a note entry, or with a blank one,
        // gets no "Obs.:" line.
        const std::string note = index < order.line_notes.size() ? single_line(order.line_notes[index]) : std::string();
        if (!note.empty()) push_wrapped_receipt_text(lines, "Obs.: " + note);
    });
    const std::string notes = single_line(order.notes);
    // The order-wide notes section is printed only when the notes are non-empty after single_line.
    if (!notes.empty()) {
        lines.push_back(kRuleDash);
        lines.push_back("OBSERVAÇÕES DO PEDIDO");
        push_wrapped_receipt_text(lines, notes);
    }
    lines.push_back(kRuleEq);
    lines.push_back("\n\n");
    return joined_receipt_lines(lines);
}

}  // namespace nimbra
