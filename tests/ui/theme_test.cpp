// Fonts draw every glyph the screens use; the shared table and combo styles.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QComboBox>
#include <QFontDatabase>
#include <QHeaderView>
#include <QRawFont>
#include <QStandardItemModel>
#include <QTableView>
#include <QTreeView>

#include "app/shell/app.h"
#include "app/ui/theme.h"
#include "tests/ui/ui_test_support.h"

namespace nimbra {
namespace {

// Each test builds on the shared Qt application.
class ThemeTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensure_ui_application(); }
};

// True when one installed family of the list has a glyph for every character of `text`.
bool drawn_by(const QStringList& families, const QString& text, QString* missing) {
    const auto installed = QFontDatabase::families();
    // toUcs4 treats a character outside the basic plane, such as an emoji, as one code point
    // rather than two UTF-16 units.
    for (const char32_t ch : text.toUcs4()) {
        bool found = false;
        for (const QString& family : families) {
            if (!installed.contains(family, Qt::CaseInsensitive)) continue;
            QFont font(family);
            font.setPointSize(12);
            if (QRawFont::fromFont(font).supportsCharacter(ch)) {
                found = true;
                break;
            }
        }
        if (!found) {
            *missing = QString::fromUcs4(&ch, 1);
            return false;
        }
    }
    return true;
}

TEST_F(ThemeTest, EveryGlyphOfTheScreensHasAFont) {
    QString symbols;
    // The symbols are the icon of every page plus the ↻ sync button.
    for (const PageEntry& info : page_table()) symbols += QString::fromUtf8(info.icon);
    symbols += QStringLiteral("↻");
    const QString text = QStringLiteral("●✦＋−²→↻★◈│•…▧ãçéêíóõúÁÉÍÓÚÇ") + symbols;
    QString missing;
    // The symbol families must draw the icons on their own, while the UI families must draw both
    // the text and the same icons.
    EXPECT_TRUE(drawn_by(symbol_font_families(), symbols, &missing)) << missing.toStdString();
    EXPECT_TRUE(drawn_by(ui_font_families(), text, &missing)) << missing.toStdString();
    // The monospaced families cover money amounts and the line characters.
    EXPECT_TRUE(drawn_by(mono_font_families(), QStringLiteral("R$ 1.234,56 •─═²"), &missing)) << missing.toStdString();
}

TEST_F(ThemeTest, FontsResolveToInstalledFamiliesOfTheRightKind) {
    // QFontInfo reports the font actually resolved, so this checks the installed family rather
    // than the requested one.
    EXPECT_TRUE(QFontInfo(mono_font(11)).fixedPitch()) << QFontInfo(mono_font(11)).family().toStdString();
    EXPECT_FALSE(QFontInfo(ui_font(10)).fixedPitch());
    EXPECT_GE(QFontInfo(ui_font(10, true)).weight(), static_cast<int>(QFont::DemiBold));
    EXPECT_EQ(ui_font(27, true).pointSizeF(), 27.0);
}

TEST_F(ThemeTest, TablesHaveFortyPixelRowsAndHeadingsOnly) {
    QStandardItemModel model(3, 2);
    model.setHorizontalHeaderLabels({"Produto", "Preço"});
    QTableView table;
    table.setModel(&model);
    apply_table_style(&table);
    table.resize(400, 300);
    table.show();
    EXPECT_FALSE(table.verticalHeader()->isVisible());
    EXPECT_TRUE(table.horizontalHeader()->isVisible());
    // The first and the last of the three rows both have the fixed height.
    EXPECT_EQ(table.rowHeight(0), TABLE_ROW_HEIGHT);
    EXPECT_EQ(table.rowHeight(2), TABLE_ROW_HEIGHT);
    EXPECT_TRUE(table.styleSheet().contains(table_colors::SELECTED_BG));
    // The heading font is accepted if it is either bold or at least DemiBold.
    EXPECT_TRUE(table.horizontalHeader()->font().bold() || table.horizontalHeader()->font().weight() >= QFont::DemiBold);

    QTreeView tree;
    tree.setModel(&model);
    apply_table_style(&tree);
    tree.resize(400, 300);
    tree.show();
    EXPECT_FALSE(tree.rootIsDecorated());
    // The row height is measured from an item's visual rectangle, since this is a tree view.
    EXPECT_EQ(tree.visualRect(model.index(0, 0)).height(), TABLE_ROW_HEIGHT);
}

TEST_F(ThemeTest, ComboUsesTheFieldColourAndPurpleSelection) {
    QComboBox combo;
    apply_combo_style(&combo);
    EXPECT_TRUE(combo.styleSheet().contains(table_colors::COMBO_FIELD));
    EXPECT_TRUE(combo.styleSheet().contains(QStringLiteral("selection-background-color: %1").arg(Palette::PURPLE)));
}

// A checkbox shows its box in every state on the dark theme, with a page's own sheet too
// (the stock "Controlar" box sets its colours): a light outline when unchecked, a filled box
// when checked, a dimmed one when disabled; the four look different from each other.
TEST(Theme, CheckboxesShowTheirBoxInEveryState) {
    // A plain TEST without the fixture, so it sets up the application itself and applies the
    // global theme.
    test::ensure_ui_application();
    apply_application_theme();
    QWidget host;
    // A card-coloured host plus the box's own sheet, as a page would set them, so the global theme
    // has to hold up under page styles.
    host.setStyleSheet(QStringLiteral("QWidget { background: %1; }").arg(Palette::CARD));
    auto* box = new QCheckBox(QStringLiteral("Controlar"), &host);
    box->setStyleSheet(QStringLiteral("QCheckBox { color: %1; background: transparent; }").arg(Palette::TEXT));
    host.resize(160, 40);
    box->move(10, 8);
    // Away from the pointer, which would show the hover outline.
    host.move(400, 400);
    QCursor::setPos(0, 0);
    host.show();
    // The indicator's square, left of the text.
    const auto indicator = [&] {
        QApplication::processEvents();
        return host.grab(QRect(box->pos(), QSize(24, box->height()))).toImage();
    };
    // Looks for an exact pixel match of the colour anywhere in the image.
    const auto has_colour = [](const QImage& image, const QColor& colour) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == colour) return true;
        return false;
    };
    box->setChecked(false);
    const QImage unchecked = indicator();
    EXPECT_TRUE(has_colour(unchecked, QColor(Palette::MUTED))) << "no outline drawn when unchecked";
    box->setChecked(true);
    const QImage checked = indicator();
    EXPECT_TRUE(has_colour(checked, QColor(Palette::PURPLE2)));
    box->setEnabled(false);
    // Captured while disabled and still checked, before it is unchecked.
    const QImage checked_off = indicator();
    box->setChecked(false);
    const QImage unchecked_off = indicator();
    EXPECT_TRUE(has_colour(unchecked_off, QColor(Palette::BORDER)));
    const std::vector<QImage> states = {unchecked, checked, checked_off, unchecked_off};
    // Every pair of the four images is compared, six pairs in all, and each must differ.
    for (std::size_t a = 0; a < states.size(); ++a)
        for (std::size_t b = a + 1; b < states.size(); ++b) EXPECT_NE(states[a], states[b]) << a << " vs " << b;
}

}  // namespace
}  // namespace nimbra
