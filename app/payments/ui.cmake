# Widgets of payments and store settings: the PIX page and the settings page.
list(APPEND NIMBRA_UI_SOURCES
  "${NIMBRA_UI_DIR}/pix_page.cpp" "${NIMBRA_UI_DIR}/pix_page.h"
  "${NIMBRA_UI_DIR}/settings_page.cpp" "${NIMBRA_UI_DIR}/settings_page.h"
)
