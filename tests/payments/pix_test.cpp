/*
 * Checks the PIX copy-and-paste payload builder and its helpers: the receiver taken from the
 * shop's data, the notice of cut texts, the CRC, text cleaning, and the id/length/value layout.
 * The helper tlv reads a payload back into its fields in order, and field_map turns that into a
 * lookup by id; applying field_map twice opens the account field 26, whose value is itself
 * id/length/value fields. Most tests build a payload with build_pix_payload and then check single
 * fields, field order or the final CRC. Invalid input is expected to raise PixError.
 */
#include "app/payments/pix.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "common/build_settings.h"

namespace nimbra {
namespace {

// Being 36 characters long, this key is encoded inside field 26 as "0136" followed by the key.
const std::string K = "123e4567-e89b-12d3-a456-426614174000";  // a random key, 36 characters

// Reads id/length/value fields; fails the test on any inconsistency.
std::vector<std::pair<std::string, std::string>> tlv(const std::string& text) {
    // Fields are kept in order and duplicates are kept, so field order can be checked.
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t i = 0;
    // Each field needs a 4-character header: a 2-digit id and a 2-digit length. When fewer
    // characters remain, the test fails and the loop stops.
    while (i < text.size()) {
        EXPECT_LE(i + 4, text.size()) << text;
        if (i + 4 > text.size()) break;
        const std::string id = text.substr(i, 2);
        // std::stoul throws on a header that is not a number, and gtest reports that exception as
        // a failure. Example: "000201" reads as id "00", length 2, value "01", and the next field
        // starts at 6.
        const std::size_t len = std::stoul(text.substr(i + 2, 2));
        // An overlong length fails the test; substr then clips the value to what remains.
        EXPECT_LE(i + 4 + len, text.size()) << text;
        fields.emplace_back(id, text.substr(i + 4, len));
        i += 4 + len;
    }
    return fields;
}

// When an id repeats, the later value wins.
std::map<std::string, std::string> field_map(const std::string& text) {
    std::map<std::string, std::string> m;
    for (auto& [id, value] : tlv(text)) m[id] = value;
    return m;
}

// The receiver follows the company's data while the PIX values are empty or the first
// start's; values set on the PIX page stay.
TEST(Pix, ReceiverFollowsTheShopUntilSet) {
    struct Case {
        const char* pix_name;
        const char* pix_city;
        const char* company;
        const char* city_uf;
        const char* name;
        const char* city;
    };
    const std::string default_city = build::kPixDefaultCity;
    for (const Case& c : {
             // The first-start defaults ("NIMBRA GRAFICA" and the build's default city) count as
             // unset and give way to the company's data. The city is cut at "/", " - " or ",";
             // values set on the page stay; a blank name falls back to the company while a set
             // city is kept; with no company data the defaults remain.
             Case{"NIMBRA GRAFICA", default_city.c_str(), "Papelaria Estrela", "Recife/PE", "Papelaria Estrela", "Recife"},
             Case{"", "", "Papelaria Estrela", "Recife - PE", "Papelaria Estrela", "Recife"},
             Case{"", "", "Papelaria Estrela", "São José dos Campos, SP", "Papelaria Estrela", "São José dos Campos"},
             Case{"Loja do Centro", "Olinda", "Papelaria Estrela", "Recife/PE", "Loja do Centro", "Olinda"},
             Case{"NIMBRA GRAFICA", default_city.c_str(), "", "", "NIMBRA GRAFICA", default_city.c_str()},
             Case{" ", "Olinda", "Papelaria Estrela", "", "Papelaria Estrela", "Olinda"},
         }) {
        // Arguments are the PIX name, the PIX city, the company name and the city with state, in
        // that order.
        const PixReceiver r = pix_receiver(c.pix_name, c.pix_city, c.company, c.city_uf);
        EXPECT_EQ(r.name, c.name) << c.pix_name << "/" << c.company;
        EXPECT_EQ(r.city, c.city) << c.pix_city << "/" << c.city_uf;
    }
    EXPECT_EQ(city_of("Belo Horizonte/MG"), "Belo Horizonte");
    EXPECT_EQ(city_of("Belo Horizonte"), "Belo Horizonte");
}

TEST(Pix, WhatACutKeepsIsSaidBeforehand) {
    // The notice is empty when nothing is cut; otherwise it has one line per cut text.
    EXPECT_EQ(pix_cut_notice("Papelaria Estrela", "Recife"), "");
    EXPECT_EQ(pix_cut_notice("Gráfica e Comunicação Visual Estrela", "São José dos Campos"),
              "Recebedor no QR Code (até 25 caracteres): GRAFICA E COMUNICACAO VIS\n"
              "Cidade no QR Code (até 15 caracteres): SAO JOSE DOS CA");
    // Exactly at the limits nothing is cut.
    EXPECT_EQ(pix_cut_notice(std::string(25, 'A'), std::string(15, 'B')), "");
    // What the notice says is what the code carries.
    const std::string payload = build_pix_payload("pix@grafica.com.br", Decimal(10), "Gráfica e Comunicação Visual Estrela",
                                                  "São José dos Campos");
    // "5925" is id 59 with length 25 and "6015" is id 60 with length 15, the same texts the notice
    // shows.
    EXPECT_NE(payload.find("5925GRAFICA E COMUNICACAO VIS"), std::string::npos) << payload;
    EXPECT_NE(payload.find("6015SAO JOSE DOS CA"), std::string::npos) << payload;
}

TEST(Pix, CrcCheckValue) {
    // "29B1" is the standard check value of CRC-16/CCITT-FALSE for "123456789". Empty input
    // returns the initial value FFFF. Results are four uppercase hex digits.
    EXPECT_EQ(crc16_ccitt("123456789"), "29B1");
    EXPECT_EQ(crc16_ccitt(""), "FFFF");
}

TEST(Pix, WorkedExample) {
    const std::string payload =
        build_pix_payload(K, Decimal::parse("10.50"), "Papelaria Estrela", "Cidade Exemplo", "Pagamento impressão");
    // Field 26 has length 81: 18 for the GUI field "0014BR.GOV.BCB.PIX", 40 for the key field and
    // 23 for the description "0219…".
    EXPECT_EQ(payload,
              "000201010212"
              "2681"
              "0014BR.GOV.BCB.PIX"
              "0136123e4567-e89b-12d3-a456-426614174000"
              "0219PAGAMENTO IMPRESSAO"
              "520400005303986540510.505802BR5917PAPELARIA ESTRELA6014CIDADE EXEMPLO62070503***6304AC95");
    // The CRC covers everything before it, "6304" included.
    EXPECT_EQ(payload.substr(payload.size() - 4), crc16_ccitt(payload.substr(0, payload.size() - 4)));
}

TEST(Pix, WorkedExampleWithoutAmountOrDescription) {
    const std::string payload = build_pix_payload(K, Decimal(0), "Papelaria Estrela", "Cidade Exemplo", "");
    // With no description, field 26 holds only the GUI and the key: 18 + 40 = 58. An amount of
    // zero leaves field 54 out.
    EXPECT_EQ(payload,
              "0002010102122658"
              "0014BR.GOV.BCB.PIX0136123e4567-e89b-12d3-a456-426614174000"
              "5204000053039865802BR5917PAPELARIA ESTRELA6014CIDADE EXEMPLO62070503***63046FD9");
}

TEST(Pix, FieldRules) {
    struct Case {
        std::string name;
        std::string key;
        const char* amount;
        std::string merchant;
        std::string city;
        std::string description;
        std::string txid;
        std::map<std::string, std::string> expected;  // field id -> value ("" key absent: "<absent>")
    };
    const std::string absent = "<absent>";
    // Notes on the table: 10.555 rounds half up to 10.56; a negative amount drops field 54; an
    // empty name becomes "NIMBRA" but a name of blanks encodes as empty; an empty city takes the
    // build default; an empty txid becomes "***".
    const std::vector<Case> cases = {
        {"amount rounded half up", K, "10.555", "A", "B", "", "***", {{"54", "10.56"}}},
        {"whole amount", K, "1234", "A", "B", "", "***", {{"54", "1234.00"}}},
        {"negative amount leaves 54 out", K, "-5", "A", "B", "", "***", {{"54", absent}}},
        {"accents fall away", K, "1", "Gráfica São José", "B", "", "***", {{"59", "GRAFICA SAO JOSE"}}},
        {"name cut to 25", K, "1", std::string(30, 'n'), "B", "", "***", {{"59", std::string(25, 'N')}}},
        {"city cut to 15", K, "1", "A", "São José dos Campos", "", "***", {{"60", "SAO JOSE DOS CA"}}},
        {"empty name", K, "1", "", "B", "", "***", {{"59", "NIMBRA"}}},
        {"name emptied by cleaning", K, "1", "   ", "B", "", "***", {{"59", ""}}},
        {"empty city", K, "1", "A", "", "", "***", {{"60", build::kPixDefaultCity}}},
        {"empty txid", K, "1", "A", "B", "", "", {{"62", "0503***"}}},
        {"txid cleaned", K, "1", "A", "B", "", "pedido 12", {{"62", "0509PEDIDO 12"}}},
        {"01 is 12 without amount", K, "0", "A", "B", "", "***", {{"01", "12"}, {"00", "01"}, {"52", "0000"}, {"53", "986"}, {"58", "BR"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each payload is read back by id so that only the fields named in the case are checked.
        const auto fields = field_map(build_pix_payload(c.key, Decimal::parse(c.amount), c.merchant, c.city, c.description, c.txid));
        for (const auto& [id, value] : c.expected) {
            if (value == absent) EXPECT_EQ(fields.count(id), 0u) << id;
            else EXPECT_EQ(fields.count(id) ? fields.at(id) : absent, value) << id;
        }
    }
}

TEST(Pix, FieldOrderAndCrcFormat) {
    const std::string payload = build_pix_payload(K, Decimal(7), "Loja", "Cidade", "Texto");
    std::vector<std::string> ids;
    for (auto& [id, value] : tlv(payload)) ids.push_back(id);
    // The fields come in a fixed order, with the CRC field 63 last.
    EXPECT_EQ(ids, (std::vector<std::string>{"00", "01", "26", "52", "53", "54", "58", "59", "60", "62", "63"}));
    // The last 8 characters are "6304" followed by four uppercase hex digits.
    EXPECT_TRUE(std::regex_match(payload.substr(payload.size() - 8), std::regex("6304[0-9A-F]{4}")));
}

TEST(Pix, KeyTrimmedAndKeptAsTyped) {
    const auto account = field_map(field_map(build_pix_payload("  loja@exemplo.com.br \t", Decimal(1), "A", "B", "  "))["26"]);
    // The key loses its spaces and tab but keeps its lower case, while the other texts are
    // upper-cased.
    EXPECT_EQ(account.at("01"), "loja@exemplo.com.br");
    EXPECT_EQ(account.count("02"), 0u);  // a description of blanks only
}

// Keys pasted from messengers and spreadsheets: Unicode blanks and control characters never
// reach the code, at the ends or inside.
TEST(Pix, KeyAndTextsFreeOfUnicodeBlanksAndControls) {
    const std::string expected = "loja@exemplo.com.br";
    // Each key hides blanks, a byte-order mark, line ends or control characters at either end or
    // inside; all of them must leave the same key.
    for (const std::string key : {"\u001cloja@exemplo.com.br\u001f", "\u00a0\u2003loja@exemplo.com.br\u202f\u3000",
                                  "\u001d\u001e loja@exemplo.com.br\r\n", "\ufeffloja@exemplo.com.br\u200b",
                                  "loja@exemplo\u0007.com.br", "loja@\u0085exemplo.com.br\u007f"}) {
        const std::string payload = build_pix_payload(key, Decimal(1), "Loja\u0001 Bela\u00a0", "Cidade\u001c",
                                                      "Texto\u0002\u001b com\u0009controle", "T\u007fX");
        EXPECT_EQ(field_map(field_map(payload).at("26")).at("01"), expected) << key;
        // Every byte of the whole payload must be printable ASCII, from 0x20 to 0x7E.
        for (unsigned char c : payload) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << int(c) << " in " << payload;
        const auto fields = field_map(payload);
        EXPECT_EQ(fields.at("59"), "LOJA BELA");
        EXPECT_EQ(fields.at("60"), "CIDADE");
        // Controls vanish, but the tab inside the description becomes a space: "com\tcontrole"
        // gives "COM CONTROLE".
        EXPECT_EQ(field_map(fields.at("26")).at("02"), "TEXTO COM CONTROLE");
    }
}

TEST(Pix, MissingKeyRefused) {
    // Keys that are empty, made of blanks, or made only of Unicode blanks and controls all count
    // as missing.
    for (const char* key : {"", "   ", "\u00a0\u001c\u2009"}) {
        try {
            build_pix_payload(key, Decimal(1), "A", "B");
            // Reached only when no exception was thrown; any other exception type escapes and
            // fails the test.
            ADD_FAILURE() << "accepted an empty key";
        } catch (const PixError& e) {
            EXPECT_STREQ(e.what(), "Configure sua chave PIX antes de gerar o QR Code.");
        }
    }
}

// Field 26 can hold at most 99 characters because its length has two digits.
TEST(Pix, LongDescriptionGivesWayToKey) {
    // 36-character key: 99 - 18 - 40 - 4 = 37 characters left for the description.
    const std::string description = "Pagamento referente a impressao de banners e adesivos da loja";
    const std::string payload = build_pix_payload(K, Decimal(10), "A", "B", description);
    const auto fields = field_map(payload);
    // 18 + 40 + 4 + 37 = 99, so the field is exactly full.
    ASSERT_EQ(fields.at("26").size(), 99u);
    const auto account = field_map(fields.at("26"));
    EXPECT_EQ(account.at("01"), K);
    EXPECT_EQ(account.at("02"), "PAGAMENTO REFERENTE A IMPRESSAO DE BA");
    EXPECT_EQ(payload.substr(payload.size() - 4), crc16_ccitt(payload.substr(0, payload.size() - 4)));

    // A key that leaves no room drops the description; one over 77 characters is refused.
    const std::string key77(77, 'k');
    const auto account77 = field_map(field_map(build_pix_payload(key77, Decimal(1), "A", "B", description)).at("26"));
    EXPECT_EQ(account77.at("01"), key77);
    EXPECT_EQ(account77.count("02"), 0u);
    EXPECT_THROW(build_pix_payload(std::string(78, 'k'), Decimal(1), "A", "B"), PixError);
}

TEST(Pix, CleanText) {
    struct Case {
        std::string in;
        std::size_t max;
        std::string out;
    };
    // Cleaning upper-cases, removes accents, collapses and trims blanks, and cuts last, which is
    // why "ABC " keeps its trailing space. In "FIM NO 12", "½" decomposes and the fraction slash
    // vanishes; in "CAFE", the symbols and "ß" vanish and the blanks around them fold away.
    for (const Case& c : std::vector<Case>{
             {"Pagamento impressão", 72, "PAGAMENTO IMPRESSAO"},
             {"  Ação \t\n  já  ", 72, "ACAO JA"},
             {"ABC DEFGH", 4, "ABC "},  // the cut comes last
             {"ﬁm № ½ ©", 72, "FIM NO 12"},  // compatibility forms decompose; symbols vanish
             {"Café ☕ 😀 ß", 72, "CAFE"},
             {"", 10, ""},
             {"ÇÃÕÉ", 2, "CA"},
         }) {
        EXPECT_EQ(pix_clean_text(c.in, c.max), c.out) << c.in;
    }
}

TEST(Pix, EmvField) {
    // A field is the id, the value's length as two digits, then the value; an empty value is
    // written with length "00".
    EXPECT_EQ(emv_field("05", "***"), "0503***");
    EXPECT_EQ(emv_field("59", ""), "5900");
    EXPECT_EQ(emv_field("26", std::string(99, 'x')).substr(0, 4), "2699");
    // A value of 100 characters cannot be stated in two digits and is refused.
    EXPECT_THROW(emv_field("26", std::string(100, 'x')), PixError);
}

}  // namespace
}  // namespace nimbra
