/*
 * Covers the manager PIN: how it is hashed and verified, which PINs can be set, when a discount
 * needs one, the gate that counts wrong entries, and the diagnostic line that records each use.
 * The gate takes the stored hash and a clock function; here the clock returns a local variable, so
 * the test moves time by changing that variable instead of sleeping. Hashes made with kQuick
 * iterations still verify, because the iteration count is read back from the stored text.
 */
#include "app/core/manager_pin.h"

#include <gtest/gtest.h>

#include "app/core/diagnostics.h"
#include "app/core/file_io.h"
#include "tests/core/temp_folder.h"

namespace nimbra {
namespace {

// Few iterations keep the gate tests quick; the stored form carries its own count.
constexpr int kQuick = 1000;

TEST(ManagerPin, StoredAsASaltedSlowHashThatOnlyTheRightPinMatches) {
    const std::string stored = hash_manager_pin("4321");
    // The default stored form starts with the scheme name and 210000 iterations, with the fields
    // separated by '$'.
    EXPECT_EQ(stored.rfind("pbkdf2-sha256$210000$", 0), 0u) << stored;
    EXPECT_EQ(stored.find("4321"), std::string::npos);
    // Two hashes of the same PIN differ because each one draws a new salt.
    EXPECT_NE(hash_manager_pin("4321"), stored) << "a fresh salt every time";
    EXPECT_TRUE(verify_manager_pin("4321", stored));

    const std::string quick = hash_manager_pin("4321", kQuick);
    // Near misses, including a leading space or an extra digit, must fail; the input is not
    // trimmed or cut to length.
    for (const char* wrong : {"", "1234", "43210", "432", " 4321"}) EXPECT_FALSE(verify_manager_pin(wrong, quick)) << wrong;
    // Each malformed form must make verify return false: a wrong field count, an unknown scheme,
    // an empty count, or a count too large to accept.
    for (const char* malformed : {"", "4321", "pbkdf2-sha256$1000$x$y", "md5$1000$AAAA$AAAA", "pbkdf2-sha256$$AAAA$AAAA",
                                  "pbkdf2-sha256$99999999999$AAAA$AAAA"}) {
        EXPECT_FALSE(verify_manager_pin("4321", malformed)) << malformed;
    }
}

TEST(ManagerPin, WhichPinsCanBeSet) {
    for (const char* ok : {"1234", "00000000"}) EXPECT_FALSE(manager_pin_problem(ok)) << ok;
    // Accepts only 4 to 8 ASCII digits: letters, inner spaces and full-width digits are refused,
    // all with the same message.
    for (const char* bad : {"", "123", "123456789", "12a4", "12 34", "１２３４"}) {
        ASSERT_TRUE(manager_pin_problem(bad)) << bad;
        EXPECT_EQ(*manager_pin_problem(bad), "O PIN deve ter de 4 a 8 dígitos.");
    }
}

TEST(ManagerPin, DiscountAboveThePercentageAsksForIt) {
    struct Case {
        const char* discount;
        const char* subtotal;
        const char* percent;
        bool asks;
    };
    // A PIN is asked for only when the discount is above the given percentage of the subtotal: 10
    // of 100 at 10% passes, while 10.01 asks. With a zero subtotal, any positive discount asks (5
    // of 0).
    for (const Case& c : {Case{"10", "100", "10", false}, Case{"10.01", "100", "10", true}, Case{"0", "100", "0", false},
                          Case{"0.01", "100", "0", true}, Case{"5", "0", "10", true}, Case{"50", "100", "50", false}}) {
        EXPECT_EQ(discount_needs_pin(dec(c.discount), dec(c.subtotal), dec(c.percent)), c.asks)
            << c.discount << " of " << c.subtotal << " at " << c.percent << "%";
    }
    // The threshold accepts a decimal comma; text that is not a number, or is negative, falls back
    // to 10.
    EXPECT_EQ(discount_pin_threshold("15,5"), dec("15.5"));
    EXPECT_EQ(discount_pin_threshold("abc"), dec("10"));
    EXPECT_EQ(discount_pin_threshold("-3"), dec("10"));
}

TEST(ManagerPinGate, RightWrongAndThePauseAfterFiveWrongEntries) {
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    ManagerPinGate gate(hash_manager_pin("2468", kQuick), [&] { return now; });
    ASSERT_TRUE(gate.enabled());
    EXPECT_EQ(gate.check("2468").outcome, ManagerPinGate::Outcome::Accepted);
    // The first four wrong entries are refused with no wait.
    for (int i = 1; i <= 4; ++i) {
        const auto a = gate.check("0000");
        EXPECT_EQ(a.outcome, ManagerPinGate::Outcome::Wrong) << i;
        EXPECT_EQ(a.wait.count(), 0) << i;
        EXPECT_EQ(ManagerPinGate::refusal_text(a), "PIN incorreto.");
    }
    // The fifth wrong entry starts a 30-second pause.
    const auto fifth = gate.check("0000");
    EXPECT_EQ(fifth.outcome, ManagerPinGate::Outcome::Wrong);
    EXPECT_EQ(fifth.wait, std::chrono::seconds(30));
    EXPECT_EQ(ManagerPinGate::refusal_text(fifth), "PIN incorreto. Aguarde 30 segundo(s) para tentar de novo.");

    // Paused: even the right PIN waits.
    now += std::chrono::milliseconds(29'001);
    const auto early = gate.check("2468");
    EXPECT_EQ(early.outcome, ManagerPinGate::Outcome::Paused);
    EXPECT_EQ(early.wait, std::chrono::seconds(1));
    EXPECT_EQ(ManagerPinGate::refusal_text(early), "Muitas tentativas erradas. Aguarde 1 segundo(s) para tentar de novo.");

    // After the pause one more wrong entry pauses again; a right one clears everything.
    now += std::chrono::seconds(1);
    EXPECT_EQ(gate.wait_left().count(), 0);
    // Once the pause ends, the wrong-entry count is still at its limit, so a single further
    // mistake starts a new 30 s pause.
    EXPECT_EQ(gate.check("1111").wait, std::chrono::seconds(30));
    now += std::chrono::seconds(30);
    EXPECT_EQ(gate.check("2468").outcome, ManagerPinGate::Outcome::Accepted);
    // After an accepted PIN the count is back at zero, so this wrong entry brings no wait.
    EXPECT_EQ(gate.check("1111").wait.count(), 0);

    // A default-constructed gate has no stored PIN, so it is disabled and accepts anything, even
    // empty input.
    ManagerPinGate none;
    EXPECT_FALSE(none.enabled());
    EXPECT_EQ(none.check("").outcome, ManagerPinGate::Outcome::Accepted);
}

TEST(ManagerPin, DiagnosticsRecordWhoAuthorisedWhatWithoutThePin) {
    testing::TempFolder tmp;
    Diagnostics log(tmp / "diag.log");
    // Only the action label, the outcome and the operator are passed in, so the PIN never reaches
    // the log.
    log.log_manager_pin(pin_action_label(PinAction::CancelSale), "autorizado", "ana@example.com");
    log.log_manager_pin(pin_action_label(PinAction::CashWithdrawal), "PIN incorreto", "");
    const std::string text = read_file_bytes(tmp / "diag.log").value_or("");
    EXPECT_NE(text.find(" PIN DO GERENTE cancelar venda: autorizado (ana@example.com)\n"), std::string::npos) << text;
    // An empty operator is written as "operador não informado".
    EXPECT_NE(text.find(" PIN DO GERENTE sangria: PIN incorreto (operador não informado)\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace nimbra
