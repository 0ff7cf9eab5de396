/*
 * Builds the print font: the UI font at that size, with text shaping turned off.
 */
#include "app/ui/print_look.h"

#include "app/ui/theme.h"

namespace nimbra {

QFont print_font(int points, bool bold) {
    QFont font = ui_font(points, bold);
    font.setStyleStrategy(QFont::PreferNoShaping);
    return font;
}

}  // namespace nimbra
