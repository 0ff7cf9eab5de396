/*
 * Shows the application's prompts through one interface in two forms. QtDialogs opens real Qt
 * windows. ScriptedDialogs logs each request in `shown` and answers from queued replies, applying
 * the same limits the Qt windows enforce (ranges, item counts, field counts), so callers see the
 * same kinds of answers. Both share Dialogs' folder memory: the first file pattern gives a kind,
 * start_folder picks where a file window opens, and remember_folder stores the folder of each
 * chosen file under that kind.
 */
#include "app/ui/dialogs.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QInputDialog>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace nimbra {

namespace {

// The OK button's text is set explicitly so it reads the same whatever translation Qt would apply.
void message(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    box.exec();
}

QString filter_text(const std::vector<FileType>& types) {
    QStringList parts;
    for (const auto& t : types) parts << QStringLiteral("%1 (%2)").arg(t.label, t.pattern);
    return parts.join(QStringLiteral(";;"));
}

// Whether `folder` is `base` or lies inside it.
bool within(const QString& folder, const QString& base) {
    // An empty base contains nothing, so an empty entry in the avoided list blocks no folder.
    if (base.isEmpty()) return false;
    const QString f = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString b = QDir::cleanPath(QFileInfo(base).absoluteFilePath());
#ifdef _WIN32
    constexpr Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    // The '/' suffix keeps a sibling from matching: "/data/app2" does not lie inside "/data/app".
    // cleanPath gives both sides '/' separators.
    return f.compare(b, cs) == 0 || f.startsWith(b + QLatin1Char('/'), cs);
}

}  // namespace

// The kind is the lower-cased extension of the first word of the first pattern. "*.CSV *.txt"
// gives "csv". "*.*" and a pattern with no dot give an empty kind.
QString file_kind(const std::vector<FileType>& types) {
    if (types.empty()) return {};
    QString pattern = types.front().pattern.section(QLatin1Char(' '), 0, 0);
    const qsizetype dot = pattern.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return {};
    pattern = pattern.mid(dot + 1).toLower();
    return pattern == QStringLiteral("*") ? QString() : pattern;
}

// Tries the remembered folder, then Documents, each only when it exists and lies outside every
// avoided folder. The home folder is the last resort and is not checked.
QString dialog_start_folder(const QString& remembered, const QStringList& avoided) {
    const auto usable = [&avoided](const QString& folder) {
        if (folder.isEmpty() || !QFileInfo(folder).isDir()) return false;
        for (const QString& own : avoided)
            if (within(folder, own)) return false;
        return true;
    };
    if (usable(remembered)) return QDir::cleanPath(remembered);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (usable(documents)) return documents;
    return QDir::homePath();
}

QString Dialogs::start_folder(const QString& kind) const {
    // A missing recall callback behaves as if nothing was remembered.
    return dialog_start_folder(folders_.recall ? folders_.recall(kind) : QString(), folders_.avoided);
}

// Stores the chosen file's folder, not the file. An empty path from a cancelled window stores
// nothing.
void Dialogs::remember_folder(const QString& kind, const QString& chosen_file) const {
    if (chosen_file.isEmpty() || !folders_.remember) return;
    folders_.remember(kind, QFileInfo(chosen_file).absolutePath());
}

void QtDialogs::information(const QString& title, const QString& text) {
    message(parent(), QMessageBox::Information, title, text);
}

void QtDialogs::warning(const QString& title, const QString& text) {
    message(parent(), QMessageBox::Warning, title, text);
}

void QtDialogs::error(const QString& title, const QString& text) {
    message(parent(), QMessageBox::Critical, title, text);
}

bool QtDialogs::ask_yes_no(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent());
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Sim"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Não"));
    // Sim is the default, so Enter answers yes.
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> QtDialogs::ask_string(const QString& title, const QString& prompt, const QString& initial) {
    QInputDialog dialog(parent());
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    dialog.setTextValue(initial);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setOkButtonText(QStringLiteral("OK"));
    dialog.setCancelButtonText(QStringLiteral("Cancelar"));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
}

std::optional<int> QtDialogs::ask_integer(const QString& title, const QString& prompt, std::optional<int> initial,
                                          int minimum, int maximum) {
    QInputDialog dialog(parent());
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    dialog.setOkButtonText(QStringLiteral("OK"));
    dialog.setCancelButtonText(QStringLiteral("Cancelar"));
    // With a starting number, a spin box limited to the range is used, and its value is returned
    // as is.
    if (initial) {
        dialog.setInputMode(QInputDialog::IntInput);
        dialog.setIntRange(minimum, maximum);
        dialog.setIntValue(*initial);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.intValue();
    }
    // A spin box always holds a number; an empty start needs a text field that takes digits only.
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextValue(QString());
    // The validator is owned by the line edit and accepts only integers inside the range.
    if (auto* edit = dialog.findChild<QLineEdit*>()) edit->setValidator(new QIntValidator(minimum, maximum, edit));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    bool ok = false;
    const int value = dialog.textValue().trimmed().toInt(&ok);
    // Empty or unparsable text gives nothing, like a cancel, and the range is checked again after
    // parsing.
    if (!ok || value < minimum || value > maximum) return std::nullopt;
    return value;
}

std::optional<QString> QtDialogs::ask_secret(const QString& title, const QString& prompt) {
    QInputDialog dialog(parent());
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setOkButtonText(QStringLiteral("OK"));
    dialog.setCancelButtonText(QStringLiteral("Cancelar"));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
}

std::optional<int> QtDialogs::choose_item(const QString& title, const QString& prompt, const QStringList& items) {
    // An empty list shows no window and gives nothing.
    if (items.isEmpty()) return std::nullopt;
    QInputDialog dialog(parent());
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    dialog.setComboBoxItems(items);
    dialog.setComboBoxEditable(false);
    dialog.setTextValue(items.front());
    dialog.setOkButtonText(QStringLiteral("OK"));
    dialog.setCancelButtonText(QStringLiteral("Cancelar"));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // Two items may read alike (the same product sold on two lines): the row, not the text.
    if (const auto* combo = dialog.findChild<QComboBox*>(); combo && combo->currentIndex() >= 0)
        return combo->currentIndex();
    // When the combo box cannot be found, the first item whose text matches is used.
    const qsizetype index = items.indexOf(dialog.textValue());
    if (index < 0) return std::nullopt;
    return static_cast<int>(index);
}

// Every button takes the accept role, and the answer is the clicked button's position in
// `buttons`. The first button is the default. A close that leaves no matching clicked button gives
// nothing.
std::optional<int> QtDialogs::ask_buttons(const QString& title, const QString& text, const QStringList& buttons) {
    if (buttons.isEmpty()) return std::nullopt;
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent());
    std::vector<QPushButton*> made;
    for (const QString& label : buttons) made.push_back(box.addButton(label, QMessageBox::AcceptRole));
    box.setDefaultButton(made.front());
    box.exec();
    for (std::size_t i = 0; i < made.size(); ++i)
        if (box.clickedButton() == made[i]) return static_cast<int>(i);
    return std::nullopt;
}

// Returns the raw texts, one per line in the order given; parsing and checking them is up to the
// caller.
std::optional<QStringList> QtDialogs::ask_quantities(const QString& title, const QString& prompt,
                                                     const std::vector<QuantityLine>& lines, const QString& accept) {
    QDialog dialog(parent());
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    auto* text = new QLabel(prompt, &dialog);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* form = new QFormLayout;
    std::vector<QLineEdit*> fields;
    for (const QuantityLine& line : lines) {
        auto* field = new QLineEdit(line.initial, &dialog);
        field->setMinimumWidth(90);
        auto* label = new QLabel(line.label, &dialog);
        label->setWordWrap(true);
        form->addRow(label, field);
        fields.push_back(field);
    }
    layout->addLayout(form);
    auto* box = new QDialogButtonBox(&dialog);
    QPushButton* done = box->addButton(accept, QDialogButtonBox::AcceptRole);
    box->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);
    done->setDefault(true);
    QObject::connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(box);
    // The first field's text is selected so typing replaces the initial quantity.
    if (!fields.empty()) fields.front()->selectAll();
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    QStringList out;
    for (const QLineEdit* field : fields) out << field->text();
    return out;
}

QString QtDialogs::save_file(const QString& title, const QString& default_extension,
                             const std::vector<FileType>& types, const QString& initial_name) {
    const QString kind = file_kind(types);
    QFileDialog dialog(parent(), title, start_folder(kind), filter_text(types));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QString suffix = default_extension;
    // setDefaultSuffix takes the extension without its dot, so ".csv" becomes "csv". The dialog
    // appends it when the typed name has none.
    if (suffix.startsWith('.')) suffix.remove(0, 1);
    if (!suffix.isEmpty()) dialog.setDefaultSuffix(suffix);
    if (!initial_name.isEmpty()) dialog.selectFile(initial_name);
    // A cancel gives an empty string, and no folder is remembered for it.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    const QString chosen = dialog.selectedFiles().first();
    remember_folder(kind, chosen);
    return chosen;
}

QString QtDialogs::open_file(const QString& title, const std::vector<FileType>& types) {
    const QString kind = file_kind(types);
    QFileDialog dialog(parent(), title, start_folder(kind), filter_text(types));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    const QString chosen = dialog.selectedFiles().first();
    remember_folder(kind, chosen);
    return chosen;
}

// Each entry whose kind tag matches, in the order the entries were shown.
std::vector<ScriptedDialogs::Shown> ScriptedDialogs::of_kind(const std::string& kind) const {
    std::vector<Shown> out;
    for (const auto& s : shown)
        if (s.kind == kind) out.push_back(s);
    return out;
}

void ScriptedDialogs::information(const QString& title, const QString& text) {
    shown.push_back({"information", title, text});
}

void ScriptedDialogs::warning(const QString& title, const QString& text) { shown.push_back({"warning", title, text}); }

void ScriptedDialogs::error(const QString& title, const QString& text) { shown.push_back({"error", title, text}); }

bool ScriptedDialogs::ask_yes_no(const QString& title, const QString& text) {
    // Each request is logged before it is answered. An exhausted queue answers no.
    shown.push_back({"yes_no", title, text});
    if (yes_no_.empty()) return false;
    const bool answer = yes_no_.front();
    yes_no_.pop_front();
    return answer;
}

// A queued nullopt stands for a cancel. The initial text is ignored.
std::optional<QString> ScriptedDialogs::ask_string(const QString& title, const QString& prompt, const QString&) {
    shown.push_back({"string", title, prompt});
    if (strings_.empty()) return std::nullopt;
    const bool given = strings_.front().has_value();
    const QString value = given ? *strings_.front() : QString();
    strings_.pop_front();
    if (!given) return std::nullopt;
    return value;
}

std::optional<int> ScriptedDialogs::ask_integer(const QString& title, const QString& prompt, std::optional<int>,
                                                int minimum, int maximum) {
    shown.push_back({"integer", title, prompt});
    if (integers_.empty()) return std::nullopt;
    auto answer = integers_.front();
    integers_.pop_front();
    // The Qt prompt never returns a value outside its range.
    if (answer && (*answer < minimum || *answer > maximum)) return std::nullopt;
    return answer;
}

std::optional<int> ScriptedDialogs::choose_item(const QString& title, const QString& prompt, const QStringList& items) {
    // Logged as the prompt followed by each item, one per line.
    shown.push_back({"item", title, (QStringList{prompt} + items).join(QLatin1Char('\n'))});
    if (items_.empty()) return std::nullopt;
    const std::optional<int> answer = items_.front();
    items_.pop_front();
    // The Qt list offers only its own items.
    if (answer && (*answer < 0 || *answer >= items.size())) return std::nullopt;
    return answer;
}

std::optional<int> ScriptedDialogs::ask_buttons(const QString& title, const QString& text, const QStringList& buttons) {
    // The button labels are logged as well, so a check can see what was offered.
    shown.push_back({"buttons", title, text, buttons});
    if (buttons_.empty()) return std::nullopt;
    const std::optional<int> answer = buttons_.front();
    buttons_.pop_front();
    if (answer && (*answer < 0 || *answer >= buttons.size())) return std::nullopt;
    return answer;
}

std::optional<QStringList> ScriptedDialogs::ask_quantities(const QString& title, const QString& prompt,
                                                           const std::vector<QuantityLine>& lines,
                                                           const QString& accept) {
    QStringList text{prompt};
    for (const QuantityLine& line : lines) text << line.label;
    // Logs the prompt and the line labels, and lists the accept label with Cancelar as the
    // buttons.
    shown.push_back({"quantities", title, text.join(QLatin1Char('\n')), {accept, QStringLiteral("Cancelar")}});
    if (quantities_.empty()) return std::nullopt;
    // Taken out whole, so no copy of an empty optional is made (mingw's -O3 warns of one).
    if (!quantities_.front()) {
        quantities_.pop_front();
        return std::nullopt;
    }
    QStringList answer = std::move(*quantities_.front());
    quantities_.pop_front();
    // The window has one field per line.
    if (answer.size() != static_cast<qsizetype>(lines.size())) return std::nullopt;
    return answer;
}

QString ScriptedDialogs::save_file(const QString& title, const QString& default_extension,
                                   const std::vector<FileType>& types, const QString&) {
    const QString kind = file_kind(types);
    // The folder the window would start in is logged, so the folder memory can be checked.
    shown.push_back({"save_file", title, QString(), {start_folder(kind)}});
    if (files_.empty()) return {};
    QString path = files_.front();
    files_.pop_front();
    // Mirrors the Qt default suffix: "saida" with ".csv" becomes "saida.csv", while "saida.txt"
    // stays as it is.
    if (!path.isEmpty() && !default_extension.isEmpty() && QFileInfo(path).suffix().isEmpty()) {
        path += default_extension.startsWith('.') ? default_extension : "." + default_extension;
    }
    remember_folder(kind, path);
    return path;
}

QString ScriptedDialogs::open_file(const QString& title, const std::vector<FileType>& types) {
    const QString kind = file_kind(types);
    shown.push_back({"open_file", title, QString(), {start_folder(kind)}});
    if (files_.empty()) return {};
    QString path = files_.front();
    files_.pop_front();
    // An empty queued path remembers nothing, as a cancelled Qt window would.
    remember_folder(kind, path);
    return path;
}

}  // namespace nimbra
