// Buyer documents and tax classification codes, with published examples and near misses.
#include "app/core/fiscal_ids.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbra::fiscal {
namespace {

// One row per typed document: an empty stored value means parse_document must refuse the input,
// and error_part must then appear in the error text.
struct DocumentCase {
    const char* typed;
    const char* stored;  // empty: refused
    const char* error_part;
};

// The accepted rows show that dots, slashes, hyphens and spaces are dropped and lowercase letters
// are upper-cased; the refused ones show that repeated digits fail even with matching check
// digits, and that a letter among the last two (check) places counts as a wrong length.
TEST(FiscalIds, DocumentsByCheckDigits) {
    const DocumentCase cases[] = {
        {"529.982.247-25", "52998224725", ""},
        {"111 444 777 35", "11144477735", ""},
        {"529.982.247-24", "", "dígitos verificadores"},
        {"111.111.111-11", "", "dígitos verificadores"},  // passes the digits, yet no CPF
        {"11.222.333/0001-81", "11222333000181", ""},
        {"11222333000182", "", "dígitos verificadores"},
        // The alphanumeric CNPJ of the Receita Federal's own example, in either case.
        {"12.ABC.345/01DE-35", "12ABC34501DE35", ""},
        {"12.abc.345/01de-35", "12ABC34501DE35", ""},
        {"12ABC34501DE36", "", "dígitos verificadores"},
        {"12ABC34501DEX5", "", "14 caracteres"},  // letters only in the first 12 places
        {"12A?C34501DE35", "", "14 caracteres"},
        {"00000000000000", "", "dígitos verificadores"},
        {"", "", "Informe"},
        {"1234567", "", "11 dígitos"},
    };
    for (const DocumentCase& c : cases) {
        SCOPED_TRACE(c.typed);
        std::string error;
        const auto doc = parse_document(c.typed, &error);
        // Tests the first character, so any non-empty stored value means the row expects success.
        if (*c.stored) {
            ASSERT_TRUE(doc.has_value()) << error;
            EXPECT_EQ(doc->digits, c.stored);
            // The kind follows the stored length: 11 characters is a CPF and anything else here is
            // the 14-character CNPJ.
            EXPECT_EQ(doc->kind, doc->digits.size() == 11 ? DocumentKind::Cpf : DocumentKind::Cnpj);
        } else {
            EXPECT_FALSE(doc.has_value());
            EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
        }
    }
    // A CPF's 11 digits are no CNPJ and the other way round.
    EXPECT_FALSE(parse_cnpj("52998224725"));
    // The type-specific parsers refuse a valid document of the other kind, so they do not simply
    // dispatch on length.
    EXPECT_FALSE(parse_cpf("11222333000181"));
}

TEST(FiscalIds, DocumentsShowFormatted) {
    // Formatting goes by length: 11 characters become the 3.3.3-2 pattern, 14 become 2.3.3/4-2
    // with letters kept, and any other length, such as "123", comes back as typed.
    EXPECT_EQ(format_document("52998224725"), "529.982.247-25");
    EXPECT_EQ(format_document("12ABC34501DE35"), "12.ABC.345/01DE-35");
    EXPECT_EQ(format_document("123"), "123");
    EXPECT_EQ(document_label("52998224725"), "CPF");
    EXPECT_EQ(document_label("12ABC34501DE35"), "CNPJ");
}

TEST(FiscalIds, ClassificationCodes) {
    struct Case {
        // A pointer to one of the checkers, so that a single table can run every field check
        // through the same loop.
        Check (*check)(std::string_view);
        const char* value;
        bool valid;
    };
    // NCM needs exactly 8 digits with no punctuation; CEST is optional but, when given, needs 7
    // digits (the letter O is refused); CFOP must start with 5; origin is one digit from 0 to 8;
    // GTIN needs a matching check digit unless it is the "sem gtin" text; the unit allows up to 6
    // characters.
    const Case cases[] = {
        {check_ncm, "49111090", true},   {check_ncm, "4911109", false},  {check_ncm, "4911.10.90", false},
        {check_ncm, "", false},          {check_cest, "", true},         {check_cest, "2806300", true},
        {check_cest, "280630", false},   {check_cest, "28063OO", false}, {check_cfop, "5102", true},
        {check_cfop, "5933", true},      {check_cfop, "6102", false},    {check_cfop, "510", false},
        {check_origin, "0", true},       {check_origin, "8", true},      {check_origin, "9", false},
        {check_origin, "", false},       {check_origin, "10", false},
        // GTIN-13, GTIN-8, GTIN-12 (UPC-A) and GTIN-14 published examples, and one digit off.
        {check_gtin, "4006381333931", true}, {check_gtin, "96385074", true},
        {check_gtin, "036000291452", true},  {check_gtin, "10012345678902", true},
        {check_gtin, "sem gtin", true},      {check_gtin, "4006381333932", false},
        {check_gtin, "400638133393", false}, {check_gtin, "", false},
        {check_commercial_unit, "UN", true}, {check_commercial_unit, "M2", true},
        {check_commercial_unit, "", false},  {check_commercial_unit, "METROS", true},
        {check_commercial_unit, "UNIDADE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const Check r = c.check(c.value);
        // Both checks together require that a Check carries an error message exactly when it
        // fails, and none when it passes.
        EXPECT_EQ(r.ok(), c.valid) << r.error;
        EXPECT_EQ(r.error.empty(), c.valid);
    }
    // The "sem gtin" marker is trimmed and upper-cased, so any spacing or case of it stores the
    // same way.
    EXPECT_EQ(normalize_gtin(" sem gtin "), "SEM GTIN");
}

// The regime decides the code family: the three-digit CSOSN for Simples Nacional and MEI, the
// two-digit CST for the normal regime and for the sublimit excess; 104 is refused even under
// Simples.
TEST(FiscalIds, CsosnOrCstFollowsTheTaxRegime) {
    EXPECT_TRUE(check_csosn_cst("102", Crt::SimplesNacional).ok());
    EXPECT_TRUE(check_csosn_cst("900", Crt::Mei).ok());
    EXPECT_FALSE(check_csosn_cst("00", Crt::SimplesNacional).ok());
    EXPECT_FALSE(check_csosn_cst("104", Crt::SimplesNacional).ok());
    EXPECT_TRUE(check_csosn_cst("00", Crt::RegimeNormal).ok());
    EXPECT_TRUE(check_csosn_cst("60", Crt::SimplesExcessoSublimite).ok());
    EXPECT_FALSE(check_csosn_cst("102", Crt::RegimeNormal).ok());
    EXPECT_EQ(parse_crt("1"), Crt::SimplesNacional);
    EXPECT_FALSE(parse_crt("5").has_value());
    EXPECT_EQ(commercial_unit_for("sqm"), "M2");
    EXPECT_EQ(commercial_unit_for("meter"), "M");
    EXPECT_EQ(commercial_unit_for("unit"), "UN");
}

TEST(FiscalIds, WhatKeepsAProductFromAnNfceItem) {
    // The baseline that passes: NCM, CFOP, CSOSN and origin filled in, with every optional field
    // left empty.
    const TaxClassification complete{"49111090", "", "5102", "102", "0", "", ""};
    struct Case {
        const char* what;
        TaxClassification tax;
        Crt crt;
        std::vector<std::string> problems;
    };
    // Copies the baseline and applies one change, so each case differs from a passing product only
    // in what it names.
    auto with = [&](auto change) {
        TaxClassification t = complete;
        change(t);
        return t;
    };
    // The problems are compared as an ordered list, so their order is part of the contract: empty
    // fields give a short "sem ..." entry, typed but invalid fields give the checker's own
    // message, and the code label switches between CSOSN and CST with the regime.
    const Case cases[] = {
        {"complete, no GTIN, unit from the sale unit", complete, Crt::SimplesNacional, {}},
        {"nothing typed", TaxClassification{}, Crt::SimplesNacional,
         {"sem NCM", "sem CFOP", "sem CSOSN", "sem origem da mercadoria"}},
        {"nothing typed, regime normal", TaxClassification{}, Crt::RegimeNormal,
         {"sem NCM", "sem CFOP", "sem CST", "sem origem da mercadoria"}},
        {"typed before the checks", with([](TaxClassification& t) { t.ncm = "4911.10.90"; t.cfop = "6102"; }),
         Crt::SimplesNacional,
         {"O NCM tem 8 dígitos.", "Na venda dentro do estado o CFOP começa com 5 (por exemplo 5102)."}},
        {"a CSOSN under the regime normal", complete, Crt::RegimeNormal,
         {"CST do ICMS inválido para o Regime Normal (por exemplo 00)."}},
        {"GTIN, CEST and unit checked when given",
         with([](TaxClassification& t) { t.gtin = "4006381333932"; t.cest = "12"; t.commercial_unit = "UNIDADE"; }),
         Crt::SimplesNacional,
         {"O CEST tem 7 dígitos.", "A unidade comercial tem de 1 a 6 caracteres, sem espaços (por exemplo UN, M, M2).",
          "GTIN inválido: confira o dígito verificador."}},
        {"valid GTIN, CEST and unit", with([](TaxClassification& t) { t.gtin = "4006381333931"; t.cest = "2806300"; t.commercial_unit = "M2"; }),
         Crt::Mei, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(classification_problems(c.tax, c.crt), c.problems);
    }
}

TEST(FiscalIds, AccessKeyInElevenGroups) {
    // A 44-digit key splits into eleven groups of four; a string of any other length, such as
    // "123", is returned unchanged.
    EXPECT_EQ(group_access_key("35200714200166000187650010000000011000000019"),
              "3520 0714 2001 6600 0187 6500 1000 0000 0110 0000 0019");
    EXPECT_EQ(group_access_key("123"), "123");
}

}  // namespace
}  // namespace nimbra::fiscal
