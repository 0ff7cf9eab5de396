/*
 * Supports the window tests: ensure_ui_application lazily builds one application object per
 * process and points the key folder at a temporary folder that is removed at exit. TempDataDir
 * gives each test a folder of its own, which paths() turns into AppPaths and app_options wraps
 * with scripted dialogs and chosen pages. wait_for and pump drive the Qt event loop by polling,
 * and the label and file helpers let tests check what windows showed or wrote.
 */
#include "tests/ui/ui_test_support.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include "app/shell/nimbra_application.h"

namespace nimbra::test {

namespace {

// Retries with a fresh random suffix until create_directories reports that it made a new folder,
// so no two callers share one; it never gives up.
std::filesystem::path unique_temp(const std::string& prefix) {
    std::random_device rd;
    for (;;) {
        auto p = std::filesystem::temp_directory_path() / (prefix + std::to_string(rd()));
        if (std::filesystem::create_directories(p)) return p;
    }
}

}  // namespace

void ensure_ui_application() {
    // Never destroyed: tearing Qt down during the exit handlers crashes.
    static NimbraApplication* app = nullptr;
    if (app) return;
    // Static so the exit handler registered below can still reach the path after this call
    // returns.
    static const std::filesystem::path keys = unique_temp("nimbra-ui-keys-");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(keys.string()));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Kept static so argc and argv outlive this call while the application object lives on.
    static int argc = 1;
    static char name[] = "nimbra-ui-test";
    static char* argv[] = {name, nullptr};
    app = new NimbraApplication(argc, argv);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(keys, ec);
    });
}

TempDataDir::TempDataDir() : root_(unique_temp("nimbra-ui-")) {}

TempDataDir::~TempDataDir() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

AppPaths TempDataDir::paths() const {
    std::filesystem::create_directories(root_ / "NimbraFiscal");
    return AppPaths::under(root_ / "NimbraFiscal", root_ / "Zandrel");
}

AppOptions app_options(const TempDataDir& dir, ScriptedDialogs** dialogs, std::map<std::string, PageFactory> pages,
                       bool only_listed_pages) {
    AppOptions options;
    options.paths = dir.paths();
    auto scripted = std::make_unique<ScriptedDialogs>();
    // The raw pointer is taken before ownership moves into options, so it stays valid only while
    // the dialogs object does.
    if (dialogs) *dialogs = scripted.get();
    options.dialogs = std::move(scripted);
    options.logo_path = std::filesystem::path();
    options.pages = std::move(pages);
    options.only_listed_pages = only_listed_pages;
    return options;
}

bool wait_for(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // On timeout the condition is checked once more, so a state reached during the last pass
        // still counts as success.
        if (timer.elapsed() > timeout_ms) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qSleep(5);
    }
    return true;
}

void pump(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qSleep(5);
    }
    // Flushes deferred deletions so objects closed during the pump are gone before the test
    // checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QStringList label_texts(const QWidget* root) {
    QStringList out;
    if (!root) return out;
    // findChildren searches recursively, so labels nested at any depth are included.
    for (const QLabel* label : root->findChildren<QLabel*>()) out << label->text();
    return out;
}

bool has_label(const QWidget* root, const QString& text) { return label_texts(root).contains(text); }

std::string read_text(const std::filesystem::path& path) {
    // Binary mode keeps the bytes exact; a file that cannot be opened yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace nimbra::test
