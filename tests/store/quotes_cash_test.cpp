/*
 * Checks quotes and cash sessions through the StoreTest fixture. Quotes store their cart as JSON
 * next to rounded subtotal, discount and total. They validate name, lines and discount before
 * writing, cut text fields to character limits and can be cancelled once. Cash sessions open one
 * at a time and collect movements and cash sales while open. They report an expected balance that
 * closing compares with the counted amount.
 */
#include <gtest/gtest.h>

#include "app/store/db.h"
#include "app/store/text.h"
#include "tests/store/store_fixture.h"

namespace nimbra {
namespace {

using testing::expect_store_error;
using testing::line;
using testing::StoreTest;

using QuotesTest = StoreTest;
using CashTest = StoreTest;

TEST_F(QuotesTest, StoresLinesAsJsonAndTotals) {
    // line takes id, name, quantity, price, unit and measurement note. The quantity 1.125 is kept
    // with two decimals as 1.13, and the typographic quotes and × are written into the JSON as
    // they are.
    CartItem measured = line(std::nullopt, "Lona “premium”", "1.125", "25.9", "sqm", "1,5 m × 0,75 m");
    CartItem unit = line(7, "Caneca", "2", "20");
    unit.code = "C7";
    // An empty unit_type is written as unit in the JSON.
    unit.unit_type = "";
    // Name, contact and notes are trimmed; a new quote has status aberto and the test clock's
    // moment.
    const auto id = db().create_quote("  Maria  ", "  (11) 9999-0000 ", {unit, measured}, dec("5"), "  entregar sexta ");
    const Row q = *db().quote(id);
    EXPECT_EQ(q.text("customer_name"), "Maria");
    EXPECT_EQ(q.text("customer_contact"), "(11) 9999-0000");
    EXPECT_EQ(q.text("notes"), "entregar sexta");
    EXPECT_EQ(q.text("status"), "aberto");
    EXPECT_EQ(q.text("created_at"), db().now_text());
    // 2 x 20 + 1.13 x 25.90 = 69.267 -> 69.27; total 69.267 - 5 -> 64.27
    EXPECT_EQ(q.text("subtotal"), "69.27");
    EXPECT_EQ(q.text("discount"), "5.00");
    EXPECT_EQ(q.text("total"), "64.27");
    EXPECT_EQ(q.text("items_json"),
              "[{\"id\": 7, \"code\": \"C7\", \"name\": \"Caneca\", \"qty\": \"2.00\", \"price\": \"20.00\", "
              "\"unit_type\": \"unit\", \"measurement_note\": \"\"}, "
              "{\"id\": null, \"code\": \"\", \"name\": \"Lona “premium”\", \"qty\": \"1.13\", \"price\": \"25.90\", "
              "\"unit_type\": \"sqm\", \"measurement_note\": \"1,5 m × 0,75 m\"}]");
    // The lines read back as cart items.
    const auto parsed = nlohmann::json::parse(q.text("items_json"));
    EXPECT_EQ(cart_item_from_json(parsed[1]).name, "Lona “premium”");
    EXPECT_FALSE(cart_item_from_json(parsed[1]).id.has_value());
}

// Every case is refused before anything is written, as the empty list after the loop shows. A
// discount equal to the subtotal and a line priced at zero are both allowed and give 0.00.
TEST_F(QuotesTest, ValidationCases) {
    const Cart one{line(std::nullopt, "x", "1", "10")};
    struct Case {
        std::string what;
        std::string name;
        Cart cart;
        std::string discount;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"blank name", "   ", one, "0", "Informe o nome do cliente para o orçamento."},
        {"no lines", "Ana", {}, "0", "Adicione pelo menos um item antes de salvar o orçamento."},
        {"quantity 0", "Ana", {line(std::nullopt, "x", "0", "10")}, "0", "Quantidade e preço inválidos no orçamento."},
        {"quantity rounds to 0", "Ana", {line(std::nullopt, "x", "0.004", "10")}, "0",
         "Quantidade e preço inválidos no orçamento."},
        {"negative price", "Ana", {line(std::nullopt, "x", "1", "-1")}, "0", "Quantidade e preço inválidos no orçamento."},
        {"discount a cent above", "Ana", one, "10.01", "Desconto do orçamento inválido."},
        {"negative discount", "Ana", one, "-1", "Desconto do orçamento inválido."},
    };
    for (const auto& c : cases) {
        expect_store_error([&] { db().create_quote(c.name, "", c.cart, dec(c.discount)); }, c.message);
    }
    EXPECT_TRUE(db().quotes().empty());
    const auto zero_total = db().create_quote("Ana", "", one, dec("10"));
    EXPECT_EQ(db().quote(zero_total)->text("total"), "0.00");
    const auto free_line = db().create_quote("Ana", "", {line(std::nullopt, "brinde", "1", "0")});
    EXPECT_EQ(db().quote(free_line)->text("total"), "0.00");
}

TEST_F(QuotesTest, TextLimitsCountCharacters) {
    // 178 a, three two-byte letters and 19 b make 200 characters. The name is cut to 180
    // characters, ending after ã, and the contact to 120, so the limits count characters, not
    // bytes.
    const std::string long_name = std::string(178, 'a') + "çãõ" + std::string(19, 'b');  // 200 characters
    const std::string contact(130, 'c');
    std::string notes;
    for (int i = 0; i < 600; ++i) notes += "é";  // 1200 bytes, 600 characters
    // The doubled notes make 1200 characters and are cut to 1000 without splitting a two-byte
    // letter, which is_valid_utf8 confirms.
    const auto id = db().create_quote(long_name, contact, {line(std::nullopt, "x", "1", "1")}, dec(0), notes + notes);
    const Row q = *db().quote(id);
    EXPECT_EQ(q.text("customer_name"), std::string(178, 'a') + "çã");
    EXPECT_EQ(count_chars(q.text("customer_name")), 180u);
    EXPECT_EQ(q.text("customer_contact"), std::string(120, 'c'));
    EXPECT_EQ(count_chars(q.text("notes")), 1000u);
    EXPECT_TRUE(is_valid_utf8(q.text("notes")));
}

// Cancelling sets status cancelado. A second cancel and an unknown id share one message, and
// quotes() lists the later quote first.
TEST_F(QuotesTest, CancelOnceAndListingOrder) {
    const auto first = db().create_quote("A", "", {line(std::nullopt, "x", "1", "1")});
    const auto second = db().create_quote("B", "", {line(std::nullopt, "x", "1", "1")});
    db().cancel_quote(first);
    EXPECT_EQ(db().quote(first)->text("status"), "cancelado");
    expect_store_error([&] { db().cancel_quote(first); }, "Orçamento já cancelado ou inexistente.");
    expect_store_error([&] { db().cancel_quote(999); }, "Orçamento já cancelado ou inexistente.");
    const Rows quotes = db().quotes();
    ASSERT_EQ(quotes.size(), 2u);
    EXPECT_EQ(quotes[0].integer("id"), second);
    EXPECT_FALSE(db().quote(999));
}

// Expected 165.50 is the opening 100, plus cash sales 50 + 25.50 = 75.50, plus entrada 20, minus
// saida 30; the PIX and Débito sales are left out. Closing with 160 counted gives 160 - 165.50 =
// -5.50.
TEST_F(CashTest, SessionSummaryAndDifference) {
    const auto session = db().open_cash_session(dec("100"));
    EXPECT_EQ(db().current_cash_session()->integer("id"), session);
    db().save_sale({line(std::nullopt, "x", "1", "50")}, dec(0), "Dinheiro");
    db().save_sale({line(std::nullopt, "x", "1", "25.50")}, dec(0), "Dinheiro");
    db().save_sale({line(std::nullopt, "x", "1", "70")}, dec(0), "PIX");
    db().save_sale({line(std::nullopt, "x", "1", "80")}, dec(0), "Débito");
    db().add_cash_movement("entrada", dec("20"), "  reforço de troco ");
    db().add_cash_movement("saida", dec("30"), "sangria");
    const auto movements = db().cash_movements(session);
    ASSERT_EQ(movements.size(), 2u);
    EXPECT_EQ(movements[0].text("reason"), "reforço de troco");
    EXPECT_EQ(movements[1].text("kind"), "saida");

    const CashSummary open = db().cash_summary(session);
    EXPECT_EQ(open.expected.to_string(), "165.50");
    EXPECT_EQ(open.cash_sale_count, 2);
    EXPECT_EQ(open.cash_sales.to_string(), "75.50");
    EXPECT_EQ(open.income.to_string(), "20.00");
    EXPECT_EQ(open.expense.to_string(), "30.00");
    EXPECT_FALSE(open.counted.has_value());
    EXPECT_FALSE(open.difference.has_value());

    // Nine hours later, so closed_at must match the advanced clock and not the opening moment.
    clock_.now += std::chrono::hours(9);
    const CashSummary closed = db().close_cash_session(dec("160"), "  faltou troco ");
    ASSERT_TRUE(closed.difference.has_value());
    EXPECT_EQ(closed.difference->to_string(), "-5.50");
    EXPECT_EQ(closed.counted->to_string(), "160.00");
    EXPECT_EQ(closed.session.text("closing_note"), "faltou troco");
    EXPECT_EQ(closed.session.text("closed_at"), db().now_text());
    EXPECT_FALSE(db().current_cash_session());
    EXPECT_EQ(db().recent_cash_sessions().front().integer("id"), session);
}

// Each refusal raises a store error with its own message, and none records a movement. Kinds match
// exactly, so Entrada is refused, and 0.004 rounds to zero and is refused like 0.
TEST_F(CashTest, RefusalsAndTheirMessages) {
    expect_store_error([&] { db().add_cash_movement("entrada", dec("10"), "x"); },
                       "Abra o caixa antes de registrar uma movimentação.");
    expect_store_error([&] { db().close_cash_session(dec("0")); }, "Não há caixa aberto.");
    expect_store_error([&] { db().open_cash_session(dec("-0.01")); }, "O saldo inicial não pode ser negativo.");
    expect_store_error([&] { db().cash_summary(42); }, "Caixa não encontrado.");
    const auto session = db().open_cash_session(dec("0"));  // an opening of 0 is allowed
    expect_store_error([&] { db().open_cash_session(dec("10")); }, "Já existe um caixa aberto neste computador.");
    struct Move {
        std::string kind, amount, reason;
    };
    for (const Move& m : std::vector<Move>{{"entrada", "10", "   "},
                                           {"entrada", "0", "troco"},
                                           {"saida", "0.004", "troco"},
                                           {"saida", "-5", "troco"},
                                           {"Entrada", "10", "troco"},
                                           {"outro", "10", "troco"}}) {
        expect_store_error([&] { db().add_cash_movement(m.kind, dec(m.amount), m.reason); },
                           "Informe tipo, valor positivo e motivo da movimentação.");
    }
    EXPECT_TRUE(db().cash_movements(session).empty());
    expect_store_error([&] { db().close_cash_session(dec("-1")); }, "O valor conferido não pode ser negativo.");
    // Over-long texts are cut: the reason to 300 characters and the closing note to 500.
    db().add_cash_movement("saida", dec("1"), std::string(400, 'r'));
    EXPECT_EQ(db().cash_movements(session)[0].text("reason").size(), 300u);
    EXPECT_EQ(db().close_cash_session(dec(0), std::string(600, 'n')).session.text("closing_note").size(), 500u);
}

// The Dinheiro sale made before opening and the later PIX and Crédito sales all leave the expected
// balance at the opening 50.00, with no cash sales counted.
TEST_F(CashTest, SalesWithoutOpenSessionDoNotMoveTheBalance) {
    db().save_sale({line(std::nullopt, "x", "1", "10")}, dec(0), "Dinheiro");
    const auto session = db().open_cash_session(dec("50"));
    db().save_sale({line(std::nullopt, "x", "1", "10")}, dec(0), "PIX");
    db().save_sale({line(std::nullopt, "x", "1", "10")}, dec(0), "Crédito");
    EXPECT_EQ(db().cash_summary(session).expected.to_string(), "50.00");
    EXPECT_EQ(db().cash_summary(session).cash_sale_count, 0);
}

}  // namespace
}  // namespace nimbra
