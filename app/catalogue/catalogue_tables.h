// Rows, search and key figures of the products table and the stock table, from the
// store's product listing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/money.h"
#include "app/core/table_rows.h"
#include "app/store/row.h"

namespace nimbra::catalogue {

struct CatalogueProduct {
    std::int64_t id = 0;
    std::string code;  // empty when none
    std::string name;
    Decimal price;
    std::string sale_unit;  // "unit", "meter" or "sqm"
    long long stock = 0;
    bool track_stock = false;
    std::string ncm, cfop, csosn_cst, cloud_id;

    bool measured() const { return sale_unit == "meter" || sale_unit == "sqm"; }
};

// Reads one row of the store's `products` listing.
CatalogueProduct product_from_row(const Row& row);
std::vector<CatalogueProduct> products_from_rows(const Rows& rows);

// Lower case (any script) with surrounding blanks removed: how a search field is read.
std::string search_key(std::string_view text);

// The product table of the products page and the stock table of the stock page.
std::vector<ColumnSpec> products_columns();
std::vector<ColumnSpec> stock_columns();

// Products page: code, name, price ("R$ 25,90 / m²" when measured), sale-unit label,
// stock ("Livre" when not controlled). Searched over code, name and unit label.
TableRow products_table_row(const CatalogueProduct& p);
// Stock page: code, name, price ("R$ 25,90/m²" when measured), sale-unit label, stock,
// status. Searched over code and name only.
TableRow stock_table_row(const CatalogueProduct& p);

// A row is listed when the key is empty or occurs in its haystack.
bool row_matches(const TableRow& row, std::string_view key);

// Products page figures, over all products whatever the search.
struct ProductsMetrics {
    long long total = 0;
    long long measured = 0;
    long long tracked = 0;
    long long attention = 0;  // controlled with 5 or less
};
ProductsMetrics products_metrics(const std::vector<CatalogueProduct>& all);

// "Mostrando {shown} de {total} cadastro(s) • duplo clique para editar"
std::string products_info_line(long long shown, long long total);

// Stock page figures, over the listed products only.
struct StockMetrics {
    long long units = 0;     // summed stock of the controlled ones
    long long tracked = 0;
    long long low = 0;       // "Baixo"
    long long empty = 0;     // "Sem estoque"
};
StockMetrics stock_metrics(const std::vector<CatalogueProduct>& listed);
// The same from the listed tracked products' stocks: each stock and how many hold it.
StockMetrics stock_metrics(const std::vector<std::pair<long long, long long>>& tracked_stocks);

// The file name offered for a product's QR image: "QR-" + code (or name), blanks as dashes, ".png".
std::string qr_file_name(const CatalogueProduct& p);
// What the QR prompt starts with: the code, or the name when there is none.
std::string qr_default_content(const CatalogueProduct& p);

}  // namespace nimbra::catalogue
