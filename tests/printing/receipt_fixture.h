// A cart line and the shop of the receipt and ticket tests.
#pragma once

#include <string>

#include "app/core/cart_item.h"
#include "app/printing/receipt.h"

namespace nimbra::test {

inline CartItem item(std::string name, const char* qty, const char* price, std::string unit = "unit",
                     std::string note = "") {
    CartItem i;
    i.id = 1;
    i.name = std::move(name);
    i.qty = Decimal::parse(qty);
    i.price = Decimal::parse(price);
    i.unit_type = std::move(unit);
    i.measurement_note = std::move(note);
    return i;
}

inline ReceiptShop shop() {
    return ReceiptShop{"NIMBRA GRÁFICA", "12.345.678/0001-90", "", "Rua das Flores, 100", "Cidade Exemplo/SP",
                       "Obrigado pela preferência!"};
}

}  // namespace nimbra::test
