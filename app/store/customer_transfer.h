// The customers file: export and import in the files' dialect (app/store/csv.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace nimbra {

class DB;

// Headings of the customers file, in order.
inline constexpr const char* CUSTOMER_CSV_HEADINGS[] = {"nome", "documento", "telefone", "email", "endereco",
                                                        "observacoes"};

// Writes every customer in name order (the document punctuated); returns how many.
std::int64_t write_customers_csv(DB& db, const std::filesystem::path& destination);

// Outcome of an import: how many customers were added or updated, and the message of the
// record that stopped it (records before it stay imported).
struct CustomerImportReport {
    std::int64_t imported = 0;
    std::optional<std::string> error;
    bool ok() const { return !error.has_value(); }
};

// Reads the file (UTF-8, optional BOM, ";" or ",", Portuguese or English headings). A record
// whose document a customer already holds updates that customer; the others are added.
// Never throws for file or record problems.
CustomerImportReport import_customers_csv_file(DB& db, const std::filesystem::path& source);

}  // namespace nimbra
