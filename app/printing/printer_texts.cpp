#include "app/printing/printer_texts.h"

#include "app/printing/utf8_text.h"

namespace nimbra {

std::string printer_test_text(const std::string& printer) {
    const std::string eq(48, '=');
    return "NIMBRA FISCAL - TESTE DE IMPRESSAO\n" + eq + "\nImpressora: " + printer + "\n" + std::string(48, '-') +
           "\nProduto teste" + std::string(12, ' ') + "1,00" + std::string(6, ' ') + "R$ 10,00" +
           "\nTOTAL:" + std::string(30, ' ') + "R$ 10,00\n" +
           eq + "\nImpressao configurada com sucesso.\n\n\n";
}

std::string printer_default_line(const std::string& default_printer, std::size_t count) {
    return "Padrão do Windows: " + (default_printer.empty() ? std::string("não definida") : default_printer) + "  •  " +
           std::to_string(count) + " impressora(s) encontrada(s)";
}

std::string footer_printer_caption(const std::string& selected) {
    return "▧ Impressora: " + (selected.empty() ? std::string("nenhuma selecionada") : utf8::cut(selected, 34));
}

std::string counter_printer_caption(const std::string& selected) {
    return "▧ " + utf8::cut(selected.empty() ? std::string("nenhuma selecionada") : selected, 28);
}

}  // namespace nimbra
