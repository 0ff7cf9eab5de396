// The counter's view of the local store: products for lookups and stock checks, and the
// sale store that finishing a sale writes to.
#pragma once

#include "app/pos/catalogue.h"
#include "app/pos/cart_ops.h"
#include "app/pos/finalize.h"

namespace nimbra {

class DB;

// Reads products from `db` at each call (the counter keeps no copy).
ProductLookup db_product_lookup(DB& db);
ProductSource db_product_source(DB& db);

class DbSaleStore final : public SaleStore {
public:
    explicit DbSaleStore(DB& db) : db_(db) {}
    std::int64_t save_sale(const SaleToStore& sale) override;
    std::optional<fiscal::TaxClassification> product_tax(std::int64_t product_id) override;
    bool cash_register_open() override;

private:
    DB& db_;
};

}  // namespace nimbra
