// The PIX page offscreen: the amount from the cart, generation at 9 pixels a module with
// the copy-and-paste text and the saved fields, failures that leave everything in place,
// the PNG at full resolution decoded by zbarimg (compared module by module on Windows),
// and the counter's "◇ PIX QR".
#include <gtest/gtest.h>

#include <algorithm>

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <filesystem>

#include "app/payments/pix.h"
#include "app/payments/pix_page.h"
#include "app/pos/pdv_page.h"
#include "app/shell/app.h"
#include "tests/support/gui_fixture.h"
#include "tests/support/qr_read_back.h"
#include "tests/ui/ui_test_support.h"

namespace nimbra {
namespace {

using payments::PixPage;

QString u8(const char* text) { return QString::fromUtf8(text); }

CartItem item(const char* name, const char* qty, const char* price, const char* unit = "unit") {
    CartItem i;
    i.name = name;
    i.qty = Decimal::parse(qty);
    i.price = Decimal::parse(price);
    i.unit_type = unit;
    return i;
}


// Starts the counter with a PIX page, fills that page's entries and works through the dialog
// recorder that the fixture provides; each test builds a fresh app, and calling stop() followed by
// start_with_counter() reloads it from the configuration file.
class PixPageTest : public test::GuiFixture {
protected:
    // Shows the page before returning it, so the page's visit logic runs (for example, taking the
    // amount from the cart) before the test reads any field.
    PixPage* open_page() {
        app().show_page("pix");
        return app().page<PixPage>("pix");
    }
    // Sets the four receiver entries exactly as given, padding included, so trimming is left to
    // the page under test.
    void fill(PixPage* page, const char* key, const char* name, const char* city, const char* description) {
        page->key_entry()->setText(u8(key));
        page->name_entry()->setText(u8(name));
        page->city_entry()->setText(u8(city));
        page->description_entry()->setText(u8(description));
    }
};

// A shop that never set its PIX receiver sees its company's name and city; what a long
// value becomes in the code is shown on the page and asked before saving.
TEST_F(PixPageTest, ReceiverFollowsTheShopAndCutsAreShownBeforeSaving) {
    // Written before start, so the empty PIX name and city fall back to the company's data; the
    // city keeps only the part before "/", as the next assertion shows.
    write_config({{"company_name", "Gráfica e Comunicação Visual Estrela"}, {"city_uf", "São José dos Campos/SP"}});
    start_with_counter({{"pix", page_of<PixPage>()}});
    PixPage* page = open_page();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->name_entry()->text(), u8("Gráfica e Comunicação Visual Estrela"));
    EXPECT_EQ(page->city_entry()->text(), u8("São José dos Campos"));
    // The notice shows the cleaned text: accents dropped, upper case, then cut. "GRAFICA E
    // COMUNICACAO VIS" is exactly 25 characters and "SAO JOSE DOS CA" is exactly 15.
    const QString notice = u8("Recebedor no QR Code (até 25 caracteres): GRAFICA E COMUNICACAO VIS\n"
                              "Cidade no QR Code (até 15 caracteres): SAO JOSE DOS CA");
    EXPECT_TRUE(page->cut_notice_label()->isVisible());
    EXPECT_EQ(page->cut_notice_label()->text(), notice);

    // Declined: nothing saved; confirmed: saved as typed.
    page->key_entry()->setText(u8("pix@grafica.com.br"));
    // Clearing first makes of_kind("yes_no") count only the question asked by this click.
    dialogs().clear();
    dialogs().reply_yes_no(false);
    page->save_settings_button()->click();
    ASSERT_EQ(dialogs().of_kind("yes_no").size(), 1u);
    EXPECT_EQ(dialogs().of_kind("yes_no")[0].text, notice + u8("\n\nSalvar assim?"));
    // The lookup uses a default because the key may be missing from the file; after a declined
    // question the key is still empty.
    EXPECT_EQ(config_file().value("pix_key", std::string()), "");
    dialogs().reply_yes_no(true);
    page->save_settings_button()->click();
    EXPECT_EQ(last_shown().text, u8("Dados PIX salvos."));
    // The full name with its accents is saved; the cut happens only inside the code.
    EXPECT_EQ(config_file().at("pix_name"), "Gráfica e Comunicação Visual Estrela");

    // A name that fits hides the notice and saves without asking.
    page->name_entry()->setText(u8("Estrela"));
    page->city_entry()->setText(u8("Taubaté"));
    // The notice hides as soon as the fields are edited, before any save.
    EXPECT_FALSE(page->cut_notice_label()->isVisible());
    dialogs().clear();
    page->save_settings_button()->click();
    EXPECT_TRUE(dialogs().of_kind("yes_no").empty());
    EXPECT_EQ(config_file().at("pix_city"), "Taubaté");
}

TEST_F(PixPageTest, AmountFollowsTheCartOnEveryVisit) {
    start_with_counter({{"pix", page_of<PixPage>()}});
    PixPage* page = open_page();
    ASSERT_NE(page, nullptr);
    // Amounts use the Brazilian comma; an empty cart gives zero, and no image exists until a code
    // is generated.
    EXPECT_EQ(page->amount_entry()->text(), "0,00") << "empty cart";
    EXPECT_TRUE(page->current_qr_image().isNull());
    EXPECT_EQ(page->qr_area()->text(), u8(payments::PIX_QR_PLACEHOLDER));

    struct Case {
        Cart cart;
        const char* discount;
        const char* shown;
    };
    // Amounts in this table: 2 x 5.25 = 10.50; discount 1,00 gives 9.50; discount 50 exceeds 10.50
    // and gives zero; 1000 x 1234.56 = 1234560,00, with no thousands separator.
    const std::vector<Case> cases = {
        {{item("Adesivo", "2", "5.25")}, "0,00", "10,50"},
        // 1.125 m² counts as 1.13 at 25.90, plus 3 units at 1.999 (2.00): 29.27 + 6.00.
        {{item("Lona", "1.125", "25.90", "sqm"), item("Cartão", "3", "1.999")}, "0,00", "35,27"},
        {{item("Adesivo", "2", "5.25")}, "1,00", "9,50"},
        {{item("Adesivo", "2", "5.25")}, "50", "0,00"},  // discount bounded by the subtotal
        {{item("Banner", "1000", "1234.56")}, "0", "1234560,00"},
    };
    for (const Case& c : cases) {
        // The cart and the counter's discount are changed while the PIX page is not showing, so
        // only the next visit can bring the new total.
        app().cart = c.cart;
        discount_->setText(u8(c.discount));
        // A typed amount that survived the visit would make this case fail, which proves that each
        // visit recomputes the amount.
        page->amount_entry()->setText("7,77");  // typed, then replaced by the visit
        app().show_page("pdv");
        app().show_page("pix");
        EXPECT_EQ(page->amount_entry()->text(), u8(c.shown)) << c.shown;
    }
}

TEST_F(PixPageTest, GenerationShowsCodeTextAndSavesTheFields) {
    start_with_counter({{"pix", page_of<PixPage>()}});
    PixPage* page = open_page();
    ASSERT_NE(page, nullptr);
    // Padded values check that generation trims what it saves and what it encodes.
    fill(page, "  pix@grafica.com.br  ", "  Gráfica São José ", "Cidade Exemplo", "Pagamento impressão");
    // The currency prefix and the thousands dot are accepted; the amount reads as 1234.56.
    page->amount_entry()->setText("R$ 1.234,56");

    page->generate_button()->click();
    EXPECT_EQ(dialogs().shown.size(), 0u) << last_shown().text.toStdString();
    const std::string expected = build_pix_payload("pix@grafica.com.br", Decimal::parse("1234.56"), "Gráfica São José",
                                                   "Cidade Exemplo", "Pagamento impressão");
    // Field 54 (amount) with length 07 carries "1234.56".
    EXPECT_NE(expected.find("54071234.56"), std::string::npos);
    EXPECT_EQ(page->payload_box()->toPlainText().toStdString(), expected);
    EXPECT_TRUE(page->payload_box()->isReadOnly());

    // 9 pixels a module with 4 modules of quiet zone on each side; shown at 300 x 300.
    const QImage& image = page->current_qr_image();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), image.height());
    EXPECT_EQ(image.width() % 9, 0);
    // Dividing the width by 9 pixels a module and removing 4 quiet modules on each side gives the
    // module count.
    const int modules = image.width() / 9 - 8;
    // QR sizes are 21 + 4 x (version - 1) modules, so any valid code leaves a multiple of 4 above
    // 21.
    EXPECT_EQ((modules - 21) % 4, 0) << modules;
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::white));
    // At 4 x 9 = 36 pixels the quiet zone ends and the dark outer corner of the top-left finder
    // pattern begins.
    EXPECT_EQ(image.pixelColor(4 * 9, 4 * 9), QColor(Qt::black)) << "finder pattern corner";
    EXPECT_EQ(image.pixelColor(4 * 9 - 1, 4 * 9), QColor(Qt::white));
    EXPECT_TRUE(page->qr_area()->text().isEmpty());
    // Square, 300 pixels when the window has the room, never larger than its area.
    const QSize shown = page->qr_area()->pixmap().size();
    EXPECT_EQ(shown.width(), shown.height());
    // The preview is capped at 300 pixels and shrinks to fit the smaller side of the area.
    EXPECT_EQ(shown.width(), std::min({300, page->qr_area()->width(), page->qr_area()->height()}));

    // Saved, trimmed, without a message: in memory and on disk.
    const nlohmann::ordered_json file = config_file();
    const std::vector<std::pair<const char*, const char*>> saved = {{"pix_key", "pix@grafica.com.br"},
                                                                    {"pix_name", "Gráfica São José"},
                                                                    {"pix_city", "Cidade Exemplo"},
                                                                    {"pix_description", "Pagamento impressão"}};
    for (const auto& [key, value] : saved) {
        EXPECT_EQ(app().cfg_text(key), value) << key;
        EXPECT_EQ(file.at(key), value) << key;
    }
    // The fields came back at the next start.
    stop();
    start_with_counter({{"pix", page_of<PixPage>()}});
    page = open_page();
    EXPECT_EQ(page->key_entry()->text(), "pix@grafica.com.br");
    EXPECT_EQ(page->name_entry()->text(), u8("Gráfica São José"));
}

TEST_F(PixPageTest, FailedGenerationLeavesCodeTextAndSettings) {
    start_with_counter({{"pix", page_of<PixPage>()}});
    PixPage* page = open_page();
    ASSERT_NE(page, nullptr);
    fill(page, "chave-1", "Loja", "Cidade", "");
    page->amount_entry()->setText("10,50");
    // A first successful code gives the image, text and file that every failure below must leave
    // unchanged.
    ASSERT_TRUE(page->generate_pix_qr());
    const QImage before = page->current_qr_image();
    const QString text = page->payload_box()->toPlainText();
    // The raw file text is compared, so any rewrite of the configuration would show up, even one
    // with the same values.
    const std::string file = test::read_text(paths().CONFIG_PATH);

    struct Case {
        const char* key;
        const char* amount;
        const char* message;  // empty: any text
    };
    // Two cases use a missing or blank key, which gives a fixed message; the third has a valid key
    // but an amount that cannot be read, and its message is left open.
    for (const Case& c : {Case{"", "10,50", "Configure sua chave PIX antes de gerar o QR Code."},
                          Case{"   ", "10,50", "Configure sua chave PIX antes de gerar o QR Code."},
                          Case{"chave-2", "dez reais", ""}}) {
        dialogs().clear();
        page->key_entry()->setText(u8(c.key));
        page->amount_entry()->setText(u8(c.amount));
        EXPECT_FALSE(page->generate_pix_qr());
        ASSERT_EQ(dialogs().shown.size(), 1u);
        EXPECT_EQ(last_shown().kind, "error");
        EXPECT_EQ(last_shown().title, "PIX");
        if (*c.message) {
            EXPECT_EQ(last_shown().text, u8(c.message));
        }
        EXPECT_FALSE(last_shown().text.isEmpty());
        // Even the valid "chave-2" is not saved when the amount fails, so fields are saved only on
        // success.
        EXPECT_EQ(page->current_qr_image(), before);
        EXPECT_EQ(page->payload_box()->toPlainText(), text);
        EXPECT_EQ(test::read_text(paths().CONFIG_PATH), file);
        EXPECT_EQ(app().cfg_text("pix_key"), "chave-1");
    }
}

TEST_F(PixPageTest, SaveSettingsAndPngAtFullResolution) {
    start_with_counter({{"pix", page_of<PixPage>()}});
    PixPage* page = open_page();
    ASSERT_NE(page, nullptr);

    // Before any code exists, a warning replaces the file dialog.
    page->save_png_button()->click();
    ASSERT_EQ(dialogs().shown.size(), 1u) << "no file dialog before a code exists";
    EXPECT_EQ(last_shown().kind, "warning");
    EXPECT_EQ(last_shown().title, "PIX");
    EXPECT_EQ(last_shown().text, u8("Gere o QR Code primeiro."));

    // The city padded with spaces checks that saving the settings trims it.
    fill(page, "123e4567-e89b-12d3-a456-426614174000", "Papelaria Estrela", " Cidade Exemplo ", "Pagamento impressão");
    page->save_settings_button()->click();
    EXPECT_EQ(last_shown().kind, "information");
    EXPECT_EQ(last_shown().text, u8("Dados PIX salvos."));
    EXPECT_EQ(config_file().at("pix_city"), "Cidade Exemplo");

    app().cart = {item("Adesivo", "2", "5.25")};
    // Showing the page again takes the amount of 10.50 from the new cart.
    app().show_page("pix");
    ASSERT_TRUE(page->generate_pix_qr()) << last_box();
    const std::string payload = page->payload_box()->toPlainText().toStdString();
    // Field 54 with length 05 carries "10.50".
    EXPECT_NE(payload.find("540510.50"), std::string::npos);

    // Cancelled: nothing written, nothing said.
    dialogs().clear();
    // No file reply is queued, so the dialog is cancelled; exactly one dialog means no message
    // follows the cancellation.
    page->save_png_button()->click();
    ASSERT_EQ(dialogs().shown.size(), 1u);
    EXPECT_EQ(last_shown().kind, "save_file");
    EXPECT_EQ(last_shown().title, "Salvar QR PIX");

    // The chosen name has no extension, and the page adds ".png".
    const std::filesystem::path chosen = paths().BASE_DIR / "cobranca";
    dialogs().reply_file(QString::fromStdString(chosen.string()));
    page->save_png_button()->click();
    const std::filesystem::path png = paths().BASE_DIR / "cobranca.png";
    EXPECT_EQ(last_shown().kind, "information");
    EXPECT_EQ(last_shown().text.toStdString(), "QR Code salvo em:\n" + png.string());
    const QImage written(QString::fromStdString(png.string()));
    ASSERT_FALSE(written.isNull());
    EXPECT_EQ(written.size(), page->current_qr_image().size()) << "full resolution, not the 300-pixel view";
    EXPECT_GT(written.width(), 300);
    // Decoding the PNG must give back the payload text.
    EXPECT_EQ(test::read_qr_png(png, payload), payload);
}

TEST_F(PixPageTest, CounterButtonChoosesPixShowsThePageAndGenerates) {
    write_config({{"pix_key", "pix@grafica.com.br"}, {"pix_name", "Grafica"}});
    start_with_counter({{"pdv", page_of<pos::PdvPage>()}, {"pix", page_of<PixPage>()}});
    pos::PdvPage* pdv = counter();
    ASSERT_NE(pdv, nullptr);
    // Starting from another payment method makes the switch to PIX observable.
    pdv->select_payment_method(u8("Dinheiro"));
    // 2.5 m² at 25.90 gives 64.75, the amount expected on the page and in field 54.
    app().cart = {item("Lona", "2.5", "25.90", "sqm")};
    pdv->refresh_cart();

    // A single call selects PIX in the combo, shows the PIX page and generates the code.
    pdv->open_pix_for_current_sale();
    EXPECT_EQ(pdv->payment_combo()->currentText(), "PIX");
    EXPECT_EQ(app().current_page(), "pix");
    PixPage* page = app().page<PixPage>("pix");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->amount_entry()->text(), "64,75");
    const std::string payload = page->payload_box()->toPlainText().toStdString();
    EXPECT_NE(payload.find("540564.75"), std::string::npos) << payload;
    EXPECT_FALSE(page->current_qr_image().isNull());
    EXPECT_EQ(dialogs().shown.size(), 0u) << last_shown().text.toStdString();

    // Without a key the same button reports the missing key on the PIX page.
    stop();
    // Only the key is written, and it is empty; the cart below is set without refresh_cart.
    write_config({{"pix_key", ""}});
    start_with_counter({{"pdv", page_of<pos::PdvPage>()}, {"pix", page_of<PixPage>()}});
    app().cart = {item("Lona", "1", "10")};
    counter()->open_pix_for_current_sale();
    EXPECT_EQ(app().current_page(), "pix");
    // The failure is reported as an error while the PIX page is current.
    EXPECT_EQ(last_shown().kind, "error");
    EXPECT_EQ(last_shown().text, u8("Configure sua chave PIX antes de gerar o QR Code."));
}

}  // namespace
}  // namespace nimbra
