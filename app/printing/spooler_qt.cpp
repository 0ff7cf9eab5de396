/*
 * Implements the print device and spooler interfaces over Qt Print Support. QtPrintDevice owns a
 * QPrinter and draws through one QPainter: start_doc begins the painter, and end_doc or abort_doc
 * ends it. Every font, page and drawing call does nothing, or returns 0 or false, while the
 * painter is inactive, so they only work between start_doc and the end of the document. Integer
 * results follow the GDI habit of 1 for success and 0 for failure. QtPrintSpooler serves the
 * system's queues through QPrinterInfo, and QtPdfSpooler offers one named printer that writes an
 * A4 PDF.
 */
#include "app/printing/spooler_qt.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <optional>

namespace nimbra {
namespace {

// Passes the length explicitly, so the text needs no terminator.
QString qstring(const std::u16string& text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

class QtPrintDevice final : public PrintDevice {
public:
    // Takes ownership of the printer; the painter stays inactive until start_doc.
    explicit QtPrintDevice(std::unique_ptr<QPrinter> printer) : printer_(std::move(printer)) {}
    // A document never closed through end_doc or abort_doc is finished here, before the printer
    // goes away.
    ~QtPrintDevice() override {
        if (painter_.isActive()) painter_.end();
    }

    // Maps the four capability indexes to the page size in device pixels and the logical
    // resolution; any other index gives 0.
    int device_caps(int index) override {
        switch (index) {
            case PRINT_CAP_HORZRES: return printer_->width();
            case PRINT_CAP_VERTRES: return printer_->height();
            case PRINT_CAP_LOGPIXELSX: return printer_->logicalDpiX();
            case PRINT_CAP_LOGPIXELSY: return printer_->logicalDpiY();
            default: return 0;
        }
    }

    int start_doc(const std::u16string& document_name) override {
        printer_->setDocName(qstring(document_name));
        return painter_.begin(printer_.get()) ? 1 : 0;
    }

    // The charset and pitch arguments are ignored; fixed pitch comes from the style hint instead.
    // A GDI-style negative height (a character height) becomes its absolute pixel size, and any
    // weight of 700 or more gives bold, so PRINT_FONT_WEIGHT_NORMAL (400) draws normal.
    bool create_font(int height, int weight, int, int, const std::u16string& face) override {
        if (!painter_.isActive()) return false;
        QFont font;
        // Consolas where installed, else the system's monospaced faces.
        font.setFamilies(QStringList{qstring(face), QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                                     QStringLiteral("Noto Sans Mono"), QStringLiteral("monospace")});
        font.setStyleHint(QFont::TypeWriter);
        font.setFixedPitch(true);
        font.setWeight(weight >= 700 ? QFont::Bold : QFont::Normal);
        font.setPixelSize(std::abs(height));
        // Kept so that release_font can put it back.
        previous_font_ = painter_.font();
        painter_.setFont(font);
        return true;
    }

    // Restores only when a font was saved and the painter is active, but always clears the saved
    // font, so a second call does nothing.
    void release_font() override {
        if (previous_font_ && painter_.isActive()) painter_.setFont(*previous_font_);
        previous_font_.reset();
    }

    // For a three-page job, the first call only counts and returns 1, while the second and third
    // each call newPage.
    int start_page() override {
        if (!painter_.isActive()) return 0;
        // The painter opens the first page itself; each further page is a new page.
        if (pages_started_++ == 0) return 1;
        return printer_->newPage() ? 1 : 0;
    }

    // Qt has no separate page end; the page counts as ended while the painter is active.
    int end_page() override { return painter_.isActive() ? 1 : 0; }

    // Returns 0 before start_doc or after abort_doc, because the painter is inactive then.
    int end_doc() override { return painter_.isActive() && painter_.end() ? 1 : 0; }

    // Aborts the print run first, then ends the painter so the destructor finds it inactive; the
    // result reflects only the abort.
    int abort_doc() override {
        bool aborted = printer_->abort();
        if (painter_.isActive()) painter_.end();
        return aborted ? 1 : 0;
    }

    // drawText places text on its baseline, while callers give the cell's top-left corner; adding
    // the ascent converts one to the other, so y = 100 with ascent 40 draws at baseline 140.
    void text_out(int x, int y, const std::u16string& text) override {
        if (!painter_.isActive()) return;
        const QFontMetrics metrics(painter_.font(), printer_.get());
        painter_.drawText(QPoint(x, y + metrics.ascent()), qstring(text));
    }

    // Measures against the printer device, so widths are in the same device pixels that text_out
    // uses.
    int text_width(const std::u16string& text) override {
        if (!painter_.isActive()) return 0;
        return QFontMetrics(painter_.font(), printer_.get()).horizontalAdvance(qstring(text));
    }

    void fill_rect(int x, int y, int width, int height) override {
        if (painter_.isActive()) painter_.fillRect(QRect(x, y, width, height), Qt::black);
    }

private:
    std::unique_ptr<QPrinter> printer_;
    QPainter painter_;
    std::optional<QFont> previous_font_;
    int pages_started_ = 0;
};

class QtPrintSpooler final : public PrintSpooler {
public:
    bool available() const override {
#ifdef _WIN32
        // Windows always has its spooler: an empty list means no printer is installed, not
        // that the program must run on Windows.
        return true;
#else
        // Counts as available when any queue is listed or a default printer is named.
        return !QPrinterInfo::availablePrinterNames().isEmpty() || !QPrinterInfo::defaultPrinterName().isEmpty();
#endif
    }

    // Keeps Qt's order and any repeats; list_windows_printers removes duplicates and sorts.
    std::vector<std::string> enumerate_printers() override {
        std::vector<std::string> names;
        for (const QString& name : QPrinterInfo::availablePrinterNames()) names.push_back(name.toStdString());
        return names;
    }

    std::string default_printer() override { return QPrinterInfo::defaultPrinterName().toStdString(); }
    bool queue_stopped(const std::string& name) override {
        // CUPS' printer-state 5 (stopped) is what Qt reports as an error state.
        const QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(name));
        // An unknown name gives a null info and so counts as not stopped.
        return !info.isNull() && info.state() == QPrinter::Error;
    }

    std::unique_ptr<PrintDevice> open_printer(const std::string& name) override {
        const QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(name));
        // Unknown names and printers Qt reports as invalid both give null, as the interface asks.
        if (info.isNull()) return nullptr;
        auto printer = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
        if (!printer->isValid()) return nullptr;
        return std::make_unique<QtPrintDevice>(std::move(printer));
    }
};

class QtPdfSpooler final : public PrintSpooler {
public:
    QtPdfSpooler(std::filesystem::path output, std::string name) : output_(std::move(output)), name_(std::move(name)) {}

    bool available() const override { return true; }
    std::vector<std::string> enumerate_printers() override { return {name_}; }
    std::string default_printer() override { return name_; }

    std::unique_ptr<PrintDevice> open_printer(const std::string& name) override {
        // Only the one configured name opens; any other name gives null.
        if (name != name_) return nullptr;
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        // Each opened device writes to the same output path.
        printer->setOutputFileName(QString::fromStdU16String(output_.u16string()));
        // The page is A4 whatever the receipt width, so the geometry built from device_caps sees
        // an A4 page.
        printer->setPageSize(QPageSize(QPageSize::A4));
        return std::make_unique<QtPrintDevice>(std::move(printer));
    }

private:
    std::filesystem::path output_;
    std::string name_;
};

}  // namespace

std::unique_ptr<PrintSpooler> make_qt_spooler() { return std::make_unique<QtPrintSpooler>(); }

std::unique_ptr<PrintSpooler> make_qt_pdf_spooler(const std::filesystem::path& output, const std::string& printer_name) {
    return std::make_unique<QtPdfSpooler>(output, printer_name);
}

#ifndef _WIN32
// On every system other than Windows the system spooler is the Qt one.
std::unique_ptr<PrintSpooler> make_system_spooler() { return make_qt_spooler(); }
#endif

}  // namespace nimbra
