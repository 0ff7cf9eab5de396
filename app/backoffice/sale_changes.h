// Cancelling a sale and returning lines, without widgets: the order of the steps (the
// integrator first when the sale has an authorised NFC-e, the store after it agreed), the
// reason rules and the texts of the history page's dialogs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/payments/nfce.h"
#include "app/store/db.h"

namespace nimbra::backoffice {

inline constexpr const char* CANCEL_TITLE = "Cancelar venda";
inline constexpr const char* CANCEL_REASON_PROMPT = "Motivo do cancelamento:";
inline constexpr const char* RETURN_TITLE = "Devolução";
inline constexpr const char* RETURN_REASON_PROMPT = "Motivo da devolução:";

inline constexpr const char* RETURN_DONE_BUTTON = "Concluir devolução";

// The sale as its cancellation and return name it: "Venda nº 12  •  total R$ 110,00  •  Dinheiro".
std::string sale_heading(const Row& sale);
// What the cancellation asks, after naming the sale, its total and what goes back to the
// customer (the total less what earlier returns refunded); the integrator's rule of 15 to
// 255 characters when its NFC-e is cancelled too.
std::string cancel_reason_prompt(const Row& sale, bool cancels_nfce);
// The return's form: the sale, then what to fill in.
std::string return_form_prompt(const Row& sale);

// "A venda nº 12 já foi cancelada em …", or nothing when the sale may still be cancelled.
std::optional<std::string> already_cancelled_message(const Row& sale);

struct CancelRequest {
    std::int64_t sale_id = 0;
    std::string reason;
    std::string cancelled_by;
    CashRefund cash = CashRefund::InOpenSession;
};

struct CancelResult {
    bool cancelled = false;
    std::string message;  // why not; or what was done
    RefundOutcome refund;
};

// A sale with an authorised NFC-e is cancelled at the integrator first (reason of 15 to 255
// characters); only when the integrator agrees is it cancelled in the store, with the
// integrator's protocol. Store refusals come back as the message; never throws StoreError.
CancelResult cancel_sale_everywhere(DB& db, const NfceSettings& nfce, const CancelRequest& request,
                                    const NfceOptions& options = {});

// A line of a sale as the return dialog offers it.
struct ReturnableLine {
    std::int64_t sale_item_id = 0;
    std::string name;
    std::string unit_type;
    Decimal sold;
    Decimal returned;
    Decimal left;  // sold - returned
};
// The sale's lines with something left to return, in the order sold.
std::vector<ReturnableLine> returnable_lines(DB& db, std::int64_t sale_id);
// One line of the return's form: "Caneca  •  vendido 3 un, restam 3 un".
std::string returnable_line_label(const ReturnableLine& line);
// "Quantidade a devolver de Caneca (restam 2 un):"
std::string return_quantity_prompt(const ReturnableLine& line);
// The typed quantity (comma or point); empty means none. Throws DecimalError for text that
// is no number; the store refuses more than is left.
Decimal return_quantity(std::string_view typed);

// What a return of these quantities hands back, by the store's rule: each line's share of
// the sale's discount, and exactly what is left when nothing more remains. Shown before
// asking about the cash; the store's own figure is the one recorded.
Decimal return_refund_preview(DB& db, std::int64_t sale_id, const std::vector<ReturnLine>& lines);

// Whether the cancellation or return of this sale hands cash back from the drawer.
bool refunds_cash(const Row& sale);
// Asked when cash would be handed back but no cash session is open.
std::string no_open_session_question(const Decimal& amount);
// "Venda nº 12 cancelada. Devolver R$ 30,00 ao cliente." and the like.
std::string cancelled_message(std::int64_t sale_id, const RefundOutcome& refund);
std::string returned_message(std::int64_t sale_id, const RefundOutcome& refund);

}  // namespace nimbra::backoffice
