/*
 * Checks the functions that turn a stored quote row into text and data: the plain proposal text,
 * the table row, the discount field text, the cart rebuilt from the stored items, and the fixed
 * messages. Some quotes come from the test store with its clock fixed. Others are bare Rows with
 * only the columns a function reads, which lets malformed item JSON be fed in directly. The
 * proposal shows whatever item lines it can read and counts the rest, while rebuilding a cart
 * refuses any quote that is not a fully readable, non-empty list.
 */
#include <gtest/gtest.h>

#include <memory>

#include "app/backoffice/quotes.h"
#include "tests/backoffice/store_at.h"

namespace nimbra::test {
namespace {

using namespace backoffice;

// Fixes the store's clock so that every created_at reads 2025-03-07 14:05:09.
class QuoteTexts : public StoreAt {
protected:
    void SetUp() override {
        StoreAt::SetUp();
        at(QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9)));
    }
};

TEST_F(QuoteTexts, ProposalTextLineByLine) {
    // The subtotal is 2.5 × 25.90 = 64.75 plus 2 × 30 = 60, giving 124.75. Minus 4.75, the total
    // is 120.00.
    const auto id = db().create_quote(
        "Ana Souza", "(11) 99999-0000",
        {item(1, "Lona fosca", "2.5", "25.90", "sqm", "2,50 m x 1,00 m"), item(2, "Caneca", "2", "30")},
        Decimal::parse("4.75"), "Entrega em 3 dias");
    const nlohmann::ordered_json cfg = {{"company_name", "NIMBRA GRÁFICA"}};
    // Both rules are 55 characters wide: "=" under the heading and "-" around the item lines.
    const std::string eq(55, '='), dash(55, '-');
    EXPECT_EQ(quote_proposal_text(cfg, *db().quote(id)),
              "NIMBRA GRÁFICA\n"
              "ORÇAMENTO COMERCIAL - SEM VALOR FISCAL\n" + eq + "\n"
              "Proposta nº 1  |  Data: 2025-03-07 14:05:09\n"
              "Cliente: Ana Souza\n"
              "Contato: (11) 99999-0000\n" + dash + "\n"
              "Lona fosca  |  2,5 m² × R$ 25,90 = R$ 64,75\n"
              "   Medida: 2,50 m x 1,00 m\n"
              "Caneca  |  2 un × R$ 30,00 = R$ 60,00\n" + dash + "\n"
              "Subtotal: R$ 124,75\n"
              "Desconto: R$ 4,75\n"
              "TOTAL PROPOSTO: R$ 120,00\n"
              "Observações: Entrega em 3 dias\n"
              "Orçamento não é confirmação de pagamento.\n"
              "Não representa documento fiscal autorizado.");
}

// An empty config falls back to the default company name, and an empty contact still gets its
// label. With no notes there is no "Observações" line, and the cancelled status does not appear in
// the text.
TEST_F(QuoteTexts, CompanyDefaultNoNotesAndCancelledQuotesStillShow) {
    const auto id = db().create_quote("Bruno", "", {item(std::nullopt, "Arte avulsa", "1", "0")});
    db().cancel_quote(id);
    const std::string text = quote_proposal_text(nlohmann::ordered_json::object(), *db().quote(id));
    EXPECT_EQ(text.substr(0, text.find('\n')), "Nimbra Fiscal");
    EXPECT_NE(text.find("\nContato: \n"), std::string::npos);
    EXPECT_NE(text.find("\nArte avulsa  |  1 un × R$ 0,00 = R$ 0,00\n"), std::string::npos);
    EXPECT_EQ(text.find("Observações"), std::string::npos);
    EXPECT_EQ(text.find("cancelado"), std::string::npos);
}

// The row's total is 1.5 × 40 = 60 minus the discount of 5, which is R$ 55,00.
TEST_F(QuoteTexts, TableRowCartAndDiscountField) {
    const auto id = db().create_quote("Carla", "carla@exemplo.com",
                                      {item(7, "Banner", "1.5", "40", "meter", "1,50 m")}, Decimal::parse("5"));
    const Row q = *db().quote(id);
    EXPECT_EQ(quote_row(q).cells, (std::vector<std::string>{"1", "2025-03-07 14:05:09", "Carla", "carla@exemplo.com",
                                                             "R$ 55,00", "aberto"}));
    EXPECT_EQ(quote_discount_field_text(q), "5,00");
    const Cart cart = quote_cart(q);
    ASSERT_EQ(cart.size(), 1u);
    EXPECT_EQ(cart[0].id, 7);
    // The line's code is built from the product id: 7 gives "P7".
    EXPECT_EQ(cart[0].code, "P7");
    EXPECT_EQ(cart[0].qty, Decimal::parse("1.5"));
    EXPECT_EQ(cart[0].price, Decimal::parse("40"));
    EXPECT_EQ(cart[0].unit_type, "meter");
    EXPECT_EQ(cart[0].measurement_note, "1,50 m");
}

// The Rows here are built by hand so that any items_json, valid or not, can reach the text.
TEST(QuoteProposal, ShowsWhateverLinesCanBeRead) {
    const auto names = std::make_shared<const std::vector<std::string>>(
        std::vector<std::string>{"id", "created_at", "customer_name", "customer_contact", "items_json", "subtotal",
                                 "discount", "total", "notes"});
    struct Case {
        const char* items;
        std::vector<std::string> shown;  // lines expected in the text
        std::string not_shown;
    };
    // An empty list and an empty string both read as a quote with no items. Text that is not JSON
    // counts as one unreadable line. In the mixed list the first entry is shown, while the bare 7
    // and the entry with quantity "dois" count as two unreadable lines.
    const std::vector<Case> cases = {
        {"[]", {"\n(orçamento sem itens)\n"}, "não pôde"},
        {"", {"\n(orçamento sem itens)\n"}, "não pôde"},
        {"não é json", {"\n(1 item(ns) não pôde(puderam) ser lido(s))\n"}, "sem itens"},
        {"[{\"name\": \"Caneca\", \"qty\": \"2\", \"price\": \"30\"}, 7, {\"name\": \"x\", \"qty\": \"dois\"}]",
         {"\nCaneca  |  2 un × R$ 30,00 = R$ 60,00\n", "\n(2 item(ns) não pôde(puderam) ser lido(s))\n"}, "sem itens"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        const Row quote(names, {Value(3), Value("2025-03-07T14:05:09"), Value("Ana"), Value(""), Value(c.items),
                                Value("60.00"), Value("0.00"), Value("60.00"), Value("")});
        std::string text;
        // No input may throw. The total line comes from the stored total column, so every case
        // shows 60,00.
        ASSERT_NO_THROW(text = quote_proposal_text(nlohmann::ordered_json::object(), quote));
        for (const std::string& part : c.shown) EXPECT_NE(text.find(part), std::string::npos) << text;
        EXPECT_EQ(text.find(c.not_shown), std::string::npos) << text;
        EXPECT_NE(text.find("TOTAL PROPOSTO: R$ 60,00"), std::string::npos);
    }
}

// Every malformed case, including an empty list, a non-list, a missing quantity, a non-numeric
// quantity and an out-of-range amount, must throw runtime_error with the same message.
TEST(QuoteCart, AnythingButANonEmptyListOfLinesIsRefused) {
    const auto names = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"id", "items_json"});
    for (const char* items : {"[]", "{}", "", "não é json", "[1]", "[{\"name\": \"Sem quantidade\"}]",
                              "[{\"name\": \"x\", \"qty\": \"dois\", \"price\": \"1\"}]",
                              // found by the fuzzer: an amount beyond what a line can hold
                              "[{\"qty\": \"1e37\", \"price\": \"-1\"}]"}) {
        const Row quote(names, {Value(1), Value(items)});
        try {
            quote_cart(quote);
            // Reaching this line means quote_cart returned without throwing.
            ADD_FAILURE() << items;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Orçamento vazio ou inválido") << items;
        }
    }
}

// Each message embeds the quote number it is given.
TEST(QuoteMessages, Texts) {
    EXPECT_EQ(quote_saved_message(7), "Orçamento nº 7 salvo localmente.\nNão altera estoque nem emite cupom fiscal.");
    EXPECT_EQ(quote_loaded_message(7), "Orçamento 7 carregado. Confira valores e estoque antes de cobrar.");
    EXPECT_EQ(quote_cancel_question(7), "Cancelar orçamento nº 7?");
    EXPECT_EQ(quote_window_title(7), "Orçamento 7");
}

}  // namespace
}  // namespace nimbra::test
