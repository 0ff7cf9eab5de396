// Every message box, prompt and file dialog of the application goes through Dialogs,
// so that tests can script the answers and see what the user was shown.
// Production uses QtDialogs; tests use ScriptedDialogs.
#pragma once

#include <deque>
#include <functional>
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

// One field of a form of quantities: what it is for, and the text it starts with.
struct QuantityLine {
    QString label;
    QString initial;
};

// Where the file dialogs start: the last folder used for that kind of file ("csv", "pdf",
// "png", "db"), remembered by the window in its configuration.
struct FolderMemory {
    std::function<QString(const QString& kind)> recall;
    std::function<void(const QString& kind, const QString& folder)> remember;
    // The program's own folders (data, runtime): never offered as a start.
    QStringList avoided;
};

// The kind of file a dialog is for: the extension of its first pattern ("*.csv" -> "csv").
QString file_kind(const std::vector<FileType>& types);
// The folder a file dialog opens in: the remembered one while it exists and lies outside
// the avoided folders, else the user's Documents folder (else the home folder).
QString dialog_start_folder(const QString& remembered, const QStringList& avoided);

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
    // A question answered by one of `buttons` (its index; the first is the default one), or
    // std::nullopt when the window was closed.
    virtual std::optional<int> ask_buttons(const QString& title, const QString& text, const QStringList& buttons) = 0;
    // One field per line, confirmed by the button `accept` or given up with "Cancelar": the
    // texts as typed, in the order of `lines`, or std::nullopt.
    virtual std::optional<QStringList> ask_quantities(const QString& title, const QString& prompt,
                                                      const std::vector<QuantityLine>& lines, const QString& accept) = 0;
    // Empty text when cancelled. default_extension like ".csv" is appended when the name has none.
    virtual QString save_file(const QString& title, const QString& default_extension,
                              const std::vector<FileType>& types, const QString& initial_name = QString()) = 0;
    virtual QString open_file(const QString& title, const std::vector<FileType>& types) = 0;

    // Parent of the dialogs (the main window); may be null.
    void set_parent(QWidget* parent) { parent_ = parent; }
    QWidget* parent() const { return parent_; }
    void set_folder_memory(FolderMemory memory) { folders_ = std::move(memory); }

protected:
    // The start folder for that kind of file, and the folder of a file chosen.
    QString start_folder(const QString& kind) const;
    void remember_folder(const QString& kind, const QString& chosen_file) const;

private:
    QWidget* parent_ = nullptr;
    FolderMemory folders_;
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
    std::optional<int> ask_buttons(const QString& title, const QString& text, const QStringList& buttons) override;
    std::optional<QStringList> ask_quantities(const QString& title, const QString& prompt,
                                              const std::vector<QuantityLine>& lines, const QString& accept) override;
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
                           // "buttons", "quantities", "save_file", "open_file"
        QString title;
        QString text;  // message or prompt; for "item" the prompt, then one line per item; for
                       // "quantities" the prompt, then one line per field's label
        QStringList choices = {};  // "buttons": the buttons; "quantities": the accept button and "Cancelar";
                                   // the file dialogs: the folder they start in
    };

    std::vector<Shown> shown;

    void reply_yes_no(bool answer) { yes_no_.push_back(answer); }
    void reply_string(std::optional<QString> answer) { strings_.push_back(std::move(answer)); }
    void reply_integer(std::optional<int> answer) { integers_.push_back(answer); }
    void reply_file(QString path) { files_.push_back(std::move(path)); }
    void reply_item(std::optional<int> index) { items_.push_back(index); }
    void reply_button(std::optional<int> index) { buttons_.push_back(index); }
    void reply_quantities(std::optional<QStringList> texts) { quantities_.push_back(std::move(texts)); }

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
    std::optional<int> ask_buttons(const QString& title, const QString& text, const QStringList& buttons) override;
    std::optional<QStringList> ask_quantities(const QString& title, const QString& prompt,
                                              const std::vector<QuantityLine>& lines, const QString& accept) override;
    QString save_file(const QString& title, const QString& default_extension, const std::vector<FileType>& types,
                      const QString& initial_name) override;
    QString open_file(const QString& title, const std::vector<FileType>& types) override;

private:
    std::deque<bool> yes_no_;
    std::deque<std::optional<QString>> strings_;
    std::deque<std::optional<int>> integers_;
    std::deque<QString> files_;
    std::deque<std::optional<int>> items_;
    std::deque<std::optional<int>> buttons_;
    std::deque<std::optional<QStringList>> quantities_;
};

}  // namespace nimbra
