/*
 * Exports and imports customers as CSV. The export writes the heading row and then one record per
 * customer, with the document formatted. The import reads the whole file, takes its first record
 * as headings, fills CustomerFields from the first non-empty of several alternative headings, and
 * adds or updates by document. Any error ends the import and is returned in the report instead of
 * thrown.
 */
#include "app/store/customer_transfer.h"

#include <iterator>

#include "app/core/fiscal_ids.h"
#include "app/store/csv.h"
#include "app/store/db.h"
#include "app/store/text.h"

namespace nimbra {

std::int64_t write_customers_csv(DB& db, const std::filesystem::path& destination) {
    CsvWriter out(destination);
    // The values written below follow the same order as these headings.
    out.write({std::begin(CUSTOMER_CSV_HEADINGS), std::end(CUSTOMER_CSV_HEADINGS)});
    std::int64_t count = 0;
    for (const Row& c : db.customers()) {
        out.write({c.text("name"), fiscal::format_document(c.text("document")), c.text("phone"), c.text("email"),
                   c.text("address"), c.text("notes")});
        ++count;
    }
    // The file is written only here, so an error while reading customers leaves no file. The
    // returned count leaves out the heading row.
    out.finish();
    return count;
}

CustomerImportReport import_customers_csv_file(DB& db, const std::filesystem::path& source) {
    CustomerImportReport report;
    try {
        const auto records = read_csv_file(source);
        // An empty file is a successful import of zero.
        if (records.empty()) return report;
        const std::vector<std::string>& headings = records.front();
        for (std::size_t r = 1; r < records.size(); ++r) {
            // records[1] is reported as "Linha 2", with the heading as record 1. A line break
            // inside a quoted field is not counted.
            const std::size_t line = r + 1;
            const CsvRecord rec(headings, records[r]);
            CustomerFields fields;
            // Only the name and the document are trimmed; the other fields are kept as typed.
            fields.name = trim(rec.first_of({"nome", "name"}));
            fields.document = trim(rec.first_of({"documento", "cpf_cnpj", "document"}));
            fields.phone = rec.first_of({"telefone", "whatsapp", "phone"});
            fields.email = rec.first_of({"email", "e-mail"});
            fields.address = rec.first_of({"endereco", "endereço", "address"});
            fields.notes = rec.first_of({"observacoes", "observações", "notes"});
            // A record with neither a name nor a document is skipped without an error and not
            // counted.
            if (fields.name.empty() && fields.document.empty()) continue;
            try {
                // An empty document finds no customer, so such a record is always added as new.
                std::optional<Row> existing = db.customer_by_document(fields.document);
                if (existing) {
                    db.update_customer(existing->integer("id"), fields);
                } else {
                    db.add_customer(fields);
                }
            } catch (const StoreError& e) {
                // The record number is added to the message. The outer catch stores it and stops,
                // and earlier records remain stored.
                throw StoreError("Linha " + std::to_string(line) + ": " + e.what());
            }
            ++report.imported;
        }
    } catch (const std::exception& e) {
        report.error = e.what();
    }
    return report;
}

}  // namespace nimbra
