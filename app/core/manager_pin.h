// The manager PIN: its stored form (a salted PBKDF2-HMAC-SHA256 hash, never the PIN), which
// actions ask for it, and the pause after repeated wrong entries.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/money.h"

namespace nimbra {

inline constexpr int MANAGER_PIN_ITERATIONS = 210000;
inline constexpr int MANAGER_PIN_MAX_WRONG = 5;
inline constexpr std::chrono::seconds MANAGER_PIN_PAUSE{30};

// Why a typed PIN cannot be set (4 to 8 digits), or nothing when it can.
std::optional<std::string> manager_pin_problem(std::string_view pin);

// "pbkdf2-sha256$<iterations>$<salt base64>$<hash base64>", with a fresh random salt.
// Throws std::runtime_error when the system's random source or hash fails.
std::string hash_manager_pin(std::string_view pin, int iterations = MANAGER_PIN_ITERATIONS);
// Whether the PIN matches the stored form (compared in constant time). A malformed stored
// form matches nothing.
bool verify_manager_pin(std::string_view pin, std::string_view stored);

// The actions that ask for the PIN when one is set.
enum class PinAction {
    CancelSale,
    ReturnItems,
    DeleteProduct,
    ChangePrice,
    CashWithdrawal,
    CloseRegister,
    Discount,
    ChangePin,
    RestoreBackup,
    ProtectedSettings,  // the discount limit and the blind count
    CancelOrder,
};
// The Portuguese name of the action, as the prompt and the diagnostics log show it.
std::string pin_action_label(PinAction action);

// A discount asks for the PIN when it is above `threshold_percent` of the subtotal.
bool discount_needs_pin(const Decimal& discount, const Decimal& subtotal, const Decimal& threshold_percent);
// The `manager_pin_discount_percent` setting read leniently: unreadable or negative -> 10.
Decimal discount_pin_threshold(std::string_view setting);

// Checks typed PINs against the stored hash, pausing after MANAGER_PIN_MAX_WRONG wrong
// entries: the next try is accepted only MANAGER_PIN_PAUSE later, and each further wrong
// entry pauses again. A right entry clears the count. One per window, UI thread only.
class ManagerPinGate {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit ManagerPinGate(std::string stored_hash = {}, Clock clock = {});

    bool enabled() const { return !stored_.empty(); }
    const std::string& stored_hash() const { return stored_; }
    // A different hash starts afresh (no wrong entries, no pause); the same one changes nothing.
    void set_stored_hash(std::string stored_hash);

    enum class Outcome { Accepted, Wrong, Paused };
    struct Attempt {
        Outcome outcome = Outcome::Wrong;
        std::chrono::seconds wait{0};  // before the next try is accepted
    };
    // With no PIN set every attempt is accepted.
    Attempt check(std::string_view pin);
    // Whole seconds (rounded up) until the next try is accepted; zero when none.
    std::chrono::seconds wait_left() const;
    // The Portuguese text for a refused attempt.
    static std::string refusal_text(const Attempt& attempt);

private:
    std::chrono::steady_clock::time_point now() const;

    std::string stored_;
    Clock clock_;
    int wrong_ = 0;
    std::optional<std::chrono::steady_clock::time_point> paused_until_;
};

}  // namespace nimbra
