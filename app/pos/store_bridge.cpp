/*
 * Adapts the DB to the counter's product callbacks and to its sale store. Each lambda captures the
 * DB by reference and queries it at call time, turning rows into SaleProduct through
 * sale_product_from_row. DbSaleStore picks one of two DB save_sale overloads by whether the sale
 * carries a list of payments, reads a product's tax fields, and reports whether a cash session is
 * current. The DB must outlive every returned lookup, source and store, since each one holds only
 * a reference to it.
 */
#include "app/pos/store_bridge.h"

#include "app/store/db.h"

namespace nimbra {
namespace {

// Keeps the rows' order; the output has exactly one product per row, so reserving rows.size()
// avoids any regrowth.
std::vector<SaleProduct> sale_products(const Rows& rows) {
    std::vector<SaleProduct> products;
    products.reserve(rows.size());
    for (const Row& row : rows) products.push_back(sale_product_from_row(row));
    return products;
}

}  // namespace

ProductLookup db_product_lookup(DB& db) {
    return [&db](std::int64_t product_id) -> std::optional<SaleProduct> {
        std::optional<Row> row = db.product_by_id(product_id);
        // An unknown id gives nullopt rather than an error, so callers can tell "not found" apart
        // from a product.
        if (!row) return std::nullopt;
        return sale_product_from_row(*row);
    };
}

ProductSource db_product_source(DB& db) {
    ProductSource source;
    source.by_code = [&db](const std::string& code) -> std::optional<SaleProduct> {
        std::optional<Row> row = db.product_by_code(code);
        if (!row) return std::nullopt;
        return sale_product_from_row(*row);
    };
    // The limit goes to the DB query unchanged; this adapter does no filtering or cutting of its
    // own.
    source.by_name = [&db](const std::string& needle, std::size_t limit) {
        return sale_products(db.products_with_name(needle, limit));
    };
    source.all = [&db]() { return sale_products(db.products()); };
    return source;
}

std::int64_t DbSaleStore::save_sale(const SaleToStore& sale) {
    // A non-empty payments list (a paid-in-parts sale) goes through the overload that takes the
    // list and a SaleDetails bundle. Otherwise the single-method overload is used, and only that
    // one receives payment, paid_amount and change_amount.
    if (!sale.payments.empty()) {
        SaleDetails details;
        details.fiscal_status = sale.fiscal_status;
        details.access_key = sale.access_key;
        details.protocol = sale.protocol;
        details.raw_response = sale.raw_response;
        details.operator_name = sale.operator_name;
        details.nfce = SaleNfceAnswer{sale.nfce_qrcode, sale.nfce_url, sale.authorized_at};
        details.buyer_document = sale.buyer_document;
        details.buyer_name = sale.buyer_name;
        return db_.save_sale(sale.items, sale.discount, sale.payments, details);
    }
    return db_.save_sale(sale.items, sale.discount, sale.payment, sale.fiscal_status, sale.access_key, sale.protocol,
                         sale.raw_response, sale.paid_amount, sale.change_amount, sale.operator_name,
                         SaleNfceAnswer{sale.nfce_qrcode, sale.nfce_url, sale.authorized_at}, sale.buyer_document,
                         sale.buyer_name);
}

std::optional<fiscal::TaxClassification> DbSaleStore::product_tax(std::int64_t product_id) {
    const std::optional<Row> row = db_.product_by_id(product_id);
    if (!row) return std::nullopt;
    fiscal::TaxClassification tax{row->text("ncm"),    row->text("cest"),
                                  row->text("cfop"),   row->text("csosn_cst"),
                                  row->text("origin"), row->text("commercial_unit"),
                                  row->text("gtin")};
    // A product with no stored commercial unit gets one derived from its sale unit by
    // commercial_unit_for, so the returned classification still carries a unit.
    if (tax.commercial_unit.empty()) tax.commercial_unit = fiscal::commercial_unit_for(row->text("sale_unit"));
    return tax;
}

// The register counts as open whenever a current cash session exists; nothing inside the session
// is inspected.
bool DbSaleStore::cash_register_open() { return db_.current_cash_session().has_value(); }

}  // namespace nimbra
