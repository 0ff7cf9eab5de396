// Cash that no register would count: said before it is taken or handed back, with the offer
// to open the register on the spot. A shop that does not use the register switches the
// question off (`cash_sale_asks_register`).
#pragma once

#include <QString>

namespace nimbra {

struct PageContext;

enum class ClosedRegister {
    Opened,   // opened now: the money goes into it
    Outside,  // the user chose to go on without a register
    GaveUp,   // nothing is to happen
};

// Whether cash with no open register is asked about (`cash_sale_asks_register`, true unless
// switched off).
bool asks_for_register(const PageContext& ctx);

// `situation` says what would escape the register; the buttons are "Abrir caixa",
// `outside` and "Cancelar". "Abrir caixa" asks the opening amount and opens the register
// (announced as cash_session_changed); a refused amount says why and asks again.
ClosedRegister offer_to_open_register(PageContext& ctx, const QString& title, const QString& situation,
                                      const QString& outside);

}  // namespace nimbra
