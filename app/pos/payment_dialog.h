// The modal payment window of the counter: the PIX code as a QR image, the cash amount
// with its change, or the card amount, and the confirmation.
#pragma once

#include <optional>

#include <QDialog>

#include "app/pos/payment.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace nimbra::pos {

// The payment windows' buttons: a disabled one looks it, and Enter never presses it by itself.
QPushButton* payment_action_button(QWidget* parent, const QString& text, const char* fill, const char* hover,
                                   int height = 44);

class PaymentDialog : public QDialog {
    Q_OBJECT
public:
    PaymentDialog(const PaymentWindowPlan& plan, QWidget* parent = nullptr);

    // Runs modally; the confirmed payment, or nothing when cancelled or closed.
    static std::optional<PaymentResult> ask(const PaymentWindowPlan& plan, QWidget* parent);

    std::optional<PaymentResult> result_value() const { return result_; }
    const PaymentWindowPlan& plan() const { return plan_; }

    // PIX: the QR tile's image and "Copiar PIX"; cash: the amount field and its line.
    QLabel* qr_label() const { return qr_; }
    QPushButton* copy_button() const { return copy_; }
    QLineEdit* cash_entry() const { return cash_; }
    QLabel* cash_line() const { return cash_line_; }
    // "PAGAMENTO CONFIRMADO" for PIX, "CONFIRMAR PAGAMENTO" otherwise.
    QPushButton* confirm_button() const { return confirm_; }
    QPushButton* cancel_button() const { return cancel_; }

    // Cash: recomputes the paid / change line and the button's state.
    CashState refresh_cash();
    void confirm();

private:
    void build_pix(QWidget* card, QVBoxLayout* v);
    void build_cash(QWidget* card, QVBoxLayout* v);
    void build_card(QWidget* card, QVBoxLayout* v);

    PaymentWindowPlan plan_;
    QLabel* qr_ = nullptr;
    QPushButton* copy_ = nullptr;
    QLineEdit* cash_ = nullptr;
    QLabel* cash_line_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QPushButton* cancel_ = nullptr;
    std::optional<PaymentResult> result_;
};

}  // namespace nimbra::pos
