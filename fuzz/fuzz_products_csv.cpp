// The products file as a user picks it: the CSV reader and the import with its rules never
// throw, and an import leaves the store consistent.
#include "app/store/csv.h"
#include "app/store/db.h"
#include "app/store/transfer.h"
#include "app/core/file_io.h"
#include "fuzz/fuzz_support.h"

using namespace nimbra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static DB db(fuzz::work_folder() / "nimbra.db");
    const std::string_view text = fuzz::as_text(data, size);
    for (char delimiter : {';', ','}) {
        for (const auto& record : parse_csv(text, delimiter))
            if (record.empty()) fuzz::finding("a record without fields", text);
    }
    (void)sniff_delimiter(text);

    const auto file = fuzz::work_folder() / "produtos.csv";
    write_file(file, text);
    try {
        const ProductImportReport report = import_products_csv_file(db, file);
        if (!report.ok() && report.error->empty()) fuzz::finding("an import error without a message", text);
    } catch (const std::exception& e) {
        fuzz::finding("import threw", e.what());
    }
    if (db.connection().in_transaction()) fuzz::finding("import left a transaction open", text);
    return 0;
}
