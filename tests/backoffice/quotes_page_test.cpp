#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <QPrinter>
#include <QTemporaryDir>

#include "app/backoffice/quotes.h"
#include "app/backoffice/quotes_page.h"
#include "app/pos/pdv_page.h"
#include "tests/backoffice/store_at.h"
#include "tests/support/gui_fixture.h"
#include "tests/support/pdf_text.h"

namespace nimbra::test {
namespace {

using backoffice::QuotesPage;

// Adds a key helper and a sample cart to the back-office fixture.
class QuotesPageTest : public BackofficeTest {
protected:
    // Activates the window and sends the key to the focused widget, or to the window when nothing
    // has focus, so a shortcut fires as a user's press would. processEvents lets the handlers
    // finish before the caller asserts.
    void press(int key) {
        QApplication::setActiveWindow(app_.get());
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : app_.get();
        QTest::keyClick(target, static_cast<Qt::Key>(key));
        QCoreApplication::processEvents();
    }
    // A measured line of 2.5 sqm at 25.90 (64.75) plus one unit at 30 gives a subtotal of 94.75.
    // Neither line has a product id.
    Cart two_lines() {
        return {item(std::nullopt, "Lona", "2.5", "25.90", "sqm", "2,50 m x 1,00 m"), item(std::nullopt, "Caneca", "1", "30")};
    }
};

// F7 works before the quotes page is built and asks for the customer's name in a dialog.
TEST_F(QuotesPageTest, F7BeforeThePageExistsAsksTheNameAndSavesWithoutContact) {
    ASSERT_TRUE(QTest::qWaitForWindowActive(app_.get()));
    ASSERT_FALSE(app_->page_built("quotes"));

    // With an empty cart F7 only warns and stores nothing.
    press(Qt::Key_F7);  // empty cart
    EXPECT_EQ(last_shown().kind, "warning");
    EXPECT_EQ(last_shown().title, "Orçamento");
    EXPECT_EQ(last_shown().text, "Adicione itens ao carrinho primeiro.");
    EXPECT_TRUE(db().quotes().empty());

    app_->cart = two_lines();
    dialogs().clear();
    // A cancelled prompt and a blank name each end the save after the prompt alone. Two presses
    // therefore show exactly two dialogs and store no rows.
    dialogs().reply_string(std::nullopt);  // cancelled
    press(Qt::Key_F7);
    dialogs().reply_string(QStringLiteral("   "));  // blank
    press(Qt::Key_F7);
    EXPECT_EQ(dialogs().shown.size(), 2u);
    EXPECT_TRUE(db().quotes().empty());

    dialogs().clear();
    dialogs().reply_string(QStringLiteral("  Dona Maria "));
    // The comma decimal is stored as "4.75", and 94.75 − 4.75 leaves the total of 90.00.
    discount_->setText("4,75");
    press(Qt::Key_F7);
    ASSERT_EQ(dialogs().shown.size(), 2u);
    EXPECT_EQ(dialogs().shown[0].kind, "string");
    EXPECT_EQ(dialogs().shown[0].title, "Orçamento");
    EXPECT_EQ(dialogs().shown[0].text, "Nome do cliente:");
    EXPECT_EQ(dialogs().shown[1].kind, "information");
    EXPECT_EQ(dialogs().shown[1].text, "Orçamento nº 1 salvo localmente.\nNão altera estoque nem emite cupom fiscal.");

    const Rows quotes = db().quotes();
    ASSERT_EQ(quotes.size(), 1u);
    // The name is stored trimmed, and the contact is empty because F7 does not ask for one.
    EXPECT_EQ(quotes[0].text("customer_name"), "Dona Maria");
    EXPECT_EQ(quotes[0].text("customer_contact"), "");
    EXPECT_EQ(quotes[0].text("discount"), "4.75");
    EXPECT_EQ(quotes[0].text("total"), "90.00");
    // Saving through F7 does not build the page, and the cart is left for the sale.
    EXPECT_FALSE(app_->page_built("quotes"));
    EXPECT_EQ(app_->cart.size(), 2u);  // the cart stays
}

TEST_F(QuotesPageTest, SavingFromThePageUsesItsFieldsAndRefusesADiscountAboveTheSubtotal) {
    auto* page = show<QuotesPage>("quotes");
    ASSERT_NE(page, nullptr);
    app_->cart = {item(std::nullopt, "Adesivo", "2", "5")};
    page->customer_entry()->setText(" Eduardo ");
    page->contact_entry()->setText(" 11 5555-0000 ");

    // The subtotal is 2 × 5 = 10. A discount of 10,01 exceeds it and is refused, while 10,00
    // equals it and is accepted, giving a total of R$ 0,00.
    discount_->setText("10,01");
    page->save_button()->click();
    EXPECT_EQ(last_shown().kind, "error");
    EXPECT_EQ(last_shown().title, "Orçamento");
    EXPECT_EQ(last_shown().text, "Desconto do orçamento inválido.");
    EXPECT_TRUE(db().quotes().empty());
    // On refusal the entered text stays untrimmed in the field.
    EXPECT_EQ(page->customer_entry()->text(), " Eduardo ");  // kept for another try

    discount_->setText("10,00");
    page->save_button()->click();
    EXPECT_EQ(last_shown().kind, "information");
    // When the page's own customer field is filled, no name prompt is shown.
    EXPECT_TRUE(dialogs().of_kind("string").empty());
    ASSERT_EQ(page->model()->rowCount(), 1);
    const auto cells = row_cells(page->model(), 0);
    // The cells are the number, the creation time, the trimmed name and contact, the total and the
    // status.
    EXPECT_EQ(cells, (std::vector<std::string>{"1", "2025-03-07 14:05:09", "Eduardo", "11 5555-0000", "R$ 0,00",
                                               "aberto"}));
    // The fields are cleared only after a successful save, and the cart stays in either case.
    EXPECT_TRUE(page->customer_entry()->text().isEmpty());
    EXPECT_TRUE(page->contact_entry()->text().isEmpty());
    EXPECT_EQ(app_->cart.size(), 1u);
}

TEST_F(QuotesPageTest, LoadingKeepsQuotedPricesAndRefusesCancelledQuotes) {
    const auto pid = db().add_product("LONA", "Lona", Decimal::parse("25.90"), "", "", "", 0, false, "sqm");
    Cart quoted = {item(pid, "Lona", "2.5", "25.90", "sqm", "2,50 m x 1,00 m")};
    const auto open_id = db().create_quote("Ana", "", quoted, Decimal(5));
    const auto cancelled_id = db().create_quote("Bia", "", quoted);
    db().cancel_quote(cancelled_id);
    // The product's price changes after quoting, so the loaded line must still carry the quoted
    // 25.90 rather than 31.00.
    db().update_product(pid, "LONA", "Lona", Decimal::parse("31.00"), "", "", "", "sqm");  // price changed since

    auto* page = show<QuotesPage>("quotes");
    ASSERT_NE(page, nullptr);
    page->load_button()->click();  // nothing selected
    EXPECT_EQ(last_shown().kind, "warning");
    EXPECT_EQ(last_shown().title, "Orçamentos");
    EXPECT_EQ(last_shown().text, "Selecione um orçamento na lista.");

    // A cancelled quote is refused before anything touches the cart.
    ASSERT_TRUE(page->select_quote(cancelled_id));
    page->load_button()->click();
    EXPECT_EQ(last_shown().kind, "warning");
    EXPECT_EQ(last_shown().title, "Orçamento");
    EXPECT_EQ(last_shown().text, "Este orçamento foi cancelado.");
    EXPECT_TRUE(app_->cart.empty());

    // Into an empty cart: no question.
    dialogs().clear();
    ASSERT_TRUE(page->select_quote(open_id));
    page->load_button()->click();
    EXPECT_TRUE(dialogs().of_kind("yes_no").empty());
    EXPECT_EQ(last_shown().kind, "information");
    EXPECT_EQ(last_shown().text, "Orçamento 1 carregado. Confira valores e estoque antes de cobrar.");
    ASSERT_EQ(app_->cart.size(), 1u);
    EXPECT_EQ(app_->cart[0].price, Decimal::parse("25.90"));
    EXPECT_EQ(app_->cart[0].qty, Decimal::parse("2.5"));
    EXPECT_EQ(app_->cart[0].id, pid);
    EXPECT_EQ(app_->cart[0].measurement_note, "2,50 m x 1,00 m");
    // The stored discount of 5 comes back as "5,00" in the counter's discount field.
    EXPECT_EQ(discount_->text(), "5,00");
    EXPECT_EQ(app_->current_page(), "pdv");
    EXPECT_EQ(counter_stand_in()->quotes_loaded, 1);
    EXPECT_EQ(db().quote(open_id)->text("status"), "aberto");

    // Into a cart with items: asked first; "no" keeps the cart.
    app_->cart.push_back(item(std::nullopt, "Extra", "1", "1"));
    discount_->setText("0,00");
    dialogs().clear();
    // "No" to the replace question keeps both the existing cart lines and the existing discount.
    dialogs().reply_yes_no(false);
    page->load_quote_to_cart();
    ASSERT_EQ(dialogs().shown.size(), 1u);
    EXPECT_EQ(dialogs().shown[0].text, "Substituir os itens do carrinho atual pelos itens deste orçamento?");
    EXPECT_EQ(app_->cart.size(), 2u);
    EXPECT_EQ(discount_->text(), "0,00");
    // "Yes" replaces the two lines with the quote's single line and counts a second load.
    dialogs().reply_yes_no(true);
    page->load_quote_to_cart();
    EXPECT_EQ(app_->cart.size(), 1u);
    EXPECT_EQ(counter_stand_in()->quotes_loaded, 2);
}

TEST_F(QuotesPageTest, ProposalOfAMeasuredLineAndCancelling) {
    const auto id = db().create_quote("Ana", "ana@exemplo.com",
                                      {item(std::nullopt, "Lona", "2.5", "25.90", "sqm", "2,50 m x 1,00 m")});
    auto* page = show<QuotesPage>("quotes");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->select_quote(id));
    page->view_button()->click();
    const QStringList lines = text_window("Orçamento 1").split('\n');
    ASSERT_GE(lines.size(), 13);
    EXPECT_EQ(lines[7], "Lona  |  2,5 m² × R$ 25,90 = R$ 64,75");
    EXPECT_EQ(lines[8], "   Medida: 2,50 m x 1,00 m");

    // Declining the confirmation leaves the quote open.
    dialogs().reply_yes_no(false);
    page->cancel_button()->click();
    EXPECT_EQ(last_shown().kind, "yes_no");
    EXPECT_EQ(last_shown().text, "Cancelar orçamento nº 1?");
    EXPECT_EQ(db().quote(id)->text("status"), "aberto");

    // After the confirmation both the store and the refreshed table row read "cancelado".
    dialogs().reply_yes_no(true);
    page->cancel_button()->click();
    EXPECT_EQ(db().quote(id)->text("status"), "cancelado");
    EXPECT_EQ(row_cells(page->model(), 0).back(), "cancelado");

    // A second cancellation of the same quote is answered with an error, even after another "yes".
    ASSERT_TRUE(page->select_quote(id));
    dialogs().reply_yes_no(true);
    page->cancel_button()->click();
    EXPECT_EQ(last_shown().kind, "error");
    EXPECT_EQ(last_shown().text, "Orçamento já cancelado ou inexistente.");
}

// "Proposta em PDF" and "Imprimir proposta": the shop's name, CNPJ and phone, the quote's
// number, date and validity (days from the settings), its lines, total and notes, on A4.
TEST_F(QuotesPageTest, ProposalAsPdfAndPrintedCarriesTheShopTheValidityAndTheLines) {
    app().cfg["company_name"] = "Gráfica Estrela";
    app().cfg["cnpj"] = "12.345.678/0001-90";
    app().cfg["phone"] = "(81) 3333-4444";
    app().cfg["quote_validity_days"] = "15";
    // The subtotal is 94.75, minus the discount of 5, for a total of 89.75.
    const auto id = db().create_quote("Ana Souza", "ana@exemplo.com", two_lines(), Decimal(5), "Entrega em 3 dias úteis");
    auto* page = show<QuotesPage>("quotes");
    ASSERT_NE(page, nullptr);
    // Refreshing lists the quote created after the page was shown.
    page->refresh();

    // Nothing selected: said, nothing asked.
    page->pdf_button()->click();
    EXPECT_EQ(last_shown().text, "Selecione um orçamento na lista.");

    QTemporaryDir folder;
    // The name is chosen without an extension, and the saved message shows ".pdf" appended.
    const QString pdf = folder.filePath("proposta");
    ASSERT_TRUE(page->select_quote(id));
    dialogs().reply_file(pdf);
    page->pdf_button()->click();
    ASSERT_EQ(dialogs().of_kind("save_file").size(), 1u);
    EXPECT_EQ(dialogs().of_kind("save_file")[0].title, "Proposta em PDF");
    EXPECT_EQ(last_shown().text, "Proposta salva em:\n" + pdf + ".pdf");

    // The validity is 07/03 plus 15 days, which is 22/03. Dates use the day/month/year form here,
    // unlike the text view.
    const std::string expected[] = {"Gráfica Estrela", "CNPJ: 12.345.678/0001-90", "Telefone: (81) 3333-4444",
                                    "Proposta comercial • Orçamento nº 1", "Data: 07/03/2025",
                                    "Válida até: 22/03/2025", "Cliente: Ana Souza", "Contato: ana@exemplo.com",
                                    "Lona", "Medida: 2,50 m x 1,00 m", "2,5 m²", "R$ 25,90", "R$ 64,75", "Caneca",
                                    "R$ 30,00", "Subtotal: R$ 94,75", "Desconto: R$ 5,00", "TOTAL PROPOSTO: R$ 89,75",
                                    "Entrega em 3 dias úteis"};
    // Each piece is only searched for in the extracted text, so their order is not checked.
    const std::string text = pdf_text(std::filesystem::path((pdf + ".pdf").toStdString()));
    for (const std::string& piece : expected) EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
#ifndef _WIN32
    // A4: 595 x 842 points.
    const std::string info_command = "pdfinfo '" + (pdf + ".pdf").toStdString() + "' 2>/dev/null";
    // pdfinfo's output names the page size, and "(A4)" is looked for in it. pclose is the deleter,
    // so the pipe is closed when the test leaves.
    std::unique_ptr<FILE, int (*)(FILE*)> info(popen(info_command.c_str(), "r"), pclose);
    ASSERT_NE(info, nullptr);
    std::string info_text;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, info.get())) info_text += buffer;
    EXPECT_NE(info_text.find("(A4)"), std::string::npos) << info_text;
#endif

    // Printed: the same document on the printer's pages.
    const QString printed = folder.filePath("impresso.pdf");
    // The factory returns a printer that writes a PDF file, so the printed pages can be read back
    // like the export. The path is captured by value.
    page->set_printer_factory([printed](const QString&) {
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(printed);
        return printer;
    });
    ASSERT_TRUE(page->select_quote(id));
    page->print_button()->click();
    EXPECT_EQ(last_shown().kind, "information") << last_shown().text.toStdString();
    const std::string printed_text = pdf_text(std::filesystem::path(printed.toStdString()));
    for (const std::string& piece : expected) EXPECT_NE(printed_text.find(piece), std::string::npos) << piece;

    // The validity follows the setting; an unreadable one is 7 days.
    app().cfg["quote_validity_days"] = "sete";
    EXPECT_EQ(backoffice::quote_document(app().cfg, *db().quote(id)).valid_until, "14/03/2025");
}

// With the real counter page: its discount field and its cart follow a loaded quote.
class QuotesWithCounter : public QuotesPageTest {
protected:
    PageFactory counter_factory() override { return page_of<pos::PdvPage>(); }
    void SetUp() override {
        QuotesPageTest::SetUp();
        // The counter is fetched only after the base SetUp has started the app.
        counter_ = counter();
    }
    pos::PdvPage* counter_ = nullptr;
};

TEST_F(QuotesWithCounter, LoadedQuoteReachesTheCounterCartAndTotals) {
    ASSERT_NE(counter_, nullptr);
    const auto id = db().create_quote("Ana", "", {item(std::nullopt, "Lona", "2.5", "25.90", "sqm", "2,50 m x 1,00 m")},
                                      Decimal(5));
    auto* page = show<QuotesPage>("quotes");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(page->select_quote(id));
    page->load_button()->click();
    EXPECT_EQ(last_shown().text, "Orçamento 1 carregado. Confira valores e estoque antes de cobrar.");
    EXPECT_EQ(app_->current_page(), "pdv");
    EXPECT_EQ(counter_->discount_entry()->text(), "5,00");
    EXPECT_EQ(counter_->cart_table()->model()->rowCount(), 1);
    // 64.75 minus the loaded discount of 5 gives R$ 59,75.
    EXPECT_EQ(counter_->total_label()->text(), "R$ 59,75");

    // F7 from the counter saves the same cart again, with the discount now in its field.
    ASSERT_TRUE(QTest::qWaitForWindowActive(app_.get()));
    dialogs().reply_string(QStringLiteral("Ana"));
    // F7 now reads the discount from the counter's field, so the second quote's total is also
    // 59.75. Its items JSON matches the first quote's, so the lines survive a load followed by a
    // save.
    press(Qt::Key_F7);
    const Rows quotes = db().quotes();
    ASSERT_EQ(quotes.size(), 2u);
    EXPECT_EQ(quotes[0].text("total"), "59.75");
    EXPECT_EQ(quotes[0].text("items_json"), quotes[1].text("items_json"));
}

}  // namespace
}  // namespace nimbra::test
