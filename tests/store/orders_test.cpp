// Production orders in the store: numbers, deposits in parts, status history, cancellation
// refunds and the figures the home page shows.
#include <gtest/gtest.h>

#include "app/store/db.h"
#include "tests/store/store_fixture.h"

namespace nimbra {
namespace {

using testing::expect_store_error_with;
using testing::line;
using testing::StoreTest;
using orders::Status;

// Each test builds on StoreTest, calling its db(), its reopen() and its clock_, which the tests
// move by hand.
class OrdersTest : public StoreTest {
protected:
    // Creates an order for the tests. An empty cart is replaced by two lines worth 500 × 0.20 + 3
    // × 50 = 250. The two notes pair with those lines by position, the discount is zero and the
    // operator is Bia.
    std::int64_t new_order(const char* due = "2025-03-08T17:00", Cart items = {}) {
        if (items.empty()) items = {line(1, "Cartão de visita", "500", "0.20"), line(std::nullopt, "Banner", "3", "50", "sqm")};
        return db().create_order(OrderToStore{items, {"arte do cliente", "ilhós nos cantos"}, dec("0"), std::nullopt,
                                              "Ana Souza", "(11) 98765-4321", "52998224725", due, "retira quinta",
                                              std::nullopt, "Bia"});
    }
};

// The order's number is the two-character terminal tag, a dash and the row id. The first history
// entry has a null from_status because nothing came before it.
TEST_F(OrdersTest, CreatesWithNumberLinesNotesAndFirstHistoryEntry) {
    const auto id = new_order();
    const Row o = *db().order(id);
    EXPECT_EQ(o.text("number"), db().terminal_tag() + "-" + std::to_string(id));
    EXPECT_EQ(db().terminal_tag().size(), 2u);
    EXPECT_EQ(o.text("status"), "aguardando_arte");
    // Amounts come back as text with two decimals: 100 + 150 = 250.00.
    EXPECT_EQ(o.text("total"), "250.00");
    EXPECT_EQ(o.text("paid"), "0.00");
    const auto lines = nlohmann::json::parse(o.text("items_json"));
    ASSERT_EQ(lines.size(), 2u);
    // The second note is stored on the second line, so notes follow the lines by position.
    EXPECT_EQ(lines[1]["note"], "ilhós nos cantos");
    const Rows events = db().order_events(id);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].is_null("from_status"));
    EXPECT_EQ(events[0].text("operator_name"), "Bia");
    // The tag is the computer's, kept across openings.
    const std::string tag = db().terminal_tag();
    // The tag survives closing and opening the database again, so it is kept in the store itself.
    reopen();
    EXPECT_EQ(db().terminal_tag(), tag);
}

// Each refusal is matched by a fragment of its message. The cases are a customer name of spaces
// only, an empty cart, an empty due date, and a discount of 21 against this cart's 1 × 20 = 20
// total.
TEST_F(OrdersTest, RefusesWhatCannotBeAnOrder) {
    Cart items = {line(1, "Caneca", "1", "20")};
    expect_store_error_with([&] { db().create_order(OrderToStore{items, {}, dec(0), {}, "  ", "", "", "2025-03-08T17:00", "", {}, ""}); },
                       "cliente");
    Cart none;
    expect_store_error_with([&] { db().create_order(OrderToStore{none, {}, dec(0), {}, "Ana", "", "", "2025-03-08T17:00", "", {}, ""}); },
                       "item");
    expect_store_error_with([&] { db().create_order(OrderToStore{items, {}, dec(0), {}, "Ana", "", "", "", "", {}, ""}); }, "entrega");
    expect_store_error_with([&] { db().create_order(OrderToStore{items, {}, dec(21), {}, "Ana", "", "", "2025-03-08T17:00", "", {}, ""}); },
                       "Desconto");
}

// The deposit mixes PIX and cash, and only the cash goes through the register.
TEST_F(OrdersTest, DepositInPartsCashIntoTheOpenSession) {
    const auto id = new_order();
    // Cash needs an open register; nothing is recorded when it is refused.
    expect_store_error_with([&] { db().add_order_deposit(id, {{"PIX", dec("50")}, {"Dinheiro", dec("75")}}, "Bia"); }, "Abra o caixa");
    // The PIX part was not kept either, so the deposit is refused as a whole.
    EXPECT_TRUE(db().order_payments(id).empty());
    const auto session = db().open_cash_session(dec("100"));
    // add_order_deposit returns what the order has paid after the deposit: 50 + 75 = 125.
    EXPECT_EQ(db().add_order_deposit(id, {{"PIX", dec("50")}, {"Dinheiro", dec("75")}}, "Bia"), dec("125"));
    EXPECT_EQ(db().order_payments(id).size(), 2u);
    const CashSummary cash = db().cash_summary(session);
    // Only the cash part counts as register income. The expected drawer is the opening 100 plus
    // that 75, which makes 175.
    EXPECT_EQ(cash.income, dec("75"));
    EXPECT_EQ(cash.expected, dec("175"));
    // Deposits together never pass the total.
    expect_store_error_with([&] { db().add_order_deposit(id, {{"PIX", dec("125.01")}}, "Bia"); }, "passa do total");
    EXPECT_EQ(db().order(id)->text("paid"), "125.00");
}

// An order taken with its deposit is stored whole or not at all.
TEST_F(OrdersTest, AnOrderWithADepositRefusedIsNotKept) {
    // The total is 2 × 20 = 40, so the second refused deposit of 40.01 is one cent over it.
    Cart items = {line(1, "Caneca", "2", "20")};
    const OrderToStore order{items, {}, dec(0), {}, "Ana", "", "", "2025-03-08T17:00", "", {}, "Bia"};
    const std::size_t before = db().orders_list(OrderFilter{}).size();
    for (const std::vector<PaymentPart>& refused : std::vector<std::vector<PaymentPart>>{
             {{"Dinheiro", dec("10")}},  // no register open
             {{"PIX", dec("40.01")}},    // above the total
         }) {
        // Either refusal takes the order down with it, and the count of orders stays as it was.
        EXPECT_THROW(db().create_order(order, refused), StoreError);
        EXPECT_EQ(db().orders_list(OrderFilter{}).size(), before);
    }
    // A valid deposit is stored together with the order, with one payment row.
    const auto id = db().create_order(order, {{"PIX", dec("20")}});
    EXPECT_EQ(db().order(id)->text("paid"), "20.00");
    EXPECT_EQ(db().order_payments(id).size(), 1u);
}

// Status moves go one step at a time and each one adds an event. With the creation entry that
// makes three.
TEST_F(OrdersTest, StatusMovesKeepTheirHistory) {
    const auto id = new_order();
    db().move_order_status(id, Status::InProduction, "Bia");
    // The clock moves forward so the two moves get different times, and status_at can be checked
    // against the last one.
    clock_.now += std::chrono::minutes(5);
    db().move_order_status(id, Status::Ready, "Caio", "conferido");
    // From pronto only the next or the previous status is allowed. aguardando_arte is two steps
    // back.
    expect_store_error_with([&] { db().move_order_status(id, Status::AwaitingArt, "Caio"); }, "seguinte ou a anterior");
    // Delivered cannot be reached by a plain move. Its message points to delivery, done through
    // deliver_order further down.
    expect_store_error_with([&] { db().move_order_status(id, Status::Delivered, "Caio"); }, "Entregar");
    const Rows events = db().order_events(id);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].text("from_status"), "em_producao");
    EXPECT_EQ(events[2].text("to_status"), "pronto");
    EXPECT_EQ(events[2].text("operator_name"), "Caio");
    EXPECT_EQ(events[2].text("note"), "conferido");
    EXPECT_EQ(db().order(id)->text("status_at"), events[2].text("at"));
}

// The deposit is 60 by card and 40 in cash, into a register opened with 0.
TEST_F(OrdersTest, CancellationRefundsTheDepositCashFirst) {
    const auto id = new_order();
    const auto session = db().open_cash_session(dec("0"));
    db().add_order_deposit(id, {{"Cartão de Crédito", dec("60")}, {"Dinheiro", dec("40")}}, "Bia");
    // A reason made only of spaces is refused, just like a blank customer name.
    expect_store_error_with([&] { db().cancel_order(id, "Bia", "  ", CashRefund::InOpenSession); }, "motivo");
    const OrderCancelOutcome out = db().cancel_order(id, "Bia", "cliente desistiu", CashRefund::InOpenSession);
    ASSERT_EQ(out.refunds.size(), 2u);
    // The refunds list cash first, although the card part was deposited first.
    EXPECT_EQ(out.refunds[0], (PaymentPart{"Dinheiro", dec("40")}));
    EXPECT_EQ(out.refunds[1], (PaymentPart{"Cartão de Crédito", dec("60")}));
    EXPECT_TRUE(out.cash_movement.has_value());
    // 0 opening + 40 cash in − 40 cash refunded gives 0 expected in the drawer.
    EXPECT_EQ(db().cash_summary(session).expected, dec("0"));
    const Row o = *db().order(id);
    EXPECT_EQ(o.text("status"), "cancelado");
    EXPECT_EQ(o.text("paid"), "0.00");
    // A cancelled order refuses a second cancellation and any new deposit.
    expect_store_error_with([&] { db().cancel_order(id, "Bia", "de novo", CashRefund::InOpenSession); }, "cancelado");
    expect_store_error_with([&] { db().add_order_deposit(id, {{"PIX", dec("1")}}, "Bia"); }, "Cancelado");
}

// Four orders are created: three from new_order at 250 each and one of 10 × 3 = 30.
TEST_F(OrdersTest, ListsSearchesAndFigures) {
    // The fixture's clock reads 2025-03-07 in the afternoon.
    const auto late = new_order("2025-03-06T10:00");
    const auto today = new_order("2025-03-07T23:59");
    const auto later = new_order("2025-03-10T09:00");
    Cart other = {line(2, "Adesivo", "10", "3")};
    const auto bruno = db().create_order(
        OrderToStore{other, {}, dec(0), {}, "Bruno Lima", "+55 21 3333-4444", "", "2025-03-12T09:00", "", {}, ""});
    db().open_cash_session(dec("0"));
    db().add_order_deposit(today, {{"PIX", dec("100")}}, "Bia");
    db().move_order_status(later, Status::InProduction, "Bia");

    // Open counts all four, including the one in production. Late is the 03-06 order and due today
    // is the 23:59 one.
    const OrderFigures f = db().order_figures();
    EXPECT_EQ(f.open, 4);
    EXPECT_EQ(f.late, 1);
    EXPECT_EQ(f.due_today, 1);
    // Receivable is what is still owed: 750 + 30 − 100 deposit = 680.
    EXPECT_EQ(f.receivable, dec("680"));  // 3 x 250 + 30 - 100

    // Collects ids in the order orders_list returns them.
    auto ids = [&](OrderFilter filter) {
        std::vector<std::int64_t> out;
        for (const Row& r : db().orders_list(filter)) out.push_back(r.integer("id"));
        return out;
    };
    EXPECT_EQ(ids({}), (std::vector<std::int64_t>{late, today, later, bruno}));
    // The filter's fields here are a flag, a status, a search text and 500. A status alone picks
    // out the one order in production.
    EXPECT_EQ(ids({false, Status::InProduction, "", 500}), (std::vector<std::int64_t>{later}));
    // A name search matches case-insensitively: "bruno" finds "Bruno Lima".
    EXPECT_EQ(ids({false, {}, "bruno", 500}), (std::vector<std::int64_t>{bruno}));
    // The phone is matched by its digits, so "+55 21 3333-4444" is found by "2133334444" without
    // its punctuation or country code.
    EXPECT_EQ(ids({false, {}, "2133334444", 500}), (std::vector<std::int64_t>{bruno}));
    // A punctuated document search finds the three orders whose document was stored bare.
    EXPECT_EQ(ids({false, {}, "529.982.247-25", 500}), (std::vector<std::int64_t>{late, today, later}));
    EXPECT_EQ(ids({false, {}, db().order(later)->text("number"), 500}), (std::vector<std::int64_t>{later}));
    EXPECT_EQ(ids({false, {}, std::to_string(bruno), 500}), (std::vector<std::int64_t>{bruno}));
    // A bare id, even with a leading zero, finds that order alone.
    EXPECT_EQ(ids({false, {}, "0" + std::to_string(bruno), 500}), (std::vector<std::int64_t>{bruno}));

    db().cancel_order(late, "Bia", "desistiu", CashRefund::InOpenSession);
    // A cancelled order no longer counts as late.
    EXPECT_EQ(db().order_figures().late, 0);
    // With the flag true, the list shows three orders, without the cancelled one.
    EXPECT_EQ(ids({true, {}, "", 500}).size(), 3u);

    // A document typed with its punctuation on the order is found by its digits too.
    const auto typed = db().create_order(
        OrderToStore{other, {}, dec(0), {}, "Carla", "", "111.444.777-35", "2025-03-12T10:00", "", {}, ""});
    // The same document is found by its bare digits and by its punctuated form.
    EXPECT_EQ(ids({false, {}, "11144477735", 500}), (std::vector<std::int64_t>{typed}));
    EXPECT_EQ(ids({false, {}, "111.444.777-35", 500}), (std::vector<std::int64_t>{typed}));
}

// The home page's figures by the store's clock: due today is later today, late is any
// moment already past (earlier today included), delivered and cancelled orders count for
// nothing, and the receivable is what the open orders still owe, to the cent.
TEST_F(OrdersTest, FiguresFollowTheClockAndLeaveClosedOrdersOut) {
    // Guards the hour the cases below rely on.
    ASSERT_EQ(db().now_text().substr(0, 13), "2025-03-07T14") << "the fixture's clock";
    db().open_cash_session(dec("0"));
    // Then names what is done to each order after it is created.
    enum class Then { Open, Deposit100, PaidInFull, InProduction, Delivered, Cancelled };
    struct Case {
        const char* due;
        Then then;
    };
    // Of eight orders, the delivered and cancelled ones drop out, leaving 6 open. Three are late
    // and two are due later today. The amounts owed are 250 + 250 + 250 + 150 + 0 + 250 = 1150.
    const std::vector<Case> cases = {
        {"2025-03-06T10:00", Then::Open},          // late since yesterday: owes 250
        {"2025-03-07T09:00", Then::InProduction},  // late since this morning: 250
        {"2025-03-07T14:05", Then::Open},          // its minute has begun: late, 250
        {"2025-03-07T23:59", Then::Deposit100},    // later today: 150
        {"2025-03-07T18:00", Then::PaidInFull},    // later today: 0
        {"2025-03-08T09:00", Then::Open},          // tomorrow: 250
        {"2025-03-05T09:00", Then::Delivered},     // closed: nothing
        {"2025-03-07T16:00", Then::Cancelled},     // closed: nothing
    };
    for (const Case& c : cases) {
        const auto id = new_order(c.due);
        switch (c.then) {
            case Then::Open: break;
            case Then::Deposit100: db().add_order_deposit(id, {{"PIX", dec("100")}}, "Bia"); break;
            // 200 + 50 pays the 250 total in full.
            case Then::PaidInFull: db().add_order_deposit(id, {{"Dinheiro", dec("200")}, {"PIX", dec("50")}}, "Bia"); break;
            case Then::InProduction: db().move_order_status(id, Status::InProduction, "Bia"); break;
            // Delivery needs each step in turn. deliver_order takes the remaining 200, so 50 + 200
            // settles the 250.
            case Then::Delivered:
                db().add_order_deposit(id, {{"PIX", dec("50")}}, "Bia");
                db().move_order_status(id, Status::InProduction, "Bia");
                db().move_order_status(id, Status::Ready, "Bia");
                db().deliver_order(id, {{"PIX", dec("200")}}, "Bia");
                break;
            case Then::Cancelled:
                // The 30 deposit is refunded into the open register when the order is cancelled.
                db().add_order_deposit(id, {{"PIX", dec("30")}}, "Bia");
                db().cancel_order(id, "Bia", "desistiu", CashRefund::InOpenSession);
                break;
        }
    }
    OrderFigures f = db().order_figures();
    EXPECT_EQ(f.open, 6);
    EXPECT_EQ(f.late, 3);
    EXPECT_EQ(f.due_today, 2);
    EXPECT_EQ(f.receivable, dec("1150"));

    // The next morning: everything due yesterday is late, tomorrow's order is today's.
    clock_.now += std::chrono::hours(19);
    ASSERT_EQ(db().now_text().substr(0, 13), "2025-03-08T09");
    f = db().order_figures();
    EXPECT_EQ(f.late, 6) << "09:00 has begun too";
    EXPECT_EQ(f.due_today, 0);
    // Passing time changes lateness but not what is owed.
    EXPECT_EQ(f.receivable, dec("1150"));
    // Six minutes back lands at 08:59, as the message says, so the 09:00 order is again due today
    // rather than late.
    clock_.now -= std::chrono::minutes(6);
    EXPECT_EQ(db().order_figures().late, 5) << "08:59: not yet";
    EXPECT_EQ(db().order_figures().due_today, 1);
}

// Amounts written in another form (an older or hand-edited file) still add up exactly, and
// an order paid beyond its total owes nothing rather than a negative amount.
TEST_F(OrdersTest, ReceivableReadsEveryFormOfAmountExactly) {
    // Three orders of 250 each, whose amounts are then rewritten as raw text.
    const auto a = new_order("2025-03-09T10:00");
    const auto b = new_order("2025-03-09T11:00");
    const auto c = new_order("2025-03-09T12:00");
    // The raw connection skips every check create_order makes, so any stored form can be tried.
    auto& conn = db().connection();
    conn.prepare("UPDATE orders SET total = '99.9', paid = '0' WHERE id = ?1").bind(1, a).run();
    conn.prepare("UPDATE orders SET total = '250.00', paid = '260.00' WHERE id = ?1").bind(1, b).run();
    conn.prepare("UPDATE orders SET total = '0.07', paid = '0.02' WHERE id = ?1").bind(1, c).run();
    // a owes 99.9 − 0 = 99.9. b paid 260 against 250 and owes 0, not −10. c owes 0.07 − 0.02 =
    // 0.05. Together that is 99.95.
    EXPECT_EQ(db().order_figures().receivable, dec("99.95"));
    conn.prepare("UPDATE orders SET total = '10.005' WHERE id = ?1").bind(1, c).run();
    // With three decimals the figure rounds the way orders::balance does, whatever that rounding
    // is.
    EXPECT_EQ(db().order_figures().receivable, dec("99.9") + orders::balance(dec("10.005"), dec("0.02")));
}

// An order from the cloud as another computer sent it: the fields the merge reads.
nlohmann::json cloud_order(const std::string& id) {
    // Amounts come as JSON numbers, and the lines come as a JSON string. The total is 80 and 30 is
    // already paid.
    return nlohmann::json{{"id", id},
                          {"number", "Z9-7"},
                          {"ordered_at", "2025-03-07T09:00:00"},
                          {"due_at", "2025-03-08T17:00:00"},
                          {"status", "em_producao"},
                          {"status_at", "2025-03-07T10:00:00"},
                          {"customer_id", nullptr},
                          {"customer_name", "Ana Souza"},
                          {"items_json", R"([{"name":"Banner","qty":"1","price":"80"}])"},
                          {"subtotal", 80},
                          {"discount", 0},
                          {"total", 80},
                          {"paid", 30},
                          {"operator_name", "Caio"}};
}

// Builds a history event with no from_status, in the shape the merge reads.
nlohmann::json cloud_event(const std::string& id, const std::string& order, const char* at, const char* to) {
    return nlohmann::json{{"id", id}, {"order_id", order}, {"at", at}, {"from_status", nullptr}, {"to_status", to}};
}

// Whatever the cloud hands down, a malformed order is left out with its reason, a malformed
// payment or event is left out alone, and nothing already here is lost or changed by it.
TEST_F(OrdersTest, MalformedOrdersPaymentsAndEventsFromTheCloudAreLeftOutWithAReason) {
    // Every case below uses this one cloud id.
    const std::string oid = "0d000000-0000-4000-8000-000000000001";
    struct Bad {
        const char* what;
        const char* key;
        nlohmann::json value;
    };
    // Each case spoils one field of an otherwise good order.
    const std::vector<Bad> bad_orders = {
        {"no id", "id", nullptr},
        {"unknown status", "status", "perdido"},
        {"blank customer", "customer_name", "  "},
        {"amount not a number", "total", "muito"},
        {"lines not a list", "items_json", "{\"name\":"},
        {"no lines", "items_json", "[]"},
        {"a line beyond what an amount holds", "items_json", "[{\"name\": \"x\", \"qty\": \"1e37\", \"price\": \"2\"}]"},
        {"a line of no quantity", "items_json", "[{\"name\": \"x\", \"qty\": \"0\", \"price\": \"2\"}]"},
        {"due date not a date", "due_at", "amanhã"},
    };
    for (const Bad& b : bad_orders) {
        SCOPED_TRACE(b.what);
        nlohmann::json row = cloud_order(oid);
        row[b.key] = b.value;
        // The merge returns no id and gives a non-empty reason. Nothing reaches the list, not even
        // the valid event sent along.
        const DB::OrderMerge merge = db().merge_cloud_order(row, {}, {cloud_event("e1", oid, "2025-03-07T09:00:00", "aguardando_arte")});
        EXPECT_FALSE(merge.id);
        EXPECT_NE(merge.skipped, "");
        EXPECT_TRUE(db().orders_list(OrderFilter{}).empty());
    }
    // A good order with one good and several bad children: the good ones are kept.
    const std::vector<nlohmann::json> events = {
        cloud_event("e1", oid, "2025-03-07T09:00:00", "aguardando_arte"),
        cloud_event("e2", oid, "2025-03-07T10:00:00", "em_producao"),
        cloud_event("e3", oid, "2025-03-07T11:00:00", "sumido"),
        cloud_event("e4", "outro-pedido", "2025-03-07T12:00:00", "pronto"),
        cloud_event("e5", oid, "", "pronto"),
    };
    // Only p1 is kept. p2 has kind troco, p3 is negative and p4's method is only a space.
    const std::vector<nlohmann::json> payments = {
        {{"id", "p1"}, {"order_id", oid}, {"received_at", "2025-03-07T09:00:00"}, {"kind", "sinal"}, {"method", "PIX"}, {"amount", 30}},
        {{"id", "p2"}, {"order_id", oid}, {"received_at", "2025-03-07T09:00:00"}, {"kind", "troco"}, {"method", "PIX"}, {"amount", 5}},
        {{"id", "p3"}, {"order_id", oid}, {"received_at", "2025-03-07T09:00:00"}, {"kind", "sinal"}, {"method", "PIX"}, {"amount", -5}},
        {{"id", "p4"}, {"order_id", oid}, {"received_at", "2025-03-07T09:00:00"}, {"kind", "sinal"}, {"method", " "}, {"amount", 5}},
    };
    const DB::OrderMerge merge = db().merge_cloud_order(cloud_order(oid), payments, events);
    ASSERT_TRUE(merge.id);
    EXPECT_TRUE(merge.inserted);
    EXPECT_NE(merge.skipped, "");
    // The joined state came from the cloud, so the merge asks for no resend and nothing is marked
    // to upload.
    EXPECT_FALSE(merge.resend) << "the joined state is the cloud's";
    const Row o = *db().order(*merge.id);
    EXPECT_EQ(o.text("status"), "em_producao");
    // Paid matches both the cloud's 30 and the one payment kept.
    EXPECT_EQ(o.text("paid"), "30.00");
    EXPECT_EQ(db().order_events(*merge.id).size(), 2u);
    EXPECT_EQ(db().order_payments(*merge.id).size(), 1u);
    EXPECT_TRUE(db().cloud_dirty_orders(0, 10).empty()) << "what came down is not sent back";
    // The same again changes nothing.
    const DB::OrderMerge again = db().merge_cloud_order(cloud_order(oid), payments, events);
    EXPECT_FALSE(again.changed);
    EXPECT_EQ(db().order_events(*merge.id).size(), 2u);
}

// A complete pass that finds an order missing in the cloud (another account signed in, or
// the cloud emptied) sends it again with its payments and history.
TEST_F(OrdersTest, AnOrderTheCloudDoesNotHoldIsSentAgainWithItsPaymentsAndHistory) {
    // One order is created with one payment and one creation event.
    const auto id = new_order();
    db().open_cash_session(dec("0"));
    db().add_order_deposit(id, {{"PIX", dec("20")}}, "Bia");
    // finish_order_sync marks each listed order as sent. The loop below then lists and marks the
    // order's payments and events in each table.
    for (const Row& o : db().cloud_dirty_orders(0, 10)) db().finish_order_sync(o);
    for (const char* table : {"order_payments", "order_events"}) {
        std::vector<std::int64_t> ids;
        for (const Row& r : db().cloud_unsent_order_rows(table, 0, 10)) ids.push_back(r.integer("id"));
        EXPECT_EQ(ids.size(), 1u) << table;
        db().set_order_rows_cloud_sent(table, ids);
    }
    EXPECT_TRUE(db().cloud_dirty_orders(0, 10).empty());
    // set_orders_cloud_held takes the cloud ids the cloud holds. While the list names this order,
    // nothing is marked.
    db().set_orders_cloud_held({db().order(id)->text("cloud_id")});
    EXPECT_TRUE(db().cloud_dirty_orders(0, 10).empty()) << "held: nothing to send";
    // An empty list means the order is missing from the cloud, so it is marked to send again.
    db().set_orders_cloud_held({});
    EXPECT_EQ(db().cloud_dirty_orders(0, 10).size(), 1u);
    // Its children are held back until the order itself has been sent.
    EXPECT_TRUE(db().cloud_unsent_order_rows("order_events", 0, 10).empty()) << "not before the cloud holds the order";
    for (const Row& o : db().cloud_dirty_orders(0, 10)) db().finish_order_sync(o);
    // Once the order is sent, its payment and event are listed again, one of each.
    EXPECT_EQ(db().cloud_unsent_order_rows("order_payments", 0, 10).size(), 1u);
    EXPECT_EQ(db().cloud_unsent_order_rows("order_events", 0, 10).size(), 1u);
    // A change made while the order was on its way keeps it marked.
    const Rows reading = db().cloud_dirty_orders(0, 10);
    EXPECT_TRUE(reading.empty());
    // A status move marks the order again.
    db().move_order_status(id, Status::InProduction, "Bia");
    const Rows read = db().cloud_dirty_orders(0, 10);
    ASSERT_EQ(read.size(), 1u);
    // This change comes after the row was read.
    db().move_order_status(id, Status::Ready, "Bia");
    // finish_order_sync gets the row as it was read before the Ready move, and the order stays
    // marked.
    db().finish_order_sync(read.front());
    EXPECT_EQ(db().cloud_dirty_orders(0, 10).size(), 1u);
}

}  // namespace
}  // namespace nimbra
