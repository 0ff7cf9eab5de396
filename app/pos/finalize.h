// Finishing a sale: payment confirmation, the NFC-e request, storing, printing and the
// reset for the next customer, in that order. The controller talks to the store, the
// integrator, the printer and the window only through the interfaces below, so the
// counter page stays thin and tests drive every path.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/cart_item.h"
#include "app/core/money.h"
#include "app/payments/nfce.h"
#include "app/pos/cart_ops.h"
#include "app/pos/payment.h"
#include "app/pos/totals.h"
#include "app/printing/receipt.h"
#include "app/printing/spooler.h"

namespace nimbra {

// What the sale store receives, in its order.
struct SaleToStore {
    const Cart& items;
    Decimal discount;  // bounded
    std::string payment;
    std::string fiscal_status;
    std::string access_key;
    std::string protocol;
    std::string raw_response;
    Decimal paid_amount;
    Decimal change_amount;
    std::string operator_name;  // who sold: the counter's operator, else the signed-in e-mail
    std::string nfce_qrcode;
    std::string nfce_url;
    std::string authorized_at;
    std::string buyer_document;  // stored form, empty when the sale names no buyer
    std::string buyer_name;
    // Paid in parts: each as handed over (DB::save_sale with parts); empty: `payment` alone,
    // with paid_amount and change_amount.
    std::vector<PaymentPart> payments;
};

class SaleStore {
public:
    virtual ~SaleStore() = default;
    // Stores everything or nothing; throws with the operator's message.
    virtual std::int64_t save_sale(const SaleToStore& sale) = 0;
    // A product's tax classification as stored (the commercial unit filled from its sale
    // unit when none was typed), for the NFC-e; nothing when the product is not there.
    virtual std::optional<fiscal::TaxClassification> product_tax(std::int64_t product_id) {
        (void)product_id;
        return std::nullopt;
    }
    // Whether a cash register is open on this computer (a cash sale is counted in it).
    virtual bool cash_register_open() { return true; }
};

class FiscalService {
public:
    virtual ~FiscalService() = default;
    // Never throws: problems come back as a status.
    virtual NfceResult try_nfce(const NfceRequest& request) = 0;
};

// The NFC-e request of a sale: each line with its product's classification from `store`,
// the bounded discount, the payment with what was handed over and the change, and the buyer.
NfceRequest nfce_request_for(const Cart& cart, SaleStore& store, const Decimal& discount, const std::string& method,
                             const Decimal& paid, const Decimal& change, const std::string& buyer_document,
                             const std::string& buyer_name);

// The same for a sale paid in parts: one payment per method with what was handed over in it
// (parts of one method joined, in the order first given) and the change, which only cash
// gives. An order's delivery passes its deposits first, as received, then the balance.
NfceRequest nfce_request_for(const Cart& cart, SaleStore& store, const Decimal& discount,
                             const std::vector<PaymentPart>& handed, const Decimal& change,
                             const std::string& buyer_document, const std::string& buyer_name);

class ReceiptPrinter {
public:
    virtual ~ReceiptPrinter() = default;
    // The receipt's text and, for an authorised NFC-e, its consultation QR code.
    virtual PrintResult print(const PrintJob& job, const std::string& printer_name) = 0;
};

// The window side of the counter.
class CounterUi {
public:
    virtual ~CounterUi() = default;
    virtual void show(const Notice& notice) = 0;
    virtual bool ask_yes_no(const std::string& title, const std::string& text) = 0;
    // The modal payment window; nothing when cancelled or closed.
    virtual std::optional<PaymentResult> open_payment_window(const PaymentWindowPlan& plan) = 0;
    // The payment window for parts ("Misto"): the parts as handed over; nothing when cancelled.
    virtual std::optional<std::vector<PaymentPart>> open_parts_window(const PartsRequest& request) {
        (void)request;
        return std::nullopt;
    }
    // A cash sale of `total` while no register is open: says so and offers to open it now.
    // True when the sale goes on (in the register just opened, or outside it as chosen).
    virtual bool cash_register_closed(const Decimal& total) {
        (void)total;
        return true;
    }
    virtual void show_pix_page() = 0;
    // The received text was rewritten: show it and run update_totals.
    virtual void received_text_changed() = 0;
    // The printer picked on the printers page, empty when that page has not been built.
    virtual std::string printers_page_selection() = 0;
    // The sale was stored, the cart emptied and both fields set to "0,00": redraw the cart,
    // announce the finished sale, and a silent synchronisation 120 ms later.
    virtual void sale_reset(std::int64_t sale_id) = 0;
    // A requested NFC-e from the threshold on names its buyer: asks for the document or a
    // customer. An empty buyer goes on without one; nothing goes back to the sale.
    virtual std::optional<SaleBuyer> ask_buyer(const Decimal& total) {
        (void)total;
        return SaleBuyer{};
    }
};

// log_diagnostic(where, error) of the window.
using DiagnosticLog = std::function<void(const std::string& where, const std::string& error)>;
// Local time as stored: 2025-03-07T14:05:09.
using LocalClock = std::function<std::string()>;

// Read from the configuration at the moment of finishing.
struct FinalizeSettings {
    ReceiptShop shop;
    PixSettings pix;
    std::string printer_name;  // configured printer; empty: the printers page's, else the preferred one
    std::string operator_name;  // `counter_operator`, else `supabase_email`
    std::optional<Decimal> buyer_threshold;  // `nfce_buyer_threshold`; none: never asks
    // `cash_sale_asks_register`: a cash sale with no register open asks before the payment.
    bool asks_for_register = true;
};

// Who is selling: the short name chosen at the counter, else the signed-in e-mail (trimmed).
std::string counter_operator_name(std::string_view counter_operator, std::string_view signed_in_email);

template <typename Json>
FinalizeSettings finalize_settings_from_config(const Json& cfg) {
    FinalizeSettings s;
    s.shop = receipt_shop_from_config(cfg);
    s.pix = pix_settings_from_config(cfg);
    s.printer_name = detail::config_text(cfg, "printer_name");
    s.operator_name =
        counter_operator_name(detail::config_text(cfg, "counter_operator"), detail::config_text(cfg, "supabase_email"));
    s.buyer_threshold = buyer_threshold(detail::config_text(cfg, "nfce_buyer_threshold"));
    const std::string asks = detail::config_text(cfg, "cash_sale_asks_register");
    s.asks_for_register = asks != "false" && asks != "0";
    return s;
}

enum class FinalizeStage {
    EmptyCart,       // nothing happened
    NotPaid,         // payment not confirmed (or PIX not available)
    NotAuthorised,   // a discount above the limit without the manager PIN; nothing happened
    RegisterClosed,  // a cash sale with no register open, and the cashier stopped there
    FiscalDeclined,  // NFC-e not authorised and the operator kept nothing
    StoreRefused,    // the store refused; cart and fields kept
    Finished,        // stored (and printed when asked); the page was reset
    BuyerNotGiven,   // the buyer's document was asked for and the operator went back; nothing happened
};

struct FinalizeOutcome {
    FinalizeStage stage = FinalizeStage::EmptyCart;
    std::optional<std::int64_t> sale_id;
    std::optional<PrintResult> print;
    std::string fiscal_status;
};

class SaleFinalizer {
public:
    SaleFinalizer(SaleStore& store, FiscalService& fiscal, ReceiptPrinter& printer, CounterUi& ui, DiagnosticLog log,
                  LocalClock now);

    // F8 (print = false) and F9 (print = true).
    FinalizeOutcome finalize(Cart& cart, CounterFields& fields, const FinalizeSettings& settings, bool print);

    // The payment step: the PIX key check, the window plan and the modal window.
    std::optional<PaymentResult> payment_dialog(const Decimal& total, const std::string& method,
                                                const FinalizeSettings& settings, std::string_view received_text);

private:
    SaleStore& store_;
    FiscalService& fiscal_;
    ReceiptPrinter& printer_;
    CounterUi& ui_;
    DiagnosticLog log_;
    LocalClock now_;
};

// What a cash sale with no register open is told: its money would be counted nowhere.
std::string closed_register_text(const Decimal& total);

// The receipt of the sale in progress ("PRÉVIA", fiscal status "LOCAL"); empty for an empty cart.
std::string current_receipt_text(const Cart& cart, const CounterFields& fields, const ReceiptShop& shop,
                                  const std::string& now);
// What "▧ VER CUPOM" shows: the text window titled "Prévia do cupom", or the warning.
std::optional<Notice> preview_notice_for(const std::string& receipt_text);
inline constexpr const char* RECEIPT_PREVIEW_TITLE = "Prévia do cupom";

// Ready-made adapters over the integrator call and a spooler.
class NfceFiscalService final : public FiscalService {
public:
    using SettingsSource = std::function<NfceSettings()>;
    explicit NfceFiscalService(SettingsSource settings, NfceOptions options = {})
        : settings_(std::move(settings)), options_(options) {}
    NfceResult try_nfce(const NfceRequest& request) override { return nimbra::try_nfce(settings_(), request, options_); }

private:
    SettingsSource settings_;
    NfceOptions options_;
};

class SpoolerReceiptPrinter final : public ReceiptPrinter {
public:
    explicit SpoolerReceiptPrinter(PrintSpooler& spooler) : spooler_(spooler) {}
    PrintResult print(const PrintJob& job, const std::string& printer_name) override {
        return print_job(spooler_, job, printer_name);
    }

private:
    PrintSpooler& spooler_;
};

}  // namespace nimbra
