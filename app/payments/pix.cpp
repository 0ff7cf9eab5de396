/*
 * Builds the PIX copy-and-paste text. The receiver's name and city come from the PIX settings, or
 * from the company's data while those settings are unset. Every free text is folded to upper-case
 * ASCII and cut to its field's limit, and each value is wrapped as an id-length-value field.
 * build_pix_payload joins the fields in order and closes them with a CRC-16, raising PixError with
 * an operator message when the key or a field does not fit.
 */
#include "app/payments/pix.h"

#include <QString>

#include <cstdint>
#include <cstdio>

#include "app/core/blanks.h"
#include "app/core/config.h"
#include "common/build_settings.h"

namespace nimbra {
namespace {

// Counts code points, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx). "São" is four
// bytes but three characters, which is the length an EMV field header must carry.
std::size_t char_count(std::string_view utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Pasted keys carry invisible blanks and controls; none of them may reach the code.
std::string trimmed_key(std::string_view key) { return std::string(trim_blanks(without_controls(trim_blanks(key)))); }

}  // namespace

// Each separator is looked up at its last occurrence and cut only when it is not at the start and
// at most three characters follow it. In "Recife - PE", " - " sits at index 6 of 11, leaving 2, so
// "Recife" remains; a plain "Recife" passes unchanged.
std::string city_of(std::string_view city_uf) {
    QString city = QString::fromUtf8(city_uf.data(), static_cast<qsizetype>(city_uf.size())).trimmed();
    // "Recife/PE", "Recife - PE", "Recife, PE": the part before the state.
    for (const QString& mark : {QStringLiteral("/"), QStringLiteral(" - "), QStringLiteral(","), QStringLiteral(" – ")}) {
        const qsizetype at = city.lastIndexOf(mark);
        if (at > 0 && city.size() - at - mark.size() <= 3) city = city.left(at).trimmed();
    }
    return city.toStdString();
}

PixReceiver pix_receiver(std::string_view pix_name, std::string_view pix_city, std::string_view company_name,
                         std::string_view city_uf) {
    // A value counts as unset when it is blank or still equals the default config's string for its
    // key, so the first start's placeholder is replaced just like an empty one.
    const auto unset = [](std::string_view value, const char* key) {
        const std::string_view v = trim_blanks(value);
        const auto& defaults = default_config();
        return v.empty() || (defaults.contains(key) && defaults.at(key).get<std::string>() == v);
    };
    PixReceiver r{std::string(trim_blanks(pix_name)), std::string(trim_blanks(pix_city))};
    // A fallback replaces the setting only when it yields something non-empty; otherwise the
    // trimmed setting is kept, even if it is the default.
    if (unset(pix_name, "pix_name") && !trim_blanks(company_name).empty()) r.name = std::string(trim_blanks(company_name));
    if (unset(pix_city, "pix_city")) {
        const std::string city = city_of(city_uf);
        if (!city.empty()) r.city = city;
    }
    return r;
}

std::string pix_cut_notice(std::string_view name, std::string_view city) {
    std::string notice;
    // Cleans with a loose limit of 1000 so the length compared is the one the code would carry
    // before cutting. A 30-character name gives "Recebedor no QR Code (até 25 caracteres): "
    // followed by its first 25 characters.
    const auto add = [&notice](const char* what, std::string_view value, std::size_t max) {
        const std::string whole = pix_clean_text(value, 1000);
        if (whole.size() <= max) return;
        if (!notice.empty()) notice += "\n";
        notice += std::string(what) + " no QR Code (até " + std::to_string(max) + " caracteres): " +
                  pix_clean_text(value, max);
    };
    add("Recebedor", name, PIX_NAME_MAX);
    add("Cidade", city, PIX_CITY_MAX);
    return notice;
}

std::string pix_clean_text(std::string_view value, std::size_t max_len) {
    // NFKD splits accented letters into a base letter plus combining marks, and dropping every
    // code unit from 0x80 up keeps only the base, so "São" becomes "SAO". Characters with no ASCII
    // decomposition vanish entirely.
    const QString decomposed =
        QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())).normalized(QString::NormalizationForm_KD);
    std::string ascii;
    ascii.reserve(static_cast<std::size_t>(decomposed.size()));
    for (QChar ch : decomposed) {
        const char16_t u = ch.unicode();
        if (u >= 0x80) continue;
        char c = static_cast<char>(u);
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        ascii.push_back(c);
    }
    std::string folded;
    bool pending_blank = false;
    // Runs of blanks and controls become a single space, but only between kept characters. The
    // flag is set only once something was kept and is spent only before the next kept character,
    // so leading and trailing runs disappear.
    for (char c : ascii) {
        if (is_blank_char(static_cast<unsigned char>(c)) || is_control_char(static_cast<unsigned char>(c))) {
            pending_blank = !folded.empty();
            continue;
        }
        if (pending_blank) folded.push_back(' ');
        pending_blank = false;
        folded.push_back(c);
    }
    if (folded.size() > max_len) folded.resize(max_len);
    return folded;
}

std::string emv_field(std::string_view field_id, std::string_view value) {
    const std::size_t length = char_count(value);
    // The header has room for two decimal digits only; for example, id "53" with "986" gives
    // "5303986".
    if (length > 99) throw PixError("Campo " + std::string(field_id) + " do código PIX passa de 99 caracteres.");
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02zu", length);
    return std::string(field_id) + digits + std::string(value);
}

std::string crc16_ccitt(std::string_view text) {
    // The CRC starts at 0xFFFF and uses polynomial 0x1021, most significant bit first, with no
    // reflection and no final XOR. Each byte is XORed into the high half and then shifted out bit
    // by bit.
    std::uint16_t crc = 0xFFFF;
    for (unsigned char byte : text) {
        crc ^= static_cast<std::uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
    }
    char hex[5];
    std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(crc));
    return hex;
}

std::string build_pix_payload(std::string_view key, const Decimal& amount, std::string_view name, std::string_view city,
                              std::string_view description, std::string_view txid) {
    const std::string pix_key = trimmed_key(key);
    if (pix_key.empty()) throw PixError(PIX_MISSING_KEY_MESSAGE);
    if (char_count(pix_key) > PIX_MAX_KEY_LENGTH)
        throw PixError("A chave PIX tem mais de " + std::to_string(PIX_MAX_KEY_LENGTH) +
                       " caracteres e não cabe no código PIX. Confira a chave cadastrada.");
    const Decimal value = dec(amount);

    const std::string gui = emv_field("00", "BR.GOV.BCB.PIX");
    const std::string key_field = emv_field("01", pix_key);
    std::string merchant_account = gui + key_field;
    std::string cleaned_description = pix_clean_text(description, 72);
    // Field 26 holds at most 99 characters: the description gives way to the key.
    const std::size_t used = char_count(merchant_account);
    // The gui field takes 18 characters and the key field 4 plus the key, and 4 more are held back
    // for the description's own header. With an 11-digit key, used is 33 and room is 62, so a
    // 72-character description loses 10. With a 77-character key, used is 99 and the description
    // is dropped.
    const std::size_t room = used + 4 < 99 ? 99 - used - 4 : 0;
    if (cleaned_description.size() > room) cleaned_description.resize(room);
    if (!cleaned_description.empty()) merchant_account += emv_field("02", cleaned_description);

    std::string payload;
    payload += emv_field("00", "01");
    payload += emv_field("01", "12");
    payload += emv_field("26", merchant_account);
    payload += emv_field("52", "0000");
    payload += emv_field("53", "986");
    if (value > Decimal(0)) payload += emv_field("54", value.to_string());
    payload += emv_field("58", "BR");
    payload += emv_field("59", pix_clean_text(name.empty() ? std::string_view("NIMBRA") : name, PIX_NAME_MAX));
    payload += emv_field("60", pix_clean_text(city.empty() ? std::string_view(build::kPixDefaultCity) : city, PIX_CITY_MAX));
    payload += emv_field("62", emv_field("05", pix_clean_text(txid.empty() ? std::string_view("***") : txid, 25)));
    // The CRC field's id and length are appended before the checksum is computed, so the four hex
    // digits cover everything ahead of them, "6304" included.
    payload += "6304";
    payload += crc16_ccitt(payload);
    return payload;
}

}  // namespace nimbra
