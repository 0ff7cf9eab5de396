// The counter's two modal windows built directly from their plans: the payment window
// for each method and the measurement calculator's live lines.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/payments/pix.h"
#include "app/pos/measure_dialog.h"
#include "app/pos/payment_dialog.h"
#include "app/ui/theme.h"

namespace nimbra {
namespace {

// Wraps UTF-8 literals so that accented texts compare equal to Qt strings.
QString q(const char* text) { return QString::fromUtf8(text); }

// Returns true when any QLabel below root, at any depth, has exactly this text.
bool has_label(const QWidget* root, const char* text) {
    for (auto* l : root->findChildren<QLabel*>())
        if (l->text() == q(text)) return true;
    return false;
}

const PixSettings kPix{"12345678900", "NIMBRA GRAFICA", "SAO PAULO", "Venda balcao"};

// Plans a window for a 42,30 sale by default; the total is parsed from dot-decimal text, while
// received is in the comma form typed on the page.
PaymentWindowPlan plan(const char* method, const char* received = "0,00", const char* total = "42.30") {
    return plan_payment_window(Decimal::parse(total), method, kPix, received);
}

TEST(PaymentDialog, PixShowsTheCodeOfTheTotal) {
    const PaymentWindowPlan p = plan("PIX");
    pos::PaymentDialog d(p);
    EXPECT_EQ(d.windowTitle(), q("Pagamento • Nimbra Fiscal"));
    // The PIX window is larger than the others, which are 520 x 470.
    EXPECT_EQ(d.size(), QSize(560, 700));
    for (const char* text : {"Confirmar pagamento", "Forma: PIX", "TOTAL DA VENDA", "R$ 42,30",
                             "Escaneie para pagar exatamente este valor"})
        EXPECT_TRUE(has_label(&d, text)) << text;
    EXPECT_EQ(d.confirm_button()->text(), q("PAGAMENTO CONFIRMADO"));

    // 8 pixels a module with a quiet zone of 4, shown at 250 x 250 on a 260 x 260 white tile.
    ASSERT_FALSE(p.pix_image.isNull());
    // The image is a whole number of modules wide, and its top-left pixel lies in the white quiet
    // zone.
    EXPECT_EQ(p.pix_image.width() % PAYMENT_DIALOG_QR_MODULE_PIXELS, 0);
    EXPECT_EQ(p.pix_image.pixelColor(0, 0), QColor(Qt::white));
    EXPECT_EQ(d.qr_label()->pixmap().size(), QSize(250, 250));
    EXPECT_EQ(d.qr_label()->parentWidget()->size(), QSize(260, 260));
    // The shown pixmap must equal the plan's image scaled with FastTransformation, which keeps the
    // module edges sharp instead of blending them.
    EXPECT_EQ(d.qr_label()->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
              QPixmap::fromImage(p.pix_image)
                  .scaled(250, 250, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                  .toImage()
                  .convertToFormat(QImage::Format_RGB32));

    // "Copiar PIX" puts the code on the clipboard and leaves the window open.
    QApplication::clipboard()->clear();
    d.copy_button()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString(p.pix_payload));
    // Copying sets no result; only the confirm button does, paying the exact total with zero
    // change.
    EXPECT_FALSE(d.result_value().has_value());
    d.confirm_button()->click();
    ASSERT_TRUE(d.result_value().has_value());
    EXPECT_EQ(*d.result_value(), (PaymentResult{Decimal::parse("42.30"), Decimal(0)}));
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST(PaymentDialog, CashButtonAndEnterFollowTheAmount) {
    struct Case {
        const char* received_on_page;
        const char* initial;
    };
    // A usable amount from the page is kept, while "0,00" or unreadable text starts at the total,
    // 42,30. The text is selected, so the first keystroke replaces it.
    for (const Case& c : std::vector<Case>{{"50,00", "50,00"}, {"0,00", "42,30"}, {"abc", "42,30"}}) {
        pos::PaymentDialog d(plan("Dinheiro", c.received_on_page));
        EXPECT_EQ(d.size(), QSize(520, 470));
        EXPECT_TRUE(has_label(&d, "Quanto a pessoa pagou?"));
        EXPECT_EQ(d.cash_entry()->text(), q(c.initial));
        EXPECT_EQ(d.cash_entry()->selectedText(), q(c.initial));
    }

    pos::PaymentDialog d(plan("Dinheiro", "50,00"));
    // Worked example: 50,00 - 42,30 = 7,70 in change, so the button is enabled.
    EXPECT_EQ(d.cash_line()->text(), q("Pago: R$ 50,00    •    Troco: R$ 7,70"));
    EXPECT_TRUE(d.confirm_button()->isEnabled());
    EXPECT_EQ(d.confirm_button()->text(), q("CONFIRMAR PAGAMENTO"));

    d.cash_entry()->selectAll();
    // 40 falls 2,30 short: the line turns to the warning colour, the button is disabled and Return
    // does not accept the dialog.
    QTest::keyClicks(d.cash_entry(), "40");
    EXPECT_EQ(d.cash_line()->text(), q("Pago: R$ 40,00    •    Faltam: R$ 2,30"));
    EXPECT_TRUE(d.cash_line()->styleSheet().contains(Palette::WARNING));
    EXPECT_FALSE(d.confirm_button()->isEnabled());
    QTest::keyClick(d.cash_entry(), Qt::Key_Return);
    EXPECT_FALSE(d.result_value().has_value());
    EXPECT_NE(d.result(), QDialog::Accepted);

    d.cash_entry()->selectAll();
    // A third decimal place still gives a result of 50.00 paid and 7.70 in change; the keypad
    // Enter accepts just as Return does.
    QTest::keyClicks(d.cash_entry(), "50,004");
    EXPECT_TRUE(d.cash_line()->styleSheet().contains(Palette::SUCCESS));
    QTest::keyClick(d.cash_entry(), Qt::Key_Enter);
    ASSERT_TRUE(d.result_value().has_value());
    EXPECT_EQ(*d.result_value(), (PaymentResult{Decimal::parse("50.00"), Decimal::parse("7.70")}));
}

TEST(PaymentDialog, CardsAndOtherConfirmTheTotal) {
    struct Case {
        const char* method;
        const char* caption;
    };
    // Cards and "Outro" have no cash entry: they confirm the total with zero change, and the
    // "Forma:" label is built from the method name.
    for (const Case& c : std::vector<Case>{{"Crédito", "PAGO NO CARTÃO"}, {"Débito", "PAGO NO CARTÃO"}, {"Outro", "VALOR PAGO"}}) {
        pos::PaymentDialog d(plan(c.method));
        EXPECT_EQ(d.size(), QSize(520, 470)) << c.method;
        for (const char* text : {c.caption, "R$ 42,30", "Troco: R$ 0,00"}) EXPECT_TRUE(has_label(&d, text)) << text;
        EXPECT_TRUE(has_label(&d, (std::string("Forma: ") + c.method).c_str()));
        EXPECT_EQ(d.cash_entry(), nullptr);
        d.confirm_button()->click();
        EXPECT_EQ(d.result_value(), (PaymentResult{Decimal::parse("42.30"), Decimal(0)})) << c.method;
    }
    // "Cancelar" closes without a result.
    pos::PaymentDialog d(plan("Crédito"));
    // Cancelling rejects the dialog and leaves result_value empty.
    d.cancel_button()->click();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_FALSE(d.result_value().has_value());
}

// Enter adds the item from every field of both calculators (and from the unit list), and
// the result line is as tall as its text: a window held to a fixed height cut the bottom of
// "3,5 m • R$ 122,50" (the commas).
TEST(MeasurementDialog, EnterAddsAndTheResultLineIsWhole) {
    struct Case {
        const char* unit;
        const char* field;
        const char* expected_note;
    };
    // These are the object names of the fields, and "measure_unit" is the unit list. Only length
    // or width is set to 3,5, so the other fields keep their defaults of 1,00 and 1 piece, and 3,5
    // x 35 = R$ 122,50.
    const std::vector<Case> cases = {
        {"meter", "measure_length", "3,5 m x 1 peça(s) = 3,5 m"},
        {"meter", "measure_pieces", "3,5 m x 1 peça(s) = 3,5 m"},
        {"sqm", "measure_width", "3,5 x 1 m x 1 peça(s) = 3,5 m²"},
        {"sqm", "measure_height", "3,5 x 1 m x 1 peça(s) = 3,5 m²"},
        {"sqm", "measure_pieces", "3,5 x 1 m x 1 peça(s) = 3,5 m²"},
        {"sqm", "measure_unit", "3,5 x 1 m x 1 peça(s) = 3,5 m²"},
    };
    for (const Case& c : cases) {
        SaleProduct product;
        product.id = 7;
        product.name = "Adesivo vinil";
        product.price = Decimal(35);
        product.sale_unit = c.unit;
        pos::MeasurementDialog d(product);
        // Showing the dialog and processing events lets the layout give the label its real size
        // before that size is compared with sizeHint.
        d.show();
        QApplication::processEvents();
        (c.unit == std::string("meter") ? d.length_entry() : d.width_entry())->setText("3,5");
        auto* target = d.findChild<QWidget*>(q(c.field));
        ASSERT_NE(target, nullptr) << c.field;
        target->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(target, Qt::Key_Return);
        EXPECT_EQ(d.result(), QDialog::Accepted) << c.unit << " " << c.field;
        ASSERT_TRUE(d.result_value().has_value()) << c.unit << " " << c.field;
        EXPECT_EQ(d.result_value()->quantity, Decimal::parse("3.5"));
        EXPECT_EQ(d.result_value()->note, c.expected_note);
        EXPECT_EQ(d.result_label()->text(), q("3,5 m") + (c.unit == std::string("sqm") ? q("²") : QString()) +
                                                q(" • R$ 122,50"));
        // The label must be at least as large as its size hint in both directions, so that no part
        // of the text is cut.
        EXPECT_GE(d.result_label()->height(), d.result_label()->sizeHint().height()) << c.unit;
        EXPECT_GE(d.result_label()->width(), d.result_label()->sizeHint().width()) << c.unit;
    }
    // A calculator that cannot add keeps the window open on Enter.
    SaleProduct lona;
    lona.name = "Lona";
    lona.price = Decimal(10);
    lona.sale_unit = "sqm";
    pos::MeasurementDialog d(lona);
    d.show();
    // An empty width makes the calculation invalid, so Return must leave the window open with no
    // result.
    d.width_entry()->setText("");
    d.width_entry()->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(d.width_entry(), Qt::Key_Return);
    EXPECT_TRUE(d.isVisible());
    EXPECT_FALSE(d.result_value().has_value());
}

TEST(MeasurementDialog, LiveLinesAndTheAddButton) {
    SaleProduct lona;
    lona.id = 1;
    lona.name = "Lona 440g";
    lona.price = Decimal::parse("25.90");
    lona.sale_unit = "sqm";
    pos::MeasurementDialog d(lona);
    // A new calculator starts in metres at 1,00 x 1,00 with one piece.
    EXPECT_EQ(d.unit_combo()->currentText(), q("Metros"));
    EXPECT_EQ(d.width_entry()->text(), "1,00");
    EXPECT_EQ(d.height_entry()->text(), "1,00");
    EXPECT_EQ(d.pieces_entry()->text(), "1");

    struct Case {
        const char* unit;
        const char* width;
        const char* height;
        const char* pieces;
        const char* result;
        const char* detail;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {"Centímetros", "150", "80", "2", "2,4 m² • R$ 62,16", "1,2 m² por peça  •  2 peça(s)", true},
        {"Metros", "1,5", "0,8", "", "1,2 m² • R$ 31,08", "1,2 m² por peça  •  1 peça(s)", true},
        {"Centímetros", "1", "1", "1", "0,0001 m² • R$ 0,00", "0,0001 m² por peça  •  1 peça(s)", true},
        {"Metros", "", "2", "1", "Preencha as medidas", "Use valores maiores que zero.", false},
        {"Metros", "2", "x", "1", "Preencha as medidas", "Use valores maiores que zero.", false},
        {"Metros", "2", "2", "-1", "Preencha as medidas", "Use valores maiores que zero.", false},
    };
    for (const Case& c : cases) {
        // The unit is set first so that the values typed after it are read in that unit; each
        // setText refreshes the lines at once.
        d.unit_combo()->setCurrentText(q(c.unit));
        d.width_entry()->setText(q(c.width));
        d.height_entry()->setText(q(c.height));
        d.pieces_entry()->setText(q(c.pieces));
        EXPECT_EQ(d.result_label()->text(), q(c.result)) << c.width << " " << c.height;
        EXPECT_EQ(d.detail_label()->text(), q(c.detail)) << c.width << " " << c.height;
        EXPECT_EQ(d.add_button()->isEnabled(), c.enabled) << c.width << " " << c.height;
        // A valid result is styled white and an invalid one in the warning colour.
        EXPECT_TRUE(d.result_label()->styleSheet().contains(c.enabled ? "white" : Palette::WARNING));
    }
    // A disabled button's confirmation keeps the window open.
    d.confirm();
    EXPECT_FALSE(d.result_value().has_value());
    d.width_entry()->setText("3");
    d.height_entry()->setText("1,5");
    d.pieces_entry()->setText("1");
    // 3 x 1,5 x 1 = 4,5 m², and the button is enabled again.
    d.add_button()->click();
    ASSERT_TRUE(d.result_value().has_value());
    EXPECT_EQ(d.result_value()->quantity, Decimal::parse("4.5"));
    EXPECT_EQ(d.result_value()->note, "3 x 1,5 m x 1 peça(s) = 4,5 m²");
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace nimbra
