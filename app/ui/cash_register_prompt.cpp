/*
 * Before cash moves while no register is open, offers to open one and opens it on request. The
 * setting check stays separate from the offer, so a caller can skip the offer when the shop has
 * switched the question off.
 */
#include "app/ui/cash_register_prompt.h"

#include <exception>
#include <optional>

#include "app/core/money.h"
#include "app/store/db.h"
#include "app/ui/dialogs.h"
#include "app/ui/page.h"

namespace nimbra {

bool asks_for_register(const PageContext& ctx) {
    const std::string asks = ctx.cfg_text("cash_sale_asks_register");
    // Any other text keeps the question on, including an empty or missing setting.
    return asks != "false" && asks != "0";
}

ClosedRegister offer_to_open_register(PageContext& ctx, const QString& title, const QString& situation,
                                      const QString& outside) {
    const std::optional<int> answer = ctx.dialogs.ask_buttons(
        title, situation + QStringLiteral("\n\nAbrir o caixa agora?"),
        {QStringLiteral("Abrir caixa"), outside, QStringLiteral("Cancelar")});
    // The answer is the button's position: 0 opens the register and 1 is the outside choice.
    // Cancelar (2) and a box closed with no button both count as giving up.
    if (answer == 1) return ClosedRegister::Outside;
    if (answer != 0) return ClosedRegister::GaveUp;
    // The cash page's own question and messages.
    for (;;) {
        const std::optional<QString> typed = ctx.dialogs.ask_string(
            QStringLiteral("Abrir caixa"), QStringLiteral("Quanto há em dinheiro físico no caixa agora? (R$)"));
        if (!typed) return ClosedRegister::GaveUp;
        try {
            ctx.db().open_cash_session(parse_decimal_input(typed->toStdString()));
        } catch (const DecimalError& e) {
            ctx.dialogs.error(QStringLiteral("Caixa"), QString::fromUtf8(e.what()));
            continue;
        } catch (const StoreError& e) {
            // Negative, or a register opened meanwhile elsewhere in the window.
            ctx.dialogs.error(QStringLiteral("Caixa"), QString::fromUtf8(e.what()));
            // If a register is open anyway, the loop ends and the caller still gets Opened, with
            // the change announced.
            if (ctx.db().current_cash_session()) break;
            continue;
        }
        break;
    }
    ctx.events.cash_session_changed();
    return ClosedRegister::Opened;
}

}  // namespace nimbra
