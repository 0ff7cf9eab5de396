/*
 * Sets up the application object: its name, its theme, and Qt's own texts in Brazilian Portuguese,
 * taken from the first candidate folder that holds them. Every event dispatch is wrapped, so an
 * exception thrown inside a handler is counted and reported instead of ending the program. Until
 * set_callback_error_log supplies a diagnostics sink, such errors go to standard error.
 */
#include "app/shell/nimbra_application.h"

#include <cstdio>
#include <exception>

#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "app/core/diagnostics.h"
#include "app/probe/probe.h"
#include "app/ui/theme.h"

namespace nimbra {

QStringList qt_translation_folders() {
    // The runtime's own copy first (the Windows package carries it beside the plugins), then
    // one beside the program, then the system's Qt.
    QStringList folders;
    // The runtime folder is added only when runtime_folder() is non-empty, so the list has two or
    // three folders.
    if (const QString runtime = runtime_folder(); !runtime.isEmpty()) folders << runtime + QStringLiteral("/translations");
    folders << QCoreApplication::applicationDirPath() + QStringLiteral("/translations");
    folders << QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    return folders;
}

NimbraApplication::NimbraApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Nimbra Fiscal"));
    setOrganizationName(QStringLiteral("Nimbra"));
    apply_application_theme();
    qt_translation_ = install_qt_translations();
}

QString NimbraApplication::install_qt_translations() {
    // Qt's own dialogs (files, colours, the line edit's menu) speak the shop's language.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    for (const QString& folder : qt_translation_folders()) {
        // Parented to the application: after installation, releasing the unique_ptr leaves
        // ownership with Qt. A failed load lets the unique_ptr delete it before the next folder is
        // tried.
        auto translator = std::make_unique<QTranslator>(this);
        if (!translator->load(QStringLiteral("qtbase_pt_BR"), folder)) continue;
        installTranslator(translator.get());
        qt_translator_ = translator.release();
        return QDir(folder).filePath(QStringLiteral("qtbase_pt_BR.qm"));
    }
    return {};
}

NimbraApplication::~NimbraApplication() = default;

void NimbraApplication::set_callback_error_log(std::shared_ptr<const Diagnostics> diagnostics) {
    diagnostics_ = std::move(diagnostics);
}

bool NimbraApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ++callback_errors_;
        try {
            if (diagnostics_) {
                diagnostics_->handle_callback_exception();
            } else {
                std::fputs("Nimbra Fiscal: erro não tratado em um evento da interface\n", stderr);
            }
        } catch (...) {
        }
    }
    // Reached only after a caught exception; the event is then reported as not handled.
    return false;
}

}  // namespace nimbra
