// nimbra-fiscal: data folder, one-time carry-over from the earlier edition, then the main
// window until it is closed. A failure that nothing else handled leaves "error.log" in the
// data folder and a dialog naming it.
#include <cstdlib>
#include <exception>

#include <QMessageBox>

#include "app/core/app_paths.h"
#include "app/core/error_report.h"
#include "app/probe/probe.h"
#include "app/shell/app.h"
#include "app/shell/nimbra_application.h"
#include "app/store/restore.h"

int main(int argc, char** argv) {
    // The launcher runs this program with its probe arguments to check that it can start.
    if (const int probe = nimbra::run_probe_mode(argc, argv); probe >= 0) return probe;

    // The data folder comes first; when it cannot be made the program stops here with
    // no report (there is nowhere to write one).
    const nimbra::AppPaths& paths = nimbra::init_app_paths(nimbra::prepare_app_paths(nimbra::Environment::process()));
    nimbra::migrate_from_earlier_edition(paths);

    // The same windowing plugin that --probe-components loaded.
    nimbra::choose_window_platform();
    nimbra::use_runtime_plugins();
    nimbra::NimbraApplication application(argc, argv);
    try {
        // A damaged store is named in Portuguese and the newest good copy offered; the
        // damaged file is kept aside. Declined or without a copy, the report below says why.
        nimbra::ensure_store_opens(paths.DB_PATH, paths.BACKUPS_DIR, [](const std::string& message, bool has_copy) {
            const QString text = QString::fromStdString(message);
            if (!has_copy) {
                QMessageBox::critical(nullptr, QStringLiteral("Nimbra Fiscal"), text);
                return false;
            }
            return QMessageBox::question(nullptr, QStringLiteral("Nimbra Fiscal"), text,
                                         QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
        });
        nimbra::App window;
        window.show_initial();
        return application.exec();
    } catch (...) {
        const std::string text = nimbra::report_unhandled_failure(paths.ERROR_LOG_PATH);
        try {
            QMessageBox::critical(nullptr, QStringLiteral("Nimbra Fiscal"), QString::fromStdString(text));
        } catch (...) {
        }
        return EXIT_FAILURE;
    }
}
