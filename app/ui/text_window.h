// The read-only text window: sale details, receipt preview, quote proposals.
#pragma once

#include <QString>

class QWidget;

namespace nimbra {

inline constexpr int TEXT_WINDOW_WIDTH = 780;
inline constexpr int TEXT_WINDOW_HEIGHT = 640;
inline constexpr const char* TEXT_WINDOW_FILL = "#0e1621";

// Opens a new window with that title, 780 x 640, above `owner` but not modal, filled by a
// read-only scrolling text box (Consolas 11, no line wrapping). Each call opens another
// window; it is deleted when closed. Returns the window.
QWidget* show_text_window(QWidget* owner, const QString& title, const QString& text);

}  // namespace nimbra
