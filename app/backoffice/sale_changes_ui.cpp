/*
 * Drives the cancel and return dialogs over a PageContext, taking rules and texts from
 * sale_changes and making the change in the store. Each flow follows the same order: check the
 * sale, ask for the manager PIN, ask for the reason (a return asks for its quantities first),
 * settle how the cash goes back, then record the change. If the user declines any step, the flow
 * returns false and writes nothing. After a success, announce publishes the product, cash-session
 * and sale change events and requests a sync. An unexpected exception is logged as a diagnostic
 * and shown as an error dialog.
 */
#include "app/backoffice/sale_changes_ui.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/backoffice/backoffice_ui.h"
#include "app/backoffice/sale_changes.h"
#include "app/payments/nfce.h"
#include "app/store/db.h"
#include "app/ui/cash_register_prompt.h"
#include "app/ui/dialogs.h"
#include "app/ui/manager_pin_prompt.h"
#include "app/ui/page.h"

namespace nimbra::backoffice {

namespace {

// The products whose stock the change may have moved (every product of the sale's lines).
RowSet sale_products(DB& db, std::int64_t sale_id) {
    RowSet products;
    // Lines without a product_id are skipped, and a product that appears on two lines is listed
    // twice.
    for (const Row& line : db.sale_items(sale_id))
        if (!line.is_null("product_id")) products.ids.push_back(line.integer("product_id"));
    return products;
}

void announce(PageContext& ctx, std::int64_t sale_id, const RowSet& products, const RefundOutcome& refund) {
    // Products are announced only when there are some, and the cash session only when a movement
    // was recorded; the sale is announced after every change.
    if (!products.empty()) ctx.events.products_changed(products);
    if (refund.cash_movement) ctx.events.cash_session_changed();
    ctx.events.sale_changed(sale_id);
    ctx.host.request_sync(120);
}

// The reason, asked again while it breaks a rule; nothing when the user gave up.
std::optional<std::string> ask_reason(PageContext& ctx, const char* title, const QString& prompt, const char* empty_text,
                                      bool nfce_rule) {
    // The loop keeps asking until it gets a valid reason or the user gives up.
    for (;;) {
        const std::optional<QString> typed = ctx.dialogs.ask_string(qs(title), prompt);
        if (!typed) return std::nullopt;
        // Surrounding blanks are trimmed before any check, so a reason made only of blanks counts
        // as empty.
        const std::string reason = typed->trimmed().toStdString();
        if (reason.empty()) {
            ctx.dialogs.warning(qs(title), qs(empty_text));
            continue;
        }
        // The integrator's rule applies only when an NFC-e is cancelled too; any text
        // nfce_cancel_reason_problem returns is shown as the warning.
        if (nfce_rule) {
            if (const auto problem = nfce_cancel_reason_problem(reason)) {
                ctx.dialogs.warning(qs(title), qs(*problem));
                continue;
            }
        }
        return reason;
    }
}

// How the cash goes back: from the open session; when none is open, from the register opened
// on the spot or (chosen) outside it; a shop that does not use the register is only asked
// whether to go on. Nothing when the user gave up.
std::optional<CashRefund> cash_choice(PageContext& ctx, const char* title, const Row& sale, const Decimal& amount) {
    // Non-cash sales and zero refunds need no drawer; InOpenSession is returned as the answer that
    // asks nothing.
    if (!refunds_cash(sale) || amount.signum() <= 0) return CashRefund::InOpenSession;
    if (ctx.db().current_cash_session()) return CashRefund::InOpenSession;
    // In a shop that does not use the register, "yes" hands the cash back outside any session and
    // "no" gives up.
    if (!asks_for_register(ctx)) {
        if (!ctx.dialogs.ask_yes_no(qs(title), qs(no_open_session_question(amount)))) return std::nullopt;
        return CashRefund::NoCashMovement;
    }
    const QString situation = QStringLiteral("Não há caixa aberto para registrar a devolução de ") + qs(money(amount)) +
                              QStringLiteral(" em dinheiro.\nSem caixa, o dinheiro é devolvido fora dele e nenhuma "
                                             "movimentação é registrada.");
    // An opened register takes the cash, the outside choice records no movement, and giving up
    // falls through to nothing.
    switch (offer_to_open_register(ctx, qs(title), situation, QStringLiteral("Devolver sem caixa"))) {
        case ClosedRegister::Opened: return CashRefund::InOpenSession;
        case ClosedRegister::Outside: return CashRefund::NoCashMovement;
        case ClosedRegister::GaveUp: break;
    }
    return std::nullopt;
}

// The sale, or a warning under `title` when it is gone.
std::optional<Row> sale_or_warning(PageContext& ctx, const QString& title, std::int64_t sale_id) {
    std::optional<Row> sale = ctx.db().sale_by_id(sale_id);
    if (!sale) ctx.dialogs.warning(title, QStringLiteral("Venda não encontrada."));
    return sale;
}

// The quantities of the return's form, asked again (as typed) while one breaks a rule;
// nothing when the user gave up.
std::optional<std::vector<ReturnLine>> ask_return_lines(PageContext& ctx, const Row& sale,
                                                        const std::vector<ReturnableLine>& open) {
    const QString title = qs(RETURN_TITLE);
    std::vector<QuantityLine> fields;
    // Every field starts at "0", so a line left untouched returns nothing.
    for (const ReturnableLine& line : open) fields.push_back({qs(returnable_line_label(line)), QStringLiteral("0")});
    for (;;) {
        const std::optional<QStringList> typed =
            ctx.dialogs.ask_quantities(title, qs(return_form_prompt(sale)), fields, qs(RETURN_DONE_BUTTON));
        if (!typed) return std::nullopt;
        std::vector<ReturnLine> lines;
        QString problem;
        // The check stops at the first problem; a field the dialog did not return is read as empty
        // text, which return_quantity takes as 0.
        for (std::size_t i = 0; i < open.size() && problem.isEmpty(); ++i) {
            const QString text = i < static_cast<std::size_t>(typed->size()) ? typed->at(static_cast<qsizetype>(i)) : QString();
            const ReturnableLine& line = open[i];
            try {
                const Decimal value = return_quantity(text.toStdString());
                // A negative quantity and one above what is left are refused; zero is skipped, and
                // only positive quantities become return lines.
                if (value.signum() < 0) {
                    problem = QStringLiteral("Informe uma quantidade positiva para devolver.");
                } else if (value > line.left) {
                    problem = QStringLiteral("Quantidade maior que a disponível para devolução: ") + qs(line.name) +
                              QStringLiteral(" (restam ") + qs(qty_text(line.left)) + QStringLiteral(").");
                } else if (value.signum() > 0) {
                    lines.push_back(ReturnLine{line.sale_item_id, value});
                }
            } catch (const std::exception&) {
                problem = QStringLiteral("Quantidade inválida. Use números, como 2 ou 1,5.");
            }
        }
        // What was typed stays in the form for the next try.
        for (std::size_t i = 0; i < open.size(); ++i)
            if (i < static_cast<std::size_t>(typed->size())) fields[i].initial = typed->at(static_cast<qsizetype>(i));
        // A form with every quantity at zero is refused rather than recording an empty return.
        if (problem.isEmpty() && lines.empty()) problem = QStringLiteral("Informe a quantidade de pelo menos um item.");
        if (problem.isEmpty()) return lines;
        ctx.dialogs.warning(title, problem);
    }
}

}  // namespace

bool cancel_sale_ui(PageContext& ctx, std::int64_t sale_id) {
    Dialogs& dialogs = ctx.dialogs;
    const QString title = qs(CANCEL_TITLE);
    try {
        const std::optional<Row> sale = sale_or_warning(ctx, title, sale_id);
        if (!sale) return false;
        if (const auto refused = already_cancelled_message(*sale)) {
            dialogs.warning(title, qs(*refused));
            return false;
        }
        // The fiscal status decides both whether the integrator's reason rule applies and whether
        // an NFC-e is cancelled.
        const bool authorised = sale->text("fiscal_status") == "AUTORIZADA";
        const NfceSettings nfce = nfce_settings_from_config(ctx.cfg);
        // An authorised sale with no cancel address is refused before the PIN; cancel_nfce is
        // called with an empty request only to get the message it gives for that case.
        if (authorised && qs(nfce.cancel_url).trimmed().isEmpty()) {
            // Said before anything is asked: without the address nothing can be cancelled.
            dialogs.warning(title, QStringLiteral("A NFC-e não foi cancelada, e a venda continua ativa.\n") +
                                       qs(cancel_nfce(nfce, NfceCancelRequest{}).message));
            return false;
        }
        // The PIN is asked only after the sale checks pass and before any other question.
        if (!manager_pin_allows(ctx, PinAction::CancelSale)) return false;
        // The sale, its total and what goes back are named before anything is asked.
        const std::optional<std::string> reason = ask_reason(ctx, CANCEL_TITLE, qs(cancel_reason_prompt(*sale, authorised)),
                                                             "Informe o motivo do cancelamento.", authorised);
        if (!reason) return false;
        // The amount for the cash question is the total less what was already refunded, the same
        // figure the reason prompt shows.
        const Decimal refund = dec(sale->amount("total") - sale->amount("refunded_amount"));
        const std::optional<CashRefund> cash = cash_choice(ctx, CANCEL_TITLE, *sale, refund);
        if (!cash) return false;
        // The products are collected before cancelling, from the sale's lines as they stand.
        const RowSet products = sale_products(ctx.db(), sale_id);
        const CancelResult result =
            cancel_sale_everywhere(ctx.db(), nfce, CancelRequest{sale_id, *reason, ctx.operator_name(), *cash});
        if (!result.cancelled) {
            dialogs.warning(title, qs(result.message));
            return false;
        }
        announce(ctx, sale_id, products, result.refund);
        dialogs.information(title, qs(result.message));
        return true;
    } catch (const std::exception& e) {
        ctx.log_diagnostic("cancel_sale");
        dialogs.error(title, QString::fromUtf8(e.what()));
        return false;
    }
}

bool return_items_ui(PageContext& ctx, std::int64_t sale_id) {
    Dialogs& dialogs = ctx.dialogs;
    const QString title = qs(RETURN_TITLE);
    try {
        const std::optional<Row> sale = sale_or_warning(ctx, title, sale_id);
        if (!sale) return false;
        // A cancelled sale is refused before its lines are read.
        if (!sale->is_null("cancelled_at")) {
            dialogs.warning(title, QStringLiteral("Esta venda foi cancelada; não há o que devolver."));
            return false;
        }
        const std::vector<ReturnableLine> open = returnable_lines(ctx.db(), sale_id);
        // A sale with nothing left to return gets an information message, not a warning.
        if (open.empty()) {
            dialogs.information(title, QStringLiteral("Todos os itens desta venda já foram devolvidos."));
            return false;
        }
        if (!manager_pin_allows(ctx, PinAction::ReturnItems)) return false;

        // Every line with what is left, a quantity each; "Concluir devolução" or "Cancelar".
        SaleReturn request;
        const std::optional<std::vector<ReturnLine>> lines = ask_return_lines(ctx, *sale, open);
        if (!lines) return false;
        request.lines = *lines;
        const std::optional<std::string> reason =
            ask_reason(ctx, RETURN_TITLE, qs(RETURN_REASON_PROMPT), "Informe o motivo da devolução.", false);
        if (!reason) return false;
        const std::optional<CashRefund> cash =
            cash_choice(ctx, RETURN_TITLE, *sale, return_refund_preview(ctx.db(), sale_id, request.lines));
        if (!cash) return false;
        request.reason = *reason;
        request.operator_name = ctx.operator_name();
        request.cash = *cash;
        RowSet products;
        // Only the products of lines in this return are announced, with duplicates kept.
        for (const Row& line : ctx.db().sale_items(sale_id))
            for (const ReturnLine& r : request.lines)
                if (line.integer("id") == r.sale_item_id && !line.is_null("product_id"))
                    products.ids.push_back(line.integer("product_id"));
        RefundOutcome outcome;
        try {
            // A refusal from the store here is a plain warning and is not logged as a diagnostic.
            outcome = ctx.db().return_items(sale_id, request);
        } catch (const StoreError& e) {
            dialogs.warning(title, QString::fromUtf8(e.what()));
            return false;
        }
        announce(ctx, sale_id, products, outcome);
        dialogs.information(title, qs(returned_message(sale_id, outcome)));
        return true;
    } catch (const std::exception& e) {
        ctx.log_diagnostic("return_items");
        dialogs.error(title, QString::fromUtf8(e.what()));
        return false;
    }
}

}  // namespace nimbra::backoffice
