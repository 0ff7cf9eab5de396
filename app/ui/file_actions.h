// The window side of the sales export, the products file and the backups: their file
// dialogs, messages, and the import's change event and synchronisation. The history
// page's "Exportar CSV" and the settings page's buttons call these.
#pragma once

#include <filesystem>

#include <QString>

namespace nimbra {

struct PageContext;

// A file name from a dialog, and a path for a message, without a trip through the
// narrow code page on Windows.
std::filesystem::path path_from(const QString& name);
QString path_text(const std::filesystem::path& path);

// Save dialog "Exportar vendas", then the 16-column sales export.
void export_sales_csv_ui(PageContext& ctx);
// One backup of the database and the configuration into the backups folder. Silent: no
// message either way. Returns whether the backup was made.
bool backup_data(PageContext& ctx, bool silent = false);
// "Restaurar backup": the manager PIN, one of the kept copies or another file, the check,
// a confirmation, then the restore with the store closed; the pages are built again on the
// restored store. A copy that fails the check changes nothing and says why.
void restore_backup_ui(PageContext& ctx);
// Save dialog "Exportar produtos", then the products file. A failure shows no box; it is
// written to the diagnostics log.
void export_products_csv(PageContext& ctx);
// The manager PIN (an import may change prices), the open dialog "Importar produtos", then the import: on success every product counts as
// changed and a silent synchronisation follows 100 ms later; on the first failing record
// the import stops with its message, keeping the records before it.
void import_products_csv(PageContext& ctx);

}  // namespace nimbra
