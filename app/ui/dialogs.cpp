#include "app/ui/dialogs.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QIntValidator>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace nimbra {

namespace {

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

}  // namespace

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
    if (auto* edit = dialog.findChild<QLineEdit*>()) edit->setValidator(new QIntValidator(minimum, maximum, edit));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    bool ok = false;
    const int value = dialog.textValue().trimmed().toInt(&ok);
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
    const qsizetype index = items.indexOf(dialog.textValue());
    if (index < 0) return std::nullopt;
    return static_cast<int>(index);
}

QString QtDialogs::save_file(const QString& title, const QString& default_extension,
                             const std::vector<FileType>& types, const QString& initial_name) {
    QFileDialog dialog(parent(), title, QString(), filter_text(types));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QString suffix = default_extension;
    if (suffix.startsWith('.')) suffix.remove(0, 1);
    if (!suffix.isEmpty()) dialog.setDefaultSuffix(suffix);
    if (!initial_name.isEmpty()) dialog.selectFile(initial_name);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

QString QtDialogs::open_file(const QString& title, const std::vector<FileType>& types) {
    QFileDialog dialog(parent(), title, QString(), filter_text(types));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
}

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
    shown.push_back({"yes_no", title, text});
    if (yes_no_.empty()) return false;
    const bool answer = yes_no_.front();
    yes_no_.pop_front();
    return answer;
}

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
    shown.push_back({"item", title, (QStringList{prompt} + items).join(QLatin1Char('\n'))});
    if (items_.empty()) return std::nullopt;
    const std::optional<int> answer = items_.front();
    items_.pop_front();
    // The Qt list offers only its own items.
    if (answer && (*answer < 0 || *answer >= items.size())) return std::nullopt;
    return answer;
}

QString ScriptedDialogs::save_file(const QString& title, const QString& default_extension,
                                   const std::vector<FileType>&, const QString&) {
    shown.push_back({"save_file", title, QString()});
    if (files_.empty()) return {};
    QString path = files_.front();
    files_.pop_front();
    if (!path.isEmpty() && !default_extension.isEmpty() && QFileInfo(path).suffix().isEmpty()) {
        path += default_extension.startsWith('.') ? default_extension : "." + default_extension;
    }
    return path;
}

QString ScriptedDialogs::open_file(const QString& title, const std::vector<FileType>&) {
    shown.push_back({"open_file", title, QString()});
    if (files_.empty()) return {};
    QString path = files_.front();
    files_.pop_front();
    return path;
}

}  // namespace nimbra
