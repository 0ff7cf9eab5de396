// Production orders between two computers of one account through the stand-in: the counter
// takes an order with a deposit, the production computer moves it, and both end alike; the
// rule when both change the same order before synchronising; another account's computer
// reaching none of them; an older store and cloud upgraded in place.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/cloud/cloud_sync_fixture.h"
#include "tests/store/store_fixture.h"
#include "tests/support/cloud_database_file.h"

namespace nimbra {
namespace {

using orders::Status;
using testing::ManualClock;

class OrderSync : public CloudSyncBase {
protected:
    // Each computer's own clock, moved by hand, so the order of the changes is known.
    DB store(Computer& computer, ManualClock& clock) { return DB(computer.db_path, clock.fn()); }

    // An order of 100,00 for Ana, taken on A, with `deposit` in cash and PIX halves; `extra`
    // adds a line (and its amount).
    std::string take_order(const Decimal& deposit, std::optional<CartItem> extra = std::nullopt) {
        DB a = store(a_, clock_a_);
        if (!a.current_cash_session()) a.open_cash_session(dec("50"));
        const auto known = a.customer_by_document("52998224725");
        const auto ana = known ? known->integer("id")
                               : a.add_customer(CustomerFields{"Ana Souza", "529.982.247-25", "(11) 98765-4321"});
        Cart items{CartItem{std::nullopt, "", "Banner 3 x 1 m", dec("1"), dec("80"), "unit", ""},
                   CartItem{std::nullopt, "", "Cartão de visita", dec("500"), dec("0.04"), "unit", ""}};
        if (extra) items.push_back(*extra);
        const auto id = a.create_order(OrderToStore{items, {"arte do cliente", "verniz"}, dec("0"), ana, "Ana Souza",
                                                    "(11) 98765-4321", "52998224725", "2025-03-10T17:00", "retira quinta",
                                                    std::nullopt, "Bia"});
        if (deposit.signum() > 0) {
            const Decimal half = orders::half_deposit(deposit);
            a.add_order_deposit(id, {{CASH_METHOD, half}, {"PIX", deposit - half}}, "Bia");
        }
        return a.order(id)->text("cloud_id");
    }
    static std::optional<Row> order_of(DB& db, const std::string& cloud_id) {
        return db.connection().prepare("SELECT * FROM orders WHERE cloud_id = ?").bind_all(cloud_id).first();
    }
    static std::int64_t id_of(DB& db, const std::string& cloud_id) { return order_of(db, cloud_id)->integer("id"); }
    // The history as "from>to" texts in time order, the same on both computers.
    static std::vector<std::string> history(DB& db, const std::string& cloud_id) {
        std::vector<std::string> out;
        for (const Row& e : db.order_events(id_of(db, cloud_id))) out.push_back(e.text("from_status") + ">" + e.text("to_status"));
        return out;
    }
    static Decimal session_cash_in(DB& db) {
        Decimal in;
        for (const Row& m : db.cash_movements(db.current_cash_session()->integer("id")))
            in += m.text("kind") == "entrada" ? m.amount("amount") : -m.amount("amount");
        return in;
    }
    static void later(ManualClock& clock, int minutes) { clock.now += std::chrono::minutes(minutes); }

    ManualClock clock_a_, clock_b_;
};

// The counter takes the order with a deposit in two methods; the production computer sees it
// whole, moves it to "Pronto", and the counter sees it ready. The deposit's cash stays in the
// counter's session only.
TEST_F(OrderSync, AnOrderTakenOnAWithADepositIsMovedToReadyOnBAndSeenReadyOnA) {
    const std::string cid = take_order(dec("40"));
    a_.sync_ok();
    EXPECT_EQ(cloud_count("orders"), 1);
    EXPECT_EQ(cloud_count("order_payments"), 2);
    EXPECT_EQ(cloud_count("order_events"), 1);
    // The run that brings the order says so, so that the pages showing orders read again.
    const json first = b_.sync();
    ASSERT_TRUE(first["ok"].get<bool>()) << first.dump();
    EXPECT_EQ(first["merged"]["orders"], true);
    {
        DB b = store(b_, clock_b_);
        const auto o = order_of(b, cid);
        ASSERT_TRUE(o);
        DB a = store(a_, clock_a_);
        const Row on_a = *order_of(a, cid);
        for (const char* column : {"number", "status", "customer_name", "customer_phone", "customer_document", "notes",
                                   "items_json", "subtotal", "discount", "total", "paid", "operator_name"})
            EXPECT_EQ(o->text(column), on_a.text(column)) << column;
        EXPECT_EQ(o->text("paid"), "40.00");
        EXPECT_EQ(o->text("total"), "100.00");
        EXPECT_EQ(b.customers().size(), 1u);
        EXPECT_EQ(o->optional_integer("customer_id"), b.customer_by_document("52998224725")->integer("id"));
        const Rows payments = b.order_payments(o->integer("id"));
        ASSERT_EQ(payments.size(), 2u);
        for (const Row& p : payments) EXPECT_TRUE(p.is_null("cash_movement_id")) << "the cash is A's session's";
        EXPECT_EQ(orders::balance(o->amount("total"), o->amount("paid")), dec("60"));
        EXPECT_EQ(b.order_figures().receivable, dec("60"));

        b.open_cash_session(dec("0"));
        later(clock_b_, 30);
        b.move_order_status(o->integer("id"), Status::InProduction, "Caio");
        later(clock_b_, 60);
        b.move_order_status(o->integer("id"), Status::Ready, "Caio");
        EXPECT_EQ(session_cash_in(b), dec("0"));
    }
    b_.sync_ok();
    const json moved = a_.sync();
    ASSERT_TRUE(moved["ok"].get<bool>()) << moved.dump();
    EXPECT_EQ(moved["merged"]["orders"], true);
    DB a = store(a_, clock_a_);
    DB b = store(b_, clock_b_);
    const Row on_a = *order_of(a, cid);
    EXPECT_EQ(on_a.text("status"), "pronto");
    EXPECT_EQ(on_a.text("status_at"), order_of(b, cid)->text("status_at"));
    EXPECT_EQ(on_a.text("paid"), "40.00");
    const std::vector<std::string> moves = {">aguardando_arte", "aguardando_arte>em_producao", "em_producao>pronto"};
    EXPECT_EQ(history(a, cid), moves);
    EXPECT_EQ(history(b, cid), moves);
    EXPECT_EQ(a.order_payments(id_of(a, cid)).size(), 2u);
    EXPECT_EQ(session_cash_in(a), dec("20")) << "the cash half of the deposit, once";
    // Nothing is left to send, and a further run changes nothing.
    EXPECT_TRUE(a.cloud_dirty_orders(0, 10).empty());
    EXPECT_TRUE(a.cloud_unsent_order_rows("order_events", 0, 10).empty());
    for (Computer* c : {&a_, &b_}) {
        const json quiet = c->sync();
        ASSERT_TRUE(quiet["ok"].get<bool>()) << quiet.dump();
        EXPECT_EQ(quiet["merged"]["orders"], false) << "nothing new: no page reads again";
    }
    EXPECT_EQ(cloud_count("order_events"), 3);
    EXPECT_EQ(cloud("orders?select=status,paid&id=eq." + cid), json::parse(R"([{"status":"pronto","paid":40}])"));

}

// The whole way: taken on A with a deposit, made ready on B, delivered on A with the balance.
// The sale is made at delivery; both computers end with the same order, sale, figures and stock.
TEST_F(OrderSync, AnOrderMadeReadyOnBIsDeliveredOnAAndBothAgreeOnSaleFiguresAndStock) {
    std::string mugs_cid;
    {
        DB a = store(a_, clock_a_);
        mugs_cid = a.product_by_id(a.add_product("CAN-1", "Caneca", dec("20"), "", "", "", 10, true, "unit"))
                       ->text("cloud_id");
    }
    std::optional<CartItem> two_mugs;
    {
        DB a = store(a_, clock_a_);
        two_mugs = CartItem{a.product_by_cloud_id(mugs_cid)->integer("id"), "CAN-1", "Caneca", dec("2"), dec("10"), "unit", ""};
    }
    const std::string cid = take_order(dec("40"), two_mugs);  // 120,00
    a_.sync_ok();
    b_.sync_ok();
    {
        DB b = store(b_, clock_b_);
        later(clock_b_, 30);
        b.move_order_status(id_of(b, cid), Status::InProduction, "Caio");
        later(clock_b_, 30);
        b.move_order_status(id_of(b, cid), Status::Ready, "Caio");
    }
    b_.sync_ok();
    a_.sync_ok();
    std::int64_t sale_on_a = 0;
    {
        DB a = store(a_, clock_a_);
        ASSERT_EQ(order_of(a, cid)->text("status"), "pronto");
        later(clock_a_, 120);
        sale_on_a = a.deliver_order(id_of(a, cid), {{CASH_METHOD, dec("90")}}, "Bia");
        EXPECT_EQ(a.sale_by_id(sale_on_a)->amount("total"), dec("120"));
        EXPECT_EQ(a.sale_by_id(sale_on_a)->amount("change_amount"), dec("10"));
        EXPECT_EQ(session_cash_in(a), dec("20")) << "the deposit's cash half; the sale's cash is counted as a sale";
    }
    a_.sync_ok();
    b_.sync_ok();
    a_.sync_ok();
    DB a = store(a_, clock_a_);
    DB b = store(b_, clock_b_);
    const std::string sale_cid = a.sale_by_id(sale_on_a)->text("cloud_id");
    for (DB* db : {&a, &b}) {
        const Row o = *order_of(*db, cid);
        EXPECT_EQ(o.text("status"), "entregue");
        EXPECT_EQ(o.text("paid"), "120.00");
        EXPECT_EQ(history(*db, cid), (std::vector<std::string>{">aguardando_arte", "aguardando_arte>em_producao",
                                                               "em_producao>pronto", "pronto>entregue"}));
        const auto sale = db->connection().prepare("SELECT * FROM sales WHERE cloud_id = ?").bind_all(sale_cid).first();
        ASSERT_TRUE(sale);
        EXPECT_EQ(sale->amount("total"), dec("120"));
        std::vector<std::string> parts;
        for (const SalePayment& p : db->sale_payments(sale->integer("id")))
            parts.push_back(p.method + " " + p.amount.to_string() + (p.prepaid ? " sinal" : ""));
        EXPECT_EQ(parts, (std::vector<std::string>{"Dinheiro 20.00 sinal", "PIX 20.00 sinal", "Dinheiro 80.00"}));
        EXPECT_EQ(db->product_by_cloud_id(mugs_cid)->integer("stock"), 8);
        EXPECT_EQ(db->order_figures().receivable, dec("0"));
        EXPECT_EQ(db->order_figures().open, 0);
    }
    EXPECT_EQ(order_of(a, cid)->optional_integer("sale_id"), sale_on_a);
    EXPECT_EQ(a.sale_by_id(sale_on_a)->optional_integer("order_id"), id_of(a, cid));
}

// Both computers move the same order before synchronising: every move of both is kept, and
// both end on the latest move by time; then one cancels while the other moves it later: the
// cancellation wins on both, with its refund, and the refund's cash leaves only its own
// computer's session.
TEST_F(OrderSync, WhenBothChangeTheSameOrderTheHistoriesJoinAndTheRuleDecides) {
    const std::string cid = take_order(dec("40"));
    a_.sync_ok();
    b_.sync_ok();
    {
        DB a = store(a_, clock_a_);
        DB b = store(b_, clock_b_);
        later(clock_a_, 10);
        a.move_order_status(id_of(a, cid), Status::InProduction, "Bia");
        later(clock_b_, 20);
        b.move_order_status(id_of(b, cid), Status::InProduction, "Caio");
        later(clock_b_, 1);
        b.move_order_status(id_of(b, cid), Status::Ready, "Caio");
        later(clock_a_, 30);  // A's second move is the latest of all
        a.move_order_status(id_of(a, cid), Status::AwaitingArt, "Bia", "cliente mandou outra arte");
    }
    for (Computer* c : {&a_, &b_, &a_, &b_}) c->sync_ok();
    {
        DB a = store(a_, clock_a_);
        DB b = store(b_, clock_b_);
        for (DB* db : {&a, &b}) {
            const Row o = *order_of(*db, cid);
            EXPECT_EQ(o.text("status"), "aguardando_arte");
            EXPECT_EQ(db->order_events(o.integer("id")).size(), 5u);
        }
        EXPECT_EQ(history(a, cid), history(b, cid));
        EXPECT_EQ(cloud("orders?select=status&id=eq." + cid), json::parse(R"([{"status":"aguardando_arte"}])"));

        // A cancels (refunding the deposit in cash and PIX); B, not knowing, moves it later.
        later(clock_a_, 10);
        a.cancel_order(id_of(a, cid), "Bia", "cliente desistiu", CashRefund::InOpenSession);
        later(clock_b_, 120);
        b.open_cash_session(dec("0"));
        b.move_order_status(id_of(b, cid), Status::InProduction, "Caio");
    }
    for (Computer* c : {&b_, &a_, &b_}) c->sync_ok();
    DB a = store(a_, clock_a_);
    DB b = store(b_, clock_b_);
    for (DB* db : {&a, &b}) {
        const Row o = *order_of(*db, cid);
        EXPECT_EQ(o.text("status"), "cancelado");
        EXPECT_EQ(o.text("paid"), "0.00");
        EXPECT_EQ(db->order_events(o.integer("id")).size(), 7u);
        EXPECT_EQ(db->order_payments(o.integer("id")).size(), 4u) << "two deposits, two refunds";
        EXPECT_EQ(db->order_figures().open, 0);
    }
    EXPECT_EQ(history(a, cid), history(b, cid));
    EXPECT_EQ(session_cash_in(a), dec("0")) << "the cash deposit in, its refund out";
    EXPECT_EQ(session_cash_in(b), dec("0"));
    EXPECT_EQ(cloud("orders?select=status,paid&id=eq." + cid), json::parse(R"([{"status":"cancelado","paid":0}])"));
    // A closed order refuses further moves on both.
    EXPECT_THROW(b.move_order_status(id_of(b, cid), Status::Ready, "Caio"), StoreError);
}

// Another account's computer reads none of the orders, and its own order, payment and event
// stay its own.
TEST_F(OrderSync, AnotherAccountsComputerGetsNoneOfTheOrders) {
    const std::string cid = take_order(dec("10"));
    a_.sync_ok();
    const test::CloudUser other = server_.create_user();
    Computer c{dir_ / "c.db", server_.sign_in(other.email, other.password).refresh_token, endpoint_};
    ManualClock clock_c;
    {
        DB db = store(c, clock_c);
        const Cart items{CartItem{std::nullopt, "", "Adesivo", dec("1"), dec("30"), "unit", ""}};
        const auto own = db.create_order(
            OrderToStore{items, {}, dec("0"), std::nullopt, "Cliente de outra conta", "", "", "2025-03-10T17:00", "", {}, ""});
        db.move_order_status(own, Status::InProduction, "Outro");
    }
    c.sync_ok();
    {
        DB db = store(c, clock_c);
        EXPECT_EQ(db.orders_list(OrderFilter{}).size(), 1u);
        EXPECT_FALSE(order_of(db, cid));
        EXPECT_TRUE(db.cloud_dirty_orders(0, 10).empty());
    }
    EXPECT_EQ(cloud_count("orders"), 1);
    EXPECT_EQ(cloud_count("order_events"), 1);
    // An order id of the other account (a copied store file) is refused and stays to be sent;
    // the other orders still go.
    {
        DB a = store(a_, clock_a_);
        const std::string taken = store(c, clock_c).orders_list(OrderFilter{}).front().text("cloud_id");
        const auto second = id_of(a, take_order(dec("0")));
        a.connection().prepare("UPDATE orders SET cloud_id = ? WHERE id = ?").bind_all(taken, second).run();
        take_order(dec("0"));
    }
    const json event = a_.sync();
    EXPECT_EQ(event["failed"], 1) << event.dump();
    EXPECT_EQ(cloud_count("orders"), 2);
    DB a = store(a_, clock_a_);
    ASSERT_EQ(a.cloud_dirty_orders(0, 10).size(), 1u);
    EXPECT_EQ(store(c, clock_c).orders_list(OrderFilter{}).front().text("customer_name"), "Cliente de outra conta");
}

// A store and a cloud from before orders synchronised: the orders taken meanwhile go up with
// their payments and history, and reach the other computer.
TEST_F(OrderSync, AStoreAndACloudFromBeforeTheExchangeUpgradeInPlace) {
    a_.sync_ok();
    b_.sync_ok();
    server_.stop();
    {
        test::CloudDatabaseFile cloud(server_.data_dir() / "cloud.db");
        cloud.exec("DROP TABLE order_events; DROP TABLE order_payments; DROP TABLE orders");
    }
    const std::string cid = take_order(dec("30"));
    {
        // The order tables as the earlier version made them.
        DB a = a_.db();
        a.connection().exec(
            "DROP INDEX idx_orders_cloud_dirty; DROP INDEX idx_order_payments_unsent; DROP INDEX idx_order_events_unsent; "
            "ALTER TABLE orders DROP COLUMN cloud_dirty; ALTER TABLE orders DROP COLUMN change_count; "
            "ALTER TABLE orders DROP COLUMN cloud_acked; ALTER TABLE order_payments DROP COLUMN cloud_sent; "
            "ALTER TABLE order_events DROP COLUMN cloud_sent");
    }
    server_.start();
    a_.sync_ok();
    EXPECT_EQ(cloud_count("orders"), 1);
    EXPECT_EQ(cloud_count("order_payments"), 2);
    EXPECT_EQ(cloud_count("order_events"), 1);
    b_.sync_ok();
    DB b = b_.db();
    const auto o = order_of(b, cid);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->text("paid"), "30.00");
    EXPECT_EQ(b.order_events(o->integer("id")).size(), 1u);
}

// The service cuts every read to 7 rows: a joining computer still takes every order with
// all its payments and history, page by page, and shows how many orders have come.
class OrderSyncCapped : public CloudSyncBase {
protected:
    OrderSyncCapped() : CloudSyncBase(7) {}
};

TEST_F(OrderSyncCapped, AJoiningComputerTakesEveryOrderWithAllItsPaymentsAndHistoryPastTheRowCap) {
    constexpr int kOrders = 16;
    {
        ManualClock clock;
        DB a(a_.db_path, clock.fn());
        a.open_cash_session(dec("0"));
        const Cart items{CartItem{std::nullopt, "", "Adesivo", dec("2"), dec("15"), "unit", ""}};
        for (int i = 0; i < kOrders; ++i) {
            const auto id = a.create_order(OrderToStore{items, {}, dec("0"), std::nullopt, "Cliente " + std::to_string(i),
                                                        "", "", "2025-03-10T17:00", "", {}, "Bia"});
            a.add_order_deposit(id, {{CASH_METHOD, dec("5")}, {"PIX", dec("5")}}, "Bia");
            for (const Status to : {Status::InProduction, Status::Ready, Status::InProduction}) {
                clock.now += std::chrono::minutes(1);
                a.move_order_status(id, to, "Bia");
            }
        }
    }
    a_.sync_ok();
    EXPECT_EQ(cloud_count("order_events"), kOrders * 4);
    std::vector<std::int64_t> done;
    const json event = run_cloud_sync(endpoint_, b_.db_path, b_.refresh_token, true, nullptr,
                                      [&](std::string_view table, std::int64_t got, std::int64_t total) {
                                          if (table != "orders") return;
                                          done.push_back(got);
                                          EXPECT_EQ(total, kOrders);
                                      });
    ASSERT_TRUE(event["ok"].get<bool>()) << event.dump();
    EXPECT_EQ(done.size(), 3u);  // 7 + 7 + 2
    EXPECT_EQ(done.back(), kOrders);
    DB b = b_.db();
    const Rows all = b.orders_list(OrderFilter{});
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kOrders));
    for (const Row& o : all) {
        EXPECT_EQ(o.text("status"), "em_producao");
        EXPECT_EQ(o.text("paid"), "10.00");
        EXPECT_EQ(b.order_events(o.integer("id")).size(), 4u);
        EXPECT_EQ(b.order_payments(o.integer("id")).size(), 2u);
    }
    EXPECT_TRUE(b.cloud_dirty_orders(0, 100).empty());
}

}  // namespace
}  // namespace nimbra
