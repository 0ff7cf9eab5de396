#include "app/backoffice/file_texts.h"

namespace nimbra::backoffice {

std::string sales_export_message(std::int64_t count, const std::string& filename) {
    return "Exportação concluída: " + std::to_string(count) + " linha(s) de itens.\nArquivo: " + filename;
}

std::string products_imported_message(std::int64_t imported) {
    return std::to_string(imported) + " produto(s) importado(s).";
}

std::string backup_created_message(const std::string& folder) { return "Backup criado em:\n" + folder; }

}  // namespace nimbra::backoffice
