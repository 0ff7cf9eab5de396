// "CPF/CNPJ na nota": the closing panel's field that names the buyer of the sale in
// progress, self-contained so the panel can place it anywhere, and the window that asks
// for it before a requested NFC-e from the configured amount on.
#pragma once

#include <optional>

#include <QDialog>
#include <QWidget>

#include "app/core/money.h"
#include "app/pos/buyer.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace nimbra {

struct PageContext;

namespace pos {

class BuyerField final : public QWidget {
    Q_OBJECT
public:
    BuyerField(PageContext& context, QWidget* parent);

    // The buyer named; empty when none (or while the typed text is refused).
    const SaleBuyer& buyer() const { return buyer_; }
    // Reads the typed text: true when it names a buyer or is empty; a refused text stays in
    // the field with its message.
    bool commit();
    void set_buyer(const SaleBuyer& buyer);
    void clear();
    // F3: the field takes the keyboard; pressed again there, the customers list opens.
    void activate();
    // One line for a short window; the caption above the field otherwise.
    void set_compact(bool compact);
    // Opens the customers list; a customer with a document becomes the buyer.
    void pick_customer();

    QLineEdit* entry() const { return entry_; }
    QPushButton* pick_button() const { return pick_; }
    QLabel* message_label() const { return message_; }

signals:
    void buyer_changed();

private:
    void show_message(const QString& text, const char* color);

    PageContext& ctx_;
    SaleBuyer buyer_;
    QLineEdit* entry_ = nullptr;
    QPushButton* pick_ = nullptr;
    QPushButton* clear_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* caption_ = nullptr;
};

// Asks for the buyer of a sale of `total`: Confirmar (a valid document or a picked
// customer), Continuar sem CPF/CNPJ (an empty buyer) or Voltar (nothing).
class BuyerDialog final : public QDialog {
    Q_OBJECT
public:
    BuyerDialog(PageContext& context, const Decimal& total, QWidget* parent);
    static std::optional<SaleBuyer> ask(PageContext& context, const Decimal& total, QWidget* parent);

    BuyerField* field() const { return field_; }
    QPushButton* confirm_button() const { return confirm_; }
    QPushButton* without_button() const { return without_; }
    const std::optional<SaleBuyer>& answer() const { return answer_; }

private:
    BuyerField* field_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QPushButton* without_ = nullptr;
    std::optional<SaleBuyer> answer_;
};

}  // namespace pos
}  // namespace nimbra
