// The payment window for a sale or an order paid in parts: the parts given so far, what is
// still missing, and the part being added (PIX with a QR code of exactly its amount, cash
// with its change, cards as confirmed). Confirmed once the parts cover the amount.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QDialog>

#include "app/core/split_payment.h"
#include "app/pos/payment.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace nimbra::pos {

using nimbra::PartsRequest;

class SplitPaymentDialog : public QDialog {
    Q_OBJECT
public:
    SplitPaymentDialog(PartsRequest request, QWidget* parent = nullptr);

    // Runs modally: the parts as handed over (cash may exceed what it owed), or nothing when
    // cancelled or closed.
    static std::optional<std::vector<PaymentPart>> ask(const PartsRequest& request, QWidget* parent);

    // Chooses the method and types the amount of the part being added, then adds it (what
    // the "Adicionar parte" button does); false with the reason shown when it is refused.
    bool add_part(const QString& method, const QString& amount_text);
    // Takes back the part at that row.
    void remove_part(int row);
    void confirm();

    const std::vector<PaymentPart>& parts() const { return parts_; }
    SplitState state() const;
    std::optional<std::vector<PaymentPart>> result_value() const { return result_; }

    QComboBox* method_combo() const { return method_; }
    QLineEdit* amount_entry() const { return amount_; }
    QPushButton* add_button() const { return add_; }
    QPushButton* confirm_button() const { return confirm_; }
    QPushButton* cancel_button() const { return cancel_; }
    QTableWidget* parts_table() const { return table_; }
    // "Falta: R$ 30,00" / "Troco: R$ 5,00" / "Pago".
    QLabel* missing_line() const { return missing_; }
    QLabel* error_line() const { return error_; }
    // The QR code of the PIX part being added, shown while PIX is chosen.
    QLabel* qr_label() const { return qr_; }
    // The PIX copy-and-paste text of the part being added; empty unless PIX is chosen.
    QString pix_payload() const { return pix_payload_; }

private:
    void refresh();
    void refresh_pix();

    PartsRequest request_;
    std::vector<PaymentPart> parts_;
    QComboBox* method_ = nullptr;
    QLineEdit* amount_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* missing_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* qr_ = nullptr;
    QString pix_payload_;
    std::optional<std::vector<PaymentPart>> result_;
};

}  // namespace nimbra::pos
