/*
 * Asks for the manager PIN before protected actions, and sets or removes it. Each check first
 * copies the saved `manager_pin_hash` into the window's gate, so a PIN changed elsewhere applies
 * at once, while the gate keeps its count of wrong entries and its pause from one call to the
 * next. Setting and removing both pass the current-PIN check first and save through
 * store_pin_hash, which updates the gate only after the configuration file was written.
 */
#include "app/ui/manager_pin_prompt.h"

#include <exception>
#include <string>

#include "app/core/diagnostics.h"
#include "app/ui/dialogs.h"
#include "app/ui/page.h"

namespace nimbra {

namespace {

QString qs(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

void log_pin(const PageContext& ctx, PinAction action, const char* outcome) {
    // Only the action's label, the outcome text and the operator are logged, never what was typed.
    ctx.diagnostics.log_manager_pin(pin_action_label(action), outcome, ctx.operator_name());
}

// The gate follows the setting: a PIN changed or removed elsewhere applies at once.
ManagerPinGate& gate_of(PageContext& ctx) {
    ctx.pin_gate.set_stored_hash(ctx.cfg_text("manager_pin_hash"));
    return ctx.pin_gate;
}

// Saves the new stored form; on failure the setting is put back and the user told.
bool store_pin_hash(PageContext& ctx, const std::string& stored) {
    try {
        // save_setting puts the old value back and rethrows when the write fails, so the gate
        // keeps the previous hash.
        ctx.save_setting("manager_pin_hash", stored);
    } catch (const std::exception& e) {
        ctx.dialogs.error(MANAGER_PIN_TITLE, QString::fromUtf8(e.what()));
        return false;
    }
    ctx.pin_gate.set_stored_hash(stored);
    return true;
}

}  // namespace

bool manager_pin_allows(PageContext& ctx, PinAction action) {
    ManagerPinGate& gate = gate_of(ctx);
    // With no PIN set the action goes on without a prompt and without a log entry.
    if (!gate.enabled()) return true;
    const QString title = QString::fromUtf8(MANAGER_PIN_TITLE);
    // While paused, the prompt is not even shown.
    if (const auto wait = gate.wait_left(); wait.count() > 0) {
        log_pin(ctx, action, "aguardando após tentativas erradas");
        ctx.dialogs.warning(title, qs(ManagerPinGate::refusal_text({ManagerPinGate::Outcome::Paused, wait})));
        return false;
    }
    const std::optional<QString> typed =
        ctx.dialogs.ask_secret(title, qs("Digite o PIN do gerente para " + pin_action_label(action) + ":"));
    // A cancelled prompt refuses silently, with no message and no log entry.
    if (!typed) return false;
    // Spaces around the entry are dropped: " 1234 " is checked as "1234".
    const ManagerPinGate::Attempt attempt = gate.check(typed->trimmed().toStdString());
    if (attempt.outcome == ManagerPinGate::Outcome::Accepted) {
        log_pin(ctx, action, "autorizado");
        return true;
    }
    // A wrong entry that starts the pause is logged as paused rather than as incorrect.
    log_pin(ctx, action, attempt.outcome == ManagerPinGate::Outcome::Paused ? "aguardando após tentativas erradas"
                                                                            : "PIN incorreto");
    ctx.dialogs.warning(title, qs(ManagerPinGate::refusal_text(attempt)));
    return false;
}

bool set_manager_pin_ui(PageContext& ctx) {
    const QString title = QString::fromUtf8(MANAGER_PIN_TITLE);
    // Changing a PIN asks for the current one.
    if (!manager_pin_allows(ctx, PinAction::ChangePin)) return false;
    const std::optional<QString> first = ctx.dialogs.ask_secret(title, QStringLiteral("Novo PIN (4 a 8 dígitos):"));
    if (!first) return false;
    const std::string pin = first->trimmed().toStdString();
    // The new PIN is validated before the second prompt, so an invalid one is never asked for
    // twice.
    if (const auto problem = manager_pin_problem(pin)) {
        ctx.dialogs.warning(title, qs(*problem));
        return false;
    }
    const std::optional<QString> second = ctx.dialogs.ask_secret(title, QStringLiteral("Digite o novo PIN de novo:"));
    if (!second) return false;
    // Both entries are compared after trimming, the same way the check trims them.
    if (second->trimmed().toStdString() != pin) {
        ctx.dialogs.warning(title, QStringLiteral("Os dois PINs digitados são diferentes. Nada foi alterado."));
        return false;
    }
    std::string stored;
    try {
        stored = hash_manager_pin(pin);
    } catch (const std::exception& e) {
        ctx.log_diagnostic("set_manager_pin");
        ctx.dialogs.error(title, QStringLiteral("Não foi possível gerar o PIN.\n\n") + QString::fromUtf8(e.what()));
        return false;
    }
    if (!store_pin_hash(ctx, stored)) return false;
    ctx.dialogs.information(title, QStringLiteral("PIN do gerente salvo."));
    return true;
}

bool remove_manager_pin_ui(PageContext& ctx) {
    const QString title = QString::fromUtf8(MANAGER_PIN_TITLE);
    if (!gate_of(ctx).enabled()) {
        ctx.dialogs.information(title, QStringLiteral("Nenhum PIN do gerente está definido."));
        return false;
    }
    if (!manager_pin_allows(ctx, PinAction::ChangePin)) return false;
    if (!ctx.dialogs.ask_yes_no(title, QStringLiteral("Remover o PIN do gerente? As ações protegidas deixarão de "
                                                      "pedir o PIN.")))
        return false;
    // An empty string is saved in place of the hash, through the same rollback path as setting a
    // PIN.
    if (!store_pin_hash(ctx, "")) return false;
    ctx.dialogs.information(title, QStringLiteral("PIN do gerente removido."));
    return true;
}

}  // namespace nimbra
