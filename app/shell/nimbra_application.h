// The application object. An exception that escapes an event handler, a slot or a timer
// is written to the diagnostics log as a callback error and the event loop goes on.
#pragma once

#include <memory>

#include <QApplication>

namespace nimbra {

class Diagnostics;

class NimbraApplication : public QApplication {
    Q_OBJECT

public:
    NimbraApplication(int& argc, char** argv);
    ~NimbraApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

    // Where callback errors go; the main window sets it while it is built.
    void set_callback_error_log(std::shared_ptr<const Diagnostics> diagnostics);
    int callback_errors() const { return callback_errors_; }

private:
    std::shared_ptr<const Diagnostics> diagnostics_;
    int callback_errors_ = 0;
};

}  // namespace nimbra
