/*
 * Window-side handlers for the sales export, the products file and backups. Each one asks the user
 * for a path through the app's Dialogs, returns quietly when that path is empty, hands it to a
 * store function on app.db and reports the outcome in a message box. Store failures arrive as
 * exceptions, except in the products import, which reads a report instead.
 */
#include "app/backoffice/file_actions.h"

#include <chrono>
#include <exception>

#include "app/backoffice/backoffice_ui.h"
#include "app/backoffice/file_texts.h"
#include "app/core/app.h"
#include "app/core/dialogs.h"
#include "app/store/backup.h"
#include "app/store/db.h"
#include "app/store/transfer.h"

namespace nimbra {

using namespace backoffice;

void export_sales_csv_ui(App& app) {
    Dialogs& dialogs = app.dialogs();
    const QString file = dialogs.save_file(SALES_EXPORT_DIALOG, ".csv", {{SALES_EXPORT_TYPE, "*.csv"}}, SALES_EXPORT_NAME);
    // An empty name means the dialog was dismissed, so nothing is written and no message is shown.
    if (file.isEmpty()) return;
    try {
        // The returned count becomes the number of item lines in the message; for example, 42
        // gives "Exportação concluída: 42 linha(s) de itens."
        const std::int64_t count = app.db->export_sales_csv(path_from(file));
        dialogs.information(SALES_EXPORT_TITLE, qs(sales_export_message(count, file.toStdString())));
    } catch (const std::exception& e) {
        dialogs.error(SALES_EXPORT_TITLE, QString::fromUtf8(e.what()));
    }
}

bool backup_data(App& app, bool silent) {
    try {
        // The folder is made absolute, so make_backup and the success message both get the full
        // path.
        const std::filesystem::path folder = std::filesystem::absolute(app.paths().BACKUPS_DIR);
        make_backup(*app.db, folder, app.paths().CONFIG_PATH, std::chrono::system_clock::now());
        if (!silent) app.dialogs().information(BACKUP_TITLE, qs(backup_created_message(path_text(folder).toStdString())));
        return true;
    } catch (const std::exception& e) {
        if (!silent) app.dialogs().error(BACKUP_TITLE, QString::fromUtf8(e.what()));
        return false;
    }
}

void export_products_csv(App& app) {
    Dialogs& dialogs = app.dialogs();
    const QString file = dialogs.save_file(PRODUCTS_EXPORT_DIALOG, ".csv", {{"CSV", "*.csv"}}, PRODUCTS_EXPORT_NAME);
    if (file.isEmpty()) return;
    try {
        write_products_csv(*app.db, path_from(file));
    } catch (const std::exception&) {
        // No box is shown on failure, because the success message below is reached only when the
        // write returned without throwing.
        app._log_diagnostic("export_products_csv");
        return;
    }
    dialogs.information(PRODUCTS_TITLE, PRODUCTS_EXPORTED);
}

void import_products_csv(App& app) {
    Dialogs& dialogs = app.dialogs();
    const QString file = dialogs.open_file(PRODUCTS_IMPORT_DIALOG, {{"CSV", "*.csv"}, {"Todos", "*.*"}});
    if (file.isEmpty()) return;
    // There is no try block here: failures come back in the report, and its error text is what the
    // box shows.
    const ProductImportReport report = import_products_csv_file(*app.db, path_from(file));
    if (!report.ok()) {
        dialogs.error(IMPORT_TITLE, qs(*report.error));
        return;
    }
    app.refresh_products();
    app.request_sync(100);
    dialogs.information(IMPORT_TITLE, qs(products_imported_message(report.imported)));
}

}  // namespace nimbra
