// The product lists of the counter, the products page and the stock page change only the
// rows a change names. After a sale, a synchronisation run that merged products, and an
// edit, a deletion and a restock, each page must show exactly what the same page built
// afresh (a full reload) shows: the same rows, texts and figures, for an empty search and
// for a typed one, with more products than one screen holds.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include <memory>
#include <string>
#include <vector>

#include "app/catalogue/products_page.h"
#include "app/catalogue/stock_page.h"
#include "app/core/cart_item.h"
#include "app/pos/catalogue_widget.h"
#include "app/pos/pdv_page.h"
#include "tests/support/gui_fixture.h"

namespace nimbra::test {
namespace {

using catalogue::ProductListModel;
using catalogue::ProductsPage;
using catalogue::StockPage;

// More than a screen (200 rows): the part read so far is what a change must keep right.
constexpr int kProducts = 260;

struct Listed {
    std::vector<std::int64_t> ids;
    std::vector<std::vector<std::string>> cells;
    bool operator==(const Listed&) const = default;
};

Listed listed(const ProductListModel& model) {
    Listed out;
    for (const TableRow& r : model.rows()) {
        out.ids.push_back(r.id);
        out.cells.push_back(r.cells);
    }
    return out;
}

// The first rows of `longer` are `shorter`.
bool starts_with(const Listed& longer, const Listed& shorter) {
    if (shorter.ids.size() > longer.ids.size()) return false;
    for (std::size_t i = 0; i < shorter.ids.size(); ++i)
        if (longer.ids[i] != shorter.ids[i] || longer.cells[i] != shorter.cells[i]) return false;
    return true;
}

std::vector<QString> texts(std::initializer_list<QLabel*> labels) {
    std::vector<QString> out;
    for (QLabel* l : labels) out.push_back(l->text());
    return out;
}

// Every label's text but the product form's own messages.
std::vector<QString> page_texts(const ProductsPage& page) {
    std::vector<QString> out;
    for (const QLabel* l : page.findChildren<QLabel*>())
        if (l != page.badge_label() && l != page.help_label()) out.push_back(l->text());
    return out;
}

class PageListsTest : public GuiFixture, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        start_catalogue({{"pdv", page_of<pos::PdvPage>()}});
        db().connection().exec("PRAGMA synchronous = OFF");  // only to fill the store quickly
        for (int i = 0; i < kProducts; ++i) {
            const std::string n = std::to_string(1000 + i);
            const char* unit = i % 7 == 0 ? "sqm" : (i % 11 == 0 ? "meter" : "unit");
            const bool tracked = std::string(unit) == "unit" && i % 3 != 0;
            db().add_product("P" + n, (i % 4 == 0 ? "Lona " : "Papel ") + n, Decimal::parse("2.50"), "", "", "",
                             tracked ? i % 9 : 0, tracked, unit);
        }
        db().connection().exec("PRAGMA synchronous = FULL");
        counter_ = show<pos::PdvPage>("pdv");
        products_ = show<ProductsPage>("products");
        stock_ = show<StockPage>("stock");
        ASSERT_TRUE(counter_ && products_ && stock_);
        for (QLineEdit* search : {counter_->search_entry(), products_->search_entry(), stock_->search_entry()})
            search->setText(q(GetParam()));
        refresh_products();  // the explicit full reload, as an import says
        // The lists hold their first screen, never the whole catalogue.
        for (ProductListModel* m : {static_cast<ProductListModel*>(counter_->catalogue_model()), products_->model(),
                                    stock_->model()})
            EXPECT_LE(m->rowCount(), 200);
        EXPECT_EQ(counter_->catalogue_model()->complete(), std::string(GetParam()) != "");
    }

    std::int64_t id_of(const std::string& code) { return db().product_by_code(code)->integer("id"); }

    // Every page equals the same page built now, first screen and whole list. The figures
    // of the page in view follow at once; a hidden page's when it is raised.
    void expect_pages_equal_a_full_reload() {
        const QString key = q(GetParam());
        {
            pos::PdvPage fresh(context(), nullptr);
            fresh.search_entry()->setText(key);
            expect_same_list(*counter_->catalogue_model(), *fresh.catalogue_model(), "counter");
        }
        ProductsPage fresh_products(context(), nullptr);
        fresh_products.search_entry()->setText(key);
        fresh_products.refresh();
        expect_same_list(*products_->model(), *fresh_products.model(), "products");
        StockPage fresh_stock(context(), nullptr);
        fresh_stock.search_entry()->setText(key);
        fresh_stock.refresh();
        expect_same_list(*stock_->model(), *fresh_stock.model(), "stock");

        const auto stock_figures = [](const StockPage& p) {
            return texts({p.units_label(), p.tracked_label(), p.low_label(), p.empty_label()});
        };
        for (bool raised : {false, true}) {
            SCOPED_TRACE(raised ? "raised" : "in view");
            if (!raised) {
                EXPECT_TRUE(products_->isVisible() || stock_->isVisible());
            } else {
                app().show_page("products");
            }
            if (products_->isVisible()) {
                EXPECT_EQ(page_texts(*products_), page_texts(fresh_products));
            }
            if (raised) app().show_page("stock");
            if (stock_->isVisible()) {
                EXPECT_EQ(stock_figures(*stock_), stock_figures(fresh_stock));
            }
        }
    }

    static void expect_same_list(ProductListModel& applied, ProductListModel& fresh, const char* page) {
        SCOPED_TRACE(page);
        // The rows read so far agree with the fresh first screen (a deletion leaves one row
        // fewer, an insertion or an earlier read one more, until the view reads on), and
        // read on to the same list.
        const Listed shown = listed(applied);
        const Listed first_screen = listed(fresh);
        EXPECT_TRUE(starts_with(shown, first_screen) || starts_with(first_screen, shown));
        applied.fetch_all();
        fresh.fetch_all();
        EXPECT_EQ(listed(applied), listed(fresh));
    }

    pos::PdvPage* counter_ = nullptr;
    ProductsPage* products_ = nullptr;
    StockPage* stock_ = nullptr;
};

TEST_P(PageListsTest, AfterASaleOnlyTheSoldRowsChange) {
    const std::int64_t a = id_of("P1004");  // "Lona 1004", 4 in stock
    const std::int64_t b = id_of("P1010");  // "Papel 1010", its last one
    Cart cart;
    for (const std::int64_t id : {a, b}) {
        const Row p = *db().product_by_id(id);
        CartItem item;
        item.id = id;
        item.name = p.text("name");
        item.qty = Decimal(1);
        item.price = p.amount("price");
        item.unit_type = "unit";
        cart.push_back(item);
    }
    const std::int64_t sale = db().save_sale(cart, Decimal(0), "Dinheiro");
    context().events.sale_finished(sale, RowSet::of({a, b}));
    expect_pages_equal_a_full_reload();
}

TEST_P(PageListsTest, AfterASynchronisationOnlyTheMergedRowsChange) {
    // A new product, a renamed one (it moves), one whose stock changed, and one past the first screen.
    std::vector<std::int64_t> merged;
    const auto merge = [&](nlohmann::json row) {
        const DB::CloudMerge m = db().upsert_cloud_product(row);
        ASSERT_TRUE(m.id.has_value());
        merged.push_back(*m.id);
    };
    merge({{"id", "nuvem-1"}, {"code", "NV-1"}, {"name", "Adesivo da nuvem"}, {"price", "4.00"}, {"sale_unit", "unit"},
           {"stock", 3}, {"track_stock", true}});
    const Row renamed = *db().product_by_code("P1008");
    merge({{"id", renamed.text("cloud_id")}, {"code", "P1008"}, {"name", "Zebra lona 1008"}, {"price", "2.50"},
           {"sale_unit", "unit"}, {"stock", 0}, {"track_stock", false}});
    const Row restocked = *db().product_by_code("P1001");
    merge({{"id", restocked.text("cloud_id")}, {"code", "P1001"}, {"name", "Papel 1001"}, {"price", "2.50"},
           {"sale_unit", "unit"}, {"stock", 40}, {"track_stock", true}});
    const Row late = *db().product_by_code("P1250");
    merge({{"id", late.text("cloud_id")}, {"code", "P1250"}, {"name", "Aaa lona primeira"}, {"price", "9.00"},
           {"sale_unit", "sqm"}, {"stock", 0}, {"track_stock", false}});
    context().events.sync_merged(SyncMerged{RowSet::of(merged), false});
    expect_pages_equal_a_full_reload();
}

TEST_P(PageListsTest, AfterAnEditADeletionAndARestockOnlyThatRowChanges) {
    // Edit through the products page's form: renamed, it moves (and leaves the "10" search).
    ASSERT_TRUE(products_->select_product(id_of("P1012")));
    products_->load_selected_product();
    products_->field(catalogue::FormField::Name)->setText(q("Banner lona editado"));
    products_->update_product();
    ASSERT_EQ(db().product_by_code("P1012")->text("name"), "Banner lona editado");
    expect_pages_equal_a_full_reload();

    // Deletion.
    const std::int64_t gone = id_of("P1016");
    ASSERT_TRUE(products_->select_product(gone));
    shown().reply_yes_no(true);
    products_->delete_product();
    ASSERT_FALSE(db().product_by_id(gone));
    expect_pages_equal_a_full_reload();

    // Restock from the stock page.
    ASSERT_TRUE(stock_->select_product(id_of("P1020")));
    shown().reply_integer(7);
    stock_->restock_from_stock_tab();
    ASSERT_EQ(db().product_by_code("P1020")->integer("stock"), 2 + 7);
    expect_pages_equal_a_full_reload();
}

INSTANTIATE_TEST_SUITE_P(Searches, PageListsTest, ::testing::Values("", "lona", "10"));

}  // namespace
}  // namespace nimbra::test
