// Paying in parts ("pagamento misto"): several methods, each with its amount. Only cash
// gives change, so the parts other than cash may never pass what is still owed. Refunds
// follow one rule for cancellations and returns alike:
//   the cash part first (at most the cash the drawer kept: handed minus change), then the
//   other parts from the last paid to the first, each at most what it paid.
// A cancellation therefore returns every part by its own method; a return of part of the
// sale gives cash back first, so the drawer and the cash session always agree.
#pragma once

#include <string>
#include <vector>

#include "app/core/money.h"

namespace nimbra {

inline constexpr const char* CASH_METHOD = "Dinheiro";
// What the sale's single `payment` text says of a sale paid in more than one method.
inline constexpr const char* MIXED_PAYMENT = "Misto";

struct PaymentPart {
    std::string method;
    Decimal amount;  // what was handed over in this method (cash may exceed what is owed)
    bool operator==(const PaymentPart&) const = default;
};

// The parts as the payment dialog shows them while the cashier adds them.
struct SplitState {
    Decimal total;
    Decimal handed;     // the parts' sum
    Decimal missing;    // still to pay, 0 when covered
    Decimal change;     // from cash only
    bool complete = false;
    std::string error;  // why the parts cannot be accepted; empty when they can (or may yet)
};

// Amounts are in cents; a part of zero or less, a method other than cash paying beyond what
// is owed at its turn, or change larger than the cash handed are refused with a message.
SplitState evaluate_split(const Decimal& total, const std::vector<PaymentPart>& parts);

// What each part paid towards the sale: cash reduced by the change. Parts of the same
// method are joined, in the order first seen. Requires a complete split.
std::vector<PaymentPart> applied_parts(const Decimal& total, const std::vector<PaymentPart>& parts);

// The sale's `payment` text: the method, or "Misto" for several.
std::string payment_label(const std::vector<PaymentPart>& applied);

// How a refund of `amount` goes back, by the rule above; `applied` as applied_parts gives.
// An amount above what was paid is cut to what was paid.
std::vector<PaymentPart> refund_plan(const std::vector<PaymentPart>& applied, const Decimal& amount);

// The cash part of the applied parts (what the cash session counts).
Decimal cash_part(const std::vector<PaymentPart>& applied);

}  // namespace nimbra
