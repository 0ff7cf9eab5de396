/*
 * Turns a filled cart into a finished sale. finalize runs a fixed sequence: empty check, totals,
 * buyer question, closed-register check for cash, payment, optional NFC-e, storing, optional
 * printing, and finally clearing the cart and fields. It stops at the first stage the operator or
 * a service refuses and records that stage in FinalizeOutcome. Every question and message goes
 * through CounterUi, and storing, fiscal issue and printing go through the injected services.
 * nfce_request_for builds the fiscal request with per-product tax and payments merged by method.
 * current_receipt_text and preview_notice_for produce an unsaved preview receipt.
 */
#include "app/pos/finalize.h"

#include "app/core/blanks.h"
#include "app/core/split_payment.h"

#include <algorithm>
#include <exception>
#include <string_view>

namespace nimbra {

std::string counter_operator_name(std::string_view counter_operator, std::string_view signed_in_email) {
    const std::string_view chosen = trim_blanks(counter_operator);
    // A blank counter field falls back to the trimmed sign-in address, and both are trimmed of
    // surrounding blanks.
    return std::string(chosen.empty() ? trim_blanks(signed_in_email) : chosen);
}

NfceRequest nfce_request_for(const Cart& cart, SaleStore& store, const Decimal& discount, const std::string& method,
                             const Decimal& paid, const Decimal& change, const std::string& buyer_document,
                             const std::string& buyer_name) {
    // A single method becomes one part carrying the whole paid amount.
    return nfce_request_for(cart, store, discount, std::vector<PaymentPart>{{method, paid}}, change, buyer_document,
                            buyer_name);
}

NfceRequest nfce_request_for(const Cart& cart, SaleStore& store, const Decimal& discount,
                             const std::vector<PaymentPart>& handed, const Decimal& change,
                             const std::string& buyer_document, const std::string& buyer_name) {
    NfceRequest request;
    for (const CartItem& line : cart) {
        NfceItem item;
        item.line = line;
        // Lines without a product id keep NfceItem's default tax.
        if (line.id) item.tax = store.product_tax(*line.id);
        request.items.push_back(std::move(item));
    }
    request.discount = discount;
    // Parts with the same method are merged in order of first appearance, e.g. cash 20 and cash 30
    // become one cash payment of 50.
    for (const PaymentPart& p : handed) {
        auto same = std::find_if(request.payments.begin(), request.payments.end(),
                                 [&](const NfcePayment& n) { return n.method == p.method; });
        if (same == request.payments.end()) request.payments.push_back(NfcePayment{p.method, p.amount});
        else same->amount += p.amount;
    }
    request.change = change;
    request.buyer_document = buyer_document;
    request.buyer_name = buyer_name;
    return request;
}

SaleFinalizer::SaleFinalizer(SaleStore& store, FiscalService& fiscal, ReceiptPrinter& printer, CounterUi& ui,
                             DiagnosticLog log, LocalClock now)
    : store_(store), fiscal_(fiscal), printer_(printer), ui_(ui), log_(std::move(log)), now_(std::move(now)) {}

std::optional<PaymentResult> SaleFinalizer::payment_dialog(const Decimal& total, const std::string& method,
                                                           const FinalizeSettings& settings, std::string_view received_text) {
    const Decimal amount = dec(total);
    // PIX with a blank key is refused and the PIX page is opened; the nullopt returned makes
    // finalize stop at NotPaid.
    if (method == "PIX" && trim_blanks(settings.pix.key).empty()) {
        ui_.show(Notice{NoticeLevel::Warning, "PIX", "Cadastre sua chave PIX em PIX / QR Code antes de finalizar a venda."});
        ui_.show_pix_page();
        return std::nullopt;
    }
    PaymentWindowPlan plan;
    try {
        // Planning can throw, and the error is shown under the title "PIX" instead of opening the
        // window.
        plan = plan_payment_window(amount, method, settings.pix, received_text);
    } catch (const std::exception& e) {
        ui_.show(Notice{NoticeLevel::Error, "PIX", e.what()});
        return std::nullopt;
    }
    std::optional<PaymentResult> result = ui_.open_payment_window(plan);
    // A cancelled payment window returns nullopt.
    if (!result) return std::nullopt;
    return PaymentResult{dec(result->paid), dec(result->change)};
}

FinalizeOutcome SaleFinalizer::finalize(Cart& cart, CounterFields& fields, const FinalizeSettings& settings, bool print) {
    FinalizeOutcome outcome;
    // An empty cart stops before anything is asked.
    if (cart.empty()) {
        ui_.show(Notice{NoticeLevel::Warning, "Venda", "Adicione pelo menos um produto."});
        outcome.stage = FinalizeStage::EmptyCart;
        return outcome;
    }
    // Computed once; every later step uses this same total and bounded discount.
    const Totals totals = compute_totals(cart, fields);
    const std::string method = fields.payment_method;

    // Asked before the payment, so that going back leaves nothing half done.
    if (buyer_asked_before_nfce(settings.buyer_threshold, totals.total, fields.fiscal_requested, fields.buyer)) {
        // Cancelling the buyer dialog stops before any payment is taken.
        const std::optional<SaleBuyer> buyer = ui_.ask_buyer(totals.total);
        if (!buyer) {
            outcome.stage = FinalizeStage::BuyerNotGiven;
            return outcome;
        }
        // The answer is kept in the page fields, so a later attempt does not ask again; it is
        // cleared only after a finished sale.
        fields.buyer = *buyer;
    }

    // Cash that no register counts is said before the payment, with the offer to open one.
    if (method == CASH_METHOD && settings.asks_for_register && !store_.cash_register_open() &&
        !ui_.cash_register_closed(totals.total)) {
        outcome.stage = FinalizeStage::RegisterClosed;
        return outcome;
    }

    // Paid in parts: each part as handed over; change comes only from cash.
    std::vector<PaymentPart> parts;
    std::optional<PaymentResult> payment;
    if (method == MIXED_PAYMENT) {
        std::optional<std::vector<PaymentPart>> given = ui_.open_parts_window(PartsRequest{totals.total,
                                                                                           "Pagamento em partes",
                                                                                           "TOTAL DA VENDA", settings.pix});
        // A cancelled parts window yields a default SplitState, so both cases fall into NotPaid.
        const SplitState split = given ? evaluate_split(totals.total, *given) : SplitState{};
        if (!given || !split.complete || !split.error.empty()) {
            outcome.stage = FinalizeStage::NotPaid;
            return outcome;
        }
        // Known only now: whether any of it is cash that no register would count.
        const Decimal cash = cash_part(applied_parts(totals.total, *given));
        // Here the register check uses only the cash portion, not the sale total.
        if (cash > Decimal(0) && settings.asks_for_register && !store_.cash_register_open() &&
            !ui_.cash_register_closed(cash)) {
            outcome.stage = FinalizeStage::RegisterClosed;
            return outcome;
        }
        parts = std::move(*given);
        // Paid is what was handed over in all parts, and change comes from the split evaluation.
        payment = PaymentResult{dec(split.handed), dec(split.change)};
    } else {
        payment = payment_dialog(totals.total, method, settings, fields.received_text);
    }
    // Covers a cancelled or refused single-method payment.
    if (!payment) {
        outcome.stage = FinalizeStage::NotPaid;
        return outcome;
    }
    // A single method is stored as is; parts are stored as the label built from the parts applied
    // to the total.
    const std::string stored_method = parts.empty() ? method : payment_label(applied_parts(totals.total, parts));
    if (method == CASH_METHOD) {
        // For cash, the received field is rewritten with the amount actually paid, and the page is
        // told it changed.
        fields.received_text = amount_field_text(payment->paid);
        ui_.received_text_changed();
    }

    // Stays "LOCAL" when no NFC-e is requested.
    std::string fiscal_status = "LOCAL";
    std::string access_key;
    std::string protocol;
    std::string raw_response;
    NfceResult authorised;
    if (fields.fiscal_requested) {
        // Parts, when present, are sent as handed; otherwise the single method goes with the paid
        // amount and change.
        const NfceResult nfce =
            fiscal_.try_nfce(parts.empty()
                                 ? nfce_request_for(cart, store_, totals.bounded_discount, method, payment->paid,
                                                    payment->change, fields.buyer.document, fields.buyer.name)
                                 : nfce_request_for(cart, store_, totals.bounded_discount, parts, payment->change,
                                                    fields.buyer.document, fields.buyer.name));
        // Only "AUTORIZADA" copies the key, protocol and response, and keeps the result for its QR
        // code, link and time.
        if (nfce.status == "AUTORIZADA") {
            fiscal_status = nfce.status;
            access_key = nfce.access_key;
            protocol = nfce.protocol;
            raw_response = json_response_text(nfce.raw);
            authorised = nfce;
        } else {
            const std::string message = nfce.message.empty() ? std::string("Não autorizada") : nfce.message;
            // Answering no ends without storing anything; answering yes stores the returned
            // status, not "LOCAL".
            if (!ui_.ask_yes_no("NFC-e", message + "\n\nSalvar como comprovante local?")) {
                outcome.stage = FinalizeStage::FiscalDeclined;
                return outcome;
            }
            fiscal_status = nfce.status;
        }
    }
    // Set before storing, so a StoreRefused outcome still reports the fiscal status.
    outcome.fiscal_status = fiscal_status;

    std::int64_t sale_id = 0;
    // Without authorisation, authorised holds NfceResult's default values; parts is empty for a
    // single method.
    const SaleToStore to_store{cart, totals.bounded_discount, stored_method, fiscal_status, access_key, protocol,
                               raw_response, payment->paid, payment->change, settings.operator_name,
                               authorised.qrcode, authorised.url_consulta, authorised.authorized_at,
                               fields.buyer.document, fields.buyer.name, parts};
    try {
        sale_id = store_.save_sale(to_store);
    } catch (const std::exception& e) {
        std::string text = e.what();
        // An authorised document with no stored sale is logged when a log is set, and the operator
        // is given its key and protocol.
        if (fiscal_status == "AUTORIZADA") {
            // The integrator has issued a fiscal document that no stored sale carries: keep a
            // trace of it and tell the operator.
            if (log_)
                log_("finalize", "NFC-e autorizada sem venda registrada: chave de acesso " + access_key + ", protocolo " +
                                     protocol + ", pagamento " + stored_method + ", total " + totals.total.to_string() +
                                     ". Erro ao salvar: " + text);
            text += "\n\nA NFC-e já foi autorizada pelo integrador, mas a venda não foi salva."
                    "\nChave de acesso: " + access_key + "\nProtocolo: " + protocol +
                    "\nEsses dados foram gravados no registro de diagnóstico.";
        }
        ui_.show(Notice{NoticeLevel::Error, "Venda", text});
        outcome.stage = FinalizeStage::StoreRefused;
        return outcome;
    }
    // A sale id is present only after a successful store.
    outcome.sale_id = sale_id;

    if (print) {
        ReceiptData receipt;
        receipt.sale_id = std::to_string(sale_id);
        // Without a clock the receipt date is empty.
        receipt.created_at = now_ ? now_() : std::string();
        receipt.items = cart;
        receipt.subtotal = totals.subtotal;
        receipt.discount = totals.bounded_discount;
        receipt.total = totals.total;
        receipt.payment = stored_method;
        // A per-part breakdown appears only for mixed payments.
        if (!parts.empty()) receipt.payments = applied_parts(totals.total, parts);
        receipt.fiscal_status = fiscal_status;
        receipt.access_key = access_key;
        receipt.protocol = protocol;
        // What was stored is what the customer's DANFE shows, the buyer included.
        receipt.nfce_url = to_store.nfce_url;
        receipt.nfce_qrcode = to_store.nfce_qrcode;
        receipt.authorized_at = to_store.authorized_at;
        receipt.buyer_document = to_store.buyer_document;
        receipt.buyer_name = to_store.buyer_name;
        receipt.paid_amount = payment->paid;
        receipt.change_amount = payment->change;
        std::string printer_name = settings.printer_name;
        // An empty configured printer falls back to the printers page selection.
        if (printer_name.empty()) printer_name = ui_.printers_page_selection();
        PrintResult printed;
        // Printer exceptions become a failed PrintResult, shown as a warning; the sale stays
        // stored and the cart is still cleared.
        try {
            printed = printer_.print(receipt_print_job(settings.shop, receipt), printer_name);
        } catch (const std::exception& e) {
            printed = PrintResult{false, e.what()};
        }
        if (!printed.ok) ui_.show(Notice{NoticeLevel::Warning, "Impressão", printed.message});
        outcome.print = printed;
    }

    // The cart and fields are reset only after storing, whether or not printing worked.
    cart.clear();
    fields.discount_text = "0,00";
    fields.received_text = "0,00";
    fields.buyer = SaleBuyer{};
    ui_.sale_reset(sale_id);
    ui_.show(Notice{NoticeLevel::Information, "Venda",
                    "Venda " + std::to_string(sale_id) + " finalizada com sucesso.\n\nPago: " + money(payment->paid) +
                        "\nTroco: " + money(payment->change)});
    outcome.stage = FinalizeStage::Finished;
    return outcome;
}

// E.g. a total of 50 reads "...O dinheiro desta venda (R$ 50,00) ficaria fora do controle de
// caixa.", with money() supplying the amount format.
std::string closed_register_text(const Decimal& total) {
    return "Não há caixa aberto neste computador.\nO dinheiro desta venda (" + money(total) +
           ") ficaria fora do controle de caixa.";
}

std::string current_receipt_text(const Cart& cart, const CounterFields& fields, const ReceiptShop& shop,
                                  const std::string& now) {
    // An empty cart gives an empty text, which preview_notice_for turns into a warning.
    if (cart.empty()) return {};
    const Totals totals = compute_totals(cart, fields);
    Decimal paid = totals.total;
    Decimal change(0);
    // Only "Dinheiro" reads the received field; e.g. total 50 with "70" gives change 20, with "40"
    // paid 40 and change 0, and unreadable text gives 0 and 0.
    if (fields.payment_method == "Dinheiro") {
        try {
            paid = parse_decimal_input(fields.received_text, "0");
            change = std::max(paid - totals.total, Decimal(0));
        } catch (const DecimalError&) {
            paid = Decimal(0);
            change = Decimal(0);
        }
    }
    ReceiptData receipt;
    // The preview is marked "PRÉVIA" and "LOCAL" and carries no fiscal data or payment parts.
    receipt.sale_id = "PRÉVIA";
    receipt.created_at = now;
    receipt.items = cart;
    receipt.subtotal = totals.subtotal;
    receipt.discount = totals.bounded_discount;
    receipt.total = totals.total;
    receipt.payment = fields.payment_method;
    receipt.fiscal_status = "LOCAL";
    receipt.paid_amount = paid;
    receipt.change_amount = change;
    receipt.buyer_document = fields.buyer.document;
    receipt.buyer_name = fields.buyer.name;
    return build_receipt(shop, receipt);
}

std::optional<Notice> preview_notice_for(const std::string& receipt_text) {
    // Only an empty preview text produces a notice.
    if (receipt_text.empty()) return Notice{NoticeLevel::Warning, "Cupom", "Adicione pelo menos um produto."};
    return std::nullopt;
}

}  // namespace nimbra
