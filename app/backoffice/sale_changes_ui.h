// The window side of cancelling a sale and returning lines: the manager PIN, the reason,
// the lines and quantities, the question about the cash, and the messages. Each says what
// changed on ChangeEvents (sale_changed, products_changed, cash_session_changed).
#pragma once

#include <cstdint>

namespace nimbra {

struct PageContext;

namespace backoffice {

// True when the sale was cancelled.
bool cancel_sale_ui(PageContext& ctx, std::int64_t sale_id);
// True when a return was recorded.
bool return_items_ui(PageContext& ctx, std::int64_t sale_id);

}  // namespace backoffice
}  // namespace nimbra
