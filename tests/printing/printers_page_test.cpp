// The printers page offscreen: a system without print queues, the proposal by the model
// hints, picking and saving the favourite, the caption cuts of the footer and the counter,
// and the test page printed through a real Qt print device into a PDF file.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <filesystem>

#include "app/printing/printer_texts.h"
#include "app/printing/printers_page.h"
#include "app/printing/spooler.h"
#include "app/printing/spooler_qt.h"
#include "app/shell/app.h"
#include "tests/support/gui_fixture.h"
#include "tests/support/pdf_text.h"

namespace nimbra {
namespace {

using printing::PrintersPage;
using test::ListedSpooler;

QString u8(const char* text) { return QString::fromUtf8(text); }

// The texts that name the print service: the Windows spooler on Windows.
#ifdef _WIN32
const std::string kDefaultCaption = "Padrão do Windows: ";
const char* const kSelectInstalled = "Selecione uma impressora instalada no Windows.";
#else
const std::string kDefaultCaption = "Padrão do sistema: ";
const char* const kSelectInstalled = "Selecione uma impressora instalada.";
#endif

class PrintersPageTest : public test::GuiFixture {
protected:
    // The window with the printers page on `factory` (default: the system's spooler).
    void start_with(std::function<std::unique_ptr<PrintSpooler>()> factory = {}) {
        start_with_counter({{"printers", page_of<PrintersPage>(PrintersPageOptions{factory})}});
    }

    PrintersPage* open_page() {
        app().show_page("printers");
        return app().page<PrintersPage>("printers");
    }

    QString footer() const { return app_->footer_printer_lbl ? app_->footer_printer_lbl->text() : QString(); }
    bool footer_in(const char* colour) const {
        return app_->footer_printer_lbl && app_->footer_printer_lbl->styleSheet().contains(QString::fromUtf8(colour));
    }
};

TEST_F(PrintersPageTest, SystemWithoutPrintQueues) {
    if (!list_windows_printers(*make_system_spooler()).empty()) GTEST_SKIP() << "this machine has print queues";
    start_with();
    PrintersPage* page = open_page();
    ASSERT_NE(page, nullptr);

    EXPECT_EQ(page->combo()->count(), 0);
    EXPECT_EQ(page->choice(), "");
    EXPECT_EQ(page->selected_label()->text(), "nenhuma selecionada");
    EXPECT_EQ(page->default_label()->text().toStdString(), kDefaultCaption + "não definida  •  0 impressora(s) encontrada(s)");
    EXPECT_EQ(footer(), u8("▧ Impressora: nenhuma selecionada"));
    EXPECT_TRUE(footer_in(Palette::WARNING));
    EXPECT_EQ(counter_printer_->text(), u8("▧ nenhuma selecionada"));

    page->test_button()->click();
    EXPECT_EQ(last_shown().kind, "warning");
    EXPECT_EQ(last_shown().title, "Impressora");
    EXPECT_EQ(last_shown().text, u8(kSelectInstalled));
    page->save_button()->click();
    EXPECT_EQ(last_shown().kind, "warning");
    EXPECT_EQ(last_shown().text, u8("Selecione uma impressora."));
    EXPECT_FALSE(std::filesystem::exists(paths().CONFIG_PATH)) << "nothing to save, nothing written";
}

// The real CUPS queues of scripts/cups-queue.sh (the test command sets them up).
TEST_F(PrintersPageTest, ListsTheSystemsCupsQueues) {
    const char* queue = std::getenv("NIMBRA_CUPS_QUEUE");
    const char* stopped = std::getenv("NIMBRA_CUPS_STOPPED_QUEUE");
    if (!queue || !stopped) GTEST_SKIP() << "no test queue: run scripts/cups-queue.sh first";
    start_with();
    PrintersPage* page = open_page();
    ASSERT_NE(page, nullptr);
    EXPECT_GE(page->combo()->findText(QString::fromUtf8(queue)), 0);
    EXPECT_GE(page->combo()->findText(QString::fromUtf8(stopped)), 0);
    EXPECT_NE(page->default_label()->text().toStdString().find(
                  std::to_string(page->combo()->count()) + " impressora(s) encontrada(s)"),
              std::string::npos);
    EXPECT_FALSE(page->choice().empty());
}

TEST_F(PrintersPageTest, SavedPrinterGoneWithoutPrintService) {
    if (!list_windows_printers(*make_system_spooler()).empty()) GTEST_SKIP() << "this machine has print queues";
    write_config({{"printer_name", "Caixa Antiga"}});
    start_with();
    PrintersPage* page = open_page();
    ASSERT_NE(page, nullptr);

    // Nothing to propose instead: the saved name stays in the box and is what "Testar" uses.
    EXPECT_EQ(page->choice(), "Caixa Antiga");
    EXPECT_EQ(page->selected_label()->text(), "Caixa Antiga");
    EXPECT_TRUE(footer_in(Palette::SUCCESS));
    page->test_button()->click();
    EXPECT_EQ(last_shown().kind, "error");
    EXPECT_EQ(last_shown().title, u8("Impressão"));
#ifdef _WIN32
    // Windows always has its spooler: the saved name is tried and cannot be opened.
    EXPECT_EQ(last_shown().text, u8("Não foi possível abrir a impressora: Caixa Antiga"));
#else
    EXPECT_EQ(last_shown().text, u8("Nenhuma impressora instalada foi encontrada."));
#endif
}

TEST_F(PrintersPageTest, ProposalPickSaveAndCaptionCuts) {
    const std::string brother = "Brother DCP-T430W Printer";
    const std::string epson = "EPSON L3250 Series";
    const std::string front = "Impressora da Recepção — Balcão Principal 2º andar";
    write_config({{"printer_name", "Caixa Antiga"}});
    auto factory = [=] { return std::make_unique<ListedSpooler>(std::vector<std::string>{front, brother, epson}, front); };
    start_with(factory);

    // Before the page exists only the captions follow the proposal.
    auto spooler = factory();
    EXPECT_EQ(refresh_printer_captions(context(), *spooler).size(), 3u);
    EXPECT_EQ(footer().toStdString(), "▧ Impressora: " + epson);

    PrintersPage* page = open_page();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->combo()->count(), 3);
    EXPECT_EQ(page->combo()->itemText(0).toStdString(), brother) << "sorted ignoring case";
    // The L3250 hint wins over the Windows default and over the list order; nothing saved.
    EXPECT_EQ(page->choice(), epson);
    EXPECT_EQ(page->selected_label()->text().toStdString(), epson);
    EXPECT_EQ(page->default_label()->text().toStdString(),
              kDefaultCaption + front + "  •  3 impressora(s) encontrada(s)");
    EXPECT_EQ(app().cfg_text("printer_name"), "Caixa Antiga");
    EXPECT_TRUE(footer_in(Palette::SUCCESS));

    // Picking previews without saving.
    const int front_index = page->combo()->findText(QString::fromStdString(front));
    ASSERT_GE(front_index, 0);
    page->combo()->setCurrentIndex(front_index);
    emit page->combo()->activated(front_index);
    EXPECT_EQ(page->selected_label()->text().toStdString(), front);
    EXPECT_EQ(app().cfg_text("printer_name"), "Caixa Antiga");
    EXPECT_EQ(app().printer_choice.value_or(""), front);

    page->save_button()->click();
    EXPECT_EQ(last_shown().kind, "information");
    EXPECT_EQ(last_shown().title, "Impressora");
    EXPECT_EQ(last_shown().text.toStdString(), front + "\nfoi salva como impressora do Nimbra Fiscal.");
    EXPECT_EQ(app().cfg_text("printer_name"), front);
    EXPECT_EQ(config_file().at("printer_name"), front);

    // Cut by characters (not bytes) in the captions, whole on the page.
    const QString name = QString::fromStdString(front);
    ASSERT_GT(name.size(), 34);
    EXPECT_EQ(footer(), u8("▧ Impressora: ") + name.left(34));
    EXPECT_EQ(counter_printer_->text(), u8("▧ ") + name.left(28));
    EXPECT_EQ(page->selected_label()->text(), name);
    EXPECT_EQ(QString::fromStdString(footer_printer_caption(front)), footer());

    // The saved favourite, installed, now wins over the hint at the next start.
    stop();
    start_with(factory);
    EXPECT_EQ(open_page()->choice(), front);
}

TEST_F(PrintersPageTest, TestPagePrintsOnTheChoiceWithoutSaving) {
    const std::filesystem::path pdf = paths().BASE_DIR / "teste.pdf";
    start_with([pdf] { return make_qt_pdf_spooler(pdf, "Arquivo PDF"); });
    PrintersPage* page = open_page();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->choice(), "Arquivo PDF");

    page->test_button()->click();
    EXPECT_EQ(last_shown().kind, "information");
    EXPECT_EQ(last_shown().title, u8("Impressão"));
    EXPECT_EQ(last_shown().text, u8("Enviado para: Arquivo PDF"));
    EXPECT_EQ(app().cfg_text("printer_name"), "");
    ASSERT_TRUE(std::filesystem::exists(pdf));

    const QString text = QString::fromStdString(test::pdf_text(pdf));
    for (const char* line : {"NIMBRA FISCAL - TESTE DE IMPRESSAO", "Impressora: Arquivo PDF", "TOTAL:",
                             "Impressao configurada com sucesso."})
        EXPECT_TRUE(text.contains(u8(line))) << line << "\n" << text.toStdString();
}

}  // namespace
}  // namespace nimbra
