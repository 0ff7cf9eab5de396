/*
 * Builds the Portuguese messages of the export, import and backup actions by plain string
 * concatenation.
 */
#include "app/backoffice/file_texts.h"

namespace nimbra::backoffice {

std::string sales_export_message(std::int64_t count, const std::string& filename) {
    return "Exportação concluída: " + std::to_string(count) + " linha(s) de itens.\nArquivo: " + filename;
}

std::string products_imported_message(std::int64_t imported) {
    return std::to_string(imported) + " produto(s) importado(s).";
}

std::string products_to_fix_note(const std::vector<std::string>& to_fix) {
    if (to_fix.empty()) return {};
    constexpr std::size_t kListed = 10;
    std::string text = "\n\nClassificação fiscal a corrigir em Produtos antes de emitir NFC-e (" +
                       std::to_string(to_fix.size()) + " produto(s)):";
    for (std::size_t i = 0; i < to_fix.size() && i < kListed; ++i) text += "\n• " + to_fix[i];
    // With 13 names, the first 10 are listed and a last line "e mais 3" stands for the rest; with
    // exactly 10, no such line is added.
    if (to_fix.size() > kListed) text += "\n• e mais " + std::to_string(to_fix.size() - kListed);
    return text;
}

std::string backup_created_message(const std::string& folder) { return "Backup criado em:\n" + folder; }

}  // namespace nimbra::backoffice
