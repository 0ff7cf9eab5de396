// Titles, file types and messages of the export, import and backup actions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nimbra::backoffice {

inline constexpr const char* SALES_EXPORT_DIALOG = "Exportar vendas";
inline constexpr const char* SALES_EXPORT_TYPE = "CSV compatível com Excel";
inline constexpr const char* SALES_EXPORT_NAME = "vendas-nimbra.csv";
inline constexpr const char* SALES_EXPORT_TITLE = "Exportar CSV";

inline constexpr const char* PRODUCTS_EXPORT_DIALOG = "Exportar produtos";
inline constexpr const char* PRODUCTS_EXPORT_NAME = "produtos-nimbra.csv";
inline constexpr const char* PRODUCTS_TITLE = "Produtos";
inline constexpr const char* PRODUCTS_EXPORTED = "Produtos exportados.";

inline constexpr const char* PRODUCTS_IMPORT_DIALOG = "Importar produtos";
inline constexpr const char* IMPORT_TITLE = "Importação";

inline constexpr const char* BACKUP_TITLE = "Backup";

// "Exportação concluída: {count} linha(s) de itens.\nArquivo: {filename}"
std::string sales_export_message(std::int64_t count, const std::string& filename);
// "{imported} produto(s) importado(s)."
std::string products_imported_message(std::int64_t imported);
// After an import: the records whose tax classification needs fixing, the first ten listed;
// empty when none.
std::string products_to_fix_note(const std::vector<std::string>& to_fix);
// "Backup criado em:\n{folder}"
std::string backup_created_message(const std::string& folder);

}  // namespace nimbra::backoffice
