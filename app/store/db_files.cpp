// The store: sales export and database copies.
#include "app/store/db.h"

#include "app/core/fiscal_ids.h"
#include "app/store/csv.h"
#include "app/store/sale_figures.h"
#include "app/store/statements.h"

namespace nimbra {

using namespace store_detail;

// ======================================================================== files

std::int64_t DB::export_sales_csv(const std::filesystem::path& destination) {
    require_open();
    CsvWriter out(destination);
    out.write({"Venda", "Data", "Pagamento", "Status fiscal", "Subtotal R$", "Desconto R$", "Total venda R$",
               "Recebido R$", "Troco R$", "Código item", "Produto", "Quantidade", "Preço unitário R$",
               "Total item R$", "Unidade", "Medida", "Operador", "CPF/CNPJ do comprador", "Pagamentos"});
    // One statement, one snapshot: the file is consistent even while the other connection writes.
    sql::Statement s = conn_.prepare(
        "SELECT s.id, s.created_at, s.payment, s.fiscal_status, s.subtotal, s.discount, s.total, s.paid_amount, "
        "s.change_amount, i.code, i.name, i.qty, i.unit_price, i.total, i.unit_type, i.measurement_note, s.operator_name, s.buyer_document, " +
        payment_parts_column_sql("s") + " FROM sales s LEFT JOIN sale_items i ON i.sale_id = s.id ORDER BY s.id, i.id");
    std::int64_t count = 0;
    constexpr int kColumns = 18;
    std::vector<std::string> fields(kColumns + 1);
    while (s.step()) {
        for (int c = 0; c < kColumns; ++c) fields[static_cast<std::size_t>(c)] = s.column(c).text();
        // Punctuated, so a spreadsheet keeps a CPF's leading zeros.
        fields[kColumns - 1] = fiscal::format_document(fields[kColumns - 1]);
        // The payments, last, so readers of the older file find every column where it was.
        Row parts;
        parts.set("payment", fields[2]);
        parts.set("total", fields[6]);
        parts.set("payment_parts", s.column(kColumns));
        fields[kColumns] = payment_parts_text(parts);
        out.write(fields);
        ++count;
    }
    out.finish();
    return count;
}

void DB::backup_to(const std::filesystem::path& destination) {
    require_open();
    sql::backup_database(conn_, destination);
}

}  // namespace nimbra
