// Helpers for the window tests: one application object per process, a data folder of
// its own per test, and waiting on the event loop.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QList>
#include <QString>
#include <QWidget>

#include "app/shell/app.h"
#include "app/ui/dialogs.h"

namespace nimbra::test {

// The application object (offscreen in tests). Also points the token key folder at a
// temporary folder, so tests never touch the user's own.
void ensure_ui_application();

// A fresh data folder, removed at the end.
class TempDataDir {
public:
    TempDataDir();
    ~TempDataDir();
    TempDataDir(const TempDataDir&) = delete;
    TempDataDir& operator=(const TempDataDir&) = delete;

    const std::filesystem::path& root() const { return root_; }
    AppPaths paths() const;

private:
    std::filesystem::path root_;
};

// Options for an App on that folder, with scripted dialogs (returned through `dialogs`),
// no logo and only the given pages (or the page table's, with those replaced).
AppOptions app_options(const TempDataDir& dir, ScriptedDialogs** dialogs,
                       std::map<std::string, PageFactory> pages = {}, bool only_listed_pages = true);

// Runs the event loop until `done` or about `timeout_ms`; returns `done()`.
bool wait_for(const std::function<bool()>& done, int timeout_ms = 15000);
// Runs the event loop for that long.
void pump(int ms);

// Every label text under `root`.
QStringList label_texts(const QWidget* root);
bool has_label(const QWidget* root, const QString& text);

std::string read_text(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

}  // namespace nimbra::test
