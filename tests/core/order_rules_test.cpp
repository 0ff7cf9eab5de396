// Production orders: status moves, deposit and balance, due and late, the WhatsApp link.
#include "app/core/order_rules.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace nimbra::orders {
namespace {

TEST(OrderRules, StatusMoves) {
    using S = Status;
    struct Case {
        S from, to;
        const char* problem_part;  // empty: allowed
    };
    // The allowed moves are single steps between awaiting art, in production and ready, in either
    // direction, plus cancelling an open order. Skipping a step, staying put, delivering through a
    // plain move and leaving a delivered or cancelled order are refused.
    const Case cases[] = {
        {S::AwaitingArt, S::InProduction, ""},
        {S::InProduction, S::Ready, ""},
        {S::Ready, S::InProduction, ""},  // a job to redo
        {S::InProduction, S::AwaitingArt, ""},
        {S::AwaitingArt, S::Cancelled, ""},
        {S::Ready, S::Cancelled, ""},
        {S::AwaitingArt, S::Ready, "seguinte ou a anterior"},
        {S::Ready, S::Delivered, "Entregar"},
        {S::Ready, S::Ready, "já está nessa"},
        {S::Delivered, S::Cancelled, "entregue"},
        {S::Cancelled, S::AwaitingArt, "cancelado"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(status_text(c.from) + " -> " + status_text(c.to));
        const std::string problem = move_problem(c.from, c.to);
        // Dereferencing gives the fragment's first character, so an empty fragment selects the
        // branch that expects no problem at all. A problem message only has to contain its
        // fragment, so the wording around it can change.
        if (*c.problem_part)
            EXPECT_NE(problem.find(c.problem_part), std::string::npos) << problem;
        else
            EXPECT_EQ(problem, "");
    }
    // Delivery has its own check: only a ready order can be handed over, not one still in
    // production or one already delivered.
    EXPECT_EQ(delivery_problem(S::Ready), "");
    EXPECT_NE(delivery_problem(S::InProduction), "");
    EXPECT_NE(delivery_problem(S::Delivered), "");
    // Every status survives a round trip through its stored code. A code outside the five gives no
    // value rather than some default status.
    for (S s : {S::AwaitingArt, S::InProduction, S::Ready, S::Delivered, S::Cancelled})
        EXPECT_EQ(parse_status(status_code(s)), s);
    EXPECT_FALSE(parse_status("pronto_para_retirada").has_value());
}

TEST(OrderRules, DepositAndBalance) {
    EXPECT_EQ(deposit_problem(dec("100"), dec("0")), "");
    EXPECT_EQ(deposit_problem(dec("100"), dec("100")), "");
    EXPECT_NE(deposit_problem(dec("100"), dec("100.01")).find("passa do total"), std::string::npos);
    EXPECT_NE(deposit_problem(dec("100"), dec("-1")), "");
    EXPECT_EQ(half_deposit(dec("225.01")), dec("112.51"));
    EXPECT_EQ(half_deposit(dec("0.01")), dec("0.01"));
    EXPECT_EQ(balance(dec("225.01"), dec("112.51")), dec("112.50"));
    EXPECT_EQ(balance(dec("10"), dec("12")), dec("0"));
}

// With now at 10:00 on the 17th, a due time later that day is Today. One already past that morning
// is Late rather than Today, and a day before is Late even for a ready order. The next day is
// Later, and delivered or cancelled orders are Closed whatever their date.
TEST(OrderRules, DueTodayAndLate) {
    const char* now = "2026-12-17T10:00:00";
    EXPECT_EQ(due_state(Status::InProduction, "2026-12-17T18:00:00", now), Due::Today);
    EXPECT_EQ(due_state(Status::InProduction, "2026-12-17T09:00:00", now), Due::Late);
    EXPECT_EQ(due_state(Status::Ready, "2026-12-16T18:00:00", now), Due::Late);
    EXPECT_EQ(due_state(Status::AwaitingArt, "2026-12-18T09:00:00", now), Due::Later);
    EXPECT_EQ(due_state(Status::Delivered, "2026-12-01T09:00:00", now), Due::Closed);
    EXPECT_EQ(due_state(Status::Cancelled, "2026-12-01T09:00:00", now), Due::Closed);
}

TEST(OrderRules, WhatsAppLink) {
    // The balance is shown with a comma for decimals, so 25 becomes "R$ 25,00", and the shop name
    // closes the message.
    const std::string message = ready_message("Ana", "42", dec("25"), "Gráfica Sol");
    EXPECT_EQ(message, "Olá, Ana! Seu pedido nº 42 está pronto para retirada. Saldo a pagar: R$ 25,00. Gráfica Sol");
    struct Case {
        const char* phone;
        const char* prefix;  // empty: refused
    };
    // Numbers gain the country code 55 only once: the first two give the same link because a
    // leading +55 is not doubled, and an eight-digit landline with area code is accepted. A number
    // without area code, a longer foreign one and an empty text are refused with an error.
    const Case cases[] = {
        {"(11) 98765-4321", "https://wa.me/5511987654321?text="},
        {"+55 11 98765-4321", "https://wa.me/5511987654321?text="},
        {"11 3333-4444", "https://wa.me/551133334444?text="},
        {"98765-4321", ""},
        {"+1 212 555 0100 22", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phone);
        std::string error;
        const auto link = whatsapp_link(c.phone, "Olá & até já", &error);
        if (*c.prefix) {
            ASSERT_TRUE(link.has_value()) << error;
            // The text is percent-encoded as UTF-8, so a space becomes %20 and & becomes %26. Each
            // accented letter becomes two bytes, as á becomes %C3%A1.
            EXPECT_EQ(*link, std::string(c.prefix) + "Ol%C3%A1%20%26%20at%C3%A9%20j%C3%A1");
        } else {
            EXPECT_FALSE(link.has_value());
            EXPECT_FALSE(error.empty());
        }
    }
}

// The status both computers reach from the union of their histories, whatever the order in
// which the events are listed.
TEST(OrderRules, MergedStatusOfTwoComputersHistories) {
    using S = Status;
    const StatusEvent created{"2026-12-18T09:00:00", "0a", S::AwaitingArt};
    struct Case {
        const char* what;
        std::vector<StatusEvent> history;
        S status;
        const char* at;
    };
    // The cases set the rule: the latest time wins, and at the same second the greater cloud id
    // wins, so "9f" beats "1b". A cancellation beats any later move, and a delivery beats a later
    // cancellation. The chosen event keeps its own time, not the latest one in the list.
    const std::vector<Case> cases = {
        {"the latest move wins",
         {created, {"2026-12-18T10:00:00", "1b", S::InProduction}, {"2026-12-18T10:05:00", "2c", S::Ready}},
         S::Ready, "2026-12-18T10:05:00"},
        {"a move back made later wins over an earlier move forward",
         {created, {"2026-12-18T10:00:00", "1b", S::Ready}, {"2026-12-18T11:00:00", "2c", S::InProduction}},
         S::InProduction, "2026-12-18T11:00:00"},
        {"same second: the greater cloud id",
         {created, {"2026-12-18T10:00:00", "9f", S::InProduction}, {"2026-12-18T10:00:00", "1b", S::Ready}},
         S::InProduction, "2026-12-18T10:00:00"},
        {"a cancellation wins over a later move",
         {created, {"2026-12-18T10:00:00", "1b", S::Cancelled}, {"2026-12-18T12:00:00", "2c", S::Ready}},
         S::Cancelled, "2026-12-18T10:00:00"},
        {"a delivery wins over a later cancellation",
         {created, {"2026-12-18T10:00:00", "1b", S::Delivered}, {"2026-12-18T12:00:00", "2c", S::Cancelled}},
         S::Delivered, "2026-12-18T10:00:00"},
        {"only the creation", {created}, S::AwaitingArt, "2026-12-18T09:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // This is a copy because the cases are const and the second turn reverses the list, which
        // shows that the choice does not depend on the order of the events.
        std::vector<StatusEvent> history = c.history;
        for (int turn = 0; turn < 2; ++turn) {
            const auto chosen = merged_status(history);
            ASSERT_TRUE(chosen);
            EXPECT_EQ(chosen->to, c.status);
            EXPECT_EQ(chosen->at, c.at);
            std::reverse(history.begin(), history.end());
        }
    }
    // An empty history has no merged status.
    EXPECT_FALSE(merged_status({}));
}

}  // namespace
}  // namespace nimbra::orders
