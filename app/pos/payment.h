// The payment dialog's logic: what it shows per method, the PIX code and its QR image,
// and the cash field's paid / change / shortfall line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QImage>

#include "app/core/money.h"
#include "app/payments/pix.h"

namespace nimbra {

// The confirmed money: both amounts rounded half up to cents.
struct PaymentResult {
    Decimal paid;
    Decimal change;
    bool operator==(const PaymentResult&) const = default;
};

// The shop's PIX receiving data (configuration keys pix_key, pix_name, pix_city, pix_description).
struct PixSettings {
    std::string key;
    std::string name;
    std::string city;
    std::string description;
};

template <typename Json>
PixSettings pix_settings_from_config(const Json& cfg) {
    auto text = [&](const char* k) -> std::string {
        if (!cfg.is_object() || !cfg.contains(k) || cfg.at(k).is_null()) return {};
        const auto& v = cfg.at(k);
        return v.is_string() ? v.template get<std::string>() : v.dump();
    };
    // The receiver follows the company's data until the PIX page sets its own.
    const PixReceiver receiver = pix_receiver(text("pix_name"), text("pix_city"), text("company_name"), text("city_uf"));
    return PixSettings{text("pix_key"), receiver.name, receiver.city, text("pix_description")};
}

enum class PaymentWindowKind { Pix, Cash, Card };

// Everything the modal payment window needs to draw itself.
struct PaymentWindowPlan {
    PaymentWindowKind kind = PaymentWindowKind::Card;
    std::string method;
    Decimal total;  // cents
    std::string window_title = "Pagamento • Nimbra Fiscal";
    int width = 520;
    int height = 470;
    std::string heading = "Confirmar pagamento";
    std::string method_line;  // "Forma: PIX"
    std::string total_caption = "TOTAL DA VENDA";
    std::string total_text;  // money(total)
    // PIX
    std::string pix_payload;
    QImage pix_image;  // 8 pixels a module, quiet zone 4; shown at 250 x 250
    std::string pix_scan_line = "Escaneie para pagar exatamente este valor";
    // Cash
    std::string cash_caption = "Quanto a pessoa pagou?";
    std::string cash_initial_text;
    // Cards and "Outro"
    std::string card_caption;  // "PAGO NO CARTÃO" or "VALOR PAGO"
    std::string card_change_line = "Troco: R$ 0,00";
};

// Builds the plan; for PIX this builds the code and the image and throws PixError or
// std::runtime_error (message for the operator) when that fails.
PaymentWindowPlan plan_payment_window(const Decimal& total, const std::string& method, const PixSettings& pix,
                                      std::string_view received_text);

// The cash field's initial text: the page's received text when it reads above zero,
// otherwise the total ("42,30").
std::string cash_initial_text(std::string_view received_text, const Decimal& total);

struct CashState {
    Decimal paid;        // the field read, 0 when unreadable
    Decimal difference;  // paid - total
    bool enough = false;  // the confirm button's state (and Enter's)
    std::string line;     // "Pago: R$ 50,00    •    Troco: R$ 7,70" / "...Faltam: ..."
    PaymentResult result() const;
};
CashState cash_payment_state(std::string_view field_text, const Decimal& total);

// What the payment window for parts is asked to cover.
struct PartsRequest {
    Decimal total;  // the sale, a deposit or an order's balance
    std::string heading = "Pagamento em partes";
    std::string total_caption = "TOTAL DA VENDA";
    PixSettings pix;
};

// (total, 0) for PIX, cards and "Outro".
PaymentResult full_payment(const Decimal& total);

}  // namespace nimbra
