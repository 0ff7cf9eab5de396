/*
 * Works out what the modal payment window shows for each method and what it returns.
 * plan_payment_window fills the common lines, then builds a PIX payload and its QR image for
 * "PIX", seeds the cash field for "Dinheiro", or picks a caption for any other method.
 * cash_payment_state reads the cash field again on each change to give the amount paid and the
 * change or shortfall.
 */
#include "app/pos/payment.h"

#include "app/payments/pix.h"
#include "app/pos/totals.h"
#include "app/qr/qr_image.h"

namespace nimbra {
namespace {

// Unreadable text counts as zero paid, so the line shows the whole total as missing and enough
// stays false.
Decimal read_or_zero(std::string_view text) {
    try {
        return parse_decimal_input(text, "0");
    } catch (const DecimalError&) {
        return dec(Decimal(0));
    }
}

}  // namespace

std::string cash_initial_text(std::string_view received_text, const Decimal& total) {
    std::optional<Decimal> received;
    try {
        received = parse_decimal_input(received_text, "0");
    } catch (const DecimalError&) {
    }
    // For a total of 42,30, a received text of "50,00" is kept, while an empty, zero or unreadable
    // text falls back to "42,30".
    if (received && *received > Decimal(0)) return std::string(received_text);
    return amount_field_text(total);
}

PaymentResult CashState::result() const { return PaymentResult{dec(paid), dec(difference)}; }

CashState cash_payment_state(std::string_view field_text, const Decimal& total) {
    CashState state;
    state.paid = read_or_zero(field_text);
    // Paid 50,00 against 42,30 gives 7,70, enough, shown as change; paid 40,00 gives -2,30, shown
    // as "Faltam: R$ 2,30" through abs().
    state.difference = state.paid - dec(total);
    state.enough = state.difference >= Decimal(0);
    state.line = "Pago: " + money(state.paid) + "    •    " +
                 (state.enough ? "Troco: " + money(state.difference) : "Faltam: " + money(state.difference.abs()));
    return state;
}

PaymentResult full_payment(const Decimal& total) { return PaymentResult{dec(total), dec(Decimal(0))}; }

PaymentWindowPlan plan_payment_window(const Decimal& total, const std::string& method, const PixSettings& pix,
                                      std::string_view received_text) {
    PaymentWindowPlan plan;
    plan.method = method;
    plan.total = dec(total);
    plan.method_line = "Forma: " + method;
    plan.total_text = money(plan.total);
    if (method == "PIX") {
        plan.kind = PaymentWindowKind::Pix;
        plan.width = 560;
        plan.height = 700;
        plan.pix_payload = build_pix_payload(pix.key, plan.total, pix.name, pix.city, pix.description);
        plan.pix_image = make_qr_image(plan.pix_payload, PAYMENT_DIALOG_QR_MODULE_PIXELS, QR_QUIET_ZONE_MODULES);
    } else if (method == "Dinheiro") {
        plan.kind = PaymentWindowKind::Cash;
        plan.cash_initial_text = cash_initial_text(received_text, plan.total);
    } else {
        plan.kind = PaymentWindowKind::Card;
        // Only credit and debit read "PAGO NO CARTÃO"; "Outro" and any other method get "VALOR
        // PAGO".
        plan.card_caption = (method == "Crédito" || method == "Débito") ? "PAGO NO CARTÃO" : "VALOR PAGO";
    }
    return plan;
}

}  // namespace nimbra
