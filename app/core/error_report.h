// The report of a failure that nothing else handled while the main window was built or
// ran: "error.log" in the data folder and the text of the error dialog. The program shows
// the dialog (title APP_NAME) and ends with a failure status:
//
//   try { ... build the window, run the event loop ... }
//   catch (...) {
//       std::string text = nimbra::report_unhandled_failure(paths.ERROR_LOG_PATH);
//       QMessageBox::critical(nullptr, "Nimbra Fiscal", QString::fromStdString(text));
//       return EXIT_FAILURE;
//   }
//
// Link the program with nimbra_throw_trace so that the log shows the stack where the
// error was thrown rather than where it was caught.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nimbra {

// "{error}\n\nDetalhes em: {path}"
std::string error_dialog_text(std::string_view error, const std::filesystem::path& error_log);

// Writes `report` to `error_log` in UTF-8, replacing any earlier file; a failure to write
// is ignored. Returns the dialog text for `error`.
std::string write_error_report(const std::filesystem::path& error_log, std::string_view error,
                               std::string_view report);

// Call inside a catch block: writes the exception being handled with its stack (to the
// log and to standard error) and returns the dialog text. Never throws.
std::string report_unhandled_failure(const std::filesystem::path& error_log) noexcept;

}  // namespace nimbra
