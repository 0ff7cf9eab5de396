// Paying in parts: what is missing, change only from cash, and how refunds go back.
#include "app/core/split_payment.h"

#include <gtest/gtest.h>

namespace nimbra {
namespace {

using Parts = std::vector<PaymentPart>;

// evaluate_split compares the parts handed over with the total. Missing is what remains unpaid,
// and change comes only out of cash: 50 by PIX plus 40 in cash for a total of 80 leaves 10 of
// change.
TEST(SplitPayment, MissingChangeAndRefusals) {
    struct Case {
        const char* name;
        const char* total;
        Parts parts;
        const char* missing;
        const char* change;
        const char* error_part;  // empty: accepted
    };
    // A card part beyond the total is refused because its excess cannot come back as change, and a
    // part of zero is refused outright. In the rounding case 3.335 becomes 3.34, which with 6.66
    // makes exactly 10.00, so nothing is missing.
    const Case cases[] = {
        {"one method exact", "80.00", {{"PIX", dec("80")}}, "0", "0", ""},
        {"PIX then cash with change", "80.00", {{"PIX", dec("50")}, {"Dinheiro", dec("40")}}, "0", "10", ""},
        {"cash first, card the rest", "80.00", {{"Dinheiro", dec("20")}, {"Cartão de Crédito", dec("60")}}, "0", "0", ""},
        {"still missing", "80.00", {{"PIX", dec("30")}}, "50", "0", ""},
        {"nothing yet", "80.00", {}, "80", "0", ""},
        {"card beyond what is owed", "80.00", {{"PIX", dec("50")}, {"Cartão de Débito", dec("40")}}, "", "", "Troco só em dinheiro"},
        {"zero part", "80.00", {{"PIX", dec("0")}}, "", "", "maior que zero"},
        {"cents rounded half up", "10.00", {{"PIX", dec("3.335")}, {"Dinheiro", dec("6.66")}}, "0", "0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SplitState s = evaluate_split(dec(c.total), c.parts);
        // A refused split is never complete, and its missing and change figures are not checked.
        if (*c.error_part) {
            EXPECT_NE(s.error.find(c.error_part), std::string::npos) << s.error;
            EXPECT_FALSE(s.complete);
            continue;
        }
        EXPECT_EQ(s.error, "");
        EXPECT_EQ(s.missing, dec(c.missing));
        EXPECT_EQ(s.change, dec(c.change));
        // Complete means exactly that nothing is missing.
        EXPECT_EQ(s.complete, s.missing.is_zero());
    }
}

TEST(SplitPayment, AppliedPartsTakeTheChangeFromCash) {
    // Here 90 is handed over for a total of 80. The 10 of change comes off the cash, and the two
    // cash parts of 20 are joined into one of 30, which leaves two applied parts.
    const Parts handed = {{"PIX", dec("50")}, {"Dinheiro", dec("20")}, {"Dinheiro", dec("20")}};
    const Parts applied = applied_parts(dec("80"), handed);
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[0], (PaymentPart{"PIX", dec("50")}));
    EXPECT_EQ(applied[1], (PaymentPart{"Dinheiro", dec("30")}));
    EXPECT_EQ(cash_part(applied), dec("30"));
    // More than one method gives the mixed label. A single cash part of 100 for a total of 80
    // keeps its own method's name.
    EXPECT_EQ(payment_label(applied), MIXED_PAYMENT);
    EXPECT_EQ(payment_label(applied_parts(dec("80"), {{"Dinheiro", dec("100")}})), "Dinheiro");
}

TEST(SplitPayment, RefundsGoToCashFirstThenLastPaid) {
    const Parts applied = {{"Cartão de Crédito", dec("40")}, {"Dinheiro", dec("30")}, {"PIX", dec("50")}};
    struct Case {
        const char* amount;
        Parts expected;
    };
    // Refunds go to cash first, then to the other parts from the last one listed backward. For 45,
    // cash gives back its 30 and PIX, listed last, gives the remaining 15. An amount above the 120
    // paid stops at what each part paid, and zero gives an empty plan.
    const Case cases[] = {
        {"20", {{"Dinheiro", dec("20")}}},
        {"30", {{"Dinheiro", dec("30")}}},
        {"45", {{"Dinheiro", dec("30")}, {"PIX", dec("15")}}},
        // A cancellation returns every part by its own method.
        {"120", {{"Dinheiro", dec("30")}, {"PIX", dec("50")}, {"Cartão de Crédito", dec("40")}}},
        {"500", {{"Dinheiro", dec("30")}, {"PIX", dec("50")}, {"Cartão de Crédito", dec("40")}}},
        {"0", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        EXPECT_EQ(refund_plan(applied, dec(c.amount)), c.expected);
    }
}

}  // namespace
}  // namespace nimbra
