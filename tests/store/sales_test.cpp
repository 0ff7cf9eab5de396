/*
 * Tests saving sales: how save_sale stores the header, its lines and their rounded money figures;
 * how tracked stock is checked across every line of a cart and a refused cart writes nothing;
 * which sales join the open cash session; and how many sales the listing returns and in what
 * order. Tests save through db() and read back through its listings, except the volume test, which
 * inserts straight in SQL.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/store/db.h"
#include "tests/store/store_fixture.h"

namespace nimbra {
namespace {

using testing::expect_store_error;
using testing::line;
using testing::StoreTest;

using SalesTest = StoreTest;

// Counts rows straight in SQL, apart from the store's own listings; count(*) always yields one
// row, so the unchecked step() has a row to read.
std::int64_t count(DB& db, const std::string& table) {
    auto s = db.connection().prepare("SELECT count(*) FROM " + table);
    s.step();
    return s.column(0).integer();
}

TEST_F(SalesTest, StoresHeaderLinesAndStockDecrement) {
    const auto tracked = db().add_product("T", "Caneca", dec("20"), "", "", "", 5, true);
    const auto loose = db().add_product("L", "Arte", dec("80"), "", "", "", 5, false);
    // A measured line with no product: 1.125 sqm is stored as 1.13 and priced on that, 1.13 x
    // 25.90 = 29.267, stored as 29.27.
    CartItem measured = line(std::nullopt, "Lona", "1.125", "25.90", "sqm", "1,5 m x 0,75 m");
    // The code set on the cart item is what the line stores; the tracked line, built by line()
    // alone, stores an empty code.
    measured.code = "LN";
    // After the payment come the fiscal status, access key, protocol and raw response; paid and
    // change are left out.
    const auto id = db().save_sale({line(tracked, "Caneca", "2", "20"), line(loose, "Arte", "3", "80"), measured},
                                   dec("10"), "PIX", "AUTORIZADA", "KEY", "PROT", "{\"ok\":true}");
    const Row sale = db().sales().front();
    EXPECT_EQ(sale.integer("id"), id);
    EXPECT_EQ(sale.text("created_at"), db().now_text());
    // 2 x 20 + 3 x 80 + 1.13 x 25.90 (exact 29.267) = 309.267 -> 309.27
    EXPECT_EQ(sale.text("subtotal"), "309.27");
    EXPECT_EQ(sale.text("discount"), "10.00");
    EXPECT_EQ(sale.text("total"), "299.27");
    EXPECT_EQ(sale.text("payment"), "PIX");
    EXPECT_EQ(sale.text("fiscal_status"), "AUTORIZADA");
    EXPECT_EQ(sale.text("access_key"), "KEY");
    EXPECT_EQ(sale.text("protocol"), "PROT");
    EXPECT_EQ(sale.text("raw_response"), "{\"ok\":true}");
    EXPECT_EQ(sale.text("payment_status"), "paid");
    EXPECT_EQ(sale.text("paid_amount"), "299.27");  // absent: the total
    EXPECT_EQ(sale.text("change_amount"), "0.00");
    // A PIX sale never joins a cash session.
    EXPECT_TRUE(sale.is_null("cash_session_id"));

    const Rows items = db().sale_items(id);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].integer("product_id"), tracked);
    EXPECT_EQ(items[0].text("code"), "");
    EXPECT_EQ(items[2].text("qty"), "1.13");
    EXPECT_EQ(items[2].text("unit_price"), "25.90");
    EXPECT_EQ(items[2].text("total"), "29.27");
    EXPECT_EQ(items[2].text("unit_type"), "sqm");
    EXPECT_EQ(items[2].text("measurement_note"), "1,5 m x 0,75 m");
    EXPECT_EQ(items[2].text("code"), "LN");
    EXPECT_TRUE(items[2].is_null("product_id"));
    // 5 less the 2 sold.
    EXPECT_EQ(db().product_by_id(tracked)->integer("stock"), 3);
    EXPECT_EQ(db().product_by_id(loose)->integer("stock"), 5);  // untracked: unchanged

    std::set<std::string> cloud_ids{sale.text("cloud_id")};
    for (const Row& i : items) cloud_ids.insert(i.text("cloud_id"));
    EXPECT_EQ(cloud_ids.size(), 4u);  // every sale and line has its own
    // The two pending syncs are the two add_product calls'; saving the sale added none.
    EXPECT_TRUE(db().pending_product_syncs().size() == 2u);  // the sale queued nothing for products
}

// Each refused cart must leave no sale, no lines and both stocks unchanged, even when the
// offending line follows a valid one.
TEST_F(SalesTest, StockRulesRefuseAndWriteNothing) {
    const auto a = db().add_product("A", "Chaveiro", dec("5"), "", "", "", 2, true);
    const auto b = db().add_product("B", "Botton", dec("3"), "", "", "", 10, true);
    struct Case {
        std::string what;
        Cart cart;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"fraction", {line(a, "x", "2.5", "5")}, "Chaveiro: produtos com estoque usam quantidade inteira."},
        {"beyond stock", {line(a, "x", "3", "5")}, "Estoque insuficiente para Chaveiro. Disponível: 2."},
        // Each line alone fits; together they exceed the stock.
        {"same product on two lines", {line(a, "x", "2", "5"), line(b, "y", "1", "3"), line(a, "x", "1", "5")},
         "Estoque insuficiente para Chaveiro. Disponível: 2."},
        {"fraction after a good line", {line(b, "y", "1", "3"), line(b, "y", "0.5", "3")},
         "Botton: produtos com estoque usam quantidade inteira."},
    };
    for (const auto& c : cases) {
        expect_store_error([&] { db().save_sale(c.cart, dec(0), "PIX"); }, c.message);
        EXPECT_EQ(count(db(), "sales"), 0) << c.what;
        EXPECT_EQ(count(db(), "sale_items"), 0) << c.what;
        EXPECT_EQ(db().product_by_id(a)->integer("stock"), 2) << c.what;
        EXPECT_EQ(db().product_by_id(b)->integer("stock"), 10) << c.what;
    }
    // 2.999 rounds to 3.00, a whole quantity; two lines of the same product taking the exact stock pass.
    db().save_sale({line(b, "y", "2.999", "3"), line(a, "x", "1", "5"), line(a, "x", "1", "5")}, dec(0), "PIX");
    EXPECT_EQ(db().product_by_id(a)->integer("stock"), 0);
    EXPECT_EQ(db().product_by_id(b)->integer("stock"), 7);
    // A line whose product is gone passes without a check.
    EXPECT_NO_THROW(db().save_sale({line(999, "Sumido", "50", "1")}, dec(0), "PIX"));
}

// Each case saves one service line with no product and compares the stored texts; discount and
// change are built with Decimal::parse rather than dec(), the third case passing half-cent values.
TEST_F(SalesTest, TotalsPaidAndChange) {
    struct Case {
        std::string qty, price, discount;
        std::optional<std::string> paid, change;
        std::string subtotal, total, stored_paid, stored_change;
    };
    // A discount at or above the subtotal gives a total of 0, and with no paid amount the paid
    // figure follows the total. In the third case 10 - 0.005 would round to 10.00, so the 9.99
    // total means the discount counts as 0.01.
    const std::vector<Case> cases = {
        {"2", "10", "20", std::nullopt, std::nullopt, "20.00", "0.00", "0.00", "0.00"},  // discount = subtotal
        {"2", "10", "25", std::nullopt, std::nullopt, "20.00", "0.00", "0.00", "0.00"},  // never below zero
        {"1", "10", "0.005", "50", "40.005", "10.00", "9.99", "50.00", "40.01"},
        {"0.335", "3.333", "0", std::nullopt, std::nullopt, "1.13", "1.13", "1.13", "0.00"},  // 0.34 x 3.33
    };
    for (const auto& c : cases) {
        std::optional<Decimal> paid, change;
        if (c.paid) paid = dec(*c.paid);
        if (c.change) change = Decimal::parse(*c.change);
        const auto id = db().save_sale({line(std::nullopt, "Serviço", c.qty, c.price)}, Decimal::parse(c.discount),
                                       "Outro", "LOCAL", "", "", "", paid, change);
        const Row s = db().sales().front();
        ASSERT_EQ(s.integer("id"), id);
        EXPECT_EQ(s.text("subtotal"), c.subtotal) << c.qty << "x" << c.price;
        EXPECT_EQ(s.text("total"), c.total) << c.qty << "x" << c.price;
        EXPECT_EQ(s.text("paid_amount"), c.stored_paid);
        EXPECT_EQ(s.text("change_amount"), c.stored_change);
    }
}

// Only a cash-method sale made while a session is open links to it; before opening, after closing,
// and for PIX or card the link is null.
TEST_F(SalesTest, CashSalesLinkToTheOpenSession) {
    const auto before = db().save_sale({line(std::nullopt, "x", "1", "10")}, dec(0), "Dinheiro");
    const auto session = db().open_cash_session(dec("100"));
    const auto cash = db().save_sale({line(std::nullopt, "x", "1", "10")}, dec(0), "Dinheiro");
    const auto pix = db().save_sale({line(std::nullopt, "x", "1", "10")}, dec(0), "PIX");
    const auto card = db().save_sale({line(std::nullopt, "x", "1", "10")}, dec(0), "Crédito");
    db().close_cash_session(dec("110"));
    const auto after = db().save_sale({line(std::nullopt, "x", "1", "10")}, dec(0), "Dinheiro");
    std::map<std::int64_t, std::optional<std::int64_t>> linked;
    for (const Row& s : db().sales()) linked[s.integer("id")] = s.optional_integer("cash_session_id");
    EXPECT_EQ(linked[before], std::nullopt);
    EXPECT_EQ(linked[cash], session);
    EXPECT_EQ(linked[pix], std::nullopt);
    EXPECT_EQ(linked[card], std::nullopt);
    EXPECT_EQ(linked[after], std::nullopt);
}

TEST_F(SalesTest, ListingsNewestFiveHundredAndLinesInOrder) {
    auto& c = db().connection();
    {
        sql::Transaction tx(c);
        // 600 sales go in straight through SQL in one transaction; the listing must return only
        // the newest 500, ids 600 down to 101.
        for (int i = 0; i < 600; ++i) {
            c.cached("INSERT INTO sales (created_at, subtotal, discount, total, payment) VALUES ('x', '1', '0', '1', 'PIX')")
                .run();
        }
        tx.commit();
    }
    const Rows sales = db().sales();
    ASSERT_EQ(sales.size(), 500u);
    EXPECT_EQ(sales.front().integer("id"), 600);
    EXPECT_EQ(sales.back().integer("id"), 101);
    // These rows have no lines, so sale 1 lists none.
    EXPECT_TRUE(db().sale_items(1).empty());
}

}  // namespace
}  // namespace nimbra
