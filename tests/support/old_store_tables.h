#pragma once
// The sales tables as an earlier version of the program wrote them (no cloud, payment or
// measured-line columns), for the tests that open such a file and upgrade it.
namespace nimbra::testing {

inline constexpr const char* kOldSalesTables = R"sql(
CREATE TABLE sales (id INTEGER PRIMARY KEY AUTOINCREMENT, created_at TEXT NOT NULL, subtotal TEXT NOT NULL,
    discount TEXT NOT NULL, total TEXT NOT NULL, payment TEXT NOT NULL, fiscal_status TEXT NOT NULL DEFAULT 'LOCAL',
    access_key TEXT DEFAULT '', protocol TEXT DEFAULT '', raw_response TEXT DEFAULT '');
CREATE TABLE sale_items (id INTEGER PRIMARY KEY AUTOINCREMENT, sale_id INTEGER NOT NULL, product_id INTEGER,
    code TEXT, name TEXT NOT NULL, qty TEXT NOT NULL, unit_price TEXT NOT NULL, total TEXT NOT NULL,
    FOREIGN KEY (sale_id) REFERENCES sales(id));
)sql";

}  // namespace nimbra::testing
