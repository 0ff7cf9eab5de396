// A real print through the Qt Print Support back end into a PDF file, read back with
// pdftotext (on Windows, by the reader of tests/support/pdf_text.h).
#include "app/printing/spooler_qt.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

#include "app/printing/printer_texts.h"
#include "app/printing/order_tickets.h"
#include "app/printing/receipt.h"
#include "tests/support/pdf_text.h"

namespace nimbra {
namespace {

// Fixture for printing through Qt into files. It holds one QGuiApplication for the whole process
// and a fresh temporary folder for each test, which TearDown deletes.
class QtPrint : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // argc and argv are static because QGuiApplication keeps references to them for its whole
        // life, and locals would dangle once this function returns.
        static int argc = 1;
        static char name[] = "qt_print_test";
        static char* argv[] = {name, nullptr};
        // The application is created only when none exists and is never deleted, so it outlives
        // this suite and also serves the CupsQueue suite derived from it.
        if (QGuiApplication::instance() == nullptr) app_ = new QGuiApplication(argc, argv);
    }
    void SetUp() override {
        std::random_device rd;
        // The random number in the folder name keeps concurrent runs from sharing files.
        dir_ = std::filesystem::temp_directory_path() / ("nimbra-print-" + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    static std::string pdf_text(const std::filesystem::path& pdf) { return test::pdf_text(pdf); }

    // What zbarimg reads in the PDF's first page, rendered at 300 dpi by pdftoppm.
    std::string qr_in_pdf(const std::filesystem::path& pdf) const {
        // Waits up to 60 s. On a timeout it returns a marker text that matches no expected
        // payload, so the failing comparison still shows something readable. The output is trimmed
        // so zbarimg's trailing newline does not spoil equality.
        const auto run = [](const QString& program, const QStringList& args) {
            QProcess p;
            p.start(program, args);
            if (!p.waitForFinished(60000)) return std::string("<" + program.toStdString() + " did not finish>");
            return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toStdString();
        };
        const std::filesystem::path image = dir_ / "pagina";
        // With -singlefile, pdftoppm writes exactly image + ".png", the name passed to zbarimg.
        // Only page 1 is rendered, in grey.
        run("pdftoppm", {"-r", "300", "-gray", "-png", "-f", "1", "-l", "1", "-singlefile", QString::fromStdString(pdf.string()),
                         QString::fromStdString(image.string())});
        // --raw prints only the decoded data, with no symbology prefix. When no code is found the
        // output is empty, which the local-receipt check relies on.
        return run("zbarimg", {"--quiet", "--raw", QString::fromStdString(image.string() + ".png")});
    }

    // One banner paid by PIX, a local receipt.
    static ReceiptData banner_sale(const char* sale_id) {
        ReceiptData sale;
        sale.sale_id = sale_id;
        sale.created_at = "2025-03-07T14:05:09";
        CartItem item;
        item.id = 1;
        item.name = "Banner lona";
        // 2.5 × 25.90 = 64.75, which is why subtotal and total are 64.75.
        item.qty = Decimal::parse("2.5");
        item.price = Decimal::parse("25.90");
        item.unit_type = "sqm";
        sale.items = {item};
        sale.subtotal = sale.total = Decimal::parse("64.75");
        sale.payment = "PIX";
        sale.fiscal_status = "LOCAL";
        return sale;
    }
    // The same authorised, with what the integrator answered.
    static ReceiptData authorised_sale() {
        ReceiptData sale = banner_sale("43");
        sale.fiscal_status = "AUTORIZADA";
        // A 44-digit key, which the DANFE prints in groups of four spread over two lines.
        sale.access_key = "35250312345678000190650010000000431000000437";
        sale.protocol = "135250000000043";
        sale.authorized_at = "2025-03-07T14:05:12";
        sale.nfce_url = "https://www.homologacao.nfce.fazenda.sp.gov.br/consulta";
        sale.nfce_qrcode =
            "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?p=35250312345678000190650010000000431000000437|2|2|1|9C1E";
        // The buyer's CPF as bare digits; the DANFE prints it punctuated, as checked further down.
        sale.buyer_document = "52998224725";
        sale.buyer_name = "Maria da Silva";
        return sale;
    }
    static ReceiptShop shop() {
        return ReceiptShop{"NIMBRA GRÁFICA", "12.345.678/0001-90", "", "", "", "Obrigado pela preferência!"};
    }

    static inline QGuiApplication* app_ = nullptr;
    std::filesystem::path dir_;
};

TEST_F(QtPrint, ReceiptIntoPdfReadsBack) {
    const std::filesystem::path pdf = dir_ / "cupom.pdf";
    // The job is written into pdf, and the spooler reports its queue as "Arquivo PDF", as the
    // message check shows.
    auto spooler = make_qt_pdf_spooler(pdf);

    const ReceiptData sale = banner_sale("7");
    const std::string receipt =
        build_receipt(ReceiptShop{"NIMBRA GRÁFICA", "12.345.678/0001-90", "", "", "", "Obrigado pela preferência!"}, sale);

    // No queue name is given, so the spooler picks the queue itself.
    const PrintResult r = print_text_windows(*spooler, receipt);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "Enviado para: Arquivo PDF");
    ASSERT_TRUE(std::filesystem::exists(pdf));

    const std::string text = pdf_text(pdf);
    EXPECT_NE(text.find("NIMBRA GRÁFICA"), std::string::npos) << text;
    EXPECT_NE(text.find("COMPROVANTE LOCAL - SEM VALOR FISCAL"), std::string::npos) << text;
    EXPECT_NE(text.find("Venda: 7"), std::string::npos) << text;
    EXPECT_NE(text.find("01 Banner lona"), std::string::npos) << text;
    // A quantity in "sqm" prints with a decimal comma and "m²".
    EXPECT_NE(text.find("2,5 m²"), std::string::npos) << text;
    EXPECT_NE(text.find("R$ 64,75"), std::string::npos) << text;
    EXPECT_NE(text.find("Obrigado pela preferência!"), std::string::npos) << text;
    // The text reader ends each page with a form feed, so exactly one '\f' means one page.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), 1) << "one page";
}

#ifndef _WIN32
// Needs pdftoppm and zbarimg, which is why the test is built only outside Windows.
// receipt_print_job carries the QR payload alongside the text.
TEST_F(QtPrint, DanfeIntoPdfCarriesTheConsultationQrCode) {
    const std::filesystem::path pdf = dir_ / "danfe.pdf";
    auto spooler = make_qt_pdf_spooler(pdf);
    const ReceiptData sale = authorised_sale();
    const PrintResult r = print_job(*spooler, receipt_print_job(shop(), sale));
    ASSERT_TRUE(r.ok) << r.message;
    const std::string text = pdf_text(pdf);
    // The key is read back in its groups of four, with the first six groups on one line and the
    // last five on the next.
    EXPECT_NE(text.find("3525 0312 3456 7800 0190 6500"), std::string::npos) << text;
    EXPECT_NE(text.find("1000 0000 4310 0000 0437"), std::string::npos) << text;
    EXPECT_NE(text.find("CONSUMIDOR CPF: 529.982.247-25"), std::string::npos) << text;
    EXPECT_EQ(qr_in_pdf(pdf), sale.nfce_qrcode);
    // The local receipt of the same sale prints no code.
    ReceiptData local = sale;
    // The same sale, once marked LOCAL, must print no code, so zbarimg reads nothing.
    local.fiscal_status = "LOCAL";
    const std::filesystem::path local_pdf = dir_ / "local.pdf";
    auto local_spooler = make_qt_pdf_spooler(local_pdf);
    ASSERT_TRUE(print_job(*local_spooler, receipt_print_job(shop(), local)).ok);
    EXPECT_EQ(qr_in_pdf(local_pdf), "");
}
#endif

TEST_F(QtPrint, LongTextContinuesOnNewPages) {
    const std::filesystem::path pdf = dir_ / "longo.pdf";
    auto spooler = make_qt_pdf_spooler(pdf);
    std::string text;
    // 150 short lines cannot fit on one page. The check below is for at least two form feeds,
    // meaning more than one page.
    for (int i = 1; i <= 150; ++i) text += "LINHA-" + std::to_string(i) + "\n";
    ASSERT_TRUE(print_text_windows(*spooler, text).ok);
    const std::string read = pdf_text(pdf);
    EXPECT_GE(std::count(read.begin(), read.end(), '\f'), 2) << "more than one page";
    const auto first_break = read.find('\f');
    // The "\n" keeps LINHA-10 to LINHA-19 from matching. The first line must fall before the first
    // page break and the last line after it.
    EXPECT_LT(read.find("LINHA-1\n"), first_break);
    EXPECT_GT(read.find("LINHA-150"), first_break);
}

TEST_F(QtPrint, UnknownQueueCannotBeOpened) {
    auto spooler = make_qt_pdf_spooler(dir_ / "x.pdf");
    // A queue name the spooler does not know fails with a message that names it.
    const PrintResult r = print_text_windows(*spooler, "x", "Fila inexistente");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Não foi possível abrir a impressora: Fila inexistente");
}

TEST_F(QtPrint, WithoutAnyQueueTheMessageNamesTheSituation) {
    auto spooler = make_qt_spooler();
    // make_qt_spooler sees the machine's real queues, so the test only runs where there are none.
    if (!list_windows_printers(*spooler).empty()) GTEST_SKIP() << "this machine has print queues";
    const PrintResult r = print_text_windows(*spooler, "x");
    EXPECT_FALSE(r.ok);
#ifdef _WIN32
    EXPECT_EQ(r.message, "Nenhuma impressora instalada foi encontrada no Windows.");
#else
    EXPECT_EQ(r.message, "Nenhuma impressora instalada foi encontrada.");
#endif
}

// A real CUPS queue of Debian's cups-pdf driver, set up by scripts/cups-queue.sh (the test
// command runs it): jobs go through the scheduler, the filters and the backend, and come out
// as PDF files in NIMBRA_CUPS_PDF_DIR.
class CupsQueue : public QtPrint {
protected:
    // The base SetUp runs first so dir_ exists for qr_in_pdf. A GTEST_SKIP here skips the test
    // body, and all three environment variables are needed.
    void SetUp() override {
        QtPrint::SetUp();
#ifdef _WIN32
        GTEST_SKIP() << "CUPS queues exist on Linux and macOS; Windows prints through its own spooler";
#endif
        const char* queue = std::getenv("NIMBRA_CUPS_QUEUE");
        const char* stopped = std::getenv("NIMBRA_CUPS_STOPPED_QUEUE");
        const char* folder = std::getenv("NIMBRA_CUPS_PDF_DIR");
        if (!queue || !stopped || !folder) GTEST_SKIP() << "no test queue: run scripts/cups-queue.sh first";
        queue_ = queue;
        stopped_ = stopped;
        out_ = folder;
    }
    // A snapshot of the PDFs in the output folder; diffing two snapshots finds the file a job
    // produced.
    std::set<std::filesystem::path> pdfs() const {
        std::set<std::filesystem::path> found;
        for (const auto& e : std::filesystem::directory_iterator(out_))
            if (e.path().extension() == ".pdf") found.insert(e.path());
        return found;
    }
    // Prints through the system spooler and returns the text of the PDF the queue wrote.
    std::string print_through_queue(const std::string& text) { return print_through_queue(PrintJob{text, std::nullopt}); }
    // Returns the text of the first PDF that is new since the call began and reads as non-empty. A
    // file still being written can read empty, so the folder is polled every 200 ms for up to 90
    // s. When written is given it receives the path, for QR checks.
    std::string print_through_queue(const PrintJob& job, std::filesystem::path* written = nullptr) {
        const auto before = pdfs();
        auto spooler = make_system_spooler();
        const PrintResult r = print_job(*spooler, job, queue_);
        EXPECT_TRUE(r.ok) << r.message;
        // Success must name the queue the job went to.
        EXPECT_EQ(r.message, "Enviado para: " + queue_);
        // The backend writes the file after the scheduler ran the filters; wait for it.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < give_up) {
            for (const auto& pdf : pdfs()) {
                if (before.count(pdf)) continue;
                std::string read = pdf_text(pdf);
                if (read.empty()) continue;
                if (written) *written = pdf;
                return read;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ADD_FAILURE() << "no PDF from the queue " << queue_;
        return {};
    }
    // The non-empty lines with runs of blanks folded, as pdftotext's layout may widen them.
    static std::vector<std::string> folded_lines(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        // Folding makes padded layouts compare by content. "TOTAL:" followed by padding and "R$
        // 72,25" becomes "TOTAL: R$ 72,25", and centred lines lose their leading blanks.
        for (std::string line; std::getline(in, line);) {
            std::string folded;
            for (char c : line) {
                // Form feeds are dropped, so page breaks never split or add lines.
                if (c == '\f') continue;
                // Skips blanks at the start of the line and every blank that follows another
                // blank.
                if (c == ' ' && (folded.empty() || folded.back() == ' ')) continue;
                folded.push_back(c);
            }
            while (!folded.empty() && folded.back() == ' ') folded.pop_back();
            // Empty lines are skipped, so the receipt's closing feeds and pdftotext's blank lines
            // do not count.
            if (!folded.empty()) lines.push_back(folded);
        }
        return lines;
    }

    std::string queue_, stopped_;
    std::filesystem::path out_;
};

TEST_F(CupsQueue, SpoolerListsTheQueues) {
    // The system spooler must list both queues, the stopped one included.
    const auto printers = list_windows_printers(*make_system_spooler());
    EXPECT_NE(std::find(printers.begin(), printers.end(), queue_), printers.end());
    EXPECT_NE(std::find(printers.begin(), printers.end(), stopped_), printers.end());
}

TEST_F(CupsQueue, TestPageAndReceiptComeOutLineByLine) {
    ReceiptData sale;
    sale.sale_id = "42";
    sale.created_at = "2025-03-07T14:05:09";
    CartItem banner;
    banner.id = 1;
    banner.name = "Banner lona";
    banner.qty = Decimal::parse("2.5");
    banner.price = Decimal::parse("25.90");
    banner.unit_type = "sqm";
    banner.measurement_note = "2,5 x 1 m x 1 peça(s) = 2,5 m²";
    CartItem pen;
    pen.id = 2;
    pen.name = "Caneta azul";
    pen.qty = Decimal(3);
    pen.price = Decimal::parse("2.50");
    sale.items = {banner, pen};
    sale.subtotal = sale.total = Decimal::parse("72.25");
    sale.payment = "Dinheiro";
    sale.fiscal_status = "LOCAL";
    sale.paid_amount = Decimal(80);
    sale.change_amount = Decimal::parse("7.75");
    const std::string receipt = build_receipt(
        ReceiptShop{"NIMBRA GRÁFICA", "12.345.678/0001-90", "", "Rua das Flores, 100", "Cidade Exemplo/SP",
                    "Obrigado pela preferência!"},
        sale);

    // Both the test page and a full receipt must come back with every line, in order, once blanks
    // are folded.
    for (const std::string& document : {printer_test_text(queue_), receipt}) {
        const std::string read = print_through_queue(document);
        // Every line of the document, in order, each on its own line of the PDF.
        EXPECT_EQ(folded_lines(read), folded_lines(document)) << read;
    }
}

TEST_F(CupsQueue, DanfeComesOutWithItsQrCodeAndGroupedKey) {
    const ReceiptData sale = authorised_sale();
    const PrintJob job = receipt_print_job(shop(), sale);
    std::filesystem::path pdf;
    const std::string read = print_through_queue(job, &pdf);
    ASSERT_FALSE(pdf.empty());
    // The text comes out line by line as before, the key in its groups among it.
    EXPECT_EQ(folded_lines(read), folded_lines(job.text)) << read;
    const auto lines = folded_lines(read);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "3525 0312 3456 7800 0190 6500"), lines.end()) << read;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "1000 0000 4310 0000 0437"), lines.end()) << read;
    // The scheduler, its filters and cups-pdf kept the code readable.
    EXPECT_EQ(qr_in_pdf(pdf), sale.nfce_qrcode);
}

// An order's two tickets go through the same queue as the receipt and read back whole.
TEST_F(CupsQueue, OrderTicketsComeOutForTheCustomerAndTheProduction) {
    OrderTicket order;
    order.number = "K7-42";
    order.created_at = "2025-03-07T14:05:09";
    order.due_at = "2025-03-10T17:00";
    order.customer_name = "Ana Souza";
    order.customer_phone = "(11) 98765-4321";
    CartItem cards;
    cards.id = 1;
    cards.name = "Cartão de visita";
    cards.qty = Decimal(1);
    cards.price = Decimal::parse("89.90");
    order.items = {cards};
    order.line_notes = {"Verniz localizado"};
    order.subtotal = order.total = Decimal::parse("89.90");
    order.paid = Decimal(45);
    const ReceiptShop shop{"NIMBRA GRÁFICA", "12.345.678/0001-90", "", "", "", ""};

    const auto customer = folded_lines(print_through_queue(build_order_customer_copy(shop, order)));
    // Expected lines are in folded form, since the padding collapses to one blank. The balance is
    // 89.90 − 45 = 44.90.
    for (const char* line : {"PEDIDO Nº K7-42", "VIA DO CLIENTE", "Entrega: 10/03/2025 17:00", "TOTAL: R$ 89,90",
                             "Sinal pago: R$ 45,00", "SALDO A PAGAR NA RETIRADA: R$ 44,90"})
        EXPECT_NE(std::find(customer.begin(), customer.end(), line), customer.end()) << line;

    const auto production = folded_lines(print_through_queue(build_order_production_copy(shop, order)));
    for (const char* line : {"VIA DA PRODUÇÃO", "Telefone: (11) 98765-4321", "Obs.: Verniz localizado"})
        EXPECT_NE(std::find(production.begin(), production.end(), line), production.end()) << line;
}

TEST_F(CupsQueue, StoppedQueueGivesTheErrorPath) {
    const auto before = pdfs();
    auto spooler = make_system_spooler();
    // A stopped queue must fail with a message that names the queue and says how to resume it.
    const PrintResult r = print_text_windows(*spooler, printer_test_text(stopped_), stopped_);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "A fila de impressão de " + stopped_ +
                             " está parada. Retome a fila nas configurações de impressoras do sistema e tente novamente.");
    // The one-second wait lets any stray output appear before checking that no new PDF was
    // written.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(pdfs(), before) << "nothing printed";
}

// Whatever queues the machine has: with none, the preferred name is empty and printing fails;
// otherwise the preferred printer is one of those listed.
TEST_F(QtPrint, SystemQueuesFollowTheRules) {
    // Whatever this machine's print service offers, the listing obeys the common rules.
    auto spooler = make_qt_spooler();
    const std::vector<std::string> printers = list_windows_printers(*spooler);
    const std::string preferred = choose_preferred_printer(*spooler);
    if (printers.empty()) {
        EXPECT_EQ(preferred, "");
        const PrintResult r = print_text_windows(*spooler, "x");
        EXPECT_FALSE(r.ok);
    } else {
        EXPECT_NE(std::find(printers.begin(), printers.end(), preferred), printers.end());
    }
}

}  // namespace
}  // namespace nimbra
