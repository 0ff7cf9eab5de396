// The identifiers of Brazilian fiscal documents: the buyer's CPF or CNPJ (numeric or the
// alphanumeric CNPJ given to companies since July 2026) and a product's tax classification
// (NCM, CEST, CFOP, CSOSN/CST, origin, GTIN). Each check says in Portuguese what is wrong,
// so a form can keep what was typed and show why it is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbra::fiscal {

enum class DocumentKind { Cpf, Cnpj };

// A document cleaned to its stored form: no punctuation, letters in upper case.
struct Document {
    DocumentKind kind = DocumentKind::Cpf;
    std::string digits;  // 11 characters (CPF) or 14 (CNPJ)
};

// The outcome of a check: empty `error` when the value is valid.
struct Check {
    std::string error;
    bool ok() const { return error.empty(); }
};

// Strips the usual punctuation (".", "/", "-", blanks) and upper-cases letters.
std::string strip_document(std::string_view typed);

// A CPF (11 digits) or a CNPJ (12 characters 0-9/A-Z and 2 check digits), with its check
// digits verified. An empty text is no document and is refused here: callers decide
// whether a document is optional.
std::optional<Document> parse_document(std::string_view typed, std::string* error = nullptr);
std::optional<Document> parse_cpf(std::string_view typed, std::string* error = nullptr);
std::optional<Document> parse_cnpj(std::string_view typed, std::string* error = nullptr);

// "123.456.789-09" or "12.ABC.345/01DE-35"; a text of another length comes back as given.
std::string format_document(std::string_view stored);
// "CPF" or "CNPJ" by the stored length; empty for anything else.
std::string document_label(std::string_view stored);

// The shop's tax regime (Código de Regime Tributário of the NF-e).
enum class Crt { SimplesNacional = 1, SimplesExcessoSublimite = 2, RegimeNormal = 3, Mei = 4 };
std::optional<Crt> parse_crt(std::string_view text);
std::string crt_code(Crt crt);
std::string crt_label(Crt crt);
// CSOSN for the Simples Nacional and the MEI; CST for the others.
bool crt_uses_csosn(Crt crt);

Check check_ncm(std::string_view ncm);        // 8 digits
Check check_cest(std::string_view cest);      // empty, or 7 digits
Check check_cfop(std::string_view cfop);      // 4 digits, a sale in the state (5xxx)
Check check_csosn_cst(std::string_view code, Crt crt);
Check check_origin(std::string_view origin);  // one digit, 0 to 8
// GTIN-8, 12, 13 or 14 with its check digit, or "SEM GTIN" (any case).
Check check_gtin(std::string_view gtin);
// "SEM GTIN" in its canonical case, digits as given; the text trimmed.
std::string normalize_gtin(std::string_view gtin);

// The commercial unit an NFC-e item carries, from the product's sale unit.
std::string commercial_unit_for(std::string_view sale_unit);
Check check_commercial_unit(std::string_view unit);  // 1 to 6 characters, no blanks

// A product's tax classification as the store keeps it: text as typed, possibly empty or
// wrong in a product saved before these fields were checked.
struct TaxClassification {
    std::string ncm;
    std::string cest;             // optional
    std::string cfop;
    std::string csosn_cst;        // CSOSN or CST, by the shop's regime
    std::string origin;
    std::string commercial_unit;  // empty: the sale unit's (commercial_unit_for)
    std::string gtin;             // empty: "SEM GTIN"
};

// What keeps the classification from an NFC-e item, field by field ("sem NCM", or the
// field's own message); empty when the item can be sent.
std::vector<std::string> classification_problems(const TaxClassification& tax, Crt crt);

// The 44-digit access key in 11 groups of 4, as the DANFE prints it; other texts as given.
std::string group_access_key(std::string_view key);

}  // namespace nimbra::fiscal
