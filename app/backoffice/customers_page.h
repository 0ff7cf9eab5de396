// The customers page (page key "customers"): the list with its search (name, CPF/CNPJ or
// phone), the form that adds, edits and removes a customer, and the customers file.
#pragma once

#include <cstdint>
#include <optional>

#include "app/ui/page.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;

namespace nimbra {

class CustomerListModel;

namespace backoffice {

class CustomersPage : public Page {
    Q_OBJECT
public:
    // How many customers the list shows for one search.
    static constexpr std::size_t kListed = 500;

    CustomersPage(PageContext& context, QWidget* parent);

    void shown() override { refresh(); }
    // Reads the list again for the search field.
    void refresh();
    // The form: a new customer, the selected one loaded, saved, removed.
    void new_customer();
    void load_selected();
    bool save_customer();
    void delete_customer();
    void export_csv();
    void import_csv();

    QLineEdit* search_entry() const { return search_; }
    QTableView* table() const { return table_; }
    CustomerListModel* model() const { return model_; }
    QLabel* count_label() const { return count_; }
    QLineEdit* name_entry() const { return name_; }
    QLineEdit* document_entry() const { return document_; }
    QLineEdit* phone_entry() const { return phone_; }
    QLineEdit* email_entry() const { return email_; }
    QLineEdit* address_entry() const { return address_; }
    QPlainTextEdit* notes_entry() const { return notes_; }
    QLabel* form_message() const { return message_; }
    QLabel* badge() const { return badge_; }
    std::optional<std::int64_t> editing_id() const { return editing_; }
    // Selects the row of that customer in the list; false when it is not listed.
    bool select_customer(std::int64_t id);

private:
    void build();
    void show_form_message(const QString& text, const char* color);

    QLineEdit* search_ = nullptr;
    QTableView* table_ = nullptr;
    CustomerListModel* model_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* badge_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* document_ = nullptr;
    QLineEdit* phone_ = nullptr;
    QLineEdit* email_ = nullptr;
    QLineEdit* address_ = nullptr;
    QPlainTextEdit* notes_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* delete_ = nullptr;
    std::optional<std::int64_t> editing_;
};

}  // namespace backoffice
}  // namespace nimbra
