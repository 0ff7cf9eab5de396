/*
 * Implements the dark theme. Fonts are built from ordered family lists: the first installed family
 * draws the text and later ones supply missing glyphs. apply_application_theme sets the
 * application-wide style, palette, font and dialog style sheet. The style_ and apply_ helpers give
 * single widgets their own style sheets built from the Palette and table_colors constants. These
 * helpers return early on null and replace the widget's whole style sheet, so a later call drops
 * what an earlier one set; only the tree branch of apply_table_style appends.
 */
#include "app/ui/theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QStyleFactory>
#include <QTableView>
#include <QTreeView>

namespace nimbra {

namespace {

// Windows families first; elsewhere the installed families closest in look and width.
// Droid Sans Fallback carries the full-width forms ("＋") that none of the others have.
const QStringList kUiFamilies = {"Segoe UI", "Noto Sans", "DejaVu Sans", "Liberation Sans",
                                 "Noto Sans Symbols 2", "Noto Sans Symbols2", "Symbola", "Droid Sans Fallback"};
// Symbol glyphs are tried in this order, with the general families late in the list only as
// fallbacks.
const QStringList kSymbolFamilies = {"Segoe UI Symbol", "Noto Sans Symbols 2", "Noto Sans Symbols2",
                                     "DejaVu Sans", "Noto Sans Symbols", "Noto Sans Math", "Symbola",
                                     "Droid Sans Fallback"};
// Monospace families come first. The proportional ones at the end only fill in glyphs the mono
// fonts lack, and mono_font still asks for fixed pitch.
const QStringList kMonoFamilies = {"Consolas", "Liberation Mono", "DejaVu Sans Mono", "Noto Sans Mono",
                                   "DejaVu Sans", "Symbola", "Droid Sans Fallback"};

// Looks the name up without regard to case among the installed families, querying the font
// database on each call.
bool has_family(const QString& family) {
    return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

// setFamilies keeps the list's order, so the first installed family draws the text and the rest
// are tried for characters it lacks.
QFont make_font(const QStringList& families, double points) {
    QFont font;
    font.setFamilies(families);
    font.setPointSizeF(points);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

}  // namespace

QStringList ui_font_families() { return kUiFamilies; }
QStringList symbol_font_families() { return kSymbolFamilies; }
QStringList mono_font_families() { return kMonoFamilies; }

QFont ui_font(double points, bool semibold) {
    // The Semibold face is used only when it is installed. It goes in front of the regular list so
    // the usual fallbacks still apply. Otherwise the regular families are asked for DemiBold
    // weight instead, for example Noto Sans drawn at weight 600.
    if (semibold && has_family("Segoe UI Semibold")) {
        QStringList families = kUiFamilies;
        families.prepend("Segoe UI Semibold");
        return make_font(families, points);
    }
    QFont font = make_font(kUiFamilies, points);
    if (semibold) font.setWeight(QFont::DemiBold);
    return font;
}

QFont symbol_font(double points) { return make_font(kSymbolFamilies, points); }

QFont mono_font(double points) {
    QFont font = make_font(kMonoFamilies, points);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

void apply_application_theme() {
    // Fusion is used when this Qt build offers it; otherwise the platform style stays.
    if (auto* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);
    QPalette pal;
    pal.setColor(QPalette::Window, QColor(Palette::BG));
    pal.setColor(QPalette::WindowText, QColor(Palette::TEXT));
    pal.setColor(QPalette::Base, QColor(Palette::INPUT));
    pal.setColor(QPalette::AlternateBase, QColor(Palette::SURFACE2));
    pal.setColor(QPalette::Text, QColor(Palette::TEXT));
    pal.setColor(QPalette::PlaceholderText, QColor(Palette::MUTED));
    pal.setColor(QPalette::Button, QColor(Palette::CARD2));
    pal.setColor(QPalette::ButtonText, QColor(Palette::TEXT));
    pal.setColor(QPalette::Highlight, QColor(Palette::PURPLE));
    pal.setColor(QPalette::HighlightedText, QColor("#ffffff"));
    pal.setColor(QPalette::ToolTipBase, QColor(Palette::CARD));
    pal.setColor(QPalette::ToolTipText, QColor(Palette::TEXT));
    pal.setColor(QPalette::Link, QColor(Palette::INFO));
    // Colours set without a group apply to every state, so these disabled overrides must come
    // after them or they would be overwritten.
    pal.setColor(QPalette::Disabled, QPalette::Text, QColor(Palette::MUTED));
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(Palette::MUTED));
    pal.setColor(QPalette::Disabled, QPalette::WindowText, QColor(Palette::MUTED));
    QApplication::setPalette(pal);
    QApplication::setFont(ui_font(10));
    // Message boxes, prompts and file dialogs share the dark look.
    qApp->setStyleSheet(QStringLiteral(
                            "QDialog { background: %1; }"
                            "QDialog QLabel { color: %2; }"
                            "QDialog QPushButton { background: %3; color: %2; border: 1px solid %4; "
                            "border-radius: 8px; padding: 6px 16px; min-width: 72px; }"
                            "QDialog QPushButton:hover { background: %5; }"
                            "QDialog QLineEdit, QDialog QSpinBox { background: %6; color: %2; "
                            "border: 1px solid %4; border-radius: 6px; padding: 4px; }"
                            "QToolTip { background: %7; color: %2; border: 1px solid %4; }"
                            // A box that shows in every state on the dark background: an open
                            // light square unchecked, filled when checked, dimmed when disabled.
                            "QCheckBox { spacing: 8px; }"
                            "QCheckBox::indicator { width: 16px; height: 16px; border-radius: 4px; "
                            "border: 2px solid %8; background: %6; }"
                            "QCheckBox::indicator:hover { border-color: %9; }"
                            "QCheckBox::indicator:checked { background: %9; border-color: %9; }"
                            "QCheckBox::indicator:disabled { border-color: %4; background: %3; }"
                            "QCheckBox::indicator:checked:disabled { background: %4; border-color: %4; }")
                            .arg(Palette::BG, Palette::TEXT, Palette::CARD2, Palette::BORDER, Palette::HOVER,
                                 Palette::INPUT, Palette::CARD, Palette::MUTED, Palette::PURPLE2));
}

void apply_table_style(QAbstractItemView* view) {
    if (!view) return;
    view->setFont(ui_font(10));
    view->setFrameShape(QFrame::NoFrame);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setAlternatingRowColors(false);
    // The placeholders are filled in argument order. %4 and %5 appear twice so a selected row
    // looks the same whether Qt uses the selection colours or the item:selected rule.
    view->setStyleSheet(QStringLiteral(
                            "QAbstractItemView { background: %1; color: %2; border: none; outline: 0; "
                            "gridline-color: %3; selection-background-color: %4; selection-color: %5; }"
                            "QAbstractItemView::item { border: none; padding: 0 6px; }"
                            "QAbstractItemView::item:selected { background: %4; color: %5; }"
                            "QHeaderView { background: %6; border: none; }"
                            "QHeaderView::section { background: %6; color: %7; border: none; "
                            "padding: 6px 8px; }"
                            "QHeaderView::section:hover { background: %8; }"
                            "QTableCornerButton::section { background: %6; border: none; }")
                            .arg(table_colors::FIELD, Palette::TEXT, Palette::BORDER, table_colors::SELECTED_BG,
                                 table_colors::SELECTED_TEXT, table_colors::HEADING_BG, table_colors::HEADING_TEXT,
                                 table_colors::HEADING_HOVER));
    QFont heading = ui_font(10, true);
    // QTableView and QTreeView size their rows differently, so each gets its own branch. Other
    // item views keep only the common settings above.
    if (auto* table = qobject_cast<QTableView*>(view)) {
        // The row header is hidden but still sets row heights. Fixed mode, with both minimum and
        // default at TABLE_ROW_HEIGHT, keeps every row at 40 pixels and stops users from dragging
        // them.
        table->verticalHeader()->setVisible(false);
        table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        table->verticalHeader()->setMinimumSectionSize(TABLE_ROW_HEIGHT);
        table->verticalHeader()->setDefaultSectionSize(TABLE_ROW_HEIGHT);
        table->setShowGrid(false);
        table->horizontalHeader()->setFont(heading);
        table->horizontalHeader()->setHighlightSections(false);
        table->horizontalHeader()->setSectionsClickable(true);
        table->setWordWrap(false);
    } else if (auto* tree = qobject_cast<QTreeView*>(view)) {
        // Gives a flat list look: no expand arrows and no indentation, with uniform row heights so
        // the view sizes every row from one. The row-height rule below is appended to the sheet
        // set above instead of replacing it, so it must run after the shared sheet.
        tree->setRootIsDecorated(false);
        tree->setItemsExpandable(false);
        tree->setUniformRowHeights(true);
        tree->setIndentation(0);
        tree->header()->setFont(heading);
        tree->header()->setHighlightSections(false);
        tree->setWordWrap(false);
        // A tree view has no row-height setting; the item padding makes rows 40 pixels.
        tree->setStyleSheet(tree->styleSheet() +
                            QStringLiteral("QTreeView::item { min-height: %1px; height: %1px; }")
                                .arg(TABLE_ROW_HEIGHT));
    }
}

void apply_combo_style(QComboBox* combo) {
    if (!combo) return;
    combo->setFont(ui_font(10));
    // The :!editable and :disabled states repeat the field and text colours, so a non-editable or
    // disabled combo keeps the look of an active one.
    combo->setStyleSheet(QStringLiteral(
                             "QComboBox { background: %1; color: %2; border: 1px solid %3; border-radius: 8px; "
                             "padding: 4px 10px; min-height: 28px; }"
                             "QComboBox:!editable, QComboBox:disabled { background: %1; color: %2; }"
                             "QComboBox::drop-down { border: none; width: 24px; }"
                             "QComboBox QAbstractItemView { background: %1; color: %2; border: 1px solid %3; "
                             "selection-background-color: %4; selection-color: white; outline: 0; }")
                             .arg(table_colors::COMBO_FIELD, Palette::TEXT, Palette::BORDER, Palette::PURPLE));
}

void style_frame(QFrame* frame, const char* fill, int radius, const char* border) {
    if (!frame) return;
    // A frame with no name gets a shared one. The QFrame#name selector then matches only frames
    // with that name, not child widgets such as labels, which are QFrames too.
    if (frame->objectName().isEmpty()) frame->setObjectName(QStringLiteral("nimbraFrame"));
    // Lets the style sheet paint the frame's background.
    frame->setAttribute(Qt::WA_StyledBackground, true);
    // A null border gives no outline; otherwise Palette::BORDER, for example, becomes "1px solid "
    // followed by that colour.
    const QString outline = border ? QStringLiteral("1px solid %1").arg(border) : QStringLiteral("none");
    // The three strings fill %1 to %3 in one arg call, then radius fills %4.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: %3; border-radius: %4px; }")
                             .arg(frame->objectName(), fill, outline)
                             .arg(radius));
}

void style_button(QPushButton* button, const char* fill, const char* hover, const char* text, int radius,
                  int height) {
    if (!button) return;
    // A null fill or "transparent" gives a transparent background. A null hover reuses that
    // background, so hovering changes nothing.
    const QString bg = (!fill || QString(fill) == "transparent") ? QStringLiteral("transparent") : QString(fill);
    const QString over = hover ? QString(hover) : bg;
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(true);
    // Each arg call fills the lowest placeholders still open: bg and text take %1 and %2, radius
    // takes %3, then hover and MUTED take %4 and %5. Example: fill CARD2, hover null and radius 10
    // give CARD2 both at rest and under the pointer, with 10px corners.
    button->setStyleSheet(QStringLiteral(
                              "QPushButton { background: %1; color: %2; border: none; border-radius: %3px; "
                              "padding: 0 14px; }"
                              "QPushButton:hover { background: %4; }"
                              "QPushButton:disabled { color: %5; }")
                              .arg(bg, text ? QString(text) : QString(Palette::TEXT))
                              .arg(radius)
                              .arg(over, Palette::MUTED));
    // A height of 0 or less leaves the height to the layout.
    if (height > 0) button->setFixedHeight(height);
}

QLabel* make_label(QWidget* parent, const QString& text, const QFont& font, const char* color) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    // A null colour falls back to Palette::TEXT.
    set_label_color(label, color ? QString(color) : QString(Palette::TEXT));
    return label;
}

void set_label_color(QLabel* label, const QString& color) {
    if (!label) return;
    // The whole sheet string is compared, so the same colour written another way, such as
    // upper-case hex, still counts as a change.
    const QString sheet = QStringLiteral("QLabel { color: %1; background: transparent; }").arg(color);
    // Qt restyles the label on every call, even with the sheet it has.
    if (label->styleSheet() != sheet) label->setStyleSheet(sheet);
}

void style_entry(QWidget* entry, int height) {
    if (!entry) return;
    // Entries use an 11-point font, one size above the application's 10.
    entry->setFont(ui_font(11));
    if (height > 0) entry->setFixedHeight(height);
    // One sheet covers line edits, spin boxes and text editors, so the same helper styles any of
    // them. Only QLineEdit gets the PURPLE border on focus.
    entry->setStyleSheet(QStringLiteral(
                             "QLineEdit, QSpinBox, QDoubleSpinBox, QTextEdit, QPlainTextEdit { background: %1; "
                             "color: %2; border: 1px solid %3; border-radius: 10px; padding: 0 12px; "
                             "selection-background-color: %4; }"
                             "QLineEdit:focus { border: 1px solid %4; }")
                             .arg(Palette::INPUT, Palette::TEXT, Palette::BORDER, Palette::PURPLE));
}

}  // namespace nimbra
