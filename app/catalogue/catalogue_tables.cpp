/*
 * Turns the store's product rows into CatalogueProduct values, and those into rows for the
 * products table and the stock table. Each row carries its display cells and a lower-cased
 * haystack that row_matches searches with a key made by search_key. The page figures are counted
 * over products, with stock classified through stock_status and needs_attention from stock_rules.
 * The file also derives the default QR content and the QR image's file name from a product's code
 * or name.
 */
#include "app/catalogue/catalogue_tables.h"

#include <QString>

#include "app/catalogue/stock_rules.h"

namespace nimbra::catalogue {
namespace {

std::string lower(std::string_view text) {
    // QString lower-cases any script, not only ASCII, converting from and back to UTF-8.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
}

std::string text_or_empty(const Row& row, std::string_view column) {
    const Value* v = row.find(column);
    // A missing column gives empty text instead of failing; the fiscal and cloud fields are read
    // this way.
    return v ? v->text() : std::string();
}

constexpr Qt::Alignment kLeft = Qt::AlignLeft | Qt::AlignVCenter;
constexpr Qt::Alignment kCentre = Qt::AlignCenter;

}  // namespace

std::vector<ColumnSpec> products_columns() {
    return {{"code", "CÓDIGO", 145, kLeft},
            {"name", "PRODUTO / SERVIÇO", 390, kLeft},
            {"price", "PREÇO", 130, kCentre},
            {"sale_unit", "VENDA POR", 155, kCentre},
            {"stock", "ESTOQUE", 105, kCentre}};
}

std::vector<ColumnSpec> stock_columns() {
    return {{"code", "CÓDIGO", 130, kLeft},     {"name", "PRODUTO / SERVIÇO", 420, kLeft},
            {"price", "PREÇO", 115, kCentre},   {"unit", "VENDA POR", 125, kCentre},
            {"stock", "ESTOQUE", 100, kCentre}, {"status", "SITUAÇÃO", 120, kCentre}};
}

CatalogueProduct product_from_row(const Row& row) {
    CatalogueProduct p;
    p.id = row.integer("id");
    p.code = row.text("code");
    p.name = row.text("name");
    p.price = row.amount("price");
    p.sale_unit = row.text("sale_unit");
    // An empty sale unit counts as "unit", so measured() is false for it.
    if (p.sale_unit.empty()) p.sale_unit = "unit";
    p.stock = row.integer("stock");
    p.track_stock = row.flag("track_stock");
    p.ncm = text_or_empty(row, "ncm");
    p.cfop = text_or_empty(row, "cfop");
    p.csosn_cst = text_or_empty(row, "csosn_cst");
    p.cloud_id = text_or_empty(row, "cloud_id");
    return p;
}

std::vector<CatalogueProduct> products_from_rows(const Rows& rows) {
    std::vector<CatalogueProduct> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(product_from_row(r));
    return out;
}

std::string search_key(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toLower().toStdString();
}

TableRow products_table_row(const CatalogueProduct& p) {
    std::string price = money(p.price);
    if (p.measured()) price += " / " + sale_unit_short(p.sale_unit);
    const std::string label = sale_unit_label(p.sale_unit);
    // The haystack is lower-cased code, name and unit label, so a key from search_key matches
    // whatever the case of the stored text.
    return {p.id,
            {p.code, p.name, price, label, p.track_stock ? std::to_string(p.stock) : std::string("Livre")},
            lower(p.code + " " + p.name + " " + label)};
}

TableRow stock_table_row(const CatalogueProduct& p) {
    std::string price = money(p.price);
    if (p.measured()) price += "/" + sale_unit_short(p.sale_unit);
    const StockStatus status = stock_status(p.track_stock, p.stock);
    return {p.id,
            {p.code, p.name, price, sale_unit_label(p.sale_unit), status.stock_text, status.status_text},
            lower(p.code + " " + p.name)};
}

bool row_matches(const TableRow& row, std::string_view key) {
    // An empty key lists every row; otherwise any substring matches, so "ca" finds "caneca".
    return key.empty() || row.haystack.find(key) != std::string::npos;
}

ProductsMetrics products_metrics(const std::vector<CatalogueProduct>& all) {
    ProductsMetrics m;
    for (const auto& p : all) {
        ++m.total;
        if (p.measured()) ++m.measured;
        if (p.track_stock) ++m.tracked;
        if (needs_attention(p.track_stock, p.stock)) ++m.attention;
    }
    return m;
}

std::string products_info_line(long long shown, long long total) {
    return "Mostrando " + std::to_string(shown) + " de " + std::to_string(total) +
           " cadastro(s) • duplo clique para editar";
}

StockMetrics stock_metrics(const std::vector<CatalogueProduct>& listed) {
    StockMetrics m;
    for (const auto& p : listed) {
        // Untracked products are left out of every stock figure.
        if (!p.track_stock) continue;
        m.units += p.stock;
        ++m.tracked;
        const StockState s = stock_status(true, p.stock).state;
        if (s == StockState::Low) ++m.low;
        if (s == StockState::Empty) ++m.empty;
    }
    return m;
}

StockMetrics stock_metrics(const std::vector<std::pair<long long, long long>>& tracked_stocks) {
    StockMetrics m;
    for (const auto& [stock, n] : tracked_stocks) {
        // Each pair stands for n tracked products holding the same stock: (3, 4) adds 12 units and
        // 4 tracked.
        m.units += stock * n;
        m.tracked += n;
        const StockState s = stock_status(true, stock).state;
        if (s == StockState::Low) m.low += n;
        if (s == StockState::Empty) m.empty += n;
    }
    return m;
}

std::string qr_default_content(const CatalogueProduct& p) { return p.code.empty() ? p.name : p.code; }

std::string qr_file_name(const CatalogueProduct& p) {
    std::string base = qr_default_content(p);
    // Only spaces become dashes; every other character of the code or name is kept.
    for (char& c : base)
        if (c == ' ') c = '-';
    return "QR-" + base + ".png";
}

}  // namespace nimbra::catalogue
