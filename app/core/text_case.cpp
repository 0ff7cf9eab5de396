/*
 * Lower-cases UTF-8 text, ASCII letters in place until the first non-ASCII byte. At that byte the
 * whole original text goes through Qt's Unicode lower case, and the partly lowered copy is
 * dropped.
 */
#include "app/core/text_case.h"

#include <QString>

namespace nimbra {

std::string lower_text(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower().toStdString();
        }
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace nimbra
