// The application object. An exception that escapes an event handler, a slot or a timer
// is written to the diagnostics log as a callback error and the event loop goes on.
#pragma once

#include <memory>

#include <QApplication>
#include <QStringList>

class QTranslator;

namespace nimbra {

class Diagnostics;

// Where Qt's pt_BR translations are looked for, in order.
QStringList qt_translation_folders();

class NimbraApplication : public QApplication {
    Q_OBJECT

public:
    NimbraApplication(int& argc, char** argv);
    ~NimbraApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

    // Where callback errors go; the main window sets it while it is built.
    void set_callback_error_log(std::shared_ptr<const Diagnostics> diagnostics);
    int callback_errors() const { return callback_errors_; }
    // The file of Qt's own texts in Portuguese now in use ("" when none was found).
    QString qt_translation() const { return qt_translation_; }

private:
    QString install_qt_translations();
    QTranslator* qt_translator_ = nullptr;
    QString qt_translation_;
    std::shared_ptr<const Diagnostics> diagnostics_;
    int callback_errors_ = 0;
};

}  // namespace nimbra
