// The window at the size a 1366×768 screen leaves it once the taskbar and the title bar are
// counted (1366×700): the counter, products, history, reports, settings and orders pages with
// the real widgets, offscreen. Nothing that names itself may fall outside the window, no text
// field may be squeezed below what its text needs, the cart shows six lines and every
// entry of the rail is inside the rail.
//
// NIMBRA_LAYOUT_SHOTS=<folder> also saves each page as <folder>/layout-<page>.png.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTableView>

#include "app/pos/split_payment_dialog.h"
#include "app/shell/app.h"
#include "app/store/db.h"
#include "tests/ui/ui_test_support.h"

namespace nimbra {
namespace {

using test::pump;

constexpr QSize kAvailable{1366, 700};

// The widget lies whole inside the window, where `window` shows it.
bool inside(const QWidget* widget, const QWidget* window) {
    const QRect rect(widget->mapTo(window, QPoint(0, 0)), widget->size());
    return window->rect().contains(rect);
}

// Shown widgets under `root`, those inside a scroll area's own content excluded: they are
// meant to scroll.
template <class W>
QList<W*> shown_widgets(const QWidget* root) {
    QList<W*> out;
    for (W* w : root->findChildren<W*>()) {
        if (!w->isVisibleTo(root->window())) continue;
        bool scrolled = false;
        for (const QWidget* p = w->parentWidget(); p && p != root; p = p->parentWidget())
            if (qobject_cast<const QAbstractScrollArea*>(p) && !qobject_cast<const QTableView*>(p)) scrolled = true;
        if (!scrolled) out << w;
    }
    return out;
}

class LayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensure_ui_application();
        app_ = std::make_unique<App>(test::app_options(dir_, &dialogs_, {}, false));
        app_->resize(kAvailable);
        app_->show();
        app_->current_user_email = "caixa@grafica-exemplo.com.br";
        // A shop's ordinary data: products of each unit and a cart of eight lines.
        DB& db = *app_->db;
        for (int i = 1; i <= 8; ++i) {
            const std::int64_t id = db.add_product("P" + std::to_string(i), "Produto de exemplo " + std::to_string(i),
                                                   Decimal::parse("12.50"));
            CartItem item;
            item.id = id;
            item.code = "P" + std::to_string(i);
            item.name = "Produto de exemplo " + std::to_string(i);
            item.qty = Decimal(1);
            item.price = Decimal::parse("12.50");
            app_->cart.push_back(item);
        }
        app_->show_main();
        pump(150);
    }
    void TearDown() override { app_->on_close(); }

    // Raises the page, lets the layouts settle, and saves a picture when asked.
    QWidget* show(const std::string& key) {
        app_->show_page(key);
        pump(250);
        if (const QByteArray folder = qgetenv("NIMBRA_LAYOUT_SHOTS"); !folder.isEmpty())
            app_->grab().save(QString::fromUtf8(folder) + QStringLiteral("/layout-%1.png").arg(QString::fromStdString(key)));
        return app_->pages.at(key);
    }

    // Every named or texted widget of the page lies inside the window, and every text field
    // is at least as tall and as wide as its size hint asks.
    void expect_fits(const std::string& key) {
        QWidget* page = show(key);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(app_->size(), kAvailable);
        for (QWidget* w : shown_widgets<QWidget>(page)) {
            const bool named = !w->objectName().isEmpty() && !w->objectName().startsWith(QStringLiteral("qt_"));
            const bool texted = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                                qobject_cast<QComboBox*>(w) ||
                                (qobject_cast<QLabel*>(w) && !static_cast<QLabel*>(w)->text().isEmpty());
            if (!named && !texted) continue;
            EXPECT_TRUE(inside(w, app_.get()))
                << key << ": " << w->metaObject()->className() << " '" << w->objectName().toStdString() << "' "
                << (qobject_cast<QLabel*>(w) ? static_cast<QLabel*>(w)->text().toStdString() : std::string())
                << (qobject_cast<QAbstractButton*>(w) ? static_cast<QAbstractButton*>(w)->text().toStdString()
                                                        : std::string())
                << " at " << w->mapTo(app_.get(), QPoint(0, 0)).y() << "+" << w->height();
        }
        // Fields in scrolled content too: scrolling never excuses a squeezed field.
        for (QLineEdit* edit : page->findChildren<QLineEdit*>()) {
            if (!edit->isVisibleTo(app_.get())) continue;
            if (qobject_cast<QComboBox*>(edit->parentWidget())) continue;
            const QSize hint = edit->minimumSizeHint();
            EXPECT_GE(edit->height(), hint.height())
                << key << ": field '" << edit->objectName().toStdString() << "' ("
                << edit->placeholderText().toStdString() << ") " << edit->height() << " < " << hint.height();
            EXPECT_GE(edit->width(), hint.width()) << key << ": field '" << edit->objectName().toStdString() << "'";
            // Nor cut by the box around it: a field of full size whose box is squeezed shows
            // a sliver too.
            bool scrolled = false;
            for (const QWidget* p = edit->parentWidget(); p && p != page; p = p->parentWidget())
                scrolled |= qobject_cast<const QAbstractScrollArea*>(p) != nullptr;
            if (!scrolled) {
                EXPECT_EQ(edit->visibleRegion().boundingRect().size(), edit->size())
                    << key << ": field '" << edit->objectName().toStdString() << "' (" << edit->placeholderText().toStdString()
                    << ") is cut by its box";
            }
        }
    }

    test::TempDataDir dir_;
    ScriptedDialogs* dialogs_ = nullptr;
    std::unique_ptr<App> app_;
};

TEST_F(LayoutTest, PagesFitTheWindowOfALaptopScreen) {
    for (const char* key : {"pdv", "products", "history", "reports", "settings", "pix", "cash", "quotes", "orders"})
        expect_fits(key);
}

TEST_F(LayoutTest, OrdersListShowsEveryColumnBesideTheDetail) {
    QWidget* page = show("orders");
    auto* table = page->findChild<QTableView*>(QStringLiteral("orders_table"));
    ASSERT_NE(table, nullptr);
    int widths = 0;
    for (int c = 0; c < table->model()->columnCount(); ++c) widths += table->columnWidth(c);
    EXPECT_LE(widths, table->viewport()->width());
    auto* detail = page->findChild<QWidget*>(QStringLiteral("order_detail"));
    ASSERT_NE(detail, nullptr);
    EXPECT_TRUE(inside(detail, app_.get()));
}

// The home page scrolls, but its orders' line (due today, late, to receive) is seen at once:
// it lies inside the page's view before any scrolling, and none of its texts is cut.
TEST_F(LayoutTest, HomeShowsTheOrdersLineWithoutScrolling) {
    QWidget* page = show("home");
    ASSERT_NE(page, nullptr);
    auto* line = page->findChild<QWidget*>(QStringLiteral("dashOrders"));
    auto* scroll = page->findChild<QScrollArea*>();
    ASSERT_NE(line, nullptr);
    ASSERT_NE(scroll, nullptr);
    const QRect in_view(line->mapTo(scroll->viewport(), QPoint(0, 0)), line->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(in_view))
        << "at " << in_view.y() << "+" << in_view.height() << " of " << scroll->viewport()->height();
    for (QWidget* w : line->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(line)) continue;
        EXPECT_TRUE(line->rect().contains(QRect(w->mapTo(line, QPoint(0, 0)), w->size())))
            << w->metaObject()->className();
        if (auto* label = qobject_cast<QLabel*>(w)) {
            EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
        }
    }
}

TEST_F(LayoutTest, CounterShowsSixCartLinesAndTheClosingPanelWhole) {
    QWidget* page = show("pdv");
    auto* cart = page->findChild<QTableView*>(QStringLiteral("cart_tree"));
    ASSERT_NE(cart, nullptr);
    ASSERT_GE(cart->model()->rowCount(), 6);
    for (int row = 0; row < 6; ++row) {
        const QRect r = cart->visualRect(cart->model()->index(row, 0));
        EXPECT_TRUE(cart->viewport()->rect().contains(r)) << "cart line " << row + 1 << " is not in view";
    }
    // Total, method, received amount, change, both finishing buttons and "Gerar pedido" in view together.
    for (const char* name : {"total_label", "payment_combo", "received_entry", "change_label", "finalize_button",
                             "finalize_print_button", "order_button"}) {
        auto* w = page->findChild<QWidget*>(QString::fromUtf8(name));
        ASSERT_NE(w, nullptr) << name;
        EXPECT_TRUE(w->isVisibleTo(app_.get())) << name;
        EXPECT_TRUE(inside(w, app_.get())) << name;
        // Not inside a scroll area's content that would hide it.
        for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
            if (auto* area = qobject_cast<QAbstractScrollArea*>(p); area && !qobject_cast<QTableView*>(area)) {
                const QRect seen(area->viewport()->mapTo(app_.get(), QPoint(0, 0)), area->viewport()->size());
                EXPECT_TRUE(seen.contains(QRect(w->mapTo(app_.get(), QPoint(0, 0)), w->size()))) << name << " at " << w->mapTo(app_.get(), QPoint(0, 0)).x() << "," << w->mapTo(app_.get(), QPoint(0, 0)).y()
                    << " size " << w->width() << "x" << w->height() << ", the view at " << seen.x() << "," << seen.y()
                    << " size " << seen.width() << "x" << seen.height() << ", the window " << app_->width() << "x"
                    << app_->height();
            }
        }
    }
}

TEST_F(LayoutTest, EveryRailEntryAndItsLabelLieInsideTheRail) {
    show("pdv");
    auto* rail = app_->findChild<QWidget*>(QStringLiteral("rail"));
    ASSERT_NE(rail, nullptr);
    const QRect rail_rect(rail->mapTo(app_.get(), QPoint(0, 0)), rail->size());
    ASSERT_TRUE(app_->rect().contains(rail_rect));
    ASSERT_EQ(app_->nav_buttons.size(), page_table().size());
    for (const PageEntry& entry : page_table()) {
        QPushButton* button = app_->nav_buttons.at(entry.key);
        ASSERT_NE(button, nullptr);
        const QRect r(button->mapTo(app_.get(), QPoint(0, 0)), button->size());
        EXPECT_TRUE(rail_rect.contains(r)) << entry.key;
        // The label sits right under its own icon: inside the button's column, below it and
        // above the next entry.
        auto* caption = rail->findChild<QLabel*>(QStringLiteral("nav_caption_%1").arg(entry.key));
        ASSERT_NE(caption, nullptr) << entry.key;
        const QRect c(caption->mapTo(app_.get(), QPoint(0, 0)), caption->size());
        EXPECT_TRUE(rail_rect.contains(c)) << entry.key;
        EXPECT_EQ(caption->text(), QString::fromUtf8(entry.label));
        EXPECT_GE(c.top(), r.bottom() - 1) << entry.key;
        EXPECT_LE(c.top() - r.bottom(), 8) << entry.key;
        EXPECT_GE(c.width(), caption->sizeHint().width()) << entry.key << " label cut";
    }
    // "Ajustes" is not covered by the avatar at the rail's foot.
    auto* avatar = app_->findChild<QWidget*>(QStringLiteral("avatarButton"));
    ASSERT_NE(avatar, nullptr);
    auto* settings = rail->findChild<QLabel*>(QStringLiteral("nav_caption_settings"));
    EXPECT_LT(settings->mapTo(app_.get(), QPoint(0, settings->height())).y(), avatar->mapTo(app_.get(), QPoint(0, 0)).y());
}

TEST(WindowSize, OpensMaximisedOnTheAvailableAreaAndFitsSmallScreens) {
    test::ensure_ui_application();
    test::TempDataDir dir;
    App app(test::app_options(dir, nullptr, {}, false));
    EXPECT_LE(app.minimumSize().width(), 1280);
    EXPECT_LE(app.minimumSize().height(), 680);
    app.show_initial();
    pump(50);
    EXPECT_TRUE(app.windowState() & Qt::WindowMaximized);
    app.on_close();
}

// The payment window for parts, with a PIX part's QR code shown and parts listed, fits the
// 700 pixels a 1366×768 screen leaves and shows every text whole.
TEST(PaymentInPartsWindow, FitsAShortScreenWithTheQrCodeShown) {
    test::ensure_ui_application();
    PartsRequest request;
    request.total = Decimal::parse("342.30");
    request.pix = PixSettings{"123e4567-e89b-12d3-a456-426614174000", "NIMBRA GRAFICA", "SAO PAULO", ""};
    pos::SplitPaymentDialog dialog(request);
    dialog.show();
    ASSERT_TRUE(dialog.add_part(QStringLiteral("Crédito"), QStringLiteral("100,00")));
    ASSERT_TRUE(dialog.add_part(QStringLiteral("Dinheiro"), QStringLiteral("42,30")));
    dialog.method_combo()->setCurrentText(QStringLiteral("PIX"));
    dialog.adjustSize();
    pump(100);
    ASSERT_TRUE(dialog.qr_label()->isVisible());
    EXPECT_LE(dialog.height(), kAvailable.height() - 30);
    for (QWidget* w : shown_widgets<QWidget>(&dialog)) {
        auto* label = qobject_cast<QLabel*>(w);
        auto* button = qobject_cast<QAbstractButton*>(w);
        if (!(label && !label->text().isEmpty()) && !button) continue;
        EXPECT_TRUE(inside(w, &dialog)) << (label ? label->text() : button->text()).toStdString();
        if (label && !label->wordWrap()) {
            EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text())) << label->text().toStdString();
        }
    }
}

}  // namespace
}  // namespace nimbra
