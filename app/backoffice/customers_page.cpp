/*
 * A customer list with search, a side form for adding and editing one customer, deletion, and CSV
 * import and export. editing_ holds the id of the customer shown in the form; when it is empty,
 * saving creates a new customer. Selecting a table row loads that customer into the form through
 * load_selected. refresh reloads the list and reselects editing_, so reloading does not detach the
 * form from its customer. Every successful store write ends with a refresh and a sync request to
 * the host.
 */
#include "app/backoffice/customers_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>

#include "app/core/fiscal_ids.h"
#include "app/store/customer_transfer.h"
#include "app/store/db.h"
#include "app/ui/cards.h"
#include "app/ui/customer_picker.h"
#include "app/ui/dialogs.h"
#include "app/ui/file_actions.h"
#include "app/ui/tables.h"
#include "app/ui/theme.h"

namespace nimbra::backoffice {

namespace {

constexpr const char* kTitle = "Clientes";

// Short conversions between std::string and QString, used by the form code below.
QString qt(const std::string& text) { return QString::fromStdString(text); }
std::string st(const QString& text) { return text.toStdString(); }

// Adds a caption label and then an entry 36 high to v, in that order. The object name lets the
// entry be found by name.
QLineEdit* form_entry(QWidget* parent, QVBoxLayout* v, const char* caption, const char* name) {
    v->addWidget(make_label(parent, QString::fromUtf8(caption), ui_font(8, true), Palette::MUTED));
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromUtf8(name));
    style_entry(edit, 36);
    v->addWidget(edit);
    return edit;
}

}  // namespace

CustomersPage::CustomersPage(PageContext& context, QWidget* parent) : Page(context, parent) {
    setObjectName(QStringLiteral("customersPage"));
    build();
    // Data merged by a sync reloads the list only while the page is visible.
    connect(&ctx_.events, &ChangeEvents::sync_merged, this, [this] {
        if (isVisible()) refresh();
    });
}

void CustomersPage::build() {
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(12);

    QFrame* list_card = make_card(this);
    auto* lv = new QVBoxLayout(list_card);
    lv->setContentsMargins(16, 14, 16, 14);
    lv->setSpacing(8);
    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(8);
    search_ = make_search_entry(list_card, QStringLiteral("Buscar por nome, CPF/CNPJ ou telefone"));
    search_->setObjectName(QStringLiteral("customers_search"));
    toolbar->addWidget(search_, 1);
    QPushButton* import = make_tool_button(list_card, QStringLiteral("Importar CSV"), Palette::CARD2, Palette::HOVER,
                                           Palette::TEXT);
    QPushButton* export_ = make_tool_button(list_card, QStringLiteral("Exportar CSV"), Palette::CARD2, Palette::HOVER,
                                            Palette::TEXT);
    import->setObjectName(QStringLiteral("customers_import"));
    export_->setObjectName(QStringLiteral("customers_export"));
    toolbar->addWidget(import);
    toolbar->addWidget(export_);
    lv->addLayout(toolbar);
    model_ = new CustomerListModel(this);
    table_ = make_list_table(list_card, model_, {230, 170, 140, 170}, 0);
    table_->setObjectName(QStringLiteral("customers_table"));
    lv->addWidget(table_, 1);
    count_ = make_label(list_card, QString(), ui_font(9), Palette::MUTED);
    count_->setObjectName(QStringLiteral("customers_count"));
    lv->addWidget(count_);
    root->addWidget(list_card, 3);

    QFrame* form = make_card(this);
    form->setMinimumWidth(320);
    auto* fv = new QVBoxLayout(form);
    fv->setContentsMargins(16, 14, 16, 14);
    fv->setSpacing(4);
    badge_ = make_label(form, QStringLiteral("NOVO CLIENTE"), ui_font(9, true), Palette::PURPLE3);
    badge_->setObjectName(QStringLiteral("customer_badge"));
    fv->addWidget(badge_);
    name_ = form_entry(form, fv, "NOME *", "customer_name");
    document_ = form_entry(form, fv, "CPF OU CNPJ", "customer_document");
    document_->setPlaceholderText(QStringLiteral("000.000.000-00 ou 00.000.000/0000-00"));
    phone_ = form_entry(form, fv, "TELEFONE (WHATSAPP)", "customer_phone");
    email_ = form_entry(form, fv, "E-MAIL", "customer_email");
    address_ = form_entry(form, fv, "ENDEREÇO", "customer_address");
    fv->addWidget(make_label(form, QStringLiteral("OBSERVAÇÕES"), ui_font(8, true), Palette::MUTED));
    notes_ = new QPlainTextEdit(form);
    notes_->setObjectName(QStringLiteral("customer_notes"));
    notes_->setTabChangesFocus(true);
    notes_->setFixedHeight(70);
    style_entry(notes_, 70);
    fv->addWidget(notes_);
    message_ = make_label(form, QString(), ui_font(9), Palette::MUTED);
    message_->setObjectName(QStringLiteral("customer_message"));
    message_->setWordWrap(true);
    fv->addWidget(message_);
    auto* buttons = new QHBoxLayout;
    QPushButton* save = make_tool_button(form, QStringLiteral("Salvar cliente"), Palette::PURPLE, Palette::PURPLE2,
                                         Palette::TEXT);
    QPushButton* fresh = make_tool_button(form, QStringLiteral("Novo"), Palette::CARD2, Palette::HOVER, Palette::TEXT);
    delete_ = make_tool_button(form, QStringLiteral("Excluir"), Palette::DANGER_SOFT, Palette::HOVER, Palette::DANGER);
    save->setObjectName(QStringLiteral("customer_save"));
    fresh->setObjectName(QStringLiteral("customer_new"));
    delete_->setObjectName(QStringLiteral("customer_delete"));
    buttons->addWidget(save, 1);
    buttons->addWidget(fresh);
    buttons->addWidget(delete_);
    fv->addSpacing(6);
    fv->addLayout(buttons);
    fv->addStretch(1);
    root->addWidget(form, 2);

    connect(search_, &QLineEdit::textChanged, this, [this] { refresh(); });
    // Any selection change drives the form. This includes selections made by select_customer, so
    // selecting a different row replaces what the form holds.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { load_selected(); });
    connect(save, &QPushButton::clicked, this, [this] { save_customer(); });
    connect(fresh, &QPushButton::clicked, this, [this] { new_customer(); });
    connect(delete_, &QPushButton::clicked, this, [this] { delete_customer(); });
    connect(import, &QPushButton::clicked, this, [this] { import_csv(); });
    connect(export_, &QPushButton::clicked, this, [this] { export_csv(); });
    // Pressing Enter in any single-line field saves. The notes box is not in this list, so its
    // text is not saved by Enter.
    for (QLineEdit* edit : {name_, document_, phone_, email_, address_})
        connect(edit, &QLineEdit::returnPressed, this, [this] { save_customer(); });
    // The page starts in the new-customer state: an empty form, the delete button disabled and no
    // row selected.
    new_customer();
}

void CustomersPage::refresh() {
    try {
        // kListed limits how many rows are loaded, so shown can be lower than total even without a
        // search.
        model_->load(ctx_.db(), search_->text(), kListed);
        const std::int64_t total = ctx_.db().customer_count();
        const int shown = model_->rowCount();
        // Without a search, the label compares shown with total. For example, 500 shown of 1200
        // reads "1200 clientes (mostrando os primeiros 500)".
        if (search_->text().trimmed().isEmpty()) {
            count_->setText(shown < total ? QStringLiteral("%1 clientes (mostrando os primeiros %2)").arg(total).arg(shown)
                                          : QStringLiteral("%1 clientes").arg(total));
        } else {
            // With a search, reaching the kListed limit means more matches may exist, so the label
            // asks for a narrower search. Otherwise it shows the number of matches out of the
            // total.
            count_->setText(static_cast<std::size_t>(shown) >= kListed
                                ? QStringLiteral("Mais de %1 encontrados. Digite mais para filtrar.").arg(shown)
                                : QStringLiteral("%1 encontrados de %2").arg(shown).arg(total));
        }
    } catch (const std::exception&) {
        ctx_.log_diagnostic("customers_refresh");
    }
    // This runs even after a failed load. If the edited customer is not in the filtered list,
    // nothing is selected and the form keeps its contents.
    if (editing_) select_customer(*editing_);
}

bool CustomersPage::select_customer(std::int64_t id) {
    for (int r = 0; r < model_->rowCount(); ++r) {
        const Row* c = model_->customer_at(r);
        if (c && c->integer("id") == id) {
            // A row that is already selected is not selected again. This avoids a selectionChanged
            // signal that would reload the form from the store over unsaved typing.
            if (!table_->selectionModel()->isRowSelected(r, {})) table_->selectRow(r);
            return true;
        }
    }
    return false;
}

void CustomersPage::show_form_message(const QString& text, const char* color) {
    message_->setText(text);
    set_label_color(message_, QString::fromUtf8(color));
}

void CustomersPage::new_customer() {
    // editing_ is cleared first. clearSelection below emits selectionChanged, but load_selected
    // returns early on an empty selection, so the form stays blank.
    editing_.reset();
    for (QLineEdit* edit : {name_, document_, phone_, email_, address_}) edit->clear();
    notes_->clear();
    badge_->setText(QStringLiteral("NOVO CLIENTE"));
    delete_->setEnabled(false);
    show_form_message(QString(), Palette::MUTED);
    table_->clearSelection();
    name_->setFocus(Qt::OtherFocusReason);
}

void CustomersPage::load_selected() {
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    // Only the first selected row is used; the table is not known to allow more.
    const Row* c = model_->customer_at(rows.front().row());
    if (!c) return;
    editing_ = c->integer("id");
    name_->setText(qt(c->text("name")));
    // The stored document is shown after fiscal::format_document formats it.
    document_->setText(qt(fiscal::format_document(c->text("document"))));
    phone_->setText(qt(c->text("phone")));
    email_->setText(qt(c->text("email")));
    address_->setText(qt(c->text("address")));
    notes_->setPlainText(qt(c->text("notes")));
    badge_->setText(QStringLiteral("EDITANDO"));
    delete_->setEnabled(true);
    show_form_message(QString(), Palette::MUTED);
}

bool CustomersPage::save_customer() {
    // The fields are brace-initialised positionally: name, document, phone, email, address, notes.
    // This order must match the member order of CustomerFields.
    const CustomerFields fields{st(name_->text()),  st(document_->text()), st(phone_->text()),
                                st(email_->text()), st(address_->text()),  st(notes_->toPlainText())};
    try {
        if (editing_) {
            ctx_.db().update_customer(*editing_, fields);
        } else {
            // The new id is stored in editing_, so a second save updates this customer instead of
            // adding another.
            editing_ = ctx_.db().add_customer(fields);
        }
    } catch (const StoreError& e) {
        // What was typed stays in the form with the reason.
        show_form_message(QString::fromUtf8(e.what()), Palette::DANGER);
        // A StoreError keeps the typed values in the form and shows the store's own message.
        return false;
    } catch (const std::exception&) {
        // Any other failure is logged and shown as a generic message, and the form keeps its
        // contents.
        ctx_.log_diagnostic("save_customer");
        show_form_message(QStringLiteral("Não foi possível salvar o cliente."), Palette::DANGER);
        return false;
    }
    // The search is cleared with its signals blocked, so textChanged does not trigger a refresh of
    // its own. The single refresh below then lists the unfiltered customers, so the saved customer
    // can be found and selected.
    search_->blockSignals(true);
    search_->clear();
    search_->blockSignals(false);
    refresh();
    // If the saved row was not already selected, selecting it runs load_selected, which refills
    // the form from the stored record.
    select_customer(*editing_);
    badge_->setText(QStringLiteral("EDITANDO"));
    delete_->setEnabled(true);
    show_form_message(QStringLiteral("Cliente salvo."), Palette::SUCCESS);
    // The host is asked to sync after every successful save.
    ctx_.host.request_sync(100);
    return true;
}

void CustomersPage::delete_customer() {
    // In the new-customer state there is nothing to delete.
    if (!editing_) return;
    if (!ctx_.dialogs.ask_yes_no(QString::fromUtf8(kTitle),
                                 QStringLiteral("Excluir o cliente %1? As vendas já feitas mantêm o CPF/CNPJ.")
                                     .arg(name_->text().trimmed())))
        return;
    try {
        // If the delete fails, the error dialog returns early and the form still holds the
        // customer.
        ctx_.db().delete_customer(*editing_);
    } catch (const std::exception& e) {
        ctx_.dialogs.error(QString::fromUtf8(kTitle), QString::fromUtf8(e.what()));
        return;
    }
    // The form is reset before the refresh so editing_ is empty and refresh does not try to
    // reselect the deleted id.
    new_customer();
    refresh();
    ctx_.host.request_sync(100);
}

void CustomersPage::export_csv() {
    const QString file =
        ctx_.dialogs.save_file(QStringLiteral("Exportar clientes"), ".csv", {{"CSV", "*.csv"}}, QStringLiteral("clientes.csv"));
    // An empty path means the dialog was cancelled, so nothing is written.
    if (file.isEmpty()) return;
    std::int64_t written = 0;
    try {
        written = write_customers_csv(ctx_.db(), path_from(file));
    } catch (const std::exception& e) {
        ctx_.dialogs.error(QString::fromUtf8(kTitle), QString::fromUtf8(e.what()));
        return;
    }
    ctx_.dialogs.information(QString::fromUtf8(kTitle), QStringLiteral("%1 clientes exportados.").arg(written));
}

void CustomersPage::import_csv() {
    const QString file =
        ctx_.dialogs.open_file(QStringLiteral("Importar clientes"), {{"CSV", "*.csv"}, {"Todos", "*.*"}});
    if (file.isEmpty()) return;
    // Failures come back in the report rather than as exceptions. Customers imported before an
    // error stay in the store.
    const CustomerImportReport report = import_customers_csv_file(ctx_.db(), path_from(file));
    refresh();
    // A sync is requested whenever anything was imported, even when the import stopped on an
    // error.
    if (report.imported > 0) ctx_.host.request_sync(100);
    if (!report.ok()) {
        // The error text also tells how many customers were imported before the failure.
        ctx_.dialogs.error(QStringLiteral("Importar clientes"),
                           QStringLiteral("%1\n\n%2 clientes importados antes desse erro.")
                               .arg(qt(*report.error))
                               .arg(report.imported));
        return;
    }
    // On success, the message gives the number of customers imported.
    ctx_.dialogs.information(QStringLiteral("Importar clientes"),
                             QStringLiteral("%1 clientes importados.").arg(report.imported));
}

}  // namespace nimbra::backoffice
