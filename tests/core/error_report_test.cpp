/*
 * Checks what report_unhandled_failure produces when it is called inside a catch (...) block,
 * where the exception being handled is the one it reports. Each test throws from a helper,
 * catches, and compares the returned dialog text (the message, a blank line, then "Detalhes em: "
 * and the log path) with what lands in the log file. The fixture gives every test its own
 * temporary folder, so the log path starts out unused. The first test also captures stderr to
 * check the one-line summary written there.
 */
#include "app/core/error_report.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "app/core/file_io.h"
#include "tests/core/temp_folder.h"

namespace nimbra::error_report_test {
// noinline keeps this helper as its own stack frame, so the traceback expected below can name it
// as frame #0 instead of the test body it would otherwise be folded into.
__attribute__((noinline)) void open_database_or_fail() { throw std::runtime_error("não foi possível abrir nimbra.db"); }
// Throws an int, which carries no message, so the report has to fall back to a generic text and
// name the thrown type as "int".
__attribute__((noinline)) void fail_with_a_number() { throw 42; }
}  // namespace nimbra::error_report_test

namespace nimbra {
namespace {
namespace fs = std::filesystem;

// tmp is declared before error_log on purpose: members are built in declaration order, and
// error_log is computed from tmp.
class ErrorReportTest : public ::testing::Test {
protected:
    testing::TempFolder tmp;
    fs::path error_log = tmp / "error.log";
};

TEST_F(ErrorReportTest, WritesTheErrorWithItsThrowPointAndReturnsTheDialogText) {
    // The log starts with old content so the check below can show that the report replaces the
    // file rather than appending to it.
    write_file(error_log, "an earlier report that must go\n");
    std::string dialog;
    ::testing::internal::CaptureStderr();
    try {
        error_report_test::open_database_or_fail();
    } catch (...) {
        // The call sits inside the catch block because the function reports the exception
        // currently being handled; outside a handler there would be none.
        dialog = report_unhandled_failure(error_log);
    }
    const std::string on_stderr = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(dialog, "não foi possível abrir nimbra.db\n\nDetalhes em: " + error_log.string());
    EXPECT_TRUE(on_stderr.starts_with("Nimbra Fiscal: ")) << on_stderr;
    EXPECT_TRUE(on_stderr.ends_with("std::runtime_error: não foi possível abrir nimbra.db\n")) << on_stderr;
    const std::string report = read_file_bytes(error_log).value_or("");
    EXPECT_EQ(report.find("an earlier report"), std::string::npos) << report;
#ifdef _WIN32
    // Windows has no throw hook, so the stack is the one where the error was caught; and a
    // mingw build carries no PDB, so the debug-help library names the program, not the function.
    const std::string first_frame = "Traceback (most recent call first, taken where the error was caught):\n"
                                    "  #0 error_report_test.exe+0x";
#else
    // Outside Windows the first frame expected is the throwing helper itself, with its demangled
    // qualified name.
    const std::string first_frame = "Traceback (most recent call first):\n  #0 nimbra::error_report_test::open_database_or_fail()";
#endif
    EXPECT_NE(report.find(first_frame), std::string::npos) << report;
    EXPECT_TRUE(report.ends_with("std::runtime_error: não foi possível abrir nimbra.db\n")) << report;
}

TEST_F(ErrorReportTest, ErrorsOfAnyTypeAreReported) {
    std::string dialog;
    try {
        error_report_test::fail_with_a_number();
    } catch (...) {
        dialog = report_unhandled_failure(error_log);
    }
    EXPECT_EQ(dialog, "erro desconhecido\n\nDetalhes em: " + error_log.string());
    EXPECT_TRUE(read_file_bytes(error_log).value_or("").ends_with("int: erro desconhecido\n"));
}

// The parent folder does not exist, so writing the report fails; the dialog text must still be
// returned and still name the path it tried.
TEST_F(ErrorReportTest, AnUnwritableReportStillGivesTheDialogText) {
    const fs::path unwritable = tmp / "missing-folder" / "error.log";
    std::string dialog;
    try {
        throw std::logic_error("falha ao montar a janela");
    } catch (...) {
        dialog = report_unhandled_failure(unwritable);
    }
    EXPECT_EQ(dialog, "falha ao montar a janela\n\nDetalhes em: " + unwritable.string());
    // The failed write must not create the missing folder as a side effect.
    EXPECT_FALSE(fs::exists(unwritable.parent_path()));
}

}  // namespace
}  // namespace nimbra
