/*
 * Moves the product catalogue between the database and CSV files. Export writes one header and
 * then one row per product from db.products() in a fixed column order. Import reads every record,
 * skips those without a name, and either updates the product whose code matches or adds a new one
 * with the file's stock and tracking. Tax fields are checked while they are read, and problems are
 * collected per line for report.to_fix without blocking the import; any thrown error stops it and
 * lands in report.error.
 */
#include "app/store/transfer.h"

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>

#include "app/core/money.h"
#include "app/store/csv.h"
#include "app/store/db.h"
#include "app/store/text.h"

namespace nimbra {

std::int64_t write_products_csv(DB& db, const std::filesystem::path& destination) {
    CsvWriter out(destination);
    out.write({std::begin(PRODUCT_CSV_HEADINGS), std::end(PRODUCT_CSV_HEADINGS)});
    std::int64_t count = 0;
    for (const Row& p : db.products()) {
        // The values must stay in the same order as PRODUCT_CSV_HEADINGS, written as the header
        // above, since rows are written by position.
        out.write({p.text("code"), p.text("name"), p.text("price"), p.text("sale_unit"),
                   std::to_string(p.integer("stock")), p.flag("track_stock") ? "1" : "0", p.text("ncm"),
                   p.text("cfop"), p.text("csosn_cst"), p.text("cest"), p.text("origin"), p.text("commercial_unit"),
                   p.text("gtin")});
        ++count;
    }
    out.finish();
    return count;
}

std::string import_sale_unit(std::string_view text) {
    // Input is trimmed and lower-cased: "  Metro " becomes "metro" and maps to "meter"; anything
    // unrecognized falls back to "unit".
    const std::string unit = ascii_lower(trim(text));
    if (unit == "unit" || unit == "unidade") return "unit";
    if (unit == "meter" || unit == "metro" || unit == "m") return "meter";
    if (unit == "sqm" || unit == "m2" || unit == "m²" || unit == "metro quadrado") return "sqm";
    return "unit";
}

namespace {

using Record = CsvRecord;

std::int64_t whole_stock(const std::string& text, std::size_t line) {
    try {
        // A StoreError from the conversion is replaced by one naming the file line and the text
        // that failed.
        return Value(text).integer(0);
    } catch (const StoreError&) {
        throw StoreError("Estoque inválido na linha " + std::to_string(line) + ": \"" + text +
                         "\" não é um número inteiro.");
    }
}

Decimal price_of(const std::string& text, std::size_t line) {
    try {
        return parse_decimal_input(text, "0");
    } catch (const DecimalError&) {
        throw StoreError("Preço inválido na linha " + std::to_string(line) + ": \"" + text + "\".");
    }
}

// The file's tax columns as typed; columns it lacks stay absent. What a filled field gets
// wrong goes into `problems`.
ProductTaxFields tax_fields_of(const Record& rec, std::optional<fiscal::Crt> crt, std::vector<std::string>& problems) {
    ProductTaxFields tax;
    auto take = [&](std::optional<std::string>& out, const char* heading,
                    const std::function<fiscal::Check(std::string_view)>& check) {
        // A missing column leaves the field absent, and update_product then keeps the stored
        // value; a present but blank column sets it to an empty string without any check.
        std::optional<std::string> value = rec.column(heading);
        if (!value) return;
        *value = trim(*value);
        if (!value->empty()) {
            const fiscal::Check c = check(*value);
            if (!c.ok()) problems.push_back(c.error);
        }
        out = std::move(value);
    };
    take(tax.ncm, "ncm", fiscal::check_ncm);
    take(tax.cfop, "cfop", fiscal::check_cfop);
    // Without a known regime, a code valid under either regime passes; when both fail, the
    // RegimeNormal problem is the one reported.
    take(tax.csosn_cst, "csosn_cst", [&](std::string_view v) {
        if (crt) return fiscal::check_csosn_cst(v, *crt);
        fiscal::Check as_csosn = fiscal::check_csosn_cst(v, fiscal::Crt::SimplesNacional);
        return as_csosn.ok() ? as_csosn : fiscal::check_csosn_cst(v, fiscal::Crt::RegimeNormal);
    });
    take(tax.cest, "cest", fiscal::check_cest);
    take(tax.origin, "origem", fiscal::check_origin);
    take(tax.commercial_unit, "unidade_comercial", fiscal::check_commercial_unit);
    take(tax.gtin, "gtin", fiscal::check_gtin);
    // The GTIN is normalized only when it passed its check, so an invalid one is kept as typed
    // alongside its problem.
    if (tax.gtin && fiscal::check_gtin(*tax.gtin).ok()) tax.gtin = fiscal::normalize_gtin(*tax.gtin);
    if (tax.commercial_unit)
        for (char& c : *tax.commercial_unit) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return tax;
}

}  // namespace

ProductImportReport import_products_csv_file(DB& db, const std::filesystem::path& source,
                                             std::optional<fiscal::Crt> crt) {
    ProductImportReport report;
    try {
        const auto records = read_csv_file(source);
        // An empty file imports nothing; otherwise the first record is taken as the header row.
        if (records.empty()) return report;
        const std::vector<std::string>& headings = records.front();
        for (std::size_t r = 1; r < records.size(); ++r) {
            const std::size_t line = r + 1;
            const Record rec(headings, records[r]);
            const std::string name = trim(rec.first_of({"nome", "name"}));
            // Records with a blank name are skipped without being counted or reported.
            if (name.empty()) continue;
            const Decimal price = price_of(rec.first_of({"preco", "price"}, "0"), line);
            const std::string code = trim(rec.first_of({"codigo", "code"}));
            const std::string unit = import_sale_unit(rec.first_of({"venda_por", "sale_unit"}, "unit"));
            std::vector<std::string> problems;
            const ProductTaxFields tax = tax_fields_of(rec, crt, problems);
            std::optional<Row> existing;
            // Matching is by code only; a record without a code always adds a new product.
            if (!code.empty()) existing = db.product_by_code(code);
            if (existing) {
                // Stock and tracking stay as stored, and so do the tax fields the file lacks.
                db.update_product(existing->integer("id"), code, name, price, tax, unit);
            } else {
                // Stock is parsed only for new products, so a bad stock value on an existing
                // product's row does not stop the import.
                const std::int64_t stock = whole_stock(rec.first_of({"estoque"}), line);
                const std::string track = ascii_lower(trim(rec.first_of({"controlar_estoque"})));
                const bool tracked = track == "1" || track == "true" || track == "sim" || track == "yes";
                db.add_product(code, name, price, tax, stock, tracked, unit);
            }
            ++report.imported;
            if (!problems.empty()) {
                std::string text = "linha " + std::to_string(line) + " (" + name + "):";
                for (const std::string& p : problems) text += " " + p;
                report.to_fix.push_back(std::move(text));
            }
        }
    } catch (const std::exception& e) {
        // The first exception stops the loop; records already handed to the DB before it stay
        // counted in report.imported.
        report.error = e.what();
    }
    return report;
}

}  // namespace nimbra
