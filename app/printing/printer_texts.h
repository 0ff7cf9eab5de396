// Texts of the printers page and the printer captions elsewhere in the window.
#pragma once

#include <cstddef>
#include <string>

namespace nimbra {

// The test page: lines joined by line feeds, followed by three line feeds.
std::string printer_test_text(const std::string& printer);
// "Padrão do Windows: {default}  •  {n} impressora(s) encontrada(s)".
std::string printer_default_line(const std::string& default_printer, std::size_t count);
// "▧ Impressora: " and the name cut to 34 characters, or "nenhuma selecionada".
std::string footer_printer_caption(const std::string& selected);
// "▧ " and the name cut to 28 characters.
std::string counter_printer_caption(const std::string& selected);

}  // namespace nimbra
