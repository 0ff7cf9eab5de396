// Blanks and control characters in text that users paste from web pages, spreadsheets
// and messengers: the non-breaking and other Unicode spaces count as blanks like the
// ASCII ones, and control characters never reach a receipt or a PIX code.
#pragma once

#include <string>
#include <string_view>

namespace nimbra {

// The blank, U+00A0, U+1680, U+2000..U+200B, U+202F, U+205F, U+3000 and U+FEFF: what a
// thousands group or a pasted gap is made of.
bool is_space_char(char32_t c);
// The spaces, ASCII white space, U+001C..U+001F, U+0085, U+2028 and U+2029.
bool is_blank_char(char32_t c);
// C0 controls (tab and line breaks included), DEL and the C1 controls U+0080..U+009F.
bool is_control_char(char32_t c);

// The text without blanks at either end. Malformed UTF-8 is kept byte for byte.
std::string_view trim_blanks(std::string_view text);
// The text without any space, wherever it stands ("R$ 1 234,56" -> "R$1234,56"); tabs,
// line breaks and controls stay.
std::string without_spaces(std::string_view text);
// Each control character replaced by one ASCII blank, then trimmed: one printable line.
std::string single_line(std::string_view text);
// Control characters removed, everything else kept.
std::string without_controls(std::string_view text);

}  // namespace nimbra
