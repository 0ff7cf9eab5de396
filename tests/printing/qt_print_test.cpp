// A real print through the Qt Print Support back end into a PDF file, read back with
// pdftotext.
#include "app/printing/spooler_qt.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "app/printing/receipt.h"

namespace nimbra {
namespace {

class QtPrint : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "qt_print_test";
        static char* argv[] = {name, nullptr};
        if (QGuiApplication::instance() == nullptr) app_ = new QGuiApplication(argc, argv);
    }
    void SetUp() override {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() / ("nimbra-print-" + std::to_string(rd()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Text of the PDF, pages separated by form feeds.
    static std::string pdf_text(const std::filesystem::path& pdf) {
        const std::string command = "pdftotext -layout '" + pdf.string() + "' - 2>/dev/null";
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        if (!pipe) return {};
        std::string out;
        std::array<char, 4096> buffer{};
        std::size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) out.append(buffer.data(), n);
        return out;
    }

    static inline QGuiApplication* app_ = nullptr;
    std::filesystem::path dir_;
};

TEST_F(QtPrint, ReceiptIntoPdfReadsBack) {
    const std::filesystem::path pdf = dir_ / "cupom.pdf";
    auto spooler = make_qt_pdf_spooler(pdf);

    ReceiptData sale;
    sale.sale_id = "7";
    sale.created_at = "2025-03-07T14:05:09";
    CartItem item;
    item.id = 1;
    item.name = "Banner lona";
    item.qty = Decimal::parse("2.5");
    item.price = Decimal::parse("25.90");
    item.unit_type = "sqm";
    sale.items = {item};
    sale.subtotal = sale.total = Decimal::parse("64.75");
    sale.payment = "PIX";
    sale.fiscal_status = "LOCAL";
    const std::string receipt =
        build_receipt(ReceiptShop{"NIMBRA GRÁFICA", "12.345.678/0001-90", "", "", "", "Obrigado pela preferência!"}, sale);

    const PrintResult r = print_text_windows(*spooler, receipt);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.message, "Enviado para: Arquivo PDF");
    ASSERT_TRUE(std::filesystem::exists(pdf));

    const std::string text = pdf_text(pdf);
    EXPECT_NE(text.find("NIMBRA GRÁFICA"), std::string::npos) << text;
    EXPECT_NE(text.find("COMPROVANTE LOCAL - SEM VALOR FISCAL"), std::string::npos) << text;
    EXPECT_NE(text.find("Venda: 7"), std::string::npos) << text;
    EXPECT_NE(text.find("01 Banner lona"), std::string::npos) << text;
    EXPECT_NE(text.find("2,5 m²"), std::string::npos) << text;
    EXPECT_NE(text.find("R$ 64,75"), std::string::npos) << text;
    EXPECT_NE(text.find("Obrigado pela preferência!"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), 1) << "one page";
}

TEST_F(QtPrint, LongTextContinuesOnNewPages) {
    const std::filesystem::path pdf = dir_ / "longo.pdf";
    auto spooler = make_qt_pdf_spooler(pdf);
    std::string text;
    for (int i = 1; i <= 150; ++i) text += "LINHA-" + std::to_string(i) + "\n";
    ASSERT_TRUE(print_text_windows(*spooler, text).ok);
    const std::string read = pdf_text(pdf);
    EXPECT_GE(std::count(read.begin(), read.end(), '\f'), 2) << "more than one page";
    const auto first_break = read.find('\f');
    EXPECT_LT(read.find("LINHA-1\n"), first_break);
    EXPECT_GT(read.find("LINHA-150"), first_break);
}

TEST_F(QtPrint, UnknownQueueCannotBeOpened) {
    auto spooler = make_qt_pdf_spooler(dir_ / "x.pdf");
    const PrintResult r = print_text_windows(*spooler, "x", "Fila inexistente");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Não foi possível abrir a impressora: Fila inexistente");
}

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
