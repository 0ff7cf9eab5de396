# Widgets of the counter: the page, its item models and its two modal windows.
list(APPEND NIMBRA_UI_SOURCES
  "${NIMBRA_UI_DIR}/pdv_page.cpp" "${NIMBRA_UI_DIR}/pdv_page.h"
  "${NIMBRA_UI_DIR}/catalogue_widget.cpp" "${NIMBRA_UI_DIR}/catalogue_widget.h"
  "${NIMBRA_UI_DIR}/measure_dialog.cpp" "${NIMBRA_UI_DIR}/measure_dialog.h"
  "${NIMBRA_UI_DIR}/payment_dialog.cpp" "${NIMBRA_UI_DIR}/payment_dialog.h"
  "${NIMBRA_UI_DIR}/split_payment_dialog.cpp" "${NIMBRA_UI_DIR}/split_payment_dialog.h"
  "${NIMBRA_UI_DIR}/buyer_field.cpp" "${NIMBRA_UI_DIR}/buyer_field.h"
)
