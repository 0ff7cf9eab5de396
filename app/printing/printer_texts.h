// Texts of the printers page and the printer captions elsewhere in the window.
#pragma once

#include <cstddef>
#include <string>

namespace nimbra {

// The test page: lines joined by line feeds, followed by three line feeds.
std::string printer_test_text(const std::string& printer);
// "Padrão do Windows: {default}  •  {n} impressora(s) encontrada(s)" ("Padrão do sistema"
// outside Windows).
std::string printer_default_line(const std::string& default_printer, std::size_t count);

// Texts that name the print service: the Windows spooler on Windows, the system's print
// queues (CUPS) elsewhere, where no text asks for Windows.
std::string print_service_missing_text();
std::string no_printer_found_text();
std::string print_job_refused_text(const std::string& printer);
std::string select_installed_printer_text();
std::string print_service_note_text();
// The queue exists but is stopped (paused): jobs would wait there unseen.
std::string stopped_queue_text(const std::string& printer);
// "▧ Impressora: " and the name cut to 34 characters, or "nenhuma selecionada".
std::string footer_printer_caption(const std::string& selected);
// "▧ " and the name cut to 28 characters.
std::string counter_printer_caption(const std::string& selected);

}  // namespace nimbra
