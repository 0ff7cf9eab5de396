/*
 * Tests the widget-free totals code, which reads a Cart together with a CounterFields record
 * holding the counter's typed texts. compute_totals returns decimal amounts. update_totals returns
 * the display lines: subtotal, discount, total, change and hint, plus the highlighted method.
 * apply_discount_percent and on_received_changed write their result back into the fields, so the
 * panel only copies the texts over. Money text is read with a comma as the decimal mark. Text that
 * cannot be read counts as zero.
 */
#include "app/pos/totals.h"

#include <gtest/gtest.h>

namespace nimbra {
namespace {

// Builds a cart from (quantity, price) pairs written as decimal text with a dot. Every item gets
// the same name "x", since only the amounts matter to these functions.
Cart cart_of(std::vector<std::pair<const char*, const char*>> lines) {
    Cart cart;
    for (auto [qty, price] : lines) {
        CartItem i;
        i.name = "x";
        i.qty = Decimal::parse(qty);
        i.price = Decimal::parse(price);
        cart.push_back(i);
    }
    return cart;
}

// Each case gives the typed discount, the discount bounded to the subtotal of 30, the resulting
// total and the value parsed_discount reads. For example, "50,00" reads as 50 but is bounded to
// 30, so the total is 0. "-5" reads as -5 and bounds to 0. "1.234,00" reads the dot as a thousands
// mark, giving 1234. "R$ 2,555" skips the prefix and gives 2.56.
TEST(Totals, DiscountBoundsTable) {
    struct Case {
        const char* discount_text;
        const char* bounded;
        const char* total;
        const char* read;
    };
    const Cart cart = cart_of({{"1", "30.00"}});
    for (const Case& c : {Case{"0,00", "0", "30", "0"}, Case{"50,00", "30", "0", "50"}, Case{"-5", "0", "30", "-5"},
                          Case{"abc", "0", "30", "0"}, Case{"", "0", "30", "0"}, Case{"R$ 2,555", "2.56", "27.44", "2.56"},
                          Case{"1.234,00", "30", "0", "1234"}}) {
        CounterFields f;
        f.discount_text = c.discount_text;
        const Totals t = compute_totals(cart, f);
        EXPECT_EQ(t.subtotal, Decimal(30)) << c.discount_text;
        EXPECT_EQ(t.bounded_discount, Decimal::parse(c.bounded)) << c.discount_text;
        EXPECT_EQ(t.total, Decimal::parse(c.total)) << c.discount_text;
        EXPECT_EQ(parsed_discount(c.discount_text), Decimal::parse(c.read)) << c.discount_text;
        // compute_totals gets the fields but must not rewrite the discount the operator typed,
        // even when the value it uses differs.
        EXPECT_EQ(f.discount_text, c.discount_text) << "the field keeps what was typed";
    }
    // The display lines show the bounded discount, 30,00 rather than the typed 50,00, so discount
    // and total still add up to the subtotal.
    CounterFields f;
    f.discount_text = "50,00";
    const TotalsView v = update_totals(cart, f);
    EXPECT_EQ(v.discount_line, "Desconto: R$ 30,00");
    EXPECT_EQ(v.total, "R$ 0,00");
}

TEST(Totals, SubtotalIsExactSumOfLineAmounts) {
    // 1.125 -> 1.13 and 0.333 -> 0.33: 1.13 * 0.33 = 0.3729 stays exact.
    const Cart cart = cart_of({{"1.125", "0.333"}, {"2", "0.005"}});
    EXPECT_EQ(cart_subtotal(cart).to_string(), "0.3929");
    // 0.3929 less the "0,10" discount is 0.2929. An empty cart with a discount of 5 totals 0,
    // never a negative amount.
    EXPECT_EQ(cart_total(cart, "0,10").to_string(), "0.2929");
    EXPECT_EQ(cart_total(Cart{}, "5"), Decimal(0));
}

TEST(Totals, PercentButtonsRoundHalfEven) {
    struct Case {
        const char* subtotal;
        int percent;
        std::string text;
    };
    for (const Case& c : {Case{"10.05", 10, "1,00"}, Case{"10.10", 5, "0,50"}, Case{"10.30", 5, "0,52"}, Case{"10.15", 10, "1,02"},
                          Case{"123.45", 0, "0,00"}, Case{"1234.50", 10, "123,45"}, Case{"0", 5, "0,00"}}) {
        const Cart cart = cart_of({{"1", c.subtotal}});
        CounterFields f;
        f.discount_text = "99";
        apply_discount_percent(cart, f, c.percent);
        EXPECT_EQ(f.discount_text, c.text) << c.subtotal << " " << c.percent;
        apply_discount_percent(cart, f, c.percent);  // pressing twice gives the same, not double
        EXPECT_EQ(f.discount_text, c.text);
    }
}

// The cart totals 42,30 in every case. With cash, 50,00 gives 7,70 change and 40,00 shows 2,30
// still missing. An exact, zero or unreadable amount shows zero change. Credit, debit and PIX
// always show zero change, whatever was typed. "Outro" highlights no method, which is shown by the
// empty highlighted_method.
TEST(Totals, ChangeAndHintTable) {
    struct Case {
        const char* method;
        const char* received;
        std::string change;
        std::string hint;
        std::string highlighted;
    };
    const Cart cart = cart_of({{"1", "42.30"}});
    const std::string cash_hint = "Dinheiro selecionado • informe o valor recebido para calcular o troco.";
    for (const Case& c : std::vector<Case>{
             {"Dinheiro", "50,00", "Troco: R$ 7,70", cash_hint, "Dinheiro"},
             {"Dinheiro", "40,00", "Faltam: R$ 2,30", cash_hint, "Dinheiro"},
             {"Dinheiro", "0,00", "Troco: R$ 0,00", cash_hint, "Dinheiro"},
             {"Dinheiro", "42,30", "Troco: R$ 0,00", cash_hint, "Dinheiro"},
             {"Dinheiro", "lixo", "Troco: R$ 0,00", cash_hint, "Dinheiro"},
             {"Crédito", "50,00", "Troco: R$ 0,00", "Crédito selecionado • finalize após aprovação na máquina.", "Crédito"},
             {"Débito", "0", "Troco: R$ 0,00", "Débito selecionado • finalize após aprovação na máquina.", "Débito"},
             {"PIX", "0", "Troco: R$ 0,00", "PIX selecionado • gere o QR desta venda se desejar.", "PIX"},
             {"Outro", "0", "Troco: R$ 0,00", "Outro pagamento selecionado • confirme antes de finalizar.", ""},
         }) {
        CounterFields f;
        f.payment_method = c.method;
        f.received_text = c.received;
        const TotalsView v = update_totals(cart, f);
        EXPECT_EQ(v.change_line, c.change) << c.method << " " << c.received;
        EXPECT_EQ(v.hint, c.hint) << c.method;
        EXPECT_EQ(v.highlighted_method, c.highlighted) << c.method;
        EXPECT_EQ(v.total, "R$ 42,30");
        EXPECT_EQ(v.subtotal_line, "Subtotal: R$ 42,30");
    }
    // An empty cart with default fields still formats every line, all at zero.
    const TotalsView empty = update_totals(Cart{}, CounterFields{});
    EXPECT_EQ(empty.total, "R$ 0,00");
    EXPECT_EQ(empty.subtotal_line, "Subtotal: R$ 0,00");
    EXPECT_EQ(empty.discount_line, "Desconto: R$ 0,00");
}

// A received text that reads as a positive amount switches the method to Dinheiro, as with "20"
// from PIX or "0,01" from Outro. Zero, unreadable and negative texts leave the method unchanged.
TEST(Totals, ReceivedField) {
    struct Case {
        const char* received;
        const char* method_before;
        const char* method_after;
    };
    for (const Case& c : {Case{"20", "PIX", "Dinheiro"}, Case{"0", "PIX", "PIX"}, Case{"0,00", "Crédito", "Crédito"},
                          Case{"abc", "PIX", "PIX"}, Case{"-5", "PIX", "PIX"}, Case{"0,01", "Outro", "Dinheiro"},
                          Case{"20", "Dinheiro", "Dinheiro"}}) {
        CounterFields f;
        f.payment_method = c.method_before;
        f.received_text = c.received;
        on_received_changed(f);
        EXPECT_EQ(f.payment_method, c.method_after) << c.received << " " << c.method_before;
    }
    // on_received_focus decides whether focusing the field selects its text. It returns true for
    // the empty and zero-like texts listed, including with outer spaces, and false for "20", "0,0"
    // and "00".
    for (const char* selects : {"", "  0 ", "0,00", "0.00"}) EXPECT_TRUE(on_received_focus(selects)) << selects;
    for (const char* keeps : {"20", "0,0", "00"}) EXPECT_FALSE(on_received_focus(keeps)) << keeps;
}

// Amounts are written with two decimals and a comma and no thousands mark. For example, 10.5 gives
// "10,50" and 1234.565 gives "1234,57".
TEST(Totals, AmountFieldText) {
    EXPECT_EQ(amount_field_text(Decimal::parse("10.5")), "10,50");
    EXPECT_EQ(amount_field_text(Decimal::parse("1234.565")), "1234,57");
    EXPECT_EQ(amount_field_text(Decimal(0)), "0,00");
}

}  // namespace
}  // namespace nimbra
