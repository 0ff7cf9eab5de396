/*
 * Checks the two paper tickets of an order and the helpers that read stored orders. A fixed
 * order(), with two lines, one note per line, a discount and half paid, feeds
 * build_order_customer_copy and build_order_production_copy. Their text is split with lines_of and
 * matched either as whole lines with has_line or as substrings. The customer copy must show what
 * is still owed and hide the notes and the phone. The production copy must put each note right
 * under its line and show the phone or a placeholder.
 */
#include "app/printing/order_tickets.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "app/printing/utf8_text.h"
#include "tests/printing/receipt_fixture.h"

namespace nimbra {
namespace {

using test::item;
using test::shop;

// The amounts are set by hand, not computed: 89.90 + 3 × 45.00 = 224.90, less the 4.90 discount
// gives 220, and 110 paid leaves the 110 the customer copy must show as still owed.
OrderTicket order() {
    OrderTicket o;
    o.number = "K7-42";
    o.created_at = "2025-03-07T14:05:09";
    o.due_at = "2025-03-10T17:00";
    o.customer_name = "Ana Souza";
    o.customer_phone = "(11) 98765-4321";
    o.items = {item("Cartão de visita 500 un", "1", "89.90"),
               item("Banner lona", "3", "45.00", "sqm", "3 x 1 m x 1 peça(s) = 3 m²")};
    // line_notes runs parallel to items. The first note belongs to the cards. The second belongs
    // to the banner and is longer than one receipt line, so the production test can check both
    // where each note sits and that it wraps.
    o.line_notes = {"Arte do cliente por e-mail; verniz localizado",
                    "Ilhoses nos quatro cantos, bainha reforçada em toda a volta do banner"};
    o.notes = "Cliente retira às 17h";
    o.subtotal = Decimal::parse("224.90");
    o.discount = Decimal::parse("4.90");
    o.total = Decimal(220);
    o.paid = Decimal(110);
    return o;
}

// getline splits on '\n', so a trailing newline adds no empty last line and each line can be
// measured against RECEIPT_WIDTH on its own.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A label with its amount against the right margin.
std::string amount_line(const std::string& label, const std::string& value) {
    // Padding is counted in characters, not bytes, so the value ends at the margin even with
    // accents. At 48 columns, "TOTAL:" (6) and "R$ 220,00" (9) get 33 blanks between them.
    return label + std::string(RECEIPT_WIDTH - utf8::length(label) - utf8::length(value), ' ') + value;
}

// The match is on the whole line, so a stray blank or a missing pad fails it.
bool has_line(const std::string& text, const std::string& wanted) {
    for (const std::string& line : lines_of(text))
        if (line == wanted) return true;
    return false;
}

TEST(OrderTickets, CustomerCopyNamesTheOrderTheDueDateAndWhatIsStillOwed) {
    const std::string text = build_order_customer_copy(shop(), order());
    // Each line is streamed with its failure, so an overlong line is named in the output.
    for (const std::string& line : lines_of(text)) EXPECT_LE(utf8::length(line), RECEIPT_WIDTH) << line;
    EXPECT_NE(text.find("PEDIDO Nº K7-42"), std::string::npos);
    EXPECT_NE(text.find("VIA DO CLIENTE"), std::string::npos);
    EXPECT_TRUE(has_line(text, "Entrega: 10/03/2025 17:00"));
    EXPECT_TRUE(has_line(text, "Cliente: Ana Souza"));
    EXPECT_NE(text.find("Cartão de visita"), std::string::npos);
    EXPECT_NE(text.find("3 x 1 m x 1 peça(s) = 3 m²"), std::string::npos);
    // These exact-line matches also check the right alignment, and the balance is 220 total minus
    // 110 paid.
    EXPECT_TRUE(has_line(text, amount_line("TOTAL:", "R$ 220,00")));
    EXPECT_TRUE(has_line(text, amount_line("Sinal pago:", "R$ 110,00")));
    EXPECT_TRUE(has_line(text, amount_line("SALDO A PAGAR NA RETIRADA:", "R$ 110,00")));
    // The production's notes and the phone are not the customer's business on paper.
    EXPECT_EQ(text.find("verniz"), std::string::npos);
    EXPECT_EQ(text.find("98765"), std::string::npos);
}

TEST(OrderTickets, ProductionCopyCarriesEachLinesNotesThePhoneAndTheOrdersNotes) {
    const std::string text = build_order_production_copy(shop(), order());
    const std::vector<std::string> lines = lines_of(text);
    for (const std::string& line : lines) EXPECT_LE(utf8::length(line), RECEIPT_WIDTH) << line;
    EXPECT_NE(text.find("VIA DA PRODUÇÃO"), std::string::npos);
    EXPECT_TRUE(has_line(text, "Telefone: (11) 98765-4321"));
    // Each note right under its own line; a long one wraps instead of being cut.
    const auto at = [&](const std::string& start) {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(start, 0) == 0) return i;
        return lines.size();
    };
    EXPECT_EQ(at("Obs.: Arte do cliente"), at("01 Cartão de visita") + 1);
    // The banner's note must follow its measurement line, which the ticket prints under the item
    // line and indents by three blanks.
    EXPECT_EQ(at("Obs.: Ilhoses"), at("   3 x 1 m x 1 peça(s)") + 1);
    // The last words of the long note must be present somewhere, which shows the note was wrapped
    // rather than cut at the width.
    EXPECT_NE(text.find("volta do banner"), std::string::npos);
    EXPECT_TRUE(has_line(text, "Cliente retira às 17h"));
    // The production copy carries no balance line at all.
    EXPECT_EQ(text.find("SALDO"), std::string::npos);

    OrderTicket no_phone = order();
    no_phone.customer_phone = "";
    // An empty phone still prints the label, followed by a fixed placeholder.
    EXPECT_TRUE(has_line(build_order_production_copy(shop(), no_phone), "Telefone: não informado"));
}

TEST(OrderTickets, StoredLinesAreReadBackWithTheirNotesAndBadTextIsRefused) {
    Cart items;
    std::vector<std::string> notes;
    // Each stored line is the item's to_json with an extra "note" key, and read_order_lines must
    // split the notes back out in the same order.
    nlohmann::ordered_json stored = nlohmann::ordered_json::array();
    for (const CartItem& i : order().items) {
        nlohmann::ordered_json line = to_json(i);
        line["note"] = "nota " + i.name;
        stored.push_back(line);
    }
    read_order_lines(stored.dump(), items, notes);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].name, "Banner lona");
    // 3 × 45.00 = 135 shows that both the quantity and the price survived the round trip.
    EXPECT_EQ(items[1].line_amount(), Decimal(135));
    EXPECT_EQ(notes, (std::vector<std::string>{"nota Cartão de visita 500 un", "nota Banner lona"}));
    // An empty string, an object, an array holding a non-object, and non-JSON text must each throw
    // runtime_error.
    for (const char* bad : {"", "{}", "[1]", "not json"}) {
        EXPECT_THROW(read_order_lines(bad, items, notes), std::runtime_error) << bad;
    }
}

// The date is reordered to day/month/year and the seconds are dropped. A space works like the 'T'
// separator, and text that is not a date passes through unchanged.
TEST(OrderTickets, DueMomentsAsPeopleReadThem) {
    EXPECT_EQ(shown_due("2025-03-10T17:00"), "10/03/2025 17:00");
    EXPECT_EQ(shown_due("2025-03-10T17:00:59"), "10/03/2025 17:00");
    EXPECT_EQ(shown_due("2025-03-10 08:30:00"), "10/03/2025 08:30");
    EXPECT_EQ(shown_due("amanhã"), "amanhã");
}

}  // namespace
}  // namespace nimbra
