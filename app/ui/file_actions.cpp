#include "app/ui/file_actions.h"

#include <chrono>
#include <exception>

#include "app/backoffice/file_texts.h"
#include "app/store/backup.h"
#include "app/store/db.h"
#include "app/store/transfer.h"
#include "app/ui/dialogs.h"
#include "app/ui/page.h"

namespace nimbra {

using namespace backoffice;

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

std::filesystem::path path_from(const QString& name) { return std::filesystem::path(name.toStdU16String()); }

QString path_text(const std::filesystem::path& path) { return QString::fromStdU16String(path.u16string()); }

void export_sales_csv_ui(PageContext& ctx) {
    Dialogs& dialogs = ctx.dialogs;
    const QString file = dialogs.save_file(SALES_EXPORT_DIALOG, ".csv", {{SALES_EXPORT_TYPE, "*.csv"}}, SALES_EXPORT_NAME);
    if (file.isEmpty()) return;
    try {
        const std::int64_t count = ctx.db().export_sales_csv(path_from(file));
        dialogs.information(SALES_EXPORT_TITLE, qs(sales_export_message(count, file.toStdString())));
    } catch (const std::exception& e) {
        dialogs.error(SALES_EXPORT_TITLE, QString::fromUtf8(e.what()));
    }
}

bool backup_data(PageContext& ctx, bool silent) {
    try {
        const std::filesystem::path folder = std::filesystem::absolute(ctx.paths.BACKUPS_DIR);
        make_backup(ctx.db(), folder, ctx.paths.CONFIG_PATH, std::chrono::system_clock::now());
        if (!silent) ctx.dialogs.information(BACKUP_TITLE, qs(backup_created_message(path_text(folder).toStdString())));
        return true;
    } catch (const std::exception& e) {
        if (!silent) ctx.dialogs.error(BACKUP_TITLE, QString::fromUtf8(e.what()));
        return false;
    }
}

void export_products_csv(PageContext& ctx) {
    Dialogs& dialogs = ctx.dialogs;
    const QString file = dialogs.save_file(PRODUCTS_EXPORT_DIALOG, ".csv", {{"CSV", "*.csv"}}, PRODUCTS_EXPORT_NAME);
    if (file.isEmpty()) return;
    try {
        write_products_csv(ctx.db(), path_from(file));
    } catch (const std::exception&) {
        ctx.log_diagnostic("export_products_csv");
        return;
    }
    dialogs.information(PRODUCTS_TITLE, PRODUCTS_EXPORTED);
}

void import_products_csv(PageContext& ctx) {
    Dialogs& dialogs = ctx.dialogs;
    const QString file = dialogs.open_file(PRODUCTS_IMPORT_DIALOG, {{"CSV", "*.csv"}, {"Todos", "*.*"}});
    if (file.isEmpty()) return;
    const ProductImportReport report = import_products_csv_file(ctx.db(), path_from(file));
    if (!report.ok()) {
        dialogs.error(IMPORT_TITLE, qs(*report.error));
        return;
    }
    ctx.events.products_changed(RowSet::all());
    ctx.host.request_sync(100);
    dialogs.information(IMPORT_TITLE, qs(products_imported_message(report.imported)));
}

}  // namespace nimbra
