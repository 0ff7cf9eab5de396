/*
 * Runs the window side of the sales and products CSV files and of the backups. Each action asks
 * its questions through ctx.dialogs, calls the store or backup functions, and reports the outcome
 * in a message box or the diagnostics log. The products import and the restore first pass the
 * manager PIN check. The restore resets ctx.store before the file is replaced and reopens it
 * whether the restore worked or was refused, so a refusal is reported only once the window has a
 * store again.
 */
#include "app/ui/file_actions.h"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include <QFileInfo>

#include "app/backoffice/file_texts.h"
#include "app/store/backup.h"
#include "app/store/db.h"
#include "app/store/restore.h"
#include "app/store/transfer.h"
#include "app/ui/dialogs.h"
#include "app/ui/manager_pin_prompt.h"
#include "app/ui/page.h"

namespace nimbra {

using namespace backoffice;

namespace {

// The backoffice message helpers return std::string, which fromStdString reads as UTF-8, so
// accented Portuguese text survives.
QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

std::filesystem::path path_from(const QString& name) { return std::filesystem::path(name.toStdU16String()); }

QString path_text(const std::filesystem::path& path) { return QString::fromStdU16String(path.u16string()); }

void export_sales_csv_ui(PageContext& ctx) {
    Dialogs& dialogs = ctx.dialogs;
    // An empty name means the dialog was cancelled; ".csv" is added when the typed name has no
    // extension.
    const QString file = dialogs.save_file(SALES_EXPORT_DIALOG, ".csv", {{SALES_EXPORT_TYPE, "*.csv"}}, SALES_EXPORT_NAME);
    if (file.isEmpty()) return;
    try {
        // The count of exported rows goes into the confirmation message together with the chosen
        // file.
        const std::int64_t count = ctx.db().export_sales_csv(path_from(file));
        dialogs.information(SALES_EXPORT_TITLE, qs(sales_export_message(count, file.toStdString())));
    } catch (const std::exception& e) {
        dialogs.error(SALES_EXPORT_TITLE, QString::fromUtf8(e.what()));
    }
}

bool backup_data(PageContext& ctx, bool silent) {
    try {
        // Made absolute so that a relative backups folder is shown in full in the message, and the
        // same absolute folder is what make_backup writes into.
        const std::filesystem::path folder = std::filesystem::absolute(ctx.paths.BACKUPS_DIR);
        make_backup(ctx.db(), folder, ctx.paths.CONFIG_PATH, std::chrono::system_clock::now());
        // With silent set, no box is shown either way; the return value still tells the caller
        // whether the copy was made.
        if (!silent) ctx.dialogs.information(BACKUP_TITLE, qs(backup_created_message(path_text(folder).toStdString())));
        return true;
    } catch (const std::exception& e) {
        if (!silent) ctx.dialogs.error(BACKUP_TITLE, QString::fromUtf8(e.what()));
        return false;
    }
}

void restore_backup_ui(PageContext& ctx) {
    Dialogs& dialogs = ctx.dialogs;
    const QString title = QStringLiteral("Restaurar backup");
    // The PIN is asked before the sync check and any listing, so a refused PIN shows nothing else.
    if (!manager_pin_allows(ctx, PinAction::RestoreBackup)) return;
    // The synchronisation has its own connection to the store; it must not write into the
    // file being replaced.
    if (ctx.host.sync_running()) {
        dialogs.warning(title, QStringLiteral("Aguarde a sincronização em andamento terminar e tente de novo."));
        return;
    }
    std::vector<std::filesystem::path> copies;
    try {
        copies = backup_copies(ctx.paths.BACKUPS_DIR);
    } catch (const std::exception&) {
        // A failed listing is only logged: copies stays empty and the list then holds just "Outro
        // arquivo...".
        ctx.log_diagnostic("restore_backup_list");
    }
    std::filesystem::path chosen;
    QStringList items;
    for (const auto& copy : copies) {
        const QFileInfo info(path_text(copy));
        items << info.fileName() + QStringLiteral("  •  ") +
                     info.lastModified().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    }
    // This entry's index equals copies.size(): with two kept copies, picks 0 and 1 are copies and
    // pick 2 opens the file dialog.
    items << QStringLiteral("Outro arquivo...");
    const std::optional<int> pick =
        dialogs.choose_item(title, QStringLiteral("Escolha a cópia a restaurar (a mais recente primeiro):"), items);
    if (!pick) return;
    if (*pick < static_cast<int>(copies.size())) {
        chosen = copies[static_cast<std::size_t>(*pick)];
    } else {
        const QString file = dialogs.open_file(title, {{"Banco de dados do Nimbra", "*.db"}, {"Todos", "*.*"}});
        if (file.isEmpty()) return;
        chosen = path_from(file);
    }
    // The copy is checked while the store is still open, so a rejected copy leaves everything
    // untouched.
    if (const auto problem = backup_copy_problem(chosen)) {
        dialogs.warning(title, QStringLiteral("Esta cópia não pode ser restaurada; nada foi alterado.\n\n") + qs(*problem));
        return;
    }
    if (!dialogs.ask_yes_no(title, QStringLiteral("Substituir os dados deste computador pela cópia:\n") +
                                       path_text(chosen.filename()) +
                                       QStringLiteral("\n\nOs dados atuais serão guardados na pasta de backups antes "
                                                      "da troca, e a próxima sincronização fará uma conferência "
                                                      "completa com a nuvem.\n\nContinuar?")))
        return;

    // Every connection of the window is closed during the swap, then the store is reopened:
    // the restored copy, or the same store when the restore was refused.
    ctx.store.reset();
    std::optional<QString> refused;
    RestoreOutcome outcome;
    try {
        // outcome is only read when no exception was caught; refused then stays empty.
        outcome = restore_backup(ctx.paths.DB_PATH, chosen, ctx.paths.BACKUPS_DIR, std::chrono::system_clock::now());
    } catch (const RestoreError& e) {
        refused = QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        ctx.log_diagnostic("restore_backup");
        refused = QString::fromUtf8(e.what());
    }
    try {
        // The same DB_PATH is reopened: it holds the restored copy, or the untouched store after a
        // refusal.
        ctx.store = std::make_unique<DB>(ctx.paths.DB_PATH);
    } catch (const std::exception& e) {
        ctx.log_diagnostic("restore_backup_reopen");
        dialogs.error(title, QStringLiteral("Não foi possível abrir os dados depois da restauração:\n") +
                                 QString::fromUtf8(e.what()) +
                                 QStringLiteral("\n\nO programa será fechado. Abra-o de novo para continuar."));
        // Without a store the window cannot go on, so it is closed and the pages are not rebuilt.
        if (QWidget* window = ctx.host.window_widget()) window->close();
        return;
    }
    if (refused) {
        dialogs.error(title, QStringLiteral("O backup não foi restaurado; nada foi alterado.\n\n") + *refused);
        return;
    }
    QString text = QStringLiteral("Backup restaurado.");
    // set_aside is empty when the restore put no previous data aside, and then its line is left
    // out.
    if (!outcome.set_aside.empty())
        text += QStringLiteral("\n\nOs dados anteriores foram guardados em:\n") + path_text(outcome.set_aside);
    text += QStringLiteral("\n\nA próxima sincronização fará uma conferência completa com a nuvem.");
    dialogs.information(title, text);
    // The rebuilt screen starts its own synchronisation, the complete pass.
    ctx.host.reload_pages("settings");
}

void export_products_csv(PageContext& ctx) {
    Dialogs& dialogs = ctx.dialogs;
    const QString file = dialogs.save_file(PRODUCTS_EXPORT_DIALOG, ".csv", {{"CSV", "*.csv"}}, PRODUCTS_EXPORT_NAME);
    if (file.isEmpty()) return;
    try {
        write_products_csv(ctx.db(), path_from(file));
    } catch (const std::exception&) {
        // Logged from inside the catch block, as log_diagnostic requires; the user sees no box for
        // this failure.
        ctx.log_diagnostic("export_products_csv");
        return;
    }
    dialogs.information(PRODUCTS_TITLE, PRODUCTS_EXPORTED);
}

void import_products_csv(PageContext& ctx) {
    Dialogs& dialogs = ctx.dialogs;
    // An import rewrites the prices of the products it names.
    if (!manager_pin_allows(ctx, PinAction::ChangePrice)) return;
    const QString file = dialogs.open_file(PRODUCTS_IMPORT_DIALOG, {{"CSV", "*.csv"}, {"Todos", "*.*"}});
    if (file.isEmpty()) return;
    const ProductImportReport report =
        import_products_csv_file(ctx.db(), path_from(file), fiscal::parse_crt(ctx.cfg_text("crt")));
    // A failed report carries its message in report.error; no change event or sync follows.
    if (!report.ok()) {
        dialogs.error(IMPORT_TITLE, qs(*report.error));
        return;
    }
    // Every product row counts as changed, so each page showing products reloads them all.
    ctx.events.products_changed(RowSet::all());
    ctx.host.request_sync(100);
    // The note on products to fix is appended to the count of imported ones.
    dialogs.information(IMPORT_TITLE, qs(products_imported_message(report.imported) + products_to_fix_note(report.to_fix)));
}

}  // namespace nimbra
