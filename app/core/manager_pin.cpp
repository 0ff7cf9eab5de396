/*
 * Stores and checks the manager PIN as text of four "$"-separated fields: scheme, iteration count,
 * base64 salt and base64 PBKDF2 output. hash_manager_pin draws a fresh salt and derives the hash.
 * verify_manager_pin splits the stored text, derives again with its salt and count, and compares
 * in constant time. ManagerPinGate keeps that text with a wrong-entry count and an optional pause
 * deadline, and check consults the pause before it verifies.
 */
#include "app/core/manager_pin.h"

#include <stdexcept>
#include <vector>

#include "app/core/protected_token.h"  // base64_encode, base64_decode
#include "common/crypto.h"

namespace nimbra {
namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

std::string random_bytes(std::size_t n) {
    std::string out(n, '\0');
    if (!crypto::random_bytes(out.data(), n)) throw std::runtime_error("Não foi possível gerar o sal do PIN.");
    return out;
}

// Non-positive counts throw here as well, so a bad count never reaches PBKDF2; the result is
// always kHashBytes long.
std::string derive(std::string_view pin, std::string_view salt, int iterations) {
    std::string out(kHashBytes, '\0');
    if (iterations <= 0 || !crypto::pbkdf2_hmac_sha256(pin, salt, static_cast<unsigned long>(iterations),
                                                       reinterpret_cast<unsigned char*>(out.data()), out.size())) {
        throw std::runtime_error("Não foi possível calcular o resumo do PIN.");
    }
    return out;
}

bool same_bytes(std::string_view a, std::string_view b) { return crypto::equal_constant_time(a, b); }

// Empty pieces are kept: "a$$b" gives "a", "", "b", and text without the separator gives one
// piece, the whole text.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = s.find(sep);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return parts;
        s.remove_prefix(at + 1);
    }
}

}  // namespace

std::optional<std::string> manager_pin_problem(std::string_view pin) {
    // Starts false for an empty PIN and stays true only while every character is an ASCII digit.
    bool digits = !pin.empty();
    for (char c : pin) digits = digits && c >= '0' && c <= '9';
    if (!digits || pin.size() < 4 || pin.size() > 8) return std::string("O PIN deve ter de 4 a 8 dígitos.");
    return std::nullopt;
}

std::string hash_manager_pin(std::string_view pin, int iterations) {
    if (iterations < 1) throw std::invalid_argument("iterations");
    const std::string salt = random_bytes(kSaltBytes);
    return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + base64_encode(salt) + "$" +
           base64_encode(derive(pin, salt, iterations));
}

bool verify_manager_pin(std::string_view pin, std::string_view stored) {
    const auto parts = split(stored, '$');
    if (parts.size() != 4 || parts[0] != kScheme) return false;
    int iterations = 0;
    // The cap is checked before each digit, so the count peaks at nine digits and the int cannot
    // overflow; no digits at all leave zero, which is refused below.
    for (char c : parts[1]) {
        if (c < '0' || c > '9' || iterations > 10'000'000) return false;
        iterations = iterations * 10 + (c - '0');
    }
    const auto salt = base64_decode(parts[2]);
    const auto hash = base64_decode(parts[3]);
    if (iterations < 1 || !salt || !hash || hash->size() != kHashBytes) return false;
    try {
        // A derivation failure counts as no match instead of escaping to the caller.
        return same_bytes(derive(pin, *salt, iterations), *hash);
    } catch (const std::exception&) {
        return false;
    }
}

std::string pin_action_label(PinAction action) {
    switch (action) {
        case PinAction::CancelSale: return "cancelar venda";
        case PinAction::ReturnItems: return "devolução de itens";
        case PinAction::DeleteProduct: return "excluir produto";
        case PinAction::ChangePrice: return "alterar preço";
        case PinAction::CashWithdrawal: return "sangria";
        case PinAction::CloseRegister: return "fechar caixa";
        case PinAction::Discount: return "desconto acima do limite";
        case PinAction::ChangePin: return "alterar PIN do gerente";
        case PinAction::RestoreBackup: return "restaurar backup";
        case PinAction::ProtectedSettings: return "alterar o limite de desconto ou o fechamento cego";
        case PinAction::CancelOrder: return "cancelar pedido";
    }
    return "ação protegida";
}

bool discount_needs_pin(const Decimal& discount, const Decimal& subtotal, const Decimal& threshold_percent) {
    if (discount.signum() <= 0) return false;
    if (subtotal.signum() <= 0) return true;
    // Cross-multiplied to avoid dividing: with subtotal 50 and threshold 10, a discount of 5 gives
    // 500 > 500, false, while 5.01 gives 501, true.
    return discount * Decimal(100) > threshold_percent * subtotal;
}

Decimal discount_pin_threshold(std::string_view setting) {
    try {
        // The text goes through the typed-amount reader with "10" as default, so an empty setting
        // is 10 and "12,5" becomes 12.50.
        const Decimal d = parse_decimal_input(setting, "10");
        return d.is_negative() ? Decimal(10) : d;
    } catch (const std::exception&) {
        return Decimal(10);
    }
}

ManagerPinGate::ManagerPinGate(std::string stored_hash, Clock clock)
    : stored_(std::move(stored_hash)), clock_(std::move(clock)) {}

void ManagerPinGate::set_stored_hash(std::string stored_hash) {
    if (stored_hash == stored_) return;
    stored_ = std::move(stored_hash);
    wrong_ = 0;
    paused_until_.reset();
}

std::chrono::steady_clock::time_point ManagerPinGate::now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

std::chrono::seconds ManagerPinGate::wait_left() const {
    if (!paused_until_) return std::chrono::seconds(0);
    const auto left = *paused_until_ - now();
    if (left <= std::chrono::steady_clock::duration::zero()) return std::chrono::seconds(0);
    // Rounds up, so 200 ms left reports 1 second, never 0 while a pause runs.
    return std::chrono::ceil<std::chrono::seconds>(left);
}

ManagerPinGate::Attempt ManagerPinGate::check(std::string_view pin) {
    if (!enabled()) return {Outcome::Accepted, std::chrono::seconds(0)};
    // A running pause refuses even the right PIN without checking it.
    if (const auto wait = wait_left(); wait.count() > 0) return {Outcome::Paused, wait};
    if (verify_manager_pin(pin, stored_)) {
        wrong_ = 0;
        paused_until_.reset();
        return {Outcome::Accepted, std::chrono::seconds(0)};
    }
    ++wrong_;
    // The count is not cleared when a pause starts, so after it ends a single wrong entry pauses
    // again; only an accepted entry resets it.
    if (wrong_ >= MANAGER_PIN_MAX_WRONG) {
        paused_until_ = now() + MANAGER_PIN_PAUSE;
        return {Outcome::Wrong, MANAGER_PIN_PAUSE};
    }
    return {Outcome::Wrong, std::chrono::seconds(0)};
}

std::string ManagerPinGate::refusal_text(const Attempt& attempt) {
    if (attempt.wait.count() > 0) {
        // A nonzero wait comes either from a running pause or from the wrong entry that just
        // started one, hence the two leads.
        const std::string lead = attempt.outcome == Outcome::Paused ? "Muitas tentativas erradas." : "PIN incorreto.";
        return lead + " Aguarde " + std::to_string(attempt.wait.count()) + " segundo(s) para tentar de novo.";
    }
    return "PIN incorreto.";
}

}  // namespace nimbra
