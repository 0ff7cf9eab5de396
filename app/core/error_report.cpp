#include "app/core/error_report.h"

#include <cstdio>

#include "app/core/file_io.h"
#include "app/core/local_time.h"
#include "app/core/stack_trace.h"

namespace nimbra {

std::string error_dialog_text(std::string_view error, const std::filesystem::path& error_log) {
    return std::string(error) + "\n\nDetalhes em: " + path_to_utf8(error_log);
}

std::string write_error_report(const std::filesystem::path& error_log, std::string_view error,
                               std::string_view report) {
    try {
        write_file(error_log, report);
    } catch (...) {
        // The dialog still names the file; there is nothing better to do here.
    }
    return error_dialog_text(error, error_log);
}

std::string report_unhandled_failure(const std::filesystem::path& error_log) noexcept {
    try {
        ExceptionDescription e = describe_current_exception();
        std::string report = local_iso_now() + " unhandled error\n" + format_exception(e);
        // Also on standard error: when no dialog can be shown, or the log cannot be
        // written, a terminal or a service log still gets the reason.
        std::fputs(("Nimbra Fiscal: " + report).c_str(), stderr);
        std::fflush(stderr);
        return write_error_report(error_log, e.message, report);
    } catch (...) {
        try {
            return error_dialog_text("erro desconhecido", error_log);
        } catch (...) {
            return {};
        }
    }
}

}  // namespace nimbra
