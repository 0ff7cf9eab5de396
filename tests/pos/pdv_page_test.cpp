// The counter page offscreen over a real store: its regions and texts, the catalogue list
// and its filter, lookups by code and name, the cart's row operations, the closing panel
// and the window's F-keys.
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTableView>

#include "app/pos/catalogue_widget.h"
#include "app/pos/measure_dialog.h"
#include "tests/support/gui_fixture.h"

namespace nimbra {
namespace {

using test::CounterTest;
using test::q;

// Text of a table cell.
std::string cell(QTableView* table, int row, int column) {
    // Reads the display role through the view's model, so the check covers the formatted text the
    // table shows, such as "R$ 77,70", not the stored number.
    return table->model()->index(row, column).data().toString().toStdString();
}

// Selects a whole cart row through the selection model, the same place the row buttons and F4 look
// for their target. ClearAndSelect drops any earlier selection, so exactly one row is picked.
void select_cart_row(pos::PdvPage& page, int row) {
    page.cart_table()->selectionModel()->select(page.cart_model()->index(row, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Makes the main window active, then sends the key to whichever widget holds focus, or to the
// window if none does. F-keys therefore travel the same path as real typing, instead of being
// handed to the page directly.
void key(App& app, int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QApplication::setActiveWindow(&app);
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &app;
    QTest::keyClick(target, static_cast<Qt::Key>(k), mods);
}

// An empty subclass that only gives this file's tests their own suite name on the shared
// CounterTest fixture.
class PdvPageTest : public CounterTest {};

// Checks the page as first shown with an empty cart. Every fixed text and button must exist, the
// fields must hold their defaults, and the tables must have their headings and widths.
TEST_F(PdvPageTest, RegionsTextsAndWidgets) {
    pos::PdvPage& p = page();
    // Each text must be found on some label. The streamed text names the one that is missing.
    for (const char* text :
         {"●  FRENTE DE CAIXA", "VENDA EM ANDAMENTO", "CAIXA 01    •    Operador", "F2  CÓDIGO / PRODUTO", "QTD",
          "ITENS REGISTRADOS", "0 itens", "Aguardando leitura do primeiro produto", "CONSULTA RÁPIDA DE PRODUTOS",
          "FECHAMENTO DA VENDA", "TOTAL A PAGAR", "R$ 0,00", "Subtotal: R$ 0,00", "Itens: 0 linha(s)",
          "Desconto: R$ 0,00", "FORMA DE PAGAMENTO", "PIX: gere o QR Code antes de confirmar.", "DESCONTO (R$)",
          "VALOR RECEBIDO (DINHEIRO)", "Troco: R$ 0,00", "▧ impressora"})
        EXPECT_TRUE(has_label(&p, q(text))) << text;
    for (const char* text :
         {"ADICIONAR ↵", "− 1", "＋ 1", "ALTERAR MEDIDA / QTD", "F4  REMOVER", "＋  Adicionar produto selecionado", "PIX",
          "DINHEIRO", "CRÉDITO", "DÉBITO", "0", "5%", "10%", "◇ PIX QR", "▧ VER CUPOM",
          "Solicitar NFC-e (se configurada)", "F8   FINALIZAR VENDA", "F9   FINALIZAR + IMPRIMIR", "F2  CONSULTAR",
          "F4  EXCLUIR ITEM", "F6  LIMPAR VENDA", "F7  ORÇAMENTO", "F9  FINALIZAR / IMPRIMIR"})
        EXPECT_NE(button(&p, text), nullptr) << text;

    EXPECT_EQ(p.quick_code_entry()->placeholderText(), q("Passe o leitor de código de barras ou digite o nome..."));
    // Sizes that fit what they show (ui_layout_test checks them at 1366 x 700).
    EXPECT_EQ(p.quick_code_entry()->height(), 40);
    // QTD starts at 1, so a scan with nothing typed there adds one piece.
    EXPECT_EQ(p.add_qty_entry()->text(), "1");
    // The QTD field may be no narrower than its size hint, so its digits are never clipped.
    EXPECT_GE(p.add_qty_entry()->width(), p.add_qty_entry()->minimumSizeHint().width());
    EXPECT_EQ(p.add_button()->width(), 132);
    EXPECT_EQ(p.search_entry()->placeholderText(), q("Filtrar lista..."));
    EXPECT_LE(p.search_entry()->width(), 215);
    // Both money fields start at zero written with a comma, the format the totals code reads.
    EXPECT_EQ(p.discount_entry()->text(), "0,00");
    EXPECT_EQ(p.received_entry()->text(), "0,00");
    EXPECT_FALSE(p.fiscal_switch()->isChecked());
    // A short window's buttons give up height, never below what their text needs.
    for (QPushButton* b : {p.finalize_button(), p.finalize_print_button()})
        EXPECT_GE(b->height(), b->fontMetrics().height() + 8) << b->text().toStdString();
    // Collects the combo entries in their order. That order fixes the index 4 of "Outro" used in
    // ClosingPanel. PIX must be chosen first, and its method button marked through the "selected"
    // property.
    QStringList methods;
    for (int i = 0; i < p.payment_combo()->count(); ++i) methods << p.payment_combo()->itemText(i);
    EXPECT_EQ(methods, (QStringList{"PIX", "Dinheiro", q("Crédito"), q("Débito"), "Outro", "Misto"}));
    EXPECT_EQ(p.payment_combo()->currentText(), "PIX");
    EXPECT_TRUE(p.method_button("PIX")->property("selected").toBool());

    // Table headings, widths and the two hidden catalogue columns.
    struct Column {
        QTableView* table;
        int column;
        const char* heading;
        int width;  // 0: hidden
    };
    // Only the columns listed here have a fixed width or are hidden. Cart column 0 and catalogue
    // column 1 are checked separately below.
    const std::vector<Column> columns = {
        {p.cart_table(), 1, "QTD / MEDIDA", 120},  {p.cart_table(), 2, "UNITÁRIO", 120},
        {p.cart_table(), 3, "TOTAL R$", 130},      {p.product_tree(), 0, "CÓDIGO", 110},
        {p.product_tree(), 2, "PREÇO", 130},       {p.product_tree(), 3, "UNIDADE", 0},
        {p.product_tree(), 4, "ESTOQUE", 0},
    };
    // Every heading must match. A zero width means the column must be hidden. Other widths are
    // compared only when the header does not size the section to its contents, because a fitted
    // width depends on the text.
    for (const auto& c : columns) {
        EXPECT_EQ(c.table->model()->headerData(c.column, Qt::Horizontal).toString(), q(c.heading));
        // A short window sizes the cart's figures to their contents.
        const bool fitted = c.table->horizontalHeader()->sectionResizeMode(c.column) == QHeaderView::ResizeToContents;
        if (c.width == 0) {
            EXPECT_TRUE(c.table->isColumnHidden(c.column)) << c.heading;
        } else if (!fitted) {
            EXPECT_EQ(c.table->columnWidth(c.column), c.width) << c.heading;
        }
    }
    EXPECT_EQ(p.cart_table()->model()->headerData(0, Qt::Horizontal).toString(), q("PRODUTO / MEDIDAS"));
    // The cart's product column stretches to take whatever width the fixed figure columns leave.
    EXPECT_EQ(p.cart_table()->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
    EXPECT_EQ(p.product_tree()->model()->headerData(1, Qt::Horizontal).toString(), q("DESCRIÇÃO"));
    // 40-pixel rows, 32 on a short window (eight lines in view at 1366 x 700).
    EXPECT_EQ(p.cart_table()->verticalHeader()->defaultSectionSize(), p.height() < 640 ? 32 : TABLE_ROW_HEIGHT);

    // Every accessor the other tests rely on must return a widget.
    for (const QWidget* w : std::initializer_list<const QWidget*>{p.quick_code_entry(), p.search_entry(), p.cart_table(),
                                                             p.discount_entry(), p.received_entry(), p.product_tree(),
                                                             p.printer_label()})
        EXPECT_NE(w, nullptr);
}

// The header shows the signed-in address only up to the "@".
TEST_F(PdvPageTest, OperatorIsTheAddressBeforeTheAtSign) {
    app_->current_user_email = "maria.silva@grafica.com.br";
    app_->show_main();
    EXPECT_TRUE(has_label(counter(), q("CAIXA 01    •    maria.silva")));
}

// A chosen name is trimmed, shown and saved. A name that is too long is refused with the earlier
// one kept. An empty answer goes back to the account.
TEST_F(PdvPageTest, TheOperatorChosenAtTheHeaderIsSavedAndShown) {
    app_->current_user_email = "maria.silva@grafica.com.br";
    app_->show_main();
    pos::PdvPage* p = counter();
    // Queues the answer for the next text prompt, then clicks the header button that opens it.
    const auto choose = [&](const char* typed) {
        dialogs().reply_string(q(typed));
        p->operator_button()->click();
    };
    choose("  Ana  ");
    EXPECT_EQ(p->operator_label()->text(), q("CAIXA 01    •    Ana"));
    EXPECT_EQ(config_file()["counter_operator"], "Ana");
    EXPECT_EQ(context().operator_name(), "Ana");
    // string_initials records the text each prompt opened with. Before any name is chosen it is
    // empty.
    EXPECT_EQ(dialogs_->string_initials.back(), "");

    choose("Um nome comprido demais para o cabeçalho");
    EXPECT_EQ(last_box(), "warning|Operador|Use um nome de até 30 caracteres.");
    EXPECT_EQ(config_file()["counter_operator"], "Ana");
    // Once "Ana" is saved, the next prompt opens already filled with it, even though that answer
    // is then refused.
    EXPECT_EQ(dialogs_->string_initials.back(), "Ana");

    // Empty: the signed-in account again.
    choose("");
    EXPECT_EQ(p->operator_label()->text(), q("CAIXA 01    •    maria.silva"));
    EXPECT_EQ(config_file()["counter_operator"], "");
    // The label shows the part before "@", but the context's operator_name falls back to the full
    // address.
    EXPECT_EQ(context().operator_name(), "maria.silva@grafica.com.br");
}

// The catalogue list reads the store, sorts by name and formats prices and units. Its filter
// queries the store on every change.
TEST_F(PdvPageTest, CatalogueListFiltersInTheStore) {
    add_product("LONA-440", "Lona 440g", "25.90", "sqm");
    add_product("", "Adesivo vinil", "12.50", "meter");
    add_product("CAN-1", "Caneta azul", "3.00", "unit", 7, true);
    refresh_products();
    QTableView* list = page().product_tree();
    // A product with an empty code still gets listed, with an empty code cell.
    ASSERT_EQ(list->model()->rowCount(), 3);
    // Name order; the formatted price carries the unit of products sold by measure.
    const std::vector<std::vector<std::string>> expected = {
        {"", "Adesivo vinil", "R$ 12,50 / m", "Metro linear (m)", "Livre"},
        {"CAN-1", "Caneta azul", "R$ 3,00", "Unidade", "7"},
        {"LONA-440", "Lona 440g", "R$ 25,90 / m²", "Metro quadrado (m²)", "Livre"},
    };
    // Every cell is compared, including columns 3 and 4, which the view hides but the model still
    // holds. The product added with 7 and true shows "7" in column 4, and the others show "Livre".
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ(cell(list, r, c), expected[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]) << r << c;

    struct Case {
        const char* typed;
        int rows;
    };
    // Each case gives the typed filter and the rows expected. Case and outer spaces make no
    // difference, "a" matches all three products, and an empty filter shows the whole list.
    for (const Case& c : std::vector<Case>{{"440 lona", 1}, {"440g lona", 0}, {"  CANETA ", 1}, {"a", 3}, {"", 3}}) {
        page().search_entry()->setText(q(c.typed));
        EXPECT_EQ(list->model()->rowCount(), c.rows) << c.typed;
    }

    // Each key filters in the store, so a product added since the last reload is found too.
    const std::int64_t added = add_product("LONA-280", "Lona 280g", "19.90", "sqm");
    // The row added after the last reload appears as soon as the keys are typed, with no
    // refresh_products call between.
    QTest::keyClicks(page().search_entry(), "lona");
    ASSERT_EQ(list->model()->rowCount(), 2);
    EXPECT_EQ(cell(list, 0, 1), "Lona 280g");
    // A listed row is not read again until its change is announced or the list reloaded.
    db().connection().exec("UPDATE products SET name = 'Lona 280g fosca' WHERE id = " + std::to_string(added));
    EXPECT_EQ(cell(list, 0, 1), "Lona 280g");
    // Announcing the id through products_changed makes the list read that row again.
    app_->events.products_changed(RowSet::of({added}));
    EXPECT_EQ(cell(list, 0, 1), "Lona 280g fosca");
    db().connection().exec("UPDATE products SET price = '18.00' WHERE id = " + std::to_string(added));
    // A full reload also reformats the price, here 18,00 per m².
    refresh_products();
    EXPECT_EQ(cell(list, 0, 2), "R$ 18,00 / m²");
}

// The code is trimmed and compared without regard to case. It picks only the exact code, not the
// product whose name contains it.
TEST_F(PdvPageTest, ScanByCodeInAnotherCase) {
    add_product("LONA-440", "Lona 440g", "25.90");
    add_product("KIT-9", "Kit lona-440 acabamento", "9.00");
    refresh_products();
    EXPECT_EQ(page().cart_hint_label()->text(), q("Aguardando leitura do primeiro produto"));
    scan("  lona-440 ");
    ASSERT_EQ(app_->cart.size(), 1u);
    // The hint under the cart's title follows the cart.
    EXPECT_EQ(page().cart_hint_label()->text(), q("Último item: Lona 440g • 1"));
    EXPECT_EQ(app_->cart[0].name, "Lona 440g");
    // No dialog was shown, so the exact code match was not treated as ambiguous with KIT-9.
    EXPECT_EQ(dialogs().shown.size(), 0u);
    // After a successful add the code field is emptied and keeps focus, ready for the next scan.
    EXPECT_EQ(page().quick_code_entry()->text(), "");
    EXPECT_EQ(QApplication::focusWidget(), page().quick_code_entry());

    // A second scan with a quantity merges into the row and the QTD field goes back to 1.
    scan("LONA-440", "2");
    // Rescanning the same code merges into the row: 1 + 2 = 3 pieces, and 3 × 25,90 = 77,70.
    ASSERT_EQ(app_->cart.size(), 1u);
    EXPECT_EQ(app_->cart[0].qty, Decimal(3));
    EXPECT_EQ(page().add_qty_entry()->text(), "1");
    EXPECT_EQ(cell(page().cart_table(), 0, 1), "3");
    EXPECT_EQ(cell(page().cart_table(), 0, 3), "R$ 77,70");
    // The badge and the items line count cart rows, not pieces, so 3 pieces on one row still read
    // as 1.
    EXPECT_EQ(page().count_badge()->text(), q("1 item(ns)"));
    EXPECT_EQ(page().items_label()->text(), q("Itens: 1 linha(s)"));
    EXPECT_EQ(page().total_label()->text(), q("R$ 77,70"));
    EXPECT_EQ(page().cart_hint_label()->text(), q("Último item: Lona 440g • 3"));
    // clear_cart asks for confirmation. The queued yes lets it empty the cart, and the hint goes
    // back to waiting.
    dialogs().reply_yes_no(true);
    page().clear_cart();
    EXPECT_EQ(page().cart_hint_label()->text(), q("Aguardando leitura do primeiro produto"));
}

// Text that is not a code is looked up by name. Every refusal keeps the typed code so the operator
// can correct it.
TEST_F(PdvPageTest, LookupByNameAndItsRefusals) {
    add_product("C1", "Caneta azul", "3.00");
    add_product("C2", "Caneta preta", "3.50");
    refresh_products();

    struct Case {
        // Text typed into the code field.
        const char* code;
        // Text typed into QTD.
        const char* qty;
        std::string box;  // empty: none
        // Cart size expected after the case. The cases share one cart, so this runs on from the
        // previous one.
        std::size_t cart_size;
        // Text the code field must hold afterwards.
        const char* code_after;
    };
    // The cases run in order. "PRETA" matches one name and adds the only row, and every later case
    // leaves the cart at 1.
    const std::vector<Case> cases = {
        {"caneta", "1",
         "warning|Produto ambíguo|Há mais de um produto com esse nome.\nDigite o código exato ou selecione o correto no "
         "catálogo.",
         0, "caneta"},
        {"PRETA", "1", "", 1, ""},
        {"papel", "1", "warning|Venda|Nenhum produto encontrado para: papel", 1, "papel"},
        {"C1", "abc", "warning|Quantidade|Quantidade inválida.", 1, "C1"},
        {"C1", "0", "warning|Quantidade|A quantidade deve ser maior que zero.", 1, "C1"},
        {"   ", "1", "", 1, "   "},
    };
    for (const Case& c : cases) {
        // Forgets earlier dialogs so that last_box reports only this case. "none" is what it gives
        // when nothing was shown.
        dialogs().clear();
        scan(c.code, c.qty);
        EXPECT_EQ(c.box.empty() ? std::string("none") : c.box, last_box()) << c.code;
        EXPECT_EQ(app_->cart.size(), c.cart_size) << c.code;
        EXPECT_EQ(page().quick_code_entry()->text(), q(c.code_after)) << c.code;
    }
    // The ambiguous text went into the catalogue filter, which shows the candidates.
    EXPECT_EQ(page().search_entry()->text(), "caneta");
    EXPECT_EQ(page().product_tree()->model()->rowCount(), 2);
    // An empty code field only takes the focus.
    EXPECT_EQ(QApplication::focusWidget(), page().quick_code_entry());
    EXPECT_EQ(app_->cart[0].name, "Caneta preta");
}

// Adding from the catalogue takes the selected row and the QTD field's value, and checks stock
// against the store.
TEST_F(PdvPageTest, AddingFromTheCatalogue) {
    add_product("C1", "Caneta azul", "3.00", "unit", 3, true);
    refresh_products();
    // With no row selected the button only warns.
    page().add_selected_button()->click();
    EXPECT_EQ(last_box(), "warning|Venda|Selecione um produto ou serviço.");

    page().add_qty_entry()->setText("2");
    page().product_tree()->selectRow(0);
    page().add_selected_button()->click();
    ASSERT_EQ(app_->cart.size(), 1u);
    EXPECT_EQ(app_->cart[0].qty, Decimal(2));
    EXPECT_EQ(page().add_qty_entry()->text(), "2");  // kept for the next add
    // Stock 3 with 2 in the cart: two more are refused with the store's stock.
    page().product_tree()->selectRow(0);
    page().add_selected_button()->click();
    // 2 in the cart plus 2 more would exceed 3, so the add is refused. The message reports the
    // store's stock of 3, not the 1 still free.
    EXPECT_EQ(last_box(), "error|Venda|Estoque insuficiente para Caneta azul. Disponível: 3.");
    EXPECT_EQ(app_->cart[0].qty, Decimal(2));
}

// A product sold by area or length opens the measurement dialog. The dialog's result replaces the
// QTD quantity.
TEST_F(PdvPageTest, MeasuredProductsGoThroughTheDialog) {
    add_product("LONA", "Lona 440g", "25.90", "sqm");
    add_product("FAIXA", "Faixa", "10.00", "meter");
    refresh_products();

    // Registers a handler for the next MeasurementDialog that opens. all_modals_seen later
    // confirms it ran.
    when_modal<pos::MeasurementDialog>([](pos::MeasurementDialog* d) {
        EXPECT_EQ(d->windowTitle(), q("Calculadora de lona"));
        // At least the designed size, taller when the fonts need it (never squeezed).
        EXPECT_EQ(d->width(), 500);
        EXPECT_GE(d->height(), 520);
        EXPECT_GE(d->height(), d->minimumSizeHint().height());
        for (const char* text : {"CALCULADORA DE LONA • m²", "Lona 440g", "Preço: R$ 25,90 por m²",
                                 "Medidas informadas em", "LARGURA", "ALTURA", "QUANTIDADE DE PEÇAS"})
            EXPECT_TRUE(has_label(d, q(text))) << text;
        EXPECT_EQ(d->result_label()->text(), q("1 m² • R$ 25,90"));
        d->unit_combo()->setCurrentText(q("Centímetros"));
        d->width_entry()->setText("150");
        d->height_entry()->setText("80");
        d->pieces_entry()->setText("2");
        // 150 × 80 cm is 1,5 × 0,8 = 1,2 m² per piece. Two pieces make 2,4 m², and 2,4 × 25,90 =
        // 62,16.
        EXPECT_EQ(d->result_label()->text(), q("2,4 m² • R$ 62,16"));
        EXPECT_EQ(d->detail_label()->text(), q("1,2 m² por peça  •  2 peça(s)"));
        // An empty measure disables the add button. Typing it back enables the button again.
        d->width_entry()->clear();
        EXPECT_EQ(d->result_label()->text(), q("Preencha as medidas"));
        EXPECT_EQ(d->detail_label()->text(), q("Use valores maiores que zero."));
        EXPECT_FALSE(d->add_button()->isEnabled());
        d->width_entry()->setText("150");
        EXPECT_TRUE(d->add_button()->isEnabled());
        d->add_button()->click();
    });
    // "abc2" is refused before any lookup, so the dialog does not open and its handler stays
    // pending.
    scan("lona", "abc2");
    // The QTD field is validated before the lookup even for a product sold by measure.
    EXPECT_EQ(last_box(), "warning|Quantidade|Quantidade inválida.");
    EXPECT_TRUE(app_->cart.empty());
    // QTD 5 passes the check but is not used: the row gets the dialog's 2,4 m².
    scan("lona", "5");
    EXPECT_TRUE(all_modals_seen());
    ASSERT_EQ(app_->cart.size(), 1u);
    EXPECT_EQ(app_->cart[0].qty, Decimal::parse("2.4"));
    // The description carries the measurements, the quantity shows the area with its unit, and the
    // unit price is per m².
    EXPECT_EQ(cell(page().cart_table(), 0, 0), "Lona 440g  •  1,5 x 0,8 m x 2 peça(s) = 2,4 m²");
    EXPECT_EQ(cell(page().cart_table(), 0, 1), "2,4 m²");
    EXPECT_EQ(cell(page().cart_table(), 0, 2), "R$ 25,90/m²");
    EXPECT_EQ(page().quick_code_entry()->text(), "");
    EXPECT_EQ(page().add_qty_entry()->text(), "1");

    // Cancelling still empties the code field and resets QTD.
    when_modal<pos::MeasurementDialog>([](pos::MeasurementDialog* d) {
        EXPECT_EQ(d->windowTitle(), q("Calculadora de metro"));
        EXPECT_EQ(d->width(), 500);
        EXPECT_GE(d->height(), 440);
        EXPECT_GE(d->height(), d->minimumSizeHint().height());
        EXPECT_TRUE(has_label(d, q("COMPRIMENTO EM METROS")));
        // The linear-metre dialog has a single length field and no unit combo. Its minimum height
        // is lower than the area dialog's.
        EXPECT_EQ(d->unit_combo(), nullptr);
        d->cancel_button()->click();
    });
    // Cancelling adds nothing, but still clears the code field and sets QTD back to 1.
    scan("FAIXA", "3");
    EXPECT_EQ(app_->cart.size(), 1u);
    EXPECT_EQ(page().quick_code_entry()->text(), "");
    EXPECT_EQ(page().add_qty_entry()->text(), "1");

    // Linear metres: 3,5 m x 2 pieces is its own row.
    when_modal<pos::MeasurementDialog>([](pos::MeasurementDialog* d) {
        // 3,5 m × 2 pieces = 7 m. This becomes a second row rather than merging with the first.
        d->length_entry()->setText("3,5");
        d->pieces_entry()->setText("2");
        QTest::mouseClick(d->add_button(), Qt::LeftButton);
    });
    scan("FAIXA");
    ASSERT_EQ(app_->cart.size(), 2u);
    EXPECT_EQ(app_->cart[1].measurement_note, "3,5 m x 2 peça(s) = 7 m");
    EXPECT_TRUE(all_modals_seen());
}

TEST_F(PdvPageTest, CartRowOperations) {
    add_product("A", "Papel A4", "30.00");
    add_product("C", "Caneta", "2.00", "unit", 2, true);
    add_product("L", "Lona", "20.00", "sqm");
    refresh_products();
    scan("A");
    scan("C");
    // The area dialog is accepted with the values it opens with.
    when_modal<pos::MeasurementDialog>([](pos::MeasurementDialog* d) { d->add_button()->click(); });
    scan("L");
    ASSERT_EQ(app_->cart.size(), 3u);

    // "＋ 1" beyond the stock of a tracked product warns and changes nothing.
    select_cart_row(page(), 1);
    // Caneta goes from 1 to 2, reaching its stock of 2.
    button(&page(), "＋ 1")->click();
    EXPECT_EQ(app_->cart[1].qty, Decimal(2));
    // The change cleared the selection, so the row is selected again. A third piece is then
    // refused.
    select_cart_row(page(), 1);
    button(&page(), "＋ 1")->click();
    EXPECT_EQ(last_box(), "warning|Quantidade|Estoque disponível: 2");
    // A refusal leaves the row selected; a change redraws the table with no row selected.
    button(&page(), "− 1")->click();
    EXPECT_EQ(app_->cart[1].qty, Decimal(1));
    button(&page(), "− 1")->click();
    EXPECT_EQ(app_->cart[1].qty, Decimal(1));
    // A measured row refuses "＋ 1".
    select_cart_row(page(), 2);
    // A measured row cannot grow by one piece.
    button(&page(), "＋ 1")->click();
    EXPECT_EQ(last_box(),
              "information|Medida|Para itens vendidos por metro, use 'Qtd. / medida' e informe novamente as medidas.");
    // "− 1" on a row holding 1 removes it.
    select_cart_row(page(), 0);
    // Papel A4 held 1, so "− 1" removes the row and Caneta moves up to index 0.
    button(&page(), "− 1")->click();
    ASSERT_EQ(app_->cart.size(), 2u);
    EXPECT_EQ(app_->cart[0].name, "Caneta");

    // A double click asks for the quantity; an empty answer removes the row.
    dialogs().reply_string(q("2"));
    // The double click is emitted as a signal. It opens the "Quantidade" prompt named after the
    // product, and the queued "2" becomes the row's quantity.
    select_cart_row(page(), 0);
    emit page().cart_table()->doubleClicked(page().cart_model()->index(0, 0));
    EXPECT_EQ(dialogs().last()->title, "Quantidade");
    EXPECT_EQ(dialogs().last()->text, q("Quantidade de Caneta:"));
    EXPECT_EQ(app_->cart[0].qty, Decimal(2));
    // An empty answer, given through the button this time, removes Caneta and leaves only the Lona
    // row.
    dialogs().reply_string(q(""));
    select_cart_row(page(), 0);
    button(&page(), "ALTERAR MEDIDA / QTD")->click();
    ASSERT_EQ(app_->cart.size(), 1u);
    EXPECT_EQ(page().count_badge()->text(), q("1 item(ns)"));
    EXPECT_EQ(page().cart_table()->model()->rowCount(), 1);
}

// The discount buttons, the bounding of a typed discount, the received amount with change, and
// switching between methods.
TEST_F(PdvPageTest, ClosingPanel) {
    add_product("A", "Papel", "10.05");
    refresh_products();
    scan("A");
    pos::PdvPage& p = page();

    // Percentages of 10,05 round to the even cent and replace the field.
    button(&p, "10%")->click();
    // 10% of 10,05 is 1,005, which rounds to the even cent 1,00. 5% is 0,5025, giving 0,50, and
    // pressing it twice still gives 0,50.
    EXPECT_EQ(p.discount_entry()->text(), "1,00");
    button(&p, "5%")->click();
    button(&p, "5%")->click();
    EXPECT_EQ(p.discount_entry()->text(), "0,50");
    EXPECT_EQ(p.total_label()->text(), q("R$ 9,55"));
    button(&p, "0")->click();
    EXPECT_EQ(p.discount_entry()->text(), "0,00");

    // A discount above the subtotal is bounded on the panel only.
    p.discount_entry()->setText("50,00");
    // 50,00 shows as a 10,05 discount with a zero total, while the field keeps 50,00.
    EXPECT_EQ(p.discount_label()->text(), q("Desconto: R$ 10,05"));
    EXPECT_EQ(p.total_label()->text(), q("R$ 0,00"));
    EXPECT_EQ(p.discount_entry()->text(), "50,00");
    p.discount_entry()->clear();
    QTest::keyClicks(p.discount_entry(), "abc");
    // Unreadable text counts as no discount, so the total returns to 10,05.
    EXPECT_EQ(p.total_label()->text(), q("R$ 10,05"));
    p.discount_entry()->setText("0,00");

    // Typing a received amount while PIX is chosen switches to cash.
    p.received_entry()->setFocus();
    // Selecting first makes the typed digits replace "0,00". Receiving 20 then gives 20 − 10,05 =
    // 9,95 change.
    p.received_entry()->selectAll();
    QTest::keyClicks(p.received_entry(), "20");
    EXPECT_EQ(p.payment_combo()->currentText(), "Dinheiro");
    EXPECT_TRUE(p.method_button("Dinheiro")->property("selected").toBool());
    EXPECT_FALSE(p.method_button("PIX")->property("selected").toBool());
    EXPECT_EQ(p.change_label()->text(), q("Troco: R$ 9,95"));
    EXPECT_EQ(p.hint_label()->text(), q("Dinheiro selecionado • informe o valor recebido para calcular o troco."));
    p.received_entry()->selectAll();
    // With 4 received, the panel shows 10,05 − 4 = 6,05 still missing.
    QTest::keyClicks(p.received_entry(), "4");
    EXPECT_EQ(p.change_label()->text(), q("Faltam: R$ 6,05"));

    // A card keeps the amount typed but shows no change; "Outro" lights no button.
    button(&p, "CRÉDITO")->click();
    // Choosing credit shows zero change but keeps the typed 4.
    EXPECT_EQ(p.change_label()->text(), q("Troco: R$ 0,00"));
    EXPECT_EQ(p.hint_label()->text(), q("Crédito selecionado • finalize após aprovação na máquina."));
    EXPECT_EQ(p.received_entry()->text(), "4");
    // setCurrentText alone emits no activated signal, so the test emits it with index 4, the
    // position of "Outro".
    p.payment_combo()->setCurrentText("Outro");
    emit p.payment_combo()->activated(4);
    EXPECT_EQ(p.hint_label()->text(), q("Outro pagamento selecionado • confirme antes de finalizar."));
    for (const char* m : {"PIX", "Dinheiro", "Crédito", "Débito"})
        EXPECT_FALSE(p.method_button(q(m))->property("selected").toBool()) << m;

    // Focus into a received field holding 0,00 selects it, so typing replaces it.
    p.quick_code_entry()->setFocus();
    // Focus starts on the code field, so the click below is a real move into the received field.
    p.received_entry()->setText("0,00");
    QTest::mouseClick(p.received_entry(), Qt::LeftButton);
    // The selection follows the click through the event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.received_entry()->selectedText() == "0,00"; }, 5000));
    QTest::keyClicks(p.received_entry(), "20");
    EXPECT_EQ(p.received_entry()->text(), "20");
}

// F-keys pressed anywhere in the window act on the counter: F2 focuses the code field, F4 removes
// the selected row, F6 clears the sale, and F8 or F9 finalizes.
TEST_F(PdvPageTest, WindowKeysReachTheCounter) {
    add_product("A", "Papel", "10.00");
    add_product("B", "Caneta", "2.00");
    refresh_products();
    scan("A");
    scan("B");
    // Focus starts in the filter, so F2 is seen moving it.
    page().search_entry()->setFocus();

    key(*app_, Qt::Key_F2);
    EXPECT_EQ(QApplication::focusWidget(), page().quick_code_entry());
    select_cart_row(page(), 0);
    // F4 removes the selected row 0 (Papel), leaving Caneta.
    key(*app_, Qt::Key_F4);
    ASSERT_EQ(app_->cart.size(), 1u);
    EXPECT_EQ(app_->cart[0].name, "Caneta");

    // A declined confirmation keeps the cart. The next F6, confirmed, empties it.
    dialogs().reply_yes_no(false);
    key(*app_, Qt::Key_F6);
    EXPECT_EQ(last_box(), "yes_no|Limpar venda|Remover todos os itens desta venda?");
    EXPECT_EQ(app_->cart.size(), 1u);
    dialogs().reply_yes_no(true);
    key(*app_, Qt::Key_F6);
    EXPECT_TRUE(app_->cart.empty());
    EXPECT_EQ(page().cart_table()->model()->rowCount(), 0);
    dialogs().clear();
    key(*app_, Qt::Key_F6);  // an empty cart asks nothing
    EXPECT_TRUE(dialogs().shown.empty());

    // F8 and F9 from another page with an empty cart.
    app_->show_page("printers");
    // From the printers page, both finalize keys still reach the counter, which refuses an empty
    // cart.
    for (int k : {Qt::Key_F8, Qt::Key_F9}) {
        dialogs().clear();
        key(*app_, k);
        EXPECT_EQ(last_box(), "warning|Venda|Adicione pelo menos um produto.");
    }
}

// The PIX QR button chooses PIX and opens the pix page. The receipt preview opens a window without
// recording a sale.
TEST_F(PdvPageTest, PixButtonAndReceiptPreview) {
    add_product("A", "Papel", "10.00");
    refresh_products();
    button(&page(), "▧ VER CUPOM")->click();
    EXPECT_EQ(last_box(), "warning|Cupom|Adicione pelo menos um produto.");

    scan("A");
    // Choosing Dinheiro first makes the button's switch back to PIX visible.
    page().select_payment_method("Dinheiro");
    button(&page(), "◇ PIX QR")->click();
    EXPECT_EQ(page().payment_combo()->currentText(), "PIX");
    EXPECT_EQ(app_->current_page(), "pix");
    EXPECT_GE(stand_in("pix")->shown_count, 1);

    button(&page(), "▧ VER CUPOM")->click();
    QWidget* preview = nullptr;
    // The preview is found by its title among the visible top-level windows.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == q("Prévia do cupom")) preview = w;
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->size(), QSize(780, 640));
    EXPECT_EQ(db().sales().size(), 0u);
}

TEST_F(PdvPageTest, CartReplacedElsewhereIsRedrawnOnTheLoadedQuoteEvent) {
    // What loading a quote does: a new cart and discount, then the event.
    CartItem banner;
    // A two-piece item at 15,00 and a discount of 5,00 give a total of 2 × 15 − 5 = 25,00.
    banner.name = "Banner 90x120";
    banner.qty = Decimal(2);
    banner.price = Decimal::parse("15.00");
    app_->cart = {banner};
    app_->sale_discount = "5,00";
    // The quote_loaded event alone makes the page redraw the cart and copy the discount into its
    // field.
    app_->events.quote_loaded(1);
    EXPECT_EQ(page().discount_entry()->text(), "5,00");
    EXPECT_EQ(page().cart_table()->model()->rowCount(), 1);
    EXPECT_EQ(page().count_badge()->text(), q("1 item(ns)"));
    EXPECT_EQ(page().total_label()->text(), q("R$ 25,00"));
}

TEST_F(PdvPageTest, RebuiltPageShowsACartKeptOverASignOut) {
    add_product("A", "Papel", "10.00");
    refresh_products();
    scan("A");
    // Signing out and back in builds a new counter page, while app_->cart keeps its row.
    app_->show_login();
    app_->show_main();
    pos::PdvPage* rebuilt = counter();
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_NE(rebuilt, page_);
    EXPECT_EQ(rebuilt->cart_table()->model()->rowCount(), 1);
    EXPECT_EQ(rebuilt->total_label()->text(), q("R$ 10,00"));
    // The fixture's page_ is pointed at the rebuilt page that replaced the one it held.
    page_ = rebuilt;
}

}  // namespace
}  // namespace nimbra
