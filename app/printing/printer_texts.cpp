/*
 * Returns the fixed Portuguese texts of the printers page and the printer captions. The wording
 * that names the print service is chosen at compile time through kWindows, so a build outside
 * Windows never asks for Windows. Only the test page has a layout: a fixed 48-column ticket with
 * the printer's name in it.
 */
#include "app/printing/printer_texts.h"

#include "app/printing/utf8_text.h"

namespace nimbra {

// The column widths are literal: the rules are 48 characters, and the item and total rows are
// padded with fixed space runs. The printer name is inserted whole and is not cut to the width.
std::string printer_test_text(const std::string& printer) {
    const std::string eq(48, '=');
    return "NIMBRA FISCAL - TESTE DE IMPRESSAO\n" + eq + "\nImpressora: " + printer + "\n" + std::string(48, '-') +
           "\nProduto teste" + std::string(12, ' ') + "1,00" + std::string(6, ' ') + "R$ 10,00" +
           "\nTOTAL:" + std::string(30, ' ') + "R$ 10,00\n" +
           eq + "\nImpressao configurada com sucesso.\n\n\n";
}

namespace {
#ifdef _WIN32
// Fixed at compile time from _WIN32; every text below that differs by platform branches on it.
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif
}  // namespace

std::string print_service_missing_text() {
    return kWindows ? "A impressão direta está disponível quando o programa é executado no Windows 10/11."
                    : "Nenhuma impressora instalada foi encontrada.";
}

std::string no_printer_found_text() {
    return kWindows ? "Nenhuma impressora instalada foi encontrada no Windows." : "Nenhuma impressora instalada foi encontrada.";
}

std::string print_job_refused_text(const std::string& printer) {
    // The printer name is appended as given, followed by a full stop.
    return (kWindows ? "O Windows recusou o trabalho de impressão em " : "O sistema de impressão recusou o trabalho em ") +
           printer + ".";
}

std::string select_installed_printer_text() {
    return kWindows ? "Selecione uma impressora instalada no Windows." : "Selecione uma impressora instalada.";
}

std::string print_service_note_text() {
    return kWindows ? "O Nimbra usa diretamente o spooler do Windows. Nenhum navegador é aberto."
                    : "O Nimbra usa diretamente as filas de impressão do sistema (CUPS). Nenhum navegador é aberto.";
}

std::string stopped_queue_text(const std::string& printer) {
    return "A fila de impressão de " + printer +
           " está parada. Retome a fila nas configurações de impressoras do sistema e tente novamente.";
}

std::string printer_default_line(const std::string& default_printer, std::size_t count) {
    // An empty default shows "não definida"; the count is printed as given, so 0 reads "0
    // impressora(s) encontrada(s)".
    return std::string(kWindows ? "Padrão do Windows: " : "Padrão do sistema: ") + (default_printer.empty() ? std::string("não definida") : default_printer) + "  •  " +
           std::to_string(count) + " impressora(s) encontrada(s)";
}

std::string footer_printer_caption(const std::string& selected) {
    // The footer cuts only a real name, to 34 characters, and shows the placeholder whole. The
    // counter cuts whichever text it shows, to 28 characters.
    return "▧ Impressora: " + (selected.empty() ? std::string("nenhuma selecionada") : utf8::cut(selected, 34));
}

std::string counter_printer_caption(const std::string& selected) {
    return "▧ " + utf8::cut(selected.empty() ? std::string("nenhuma selecionada") : selected, 28);
}

}  // namespace nimbra
