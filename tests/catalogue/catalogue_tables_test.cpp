/*
 * Checks how stored products become rows of the products list and the stock list, how typed
 * searches match those rows, the figures counted over the catalogue, the search proxy over a table
 * model and the names used for QR codes. Each test gets an empty store in its own temporary
 * directory, fills it with add_product, and reads it back through all(), so every check sees the
 * products as the store returns them.
 */
#include "app/catalogue/catalogue_tables.h"
#include "app/ui/table_model.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include "app/store/db.h"

namespace nimbra::catalogue {
namespace {

class CatalogueTables : public ::testing::Test {
protected:
    // The store file lives inside the temporary directory, so no test sees another's products; the
    // assertion stops the test before a store is opened in a directory that could not be made.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        db_ = std::make_unique<DB>(std::filesystem::path(dir_.filePath("nimbra.db").toStdString()));
    }
    // Reads the whole catalogue again on every call, so a product added just before is always
    // included.
    std::vector<CatalogueProduct> all() { return products_from_rows(db_->products()); }

    // Declared before db_ so it is destroyed after it: members go in reverse order, and the store
    // is closed before its directory is removed.
    QTemporaryDir dir_;
    std::unique_ptr<DB> db_;
};

// Sold by area, the price carries "/ m²" and the unit reads "Metro quadrado (m²)"; an untracked
// product shows "Livre" where a tracked one shows its stock count.
TEST_F(CatalogueTables, ProductsRowsShowPriceUnitAndStock) {
    db_->add_product("LONA-440", "Lona 440g", dec("25.9"), "", "", "", 0, false, "sqm");
    db_->add_product("", "Banner", dec("12"), "", "", "", 0, false, "meter");
    db_->add_product("CAN-01", "Caneca", dec("30"), "", "", "", 4, true, "unit");
    db_->add_product("ADES", "Adesivo", dec("1.5"), "", "", "", 9, false, "unit");

    std::map<std::string, std::vector<std::string>> by_name;
    // Rows are keyed by name so the checks do not depend on the order the store returns.
    for (const auto& p : all()) by_name[p.name] = products_table_row(p).cells;
    EXPECT_EQ(by_name["Lona 440g"],
              (std::vector<std::string>{"LONA-440", "Lona 440g", "R$ 25,90 / m²", "Metro quadrado (m²)", "Livre"}));
    EXPECT_EQ(by_name["Banner"], (std::vector<std::string>{"", "Banner", "R$ 12,00 / m", "Metro linear (m)", "Livre"}));
    EXPECT_EQ(by_name["Caneca"], (std::vector<std::string>{"CAN-01", "Caneca", "R$ 30,00", "Unidade", "4"}));
    EXPECT_EQ(by_name["Adesivo"][4], "Livre");  // stock kept but not controlled

    std::map<std::string, std::vector<std::string>> stock_by_name;
    // Stock rows have six cells: the price has no spaces around the slash, an untracked product's
    // stock reads "—", and the last cell is a status, "Baixo" for Caneca's 4 controlled units.
    for (const auto& p : all()) stock_by_name[p.name] = stock_table_row(p).cells;
    EXPECT_EQ(stock_by_name["Lona 440g"],
              (std::vector<std::string>{"LONA-440", "Lona 440g", "R$ 25,90/m²", "Metro quadrado (m²)", "—", "Livre"}));
    EXPECT_EQ(stock_by_name["Caneca"],
              (std::vector<std::string>{"CAN-01", "Caneca", "R$ 30,00", "Unidade", "4", "Baixo"}));

    // measured counts the sqm and meter products (2), tracked only Caneca, and attention is 1
    // because Caneca's 4 is the only low controlled stock.
    const ProductsMetrics m = products_metrics(all());
    EXPECT_EQ(m.total, 4);
    EXPECT_EQ(m.measured, 2);
    EXPECT_EQ(m.tracked, 1);
    EXPECT_EQ(m.attention, 1);
    EXPECT_EQ(products_info_line(2, 4), "Mostrando 2 de 4 cadastro(s) • duplo clique para editar");
}

TEST_F(CatalogueTables, SearchesDifferOnTheUnitLabel) {
    db_->add_product("LM-1", "Faixa", dec("10"), "", "", "", 0, false, "meter");
    db_->add_product("X", "Metro de madeira", dec("3"), "", "", "", 0, false, "unit");
    db_->add_product("Y", "Lona", dec("40"), "", "", "", 0, false, "sqm");
    db_->add_product("ÇA", "Cartão", dec("1"), "", "", "", 0, false, "unit");

    // The search key is built once from the typed text; the names of matching products are
    // collected in store order.
    auto listed = [&](auto make_row, std::string_view typed) {
        std::vector<std::string> names;
        const std::string key = search_key(typed);
        for (const auto& p : all())
            if (row_matches(make_row(p), key)) names.push_back(p.name);
        return names;
    };
    using V = std::vector<std::string>;
    // byte order of names from the store: upper case first
    EXPECT_EQ(listed(products_table_row, "  METRO linear "), (V{"Faixa"}));
    // Faixa and Lona match through their unit labels, the third product through its own name.
    EXPECT_EQ(listed(products_table_row, "metro"), (V{"Faixa", "Lona", "Metro de madeira"}));
    EXPECT_EQ(listed(stock_table_row, "metro"), (V{"Metro de madeira"}));  // no unit label here
    EXPECT_EQ(listed(stock_table_row, "ça"), (V{"Cartão"}));                // lower case of any script
    // An empty key matches every row.
    EXPECT_EQ(listed(stock_table_row, "").size(), 4u);
}

// Units add only controlled stock, 0 + 3 + 5 + 6 = 14, leaving out E's 50; low counts 3 and 5 (6
// is above the limit), and the product at 0 is counted as empty instead.
TEST_F(CatalogueTables, StockFiguresCountControlledProductsOnly) {
    db_->add_product("A", "Zero", dec("1"), "", "", "", 0, true);
    db_->add_product("B", "Tres", dec("1"), "", "", "", 3, true);
    db_->add_product("C", "Cinco", dec("1"), "", "", "", 5, true);
    db_->add_product("D", "Seis", dec("1"), "", "", "", 6, true);
    db_->add_product("E", "Livre", dec("1"), "", "", "", 50, false);
    const StockMetrics m = stock_metrics(all());
    EXPECT_EQ(m.units, 14);
    EXPECT_EQ(m.tracked, 4);
    EXPECT_EQ(m.low, 2);
    EXPECT_EQ(m.empty, 1);
}

// The proxy filters the model's rows by the key, and id_at turns a visible row back into the
// product id given to the row.
TEST_F(CatalogueTables, ProxyListsMatchingRowsAndGivesTheirIds) {
    const auto lona = db_->add_product("LONA", "Lona", dec("40"), "", "", "", 0, false, "sqm");
    db_->add_product("CAN", "Caneca", dec("30"));
    TableModel model(products_columns());
    std::vector<TableRow> rows;
    for (const auto& p : all()) rows.push_back(products_table_row(p));
    model.set_rows(rows);
    SearchFilterProxy proxy;
    proxy.setSourceModel(&model);
    EXPECT_EQ(proxy.rowCount(), 2);
    proxy.set_search_key("quadrado");
    ASSERT_EQ(proxy.rowCount(), 1);
    EXPECT_EQ(proxy.id_at(0), lona);
    EXPECT_EQ(proxy.data(proxy.index(0, 2)).toString(), "R$ 40,00 / m²");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "PRODUTO / SERVIÇO");
    // A row past the filtered ones gives no id instead of failing.
    EXPECT_FALSE(proxy.id_at(1).has_value());
}

// A product's code wins over its name; the file name puts "QR-" before it and ".png" after it,
// with spaces turned into dashes.
TEST(QrNames, CodeOrNameWithDashes) {
    CatalogueProduct with_code;
    with_code.code = "LONA 440";
    with_code.name = "Lona";
    EXPECT_EQ(qr_default_content(with_code), "LONA 440");
    EXPECT_EQ(qr_file_name(with_code), "QR-LONA-440.png");
    CatalogueProduct without_code;
    without_code.name = "Cartão de visita";
    EXPECT_EQ(qr_default_content(without_code), "Cartão de visita");
    EXPECT_EQ(qr_file_name(without_code), "QR-Cartão-de-visita.png");
}

}  // namespace
}  // namespace nimbra::catalogue
