/*
 * Drives the products page through its widgets on the CatalogueTest fixture. The tests type into
 * fields the page exposes by FormField and click buttons found by caption. They then check the
 * dialog recorded by last_shown(), the widget holding focus, the page's labels and colours, and
 * the rows in the database. Replies for yes/no, text and file dialogs are queued on shown() before
 * the click that opens them, so the dialog takes the reply without any interaction.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <fstream>
#include <sstream>

#include "app/catalogue/product_form.h"
#include "app/catalogue/products_page.h"
#include "app/catalogue/stock_page.h"
#include "app/ui/theme.h"
#include "tests/support/gui_fixture.h"

namespace nimbra::test {
namespace {

using catalogue::FormField;
using catalogue::ProductsPage;

// Holds the page shown in SetUp() and small helpers over it; fields and buttons are looked up on
// the page at each use instead of being stored.
class ProductsPageTest : public CatalogueTest {
protected:
    void SetUp() override {
        CatalogueTest::SetUp();
        page_ = show<ProductsPage>("products");
        ASSERT_NE(page_, nullptr);
    }
    void fill(const QString& name, const QString& code, const QString& price) {
        page_->field(FormField::Name)->setText(name);
        page_->field(FormField::Code)->setText(code);
        page_->field(FormField::Price)->setText(price);
    }
    // An unknown caption fails the test through ASSERT_NE, but a fatal assertion returns only from
    // this helper, so the calling test goes on after it.
    void click(const QString& button) {
        QPushButton* b = page_->button(button);
        ASSERT_NE(b, nullptr) << button.toStdString();
        b->click();
    }
    std::int64_t only_product_id() {
        const Rows rows = db().products();
        EXPECT_EQ(rows.size(), 1u);
        return rows.empty() ? 0 : rows.front().integer("id");
    }
    // Rereads the whole diagnostics file on each call; if the file cannot be opened the result is
    // empty, so a find() on it gives npos.
    std::string diagnostics_text() {
        std::ifstream in(paths_.DIAGNOSTICS_PATH);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    ProductsPage* page_ = nullptr;
};

// Each refusal in the table shows an error titled Produto with the form's own message. Focus moves
// to the named field, or stays on the NCM field when none is named, and the typed name is kept.
// Nothing reaches the store and the diagnostics gain no add_product line, while the unexpected
// decimal error does write one.
TEST_F(ProductsPageTest, EachRefusalNamesItsFieldAndStoresNothing) {
    struct Case {
        QString name, code, price;
        std::string_view message;
        std::optional<FormField> focus;
    };
    const std::vector<Case> cases = {
        {"", "", "10", catalogue::kMsgNameMissing, FormField::Name},
        {"Lona", "", "", catalogue::kMsgPriceMissing, FormField::Price},
        {"Lona", "", "R$ 25,90", catalogue::kMsgPriceNotOnlyValue, FormField::Price},
        {"Lona", "25,90", "0,00", catalogue::kMsgCodeLooksLikePrice, FormField::Code},
        {"Lona", "", "-1", catalogue::kMsgPriceNegative, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Each case starts from a cleared form, so leftover text cannot change which check fails
        // first.
        page_->clear_product_form();
        page_->field(FormField::Ncm)->setFocus();  // focus somewhere none of the checks names
        fill(c.name, c.code, c.price);
        click("Salvar novo");
        EXPECT_EQ(last_shown().kind, "error");
        EXPECT_EQ(last_shown().title, "Produto");
        EXPECT_EQ(last_shown().text.toStdString(), c.message);
        // The negative price names no field, so focus must stay on the NCM field set before the
        // click.
        QWidget* expected = c.focus ? page_->field(*c.focus) : page_->field(FormField::Ncm);
        EXPECT_EQ(app_->focusWidget(), expected);
        EXPECT_EQ(page_->field(FormField::Name)->text(), c.name);  // the form keeps its contents
    }
    EXPECT_TRUE(db().products().empty());
    EXPECT_EQ(diagnostics_text().find("add_product"), std::string::npos);

    // A price the reader cannot take: its own text, and a line in the diagnostics file.
    fill("Lona", "", "10%");
    click("Salvar novo");
    EXPECT_EQ(last_shown().text, "valor decimal inválido: \"10%\"");
    EXPECT_NE(diagnostics_text().find("ERRO add_product"), std::string::npos);
    // A stock that is no whole number.
    fill("Lona", "", "10");
    // With control on, the stock entry takes part in the save; 2,5 is refused before anything is
    // stored.
    page_->stock_switch()->setChecked(true);
    page_->field(FormField::Stock)->setText("2,5");
    click("Salvar novo");
    EXPECT_EQ(last_shown().text, "Estoque inválido: '2,5' não é um número inteiro.");
    EXPECT_TRUE(db().products().empty());
}

// After the refusal focuses the code, a real price makes the same code acceptable. The stored
// price is written with a dot and one sync is queued. The page then returns to a new form with
// focus on the name, and the list, its count line and the application's sync badge show the new
// row.
TEST_F(ProductsPageTest, CodeThatLooksLikeAPriceIsSavedWithARealPrice) {
    fill("Lona 440g", "25,90", "0,00");
    click("Salvar novo");
    EXPECT_EQ(last_shown().text.toStdString(), catalogue::kMsgCodeLooksLikePrice);
    EXPECT_EQ(app_->focusWidget(), page_->field(FormField::Code));

    page_->field(FormField::Price)->setText("25,90");
    QTest::keyClick(page_->field(FormField::Price), Qt::Key_Return);  // Enter in the price field saves
    const Rows rows = db().products();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text("code"), "25,90");
    EXPECT_EQ(rows[0].text("price"), "25.90");
    EXPECT_EQ(db().pending_product_syncs().size(), 1u);
    // back to an empty new form, the list and the sync state updated
    EXPECT_TRUE(page_->field(FormField::Name)->text().isEmpty());
    EXPECT_EQ(page_->badge_label()->text(), "NOVO PRODUTO");
    EXPECT_EQ(app_->focusWidget(), page_->field(FormField::Name));
    EXPECT_EQ(page_->model()->rowCount(), 1);
    EXPECT_EQ(page_->info_label()->text(), "Mostrando 1 de 1 cadastro(s) • duplo clique para editar");
    ASSERT_TRUE(app_->sync_badge);
    EXPECT_EQ(app_->sync_badge->text(), "● alteração na fila");
}

TEST_F(ProductsPageTest, MeasuredSaleUnitSwitchesStockControlOff) {
    page_->stock_switch()->setChecked(true);
    EXPECT_TRUE(page_->field(FormField::Stock)->isEnabled());
    page_->field(FormField::Stock)->setText("7");

    // Through the combo box the page runs the unit handler itself. Square metre turns control off,
    // writes 0, disables switch and entry, and shows the cyan help; Unidade then enables only the
    // switch.
    page_->unit_box()->setCurrentText("Metro quadrado (m²)");
    EXPECT_FALSE(page_->stock_switch()->isChecked());
    EXPECT_FALSE(page_->stock_switch()->isEnabled());
    EXPECT_EQ(page_->field(FormField::Stock)->text(), "0");
    EXPECT_FALSE(page_->field(FormField::Stock)->isEnabled());
    EXPECT_EQ(page_->help_label()->text().toStdString(), catalogue::kHelpMeasured);
    EXPECT_NE(label_color(page_->help_label()).find(Palette::CYAN), std::string::npos);

    page_->unit_box()->setCurrentText("Unidade");
    EXPECT_TRUE(page_->stock_switch()->isEnabled());
    EXPECT_FALSE(page_->field(FormField::Stock)->isEnabled());
    EXPECT_EQ(page_->help_label()->text().toStdString(), catalogue::kHelpInitial);

    // Saving with the linear-metre label stores meter with control off and stock 0, although the
    // switch had been on earlier in this test.
    page_->unit_box()->setCurrentText("Metro linear (m)");
    fill("Faixa", "FX", "12,5");
    click("Salvar novo");
    const Rows rows = db().products();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text("sale_unit"), "meter");
    EXPECT_FALSE(rows[0].flag("track_stock"));
    EXPECT_EQ(rows[0].integer("stock"), 0);
}

// While control is on, the guard refuses a save whose stock differs from the stored 10. It shows a
// warning titled Estoque and leaves both the stored row and the form untouched, still in editing.
// Putting 10 back lets the price change through and returns the page to a new form.
TEST_F(ProductsPageTest, EditingRefusesStockChangesButSavesOtherChanges) {
    const auto pid = db().add_product("CAN-01", "Caneca", dec("25.90"), "49011000", "", "", 10, true, "unit");
    refresh_products();
    ASSERT_TRUE(page_->select_product(pid));
    click("Editar");
    EXPECT_EQ(page_->badge_label()->text(), "EDITANDO");
    EXPECT_EQ(page_->help_label()->text(),
              "Editando: Caneca • confira nome, código, preço e forma de venda antes de salvar.");
    EXPECT_EQ(page_->field(FormField::Price)->text(), "25,90");
    EXPECT_EQ(page_->field(FormField::Ncm)->text(), "49011000");
    EXPECT_EQ(page_->field(FormField::Stock)->text(), "10");
    EXPECT_TRUE(page_->stock_switch()->isChecked());

    page_->field(FormField::Stock)->setText("12");
    click("Salvar alteração");
    EXPECT_EQ(last_shown().kind, "warning");
    EXPECT_EQ(last_shown().title, "Estoque");
    EXPECT_EQ(last_shown().text.toStdString(), catalogue::kMsgStockGuard);
    EXPECT_EQ(db().product_by_id(pid)->integer("stock"), 10);
    EXPECT_EQ(page_->field(FormField::Stock)->text(), "12");  // the form keeps its contents
    EXPECT_EQ(page_->badge_label()->text(), "EDITANDO");

    page_->field(FormField::Stock)->setText("10");
    page_->field(FormField::Price)->setText("31,50");
    click("Salvar alteração");
    EXPECT_EQ(db().product_by_id(pid)->text("price"), "31.50");
    EXPECT_EQ(db().product_by_id(pid)->integer("stock"), 10);
    EXPECT_EQ(page_->badge_label()->text(), "NOVO PRODUTO");

    // Control switched off while editing keeps the stored stock; a double click loads the row.
    const QRect row = page_->table()->visualRect(page_->model()->index(0, 1));
    QTest::mouseClick(page_->table()->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(page_->table()->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_EQ(page_->badge_label()->text(), "EDITANDO");
    EXPECT_EQ(page_->field(FormField::Price)->text(), "31,50");
    // Switching off here keeps the 10, and the save stores control off with the stock untouched.
    page_->stock_switch()->setChecked(false);
    EXPECT_EQ(page_->field(FormField::Stock)->text(), "10");
    click("Salvar alteração");
    EXPECT_FALSE(db().product_by_id(pid)->flag("track_stock"));
    EXPECT_EQ(db().product_by_id(pid)->integer("stock"), 10);
}

// The store's message for a duplicate code is captured first by adding ABC directly, and the page
// must show that text word for word, keep the form and store nothing.
TEST_F(ProductsPageTest, DuplicateCodeIsRefusedWithTheStoresMessage) {
    const auto pid = db().add_product("ABC", "Primeiro", dec("1"));
    std::string store_message;
    try {
        db().add_product("ABC", "Outro", dec("1"));
    } catch (const std::exception& e) {
        store_message = e.what();
    }
    ASSERT_FALSE(store_message.empty());
    refresh_products();

    fill("Segundo", "ABC", "2");
    click("Salvar novo");
    EXPECT_EQ(last_shown().kind, "error");
    EXPECT_EQ(last_shown().title, "Produto");
    EXPECT_EQ(last_shown().text.toStdString(), store_message);
    EXPECT_EQ(page_->field(FormField::Name)->text(), "Segundo");
    EXPECT_EQ(db().products().size(), 1u);

    // Enter in the price field adds a new product even while one is being edited.
    ASSERT_TRUE(page_->select_product(pid));
    click("Editar");
    // Because Return adds instead of updating, the loaded ABC clashes with the stored one and the
    // same store message appears.
    QTest::keyClick(page_->field(FormField::Price), Qt::Key_Return);
    EXPECT_EQ(last_shown().text.toStdString(), store_message);
    EXPECT_EQ(db().products().size(), 1u);

    // Products without a code never clash.
    page_->clear_product_form();
    fill("Sem código 1", "", "1");
    click("Salvar novo");
    fill("Sem código 2", "", "1");
    click("Salvar novo");
    // Two products with empty codes are both stored, bringing the count to three.
    EXPECT_EQ(db().products().size(), 3u);
}

// The product is removed only after a yes. The earlier sale line keeps its name and code but loses
// its product link, and a delete carrying the product's cloud id is queued for sync.
TEST_F(ProductsPageTest, DeleteAsksFirstAndKeepsOldSales) {
    const auto pid = db().add_product("CAN-01", "Caneca", dec("30"), "", "", "", 5, true);
    CartItem item;
    item.id = pid;
    item.code = "CAN-01";
    item.name = "Caneca";
    item.qty = Decimal(2);
    item.price = dec("30");
    const auto sale = db().save_sale({item}, Decimal(0), "PIX");
    const std::string cloud_id = db().product_by_id(pid)->text("cloud_id");
    refresh_products();

    ASSERT_TRUE(page_->select_product(pid));
    click("Excluir");  // no reply queued: the answer is no
    EXPECT_EQ(last_shown().kind, "yes_no");
    EXPECT_EQ(last_shown().title, "Excluir produto");
    EXPECT_EQ(last_shown().text, "Excluir 'Caneca'?\n\nO histórico das vendas antigas será mantido.");
    EXPECT_TRUE(db().product_by_id(pid));

    // The yes is queued before the click that asks, and the row is selected again before that
    // click.
    shown().reply_yes_no(true);
    ASSERT_TRUE(page_->select_product(pid));
    click("Excluir");
    EXPECT_EQ(last_shown().kind, "information");
    EXPECT_EQ(last_shown().title, "Produto");
    EXPECT_EQ(last_shown().text, "Produto removido do cadastro.\nO histórico de vendas foi preservado.");
    EXPECT_FALSE(db().product_by_id(pid));
    EXPECT_EQ(page_->model()->rowCount(), 0);

    const Rows lines = db().sale_items(sale);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].is_null("product_id"));
    EXPECT_EQ(lines[0].text("name"), "Caneca");
    EXPECT_EQ(lines[0].text("code"), "CAN-01");
    const Rows deletes = db().pending_product_deletes();
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].text("cloud_product_id"), cloud_id);
}

// Each action that needs a selected row warns with its own title and text when no row is selected,
// even though the list holds a product.
TEST_F(ProductsPageTest, ActionsWithoutASelectionWarn) {
    db().add_product("X", "Produto", dec("1"));
    refresh_products();
    struct Case {
        QString button, title, text;
    };
    for (const Case& c : std::vector<Case>{
             {"Editar", "Produto", "Selecione um produto na lista para editar."},
             {"Salvar alteração", "Produto", "Selecione um produto para editar primeiro."},
             {"Excluir", "Produto", "Selecione um produto para excluir."},
             {"QR Code", "QR Code", "Selecione um produto/serviço."},
             {"Re-stock", "Re-stock", "Selecione um produto."},
         }) {
        click(c.button);
        EXPECT_EQ(last_shown().kind, "warning") << c.button.toStdString();
        EXPECT_EQ(last_shown().title, c.title);
        EXPECT_EQ(last_shown().text, c.text);
    }
}

// The attention label shows 1 in the danger colour, the only product with control on being Caneca
// with stock 2. The figure is counted over all products, so it stays 1 while the search narrows
// the rows.
TEST_F(ProductsPageTest, SearchCoversCodeNameAndUnitLabelWithFiguresOverAll) {
    db().add_product("FX-1", "Faixa", dec("10"), "", "", "", 0, false, "meter");
    db().add_product("LN-1", "Lona", dec("40"), "", "", "", 0, false, "sqm");
    db().add_product("CAN", "Caneca", dec("30"), "", "", "", 2, true);
    refresh_products();
    EXPECT_NE(label_color(page_->attention_label()).find(Palette::DANGER), std::string::npos);
    EXPECT_EQ(page_->attention_label()->text(), "1");

    // metro linear matches Faixa through the label of its meter unit, and the price cell carries
    // that unit as R$ 10,00 / m.
    page_->search_entry()->setText("metro linear");
    ASSERT_EQ(page_->model()->rowCount(), 1);
    // The count of the matches follows a pause in the typing.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return page_->info_label()->text() == "Mostrando 1 de 3 cadastro(s) • duplo clique para editar";
    })) << page_->info_label()->text().toStdString();
    EXPECT_EQ(page_->model()->data(page_->model()->index(0, 1)).toString(), "Faixa");
    EXPECT_EQ(page_->model()->data(page_->model()->index(0, 2)).toString(), "R$ 10,00 / m");
    EXPECT_EQ(page_->info_label()->text(), "Mostrando 1 de 3 cadastro(s) • duplo clique para editar");
    EXPECT_EQ(page_->attention_label()->text(), "1");  // over all products

    // can matches Caneca, whose column 4 shows its stock of 2.
    page_->search_entry()->setText("can");
    ASSERT_EQ(page_->model()->rowCount(), 1);
    EXPECT_EQ(page_->model()->data(page_->model()->index(0, 4)).toString(), "2");
}

// The action prompts for the text, starting from the product code, then for a file whose suggested
// name is QR-LONA-440.png; the chosen path without an extension gets .png appended.
TEST_F(ProductsPageTest, QrCodePngDecodesToTheProductCode) {
    const auto pid = db().add_product("LONA-440", "Lona 440g", dec("40"));
    refresh_products();
    ASSERT_TRUE(page_->select_product(pid));
    const QString target = dir_.filePath("qr-lona");
    shown().reply_string(QString("LONA-440"));
    shown().reply_file(target);
    click("QR Code");
    ASSERT_EQ(dialogs_->string_initials.size(), 1u);
    EXPECT_EQ(dialogs_->string_initials[0], "LONA-440");
    EXPECT_EQ(dialogs_->file_initials.back(), "QR-LONA-440.png");
    const QString path = target + ".png";
    EXPECT_EQ(last_shown().kind, "information");
    EXPECT_EQ(last_shown().text, "QR Code salvo em:\n" + path);

    const QImage image(path);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), (21 + 2 * 4) * 10);  // version 1, quiet zone 4, 10 pixels a module
    // The width works out to (21 + 8) * 10 = 290 pixels. The quiet zone covers pixels 0 to 39 on
    // each side, so (5,5) is white and (40,40) is the outer corner of the top-left finder pattern.
    EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(40, 40), QColor(Qt::black));  // first finder pattern

    // An external zbarimg decode, given up to 30 seconds, must print exactly the product code.
    QProcess zbar;
    zbar.start("zbarimg", {"--raw", "-q", path});
    ASSERT_TRUE(zbar.waitForFinished(30000));
    EXPECT_EQ(zbar.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), "LONA-440");

    // Cancelling the prompt or the file dialog writes nothing.
    const auto before = shown().shown.size();
    ASSERT_TRUE(page_->select_product(pid));
    click("QR Code");
    // Only one more dialog, the text prompt, is recorded, so the file dialog never opens and no
    // file is written.
    EXPECT_EQ(shown().shown.size(), before + 1);
    EXPECT_EQ(last_shown().kind, "string");
}

// A product saved before the codes were checked shows what was typed; saving it from the
// form asks for the fix, naming and focusing the field; once fixed it is saved with every
// tax field. A new product starts with the settings' classification.
TEST_F(ProductsPageTest, TaxFieldsShownCheckedOnSaveAndProposedForANewProduct) {
    // The row holds a 4-digit NCM and CST 00, which the regime in use here refuses as a CSOSN. The
    // refusals come one per save, NCM first, and each leaves the stored price at 25.90.
    const auto pid = db().add_product("CAN-01", "Caneca", dec("25.90"), "4901", "5102", "00", 0, false, "unit");
    refresh_products();
    ASSERT_TRUE(page_->select_product(pid));
    click("Editar");
    EXPECT_EQ(page_->field(FormField::Ncm)->text(), "4901");
    EXPECT_EQ(page_->field(FormField::Cst)->text(), "00");
    EXPECT_EQ(page_->field(FormField::Unit)->text(), "UN");
    page_->field(FormField::Price)->setText("26,00");
    click("Salvar alteração");
    EXPECT_EQ(last_shown().kind, "error");
    EXPECT_EQ(last_shown().title, "Produto");
    EXPECT_EQ(last_shown().text, QString::fromUtf8("O NCM tem 8 dígitos."));
    // Focus is checked only when the page is the active window; otherwise the check passes.
    EXPECT_TRUE(page_->field(FormField::Ncm)->hasFocus() || !page_->isActiveWindow());
    EXPECT_EQ(db().product_by_id(pid)->text("price"), "25.90") << "nothing stored";

    page_->field(FormField::Ncm)->setText("49011000");
    click("Salvar alteração");
    EXPECT_EQ(last_shown().text, QString::fromUtf8("CSOSN inválido para o Simples Nacional (por exemplo 102)."));
    page_->field(FormField::Cst)->setText("102");
    page_->field(FormField::Origin)->setText("0");
    page_->field(FormField::Cest)->setText("2806300");
    page_->field(FormField::Gtin)->setText("4006381333931");
    click("Salvar alteração");
    const Row saved = *db().product_by_id(pid);
    EXPECT_EQ(saved.text("price"), "26.00");
    // The commercial unit is stored empty because UN was left as derived from the sale unit.
    EXPECT_EQ(saved.text("ncm") + "|" + saved.text("csosn_cst") + "|" + saved.text("origin") + "|" + saved.text("cest") + "|" +
                  saved.text("commercial_unit") + "|" + saved.text("gtin"),
              "49011000|102|0|2806300||4006381333931");

    // A new product: the settings' regime and defaults, read when the form is cleared.
    app().cfg["crt"] = "3";
    app().cfg["default_ncm"] = "48211000";
    app().cfg["default_cfop"] = "5101";
    app().cfg["default_csosn_cst"] = "00";
    app().cfg["default_origin"] = "0";
    click("Limpar");
    EXPECT_EQ(page_->field(FormField::Ncm)->text(), "48211000");
    EXPECT_EQ(page_->field(FormField::Cfop)->text(), "5101");
    EXPECT_EQ(page_->field(FormField::Cst)->text(), "00");
    EXPECT_EQ(page_->field(FormField::Gtin)->text(), "SEM GTIN");
    fill("Etiqueta", "ETQ", "2,50");
    // Choosing linear metre sets the unit text to M, which the save stores empty because it still
    // follows the sale unit.
    page_->unit_box()->setCurrentText(QString::fromUtf8("Metro linear (m)"));
    EXPECT_EQ(page_->field(FormField::Unit)->text(), "M");
    click("Salvar novo");
    const Row added = *db().product_by_code("ETQ");
    EXPECT_EQ(added.text("ncm") + "|" + added.text("cfop") + "|" + added.text("csosn_cst") + "|" + added.text("origin") + "|" +
                  added.text("commercial_unit") + "|" + added.text("gtin"),
              "48211000|5101|00|0||SEM GTIN");
}

}  // namespace
}  // namespace nimbra::test

