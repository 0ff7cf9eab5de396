/*
 * Pins down the 48-column text of build_receipt and the print job built from it. The inputs are
 * the fixed sale() and the fixture's shop(). Each test changes a field or two, then compares the
 * whole text, a line picked by index from lines_of, or lines found with has_line and
 * has_line_starting. The index checks rely on the fixture shop's four header lines, which put the
 * first item at index 11. Further tests cover the DANFE block of an authorised sale, the QR code
 * that receipt_print_job attaches, and the cleaning of pasted text.
 */
#include "app/printing/receipt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "app/printing/utf8_text.h"
#include "tests/printing/receipt_fixture.h"

namespace nimbra {
namespace {

using test::item;
using test::shop;

// The amounts are set by hand to agree: 2.5 × 25.90 = 64.75, plus 3 × 2.50 = 7.50, gives 72.25,
// and 80 paid minus 72.25 is the 7.75 change.
ReceiptData sale() {
    ReceiptData s;
    s.sale_id = "42";
    s.created_at = "2025-03-07T14:05:09";
    s.items = {item("Banner lona", "2.5", "25.90", "sqm", "2,5 x 1 m x 1 peça(s) = 2,5 m²"), item("Caneta azul", "3", "2.50")};
    s.subtotal = Decimal::parse("72.25");
    s.discount = Decimal(0);
    s.total = Decimal::parse("72.25");
    s.payment = "Dinheiro";
    s.fiscal_status = "LOCAL";
    s.paid_amount = Decimal(80);
    s.change_amount = Decimal::parse("7.75");
    return s;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

bool has_line(const std::string& text, const std::string& wanted) {
    for (const std::string& l : lines_of(text))
        if (l == wanted) return true;
    return false;
}

// rfind with position 0 only tries a match at the start, so this is a prefix test.
bool has_line_starting(const std::string& text, const std::string& prefix) {
    for (const std::string& l : lines_of(text))
        if (l.rfind(prefix, 0) == 0) return true;
    return false;
}

TEST(Receipt, WholeReceiptByteForByte) {
    // Centred lines are padded on both sides to 48 characters, and an odd leftover blank goes on
    // the right. "Rua das Flores, 100" has 19 characters, which leaves 29 blanks: 14 on the left
    // and 15 on the right. The item columns are 24 + 9 + 7 + 8 = 48.
    const std::string expected =
        "                 NIMBRA GRÁFICA                 \n"
        "            CNPJ: 12.345.678/0001-90            \n"
        "              Rua das Flores, 100               \n"
        "               Cidade Exemplo/SP                \n"
        "================================================\n"
        "      COMPROVANTE LOCAL - SEM VALOR FISCAL      \n"
        "Venda: 42\n"
        "Data: 2025-03-07 14:05:09\n"
        "------------------------------------------------\n"
        "ITEM                     QTD    UNIT.      TOTAL\n"
        "------------------------------------------------\n"
        "01 Banner lona             2,5 m²  25.90   64.75\n"
        "   2,5 x 1 m x 1 peça(s) = 2,5 m²\n"
        "02 Caneta azul                  3   2.50    7.50\n"
        "------------------------------------------------\n"
        "Subtotal:                               R$ 72,25\n"
        "TOTAL:                                  R$ 72,25\n"
        "Pagamento: Dinheiro\n"
        "Valor pago: R$ 80,00\n"
        "Troco: R$ 7,75\n"
        "================================================\n"
        "           Obrigado pela preferência!           \n"
        "\n\n";
    EXPECT_EQ(build_receipt(shop(), sale()), expected);
}

TEST(Receipt, EmptyConfigurationHeader) {
    // An empty shop still prints a centred blank name line and the "CNPJ: " line. There are no
    // address lines, so the rule comes third.
    const std::string text = build_receipt(ReceiptShop{}, sale());
    const auto lines = lines_of(text);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(48, ' '));
    // "CNPJ: " is 6 characters, which leaves 42 blanks, 21 on each side.
    EXPECT_EQ(lines[1], std::string(21, ' ') + "CNPJ: " + std::string(21, ' '));
    EXPECT_EQ(lines[2], std::string(48, '='));
    // Footer of an empty configuration is a blank centred line, then the closing feeds.
    EXPECT_EQ(text.substr(text.size() - 52), "\n" + std::string(48, ' ') + "\n\n\n");
}

TEST(Receipt, IeLineOnlyWhenSet) {
    ReceiptShop s = shop();
    s.ie = "123.456.789";
    const std::string text = build_receipt(s, sale());
    const auto lines = lines_of(text);
    // The IE line follows the CNPJ line. "IE: 123.456.789" is 15 characters, leaving 16 blanks on
    // the left and 17 on the right.
    EXPECT_EQ(lines[2], std::string(16, ' ') + "IE: 123.456.789" + std::string(17, ' '));
}

TEST(Receipt, DiscountLineFromOneCent) {
    struct Case {
        const char* discount;
        bool shown;
    };
    // A discount below one cent (0.004) prints no line, while 0.01 and up do.
    for (const Case& c : {Case{"0", false}, Case{"0.004", false}, Case{"0.01", true}, Case{"5", true}}) {
        ReceiptData s = sale();
        s.discount = Decimal::parse(c.discount);
        const std::string text = build_receipt(shop(), s);
        EXPECT_EQ(has_line_starting(text, "Desconto:"), c.shown) << c.discount;
    }
    ReceiptData s = sale();
    s.discount = Decimal::parse("0.01");
    // "Desconto:" (9) plus 32 blanks plus "R$ 0,01" (7) gives 48.
    EXPECT_TRUE(has_line(build_receipt(shop(), s), "Desconto:" + std::string(32, ' ') + "R$ 0,01"));
}

TEST(Receipt, FiscalHeadingAndKeyLines) {
    struct Case {
        const char* status;
        const char* key;
        const char* protocol;
        bool danfe;
        bool key_lines;
        bool protocol_line;
    };
    const std::string key = "35250312345678000190650010000000421000000420";
    // The DANFE heading and the unidentified-buyer line follow the AUTORIZADA status alone. The
    // key lines also need a key, and the protocol line needs a protocol. A rejected sale prints
    // the local receipt even with a key and a protocol.
    for (const Case& c : {Case{"AUTORIZADA", key.c_str(), "135250000000001", true, true, true},
                          Case{"AUTORIZADA", "", "", true, false, false},
                          Case{"AUTORIZADA", key.c_str(), "", true, true, false},
                          Case{"REJEITADA", key.c_str(), "135250000000001", false, false, false},
                          Case{"NAO_CONFIGURADA", "", "", false, false, false},
                          Case{"ERRO", "", "", false, false, false}}) {
        ReceiptData s = sale();
        s.fiscal_status = c.status;
        s.access_key = c.key;
        s.protocol = c.protocol;
        const std::string text = build_receipt(shop(), s);
        SCOPED_TRACE(std::string(c.status) + " key=" + c.key);
        EXPECT_EQ(has_line(text, "    DANFE NFC-e - REPRESENTACAO SIMPLIFICADA    "), c.danfe);
        EXPECT_EQ(has_line(text, "      COMPROVANTE LOCAL - SEM VALOR FISCAL      "), !c.danfe);
        EXPECT_EQ(has_line(text, "Chave de acesso:"), c.key_lines);
        // In its 11 groups, on two lines within the 48 columns, not centred.
        EXPECT_EQ(has_line(text, "3525 0312 3456 7800 0190 6500"), c.key_lines);
        EXPECT_EQ(has_line(text, "1000 0000 4210 0000 0420"), c.key_lines);
        EXPECT_EQ(has_line(text, std::string("Protocolo: ") + c.protocol), c.protocol_line);
        EXPECT_EQ(has_line(text, "CONSUMIDOR NÃO IDENTIFICADO"), c.danfe);
    }
    // A key of another form is printed whole, as the integrator gave it.
    ReceiptData other = sale();
    other.fiscal_status = "AUTORIZADA";
    other.access_key = "3525KEY";
    // A key that is not in the 44-digit form is printed unchanged on the line after its label.
    EXPECT_NE(build_receipt(shop(), other).find("Chave de acesso:\n3525KEY\n"), std::string::npos);
}

// An authorised sale with what the integrator answered.
ReceiptData authorised_sale() {
    ReceiptData s = sale();
    s.fiscal_status = "AUTORIZADA";
    s.access_key = "35250312345678000190650010000000421000000420";
    s.protocol = "135250000000001";
    s.nfce_url = "https://www.homologacao.nfce.fazenda.sp.gov.br/consulta";
    s.nfce_qrcode = "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?p=35250312345678000190650010000000421000000420|2|2|1|3A5F";
    s.authorized_at = "2025-03-07T14:05:12";
    return s;
}

TEST(Danfe, ConsultationBlockOfAnAuthorisedSaleLineByLine) {
    const std::string text = build_receipt(shop(), authorised_sale());
    // The URL is cut hard at 48 characters with no regard for words, so "onsulta" lands on its own
    // line. The buyer block and the QR caption sit between the rules.
    const std::string expected_tail =
        "Troco: R$ 7,75\n"
        "------------------------------------------------\n"
        "Consulte pela chave de acesso em:\n"
        "https://www.homologacao.nfce.fazenda.sp.gov.br/c\n"
        "onsulta\n"
        "Chave de acesso:\n"
        "3525 0312 3456 7800 0190 6500\n"
        "1000 0000 4210 0000 0420\n"
        "Protocolo: 135250000000001\n"
        "Data de autorização: 2025-03-07 14:05:12\n"
        "------------------------------------------------\n"
        "CONSUMIDOR NÃO IDENTIFICADO\n"
        "------------------------------------------------\n"
        "        Consulta via leitura do QR Code         \n"
        "================================================\n"
        "           Obrigado pela preferência!           \n"
        "\n\n";
    ASSERT_GE(text.size(), expected_tail.size());
    EXPECT_EQ(text.substr(text.size() - expected_tail.size()), expected_tail);
    EXPECT_TRUE(has_line(text, "    DANFE NFC-e - REPRESENTACAO SIMPLIFICADA    "));
    // Every line of the DANFE, the wrapped URL included, fits in 48 characters.
    for (const std::string& line : lines_of(text)) EXPECT_LE(utf8::length(line), 48u) << line;
}

TEST(Danfe, BuyerLines) {
    struct Case {
        const char* name;
        const char* document;
        const char* buyer_name;
        std::vector<std::string> lines;  // between the rule under the protocol and the QR's rule
    };
    // A name without a document identifies no one. A CPF of 11 digits and a CNPJ of 14 characters,
    // letters included, are printed punctuated, and a long name is cut to 48 characters.
    const std::vector<Case> cases = {
        {"no buyer", "", "", {"CONSUMIDOR NÃO IDENTIFICADO"}},
        {"a name alone identifies nobody", "", "Maria da Silva", {"CONSUMIDOR NÃO IDENTIFICADO"}},
        {"CPF without a name", "52998224725", "", {"CONSUMIDOR CPF: 529.982.247-25"}},
        {"CPF with the name", "52998224725", "Maria da Silva", {"CONSUMIDOR CPF: 529.982.247-25", "Maria da Silva"}},
        {"numeric CNPJ", "11222333000181", "Papelaria Estrela Ltda", {"CONSUMIDOR CNPJ: 11.222.333/0001-81", "Papelaria Estrela Ltda"}},
        {"alphanumeric CNPJ", "12ABC34501DE35", "Gráfica Nova", {"CONSUMIDOR CNPJ: 12.ABC.345/01DE-35", "Gráfica Nova"}},
        {"a long name is cut to the line", "52998224725", "Maria Aparecida dos Santos Oliveira de Albuquerque Neto",
         {"CONSUMIDOR CPF: 529.982.247-25", "Maria Aparecida dos Santos Oliveira de Albuquerq"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiptData s = authorised_sale();
        s.buyer_document = c.document;
        s.buyer_name = c.buyer_name;
        const std::vector<std::string> lines = lines_of(build_receipt(shop(), s));
        // The buyer lines are whatever lies between the rule under the authorisation date and the
        // next rule.
        const auto date = std::find(lines.begin(), lines.end(), "Data de autorização: 2025-03-07 14:05:12");
        ASSERT_NE(date, lines.end());
        ASSERT_EQ(*(date + 1), std::string(48, '-'));
        const auto caption_rule = std::find(date + 2, lines.end(), std::string(48, '-'));
        EXPECT_EQ(std::vector<std::string>(date + 2, caption_rule), c.lines);
    }
}

TEST(Danfe, QrCodeTravelsWithTheTextUnderItsCaption) {
    const ReceiptData s = authorised_sale();
    const PrintJob job = receipt_print_job(shop(), s);
    EXPECT_EQ(job.text, build_receipt(shop(), s)) << "the printed text is the preview's";
    ASSERT_TRUE(job.qr.has_value());
    EXPECT_EQ(job.qr->payload, s.nfce_qrcode);
    // after_line indexes the caption line within split_print_lines(job.text), so the printer
    // places the code right under the caption.
    EXPECT_EQ(split_print_lines(job.text).at(job.qr->after_line), "        Consulta via leitura do QR Code         ");

    // Without the consultation content there is no caption and no code.
    ReceiptData without = authorised_sale();
    // Content made only of blanks counts as absent.
    without.nfce_qrcode = "  ";
    const PrintJob plain = receipt_print_job(shop(), without);
    EXPECT_FALSE(plain.qr.has_value());
    EXPECT_FALSE(has_line(plain.text, "        Consulta via leitura do QR Code         "));
}

TEST(Danfe, LocalReceiptUnchangedWithoutFiscalLinesOrQr) {
    // Whatever an unauthorised sale carries, it prints the local receipt of before.
    for (const char* status : {"LOCAL", "REJEITADA", "ERRO", "NAO_CONFIGURADA"}) {
        SCOPED_TRACE(status);
        ReceiptData s = authorised_sale();
        s.fiscal_status = status;
        s.buyer_document = "52998224725";
        s.buyer_name = "Maria da Silva";
        ReceiptData bare = sale();
        bare.fiscal_status = status;
        const PrintJob job = receipt_print_job(shop(), s);
        // The job text must equal the receipt of a sale that never had fiscal fields, so every one
        // of them is ignored.
        EXPECT_EQ(job.text, build_receipt(shop(), bare));
        EXPECT_FALSE(job.qr.has_value());
        for (const char* fiscal : {"Consulte pela", "Chave de acesso", "Protocolo", "Data de autorização", "CONSUMIDOR",
                                   "Consulta via leitura"})
            EXPECT_EQ(job.text.find(fiscal), std::string::npos) << fiscal;
        EXPECT_TRUE(has_line(job.text, "      COMPROVANTE LOCAL - SEM VALOR FISCAL      "));
    }
}

TEST(Receipt, ItemLinesCutAndAligned) {
    struct Case {
        CartItem item;
        std::string line;
    };
    // In "Lona fosca", 1.125 is shown as 1,13, and the total follows that shown quantity: 1.13 ×
    // 25.90 = 29.267, rounded to 29.27. A unit of "" prints no suffix, and "meter" prints "m".
    const std::vector<Case> cases = {
        // Name cut so that number, blank and name fill exactly 24 characters.
        {item("Adesivo vinil recortado especial", "1", "9.90"), "01 Adesivo vinil recorta        1   9.90    9.90"},
        {item("Lona fosca", "1.125", "25.90", "sqm"), "01 Lona fosca             1,13 m²  25.90   29.27"},
        {item("Faixa", "3.5", "12", "meter"), "01 Faixa                    3,5 m  12.00   42.00"},
        {item("Cartão", "2.5", "0.333", ""), "01 Cartão                     2,5   0.33    0.83"},
        // Quantity text cut to 9 characters.
        {item("Lona", "12345.5", "1", "sqm"), "01 Lona                 12345,5 m   1.0012345.50"},
        // Price and total are never cut: the line grows.
        {item("Impressora", "1", "12345.67"), "01 Impressora                   112345.6712345.67"},
    };
    for (const Case& c : cases) {
        ReceiptData s = sale();
        s.items = {c.item};
        const auto lines = lines_of(build_receipt(shop(), s));
        // Index 11 is the first item line under the fixture shop's header.
        EXPECT_EQ(lines[11], c.line) << c.item.name;
    }
}

TEST(Receipt, NumbersWithAtLeastTwoDigits) {
    ReceiptData s = sale();
    s.items.clear();
    // Numbers are zero-padded to two digits and widen to three at 100. Item 100 sits at index 11 +
    // 99 = 110.
    for (int i = 0; i < 100; ++i) s.items.push_back(item("X", "1", "1"));
    const auto lines = lines_of(build_receipt(shop(), s));
    EXPECT_EQ(lines[11].substr(0, 5), "01 X ");
    EXPECT_EQ(lines[19].substr(0, 5), "09 X ");
    EXPECT_EQ(lines[110].substr(0, 6), "100 X ");
}

TEST(Receipt, NoteLineTrimmedAndCut) {
    ReceiptData s = sale();
    s.items = {item("Lona", "1", "1", "sqm", "  " + std::string(60, 'n') + "  "), item("Caneta", "1", "1", "unit", "   ")};
    const auto lines = lines_of(build_receipt(shop(), s));
    // The note is trimmed and then cut to 45 characters, which the 3-blank indent brings to 48. An
    // all-blank note prints no line, so the next item follows directly.
    EXPECT_EQ(lines[12], "   " + std::string(45, 'n'));
    EXPECT_EQ(lines[13].substr(0, 9), "02 Caneta");
}

// Texts pasted into names, notes and the shop's data: Unicode blanks trimmed like ASCII
// ones, and no control character (not even a line break) reaches the printed lines.
TEST(Receipt, UnicodeBlanksTrimmedAndControlsNeverPrinted) {
    ReceiptShop pasted = shop();
    pasted.company_name = "\u00a0NIMBRA\u0007 GRÁFICA\u2003";
    pasted.address = "Rua das Flores,\n100\u001c";
    pasted.footer = "\u202fObrigado!\u001b[2J";
    ReceiptData s = sale();
    s.items = {item("\u00a0Banner\tlona\u0085", "1", "10", "sqm", "\u2009\u001c2 x 1 m\r\n= 2 m²\u001f\u00a0"),
               item("Caneta\u007f azul", "1", "1")};
    s.payment = "PIX\u0000";
    const std::string text = build_receipt(pasted, s);
    std::size_t line_feeds = 0;
    for (unsigned char c : text) {
        if (c == '\n') ++line_feeds;
        else EXPECT_GE(c, 0x20) << "control byte " << int(c);
        EXPECT_NE(c, 0x7F);
    }
    // U+0085 is a control character too, and its UTF-8 bytes must not survive.
    EXPECT_EQ(text.find("\xc2\x85"), std::string::npos);
    // Replaced line breaks add no lines, so the count matches the unpasted receipt.
    EXPECT_EQ(line_feeds, lines_of(build_receipt(shop(), sale())).size());  // as many lines as usual
    const auto lines = lines_of(text);
    EXPECT_EQ(lines[0], utf8::pad_right(std::string(16, ' ') + "NIMBRA  GRÁFICA", 48));
    EXPECT_TRUE(has_line(text, utf8::pad_right(std::string(14, ' ') + "Rua das Flores, 100", 48))) << text;
    EXPECT_TRUE(has_line_starting(text, "01 Banner lona    ")) << text;
    EXPECT_TRUE(has_line(text, "   2 x 1 m  = 2 m²")) << text;
    EXPECT_TRUE(has_line_starting(text, "02 Caneta  azul")) << text;
    EXPECT_TRUE(has_line(text, "Pagamento: PIX")) << text;
    EXPECT_TRUE(has_line_starting(text, std::string(17, ' ') + "Obrigado! [2J")) << text;
}

TEST(Receipt, PaidAndChangeDefaults) {
    ReceiptData s = sale();
    s.paid_amount.reset();
    s.change_amount.reset();
    const std::string text = build_receipt(shop(), s);
    // With no paid amount the total is shown as paid, and with no change it is shown as zero.
    EXPECT_TRUE(has_line(text, "Valor pago: R$ 72,25"));
    EXPECT_TRUE(has_line(text, "Troco: R$ 0,00"));
}

TEST(Receipt, PartsListedUnderAMixedPaymentOnly) {
    ReceiptData s = sale();
    s.payment = "Misto";
    s.payments = {{"PIX (sinal)", Decimal::parse("30")}, {"Cartão de Crédito com um nome bem comprido demais", Decimal::parse("1234.5")},
                  {"Dinheiro", Decimal::parse("7.75")}};
    const std::vector<std::string> lines = lines_of(build_receipt(shop(), s));
    const auto at = std::find(lines.begin(), lines.end(), "Pagamento: Misto");
    ASSERT_NE(at, lines.end());
    // Each part is indented two blanks and ends at column 48. A long label is cut so that an
    // amount such as "R$ 1.234,50", with its thousands dot, keeps its place.
    EXPECT_EQ(*(at + 1), "  PIX (sinal)                           R$ 30,00");
    EXPECT_EQ(*(at + 2), "  Cartão de Crédito com um nome bem  R$ 1.234,50");
    EXPECT_EQ(*(at + 3), "  Dinheiro                               R$ 7,75");
    EXPECT_EQ(*(at + 4), "Valor pago: R$ 80,00");
    for (auto it = at + 1; it != at + 4; ++it) EXPECT_EQ(utf8::length(*it), RECEIPT_WIDTH) << *it;
    // One part says nothing more than the payment line.
    s.payment = "PIX";
    s.payments = {{"PIX", Decimal::parse("72.25")}};
    const std::vector<std::string> single = lines_of(build_receipt(shop(), s));
    const auto pay = std::find(single.begin(), single.end(), "Pagamento: PIX");
    ASSERT_NE(pay, single.end());
    EXPECT_EQ(*(pay + 1), "Valor pago: R$ 80,00");
}

TEST(Receipt, EndsWithFooterAndThreeLineFeeds) {
    const std::string text = build_receipt(shop(), sale());
    ASSERT_GE(text.size(), 3u);
    // The footer is followed by exactly three newlines and no fourth, so the last footer character
    // is not a newline.
    EXPECT_EQ(text.substr(text.size() - 3), "\n\n\n");
    EXPECT_NE(text[text.size() - 4], '\n');
    // Python-style splitlines: two empty lines after the footer.
    const auto lines = lines_of(text);
    ASSERT_GE(lines.size(), 3u);
    // lines_of reads the closing feeds as two empty lines after the footer.
    EXPECT_EQ(lines[lines.size() - 1], "");
    EXPECT_EQ(lines[lines.size() - 2], "");
    EXPECT_EQ(lines[lines.size() - 3], "           Obrigado pela preferência!           ");
}

TEST(Receipt, CentringCutsByCharacters) {
    ReceiptShop s = shop();
    // A name of 51 characters is cut to 48 by characters, so the two-byte "Á" is never split.
    s.company_name = std::string(50, 'A') + "Á";
    s.footer = "ÇÃO";
    const auto lines = lines_of(build_receipt(s, sale()));
    EXPECT_EQ(lines[0], std::string(48, 'A'));
    const std::string text = build_receipt(s, sale());
    // "ÇÃO" counts as 3 characters, leaving 45 blanks: 22 on the left and 23 on the right.
    EXPECT_TRUE(has_line(text, std::string(22, ' ') + "ÇÃO" + std::string(23, ' ')));
    EXPECT_EQ(utf8::length(lines[0]), 48u);
}

TEST(Receipt, ShopFromConfiguration) {
    // Missing keys and a null value both come back as empty strings.
    nlohmann::ordered_json cfg = {{"company_name", "Loja"}, {"cnpj", "1"}, {"footer", "Volte sempre"}, {"ie", nullptr}};
    const ReceiptShop s = receipt_shop_from_config(cfg);
    EXPECT_EQ(s.company_name, "Loja");
    EXPECT_EQ(s.cnpj, "1");
    EXPECT_EQ(s.ie, "");
    EXPECT_EQ(s.address, "");
    EXPECT_EQ(s.footer, "Volte sempre");
}

}  // namespace
}  // namespace nimbra
