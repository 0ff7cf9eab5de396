/*
 * Validates and formats Brazilian buyer documents and product tax codes. Documents are reduced by
 * strip_document and codes by trimmed, then checked for shape and, where a check digit exists,
 * recomputed: modulo 11 for CPF and CNPJ, alternating weights 3 and 1 for GTIN. The document
 * parsers return an optional Document and pass the error text through an optional pointer; the
 * code checks return a Check whose empty error means valid. classification_problems runs the code
 * checks together and collects their messages in field order.
 */
#include "app/core/fiscal_ids.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace nimbra::fiscal {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

bool all_digits(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// Returns a view into the argument's text, so it is valid only as long as that text.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Modulo-11 check digit as both documents use it: a remainder below 2 gives 0.
int mod11_digit(std::string_view body, const int* weights) {
    int sum = 0;
    // Subtracting '0' gives a digit its value and a letter its ASCII code minus 48, which is how
    // CNPJ letters are weighted. weights must have at least body.size() entries.
    for (std::size_t i = 0; i < body.size(); ++i) sum += (body[i] - '0') * weights[i];
    const int r = sum % 11;
    return r < 2 ? 0 : 11 - r;
}

// Lets callers pass a null pointer when they need only the verdict; it always returns false.
bool fail(std::string* error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// Sequences such as 00000000000 or 11111111111 satisfy the check-digit arithmetic, so the parsers
// refuse them separately.
bool same_character(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [&](char c) { return c == s.front(); });
}

bool cpf_digits_ok(std::string_view d) {
    static constexpr int w1[] = {10, 9, 8, 7, 6, 5, 4, 3, 2};
    static constexpr int w2[] = {11, 10, 9, 8, 7, 6, 5, 4, 3, 2};
    // For 529.982.247-25 the first sum is 295, remainder 9, so the digit is 11-9=2; the second
    // sum, over ten digits, is 347, remainder 6, giving 5. d must hold 11 characters, which
    // parse_cpf ensures.
    return mod11_digit(d.substr(0, 9), w1) == d[9] - '0' && mod11_digit(d.substr(0, 10), w2) == d[10] - '0';
}

// Letters count as their ASCII code minus 48 ("A" is 17), digits as themselves.
bool cnpj_digits_ok(std::string_view d) {
    // d[12] and d[13] are read as digits; parse_cnpj has already checked the 14-character shape.
    static constexpr int w1[] = {5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    static constexpr int w2[] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    return mod11_digit(d.substr(0, 12), w1) == d[12] - '0' && mod11_digit(d.substr(0, 13), w2) == d[13] - '0';
}

Check ok() { return {}; }
Check bad(std::string message) { return {std::move(message)}; }

}  // namespace

std::string strip_document(std::string_view typed) {
    std::string out;
    out.reserve(typed.size());
    for (char c : typed) {
        // ASCII lower-case letters become upper case, so "12.abc" and "12.ABC" give the same
        // stored text.
        if (c == '.' || c == '/' || c == '-' || std::isspace(static_cast<unsigned char>(c))) continue;
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

std::optional<Document> parse_cpf(std::string_view typed, std::string* error) {
    const std::string d = strip_document(typed);
    // The returned digits are the stripped form, never the typed text.
    if (d.size() != 11 || !all_digits(d)) {
        fail(error, "O CPF tem 11 dígitos.");
        return std::nullopt;
    }
    if (same_character(d) || !cpf_digits_ok(d)) {
        fail(error, "CPF inválido: confira os dígitos verificadores.");
        return std::nullopt;
    }
    return Document{DocumentKind::Cpf, d};
}

std::optional<Document> parse_cnpj(std::string_view typed, std::string* error) {
    const std::string d = strip_document(typed);
    // The first twelve may be digits or upper-case letters, already upper-cased by strip_document;
    // the last two must be digits.
    const bool shape = d.size() == 14 && std::all_of(d.begin(), d.begin() + 12, [](char c) {
                           return is_digit(c) || is_upper(c);
                       }) && is_digit(d[12]) && is_digit(d[13]);
    if (!shape) {
        fail(error, "O CNPJ tem 14 caracteres: 12 letras ou dígitos e 2 dígitos verificadores.");
        return std::nullopt;
    }
    if (same_character(d) || !cnpj_digits_ok(d)) {
        fail(error, "CNPJ inválido: confira os dígitos verificadores.");
        return std::nullopt;
    }
    return Document{DocumentKind::Cnpj, d};
}

// The stripped length picks the kind: 11 goes to parse_cpf and 14 to parse_cnpj, which strip again
// without change. An 11-character text with letters reaches parse_cpf and gets its 11-digit
// message.
std::optional<Document> parse_document(std::string_view typed, std::string* error) {
    const std::string d = strip_document(typed);
    if (d.empty()) {
        fail(error, "Informe o CPF ou o CNPJ.");
        return std::nullopt;
    }
    if (d.size() == 11) return parse_cpf(d, error);
    if (d.size() == 14) return parse_cnpj(d, error);
    fail(error, "Um CPF tem 11 dígitos e um CNPJ tem 14 caracteres.");
    return std::nullopt;
}

// Only the length is checked, not the content: 12345678909 becomes 123.456.789-09 whether or not
// its check digits are right.
std::string format_document(std::string_view s) {
    const std::string d(s);
    if (d.size() == 11) return d.substr(0, 3) + "." + d.substr(3, 3) + "." + d.substr(6, 3) + "-" + d.substr(9);
    if (d.size() == 14)
        return d.substr(0, 2) + "." + d.substr(2, 3) + "." + d.substr(5, 3) + "/" + d.substr(8, 4) + "-" + d.substr(12);
    return d;
}

std::string document_label(std::string_view stored) {
    if (stored.size() == 11) return "CPF";
    if (stored.size() == 14) return "CNPJ";
    return {};
}

std::optional<Crt> parse_crt(std::string_view text) {
    const std::string_view t = trimmed(text);
    // Only the exact codes 1 to 4 after trimming are accepted; "01" or "1.0" give nullopt.
    if (t == "1") return Crt::SimplesNacional;
    if (t == "2") return Crt::SimplesExcessoSublimite;
    if (t == "3") return Crt::RegimeNormal;
    if (t == "4") return Crt::Mei;
    return std::nullopt;
}

// The enumerator values equal the codes, so the cast gives "1" to "4".
std::string crt_code(Crt crt) { return std::to_string(static_cast<int>(crt)); }

std::string crt_label(Crt crt) {
    switch (crt) {
        case Crt::SimplesNacional: return "Simples Nacional";
        case Crt::SimplesExcessoSublimite: return "Simples Nacional - excesso de sublimite";
        case Crt::RegimeNormal: return "Regime Normal";
        case Crt::Mei: return "MEI";
    }
    // Reached only for a value outside the four enumerators, which a cast from an integer can
    // produce.
    return {};
}

bool crt_uses_csosn(Crt crt) { return crt == Crt::SimplesNacional || crt == Crt::Mei; }

Check check_ncm(std::string_view ncm) {
    const std::string_view t = trimmed(ncm);
    if (t.size() != 8 || !all_digits(t)) return bad("O NCM tem 8 dígitos.");
    return ok();
}

Check check_cest(std::string_view cest) {
    const std::string_view t = trimmed(cest);
    if (t.empty()) return ok();
    if (t.size() != 7 || !all_digits(t)) return bad("O CEST tem 7 dígitos.");
    return ok();
}

Check check_cfop(std::string_view cfop) {
    const std::string_view t = trimmed(cfop);
    if (t.size() != 4 || !all_digits(t)) return bad("O CFOP tem 4 dígitos.");
    // Shape comes first; a code such as 6102 has four digits but is refused because it does not
    // start with 5.
    if (t.front() != '5') return bad("Na venda dentro do estado o CFOP começa com 5 (por exemplo 5102).");
    return ok();
}

Check check_csosn_cst(std::string_view code, Crt crt) {
    static constexpr std::array<std::string_view, 10> kCsosn = {"101", "102", "103", "201", "202",
                                                                "203", "300", "400", "500", "900"};
    static constexpr std::array<std::string_view, 15> kCst = {"00", "02", "10", "15", "20", "30", "40", "41",
                                                              "50", "51", "53", "60", "61", "70", "90"};
    const std::string_view t = trimmed(code);
    // The regime picks the table: Simples Nacional and MEI look the code up among the ten CSOSN
    // values, the other regimes among the fifteen CST values. After trimming the match is exact,
    // so "102" passes but "0102" does not.
    if (crt_uses_csosn(crt)) {
        if (std::find(kCsosn.begin(), kCsosn.end(), t) == kCsosn.end())
            return bad("CSOSN inválido para o " + crt_label(crt) + " (por exemplo 102).");
        return ok();
    }
    if (std::find(kCst.begin(), kCst.end(), t) == kCst.end())
        return bad("CST do ICMS inválido para o " + crt_label(crt) + " (por exemplo 00).");
    return ok();
}

Check check_origin(std::string_view origin) {
    const std::string_view t = trimmed(origin);
    if (t.size() != 1 || t[0] < '0' || t[0] > '8') return bad("A origem da mercadoria vai de 0 a 8.");
    return ok();
}

std::string normalize_gtin(std::string_view gtin) {
    std::string t(trimmed(gtin));
    std::string upper = t;
    // Only the comparison uses the upper-cased copy; any other text comes back trimmed but
    // otherwise as typed.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper == "SEM GTIN" ? upper : t;
}

Check check_gtin(std::string_view gtin) {
    const std::string t = normalize_gtin(gtin);
    if (t == "SEM GTIN") return ok();
    // Lengths 9 to 11 are refused even when every character is a digit.
    if ((t.size() != 8 && t.size() != 12 && t.size() != 13 && t.size() != 14) || !all_digits(t))
        return bad("O GTIN tem 8, 12, 13 ou 14 dígitos, ou é \"SEM GTIN\".");
    // Weights 3 and 1 alternate from the digit next to the check digit.
    int sum = 0;
    // For 4006381333931 the twelve body digits take weights 1,3,1,3,... from the left, summing to
    // 89; (10 - 9) % 10 gives 1, the last digit. The outer % 10 turns 10 into 0 when the sum ends
    // in 0.
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
        const std::size_t from_right = t.size() - 2 - i;
        sum += (t[i] - '0') * (from_right % 2 == 0 ? 3 : 1);
    }
    if ((10 - sum % 10) % 10 != t.back() - '0') return bad("GTIN inválido: confira o dígito verificador.");
    return ok();
}

std::string commercial_unit_for(std::string_view sale_unit) {
    // Only the exact names "meter" and "sqm" map to M and M2; any other sale unit, empty included,
    // becomes UN.
    if (sale_unit == "meter") return "M";
    if (sale_unit == "sqm") return "M2";
    return "UN";
}

Check check_commercial_unit(std::string_view unit) {
    const std::string_view t = trimmed(unit);
    // Only the space character is searched for inside the text; size counts bytes, so a multi-byte
    // UTF-8 letter uses more than one of the six.
    if (t.empty() || t.size() > 6 || t.find(' ') != std::string_view::npos)
        return bad("A unidade comercial tem de 1 a 6 caracteres, sem espaços (por exemplo UN, M, M2).");
    return ok();
}

// CEST, commercial unit and GTIN are optional: an empty CEST passes check_cest, and an empty unit
// or GTIN is skipped. The other four fields give "sem ..." when blank.
std::vector<std::string> classification_problems(const TaxClassification& tax, Crt crt) {
    std::vector<std::string> problems;
    // A missing code is named; a wrong one says what is wrong with it.
    auto need = [&](std::string_view value, const char* missing, const Check& check) {
        // Each check is run before need is called, but the blank test wins, so a blank NCM reports
        // "sem NCM" and not the shape message.
        if (trimmed(value).empty())
            problems.emplace_back(missing);
        else if (!check.ok())
            problems.push_back(check.error);
    };
    need(tax.ncm, "sem NCM", check_ncm(tax.ncm));
    if (const Check c = check_cest(tax.cest); !c.ok()) problems.push_back(c.error);
    need(tax.cfop, "sem CFOP", check_cfop(tax.cfop));
    // The missing-field text follows the regime: "sem CSOSN" for Simples Nacional and MEI, "sem
    // CST" for the others.
    need(tax.csosn_cst, crt_uses_csosn(crt) ? "sem CSOSN" : "sem CST", check_csosn_cst(tax.csosn_cst, crt));
    need(tax.origin, "sem origem da mercadoria", check_origin(tax.origin));
    if (!trimmed(tax.commercial_unit).empty()) {
        if (const Check c = check_commercial_unit(tax.commercial_unit); !c.ok()) problems.push_back(c.error);
    }
    if (!trimmed(tax.gtin).empty()) {
        if (const Check c = check_gtin(tax.gtin); !c.ok()) problems.push_back(c.error);
    }
    return problems;
}

std::string group_access_key(std::string_view key) {
    if (key.size() != 44 || !all_digits(key)) return std::string(key);
    std::string out;
    // Steps by 4 from 0 to 40, with a space before every group but the first.
    for (std::size_t i = 0; i < 44; i += 4) {
        if (i) out += ' ';
        out.append(key.substr(i, 4));
    }
    return out;
}

}  // namespace nimbra::fiscal
