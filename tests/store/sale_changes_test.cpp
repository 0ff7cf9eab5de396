// Cancelled sales, returns, their refunds, and what the figures and the cash register make of them.
#include <gtest/gtest.h>

#include "app/store/db.h"
#include "app/store/sale_figures.h"
#include "tests/store/store_fixture.h"

namespace nimbra {
namespace {

using testing::expect_store_error;
using testing::line;
using testing::StoreTest;

// Each test starts from two products: a tracked mug with 10 in stock, and an untracked art piece
// with 0 whose stock no sale, return or cancellation changes.
class SaleChangesTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // The last two arguments are the starting stock and whether it is tracked; selling 3 mugs
        // leaves the 7 the tests start from.
        mug_ = db().add_product("M", "Caneca", dec("20"), "", "", "", 10, true);
        art_ = db().add_product("A", "Arte", dec("50"), "", "", "", 0, false);
    }
    // 3 mugs (60) + 1 art (50) = 110, discount 11 -> 99, paid in `payment`.
    std::int64_t sell(const std::string& payment = "Dinheiro") {
        // The mug line comes first and the art line second, which item() relies on. The default
        // payment is the cash method, so with a session open the sale joins it and its refunds can
        // move cash; "PIX" gives a sale that never touches the register. Paid and change stay
        // unset, and the last argument is the operator name read back later.
        return db().save_sale({line(mug_, "Caneca", "3", "20"), line(art_, "Arte", "1", "50")}, dec("11"), payment,
                              "LOCAL", "", "", "", std::nullopt, std::nullopt, "Bia");
    }
    // Reads only the mug's stock, the one count that moves.
    std::int64_t stock() { return db().product_by_id(mug_)->integer("stock"); }
    Row sale(std::int64_t id) { return *db().sale_by_id(id); }
    // Returns the id of the index-th line as sale_items() lists it; at() throws if the sale has
    // fewer lines, so a wrong index fails loudly.
    std::int64_t item(std::int64_t sale_id, std::size_t index) { return db().sale_items(sale_id).at(index).integer("id"); }
    // The fields are the reason, who cancelled, the NFC-e cancellation protocol (empty here) and
    // whether the refund goes through the open cash session.
    SaleCancellation cancellation(CashRefund cash = CashRefund::InOpenSession) {
        return {"Cliente desistiu da compra", "gerente@loja.com", "", cash};
    }
    // The fields are the lines to give back, the reason, the operator and the cash choice; the
    // reason is never blank here, so only the lines or the sale decide a refusal.
    SaleReturn giving_back(std::vector<ReturnLine> lines, CashRefund cash = CashRefund::InOpenSession) {
        return {std::move(lines), "Produto com defeito", "Bia", cash};
    }

    std::int64_t mug_ = 0;
    std::int64_t art_ = 0;
};

// Opening the session first makes the default cash sale belong to it, so the full refund is one
// outgoing movement in that session.
TEST_F(SaleChangesTest, CancelRecordsWhoWhenWhyRestoresStockOnceAndRefusesASecondTime) {
    const auto session = db().open_cash_session(dec("100"));
    const auto id = sell();
    ASSERT_EQ(stock(), 7);
    EXPECT_EQ(sale(id).text("operator_name"), "Bia");

    const RefundOutcome out = db().cancel_sale(id, cancellation());
    // Nothing was returned before, so the refund is the whole 99 paid.
    EXPECT_EQ(out.refund, dec("99"));
    ASSERT_TRUE(out.cash_movement.has_value());
    const Row s = sale(id);
    EXPECT_EQ(s.text("cancelled_at"), db().now_text());
    EXPECT_EQ(s.text("cancelled_by"), "gerente@loja.com");
    EXPECT_EQ(s.text("cancel_reason"), "Cliente desistiu da compra");
    // The 3 mugs sold are put back once: 7 + 3.
    EXPECT_EQ(stock(), 10);
    EXPECT_EQ(db().product_by_id(art_)->integer("stock"), 0);  // untracked: untouched
    const Rows moves = db().cash_movements(session);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].text("kind"), "saida");
    // Amounts are stored as text with two decimals.
    EXPECT_EQ(moves[0].text("amount"), "99.00");
    EXPECT_EQ(moves[0].integer("sale_id"), id);

    // The second attempt is refused with the time of the first cancellation, and the checks below
    // show it moved neither stock nor cash.
    expect_store_error([&] { db().cancel_sale(id, cancellation()); },
                       "A venda nº " + std::to_string(id) + " já foi cancelada em " + db().now_text() + ".");
    EXPECT_EQ(stock(), 10);
    EXPECT_EQ(db().cash_movements(session).size(), 1u);
    // A cancelled sale accepts no return, even of a quantity that would fit.
    expect_store_error([&] { db().return_items(id, giving_back({{item(id, 0), dec("1")}})); },
                       "Esta venda foi cancelada; não há o que devolver.");
}

// Each refused cancellation must leave sale, stock and register as they were; the end of the test
// shows the two ways a cancellation succeeds with no cash movement.
TEST_F(SaleChangesTest, CancelRefusals) {
    // No session is open yet, so this cash sale belongs to none.
    const auto cash_sale = sell();
    struct Case {
        std::string what;
        std::int64_t sale;
        SaleCancellation request;
        std::string message;
    };
    // The PIX sale is marked authorised with an access key straight in SQL, as if its NFC-e had
    // been issued.
    db().connection().exec("UPDATE sales SET fiscal_status = 'AUTORIZADA', access_key = 'K' WHERE id = " +
                           std::to_string(sell("PIX")));
    // sales() lists newest first, so the front row is the PIX sale just made.
    const auto authorised = db().sales().front().integer("id");
    // Whitespace only counts as a blank reason. The cash-refund case fails only because no session
    // is open; the authorised sale fails because the request carries no NFC-e protocol.
    const std::vector<Case> cases = {
        {"blank reason", cash_sale, {"   ", "x", "", CashRefund::NoCashMovement}, "Informe o motivo do cancelamento."},
        {"unknown sale", 999, cancellation(), "Venda não encontrada."},
        {"cash sale, no open session", cash_sale, cancellation(CashRefund::InOpenSession),
         "Não há caixa aberto para registrar a devolução do dinheiro."},
        {"authorised NFC-e not cancelled at the integrator", authorised, cancellation(),
         "A NFC-e desta venda precisa ser cancelada no integrador antes do cancelamento da venda."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_store_error([&] { db().cancel_sale(c.sale, c.request); }, c.message);
    }
    // Nothing of the refused attempts stayed.
    EXPECT_TRUE(sale(cash_sale).is_null("cancelled_at"));
    // 10 less the 3 mugs of each of the two sales; no refused attempt put any back.
    EXPECT_EQ(stock(), 4);

    // The caller chose to hand the cash back outside the register; a card sale never moves cash.
    EXPECT_FALSE(db().cancel_sale(cash_sale, cancellation(CashRefund::NoCashMovement)).cash_movement);
    // With a protocol filled in the authorised sale can be cancelled, and the protocol is kept as
    // cancel_protocol.
    SaleCancellation with_protocol = cancellation();
    with_protocol.nfce_protocol = "135250000000001";
    // A session is open now, so the missing movement below comes from the PIX payment, not from a
    // missing register.
    const auto open = db().open_cash_session(dec("0"));
    EXPECT_FALSE(db().cancel_sale(authorised, with_protocol).cash_movement);
    EXPECT_EQ(sale(authorised).text("cancel_protocol"), "135250000000001");
    EXPECT_TRUE(db().cash_movements(open).empty());
    // Both sales' mugs are back: 4 + 3 + 3.
    EXPECT_EQ(stock(), 10);
}

// Returns are refused when they ask for more than remains of a line, counting earlier returns and
// repeats of a line in one request; each accepted call refunds its share of what was paid, ending
// exactly at the amount paid.
TEST_F(SaleChangesTest, ReturnsRestoreStockRefundTheirShareAndNeverExceedWhatWasSold) {
    const auto session = db().open_cash_session(dec("0"));
    const auto id = sell();
    const auto mugs = item(id, 0);
    const auto art = item(id, 1);

    // 1 of 3 mugs: 20 of the 110 subtotal, with its 10% share of the discount: 18.00.
    RefundOutcome first = db().return_items(id, giving_back({{mugs, dec("1")}}));
    // 20 x 99 / 110 = 18: the line's share of the subtotal applied to the 99 paid after discount.
    EXPECT_EQ(first.refund, dec("18"));
    EXPECT_TRUE(first.cash_movement.has_value());
    // The returned mug goes back to stock: 7 + 1.
    EXPECT_EQ(stock(), 8);
    EXPECT_EQ(sale(id).text("refunded_amount"), "18.00");

    struct Case {
        std::string what;
        std::vector<ReturnLine> lines;
        std::string message;
    };
    // This second sale takes 3 more mugs from stock and supplies a line of another sale.
    const std::int64_t other_item = item(sell("PIX"), 0);
    // After the first return 2 of the 3 mugs remain, so 3 at once, or 2 + 1 on two entries of the
    // same line, both exceed it.
    const std::vector<Case> refused = {
        {"more than left after the first return", {{mugs, dec("3")}},
         "Quantidade maior que a disponível para devolução: Caneca (restam 2)."},
        {"the same line twice adds up", {{mugs, dec("2")}, {mugs, dec("1")}},
         "Quantidade maior que a disponível para devolução: Caneca (restam 2)."},
        {"zero", {{art, dec("0")}}, "Informe uma quantidade positiva para devolver."},
        {"a line of another sale", {{other_item, dec("1")}}, "O item escolhido não pertence a esta venda."},
        {"nothing chosen", {}, "Escolha pelo menos um item para devolver."},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        expect_store_error([&] { db().return_items(id, giving_back(c.lines)); }, c.message);
    }
    // A whitespace-only reason is refused as blank.
    expect_store_error([&] { db().return_items(id, {{{art, dec("1")}}, " ", "", CashRefund::NoCashMovement}); },
                       "Informe o motivo da devolução.");
    EXPECT_EQ(stock(), 5);  // 8, less the 3 of the PIX sale above; refusals changed nothing
    EXPECT_EQ(sale(id).text("refunded_amount"), "18.00");

    // The rest: the last return takes exactly what is left of the 99.00 paid.
    const RefundOutcome rest = db().return_items(id, giving_back({{mugs, dec("2")}, {art, dec("1")}}));
    // 2 mugs and the art are 40 + 50 = 90 of the 110 subtotal; 90 x 99 / 110 = 81, and 18 + 81 =
    // 99.
    EXPECT_EQ(rest.refund, dec("81"));
    EXPECT_EQ(sale(id).text("refunded_amount"), "99.00");
    // The art went back in the last call, so it has 0 left.
    expect_store_error([&] { db().return_items(id, giving_back({{art, dec("1")}})); },
                       "Quantidade maior que a disponível para devolução: Arte (restam 0).");
    // Three rows from two calls: one row per returned line, the first call's mug first.
    const Rows returned = db().sale_returns(id);
    ASSERT_EQ(returned.size(), 3u);
    EXPECT_EQ(returned[0].text("name"), "Caneca");
    EXPECT_EQ(returned[0].text("qty"), "1.00");
    EXPECT_EQ(returned[0].text("operator_name"), "Bia");
    Decimal sum(0);
    for (const Row& r : returned) sum += r.amount("amount");
    // The rows' amounts add up to exactly the 99 paid.
    EXPECT_EQ(sum, dec("99"));
    // Two movements, not three: each return call moves cash once, however many lines it covers.
    EXPECT_EQ(db().cash_movements(session).size(), 2u);
}

TEST_F(SaleChangesTest, CancellingAfterAPartialReturnGivesBackOnlyWhatIsLeft) {
    db().open_cash_session(dec("0"));
    const auto id = sell();
    // 2 mugs back: 40 x 99 / 110 = 36 refunded, stock 7 + 2 = 9.
    db().return_items(id, giving_back({{item(id, 0), dec("2")}}));
    ASSERT_EQ(stock(), 9);
    const RefundOutcome out = db().cancel_sale(id, cancellation());
    EXPECT_EQ(out.refund, dec("63"));  // 99 - 36 already refunded
    EXPECT_EQ(stock(), 10);            // the third mug, once
}

TEST_F(SaleChangesTest, FiguresLeaveOutCancelledSalesAndReturnedAmounts) {
    // All three sales are PIX, so neither the cancellation nor the return needs an open session.
    const auto kept = sell("PIX");
    const auto cancelled = sell("PIX");
    const auto partly = sell("PIX");
    db().cancel_sale(cancelled, cancellation());
    db().return_items(partly, giving_back({{item(partly, 1), dec("1")}}));  // art: 50 of 110 -> 45.00 back

    struct Expect {
        std::int64_t id;
        bool counts;
        std::string total;
    };
    // The kept sale counts at 99, the cancelled one not at all with a figure of 0, the partly
    // returned one at 99 less 45.
    for (const Expect& e : {Expect{kept, true, "99.00"}, Expect{cancelled, false, "0.00"}, Expect{partly, true, "54.00"}}) {
        const Row s = sale(e.id);
        EXPECT_EQ(sale_counts_in_figures(s), e.counts) << e.id;
        EXPECT_EQ(sale_figure_total(s).to_string(), e.total) << e.id;
    }
    // The SQL form of the rule agrees with the row form, in whole cents.
    auto q = db().connection().prepare(std::string("SELECT count(*), sum(") + SALE_FIGURE_TOTAL_SQL +
                                       ") FROM sales s WHERE s." + SALE_COUNTS_SQL);
    ASSERT_TRUE(q.step());
    EXPECT_EQ(q.column(0).integer(), 2);
    EXPECT_EQ(q.column(1).integer(), 15300);
}

// Amounts in SQL are exact cents, rounded as dec() rounds, whatever form SQLite kept them in;
// a sum of many is exact where floating point would drift.
TEST_F(SaleChangesTest, AmountsInSqlAreExactCents) {
    auto& conn = db().connection();
    // The column has no declared type, so each value keeps the storage class it was inserted with:
    // text stays text, numbers stay integer or real.
    conn.exec("CREATE TEMP TABLE amounts (v)");
    struct Case {
        const char* insert;  // SQL literal
        std::int64_t cents;
    };
    // Text is trimmed and rounded to cents with half a cent going up ('2.345' to 235, '0.995' to
    // 100); empty, NULL and non-numeric text give 0; numbers give the same cents as their text.
    // The largest case lies past the range where a double holds every integer, so it is exact only
    // if the conversion never goes through floating point.
    const std::vector<Case> cases = {
        {"'20'", 2000},        {"'25.9'", 2590},      {"'0.05'", 5},        {"'-1.50'", -150},
        {"'2.345'", 235},      {"'2.344'", 234},      {"'0.995'", 100},     {"' 7.10 '", 710},
        {"''", 0},             {"NULL", 0},           {"25.9", 2590},       {"20", 2000},
        {"'90071992547409.93'", 9007199254740993}, {"'.5'", 50},          {"'abc'", 0},
    };
    for (const Case& c : cases) {
        conn.exec("DELETE FROM amounts");
        conn.exec(std::string("INSERT INTO amounts VALUES (") + c.insert + ")");
        // typeof() must also say integer for every input form, so the results sum and compare as
        // whole cents.
        auto q = conn.prepare("SELECT " + amount_cents_sql("v") + ", typeof(" + amount_cents_sql("v") + ") FROM amounts");
        ASSERT_TRUE(q.step());
        EXPECT_EQ(q.column(0).integer(), c.cents) << c.insert;
        EXPECT_EQ(q.column(1).text(), "integer") << c.insert;
    }
    conn.exec("DELETE FROM amounts");
    // A recursive CTE inserts 10000 rows of '0.10'; their sum must be exactly 100000 cents.
    conn.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
              "INSERT INTO amounts SELECT '0.10' FROM n");
    auto sum = conn.prepare("SELECT sum(" + amount_cents_sql("v") + ") FROM amounts");
    ASSERT_TRUE(sum.step());
    EXPECT_EQ(sum.column(0).integer(), 100000);
}

// A drawer's expected amount adds the opening and cash sales and takes away both expenses and
// refunds, which the summary reports apart.
TEST_F(SaleChangesTest, CashExpectedAmountIncludesRefunds) {
    const auto first = db().open_cash_session(dec("100"));
    const auto id = sell();                                        // +99 cash
    // The return's 18 leaves this drawer as a refund, not an expense.
    db().return_items(id, giving_back({{item(id, 0), dec("1")}}));  // -18
    db().add_cash_movement("saida", dec("10"), "Troco para o banco");
    CashSummary s = db().cash_summary(first);
    EXPECT_EQ(s.cash_sales, dec("99"));
    EXPECT_EQ(s.expense, dec("10"));
    EXPECT_EQ(s.refunds, dec("18"));
    EXPECT_EQ(s.expected, dec("171"));  // 100 + 99 - 10 - 18
    // Closing with the exact expected amount gives a difference of 0, checked again after the
    // later cancellation.
    db().close_cash_session(dec("171"));

    // Cancelled in the next session: the refund leaves that drawer; the closed one keeps its figures.
    const auto second = db().open_cash_session(dec("50"));
    db().cancel_sale(id, cancellation());
    EXPECT_EQ(db().cash_summary(first).expected, dec("171"));
    EXPECT_EQ(*db().cash_summary(first).difference, dec("0"));
    s = db().cash_summary(second);
    EXPECT_EQ(s.refunds, dec("81"));
    EXPECT_EQ(s.expected, dec("-31"));
}

// What a second computer takes over from the cloud: the cancellation and the returns, once,
// without stock or cash of its own (the cloud's stock comes down with the products).
TEST_F(SaleChangesTest, ASecondComputerTakesOverCancellationsAndReturnsOnce) {
    // Both sales are PIX, so no cash moves on this computer either.
    const auto cancelled = sell("PIX");
    const auto returned = sell("PIX");
    db().return_items(returned, giving_back({{item(returned, 0), dec("1")}}));
    // After this reset the cancellation below is the only sale change left to upload.
    db().connection().exec("UPDATE sales SET cloud_dirty = 0");  // both settled with the cloud
    db().cancel_sale(cancelled, cancellation());

    // The second store has its own directory and file but shares the fixture's clock.
    const auto other_dir = dir_ / "b";
    std::filesystem::create_directories(other_dir);
    DB b(other_dir / "nimbra.db", clock_.fn());
    const std::string mug_cloud = db().product_by_id(mug_)->text("cloud_id");
    // The mug reaches the second store as the cloud sends it, with stock 4, which every sale
    // change taken over below must leave alone.
    b.upsert_cloud_product(nlohmann::json{{"id", mug_cloud}, {"code", "M"}, {"name", "Caneca"}, {"price", "20"},
                                          {"sale_unit", "unit"}, {"stock", 4}, {"track_stock", true}});
    const auto b_mug = b.product_by_cloud_id(mug_cloud)->integer("id");
    // Each sale and then each line is rebuilt from the first store's upload rows, renamed to the
    // cloud's field names.
    for (const auto& row : db().cloud_sales_rows()) {
        nlohmann::json cloud = {{"id", row["cloud_id"]}, {"created_at", row["created_at"]}, {"subtotal", row["subtotal"]},
                                {"discount", row["discount"]}, {"total", row["total"]}, {"payment_method", row["payment"]}};
        ASSERT_TRUE(b.upsert_cloud_sale(cloud));
    }
    for (const auto& line : db().cloud_sale_item_rows()) {
        b.upsert_cloud_sale_item(nlohmann::json{{"id", line["cloud_id"]}, {"sale_id", line["sale_cloud_id"]},
                                                {"product_id", line["product_cloud_id"]},
                                                {"product_name", line["name"]}, {"quantity", line["qty"]},
                                                {"unit_price", line["unit_price"]}, {"subtotal", line["total"]}});
    }
    // Maps a first-store sale id to the second store's id through their shared cloud_id.
    const auto b_id = [&](std::int64_t local) { return b.sale_by_cloud_id(sale(local).text("cloud_id"))->integer("id"); };

    const auto returns = db().cloud_sale_return_rows();
    ASSERT_EQ(returns.size(), 1u);
    EXPECT_EQ(returns[0]["sale_id"], sale(returned).text("cloud_id"));
    EXPECT_EQ(returns[0]["quantity"], "1.00");
    EXPECT_EQ(returns[0]["amount"], "18.00");
    // Upserting the same return twice reports a change only on the first pass.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(b.upsert_cloud_sale_return(nlohmann::json::parse(returns[0].dump())), pass == 0) << pass;
    }
    // Sent once, and only after the cloud holds its sale paid; one that came down is not sent back.
    EXPECT_TRUE(db().cloud_sale_return_rows_to_send(10).empty()) << "the sale is not in the cloud yet";
    db().connection().exec("UPDATE sales SET cloud_state = 'paid'");
    const auto to_send = db().cloud_sale_return_rows_to_send(10);
    ASSERT_EQ(to_send.size(), 1u);
    // Marking the return sent by its id empties the queue.
    db().set_sale_returns_cloud_sent({to_send[0]["id"].get<std::string>()});
    EXPECT_TRUE(db().cloud_sale_return_rows_to_send(10).empty());
    // In the second store the return came from the cloud, so even with its sale paid it is not
    // queued to go back.
    b.connection().exec("UPDATE sales SET cloud_state = 'paid'");
    EXPECT_TRUE(b.cloud_sale_return_rows_to_send(10).empty());
    // A cancellation is a change still to go up.
    EXPECT_EQ(sale(cancelled).integer("cloud_dirty"), 1);
    EXPECT_EQ(sale(returned).integer("cloud_dirty"), 0);
    const auto cancellations = db().cloud_cancellation_rows();
    ASSERT_EQ(cancellations.size(), 1u);
    EXPECT_EQ(cancellations[0]["reason"], "Cliente desistiu da compra");
    // The cancellation as the cloud sends it back, with the same person, reason and operator.
    const nlohmann::json cloud_sale = {{"id", sale(cancelled).text("cloud_id")}, {"status", "cancelled"},
                                       {"cancelled_at", "2025-03-07T16:00:00"}, {"cancelled_by", "gerente@loja.com"},
                                       {"cancel_reason", "Cliente desistiu da compra"}, {"operator_name", "Bia"}};
    EXPECT_TRUE(b.merge_cloud_sale_changes(cloud_sale));
    EXPECT_FALSE(b.merge_cloud_sale_changes(cloud_sale)) << "nothing changes the second time";

    const Row b_cancelled = *b.sale_by_id(b_id(cancelled));
    EXPECT_FALSE(sale_counts_in_figures(b_cancelled));
    EXPECT_EQ(b_cancelled.text("cancelled_by"), "gerente@loja.com");
    EXPECT_EQ(b_cancelled.text("operator_name"), "Bia");
    const Row b_returned = *b.sale_by_id(b_id(returned));
    // The merged return carries the same amount, so both stores give the partly returned sale the
    // same figure.
    EXPECT_EQ(sale_figure_total(b_returned), sale_figure_total(sale(returned)));  // the figures agree
    EXPECT_EQ(b.sale_returns(b_id(returned)).size(), 1u);
    EXPECT_EQ(b.product_by_id(b_mug)->integer("stock"), 4) << "no local stock change on the second computer";
}

}  // namespace
}  // namespace nimbra
