// The measurement dialog of a product sold by the metre or the square metre: the
// operator types the measures and the pieces, sees the quantity and its price at once
// and adds it to the sale.
#pragma once

#include <optional>

#include <QDialog>

#include "app/pos/measurement.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace nimbra::pos {

class MeasurementDialog : public QDialog {
    Q_OBJECT
public:
    MeasurementDialog(const SaleProduct& product, QWidget* parent = nullptr);

    // Runs modally; the quantity and note when confirmed, nothing when cancelled or closed.
    static std::optional<MeasuredQuantity> ask(const SaleProduct& product, QWidget* parent);

    std::optional<MeasuredQuantity> result_value() const { return result_; }
    MeasureKind kind() const { return layout_.kind; }

    // Null for the fields the dialog's kind does not have.
    QComboBox* unit_combo() const { return unit_; }
    QLineEdit* width_entry() const { return width_; }
    QLineEdit* height_entry() const { return height_; }
    QLineEdit* length_entry() const { return length_; }
    QLineEdit* pieces_entry() const { return pieces_; }
    QLabel* result_label() const { return result_line_; }
    QLabel* detail_label() const { return detail_line_; }
    QPushButton* add_button() const { return add_; }
    QPushButton* cancel_button() const { return cancel_; }

    // Recomputes the result and detail lines and the add button from the fields.
    MeasurementResult recalculate();
    // "ADICIONAR À VENDA": closes with the result when the quantity is above zero.
    void confirm();

private:
    MeasurementInput input() const;

    SaleProduct product_;
    MeasurementDialogLayout layout_;
    QComboBox* unit_ = nullptr;
    QLineEdit* width_ = nullptr;
    QLineEdit* height_ = nullptr;
    QLineEdit* length_ = nullptr;
    QLineEdit* pieces_ = nullptr;
    QLabel* result_line_ = nullptr;
    QLabel* detail_line_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* cancel_ = nullptr;
    std::optional<MeasuredQuantity> result_;
};

}  // namespace nimbra::pos
