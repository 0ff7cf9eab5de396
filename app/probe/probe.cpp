/*
 * Command-line self-checks: run_probe_mode reads argv[1] and returns an exit code, or -1 when
 * argv[1] names no probe. "--probe-runtime" only shows the program and its libraries loaded.
 * "--probe-components" makes a QCoreApplication if none exists, then runs the probes in a fixed
 * order and stops at the first failure: platform plugin, QR encoding, PNG round trip, print
 * support, SQLite upsert, HTTPS. Each probe reports failure through fail, which stores a short
 * reason in *why. window_platform_candidates feeds both choose_window_platform and the plugin
 * probe, so the probe checks the same platforms the application will try.
 */
#include "app/probe/probe.h"

#include <sqlite3.h>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QPrinter>
#include <QPrinterInfo>
#include <QtGlobal>
#include <cstring>
#include <memory>
#include <string>
#include <qrcodegen.hpp>

#include "common/http.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace nimbra {
namespace {

// Writes the reason only when why is non-null and always returns false, so callers can write
// return fail(...).
bool fail(const char** why, const char* reason) {
    if (why) *why = reason;
    return false;
}

#ifdef _WIN32
// The plugin file name is built from prefix, platform name and suffix, so "xcb" becomes
// "libqxcb.so" and "windows" becomes "qwindows.dll".
constexpr const char* kPluginPrefix = "q";
constexpr const char* kPluginSuffix = ".dll";
#else
constexpr const char* kPluginPrefix = "libq";
constexpr const char* kPluginSuffix = ".so";
#endif

// Where Qt looks for platform plugins: QT_QPA_PLATFORM_PLUGIN_PATH, then the "platforms"
// folder of every library path (QT_PLUGIN_PATH, qt.conf or the built-in path, the program's folder).
QStringList platform_plugin_folders() {
    QStringList folders;
    if (const QString direct = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH"); !direct.isEmpty()) folders << direct;
    for (const QString& path : QCoreApplication::libraryPaths()) folders << QDir(path).filePath(QStringLiteral("platforms"));
    return folders;
}

// Reads the plugin's metadata before loading it. The IID must name the platform integration
// interface and Keys must hold the name, in any case. Missing or non-matching files are skipped
// and the next folder is tried.
bool load_platform_plugin(const QString& name) {
    const QString file = QString::fromLatin1(kPluginPrefix) + name + QString::fromLatin1(kPluginSuffix);
    for (const QString& folder : platform_plugin_folders()) {
        const QString path = QDir(folder).filePath(file);
        if (!QFileInfo(path).isFile()) continue;
        QPluginLoader loader(path);
        const QJsonObject meta = loader.metaData();
        const bool platform_plugin = meta.value(QStringLiteral("IID")).toString().contains(QStringLiteral("QPlatformIntegrationFactoryInterface"));
        const QJsonArray keys = meta.value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")).toArray();
        bool named = false;
        for (const auto& key : keys) named = named || key.toString().compare(name, Qt::CaseInsensitive) == 0;
        // Loading resolves every library the plugin needs, as the application's start will.
        if (platform_plugin && named && loader.load() && loader.instance()) return true;
    }
    return false;
}

}  // namespace

// An explicit QT_QPA_PLATFORM is split on ';' and each entry's options after ':' are dropped, so
// "wayland:x;xcb" gives wayland then xcb. Otherwise Wayland comes before X11, and offscreen is
// used when neither display is set.
QStringList window_platform_candidates() {
    if (const QString forced = qEnvironmentVariable("QT_QPA_PLATFORM"); !forced.isEmpty()) {
        QStringList names;
        for (const QString& entry : forced.split(QLatin1Char(';'), Qt::SkipEmptyParts)) names << entry.section(QLatin1Char(':'), 0, 0);
        return names;
    }
#ifdef _WIN32
    return {QStringLiteral("windows")};
#else
    QStringList names;
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) names << QStringLiteral("wayland");
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) names << QStringLiteral("xcb");
    if (names.isEmpty()) names << QStringLiteral("offscreen");
    return names;
#endif
}

void choose_window_platform() {
    // Never overrides a value already set; it writes the candidates in the same ';'-separated form
    // the parser reads.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", window_platform_candidates().join(QLatin1Char(';')).toUtf8());
    }
}

bool probe_window_plugin(const char** why) {
    // Succeeds on the first candidate that loads.
    for (const QString& name : window_platform_candidates()) {
        if (load_platform_plugin(name)) return true;
    }
    return fail(why, "window plugin");
}

bool probe_qr(const char** why) {
    try {
        // encodeText throws when the text cannot fit, and 21 modules is the side of the smallest
        // QR code.
        const auto qr = qrcodegen::QrCode::encodeText("NIMBRA FISCAL 2.7.1", qrcodegen::QrCode::Ecc::MEDIUM);
        if (qr.getSize() < 21) return fail(why, "qr size");
    } catch (...) {
        return fail(why, "qr encoding");
    }
    return true;
}

bool probe_png(const char** why) {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(qRgba(124, 58, 237, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The writer, the file signature and the reader each fail with their own reason; the read-back
    // image must match the original at one sample pixel.
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return fail(why, "png writer");
    if (!bytes.startsWith("\x89PNG\r\n\x1a\n")) return fail(why, "png signature");
    QImage back;
    if (!back.loadFromData(bytes, "PNG") || back.pixel(3, 3) != image.pixel(3, 3)) return fail(why, "png reader");
    return true;
}

bool probe_print_support(const char** why) {
    // Listing printers loads the platform's printer support; an empty list is fine.
    (void)QPrinterInfo::availablePrinterNames();
    // Building a PDF printer needs no installed queue.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    if (printer.outputFormat() != QPrinter::PdfFormat) return fail(why, "printer");
    return true;
}

bool probe_sqlite(const char** why) {
    // The version check runs before anything is opened.
    if (sqlite3_libversion_number() < 3024000) return fail(why, "sqlite older than 3.24");
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) {
        // The handle is closed even after a failed open.
        sqlite3_close(db);
        return fail(why, "sqlite open");
    }
    // Upsert is the newest feature the store relies on.
    const char* sql =
        "CREATE TABLE t(k INTEGER PRIMARY KEY, v INTEGER);"
        "INSERT INTO t VALUES(1, 1);"
        "INSERT INTO t VALUES(1, 2) ON CONFLICT(k) DO UPDATE SET v = excluded.v;";
    // The second insert conflicts on k and so must take the upsert path, which older SQLite
    // rejects as a syntax error.
    const bool ok = sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok ? true : fail(why, "sqlite upsert");
}

bool probe_tls_http(const char** why) {
    const char* reason = nullptr;
    // Passes on the HTTP layer's own reason.
    return http::https_available(&reason) ? true : fail(why, reason);
}

QString runtime_folder() {
#ifdef _WIN32
    // Finds the folder of the loaded Qt core library; with none loaded, the result is empty.
    const HMODULE core = GetModuleHandleW(L"Qt6Core.dll");
    if (!core) return {};
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(core, path.data(), static_cast<DWORD>(path.size()));
    // A length that fills the whole buffer means the path was truncated, so it is dropped.
    if (length == 0 || length >= path.size()) return {};
    return QFileInfo(QString::fromWCharArray(path.data(), static_cast<int>(length))).absolutePath();
#else
    return {};
#endif
}

// Adds "<runtime>/plugins" to the library paths only when that folder exists, which puts its
// "platforms" subfolder among the ones load_platform_plugin searches.
void use_runtime_plugins() {
    const QString runtime = runtime_folder();
    if (runtime.isEmpty()) return;
    const QString folder = runtime + QStringLiteral("/plugins");
    if (QFileInfo(folder).isDir()) QCoreApplication::addLibraryPath(folder);
}

int run_probe_mode(int argc, char** argv) {
    // With no argument there is no probe to run.
    if (argc < 2 || !argv || !argv[1]) return -1;
    if (std::strcmp(argv[1], "--probe-runtime") == 0 || std::strcmp(argv[1], "--probe-components") == 0) {
        use_runtime_plugins();
    }
    if (std::strcmp(argv[1], "--probe-runtime") == 0) {
        // Reaching this line means the program and its libraries loaded.
        return qVersion() ? 0 : 1;
    }
    if (std::strcmp(argv[1], "--probe-components") == 0) {
        // Print support loads its plugins through the application object; no window is made.
        std::unique_ptr<QCoreApplication> app;
        // Only the program name is passed to the application object.
        int appArgc = 1;
        // An application that already exists is reused.
        if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(appArgc, argv);
        const char* why = nullptr;
        // The chain short-circuits, so why holds the first failing probe's reason; it is not
        // printed here.
        const bool ok = probe_window_plugin(&why) && probe_qr(&why) && probe_png(&why) && probe_print_support(&why) &&
                        probe_sqlite(&why) && probe_tls_http(&why);
        return ok ? 0 : 1;
    }
    return -1;
}

}  // namespace nimbra
