// The products file: export of the catalogue and import with its rules.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/core/fiscal_ids.h"

namespace nimbra {

class DB;

// Headings of the products file, in order.
inline constexpr const char* PRODUCT_CSV_HEADINGS[] = {
    "codigo", "nome", "preco", "venda_por", "estoque", "controlar_estoque",
    "ncm", "cfop", "csosn_cst", "cest", "origem", "unidade_comercial", "gtin"};

// Writes every product in name order; returns the number of products written.
std::int64_t write_products_csv(DB& db, const std::filesystem::path& destination);

// Outcome of an import: how many products were imported, and the message of the record
// that stopped it (records before it stay imported, each committed with its cloud change).
struct ProductImportReport {
    std::int64_t imported = 0;
    std::optional<std::string> error;
    // Imported records whose filled tax fields do not check ("linha 3 (Lona): O NCM tem 8
    // dígitos."): kept as typed, like a product saved before the checks, to be fixed on the form.
    std::vector<std::string> to_fix;
    bool ok() const { return !error.has_value(); }
};

// Reads the file (UTF-8, optional BOM, ";" or "," by counting, Portuguese or English
// headings) and adds or updates each product. Never throws for file or record problems.
// A tax column the file lacks leaves the stored value as it is; a filled one is taken as
// typed and checked into `to_fix` (the CSOSN or CST against `crt`, or against both lists
// when it is not given).
ProductImportReport import_products_csv_file(DB& db, const std::filesystem::path& source,
                                             std::optional<fiscal::Crt> crt = std::nullopt);

// The sale unit of an imported record: "unidade" -> unit, "metro"/"m" -> meter, "m2"/"m²" -> sqm...
std::string import_sale_unit(std::string_view text);

}  // namespace nimbra
