// The Qt Print Support back end: the print queues of the system's print service (CUPS
// on Linux and macOS). Needs a QGuiApplication (or QApplication) for fonts.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "app/printing/spooler.h"

namespace nimbra {

std::unique_ptr<PrintSpooler> make_qt_spooler();

// A spooler whose one printer, `printer_name`, writes a PDF file at `output`.
std::unique_ptr<PrintSpooler> make_qt_pdf_spooler(const std::filesystem::path& output,
                                                  const std::string& printer_name = "Arquivo PDF");

}  // namespace nimbra
