// Dark theme shared by every screen: palette, fonts, and the styles of tables,
// combo boxes, cards, buttons and labels.
//
// Pages refer to colours only by these names (Palette::PURPLE; the shell's App inherits
// Palette). Fonts: ui_font("Segoe UI", semibold optional),
// symbol_font("Segoe UI Symbol") and mono_font("Consolas"); where those are not
// installed, the nearest installed families take their place and glyphs missing in
// them come from the symbol and fallback fonts the setup script installs.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QAbstractItemView;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace nimbra {

struct Palette {
    static constexpr const char* BG = "#0a1019";
    static constexpr const char* HEADER = "#101824";
    static constexpr const char* SIDEBAR = "#111b29";
    static constexpr const char* CARD = "#172130";
    static constexpr const char* CARD2 = "#263347";
    static constexpr const char* BORDER = "#344256";
    static constexpr const char* FEATURE = "#1d2642";
    static constexpr const char* INPUT = "#101925";
    static constexpr const char* HOVER = "#344363";
    static constexpr const char* BADGE_BG = "#213449";
    static constexpr const char* DANGER_SOFT = "#312430";
    static constexpr const char* PURPLE = "#6e58d8";
    static constexpr const char* INFO = "#8dbbff";
    static constexpr const char* PURPLE2 = "#8772ec";
    static constexpr const char* PURPLE3 = "#c3b5ff";
    static constexpr const char* TEXT = "#f5f7fc";
    static constexpr const char* MUTED = "#a2b0c5";
    static constexpr const char* SUCCESS = "#4cdbb6";
    static constexpr const char* DANGER = "#fa8394";
    static constexpr const char* WARNING = "#f0c978";
    static constexpr const char* SURFACE = "#131b28";
    static constexpr const char* SURFACE2 = "#1c2839";
    static constexpr const char* SURFACE3 = "#28344b";
    static constexpr const char* PURPLE_SOFT = "#bdacff";
    static constexpr const char* CYAN = "#72d9e7";
    static constexpr const char* SHADOW = "#090f17";
};

// Colours of the shared table style and combo box style.
namespace table_colors {
inline constexpr const char* FIELD = "#111c2b";
inline constexpr const char* SELECTED_BG = "#4c258a";
inline constexpr const char* SELECTED_TEXT = "#ffffff";
inline constexpr const char* HEADING_BG = "#243044";
inline constexpr const char* HEADING_TEXT = "#e9dcff";
inline constexpr const char* HEADING_HOVER = "#36465b";
inline constexpr const char* COMBO_FIELD = "#1b293a";
}  // namespace table_colors

inline constexpr int TABLE_ROW_HEIGHT = 40;

// Fonts in points. Semibold uses "Segoe UI Semibold" where installed.
QFont ui_font(double points, bool semibold = false);
QFont symbol_font(double points);
QFont mono_font(double points);

// The family lists tried for each font, first installed wins; glyphs missing in it
// come from the rest of the list.
QStringList ui_font_families();
QStringList symbol_font_families();
QStringList mono_font_families();

// Global look: Fusion style, dark palette, application font. Called once by the
// application object before any window exists; safe to call again.
void apply_application_theme();

// The shared table style: 40-pixel rows, Segoe UI 10, field #111c2b, text TEXT, no border,
// selection #4c258a / white, headings only (no row header), heading Segoe UI Semibold 10
// on #243044 in #e9dcff, #36465b under the pointer. Use it on every table.
void apply_table_style(QAbstractItemView* view);

// "Nimbra.TCombobox": field #1b293a, text TEXT, drop-down list #1b293a with PURPLE selection.
void apply_combo_style(QComboBox* combo);

// A rounded frame in `fill` with a 1-pixel `border` outline (empty border: none).
// Only this frame is styled, not its children.
void style_frame(QFrame* frame, const char* fill, int radius, const char* border = nullptr);

// A flat rounded button: fill (empty or "transparent": none), fill under the pointer,
// text colour. Height 0 leaves the height free.
void style_button(QPushButton* button, const char* fill, const char* hover, const char* text = Palette::TEXT,
                  int radius = 10, int height = 0);

// A transparent label with that font and colour.
QLabel* make_label(QWidget* parent, const QString& text, const QFont& font, const char* color = Palette::TEXT);
void set_label_color(QLabel* label, const QString& color);

// A transparent line edit of the given height on INPUT with a BORDER outline.
void style_entry(QWidget* entry, int height = 40);

}  // namespace nimbra
