#include "app/shell/nimbra_application.h"

#include <cstdio>
#include <exception>

#include "app/core/diagnostics.h"
#include "app/ui/theme.h"

namespace nimbra {

NimbraApplication::NimbraApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Nimbra Fiscal"));
    setOrganizationName(QStringLiteral("Nimbra"));
    apply_application_theme();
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
    return false;
}

}  // namespace nimbra
