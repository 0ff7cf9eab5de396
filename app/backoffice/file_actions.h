// The window side of the sales export, the products file and the backups: their file
// dialogs, messages, and the import's refresh and synchronisation. The history page's
// "Exportar CSV" and the settings page's buttons call these.
#pragma once

namespace nimbra {

class App;

// Save dialog "Exportar vendas", then the 16-column sales export.
void export_sales_csv_ui(App& app);
// One backup of the database and the configuration into the backups folder. Silent: no
// message either way. Returns whether the backup was made.
bool backup_data(App& app, bool silent = false);
// Save dialog "Exportar produtos", then the products file. A failure shows no box; it is
// written to the diagnostics log.
void export_products_csv(App& app);
// Open dialog "Importar produtos", then the import: on success the product lists are
// refreshed and a silent synchronisation follows 100 ms later; on the first failing record
// the import stops with its message, keeping the records before it.
void import_products_csv(App& app);

}  // namespace nimbra
