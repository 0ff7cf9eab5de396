/*
 * Checks and applies a sale paid in several methods. evaluate_split rounds the total and each part
 * to cents, sums cash and the other methods apart, and yields what is missing and the change.
 * applied_parts reruns it and takes the change out of the cash parts, joining parts of one method.
 * refund_plan and cash_part work on that applied list, and payment_label names it. A part counts
 * as cash only when its method text equals CASH_METHOD exactly.
 */
#include "app/core/split_payment.h"

#include <algorithm>

namespace nimbra {

namespace {

Decimal cents(const Decimal& d) { return d.quantize(2); }

bool is_cash(const PaymentPart& p) { return p.method == CASH_METHOD; }

}  // namespace

SplitState evaluate_split(const Decimal& total_in, const std::vector<PaymentPart>& parts) {
    SplitState s;
    s.total = cents(total_in);
    Decimal non_cash;
    Decimal cash;
    for (const PaymentPart& p : parts) {
        const Decimal amount = cents(p.amount);
        // The amount is checked before the method, so a part with no method yet and no amount gets
        // the amount message.
        if (amount.signum() <= 0) {
            s.error = "Informe um valor maior que zero para " + p.method + ".";
            return s;
        }
        if (p.method.empty()) {
            s.error = "Escolha a forma de pagamento de cada parte.";
            return s;
        }
        if (is_cash(p)) {
            cash += amount;
        } else {
            // A card or PIX charge beyond what is owed would need change that only cash gives.
            if (non_cash + amount > s.total) {
                s.error = p.method + " não pode passar do valor que falta: " + money(std::max(s.total - non_cash, Decimal{})) +
                          ". Troco só em dinheiro.";
                return s;
            }
            non_cash += amount;
        }
    }
    s.handed = cash + non_cash;
    // With a total of 100, PIX 60 and cash 50, handed is 110, missing is 0 and change is 10.
    s.missing = std::max(s.total - s.handed, Decimal{});
    s.change = std::max(s.handed - s.total, Decimal{});
    // On an early error return, complete stays false and handed, missing and change keep their
    // defaults.
    s.complete = s.missing.is_zero();
    return s;
}

std::vector<PaymentPart> applied_parts(const Decimal& total, const std::vector<PaymentPart>& parts) {
    const SplitState s = evaluate_split(total, parts);
    std::vector<PaymentPart> out;
    Decimal change_left = s.change;
    auto add = [&](const std::string& method, const Decimal& amount) {
        // Parts reduced to zero by the change are dropped.
        if (amount.signum() <= 0) return;
        for (PaymentPart& o : out) {
            if (o.method == method) {
                o.amount += amount;
                return;
            }
        }
        out.push_back(PaymentPart{method, amount});
    };
    for (const PaymentPart& p : parts) {
        Decimal amount = cents(p.amount);
        // Change comes out of the cash parts in list order: with change 10 and cash parts 5 and
        // 20, they become 0 (dropped) and 15.
        if (is_cash(p) && change_left.signum() > 0) {
            const Decimal taken = std::min(change_left, amount);
            amount -= taken;
            change_left -= taken;
        }
        add(p.method, amount);
    }
    return out;
}

std::string payment_label(const std::vector<PaymentPart>& applied) {
    if (applied.empty()) return {};
    // A single method gives its own name; an empty list gives empty text.
    if (applied.size() == 1) return applied.front().method;
    return MIXED_PAYMENT;
}

std::vector<PaymentPart> refund_plan(const std::vector<PaymentPart>& applied, const Decimal& amount) {
    std::vector<PaymentPart> out;
    Decimal left = cents(amount);
    auto take = [&](const PaymentPart& p) {
        // `left` never goes below zero; whatever exceeds the total paid stays unreturned.
        if (left.signum() <= 0) return;
        const Decimal part = std::min(left, cents(p.amount));
        if (part.signum() <= 0) return;
        out.push_back(PaymentPart{p.method, part});
        left -= part;
    };
    // With cash 50 and PIX 50 applied, a refund of 70 returns cash 50, then PIX 20.
    for (const PaymentPart& p : applied)
        if (is_cash(p)) take(p);
    for (auto it = applied.rbegin(); it != applied.rend(); ++it)
        if (!is_cash(*it)) take(*it);
    return out;
}

Decimal cash_part(const std::vector<PaymentPart>& applied) {
    Decimal sum;
    for (const PaymentPart& p : applied)
        if (is_cash(p)) sum += p.amount;
    return sum;
}

}  // namespace nimbra
