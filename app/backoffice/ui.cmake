# Widgets of the back office: history, quotes, orders and cash pages, and the window side of the
# exports, imports and backups.
list(APPEND NIMBRA_UI_SOURCES
  "${NIMBRA_UI_DIR}/backoffice_ui.cpp" "${NIMBRA_UI_DIR}/backoffice_ui.h"
  "${NIMBRA_UI_DIR}/history_page.cpp" "${NIMBRA_UI_DIR}/history_page.h"
  "${NIMBRA_UI_DIR}/quotes_page.cpp" "${NIMBRA_UI_DIR}/quotes_page.h"
  "${NIMBRA_UI_DIR}/customers_page.cpp" "${NIMBRA_UI_DIR}/customers_page.h"
  "${NIMBRA_UI_DIR}/quote_document.cpp" "${NIMBRA_UI_DIR}/quote_document.h"
  "${NIMBRA_UI_DIR}/cash_page.cpp" "${NIMBRA_UI_DIR}/cash_page.h"
  "${NIMBRA_UI_DIR}/sale_changes_ui.cpp" "${NIMBRA_UI_DIR}/sale_changes_ui.h"
  "${NIMBRA_UI_DIR}/orders_page.cpp" "${NIMBRA_UI_DIR}/orders_page.h"
  "${NIMBRA_UI_DIR}/order_dialog.cpp" "${NIMBRA_UI_DIR}/order_dialog.h"
)
