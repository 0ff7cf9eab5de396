// The receipt ("cupom"): fixed-width text, 48 characters a line, the same on screen and
// on paper.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/cart_item.h"
#include "app/core/money.h"
#include "app/core/split_payment.h"
#include "app/printing/spooler.h"

namespace nimbra {

inline constexpr std::size_t RECEIPT_WIDTH = 48;

// The shop's identification printed in the header and the footer.
struct ReceiptShop {
    std::string company_name;
    std::string cnpj;
    std::string ie;
    std::string address;
    std::string city_uf;
    std::string footer;
};

namespace detail {
template <typename Json>
std::string config_text(const Json& cfg, const char* key) {
    if (!cfg.is_object()) return {};
    auto it = cfg.find(key);
    if (it == cfg.end() || it->is_null()) return {};
    return it->is_string() ? it->template get<std::string>() : it->dump();
}
}  // namespace detail

// Reads company_name, cnpj, ie, address, city_uf and footer; a missing key is empty text.
template <typename Json>
ReceiptShop receipt_shop_from_config(const Json& cfg) {
    return ReceiptShop{detail::config_text(cfg, "company_name"), detail::config_text(cfg, "cnpj"),
                       detail::config_text(cfg, "ie"),           detail::config_text(cfg, "address"),
                       detail::config_text(cfg, "city_uf"),      detail::config_text(cfg, "footer")};
}

struct ReceiptData {
    std::string sale_id;     // the sale number, or "PRÉVIA"
    std::string created_at;  // 2025-03-07T14:05:09
    Cart items;
    Decimal subtotal;
    Decimal discount;
    Decimal total;
    std::string payment;
    std::string fiscal_status;
    std::string access_key;
    std::string protocol;
    // Of an authorised NFC-e, as the integrator answered: the consultation address, the
    // consultation QR content and when the protocol was given (2025-03-07T14:05:09).
    std::string nfce_url;
    std::string nfce_qrcode;
    std::string authorized_at;
    // The buyer named on the sale: the document in its stored form (no punctuation), or empty.
    std::string buyer_document;
    std::string buyer_name;
    // A sale paid in parts: each method with what it paid (as applied), listed under the
    // "Pagamento: Misto" line; one part or none lists nothing more.
    std::vector<PaymentPart> payments;
    std::optional<Decimal> paid_amount;    // the total when absent
    std::optional<Decimal> change_amount;  // 0 when absent
    // A cancelled sale's reprint says so, with when, by whom and why.
    struct Cancellation {
        std::string at;  // 2025-03-07T15:00:00
        std::string by;
        std::string reason;
        std::string protocol;  // of the NFC-e cancellation, when there was one
    };
    std::optional<Cancellation> cancellation;
    // Returned lines ("Caneca  1 un  R$ 18,00") and their total refund, when any.
    std::vector<std::string> returns;
    Decimal refunded;
};

// Pieces shared by the receipt and the order tickets: the shop's centred header; the item
// table (heading, rule, one line per item with its measurement note; `after_line` may add
// lines under the item of that index); a centred line; a text wrapped at the width; lines
// joined by "\n".
std::vector<std::string> receipt_shop_lines(const ReceiptShop& shop);
void push_receipt_items(std::vector<std::string>& lines, const Cart& items,
                        const std::function<void(std::size_t)>& after_line = {});
std::string centred_receipt_line(std::string_view text);
void push_wrapped_receipt_text(std::vector<std::string>& lines, std::string_view text);
std::string joined_receipt_lines(const std::vector<std::string>& lines);

// Lines joined by "\n", ending with the centred footer and three line feeds.
std::string build_receipt(const ReceiptShop& shop, const ReceiptData& sale);

// The receipt as printed: build_receipt's text and, for an authorised NFC-e that carries
// its consultation content, that content's QR code under the line RECEIPT_QR_CAPTION. A
// local receipt never carries a QR code.
PrintJob receipt_print_job(const ReceiptShop& shop, const ReceiptData& sale);
inline constexpr const char* RECEIPT_QR_CAPTION = "Consulta via leitura do QR Code";

}  // namespace nimbra
