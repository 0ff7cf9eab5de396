// PIX charge text (BR Code, the EMV merchant-presented QR form): the copy-and-paste text
// and the content of the PIX QR images.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/core/money.h"

namespace nimbra {

// Raised with the message for the operator (shown under the title "PIX").
class PixError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* PIX_MISSING_KEY_MESSAGE = "Configure sua chave PIX antes de gerar o QR Code.";
// The longest key that still fits field 26 (99 characters with the GUI and its own header).
inline constexpr std::size_t PIX_MAX_KEY_LENGTH = 77;
// Pixels a module of the PIX QR images (app/qr/qr_image.h).
inline constexpr int PAYMENT_DIALOG_QR_MODULE_PIXELS = 8;
inline constexpr int PIX_PAGE_QR_MODULE_PIXELS = 9;

// Amounts of zero or below leave field 54 out. A description that would push field 26
// past 99 characters is cut further; a key too long for field 26 on its own is refused.
std::string build_pix_payload(std::string_view key, const Decimal& amount, std::string_view name, std::string_view city,
                              std::string_view description = {}, std::string_view txid = "***");

// The BR Code's limits of the receiver's name (field 59) and city (field 60).
inline constexpr std::size_t PIX_NAME_MAX = 25;
inline constexpr std::size_t PIX_CITY_MAX = 15;

// The receiver the shop's codes carry: `pix_name` and `pix_city` as set, or, while one is
// empty or still the first start's default, the company's name and the city of `city_uf`
// ("Recife/PE", "Recife - PE" or "Recife").
struct PixReceiver {
    std::string name;
    std::string city;
};
PixReceiver pix_receiver(std::string_view pix_name, std::string_view pix_city, std::string_view company_name,
                         std::string_view city_uf);
// The city part of "Recife/PE", "Recife - PE", "Recife, PE".
std::string city_of(std::string_view city_uf);
// What the code will carry when a value is longer than its field allows, before anything is
// saved: one line per value cut ("Recebedor no QR Code: …"); empty when nothing is cut.
std::string pix_cut_notice(std::string_view name, std::string_view city);

// NFKD, ASCII only, upper case, blanks folded, then cut to max_len characters.
std::string pix_clean_text(std::string_view value, std::size_t max_len);
// Id, two-digit length (in characters) and value; a value over 99 characters is refused.
std::string emv_field(std::string_view field_id, std::string_view value);
// CRC-16/CCITT-FALSE over the bytes, four upper-case hex digits.
std::string crc16_ccitt(std::string_view text);

}  // namespace nimbra
