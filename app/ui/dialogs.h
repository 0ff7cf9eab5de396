// Every message box, prompt and file dialog of the application goes through Dialogs,
// so that tests can script the answers and see what the user was shown.
// Production uses QtDialogs; tests use ScriptedDialogs.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

class QWidget;

namespace nimbra {

// One entry of a file-type list: label and glob pattern(s), e.g. {"CSV", "*.csv"}.
struct FileType {
    QString label;
    QString pattern;
};

class Dialogs {
public:
    virtual ~Dialogs() = default;

    virtual void information(const QString& title, const QString& text) = 0;
    virtual void warning(const QString& title, const QString& text) = 0;
    virtual void error(const QString& title, const QString& text) = 0;
    // true for "Sim"/Yes.
    virtual bool ask_yes_no(const QString& title, const QString& text) = 0;
    // std::nullopt when cancelled.
    virtual std::optional<QString> ask_string(const QString& title, const QString& prompt,
                                              const QString& initial = QString()) = 0;
    // No initial value: the field starts empty, and OK on an empty field answers nothing.
    virtual std::optional<int> ask_integer(const QString& title, const QString& prompt,
                                           std::optional<int> initial = 0, int minimum = -2147483647,
                                           int maximum = 2147483647) = 0;
    // A secret (the manager PIN): typed without being shown. Tests see it as a prompt.
    virtual std::optional<QString> ask_secret(const QString& title, const QString& prompt) {
        return ask_string(title, prompt, QString());
    }
    // One of `items` (its index), or std::nullopt when cancelled.
    virtual std::optional<int> choose_item(const QString& title, const QString& prompt, const QStringList& items) = 0;
    // Empty text when cancelled. default_extension like ".csv" is appended when the name has none.
    virtual QString save_file(const QString& title, const QString& default_extension,
                              const std::vector<FileType>& types, const QString& initial_name = QString()) = 0;
    virtual QString open_file(const QString& title, const std::vector<FileType>& types) = 0;

    // Parent of the dialogs (the main window); may be null.
    void set_parent(QWidget* parent) { parent_ = parent; }
    QWidget* parent() const { return parent_; }

private:
    QWidget* parent_ = nullptr;
};

// Modal Qt dialogs, Portuguese buttons.
class QtDialogs final : public Dialogs {
public:
    void information(const QString& title, const QString& text) override;
    void warning(const QString& title, const QString& text) override;
    void error(const QString& title, const QString& text) override;
    bool ask_yes_no(const QString& title, const QString& text) override;
    std::optional<QString> ask_string(const QString& title, const QString& prompt, const QString& initial) override;
    std::optional<int> ask_integer(const QString& title, const QString& prompt, std::optional<int> initial,
                                   int minimum, int maximum) override;
    std::optional<QString> ask_secret(const QString& title, const QString& prompt) override;
    std::optional<int> choose_item(const QString& title, const QString& prompt, const QStringList& items) override;
    QString save_file(const QString& title, const QString& default_extension, const std::vector<FileType>& types,
                      const QString& initial_name) override;
    QString open_file(const QString& title, const std::vector<FileType>& types) override;
};

// Records every dialog and answers from queued replies. With no reply queued:
// yes/no answers false, prompts and file dialogs answer "cancelled".
class ScriptedDialogs final : public Dialogs {
public:
    struct Shown {
        std::string kind;  // "information", "warning", "error", "yes_no", "string", "integer", "item",
                           // "save_file", "open_file"
        QString title;
        QString text;  // message or prompt; for "item" the prompt, then one line per item
    };

    std::vector<Shown> shown;

    void reply_yes_no(bool answer) { yes_no_.push_back(answer); }
    void reply_string(std::optional<QString> answer) { strings_.push_back(std::move(answer)); }
    void reply_integer(std::optional<int> answer) { integers_.push_back(answer); }
    void reply_file(QString path) { files_.push_back(std::move(path)); }
    void reply_item(std::optional<int> index) { items_.push_back(index); }

    // Entries of one kind, oldest first.
    std::vector<Shown> of_kind(const std::string& kind) const;
    const Shown* last() const { return shown.empty() ? nullptr : &shown.back(); }
    void clear() { shown.clear(); }

    void information(const QString& title, const QString& text) override;
    void warning(const QString& title, const QString& text) override;
    void error(const QString& title, const QString& text) override;
    bool ask_yes_no(const QString& title, const QString& text) override;
    std::optional<QString> ask_string(const QString& title, const QString& prompt, const QString& initial) override;
    std::optional<int> ask_integer(const QString& title, const QString& prompt, std::optional<int> initial,
                                   int minimum, int maximum) override;
    std::optional<int> choose_item(const QString& title, const QString& prompt, const QStringList& items) override;
    QString save_file(const QString& title, const QString& default_extension, const std::vector<FileType>& types,
                      const QString& initial_name) override;
    QString open_file(const QString& title, const std::vector<FileType>& types) override;

private:
    std::deque<bool> yes_no_;
    std::deque<std::optional<QString>> strings_;
    std::deque<std::optional<int>> integers_;
    std::deque<QString> files_;
    std::deque<std::optional<int>> items_;
};

}  // namespace nimbra
