/*
 * Builds the texts of the cancellation and return dialogs and carries out a sale's cancellation,
 * going to the NFC-e integrator before the store when the sale's fiscal status is "AUTORIZADA".
 * cancel_sale_everywhere checks that the sale exists and is not yet cancelled. It then cancels the
 * NFC-e when the sale has one and records the cancellation in the store with the integrator's
 * protocol, turning a StoreError into the result's message. returnable_lines sets each sale line's
 * sold quantity against its recorded returns. return_refund_preview uses those lines to estimate
 * what a return would hand back, and the message builders turn the store's RefundOutcome into the
 * text shown afterwards.
 */
#include "app/backoffice/sale_changes.h"

#include <map>

namespace nimbra::backoffice {

std::string sale_heading(const Row& sale) {
    return "Venda nº " + sale.text("id") + "  •  total " + money(sale.amount("total")) + "  •  " + sale.text("payment");
}

std::string cancel_reason_prompt(const Row& sale, bool cancels_nfce) {
    const Decimal refunded = sale.amount("refunded_amount");
    // What goes back is the total less what earlier returns refunded: a total of 110,00 with 30,00
    // already refunded shows 80,00.
    std::string text = sale_heading(sale) + "\nA devolver ao cliente: " + money(dec(sale.amount("total") - refunded));
    // The note about earlier refunds appears only when something was refunded.
    if (refunded.signum() > 0) text += " (" + money(refunded) + " já devolvidos)";
    text += "\n\n";
    // With an NFC-e to cancel, the prompt states the integrator's length rule instead of the plain
    // prompt.
    if (cancels_nfce)
        return text + "A NFC-e desta venda será cancelada no integrador.\nMotivo do cancelamento (15 a 255 caracteres):";
    return text + CANCEL_REASON_PROMPT;
}

std::string return_form_prompt(const Row& sale) {
    return sale_heading(sale) + "\nQuanto volta de cada item? Deixe 0 nos que ficam com o cliente.";
}

std::string returnable_line_label(const ReturnableLine& line) {
    const std::string unit = sale_unit_short(line.unit_type);
    return line.name + "  •  vendido " + qty_text(line.sold) + " " + unit + ", restam " + qty_text(line.left) + " " +
           unit;
}

std::optional<std::string> already_cancelled_message(const Row& sale) {
    // A NULL cancelled_at is the only sign that the sale can still be cancelled.
    if (sale.is_null("cancelled_at")) return std::nullopt;
    return "A venda nº " + sale.text("id") + " já foi cancelada em " + sale.text("cancelled_at") + ".";
}

CancelResult cancel_sale_everywhere(DB& db, const NfceSettings& nfce, const CancelRequest& request,
                                    const NfceOptions& options) {
    CancelResult result;
    try {
        const auto sale = db.sale_by_id(request.sale_id);
        if (!sale) {
            result.message = "Venda não encontrada.";
            return result;
        }
        if (auto refused = already_cancelled_message(*sale)) {
            result.message = *refused;
            return result;
        }
        // The protocol starts empty and is filled only when an NFC-e was cancelled first.
        SaleCancellation cancellation{request.reason, request.cancelled_by, "", request.cash};
        // Only an authorised NFC-e goes to the integrator; a sale with any other fiscal status
        // goes straight to the store.
        if (sale->text("fiscal_status") == "AUTORIZADA") {
            const NfceCancelResult nfce_result =
                cancel_nfce(nfce, {sale->text("access_key"), sale->text("protocol"), request.reason}, options);
            // When the integrator refuses, the store is not touched, so the sale stays active and
            // nothing is refunded.
            if (!nfce_result.cancelled) {
                result.message = "A NFC-e não foi cancelada, e a venda continua ativa.\n" + nfce_result.message;
                return result;
            }
            cancellation.nfce_protocol = nfce_result.protocol;
        }
        // The store decides the refund, and the final message is built from what it returned.
        result.refund = db.cancel_sale(request.sale_id, cancellation);
        result.cancelled = true;
        result.message = cancelled_message(request.sale_id, result.refund);
    } catch (const StoreError& e) {
        result.message = e.what();
    }
    return result;
}

std::vector<ReturnableLine> returnable_lines(DB& db, std::int64_t sale_id) {
    std::map<std::int64_t, Decimal> returned;
    // Returned quantities are summed per sale item over all earlier returns, so two returns of 1
    // on one line count as 2.
    for (const Row& r : db.sale_returns(sale_id)) returned[r.integer("sale_item_id")] += r.amount("qty");
    std::vector<ReturnableLine> out;
    for (const Row& line : db.sale_items(sale_id)) {
        ReturnableLine l;
        l.sale_item_id = line.integer("id");
        l.name = line.text("name");
        l.unit_type = line.text("unit_type");
        l.sold = line.amount("qty");
        // operator[] yields a default Decimal for a line that was never returned.
        l.returned = dec(returned[l.sale_item_id]);
        l.left = dec(l.sold - l.returned);
        // Fully returned lines are dropped, and the rest keep the order in which the store lists
        // them.
        if (l.left.signum() > 0) out.push_back(std::move(l));
    }
    return out;
}

std::string return_quantity_prompt(const ReturnableLine& line) {
    return "Quantidade a devolver de " + line.name + " (restam " + qty_text(line.left) + " " +
           sale_unit_short(line.unit_type) + "):";
}

Decimal return_quantity(std::string_view typed) { return parse_decimal_input(typed, "0"); }

Decimal return_refund_preview(DB& db, std::int64_t sale_id, const std::vector<ReturnLine>& lines) {
    const auto sale = db.sale_by_id(sale_id);
    if (!sale) return dec(0);
    const Decimal subtotal = sale->amount("subtotal");
    const Decimal total = sale->amount("total");
    const Decimal left_to_refund = dec(total - sale->amount("refunded_amount"));
    std::map<std::int64_t, Decimal> asked;
    // Requests naming the same item twice are summed.
    for (const ReturnLine& l : lines) asked[l.sale_item_id] += l.qty;
    Decimal refund(0);
    for (const Row& line : db.sale_items(sale_id)) {
        const auto it = asked.find(line.integer("id"));
        // Items not asked for are skipped, and a sale whose subtotal is zero or negative adds
        // nothing, so there is never a division by zero.
        if (it == asked.end() || subtotal.signum() <= 0) continue;
        // Each line gets its share of the discounted total, unit price × quantity × total /
        // subtotal, kept to 6 places: price 50, quantity 2, total 90 and subtotal 100 give 90.
        refund += dec((line.amount("unit_price") * it->second * total).divide(subtotal, 6));
    }
    // This stays true only when every still-returnable line is asked for exactly what is left of
    // it.
    bool everything = true;
    for (const ReturnableLine& l : returnable_lines(db, sale_id)) {
        const auto it = asked.find(l.sale_item_id);
        everything = everything && it != asked.end() && it->second == l.left;
    }
    // Returning everything refunds exactly what is left, which absorbs any rounding; otherwise the
    // figure is capped so it never exceeds what is left to refund.
    if (everything || refund > left_to_refund) refund = left_to_refund;
    return dec(refund);
}

// Only the payment text "Dinheiro" counts as a cash sale.
bool refunds_cash(const Row& sale) { return sale.text("payment") == "Dinheiro"; }

std::string no_open_session_question(const Decimal& amount) {
    return "Não há caixa aberto para registrar a devolução de " + money(amount) +
           " em dinheiro.\n\nContinuar assim mesmo? O dinheiro será devolvido fora do caixa e nenhuma "
           "movimentação será registrada.";
}

std::string cancelled_message(std::int64_t sale_id, const RefundOutcome& refund) {
    std::string text = "Venda nº " + std::to_string(sale_id) + " cancelada.";
    // A cash movement is named as the drawer's; without one, a positive refund is named as owed to
    // the customer, and a zero refund adds nothing.
    if (refund.cash_movement) text += "\nDevolução em dinheiro registrada no caixa: " + money(refund.refund) + ".";
    else if (refund.refund.signum() > 0) text += "\nValor a devolver ao cliente: " + money(refund.refund) + ".";
    return text;
}

std::string returned_message(std::int64_t sale_id, const RefundOutcome& refund) {
    std::string text = "Devolução registrada na venda nº " + std::to_string(sale_id) + ".";
    if (refund.cash_movement) text += "\nDevolução em dinheiro registrada no caixa: " + money(refund.refund) + ".";
    else text += "\nValor a devolver ao cliente: " + money(refund.refund) + ".";
    return text;
}

}  // namespace nimbra::backoffice
