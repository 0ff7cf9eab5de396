// The customers list shown by the customers page and the picker, and the picker itself: a
// search field over the list, keyboard first (type, arrows, Enter picks, Esc goes back).
// The counter's "CPF/CNPJ na nota" and the quotes use it.
#pragma once

#include <cstdint>
#include <optional>

#include <QAbstractTableModel>
#include <QDialog>

#include "app/store/row.h"

class QLabel;
class QLineEdit;
class QTableView;

namespace nimbra {

class DB;

// Customers as rows: name, CPF/CNPJ (punctuated), phone, e-mail.
class CustomerListModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit CustomerListModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    // The first `limit` customers the key finds, in name order.
    void load(DB& db, const QString& key, std::size_t limit);
    const Row* customer_at(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    Rows rows_;
};

class CustomerPicker final : public QDialog {
    Q_OBJECT
public:
    // How many customers one search shows.
    static constexpr std::size_t kShown = 200;

    CustomerPicker(DB& db, QWidget* parent, const QString& initial_key = QString());

    // The chosen customer's row, or nothing when the picker was left.
    static std::optional<Row> pick(DB& db, QWidget* parent, const QString& initial_key = QString());

    QLineEdit* search_entry() const { return search_; }
    QTableView* list() const { return list_; }
    CustomerListModel* model() const { return model_; }
    QLabel* status_label() const { return status_; }
    // Picks the selected row (the first when none is selected); false when the list is empty.
    bool choose_current();
    const std::optional<Row>& chosen() const { return chosen_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void search();
    void move_selection(int step);

    DB& db_;
    QLineEdit* search_ = nullptr;
    QTableView* list_ = nullptr;
    CustomerListModel* model_ = nullptr;
    QLabel* status_ = nullptr;
    std::optional<Row> chosen_;
};

}  // namespace nimbra
