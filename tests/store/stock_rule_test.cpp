// The stock rule in the local store: each line puts back at most what it took out, by the
// rule of app/core/stock_units.h, for fractional returns, lines that came from another
// computer through the cloud, products tracked only after the sale, and random work from two
// connections at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <random>
#include <thread>

#include "app/core/stock_units.h"
#include "app/store/db.h"
#include "app/store/store_error.h"
#include "tests/store/store_fixture.h"

namespace nimbra {
namespace {

using testing::line;
using testing::StoreTest;

// The rule written again, independently, on cents.
long long units_of(const std::string& quantity) {
    // Turns the quantity into rounded cents, then rounds half up to whole units, and gives 0 for
    // zero or negative quantities. For example "2.5" becomes 250 cents, then (250 + 50) / 100 = 3
    // units, and "0.49" becomes (49 + 50) / 100 = 0.
    const long long cents = std::llround(std::stod(quantity) * 100);
    return cents > 0 ? (cents + 50) / 100 : 0;
}

TEST(StockUnitsTest, RoundsHalfUpAndNeverGivesBackMoreThanTaken) {
    struct Case {
        const char* quantity;
        long long units;
    };
    for (const Case& c : {Case{"0", 0}, Case{"-1", 0}, Case{"0.4", 0}, Case{"0.49", 0}, Case{"0.5", 1}, Case{"1", 1},
                          Case{"2.5", 3}, Case{"2.49", 2}, Case{"0.01", 0}}) {
        EXPECT_EQ(stock_units(dec(c.quantity)), c.units) << c.quantity;
    }
    // units_returned is given the amount already returned, the amount returned now and the units
    // the line took. For 0 then 0.5 of 1 taken it gives 1. For 0.5 then another 0.5 it gives 0,
    // since the total of 1 rounds to the unit already back. For 2.5 against 2 taken it gives 2.
    EXPECT_EQ(units_returned(dec("0"), dec("0.5"), 1), 1);
    EXPECT_EQ(units_returned(dec("0.5"), dec("0.5"), 1), 0);
    EXPECT_EQ(units_returned(dec("0"), dec("2.5"), 2), 2) << "capped by what the line took";
    EXPECT_EQ(units_cancelled(dec("0.4"), 0), 0);
    // Cancelling after 1.2 was returned puts back 3 - 1 = 2 of the 3 units taken; after nothing
    // returned it puts back all 3.
    EXPECT_EQ(units_cancelled(dec("1.2"), 3), 2);
    EXPECT_EQ(units_cancelled(dec("0"), 3), 3);
}

class StockRuleTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // The mug is tracked with 10, the roll is tracked with 20 and the art is untracked at 0.
        mug_ = db().add_product("M", "Caneca", dec("20"), "", "", "", 10, true);
        // Measured products are not tracked here; a unit product sold in fractions by another
        // computer stands for them.
        roll_ = db().add_product("F", "Fita", dec("30"), "", "", "", 20, true);
        art_ = db().add_product("A", "Arte", dec("50"), "", "", "", 0, false);
    }
    std::int64_t stock(std::int64_t product) { return db().product_by_id(product)->integer("stock"); }
    std::int64_t item(std::int64_t sale_id, std::size_t index) { return db().sale_items(sale_id).at(index).integer("id"); }
    // Returns and cancellations here move no cash, so only stock is observed.
    static SaleReturn giving_back(std::vector<ReturnLine> lines) {
        return {std::move(lines), "Devolução", "Bia", CashRefund::NoCashMovement};
    }
    static SaleCancellation cancellation() { return {"Desistiu", "Bia", "", CashRefund::NoCashMovement}; }
    // A paid sale of another computer, as the synchronisation merges it: the cloud took its
    // stock out, so the local stock does not move.
    std::int64_t sale_from_cloud(DB& into, const std::vector<std::pair<std::int64_t, std::string>>& lines) {
        // n is static and shared by sale and line ids, so every call in the process makes new ids
        // that match the id pattern, zero-padded to the 12-digit last group.
        static int n = 0;
        char sale_id[40];
        std::snprintf(sale_id, sizeof sale_id, "c0000000-0000-4000-8000-%012d", ++n);
        const auto id = into.upsert_cloud_sale(nlohmann::json{{"id", sale_id}, {"total", 1}, {"status", "paid"}});
        EXPECT_TRUE(id.has_value());
        for (const auto& [product, qty] : lines) {
            char line_id[40];
            std::snprintf(line_id, sizeof line_id, "d0000000-0000-4000-8000-%012d", ++n);
            // Each line names its product by the product's cloud id, not the local id.
            into.upsert_cloud_sale_item(nlohmann::json{{"id", line_id}, {"sale_id", sale_id},
                                                       {"product_id", into.product_by_id(product)->text("cloud_id")},
                                                       {"product_name", "x"}, {"quantity", qty}});
        }
        return *id;
    }

    std::int64_t mug_ = 0, roll_ = 0, art_ = 0;
};

TEST_F(StockRuleTest, FractionalReturnsPutBackEachUnitOnce) {
    const auto sale = db().save_sale({line(mug_, "Caneca", "1", "20")}, dec("0"), "PIX", "LOCAL", "", "", "",
                                     std::nullopt, std::nullopt, "Bia");
    // Selling one mug takes its stock from 10 to 9.
    ASSERT_EQ(stock(mug_), 9);
    db().return_items(sale, giving_back({{item(sale, 0), dec("0.5")}}));
    EXPECT_EQ(stock(mug_), 10);
    // The second 0.5 makes 1.0 returned, which is still one unit, and that unit is already back.
    db().return_items(sale, giving_back({{item(sale, 0), dec("0.5")}}));
    EXPECT_EQ(stock(mug_), 10) << "0.5 + 0.5 of one mug put back one";
}

TEST_F(StockRuleTest, LinesFromAnotherComputerFollowTheSameRule) {
    // A cloud sale leaves local stock as it was. A line of 0.4 took 0 units and a line of 2.5 took
    // 3.
    const auto sale = sale_from_cloud(db(), {{mug_, "0.4"}, {mug_, "0.4"}, {roll_, "2.5"}});
    ASSERT_EQ(stock(mug_), 10);
    db().return_items(sale, giving_back({{item(sale, 0), dec("0.4")}, {item(sale, 2), dec("1.2")}}));
    EXPECT_EQ(stock(mug_), 10) << "a line of 0.4 took nothing";
    EXPECT_EQ(stock(roll_), 21) << "1.2 of 2.5: one unit back";
    db().cancel_sale(sale, cancellation());
    EXPECT_EQ(stock(mug_), 10);
    // The cancel puts back 3 - 1 = 2 roll units, and the mug lines took none, so the mug stays at
    // 10.
    EXPECT_EQ(stock(roll_), 23) << "the other two of the three units 2.5 took";
}

TEST_F(StockRuleTest, AProductTrackedAfterTheSaleGetsNothingBack) {
    const auto sale = db().save_sale({line(art_, "Arte", "2", "50")}, dec("0"), "PIX", "LOCAL", "", "", "",
                                     std::nullopt, std::nullopt, "Bia");
    // Tracking is switched on only after the sale, which took no units while the product was
    // untracked.
    db().connection().exec("UPDATE products SET track_stock = 1, stock = 5 WHERE id = " + std::to_string(art_));
    db().return_items(sale, giving_back({{item(sale, 0), dec("1")}}));
    db().cancel_sale(sale, cancellation());
    EXPECT_EQ(stock(art_), 5) << "the sale took none out, so none comes back";
}

// The window and a synchronisation run (two connections, two threads) return and cancel at
// once on the same sales, local ones and ones from another computer. Each product ends at its
// start less what local sales took plus what the lines put back by the rule.
TEST_F(StockRuleTest, RandomWorkFromTwoConnectionsAtOnce) {
    // The stock is raised to 1000 so local sales never run short. The fixed seed makes the 12
    // sales the same on every run: even ones come from the cloud with fractional quantities, odd
    // ones are local with 1 to 3 whole units.
    db().connection().exec("UPDATE products SET stock = 1000 WHERE track_stock = 1");
    std::mt19937 setup(5);
    const std::int64_t products[] = {mug_, roll_, art_};
    const char* fractions[] = {"0.4", "0.5", "1.5", "2.5", "0.25", "3"};
    std::vector<std::int64_t> sales;
    std::map<std::int64_t, bool> local_sale;
    for (int i = 0; i < 12; ++i) {
        std::vector<std::pair<std::int64_t, std::string>> lines;
        for (int k = 0, n = 1 + static_cast<int>(setup() % 3); k < n; ++k) {
            lines.emplace_back(products[setup() % 3], fractions[setup() % 6]);
        }
        if (i % 2 == 0) {
            sales.push_back(sale_from_cloud(db(), lines));
        } else {
            Cart cart;
            for (const auto& [product, qty] : lines) cart.push_back(line(product, "x", std::to_string(1 + setup() % 3), "1"));
            sales.push_back(db().save_sale(cart, dec("0"), "PIX", "LOCAL", "", "", "", std::nullopt, std::nullopt, "Bia"));
            local_sale[sales.back()] = true;
        }
    }
    // The start is read after the local sales took their stock, so only what is put back should
    // change it.
    const std::int64_t start_mug = stock(mug_), start_roll = stock(roll_);

    std::atomic<int> unexpected{0};
    std::string unexpected_text;
    // Each thread opens its own DB on the same file. It runs 80 rounds: about 8% cancel a sale,
    // the rest return one line by 1 or by 0.05 to 1.00. Refusals for returning too much or for an
    // already cancelled sale are expected; any other store error is counted.
    auto work = [&](unsigned seed) {
        DB own(db_path(), clock_.fn());
        std::mt19937 rng(seed);
        for (int round = 0; round < 80; ++round) {
            const std::int64_t sale = sales[rng() % sales.size()];
            try {
                if (rng() % 100 < 8) {
                    own.cancel_sale(sale, cancellation());
                } else {
                    const Rows lines = own.sale_items(sale);
                    const Row& chosen = lines[rng() % lines.size()];
                    // 5 + rng() % 96 gives 5 to 100 hundredths, written as "5e-2" up to "100e-2".
                    const std::string qty = rng() % 10 < 3 ? "1" : std::to_string(5 + rng() % 96) + "e-2";
                    own.return_items(sale, giving_back({{chosen.integer("id"), dec(std::stod(qty))}}));
                }
            } catch (const StoreError& e) {
                const std::string what = e.what();
                if (what.find("Quantidade maior") == std::string::npos && what.find("cancelada") == std::string::npos) {
                    unexpected_text = what;
                    ++unexpected;
                }
            }
        }
    };
    std::thread window(work, 1u), sync(work, 2u);
    window.join();
    sync.join();
    EXPECT_EQ(unexpected.load(), 0) << unexpected_text;

    // This rebuilds the expected stock from what was stored. A cancelled sale put back every unit
    // its lines took. Otherwise each line put back its returned total rounded half up, capped at
    // what it took.
    std::map<std::int64_t, long long> expected = {{mug_, start_mug}, {roll_, start_roll}};
    int fractional_back = 0, cancelled = 0;
    for (const std::int64_t sale : sales) {
        const bool is_cancelled = !db().sale_by_id(sale)->is_null("cancelled_at");
        cancelled += is_cancelled;
        for (const Row& l : db().sale_items(sale)) {
            // Art lines are skipped because untracked stock is checked apart.
            if (l.integer("product_id") == art_) continue;
            double returned = 0;
            for (const Row& r : db().sale_returns(sale)) {
                if (r.integer("sale_item_id") == l.integer("id")) returned += std::stod(r.text("qty"));
            }
            // The summed returns may never exceed the line's quantity, allowing for floating point
            // sums.
            EXPECT_LE(returned, std::stod(l.text("qty")) + 1e-9);
            const long long taken = units_of(l.text("qty"));
            const long long cents = std::llround(returned * 100);
            const long long back = is_cancelled ? taken : std::min((cents + 50) / 100, taken);
            if (cents % 100 != 0 && back > 0) ++fractional_back;
            // Local sales took their stock at the start (already in start_*); cloud ones in the cloud.
            expected[l.integer("product_id")] += back;
        }
    }
    EXPECT_EQ(stock(mug_), expected[mug_]);
    EXPECT_EQ(stock(roll_), expected[roll_]);
    EXPECT_EQ(stock(art_), 0) << "untracked stock never moves";
    // Requiring at least one fractional return that gave units back and at least one cancellation
    // shows the random run reached both paths.
    EXPECT_GT(fractional_back, 0);
    EXPECT_GT(cancelled, 0);
}

}  // namespace
}  // namespace nimbra
