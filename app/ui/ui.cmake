# The UI kit every page builds with: theme, dialogs, the read-only text window, cards and
# metric cards, the list model and the common table and toolbar setup.
list(APPEND NIMBRA_UI_SOURCES
  "${NIMBRA_UI_DIR}/theme.cpp" "${NIMBRA_UI_DIR}/theme.h"
  "${NIMBRA_UI_DIR}/dialogs.cpp" "${NIMBRA_UI_DIR}/dialogs.h"
  "${NIMBRA_UI_DIR}/text_window.cpp" "${NIMBRA_UI_DIR}/text_window.h"
  "${NIMBRA_UI_DIR}/cards.cpp" "${NIMBRA_UI_DIR}/cards.h"
  "${NIMBRA_UI_DIR}/tables.cpp" "${NIMBRA_UI_DIR}/tables.h"
  "${NIMBRA_UI_DIR}/table_model.cpp" "${NIMBRA_UI_DIR}/table_model.h"
  "${NIMBRA_UI_DIR}/page.cpp" "${NIMBRA_UI_DIR}/page.h"
  "${NIMBRA_UI_DIR}/file_actions.cpp" "${NIMBRA_UI_DIR}/file_actions.h"
  "${NIMBRA_UI_DIR}/manager_pin_prompt.cpp" "${NIMBRA_UI_DIR}/manager_pin_prompt.h"
  "${NIMBRA_UI_DIR}/customer_picker.cpp" "${NIMBRA_UI_DIR}/customer_picker.h"
  "${NIMBRA_UI_DIR}/cash_register_prompt.cpp" "${NIMBRA_UI_DIR}/cash_register_prompt.h"
  "${NIMBRA_UI_DIR}/print_look.cpp" "${NIMBRA_UI_DIR}/print_look.h"
)
